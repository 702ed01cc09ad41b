// The host samplers: the phase sampler, which looks once a millisecond at
// what the emulation thread is doing (interpreter, native overlay code,
// compiled code, GPU work) and which guest code is hot, and the host PC
// sampler, which interrupts the emulation thread once a millisecond and
// records the host instruction it was at. Both start with the debug
// server, on the emulation thread, and run until it stops.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Phase sampler ----
void phase_sampler_start(void);
void phase_sampler_stop(void);
// One sample as the sampler thread takes it: tick_ms of the tick clock, the
// execution phase (1 interpreter, 2 native overlay, 3 compiled, 4 GPU), the
// native overlay address in progress, the guest function last entered by
// compiled code and the in-exception flag.
void phase_sampler_sample(uint64_t tick_ms, int phase, uint32_t native_addr, uint32_t static_addr, int in_exception);
// The tick clock the commands read (milliseconds); null restores the host's.
void phase_sampler_set_clock(uint64_t (*now_ms)(void));
void phase_sampler_reset_for_tests(void);

// ---- Host PC sampler ----
#define HOST_SAMPLER_RING 1048576u
typedef struct HostPcSample {
  uint64_t offset;  // host instruction pointer minus the image base (0 below it)
  uint32_t frame, render_pass, last_fn_entry, in_exception;
} HostPcSample;
// Once per process: starts sampling the calling thread. 1 running.
int host_sampler_start(void);
void host_sampler_stop(void);
int host_sampler_supported(void);
uint64_t host_sampler_seq(void);
uint64_t host_sampler_image_base(void);
int host_sampler_get(uint64_t seq, HostPcSample* out);
// Records one sample of pc as the signal handler does (tests).
void host_sampler_record(uintptr_t pc);
void host_sampler_reset_for_tests(void);

// ---- Headroom counters ----
#define HEADROOM_COUNTERS 120
#define HEADROOM_WORDS 125
#define HEADROOM_RING 4096u
// The host frame, once per presented frame before the frame counter moves.
void psx_headroom_record_frame(void);
void psx_headroom_totals(uint64_t* out);  // HEADROOM_WORDS words
uint64_t psx_headroom_sequence(void);
int psx_headroom_get(uint64_t seq, uint64_t* out);
int psx_headroom_enabled(void);
const char* psx_headroom_counter_name(int i);
// The totals source (tests): fills HEADROOM_COUNTERS running totals; null
// restores the execution core's getters.
void psx_headroom_set_source(void (*totals)(uint64_t* out));
void psx_headroom_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
