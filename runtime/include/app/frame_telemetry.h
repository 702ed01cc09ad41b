// Frame telemetry: the periodic frame report, runtime performance sections
// with an optional bench window, the audio-buffer line, the FPS telemetry
// that writes the game rate into the window title and the status line, the
// emulation thread's stack depth, and the ring of load transitions. Every
// switch is an environment variable read once, when first reached.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint64_t g_frame_report_wait_ticks;  // host clock ticks spent in the pacer
extern uint32_t g_stack_used_now_kb;
extern uint32_t g_stack_used_max_kb;

// Runtime performance sections.
enum {
  PERF_GUEST_WORK = 0,
  PERF_PACER = 1,
  PERF_PRESENT = 2,
  PERF_AUTOCAPTURE = 3,
  PERF_PROVIDER_POLL = 4,
  PERF_SECTIONS = 5,
};
int runtime_perf_enabled(void);
// PSX_RUNTIME_PERF_DIAG_MS: a whole decimal number, clamped to 250..600000.
int runtime_perf_parse_interval(const char* text, uint32_t* ms);
// PSX_BENCH_WINDOW: "start:end", start at least 1 and end greater.
int runtime_perf_parse_bench_window(const char* text, unsigned long long* start, unsigned long long* end);
void runtime_perf_add(int section, uint64_t ticks);
// The end of a frame body: the stamp guest work is measured from.
void runtime_perf_frame_end(void);
uint64_t runtime_perf_total(int section);

// The diagnostics of the frame body, in order: frame report, performance
// set-up and bench window, audio-buffer line, FPS telemetry, stack use.
// stack_base is the emulation thread's stack top (0: not measured).
void frame_telemetry_tick(uintptr_t stack_base);
void frame_report_tick(void);
void runtime_perf_tick(void);
void audio_buffer_line_tick(void);
void fps_telemetry_tick(void);
void stack_use_tick(uintptr_t stack_base);
// {"now":{"f","kb"},"max_kb","stride","count","samples":[{"f","kb"}...]}
// into buf; the length written.
int stack_profile_json(char* buf, int size);

// "%s  [Game %.0f fps %.2fx | Display %.0f fps]" (or without the display
// part when display <= 0), at most 255 characters, then the present
// cadence " [Present %.1f fps, %u hitch, max %u ms]" within size bytes.
void format_window_title(char* buf, size_t size, const char* base, double game, double speed, double display,
                         int have_cadence, double present_fps, uint32_t hitches, uint32_t max_ms);
// The FPS readout of the DisplayPerf hotkey: on restarts the counters, off
// restores the base title and clears the status line.
int fps_readout_enabled(void);
void fps_readout_set(int on);
// Clears the FPS base title and sample point (a new session, a pause).
void frame_telemetry_reset(void);
// Forgets the performance diagnostics' state: the switches are read again
// at the next tick, the sections and the cadence baseline start over.
void runtime_perf_restart(void);

typedef struct LoadTransition {
  uint32_t frame;
  uint32_t ms;
  uint16_t reads;
  uint8_t cd_read, loading, turbo;
} LoadTransition;
// Writes an entry when the triple differs from the previous one.
void load_transition_note(int cd_read, int loading, int turbo, int reads);
uint64_t load_transition_total(void);
int load_transition_get(uint64_t n, LoadTransition* out);

#ifdef __cplusplus
}
#endif
