// Monotonic clock and precise sleeps.
#pragma once

#include <cstdint>

// Nanoseconds, microseconds and milliseconds of CLOCK_MONOTONIC since an
// arbitrary origin; never decreasing.
uint64_t plat_mono_ns(void);
uint64_t plat_mono_us(void);
uint64_t plat_mono_ms(void);
// Sleeps ns nanoseconds measured on the monotonic clock (an absolute
// deadline, so interruptions by signals do not shorten or stretch it).
// 1 slept, 0 the clock refused (nothing slept).
int plat_sleep_ns(uint64_t ns);
// Sleeps until the monotonic clock reads deadline_ns. 1 done, 0 refused.
int plat_sleep_until_ns(uint64_t deadline_ns);
