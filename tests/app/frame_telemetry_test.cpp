// Frame telemetry: the window title format, the performance switches, the
// FPS readout on an injected clock, the bench window and load transitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/frame_telemetry.h"
#include "app/host_deadline.h"
#include "core/interpreter.h"
#include "menus/host_osd.h"
#include "psx_debug.h"
#include "gpu/gpu.h"

namespace {

struct MsClock {
  uint64_t ms = 5000;
  static uint64_t counter(void* u) { return static_cast<MsClock*>(u)->ms; }
  static uint64_t frequency(void*) { return 1000; }
  static void sleep(void* u, uint32_t us) { static_cast<MsClock*>(u)->ms += us / 1000; }
};

class Telemetry : public testing::Test {
 protected:
  void SetUp() override {
    PsxHostClock c{MsClock::counter, MsClock::frequency, MsClock::sleep, &clock_};
    psx_host_clock_install(&c);
    s_frame_count = 0;
    runtime_perf_restart();
  }
  void TearDown() override { psx_host_clock_install(nullptr); }
  MsClock clock_;
};

TEST(WindowTitle, Format) {
  char buf[256];
  format_window_title(buf, sizeof buf, "Vellum Tide", 59.94, 1.0, 60.0, 0, 0, 0, 0);
  EXPECT_STREQ(buf, "Vellum Tide  [Game 60 fps 1.00x | Display 60 fps]");
  format_window_title(buf, sizeof buf, "Vellum Tide", 120.4, 2.0087, 0, 0, 0, 0, 0);
  EXPECT_STREQ(buf, "Vellum Tide  [Game 120 fps 2.01x]");
  format_window_title(buf, sizeof buf, "tavrun", 50, 1.0, 0, 1, 49.96, 2, 35);
  EXPECT_STREQ(buf, "tavrun  [Game 50 fps 1.00x] [Present 50.0 fps, 2 hitch, max 35 ms]");
  // At most 255 characters, the cadence part included.
  const std::string long_base(250, 't');
  format_window_title(buf, sizeof buf, long_base.c_str(), 60, 1, 0, 1, 60, 0, 16);
  EXPECT_EQ(std::strlen(buf), 255u);
  EXPECT_EQ(std::string(buf).substr(0, 250), long_base);
  char small[16];
  format_window_title(small, sizeof small, "Game", 60, 1, 0, 0, 0, 0, 0);
  EXPECT_STREQ(small, "Game  [Game 60 ");
}

TEST(PerfSwitches, IntervalAndBenchWindow) {
  uint32_t ms = 5000;
  EXPECT_EQ(runtime_perf_parse_interval("100", &ms), 1);
  EXPECT_EQ(ms, 250u);
  EXPECT_EQ(runtime_perf_parse_interval("9999999", &ms), 1);
  EXPECT_EQ(ms, 600000u);
  ms = 5000;
  EXPECT_EQ(runtime_perf_parse_interval("12x", &ms), 0);
  EXPECT_EQ(ms, 5000u);
  EXPECT_EQ(runtime_perf_parse_interval("", &ms), 0);
  unsigned long long a = 0, b = 0;
  EXPECT_EQ(runtime_perf_parse_bench_window("5:10", &a, &b), 1);
  EXPECT_EQ(a, 5u);
  EXPECT_EQ(b, 10u);
  for (const char* bad : {"0:10", "10:10", "10:5", "5", "5:", ":5", "5:10x", "-1:5", "a:b"})
    EXPECT_EQ(runtime_perf_parse_bench_window(bad, &a, &b), 0) << bad;
}

TEST_F(Telemetry, FpsReadoutOfAPalGameAtFiftyFrames) {
  setenv("PSX_FPS_TELEMETRY", "1", 1);
  psx_video_timing_set_pal(1);
  fps_telemetry_tick();  // the first telemetry frame starts the count
  for (int i = 0; i < 50; ++i) {
    ++s_frame_count;
    clock_.ms += 20;
    testing::internal::CaptureStderr();
    fps_telemetry_tick();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, i < 49 ? std::string() : std::string("[FPS] game: 50.0 fps (1.00x) | frames: 50\n")) << i;
  }
  EXPECT_STREQ(host_osd_status(), "Game 50 FPS  1.00x");
  fps_readout_set(0);  // the DisplayPerf key: off clears the status line
  EXPECT_STREQ(host_osd_status(), "");
  EXPECT_EQ(fps_readout_enabled(), 0);
  psx_video_timing_set_pal(0);
  unsetenv("PSX_FPS_TELEMETRY");
}

