// Monotonic host clock and precise sleeps.
//
// The sleeps wait for an absolute deadline on CLOCK_MONOTONIC, which gives
// the sub-millisecond precision frame pacing needs without a per-thread
// timer object; if the clock refuses, a plain sleep of at least the asked
// time (and at least 1 ms) stands in.
#include <time.h>

#include <cerrno>

#include "base/host_time.h"
#include "platform/time.h"

namespace {

constexpr uint32_t kMaxSleepMs = 1000000;

void plain_sleep_ms(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" int64_t psx_host_mono_ms(void) { return static_cast<int64_t>(plat_mono_ms()); }

extern "C" void psx_host_sleep_micros(uint32_t us) {
  if (us == 0) return;
  if (plat_sleep_ns(static_cast<uint64_t>(us) * 1000ull)) return;
  plain_sleep_ms(us < 1000 ? 1 : us / 1000);
}

extern "C" void psx_host_sleep_ms(uint32_t ms) {
  if (ms == 0) return;
  if (ms > kMaxSleepMs) ms = kMaxSleepMs;
  if (plat_sleep_ns(static_cast<uint64_t>(ms) * 1000000ull)) return;
  plain_sleep_ms(ms);
}
