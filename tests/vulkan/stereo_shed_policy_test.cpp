// The shed policy on a hand-stepped clock: streaks, probes, the hysteresis
// band and the environment settings.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vulkan/stereo_shed_policy.h"

namespace {

// Builds a policy whose average is exactly avg, from one pair noted at time 0. The average may
// also lie under the budget, as the calm case below uses it.
StereoShedPolicy over_budget(double budget, double avg) {
  StereoShedPolicy p;
  stereo_shed_policy_init(&p);
  stereo_shed_policy_set_budget(&p, budget);
  stereo_shed_policy_note_pair(&p, avg, 0, 1);  // the first noted pair sets the average exactly
  return p;
}

TEST(StereoShedPolicy, EightShedsThenAProbeWhoseCostDecides) {
  for (double probe : {9.0, 11.0}) {
    StereoShedPolicy p = over_budget(10, 12);
    EXPECT_DOUBLE_EQ(p.avg_ms, 12.0);
    // The eight sheds fall at 100 to 170 ms. That is well under the 250 ms probe interval, so it
    // is the count that brings on the probe.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(stereo_shed_policy_should_shed(&p, 100 + i * 10), 1) << i;
    EXPECT_EQ(stereo_shed_policy_streak_sheds(&p), 8u);
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 190), 0) << "the ninth is a probe";
    EXPECT_EQ(p.probe_pending, 1);
    EXPECT_EQ(p.total_sheds, 8u);
    stereo_shed_policy_note_pair(&p, probe, 195, 1);
    // Smoothing would leave the average near 12 and keep shedding after a cheap probe. Replacing
    // it lets 9 against a budget of 10 end the shedding at once, while 11 carries it on.
    EXPECT_DOUBLE_EQ(p.avg_ms, probe) << "the probe's cost replaces the average";
    EXPECT_EQ(p.shedding, probe <= 10 ? 0 : 1) << probe;
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 205), 10u);
  }
}

TEST(StereoShedPolicy, AStreakOfTheProbeIntervalProbesEarly) {
  StereoShedPolicy p = over_budget(10, 12);
  ASSERT_EQ(stereo_shed_policy_should_shed(&p, 1000), 1);
  ASSERT_EQ(stereo_shed_policy_should_shed(&p, 1100), 1);
  EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 1249), 249u);
  // Exactly 250 ms after the streak began at 1000 the probe is due, though only two of the eight
  // sheds have been used.
  EXPECT_EQ(stereo_shed_policy_should_shed(&p, 1250), 0);
  EXPECT_EQ(p.probe_pending, 1);
  // The same time gave 249 before the probe. Now it lies before the streak's start and must give
  // 0, not a huge unsigned difference.
  EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 1249), 0u) << "a clock before the streak start";
}

TEST(StereoShedPolicy, TheHysteresisBandKeepsShedding) {
  // With a budget of 10 and a hysteresis of 0.9 the band runs from 9 to 10. An average of 9.5 lies
  // inside and goes on shedding; 8.9 lies below and ends the streak.
  struct Case {
    double avg;
    int shed;
    int shedding_after;
  } cases[] = {{9.5, 1, 1}, {8.9, 0, 0}};
  for (const Case& c : cases) {
    StereoShedPolicy p = over_budget(10, 12);
    ASSERT_EQ(stereo_shed_policy_should_shed(&p, 0), 1);
    // Written directly, since noting a pair would smooth the value or treat it as a probe.
    p.avg_ms = c.avg;
    EXPECT_EQ(stereo_shed_policy_should_shed(&p, 10), c.shed) << c.avg;
    EXPECT_EQ(p.shedding, c.shedding_after) << c.avg;
    if (!c.shed) {
      EXPECT_EQ(p.streak, 0u);
    }
  }
  StereoShedPolicy calm = over_budget(10, 9.5);
  EXPECT_EQ(stereo_shed_policy_should_shed(&calm, 0), 0) << "the band only keeps a streak going";
}