TEST_F(Telemetry, BenchWindowPrintsOneLine) {
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
  setenv("PSX_BENCH_WINDOW", "5:10", 1);
  setenv("PSX_RUNTIME_PERF_DIAG_MS", "12x", 1);
  std::string out;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  for (int f = 1; f <= 20; ++f) {
    s_frame_count = static_cast<uint64_t>(f);
    runtime_perf_tick();
    clock_.ms += 10;
    runtime_perf_add(PERF_PACER, 4);
    runtime_perf_frame_end();
    clock_.ms += 6;
  }
  out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "tavrun: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='12x'\n");
  EXPECT_EQ(out.find("tavrun: runtime perf diagnostics enabled: interval=5000 ms, bench=5:10\n"), 0u);
  size_t at = out.find("[BENCH] window=5:10 frames=5 wall_ms=80.000 guest_work_ms=30.000 pacer_ms=20.000 ");
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("[BENCH]", at + 1), std::string::npos);  // never again
  unsetenv("PSX_RUNTIME_PERF_DIAG");
  unsetenv("PSX_BENCH_WINDOW");
  unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
}

// The periodic cadence line on a millisecond clock: nothing at the first
// frame (the baseline) nor before the interval (250 ms, the floor of the
// switch) has passed; then one line whose rates are the differences over
// the elapsed time, worked out by hand here.
TEST_F(Telemetry, CadenceLineAfterTheIntervalWithRatesOverIt) {
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
  setenv("PSX_RUNTIME_PERF_DIAG_MS", "100", 1);
  testing::internal::CaptureStdout();
  s_frame_count = 10;
  runtime_perf_tick();  // the baseline, at 5000 ms
  const uint64_t insns = g_dirty_ram_insns_run;
  // 15 frames of 16 ms: 10 of guest work (frame end to the next tick) and a
  // pacer section of 4 each.
  auto frames = [&](int n) {
    for (int f = 0; f < n; ++f) {
      runtime_perf_add(PERF_PACER, 4);
      runtime_perf_frame_end();
      clock_.ms += 10;
      ++s_frame_count;
      runtime_perf_tick();
      clock_.ms += 6;
    }
  };
  frames(15);  // 5010 .. 5234 ms at the ticks: under 250 ms
  const std::string early = testing::internal::GetCapturedStdout();
  EXPECT_EQ(early.find("runtime cadence"), std::string::npos) << early;
  testing::internal::CaptureStdout();
  g_dirty_ram_insns_run = insns + 1250;
  frames(1);  // the tick at 5250 ms: 16 frames in 0.25 s
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("tavrun: runtime cadence: guest=64.00 Hz, spu=0.0 Hz,"), 0u) << out;
  // Guest work 160 ms and pacer 64 ms in 0.25 s; 1250 instructions.
  EXPECT_NE(out.find("work guest=640.0 pacer=256.0 canonical=0.0 sim=640.0 autocapture=0.0 provider_poll=0.0 ms/s, "
                     "dirty=5000 insn/s 0 dispatch/s;"),
            std::string::npos)
      << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  // The line's sample is the next baseline: the next 250 ms print again.
  testing::internal::CaptureStdout();
  frames(15);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("runtime cadence"), std::string::npos);
  testing::internal::CaptureStdout();
  frames(1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("guest=62.50 Hz"), std::string::npos);  // 16 frames in 256 ms
  unsetenv("PSX_RUNTIME_PERF_DIAG");
  unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
}

TEST_F(Telemetry, LoadTransitionsOnChangeOnly) {
  const uint64_t base = load_transition_total();
  load_transition_note(1, 1, 0, 3);
  load_transition_note(1, 1, 0, 9);  // unchanged: nothing
  s_frame_count = 77;
  load_transition_note(1, 1, 1, 70000);
  ASSERT_EQ(load_transition_total(), base + 2);
  LoadTransition e;
  ASSERT_EQ(load_transition_get(base + 1, &e), 1);
  EXPECT_EQ(e.frame, 77u);
  EXPECT_EQ(e.reads, 65535);  // clamped
  EXPECT_EQ(e.turbo, 1);
  EXPECT_EQ(load_transition_get(base + 2, &e), 0);
}

}  // namespace
