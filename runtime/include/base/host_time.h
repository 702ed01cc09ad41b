// Monotonic host clock and precise sleeps. None prints anything.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Milliseconds since an arbitrary origin; never decreasing.
int64_t psx_host_mono_ms(void);
// Precise sleeps on the monotonic clock; 0 returns at once. When the
// precise sleep fails a plain sleep of at least the time (at least 1 ms) is
// taken instead. Milliseconds are clamped to 1,000,000.
void psx_host_sleep_micros(uint32_t us);
void psx_host_sleep_ms(uint32_t ms);

#ifdef __cplusplus
}
#endif
