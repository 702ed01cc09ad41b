// Host audio: the pump that moves the SPU's output to the audio device, the
// resampling buffer with its rate controller, the host audio stream (the one
// module that talks to SDL) and the audio-sync settings. The audio trace
// they record into is the devices' (devices/audio_trace.h).
//
// Threads: the pump, the trace writers other than tap 2 and every setting
// run on the emulation thread; the stream callback (and with it rab_pull and
// tap 2) runs on the audio device's thread. The resampling buffer is shared
// and guarded by the stream lock (psx_sdl_audio_lock / psx_sdl_audio_unlock).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "devices/audio_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Resampling buffer ----
typedef struct RabConfig {
  int32_t channels;
  double in_rate;
  double out_rate;
  int32_t taps;
  int32_t phases;
  double target_ms;
  double ceiling_ms;
  double kp;
  double ki;
  double limit;
  double tau_ms;
  double slew;         // percent per second
  double deadband_ms;
  double reserved_a;   // carried, not read
  double reserved_b;   // carried, not read
} RabConfig;

typedef struct RabBuffer {
  RabConfig cfg;
  int32_t half;
  float* bank;         // phases x taps
  float* ring;         // capacity x channels
  int64_t capacity;
  uint64_t write;
  double read;
  double step;
  double filtered_error;
  double correction;
  double integral;
  double gain;
  int32_t ready;
  float last_out[2];
  float xfade_anchor[2];
  int32_t xfade_remaining;
  int32_t xfade_length;
  uint64_t pushed;
  uint64_t pulled;
  uint64_t underruns;
  uint64_t overruns;
  double fill_ms;
  double rate_adjust;
} RabBuffer;

typedef struct RabStats {
  uint64_t pushed;
  uint64_t pulled;
  uint64_t underruns;
  uint64_t overruns;
  double fill_ms;
  double rate_adjust;
} RabStats;

void rab_config_defaults(RabConfig* cfg);
int rab_init(RabBuffer* buffer, const RabConfig* cfg);
void rab_free(RabBuffer* buffer);
double rab_fill_ms(const RabBuffer* buffer);
void rab_push(RabBuffer* buffer, const int16_t* frames, int n);
int rab_pull(RabBuffer* buffer, int16_t* out, int n);
void rab_resume_after_sink(RabBuffer* buffer);
void rab_get_stats(const RabBuffer* buffer, RabStats* out);

// ---- Host audio stream (SDL) ----
typedef void (*PsxSdlAudioCallback)(void* user, uint8_t* buffer, int length);
typedef struct PsxSdlAudioSpec {
  int32_t rate;
  uint32_t format;       // 0x8010 = signed 16-bit little-endian
  uint8_t channels;
  uint8_t zero;
  uint16_t buffer_frames;
  uint32_t reserved;
  PsxSdlAudioCallback callback;
  void* user;
} PsxSdlAudioSpec;

#define PSX_SDL_AUDIO_S16LSB 0x8010u

int psx_sdl_audio_subsystem_init(void);  // 0 on success, -1 on failure
void psx_sdl_audio_subsystem_quit(void);
uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* request, PsxSdlAudioSpec* result);
int psx_sdl_audio_resume(uint32_t device);
void psx_sdl_audio_set_paused(uint32_t device, int paused);
void psx_sdl_audio_close(void);
void psx_sdl_audio_clear(uint32_t device);
uint32_t psx_sdl_audio_queued_size(uint32_t device);
int psx_sdl_audio_queue(uint32_t device, const void* data, uint32_t length);
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);

// ---- Host audio pump ----
#define AUDIO_PUMP_MAX_FRAMES 2048
#define AUDIO_FADEIN_FRAMES 1764
#define AUDIO_LEGACY_SKIP_BYTES 35280u

extern RabBuffer s_drc;
extern bool s_drc_ready;
extern uint32_t sdl_audio_device;
extern int s_audio_gate;              // 0 open, 1 muted, 2 turbo sink (the frame loop sets it)
extern int sdl_audio_fadein_left;     // frames of fade-in still to apply
extern int g_audio_cycle_resync;      // next pump empties the SPU output ring
extern int g_audio_unmute_resync;     // next resampler pump re-bases its underrun count
extern uint64_t g_turbo_audio_sink_frames;
extern uint64_t g_legacy_underruns;
extern uint64_t audio_stream_clears;
extern uint64_t audio_host_closes;
extern uint64_t audio_bridge_inits;
extern int g_audio_host_rate;

void sdl_audio_pump(bool discard);
void sdl_audio_pump_midframe(void);
void sdl_drc_callback(void* user, uint8_t* buffer, int length);
bool audio_legacy_mode(void);
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns,
                        uint64_t* overruns, double* rate_adjust, int* legacy, int* device_rate);
// Start-up of the host audio path: trace, SDL audio, the stream, the
// resampler with the given target (ms), the mid-frame pump and the SPU
// output gate. Works without an audio device (headless); returns the device
// id or 0.
uint32_t audio_host_start(double target_ms);
// Shutdown (and the netplay teardown): clears and closes the stream and
// frees the resampler.
void audio_host_stop(void);

// Host output volume 0-100 (owned by the in-game menus; full volume until
// they exist).
int host_volume_get(void);

// ---- Audio-sync settings ----
void psx_audio_sync_set_enabled(int enabled);
int psx_audio_sync_enabled(void);
int psx_audio_sync_set_target(uint32_t ms);
int psx_audio_sync_target(int default_ms);
int psx_audio_sync_set_diagnostics(int on);
int psx_audio_sync_diagnostics(void);

#ifdef __cplusplus
}
#endif
