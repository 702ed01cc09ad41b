// The host frame's clock and its precise wait.
//
// Every wall-clock reading of the host frame (pacing, display probes,
// telemetry, controller retries) goes through one installable clock: a
// counter, its frequency and a sleep. The default is CLOCK_MONOTONIC in
// nanoseconds with the runtime's precise sleep; tests install their own.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxHostClock {
  uint64_t (*counter)(void* user);           // ticks, never decreasing
  uint64_t (*frequency)(void* user);         // ticks per second, not 0
  void (*sleep_us)(void* user, uint32_t us);  // sleeps at least us microseconds
  void* user;
} PsxHostClock;

// Installs the clock (copied); null restores the monotonic clock.
void psx_host_clock_install(const PsxHostClock* clock);
uint64_t psx_host_counter(void);
uint64_t psx_host_frequency(void);
// Milliseconds of the host clock.
uint64_t psx_host_ticks_ms(void);
// Sleeps ms milliseconds through the installed clock (the pause loops'
// passes).
void psx_host_clock_sleep_ms(uint32_t ms);

// Waits until the counter reaches deadline, never longer than cap ticks:
// sleeps in slices of at most one second while more than 300 us remain
// (waking 200 us early) and spins the rest. Returns the ticks waited; 0 when
// frequency, cap or deadline is 0 or the deadline has passed.
uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t cap);
// Microseconds that may be slept before deadline (the same 300/200 us rule).
unsigned psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap);
// Whole milliseconds that may be slept before deadline, one kept in reserve.
int frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap);

#ifdef __cplusplus
}
#endif
