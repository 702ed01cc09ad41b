// Frame pacing on an injected clock: the pacer's resync rule, the precise
// wait's sleep and spin, sync-to-host-refresh, the swap interval, fast
// forward and the turbo-load gate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/frame_pacing.h"
#include "app/host_deadline.h"
#include "app/turbo_loads_gate.h"
#include "gpu/gpu.h"

namespace {

// A clock in microseconds: each counter read moves time on by `step` ticks
// (a spin iteration), each sleep by exactly its length.
struct FakeClock {
  uint64_t t = 1000000;
  uint64_t step = 1;
  uint64_t reads = 0;
  std::vector<uint32_t> sleeps;
  static uint64_t counter(void* u) {
    auto* c = static_cast<FakeClock*>(u);
    ++c->reads;
    uint64_t v = c->t;
    c->t += c->step;
    return v;
  }
  static uint64_t frequency(void*) { return 1000000; }
  static void sleep(void* u, uint32_t us) {
    auto* c = static_cast<FakeClock*>(u);
    c->sleeps.push_back(us);
    c->t += us;
  }
};

class FramePacing : public testing::Test {
 protected:
  void SetUp() override {
    PsxHostClock c{FakeClock::counter, FakeClock::frequency, FakeClock::sleep, &clock_};
    psx_host_clock_install(&c);
    unsetenv("PSX_FAST_FORWARD_SPEED");
    unsetenv("PSX_HOST_REFRESH_HZ");
    unsetenv("PSX_HOST_REFRESH_MAX_HZ");
    g_guest_frame_period_ms = 1000.0 / 59.94;
    g_frame_period_ms = g_guest_frame_period_ms;
    g_host_refresh_hz = 0;
    g_host_refresh_display_idx = -2;
    g_video_vsync = 1;
    g_fast_forward_preference = 4.0;
  }
  void TearDown() override { psx_host_clock_install(nullptr); }
  FakeClock clock_;
};

TEST_F(FramePacing, PacerCatchesUpBelowTwelvePeriodsAndResyncsAtTwelve) {
  const double period_ms = 10.0;  // 10,000 ticks
  const uint64_t p = 10000;
  uint64_t deadline = 0;
  frame_pacer_wait(&deadline, period_ms);  // not started: a new schedule
  EXPECT_EQ(deadline, clock_.t - 1 + p);
  EXPECT_TRUE(clock_.sleeps.empty());

  // 11.5 periods late: the deadline advances by one period, no wait.
  uint64_t d = 5000000;
  clock_.t = d + 115000;
  uint64_t late = d;
  frame_pacer_wait(&late, period_ms);
  EXPECT_EQ(late, d + p);
  EXPECT_TRUE(clock_.sleeps.empty());

  // 12 periods late: restart from now.
  clock_.t = d + 120000;
  uint64_t now = clock_.t;
  late = d;
  frame_pacer_wait(&late, period_ms);
  EXPECT_EQ(late, now + p);
  EXPECT_TRUE(clock_.sleeps.empty());

  // Early: waits out the deadline, then schedules the next one.
  clock_.t = d - 5000;
  late = d;
  frame_pacer_wait(&late, period_ms);
  EXPECT_EQ(late, d + p);
  EXPECT_GE(clock_.t, d);
  ASSERT_EQ(clock_.sleeps.size(), 1u);
}

TEST_F(FramePacing, WaitSpinsTheLastMicroseconds) {
  // 250 us away: spin only.
  uint64_t start = clock_.t;
  uint64_t waited = psx_host_wait_until(start + 250, 1000000, 1000000);
  EXPECT_TRUE(clock_.sleeps.empty());
  EXPECT_GE(waited, 250u);
  EXPECT_GT(clock_.reads, 200u);

  // 5 ms away: one sleep of 4.8 ms, then about 200 us of spinning.
  clock_.reads = 0;
  clock_.step = 10;
  start = clock_.t;
  psx_host_wait_until(start + 5000, 1000000, 1000000);
  ASSERT_EQ(clock_.sleeps.size(), 1u);
  EXPECT_EQ(clock_.sleeps[0], 4800u);
  EXPECT_GE(clock_.t, start + 5000);
  EXPECT_LT(clock_.t, start + 5000 + 20);

  // Never longer than the cap; nothing for a passed or zero deadline.
  clock_.sleeps.clear();
  start = clock_.t;
  psx_host_wait_until(start + 10000000, 1000000, 2000);
  EXPECT_LT(clock_.t, start + 2100);
  EXPECT_EQ(psx_host_wait_until(1, 1000000, 1000), 0u);
  EXPECT_EQ(psx_host_wait_until(0, 1000000, 1000), 0u);
  EXPECT_EQ(psx_host_wait_until(clock_.t + 100, 0, 1000), 0u);
}

TEST_F(FramePacing, SleepHelpers) {
  EXPECT_EQ(psx_host_deadline_sleep_us(0, 5000, 1000000, 1000000), 4800u);
  EXPECT_EQ(psx_host_deadline_sleep_us(0, 250, 1000000, 1000000), 0u);
  EXPECT_EQ(psx_host_deadline_sleep_us(0, 5000, 1000000, 1000), 800u);  // cap
  EXPECT_EQ(psx_host_deadline_sleep_us(10, 5, 1000000, 1000), 0u);
  EXPECT_EQ(frame_pacing_sleep_ms(0, 5000, 1000000, 1000000), 4);
  EXPECT_EQ(frame_pacing_sleep_ms(0, 1500, 1000000, 1000000), 0);
  EXPECT_EQ(frame_pacing_sleep_ms(0, 5000, 0, 1000000), 0);
}

TEST_F(FramePacing, SyncToHostRefresh) {
  struct Case {
    double panel;
    double want_period;
  } cases[] = {
      {60.0, 1000.0 / 60.0},   // NTSC on a 60 Hz panel paces at 16.6667 ms
      {59.0, 1000.0 / 59.0},   // 58.74 Hz and more lies within 2 %
      {58.7, 1000.0 / 59.94},  // outside: the guest period stays
      {75.0, 1000.0 / 59.94},  // 16.6834 ms
      {0.0, 1000.0 / 59.94},   // unknown
  };
  int display = 0;
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    host_display_cadence_adopt(display++, c.panel, c.panel, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NEAR(g_frame_period_ms, c.want_period, 1e-9) << c.panel;
    const char* want = c.panel == 60.0   ? "tavrun: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n"
                       : c.panel == 75.0 ? "tavrun: host panel 75.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n"
                       : c.panel == 0.0  ? "tavrun: host refresh unknown; keeping 59.94 Hz pacing\n"
                                         : nullptr;
    if (want) {
      EXPECT_EQ(out, want);
    }
  }
  // The environment overrides the probed rate; an unchanged display and rate
  // is not logged again.
  setenv("PSX_HOST_REFRESH_HZ", "60", 1);
  host_display_cadence_adopt(7, 144.0, 144.0, 0);
  EXPECT_NEAR(g_frame_period_ms, 1000.0 / 60.0, 1e-9);
  testing::internal::CaptureStdout();
  host_display_cadence_adopt(7, 144.0, 240.0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g_host_refresh_max_hz, 240.0);
  unsetenv("PSX_HOST_REFRESH_HZ");
}

TEST_F(FramePacing, SwapIntervalAndVsyncOwnership) {
  g_host_refresh_hz = 59.0;
  EXPECT_EQ(present_effective_swap_interval(), 1);  // 59 >= 0.98 x 59.94
  EXPECT_EQ(psx_present_vsync_owns_cadence(), 1);
  g_host_refresh_hz = 50.0;
  EXPECT_EQ(present_effective_swap_interval(), 0);
  EXPECT_EQ(psx_present_vsync_owns_cadence(), 0);
  g_host_refresh_hz = 144.0;
  EXPECT_EQ(present_effective_swap_interval(), 1);   // synchronized swaps on a fast panel
  EXPECT_EQ(psx_present_vsync_owns_cadence(), 0);    // but the pacer owns the cadence
  g_video_vsync = -1;
  EXPECT_EQ(present_effective_swap_interval(), -1);
  g_video_vsync = 2;  // variable refresh: no swap interval
  EXPECT_EQ(present_effective_swap_interval(), 0);
  g_video_vsync = 1;
  g_frame_period_ms = 0;  // uncapped
  EXPECT_EQ(present_effective_swap_interval(), 0);
  EXPECT_EQ(present_should_wall_pace(), 0);
  g_frame_period_ms = 16.0;
  EXPECT_EQ(present_should_wall_pace(), 1);
}

TEST_F(FramePacing, CadenceLog) {
  struct Case {
    int vsync;
    double panel, period;
    const char* line;
  } cases[] = {
      {1, 60.0, 1000.0 / 60.0, "tavrun: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n"},
      {1, 0.0, 0.0, "tavrun: present cadence: uncapped (no pacer, no vsync)\n"},
      {1, 144.0, 1000.0 / 59.94,
       "tavrun: present cadence: wall-clock pacer (16.6834 ms/frame); synchronized swaps on 144 Hz panel\n"},
      {1, 50.0, 1000.0 / 59.94,
       "tavrun: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 50 Hz panel\n"},
      {1, 0.0, 1000.0 / 59.94,
       "tavrun: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)\n"},
      {0, 60.0, 1000.0 / 59.94, "tavrun: present cadence: wall-clock pacer (16.6834 ms/frame)\n"},
  };
  for (const Case& c : cases) {
    g_video_vsync = c.vsync;
    g_host_refresh_hz = c.panel;
    g_frame_period_ms = c.period;
    testing::internal::CaptureStdout();
    log_present_cadence();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
}

TEST_F(FramePacing, FollowsTheGuestVideoStandard) {
  psx_video_timing_set_pal(1);
  testing::internal::CaptureStdout();
  sync_guest_cadence_to_video_standard();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tavrun: guest video standard PAL: pacing 50.00 Hz\n");
  EXPECT_EQ(g_guest_frame_period_ms, 20.0);
  EXPECT_EQ(g_frame_period_ms, 20.0);
  // Nothing new: nothing happens.
  g_frame_period_ms = 5;
  sync_guest_cadence_to_video_standard();
  EXPECT_EQ(g_frame_period_ms, 5);
  // A mod that owns the vblank rate keeps the standard from being followed.
  g_mod_native_vblank_rate = 1;
  psx_video_timing_set_pal(0);
  sync_guest_cadence_to_video_standard();
  EXPECT_EQ(g_guest_frame_period_ms, 20.0);
  g_mod_native_vblank_rate = 0;
  psx_video_timing_set_pal(1);
  psx_video_timing_set_pal(0);
  testing::internal::CaptureStdout();
  sync_guest_cadence_to_video_standard();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tavrun: guest video standard NTSC: pacing 59.94 Hz\n");
  EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 16.683350016683352);
}

TEST_F(FramePacing, FastForwardSpeed) {
  struct Case {
    const char* env;
    double pref;
    double want;
  } cases[] = {
      {"2.46", 4.0, 2.5}, {"17", 3.0, 3.0},   {"max", 4.0, -1},  {"MAX", 4.0, -1}, {"0", 4.0, -1},
      {"1", 4.0, 1.0},    {"2x", 2.0, 2.0},   {nullptr, 7.0, 5.0}, {nullptr, 0.5, 1.0}, {nullptr, NAN, 4.0},
      {nullptr, 2.34, 2.3}, {"", 3.0, 3.0},
  };
  for (const Case& c : cases) {
    if (c.env)
      setenv("PSX_FAST_FORWARD_SPEED", c.env, 1);
    else
      unsetenv("PSX_FAST_FORWARD_SPEED");
    g_fast_forward_preference = c.pref;
    EXPECT_DOUBLE_EQ(manual_fast_forward_multiplier(), c.want) << (c.env ? c.env : "(unset)") << " " << c.pref;
  }
  unsetenv("PSX_FAST_FORWARD_SPEED");
  EXPECT_DOUBLE_EQ(psx_fast_forward_preference(7), 5.0);
  EXPECT_DOUBLE_EQ(psx_fast_forward_preference(0.2), 1.0);
  EXPECT_DOUBLE_EQ(psx_fast_forward_preference(2.46), 2.5);
}

TEST(TurboLoadsGate, OpensOnTheFortiethReadAndReleasesAfterExactlyReleaseFrames) {
  TurboLoadsGate g;
  turbo_loads_gate_reset(&g);
  EXPECT_EQ(turbo_loads_gate_step(&g, 0, 0, 5), 0);
  // Reads on every other frame first: 20 reads in 40 frames keep it closed.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(turbo_loads_gate_step(&g, i & 1, 1, 5), 0);
  EXPECT_EQ(turbo_loads_gate_window_reads(&g), 20);
  // 20 more reads in a row: the 40th read within 60 frames opens the gate.
  for (int i = 0; i < 19; ++i) EXPECT_EQ(turbo_loads_gate_step(&g, 1, 1, 5), 0) << i;
  EXPECT_EQ(turbo_loads_gate_step(&g, 1, 1, 5), 1);
  // Still loading without reads keeps it open.
  EXPECT_EQ(turbo_loads_gate_step(&g, 0, 1, 5), 1);
  // After the last read and the end of loading: exactly 5 more open frames.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(turbo_loads_gate_step(&g, 0, 0, 5), 1) << i;
  EXPECT_EQ(turbo_loads_gate_step(&g, 0, 0, 5), 0);
  EXPECT_EQ(turbo_loads_gate_window_reads(&g), 0);  // reset on close
  EXPECT_EQ(g.open, 0);
  // The window is 60 frames, not 64.
  for (int i = 0; i < 70; ++i) turbo_loads_gate_step(&g, 0, 0, 0);
  for (int i = 0; i < 39; ++i) turbo_loads_gate_step(&g, 1, 0, 0);
  for (int i = 0; i < 21; ++i) turbo_loads_gate_step(&g, 0, 0, 0);
  EXPECT_EQ(turbo_loads_gate_window_reads(&g), 39);
  turbo_loads_gate_step(&g, 0, 0, 0);
  EXPECT_EQ(turbo_loads_gate_window_reads(&g), 38);
}

}  // namespace