TEST(StereoShedPolicy, ResetKeepsSettingsAndTheLastGoodPair) {
  StereoShedPolicy p = over_budget(10, 12);
  p.max_streak = 3;
  stereo_shed_policy_should_shed(&p, 5);
  stereo_shed_policy_reset(&p);
  EXPECT_EQ(p.shedding, 0);
  EXPECT_EQ(p.avg_ms, 0.0);
  EXPECT_EQ(p.max_streak, 3u);
  EXPECT_EQ(p.total_sheds, 1u);
  // over_budget noted its pair at time 0, and the reset keeps that time, so the age at 7 is 7.
  EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 7), 7u);
  stereo_shed_policy_note_pair(&p, 4.0, 8, 0);
  EXPECT_DOUBLE_EQ(p.avg_ms, 4.0);
  stereo_shed_policy_note_pair(&p, 14.0, 9, 0);
  // After the reset the first pair sets 4 exactly; the next moves the average a tenth of the way,
  // 4 + (14 - 4) / 10 = 5.
  EXPECT_DOUBLE_EQ(p.avg_ms, 5.0);
  stereo_shed_policy_set_budget(&p, -1);
  EXPECT_EQ(p.budget_ms, 0.0);
  stereo_shed_policy_set_budget(nullptr, 1);
  EXPECT_EQ(stereo_shed_policy_should_shed(nullptr, 1), 0);
}

TEST(StereoShedPolicy, EnvironmentSettingsAreClamped) {
  // Each row sets one variable and lists all four settings, so it also shows that the other three
  // keep their defaults.
  struct Case {
    const char* name;
    const char* value;
    int enabled;
    double probe;
    uint32_t streak;
    double hysteresis;
  } cases[] = {
      {"PSX_STEREO_SHED", "0", 0, 250, 8, 0.9},
      {"PSX_STEREO_SHED", "", 0, 250, 8, 0.9},
      {"PSX_STEREO_SHED_MAX_STREAK", "0x10", 1, 250, 16, 0.9},
      {"PSX_STEREO_SHED_MAX_STREAK", "0", 1, 250, 1, 0.9},
      {"PSX_STEREO_SHED_MAX_STREAK", "999", 1, 250, 240, 0.9},
      {"PSX_STEREO_SHED_PROBE_MS", "5", 1, 10, 8, 0.9},
      {"PSX_STEREO_SHED_PROBE_MS", "nan", 1, 10, 8, 0.9},
      {"PSX_STEREO_SHED_PROBE_MS", "9000", 1, 5000, 8, 0.9},
      {"PSX_STEREO_SHED_HYSTERESIS", "junk", 1, 250, 8, 0.5},
      {"PSX_STEREO_SHED_HYSTERESIS", "0.75", 1, 250, 8, 0.75},
  };
  for (const Case& c : cases) {
    setenv(c.name, c.value, 1);
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    stereo_shed_policy_configure_from_env(&p);
    // Cleared before the checks, so that no row's variable leaks into the next one.
    unsetenv(c.name);
    EXPECT_EQ(p.enabled, c.enabled) << c.name << "=" << c.value;
    EXPECT_DOUBLE_EQ(p.probe_ms, c.probe) << c.name << "=" << c.value;
    EXPECT_EQ(p.max_streak, c.streak) << c.name << "=" << c.value;
    EXPECT_DOUBLE_EQ(p.hysteresis, c.hysteresis) << c.name << "=" << c.value;
  }
  setenv("PSX_STEREO_SHED", "0", 1);
  // An average of 50 against a budget of 10 would shed at once; only the switch prevents it.
  StereoShedPolicy off = over_budget(10, 50);
  stereo_shed_policy_configure_from_env(&off);
  unsetenv("PSX_STEREO_SHED");
  EXPECT_EQ(stereo_shed_policy_should_shed(&off, 0), 0);
}

}  // namespace
