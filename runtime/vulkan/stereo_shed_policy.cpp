// The stereo shed policy: pure functions over one record; the pair driver
// supplies the clock.
#include "vulkan/stereo_shed_policy.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "config/env_switches.h"

namespace {

// NaN needs its own test: both comparisons are false for it, so it would otherwise be returned
// unchanged. With limits 10 and 5000, NaN gives 10.
double clamp_double(double v, double lo, double hi) {
  if (std::isnan(v) || v < lo) return lo;
  return v > hi ? hi : v;
}

// An over-budget average or the band above budget x hysteresis while
// already shedding: how many pairs the streak holds and for how long.
void streak_so_far(const StereoShedPolicy* p, uint64_t now, uint32_t* count, uint64_t* elapsed) {
  *count = p->streak;
  *elapsed = now >= p->streak_start_ms ? now - p->streak_start_ms : 0;
}

}  // namespace

extern "C" {

// budget_ms is left at 0, under which any positive average counts as over budget, so a budget has
// to be set before decisions mean much.
void stereo_shed_policy_init(StereoShedPolicy* p) {
  if (!p) return;
  std::memset(p, 0, sizeof *p);
  p->enabled = 1;
  p->probe_ms = 250.0;
  p->max_streak = 8;
  p->hysteresis = 0.9;
}

// Changes only the fields whose switch has a value, so it must run after init, which would erase
// them.
void stereo_shed_policy_configure_from_env(StereoShedPolicy* p) {
  if (!p) return;
  if (const char* v = psx_env_value(PSX_ENV_STEREO_SHED)) p->enabled = v[0] != '\0' && v[0] != '0' ? 1 : 0;
  if (const char* v = psx_env_value(PSX_ENV_STEREO_SHED_PROBE_MS))
    p->probe_ms = clamp_double(std::strtod(v, nullptr), 10.0, 5000.0);
  if (const char* v = psx_env_value(PSX_ENV_STEREO_SHED_MAX_STREAK)) {
    // Base 0 also accepts hex and octal, so 0x10 gives 16. Text that is not a number parses as 0
    // and becomes 1.
    const long n = std::strtol(v, nullptr, 0);
    p->max_streak = n <= 0 ? 1u : n > 240 ? 240u : static_cast<uint32_t>(n);
  }
  if (const char* v = psx_env_value(PSX_ENV_STEREO_SHED_HYSTERESIS))
    p->hysteresis = clamp_double(std::strtod(v, nullptr), 0.5, 1.0);
}

void stereo_shed_policy_set_budget(StereoShedPolicy* p, double ms) {
  if (p) p->budget_ms = ms > 0.0 ? ms : 0.0;  // NaN compares false: 0
}

// Clears the running state but keeps the settings, the budget, total_sheds and the last good time.
// With pairs_noted at 0, the next pair seeds the average directly.
void stereo_shed_policy_reset(StereoShedPolicy* p) {
  if (!p) return;
  p->avg_ms = 0.0;
  p->shedding = 0;
  p->probe_pending = 0;
  p->streak = 0;
  p->streak_start_ms = 0;
  p->pairs_noted = 0;
}

// Returns 1 to skip a pair. With budget 10, average 12 and a maximum streak of 8, calls 20 ms
// apart shed eight times; the ninth returns 0 as a probe.
int stereo_shed_policy_should_shed(StereoShedPolicy* p, uint64_t now) {
  if (!p || !p->enabled) return 0;
  uint32_t count = 0;
  uint64_t elapsed = 0;
  if (p->avg_ms > p->budget_ms) {
    // The first over-budget decision sheds at once: the average already
    // holds the pairs that went over.
    if (!p->shedding) {
      p->shedding = 1;
      p->streak_start_ms = now;
      p->streak = 0;
    } else {
      streak_so_far(p, now, &count, &elapsed);
    }
  } else {
    // With budget 10 and hysteresis 0.9, an average below 9 ends shedding, while 9 to 10 keeps the
    // current state and so prevents flicker.
    if (p->avg_ms < p->budget_ms * p->hysteresis) {
      p->shedding = 0;
      p->streak = 0;
      return 0;
    }
    if (!p->shedding) return 0;
    streak_so_far(p, now, &count, &elapsed);
  }
  if (count < p->max_streak && elapsed < static_cast<uint64_t>(p->probe_ms)) {
    p->total_sheds++;
    p->streak = count + 1;
    return 1;
  }
  // A probe: this pair is rendered and its cost decides.
  p->probe_pending = 1;
  // shedding stays set, so if the probe is too dear the next streak is timed from here.
  p->streak = 0;
  p->streak_start_ms = now;
  return 0;
}

// A probe replaces the average, since old costs would hide a recovery: 12 becomes 6 at once.
// Otherwise a tenth of the new cost is blended in, so 10 and 20 give 11.
void stereo_shed_policy_note_pair(StereoShedPolicy* p, double ms, uint64_t now, int good) {
  if (!p) return;
  if (!(ms > 0.0)) ms = 0.0;
  if (p->probe_pending) {
    p->probe_pending = 0;
    p->avg_ms = ms;
    if (ms <= p->budget_ms) {
      p->shedding = 0;
      p->streak = 0;
    }
  } else {
    p->avg_ms = p->pairs_noted == 0 ? ms : p->avg_ms * 0.9 + ms * 0.1;
  }
  p->pairs_noted++;
  // Cost counts for failed pairs too; only the age depends on good.
  if (good) {
    p->last_good_ms = now;
    p->have_last_good = 1;
  }
}

uint32_t stereo_shed_policy_streak_sheds(const StereoShedPolicy* p) { return p ? p->streak : 0; }

uint32_t stereo_shed_policy_streak_ms(const StereoShedPolicy* p, uint64_t now) {
  if (!p || !p->shedding || now < p->streak_start_ms) return 0;
  const uint64_t d = now - p->streak_start_ms;
  return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
}

double stereo_shed_policy_avg_ms(const StereoShedPolicy* p) { return p ? p->avg_ms : 0.0; }

// 0 means either no good pair yet or one noted at this very time.
uint64_t stereo_shed_policy_pair_age_ms(const StereoShedPolicy* p, uint64_t now) {
  if (!p || !p->have_last_good || now < p->last_good_ms) return 0;
  return now - p->last_good_ms;
}

}  // extern "C"
