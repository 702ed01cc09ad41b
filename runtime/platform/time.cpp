// Monotonic clock and precise sleeps (clock_gettime, clock_nanosleep).
#include "platform/time.h"

#include <time.h>

#include <cerrno>

// Reads the monotonic clock in three units and sleeps against it, with relative sleeps turned into
// absolute deadlines.
uint64_t plat_mono_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t plat_mono_us(void) { return plat_mono_ns() / 1000ull; }
uint64_t plat_mono_ms(void) { return plat_mono_ns() / 1000000ull; }

int plat_sleep_until_ns(uint64_t deadline_ns) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(deadline_ns / 1000000000ull);
  ts.tv_nsec = static_cast<long>(deadline_ns % 1000000000ull);
  for (;;) {
    // An absolute deadline lets an interrupted sleep resume without growing longer; a deadline
    // already past returns at once.
    int r = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    if (r == 0) return 1;
    if (r != EINTR) return 0;
  }
}

int plat_sleep_ns(uint64_t ns) {
  if (ns == 0) return 1;
  return plat_sleep_until_ns(plat_mono_ns() + ns);
}
