// The monotonic host clock and its precise sleeps.

#include <gtest/gtest.h>

#include "base/host_time.h"
#include "platform/time.h"

TEST(HostTime, ClockNeverDecreasesAndZeroSleepsReturnAtOnce) {
  int64_t prev = psx_host_mono_ms();
  for (int i = 0; i < 1000; ++i) {
    int64_t now = psx_host_mono_ms();
    ASSERT_GE(now, prev);
    prev = now;
  }
  uint64_t t0 = plat_mono_ns();
  psx_host_sleep_micros(0);
  psx_host_sleep_ms(0);
  // Both zero sleeps together get one millisecond, in nanoseconds.
  EXPECT_LT(plat_mono_ns() - t0, 1000000u);
  t0 = plat_mono_ns();
  psx_host_sleep_micros(1500);
  // A sleep may run over but never end early, so only the lower bound is checked, here and for the
  // 3 ms sleep.
  EXPECT_GE(plat_mono_ns() - t0, 1500000u);
  t0 = plat_mono_ns();
  psx_host_sleep_ms(3);
  EXPECT_GE(plat_mono_ns() - t0, 3000000u);
}
