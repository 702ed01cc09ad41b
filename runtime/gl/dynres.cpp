// The dynamic-resolution controllers (see gl/dynres.h). What the two share
// (prediction, learning, bounce records, undo blocks, holds, forcing) is
// written once over either state record.
#include "gl/dynres.h"

#include <algorithm>
#include <cstring>

namespace {

// Windows are sums of floating-point periods, which can land a hair under the limit. The slack
// keeps that from costing an extra sample.
constexpr double kEps = 1e-9;

// Only share of the load follows the pixel area, which grows with the square of the level, and the
// rest is fixed. With load 1.0 and share 0.8, going from 4 to 3 gives 0.8 * 0.5625 + 0.2 = 0.65.
template <class S>
double predict(const S& s, double load, int from, int to) {
  if (from <= 0 || to <= 0) return load;
  const double r = static_cast<double>(to) * to / (static_cast<double>(from) * from);
  return load * (s.share * r + 1.0 - s.share);
}

// Solves predict for the share that explains the measured load. A fall from 1.0 to 0.65 between
// levels 4 and 3 gives -0.35 / -0.4375 = 0.8. The clamp and the learning rate keep one odd window
// from moving share far.
template <class S>
void learn(S& s, double after) {
  const DynStepCheck& c = s.check;
  // Equal levels would make r - 1 zero, and a tiny load is too noisy to divide by.
  if (c.from == c.to || c.load_before <= 0.05) return;
  const double r = static_cast<double>(c.to) * c.to / (static_cast<double>(c.from) * c.from);
  const double observed = std::clamp((after / c.load_before - 1.0) / (r - 1.0), 0.1, 0.95);
  s.share += (observed - s.share) * s.p.share_learning_rate;
}

// The per-level arrays have entries 0 to 32, so this guards their index.
bool valid_level(int l) { return l >= 0 && l <= 32; }

template <class S>
void bounce_expiry(S& s, double now) {
  const int l = s.level;
  if (!valid_level(l)) return;
  // The level has held long enough since the up step into it, so its next block starts from the
  // initial length again.
  if (now - s.arrival[l] >= s.p.up_block_reset) {
    s.arrival[l] = DYNRES_NEVER;
    s.up_block_len[l] = s.p.up_block_initial;
  }
}

// A down step from a level reached shortly before: up steps into that level
// are blocked for a growing time.
template <class S>
void bounce_rule(S& s, double now) {
  const int l = s.level;
  if (!valid_level(l)) return;
  if (now - s.arrival[l] < s.p.bounce_window) {
    s.up_blocked_until[l] = now + s.up_block_len[l];
    // With an initial length of 30 and a cap of 480, repeated bounces block for 30, 60, 120, 240
    // and then 480.
    s.up_block_len[l] = std::min(s.p.up_block_max, 2 * s.up_block_len[l]);
    ++s.relapses;
  }
  // Clearing the arrival makes one up step count for at most one bounce, and an undo back to this
  // level later doesn't count as an arrival.
  s.arrival[l] = DYNRES_NEVER;
}

// Each undo doubles the next block up to the cap, unless the previous undo is older than
// undo_block_reset.
template <class S>
void block_downs_after_undo(S& s, double now) {
  if (now - s.last_undo > s.p.undo_block_reset) s.undo_block_len = s.p.undo_block_initial;
  s.last_undo = now;
  s.down_blocked_until = now + s.undo_block_len;
  s.undo_block_len = std::min(s.p.undo_block_max, 2 * s.undo_block_len);
}

// Stores the load before a step and the load expected after it, for the sample functions to
// compare once the new level has been measured.
template <class S>
void set_check(S& s, int from, int to, bool down, double load, double bp) {
  s.check = DynStepCheck{1, from, to, 0, down ? 1 : 0, load, predict(s, load, from, to), bp};
}

// Reads s.p, so the parameters must be in place first. The ceiling is limited to 1..32 before the
// floor is fitted under it, which keeps floor <= ceiling for every later clamp. A floor of 10 with
// a ceiling of 8 gives 8 for both.
template <class S>
void reset_common(S& s, int floor, int ceiling, int start) {
  if (ceiling <= 0) ceiling = 1;
  if (ceiling > 32) ceiling = 32;
  if (floor <= 0) floor = 1;
  if (floor > ceiling) floor = ceiling;
  s.floor = floor;
  s.ceiling = ceiling;
  s.level = std::min(ceiling, std::max(floor, start));
  s.share = s.p.initial_scaled_share;
  s.prev_load_reset();
  s.last_change = s.last_down = DYNRES_NEVER;
  for (int i = 0; i <= 32; ++i) {
    s.arrival[i] = DYNRES_NEVER;
    s.up_blocked_until[i] = 0;
    s.up_block_len[i] = s.p.up_block_initial;
  }
  s.undo_block_len = s.p.undo_block_initial;
  s.last_undo = DYNRES_NEVER;
  s.reason = "start";
}

// Thin wrappers give the shared templates the few fields that only one
// record has.
struct Res : DynresState {
  void prev_load_reset() { prev_load = -1; }
  // Drops the unfinished window and the pending check, since samples from before and after a break
  // can't be compared. An undo that is already scheduled survives.
  void discard() {
    if (w_samples) ++held_windows;
    w_period = w_busy = w_interval = 0;
    w_samples = w_late = 0;
    check.pending = 0;
    headroom = 0;
    // A negative value means no previous window, so the sustained-load rule needs two fresh ones.
    prev_load = -1;
    up_ready = 0;
  }
};

struct Rt : DynrtState {
  void prev_load_reset() {}
  // The strike and the armed descent are kept; only the measurements and counts in progress go.
  void discard() {
    if (w_samples) ++held_windows;
    w_period = w_interval = w_cost = w_wait = w_fg = 0;
    w_samples = w_frames = 0;
    check.pending = 0;
    headroom = 0;
    over_count = 0;
  }
};

// Res and Rt must not gain data members, because the records passed in have only the size of their
// base type.
Res& R(DynresState* s) { return *static_cast<Res*>(s); }
Rt& T(DynrtState* s) { return *static_cast<Rt*>(s); }

template <class S>
void hold(S& s, double now, double seconds) {
  // A hold can be extended but not shortened by a later, shorter one.
  s.hold_until = std::max(s.hold_until, now + std::max(seconds, 0.0));
  s.discard();
}

// A positive level is clamped and pinned, and screen then ends each sample early. Zero or less
// releases the pin and leaves the level where it is, for sampling to move from there.
template <class S>
int force(S& s, int level) {
  if (level > 0) {
    s.check.pending = 0;
    const int target = std::clamp(level, s.floor, s.ceiling);
    s.forced = s.level = target;
    s.reason = "forced";
    s.discard();
    return target;
  }
  s.forced = 0;
  s.reason = "force released";
  s.discard();
  return s.level;
}

template <class S>
double up_blocked(const S& s, int level, double now) {
  if (!valid_level(level)) return 0;
  return std::max(0.0, s.up_blocked_until[level] - now);
}

// Steps 3.1-3.4 and 4.1-4.4: true when the sample ends here.
template <class S>
bool screen(S& s, double now, double period, double gap_interval, int skip) {
  if (s.forced || period <= 0) return true;
  if (skip) {
    s.discard();
    return true;
  }
  if (now < s.hold_until) {
    // Discarding only when samples exist counts an interrupted window once, not once per held
    // sample.
    if (s.w_samples) s.discard();
    return true;
  }
  // A pause far longer than the period says nothing about load, so it starts a hold instead of
  // entering the window.
  if (gap_interval > s.p.gap_factor * period) {
    s.hold_until = std::max(s.hold_until, now + std::max(s.p.gap_hold, 0.0));
    s.discard();
    s.reason = "gap";
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

// The values are positional, so their order has to follow the struct's fields.
void dynres_default_params(DynresParams* o) {
  if (!o) return;
  *o = DynresParams{0.5, 1.1, 4.0, 1.0, 0.9, 2, 0.92, 0.8, 2.0, 6, 0.3, 1.0, 30, 480, 300, 0.75, 3.0, 3.0, 5.0, 10, 10,
                    160, 60, 0.6, 0.3, 0.004};
}

void dynrt_default_params(DynrtParams* o) {
  if (!o) return;
  *o = DynrtParams{0.25, 0.15, 2, 1.0, 0.05, 0.01, 1.03, 0.9, 0.7, 3.0, 2.0, 0.3, 20, 320, 300, 2.0, 10, 10, 160, 60,
                   0.8, 0.3, 4.0, 1.0, 0.5, 6.0, 0.78};
}

const char* dynres_init(DynresState* s, const DynresParams* p, int floor, int ceiling, int start) {
  if (!s) return "start";
  std::memset(s, 0, sizeof *s);
  if (p) s->p = *p;
  else dynres_default_params(&s->p);
  // Comes after the parameters are copied, because the reset takes its initial share and block
  // lengths from them.
  reset_common(R(s), floor, ceiling, start);
  s->step_cost = s->p.initial_step_cost;
  return s->reason;
}

const char* dynrt_init(DynrtState* s, const DynrtParams* p, int floor, int ceiling, int start) {
  if (!s) return "start";
  std::memset(s, 0, sizeof *s);
  if (p) s->p = *p;
  else dynrt_default_params(&s->p);
  reset_common(T(s), floor, ceiling, start);
  dynrt_arm_descent(s);
  return s->reason;
}

void dynrt_arm_descent(DynrtState* s) {
  if (!s || s->p.descent_window <= 0) return;
  s->descent_armed = 1;
  s->descent_used = 0;
  // Zero means the clock hasn't started. The first window with enough frames sets the deadline.
  s->descent_deadline = 0;
}

double dynres_predict(const DynresState* s, double load, int from, int to) {
  return s ? predict(*s, load, from, to) : load;
}
double dynrt_predict(const DynrtState* s, double load, int from, int to) {
  return s ? predict(*s, load, from, to) : load;
}

// Finds the highest level below the current one whose load fits the target, scaling by area alone
// and ignoring share. At level 8 with load 1.2 and a target of 0.78, level 7 gives 0.92 and level
// 6 gives 0.675, so the answer is 6.
int dynrt_descent_target(const DynrtState* s, double load, int level) {
  if (!s) return level;
  for (int i = level - 1; i > s->floor; --i)
    if (static_cast<double>(i) * i * load / (static_cast<double>(level) * level) <= s->p.descent_target) return i;
  return std::min(s->floor, level);
}

void dynres_hold(DynresState* s, double now, double seconds) {
  if (s) hold(R(s), now, seconds);
}
void dynrt_hold(DynrtState* s, double now, double seconds) {
  if (s) hold(T(s), now, seconds);
}

int dynres_force(DynresState* s, int level) {
  if (!s) return 0;
  // Samples end early while a level is forced, so a scheduled undo would otherwise wait and move
  // the level after the release.
  s->undo_level = 0;
  return force(R(s), level);
}
int dynrt_force(DynrtState* s, int level) { return s ? force(T(s), level) : 0; }

double dynres_up_blocked_s(const DynresState* s, int level, double now) { return s ? up_blocked(*s, level, now) : 0; }
double dynrt_up_blocked_s(const DynrtState* s, int level, double now) { return s ? up_blocked(*s, level, now) : 0; }

void dynres_note_step_cost(DynresState* s, double seconds) {
  // Moves 30% of the way to each measurement: from 0.004, a cost of 0.010 gives 0.0058.
  if (s && seconds > 0) s->step_cost += (seconds - s->step_cost) * 0.3;
}

// Returns the level to use from now on. Down steps, undos and up_ready are decided when a window
// closes, while the up step itself is taken on a later sample with enough spare time.
int dynres_sample(DynresState* st, double now, const DynresSample* smp) {
  if (!st || !smp) return st ? st->level : 0;
  Res& s = R(st);
  if (screen(s, now, smp->period, smp->interval, smp->skip)) return s.level;
  const double busy = std::max(smp->busy, 0.0);
  // An up step waits for a frame with room for the step itself.
  if (s.up_ready && smp->period - busy >= s.step_cost && s.level < s.ceiling) {
    // Must come before the increment, since it records the level being left.
    set_check(s, s.level, s.level + 1, false, s.last_load, 0);
    ++s.level;
    s.arrival[s.level] = now;
    ++s.ups;
    s.last_raised = 1;
    s.headroom = 0;
    s.up_ready = 0;
    s.prev_load = -1;
    s.reason = "headroom";
    s.last_change = s.reason_time = now;
    return s.level;
  }
  s.w_period += smp->period;
  s.w_busy += busy;
  s.w_interval += smp->interval;
  ++s.w_samples;
  if (smp->interval > s.p.late_factor * smp->period) ++s.w_late;
  if (s.w_period < s.p.window - kEps) return s.level;

  const double load = s.w_busy / s.w_period;
  // Kept aside because the sums are cleared before the headroom count needs it.
  const double win_period = s.w_period;
  s.last_load = load;
  s.last_rate = s.w_interval > 0 ? s.w_samples / s.w_interval : 0;
  const int late = s.w_late;
  s.last_late = late;
  ++s.windows;
  s.w_period = s.w_busy = s.w_interval = 0;
  s.w_samples = s.w_late = 0;

  // The first window to close after a step may hold samples from the old level or the change
  // itself, so the second one is judged.
  if (s.check.pending && ++s.check.windows >= 2) {
    s.check.pending = 0;
    const double predicted_fall = s.check.load_before - s.check.predicted;
    const double fall = s.check.load_before - load;
    // With a load of 1.0, a prediction of 0.65 and an undo fraction of 0.3, the load must fall by
    // at least 0.105. A fall of 0.05 schedules an undo.
    if (s.check.down && predicted_fall > 0 && predicted_fall * s.p.undo_fraction > fall) {
      block_downs_after_undo(s, now);
      s.reason = "down step did not lower the load (not resolution-bound)";
      s.reason_time = now;
      // Levels start at 1, so 0 can mean that no undo is scheduled.
      s.undo_level = s.check.from;
      s.undo_due = now + s.p.undo_delay;
    } else {
      learn(s, load);
    }
  }
  if (s.undo_level && now >= s.undo_due) {
    // Clamped again so the stored level can't leave the allowed range.
    const int target = std::clamp(s.undo_level, s.floor, s.ceiling);
    s.undo_level = 0;
    if (target != s.level) {
      s.level = target;
      ++s.undos;
      s.prev_load = -1;
      s.reason = "undo";
      s.last_raised = 1;
      s.headroom = 0;
      s.up_ready = 0;
      s.last_change = s.reason_time = now;
      return s.level;
    }
  }
  bounce_expiry(s, now);
  const double prev = s.prev_load;
  s.prev_load = load;
  // No new step is decided while the last one is still being judged or undone, or its effect
  // couldn't be told apart.
  if (s.check.pending || s.undo_level) return s.level;

  // Late frames make one busy window enough. Without them, two windows in a row must exceed the
  // sustained limit.
  const bool overload = (load >= s.p.busy_load && late >= s.p.busy_late_frames) ||
                        (load > s.p.sustained_load && prev > s.p.sustained_load);
  if (overload) {
    s.headroom = 0;
    s.up_ready = 0;
    // Many late frames override the spacing between down steps, but not the block set after an
    // undo.
    if (s.level <= s.floor || now < s.down_blocked_until ||
        (now - s.last_down < s.p.down_interval && late < s.p.urgent_late_frames))
      return s.level;
    // Skips levels until the prediction fits. At level 8 with load 1.0, share 0.8 and a target of
    // 0.8, level 7 gives 0.8125 and level 6 gives 0.65, so it goes to 6.
    int target = s.level - 1;
    while (target >= s.floor && predict(s, load, s.level, target) > s.p.down_target) --target;
    if (target < s.floor) target = s.floor;
    // Works on the level being left, so it has to run before s.level changes.
    bounce_rule(s, now);
    set_check(s, s.level, target, true, load, 0);
    ++s.downs;
    s.level = target;
    s.prev_load = -1;
    s.last_raised = 0;
    s.reason = late < s.p.busy_late_frames ? "busy for two windows" : "busy with late frames";
    s.last_change = s.last_down = s.reason_time = now;
    return s.level;
  }
  // Also keeps level + 1 within the per-level arrays below.
  if (s.level >= s.ceiling) {
    s.headroom = 0;
    s.up_ready = 0;
    return s.level;
  }
  // Headroom is the time covered by unbroken calm windows; one window that fails the test starts
  // it over.
  if (late == 0 && predict(s, load, s.level, s.level + 1) <= s.p.up_load) s.headroom += win_period;
  else s.headroom = 0;
  const double dwell = s.last_raised ? s.p.dwell_after_up : s.p.dwell_after_down;
  // Only marks the step as allowed. It is worked out afresh at each window, so a worse one
  // withdraws it.
  s.up_ready = s.headroom >= s.p.up_headroom - kEps && now - s.last_change >= dwell &&
               now >= s.up_blocked_until[s.level + 1];
  return s.level;
}

// Unlike dynres_sample, every step here is taken at a window's close, and cost is measured per
// rendered frame.
int dynrt_sample(DynrtState* st, double now, const DynrtSample* smp) {
  if (!st || !smp) return st ? st->level : 0;
  Rt& s = T(st);
  // Time spent waiting is taken off first, so a long wait isn't mistaken for a gap.
  if (screen(s, now, smp->period, smp->interval - std::max(smp->wait, 0.0), smp->skip)) return s.level;
  ++s.w_samples;
  s.w_period += smp->period;
  s.w_interval += smp->interval;
  if (smp->frames > 0 && smp->cost >= 0) {
    s.w_cost += smp->cost;
    s.w_frames += smp->frames;
    // Capped at the sample's cost, so the load without this part can't go negative.
    s.w_fg += std::min(smp->cost, std::max(smp->fg_cost, 0.0));
  }
  if (smp->wait > 0) s.w_wait += smp->wait;
  if (s.w_period < s.p.window - kEps) return s.level;

  ++s.windows;
  const double sp = s.w_period, si = s.w_interval, sc = s.w_cost, sw = s.w_wait, sfg = s.w_fg;
  const int n = s.w_samples, frames = s.w_frames;
  s.w_period = s.w_interval = s.w_cost = s.w_wait = s.w_fg = 0;
  s.w_samples = s.w_frames = 0;
  // Too few frames make the averages meaningless. The pending check is dropped as well, so that
  // step is neither undone nor learned from. At 0.25 frames per sample, 16 samples need 4 frames.
  if (frames <= 0 || s.p.min_frames_per_sample * n > frames) {
    ++s.thin_windows;
    s.over_count = 0;
    s.headroom = 0;
    s.check.pending = 0;
    return s.level;
  }
  const double mean_period = sp / n;
  const double cost_per_frame = sc / frames;
  // At 1.0, rendering one frame takes a whole mean period.
  const double load = cost_per_frame / mean_period;
  s.last_load_no_fg = (sc - sfg) / frames / mean_period;
  // The share of the elapsed time spent waiting, compared with bp_low and bp_high below.
  const double bp = si > 0 ? sw / si : 0;
  s.last_rate = si > 0 ? n / si : 0;
  s.last_load = load;
  s.last_bp = bp;
  if (s.descent_armed) {
    if (s.descent_deadline == 0) s.descent_deadline = now + s.p.descent_window;
    else if (now > s.descent_deadline) s.descent_armed = 0;
  }
  const double mean_interval = si / n;
  // Intervals run long although there is little waiting and rendering takes a small part of them,
  // so a lower level wouldn't help.
  const bool guest_bound = bp < s.p.bp_low && mean_interval > s.p.guest_interval_factor * mean_period &&
                           cost_per_frame < s.p.guest_cost_factor * mean_interval;
  s.last_guest_bound = guest_bound ? 1 : 0;
  if (guest_bound) ++s.guest_bound_windows;

  if (s.check.pending) {
    // The first full window after a step only lets it settle; no decision is made on it.
    if (++s.check.windows <= 1) {
      bounce_expiry(s, now);
      return s.level;
    }
    s.check.pending = 0;
    const double predicted_fall = s.check.load_before - s.check.predicted;
    const double fall = s.check.load_before - load;
    // A down step that emptied the queue did its job even if the load hardly fell.
    const bool queue_cleared = s.check.bp_before >= s.p.bp_high && bp < s.p.bp_low;
    if (s.check.down && predicted_fall > 0 && predicted_fall * s.p.undo_fraction > fall && !queue_cleared) {
      s.descent_armed = 0;
      // The first failure is only noted, and this window may still step down again. A second one
      // goes back to the higher starting level: after 8 to 7 and 7 to 6 both fail, the level
      // returns to 8.
      if (!s.strike_active) {
        s.strike_active = 1;
        s.strike_from = s.check.from;
        s.strike_time = now;
        s.reason = "down step removed less than predicted (one strike)";
        s.reason_time = now;
      } else {
        s.strike_active = 0;
        block_downs_after_undo(s, now);
        const int target = std::clamp(std::max(s.strike_from, s.check.from), s.floor, s.ceiling);
        if (target != s.level) {
          ++s.undos;
          s.level = target;
          s.last_change = now;
        }
        s.headroom = 0;
        s.over_count = 0;
        s.reason = "two down steps did not lower the cost: undone, down steps blocked";
        s.reason_time = now;
        return s.level;
      }
    } else {
      if (s.check.down) s.strike_active = 0;
      learn(s, load);
    }
  }
  if (s.strike_active && now - s.strike_time > s.p.strike_expiry) s.strike_active = 0;
  bounce_expiry(s, now);

  // The decision: a down step (one level or a fast descent), or the up check.
  const char* why = nullptr;
  bool fast = false;
  bool step = false;
  // Sets why, step and fast for a full queue. It leaves step false at the floor or while down
  // steps are blocked.
  auto queue_case = [&]() {
    if (s.level <= s.floor) {
      s.reason = "over budget at the floor";
      return;
    }
    if (now < s.down_blocked_until) return;
    why = "queue full (render thread behind)";
    step = true;
    if (s.descent_armed) {
      // While the load is below interval_load and too few windows were over, the queue alone earns
      // a single step. It still marks the descent as used.
      if (load < s.p.interval_load && s.over_count < s.p.over_windows) s.descent_used = 1;
      else fast = true;
    }
  };
  bool calm = false;
  // Tested first, so a guest-bound window clears the overload count and can't cause a down step.
  if (guest_bound) {
    s.over = 0;
    s.over_count = 0;
    // A used descent stays armed while the overload lasts, and ends at the first window without
    // one.
    if (s.descent_used) s.descent_armed = 0;
    s.reason = "guest-bound (no step)";
  } else if (load >= 1.0 - s.p.budget_margin) {
    ++s.over_count;
    s.over = 1;
    s.headroom = 0;
    if (bp >= s.p.bp_high) {
      queue_case();
    } else if (s.level <= s.floor) {
      s.reason = "over budget at the floor";
      return s.level;
    } else if (now < s.down_blocked_until) {
      return s.level;
    } else if (load >= s.p.interval_load) {
      why = "render cost over the interval";
      step = true;
      // A cost above the interval limit acts at once, while a smaller excess must last for
      // over_windows windows.
      fast = s.descent_armed != 0;
    } else if (s.over_count < s.p.over_windows) {
      return s.level;
    } else {
      why = "render cost over budget";
      step = true;
      fast = s.descent_armed != 0;
    }
    if (!step) return s.level;
  } else if (bp >= s.p.bp_high) {
    ++s.over_count;
    s.over = 1;
    s.headroom = 0;
    queue_case();
    if (!step) return s.level;
  } else {
    calm = true;
    s.over = 0;
    s.over_count = 0;
    if (s.descent_used) s.descent_armed = 0;
  }
  (void)calm;
  if (step) {
    int target = s.level - 1;
    if (fast) {
      if (s.level - 1 <= s.floor) {
        s.descent_used = 1;
      } else {
        // The same area-only search as dynrt_descent_target; it stops at the floor if nothing
        // fits.
        int i = s.level - 1;
        for (; i > s.floor; --i)
          if (static_cast<double>(i) * i * load / (static_cast<double>(s.level) * s.level) <= s.p.descent_target)
            break;
        target = i;
        // Counted as a fast descent only when it skips at least one level.
        if (target < s.level - 1) {
          ++s.fast_downs;
          why = "fast descent (predicted from area)";
        }
        s.descent_used = 1;
      }
    }
    // Both calls need the old level, so they come before the assignment.
    set_check(s, s.level, target, true, load, bp);
    bounce_rule(s, now);
    s.level = target;
    ++s.downs;
    s.over_count = 0;
    s.reason = why;
    s.last_change = s.last_down = s.reason_time = now;
    return s.level;
  }
  // The up check, taken at the window's close.
  if (s.level >= s.ceiling) {
    // Returning here keeps level + 1 inside the per-level arrays.
    s.headroom = 0;
    return s.level;
  }
  if (bp < s.p.bp_low && predict(s, load, s.level, s.level + 1) <= s.p.up_load) s.headroom += sp;
  else s.headroom = 0;
  if (s.headroom >= s.p.up_headroom - kEps && now - s.last_change >= s.p.up_dwell &&
      now >= s.up_blocked_until[s.level + 1]) {
    // Having room to go up ends the fast descent for good, until it is armed again.
    s.descent_armed = 0;
    set_check(s, s.level, s.level + 1, false, load, bp);
    // Lets bounce_rule see a quick fall from the new level and block the way back up.
    s.arrival[s.level + 1] = now;
    s.reason = "headroom";
    ++s.level;
    ++s.ups;
    s.headroom = 0;
    s.last_change = s.reason_time = now;
  }
  return s.level;
}

}  // extern "C"
