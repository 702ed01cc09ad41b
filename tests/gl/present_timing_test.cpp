// The presentation bookkeeping that needs no GL context: the blocked-swap
// rule on an injected clock, the swap-gap histogram and its JSON, and the
// burst length switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gl/gl_present_timing.h"
#include "gl/gl_screenshot.h"
#include "gl/present_vsync.h"

namespace {

constexpr uint64_t kFreq = 1000000;  // ticks of a microsecond clock

// Three swaps of 300 ms with interval 1: the third turns vsync off, once;
// swaps with interval 0 or of 250 ms and less are not counted.
TEST(PresentTiming, TheThirdBlockedSwapTurnsVsyncOff) {
  ASSERT_EQ(psx_present_vsync_disabled(), 0);
  EXPECT_EQ(gl_present_note_swap(0, 300 * 1000, kFreq, 0), 0) << "interval 0";
  EXPECT_EQ(gl_present_note_swap(0, 250 * 1000, kFreq, 1), 0) << "250 ms is not slow";
  EXPECT_EQ(gl_present_note_swap(500, 100, kFreq, 1), 0) << "a clock that went back";
  EXPECT_EQ(gl_present_note_swap(0, 300 * 1000, kFreq, 1), 0);
  EXPECT_EQ(gl_present_note_swap(0, 300 * 1000, kFreq, 1), 0);
  EXPECT_EQ(gl_present_note_swap(0, 300 * 1000, kFreq, 1), 1) << "third slow swap";
  psx_present_disable_vsync();
  EXPECT_EQ(gl_present_note_swap(0, 300 * 1000, kFreq, 1), 0) << "already off";
}

TEST(PresentTiming, SwapGapsLandInWholeMillisecondBuckets) {
  setenv("PSX_PRESENT_TIMING", "1", 1);
  gl_present_note_gap(1000, kFreq);            // first swap: no gap yet
  gl_present_note_gap(1000 + 16600, kFreq);    // 16.6 ms -> bucket 16
  gl_present_note_gap(1000 + 33300, kFreq);    // 16.7 ms -> 16
  gl_present_note_gap(1000 + 133300, kFreq);   // 100 ms -> 63
  char buf[512];
  const int n = gl_renderer_swap_timing_json(buf, sizeof buf);
  EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
  std::string want = "\"measured\":1,\"gap_ms\":[";
  for (int i = 0; i < 64; ++i) want += std::string(i ? "," : "") + (i == 16 ? "2" : i == 63 ? "1" : "0");
  want += "]";
  EXPECT_EQ(std::string(buf), want);
  char small[10];
  EXPECT_EQ(gl_renderer_swap_timing_json(small, sizeof small), 9);
  EXPECT_STREQ(small, "\"measured") << "cut at the buffer's end";
}

TEST(PresentTiming, BurstLength) {
  EXPECT_EQ(gl_shot_burst_length(nullptr), 0);
  EXPECT_EQ(gl_shot_burst_length(""), 0);
  EXPECT_EQ(gl_shot_burst_length("3"), 3);
  EXPECT_EQ(gl_shot_burst_length("-4"), 0);
  EXPECT_EQ(gl_shot_burst_length("1000"), 240);
  EXPECT_EQ(gl_shot_burst_length("x"), 0);
}

TEST(PresentTiming, NoRecordsWithoutAContext) {
  GlPresentRecord r;
  EXPECT_EQ(gl_renderer_pres_get(0, &r), 0);
  GlPerfAggregate a;
  std::memset(&a, 0x55, sizeof a);
  EXPECT_EQ(gl_renderer_perf_aggregate(-1, &a), 0);
  EXPECT_EQ(a.frames, 0.0) << "zeroed";
  EXPECT_EQ(gl_renderer_perf_latest_gpu(nullptr, nullptr, nullptr), 0);
}

}  // namespace
