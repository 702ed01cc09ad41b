// Host audio: the pump that moves the SPU's output to the audio device, the
// resampling buffer with its rate controller, the host audio stream (the one
// module that talks to SDL), the audio trace and the audio-sync settings.
//
// Threads: the pump, the trace writers other than tap 2 and every setting
// run on the emulation thread; the stream callback (and with it rab_pull and
// tap 2) runs on the audio device's thread. The resampling buffer is shared
// and guarded by the stream lock (psx_sdl_audio_lock / psx_sdl_audio_unlock).
#pragma once

#include <stdbool.h>
#include <stdint.h>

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

// Host output volume 0-100 (owned by the in-game menus; a default of 100
// stands in until they exist).
int host_volume_get(void);

// ---- Audio trace ----
enum AudioTraceKind {
  AUDIO_EV_REG = 1,
  AUDIO_EV_RENDER = 2,
  AUDIO_EV_SKIP = 3,
  AUDIO_EV_UNDERRUN = 4,
  AUDIO_EV_MUTE = 5,
  AUDIO_EV_UNMUTE = 6,
  AUDIO_EV_CD_PUSH = 7,
  AUDIO_EV_DMA = 8,
  AUDIO_EV_XA_ZERO = 9,
  AUDIO_EV_SINK_DROP = 10,
  AUDIO_EV_DMA_OUT = 11,
};

#define AUDIO_TRACE_TAPS 4
#define AUDIO_TRACE_TAP_FRAMES 0x400000u
#define AUDIO_TRACE_EVENT_RECORDS 0x80000u

typedef struct AudioTraceEvent {
  uint64_t seq;
  uint64_t smp;
  uint32_t frame;
  uint16_t kind;
  uint16_t zero;
  uint32_t a;
  uint32_t b;
} AudioTraceEvent;

typedef struct AudioTraceTapStats {
  uint64_t total;
  uint64_t nonzero;
  uint64_t audible;
  int32_t peak;
} AudioTraceTapStats;

typedef struct AudioTraceStats {
  AudioTraceTapStats taps[AUDIO_TRACE_TAPS];
  uint64_t pump_calls;
  uint64_t pump_skips;
  uint64_t underruns;
  uint32_t queue_high_water;
  uint32_t queue_low_water;
  uint64_t mutes;
  uint64_t unmutes;
  uint64_t event_total;
} AudioTraceStats;

uint64_t audio_trace_init(void);
void audio_trace_set_tap_rate(int tap, int rate);
int audio_trace_tap_rate(int tap);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_pcm(int tap, const int16_t* frames, int n);
void audio_trace_event(int kind, uint32_t a, uint32_t b);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(int tap);
uint64_t audio_trace_events_total(void);
uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t n);
// Writes a WAV file named `name` (a plain file name: letters, digits, '.',
// '_' and '-', no folder part) into the folder AUDIO_DUMP_DIR of the working
// folder, through a temporary file and a rename. Returns frames written or -1.
#define AUDIO_DUMP_DIR "audio_dumps"
int64_t audio_trace_dump_wav(int tap, const char* name, int64_t start, uint64_t max_frames);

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
