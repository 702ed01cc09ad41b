// Whether the pair driver skips a stereo pair so that the previous pair stays
// on screen: a running average of the pair cost against a budget, limited
// streaks of skipped pairs and probe pairs that measure again, with a
// hysteresis band so that shedding does not flap around the budget. Times are
// host milliseconds given by the caller. Every function accepts a null
// policy and then does nothing (or answers 0).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StereoShedPolicy {
  int32_t enabled;       // 1: shedding allowed
  double budget_ms;      // cost limit of one pair (0 none)
  double probe_ms;       // longest streak before a probe pair (250)
  uint32_t max_streak;   // most pairs shed in one streak (8)
  double hysteresis;     // shedding ends below budget x hysteresis (0.9)
  double avg_ms;         // running average of the pair cost
  int32_t shedding;
  int32_t probe_pending;  // the next noted pair is a probe
  uint32_t streak;
  uint64_t streak_start_ms;
  uint64_t last_good_ms;
  int32_t have_last_good;
  uint64_t pairs_noted;   // since the last reset
  uint64_t total_sheds;   // since initialisation
} StereoShedPolicy;

void stereo_shed_policy_init(StereoShedPolicy* p);
// PSX_STEREO_SHED, PSX_STEREO_SHED_PROBE_MS, PSX_STEREO_SHED_MAX_STREAK and
// PSX_STEREO_SHED_HYSTERESIS over the fields; an unset variable leaves its
// field, one that does not parse counts as 0 and is clamped.
void stereo_shed_policy_configure_from_env(StereoShedPolicy* p);
void stereo_shed_policy_set_budget(StereoShedPolicy* p, double ms);
// Forgets the measured state; settings, last good pair and total sheds stay.
void stereo_shed_policy_reset(StereoShedPolicy* p);
// 1: skip this pair.
int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now_ms);
// A rendered pair (good or failed); shed pairs are not noted.
void stereo_shed_policy_note_pair(StereoShedPolicy* p, double pair_ms, uint64_t now_ms, int good);
uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p);
uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now_ms);
double stereo_shed_policy_avg_ms(const StereoShedPolicy* p);
uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now_ms);

#ifdef __cplusplus
}
#endif
