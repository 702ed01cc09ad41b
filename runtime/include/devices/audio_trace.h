// The audio trace: four taps of PCM (the SPU's mix, CD audio, the host
// stream and one spare) in rings of the newest frames, and a ring of audio
// events, for the debug server and the WAV dump. Tap 2 is written on the
// audio device's thread; every other writer runs on the emulation thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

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
// n frames of silence on a tap, as audio_trace_pcm with n zero frames, for
// a writer that knows its block is silent without looking.
void audio_trace_silence(int tap, int n);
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

#ifdef __cplusplus
}
#endif
