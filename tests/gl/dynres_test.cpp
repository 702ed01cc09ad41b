// The dynamic-resolution controllers on synthetic timing streams: time is
// the test's own counter, loads are chosen per window, and the expected
// levels, predictions and block lengths are worked out by hand from the
// controllers' rules (prediction load x (share x to^2/from^2 + 1 - share)).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/host_dynres.h"
#include "gl/dynres.h"

namespace {

constexpr double kPeriod = 1.0 / 60.0;

// Feeds the per-frame controller one window (30 samples of a 0.5 s window)
// of the given load with `late` late samples; returns the level after it.
struct Frame {
  DynresState s{};
  double now = 0;
  int window(double load, int late = 0) {
    int level = s.level;
    for (int i = 0; i < 30; ++i) {
      now += kPeriod;
      DynresSample smp{kPeriod, i < late ? kPeriod * 1.2 : kPeriod, load * kPeriod, 0};
      level = dynres_sample(&s, now, &smp);
    }
    return level;
  }
};

struct Thread {
  DynrtState s{};
  double now = 0;
  // 15 samples of a 0.25 s window: one render frame per sample (or
  // frames_per_sample of them), waits as the share bp of each interval.
  int window(double load, double bp = 0, double frames_per_sample = 1) {
    int level = s.level;
    double acc = 0;
    for (int i = 0; i < 15; ++i) {
      now += kPeriod;
      acc += frames_per_sample;
      const int frames = static_cast<int>(acc);
      acc -= frames;
      DynrtSample smp{kPeriod, kPeriod, frames, load * kPeriod * frames, bp * kPeriod, 0, 0};
      level = dynrt_sample(&s, now, &smp);
    }
    return level;
  }
};

TEST(Dynres, InitClampsFloorCeilingAndStart) {
  DynresState s{};
  EXPECT_STREQ(dynres_init(&s, nullptr, 0, 40, 50), "start");
  EXPECT_EQ(s.floor, 1);
  EXPECT_EQ(s.ceiling, 32);
  EXPECT_EQ(s.level, 32);
  dynres_init(&s, nullptr, 9, 4, 1);
  EXPECT_EQ(s.floor, 4);
  EXPECT_EQ(s.level, 4);
}

TEST(Dynres, TwoBusyWindowsOrLateFramesStepDown) {
  Frame f;
  dynres_init(&f.s, nullptr, 1, 8, 4);
  EXPECT_EQ(f.window(0.93), 4);
  EXPECT_EQ(f.window(0.95), 3);
  EXPECT_STREQ(f.s.reason, "busy for two windows");

  Frame g;
  dynres_init(&g.s, nullptr, 1, 8, 4);
  EXPECT_EQ(g.window(0.9, 2), 3);
  EXPECT_STREQ(g.s.reason, "busy with late frames");

  // A load of 2.0 goes as far down as the prediction needs: 4 -> 2
  // (2.0 x 0.7375 = 1.475 and 2.0 x 0.55 = 1.1 are above 0.8, 2.0 x 0.4375 = 0.875
  // too, so the floor 1 is taken).
  Frame h;
  dynres_init(&h.s, nullptr, 1, 8, 4);
  EXPECT_EQ(h.window(2.0, 2), 1);
}

TEST(Dynres, OnlyUrgentWindowsStepAgainWithinTheDownInterval) {
  for (int late : {5, 6}) {
    Frame f;
    dynres_init(&f.s, nullptr, 1, 8, 6);
    EXPECT_EQ(f.window(0.9, 2), 5);
    EXPECT_EQ(f.window(0.7), 5);
    EXPECT_EQ(f.window(0.72), 5);  // the check settles: it helped (load 0.9 -> 0.72)
    // 1.5 s after the last down step: only an urgent window (6 late samples) steps.
    EXPECT_EQ(f.window(0.95, late), late >= 6 ? 4 : 5) << late;
  }
}

TEST(Dynres, AStepThatDidNotHelpIsUndoneAndDownStepsBlockedLonger) {
  DynresState s{};
  dynres_init(&s, nullptr, 1, 8, 4);
  EXPECT_DOUBLE_EQ(dynres_predict(&s, 1.0, 4, 3), 0.7375);
  Frame f;
  dynres_init(&f.s, nullptr, 1, 8, 4);
  std::vector<double> blocks;
  double undo_time = 0;
  for (int round = 0; round < 6; ++round) {
    // Busy until the next down step is allowed.
    int guard = 0;
    while (f.window(1.0, 2) == 4) ASSERT_LT(++guard, 5000);
    ASSERT_EQ(f.s.level, 3);
    // The load hardly falls (0.05 against a predicted 0.2625).
    f.window(0.95, 2);
    f.window(0.95, 2);
    ASSERT_STREQ(f.s.reason, "down step did not lower the load (not resolution-bound)");
    blocks.push_back(f.s.down_blocked_until - f.s.last_undo);
    const double failed_at = f.now;
    while (f.s.level == 3) f.window(0.95, 2);
    EXPECT_EQ(f.s.level, 4);
    EXPECT_STREQ(f.s.reason, "undo");
    EXPECT_GE(f.now - failed_at, 1.0 - 1e-9) << "the undo waits a second";
    EXPECT_LE(f.now - failed_at, 1.5 + 1e-9);
    undo_time = f.now;
  }
  (void)undo_time;
  // Doubling to the cap; the undo after a 480 s block comes more than 300 s
  // after the one before, so the block starts again from 30 s.
  const std::vector<double> want = {30, 60, 120, 240, 480, 30};
  ASSERT_EQ(blocks.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(blocks[i], want[i], 1e-6) << i;
  EXPECT_EQ(f.s.undos, 6u);
}

TEST(Dynres, AnUpStepWaitsForAFrameWithSlack) {
  Frame f;
  dynres_init(&f.s, nullptr, 1, 8, 2);
  // Load 0.3 predicted at level 3: 0.3 x (0.6 x 9/4 + 0.4) = 0.525 <= 0.75.
  for (int i = 0; i < 6; ++i) f.window(0.3);
  ASSERT_EQ(f.s.up_ready, 1);
  ASSERT_EQ(f.s.level, 2);
  // A frame with 3 ms of slack is not enough for a 4 ms step.
  DynresSample tight{kPeriod, kPeriod, kPeriod - 0.003, 0};
  f.now += kPeriod;
  EXPECT_EQ(dynres_sample(&f.s, f.now, &tight), 2);
  DynresSample roomy{kPeriod, kPeriod, kPeriod - 0.005, 0};
  f.now += kPeriod;
  EXPECT_EQ(dynres_sample(&f.s, f.now, &roomy), 3);
  EXPECT_STREQ(f.s.reason, "headroom");
}

TEST(Dynres, AGapHoldsForASecond) {
  Frame f;
  dynres_init(&f.s, nullptr, 1, 8, 4);
  f.window(0.95);
  f.now += kPeriod * 5;
  DynresSample gap{kPeriod, kPeriod * 5, kPeriod, 0};
  dynres_sample(&f.s, f.now, &gap);
  EXPECT_STREQ(f.s.reason, "gap");
  EXPECT_DOUBLE_EQ(f.s.hold_until, f.now + 1.0);
  f.window(0.95);  // inside the hold: nothing counts
  EXPECT_EQ(f.s.level, 4);
  EXPECT_EQ(f.s.windows, 1u);
}

DynrtParams no_descent() {
  DynrtParams p;
  dynrt_default_params(&p);
  p.descent_window = 0;
  return p;
}

TEST(Dynrt, OverTheIntervalOverBudgetAndAFullQueue) {
  const DynrtParams p = no_descent();
  Thread a;
  dynrt_init(&a.s, &p, 1, 8, 4);
  EXPECT_EQ(a.window(1.05), 3);
  EXPECT_STREQ(a.s.reason, "render cost over the interval");

  Thread b;
  dynrt_init(&b.s, &p, 1, 8, 4);
  EXPECT_EQ(b.window(0.9), 4);
  EXPECT_EQ(b.window(0.9), 3);
  EXPECT_STREQ(b.s.reason, "render cost over budget");

  Thread c;
  dynrt_init(&c.s, &p, 1, 8, 4);
  EXPECT_EQ(c.window(0.5, 0.06), 3);
  EXPECT_STREQ(c.s.reason, "queue full (render thread behind)");

  Thread d;
  dynrt_init(&d.s, &p, 1, 8, 4);
  EXPECT_EQ(d.window(2.0, 0, 0.4), 4);
  EXPECT_EQ(d.s.thin_windows, 1u);
  EXPECT_EQ(d.s.downs, 0u);
}

TEST(Dynrt, FastDescentPredictsFromTheArea) {
  Thread t;
  dynrt_init(&t.s, nullptr, 1, 16, 8);
  EXPECT_EQ(dynrt_descent_target(&t.s, 2.0, 8), 4);  // 16 x 2 / 64 = 0.5; 25 x 2 / 64 = 0.78125
  EXPECT_EQ(t.window(2.0), 4);
  EXPECT_STREQ(t.s.reason, "fast descent (predicted from area)");
  EXPECT_EQ(t.s.fast_downs, 1u);
}

TEST(Dynrt, TwoFailedDownStepsAreUndoneTogether) {
  const DynrtParams p = no_descent();
  Thread t;
  dynrt_init(&t.s, &p, 1, 8, 6);
  EXPECT_EQ(t.window(1.05), 5);
  t.window(1.04);
  EXPECT_EQ(t.window(1.04), 4) << "the first failure is a strike; the window still decides";
  EXPECT_STREQ(t.s.reason, "render cost over the interval");
  t.window(1.03);
  EXPECT_EQ(t.window(1.03), 6);
  EXPECT_STREQ(t.s.reason, "two down steps did not lower the cost: undone, down steps blocked");
  EXPECT_NEAR(t.s.down_blocked_until - t.now, 20.0, 1e-9);
}

TEST(Dynrt, FallingBackFromANewLevelBlocksUpStepsIntoIt) {
  const DynrtParams p = no_descent();
  Thread t;
  dynrt_init(&t.s, &p, 1, 8, 2);
  // 0.3 at level 3: 0.3 x (0.8 x 9/4 + 0.2) = 0.6 <= 0.7: headroom.
  int guard = 0;
  while (t.s.level == 2) {
    ASSERT_LT(++guard, 100);
    t.window(0.3);
  }
  ASSERT_EQ(t.s.level, 3);
  t.window(0.6);
  t.window(0.6);  // the up step's check settles
  EXPECT_EQ(t.window(1.1), 2);
  EXPECT_NEAR(dynrt_up_blocked_s(&t.s, 3, t.now), 10.0, 1e-9);
  EXPECT_EQ(t.s.relapses, 1u);
}

TEST(Dynrt, ForcingStopsTheController) {
  Thread t;
  dynrt_init(&t.s, nullptr, 1, 8, 4);
  EXPECT_EQ(dynrt_force(&t.s, 12), 8);
  EXPECT_STREQ(t.s.reason, "forced");
  EXPECT_EQ(t.window(3.0), 8);
  EXPECT_EQ(dynrt_force(&t.s, 0), 8);
  EXPECT_STREQ(t.s.reason, "force released");
  EXPECT_LT(t.window(3.0), 8);
}

// The session's floor from an internal-resolution code, worked by hand:
// ceil(lines / ref), limited to 1..ceiling.
TEST(DynresFloor, FromCodesLinesAndTheCeiling) {
  struct Case {
    int code, display, ref, ceiling, want;
  } cases[] = {
      {-1, 2160, 240, 16, 9},  // the display's lines
      {-2, 2160, 240, 4, 4},   // limited to the ceiling
      {-1, 1440, 240, 16, 6},  // a display limited to 1440 lines
      {1080, 0, 240, 16, 5},   // a line count: 1080 / 240 = 4.5
      {720, 0, 240, 8, 3},
      {240, 0, 240, 8, 1},
      {-103, 0, 240, 8, 3},    // a fixed 3x
      {-132, 0, 240, 8, 8},
      {0, 2160, 240, 8, 1},
      {-1, 0, 240, 8, 1},      // no display known
      {1080, 0, 0, 16, 5},     // ref 0 counts as 240
  };
  for (const Case& c : cases)
    EXPECT_EQ(dynres_floor_of(c.code, c.display, c.ref, c.ceiling), c.want) << c.code << " " << c.display;
}

}  // namespace
