// The freeze watchdog's decisions. Nothing here keeps state: the window,
// the policy record and the callbacks belong to the caller, so each rule
// can be exercised on its own.
#include "debug/freeze_dump_policy.h"

#include <cstdio>

namespace {

// Decides whether a run of heartbeat samples shows a wedge and whether that wedge deserves a dump.
// freeze_wedge_classify reduces a window to a kind, and freeze_dump_policy_observe takes one kind
// per sample and returns 1 when a dump is due. The caller then reports the outcome to
// freeze_dump_policy_record_result, which charges it to one of two budgets, one for hard freezes
// and one shared by the other kinds.
constexpr uint64_t kStormPerFrame = 20000;
constexpr uint64_t kSlowFrames = 9;            // at most this many frames in two seconds is slow
constexpr uint64_t kHostShareDen = 4;          // the host's frame may take up to 1/4 of a judged window
constexpr uint32_t kRefillTicks = 600;         // a minute of healthy samples refills a spent class
constexpr uint32_t kEpisodeCloseTicks = 19;    // the 20th healthy sample closes an episode
constexpr uint32_t kFailuresToSpend = 2;       // the third failure spends a class

bool is_hard(uint32_t kind) { return kind == FREEZE_WEDGE_HARD; }

// Lets the next wedge count as a new event; the spent flags and failure counts stay as they are.
void close_episode(FreezeDumpPolicy* p) {
  p->episode_healthy_ticks = 0;
  p->episode_kind = 0;
  p->episode_active = 0;
}

}  // namespace

extern "C" {

const char* freeze_wedge_kind_name(uint32_t kind) {
  switch (kind) {
    case FREEZE_WEDGE_NONE: return "none";
    case FREEZE_WEDGE_HARD: return "hard_freeze";
    case FREEZE_WEDGE_REENTRY: return "reentry_storm";
    case FREEZE_WEDGE_SLOW: return "slow_frames";
    case FREEZE_WEDGE_FATAL: return "fatal";
    case FREEZE_WEDGE_SPIN: return "spin_freeze";
    case FREEZE_WEDGE_REQUESTED: return "requested";
    default: return "unknown";
  }
}

// The tests run in a fixed order: no frame progress, exception storm, slow frames, then spin.
int freeze_wedge_classify(const FreezeWindowEntry* window, int count, int distinct_fns, FreezeBusyFn busy) {
  if (!window || count <= 1) return FREEZE_WEDGE_NONE;
  const FreezeWindowEntry& first = window[0];
  const FreezeWindowEntry& last = window[count - 1];
  const uint64_t elapsed = last.wall_ms > first.wall_ms ? last.wall_ms - first.wall_ms : 0;
  // Over a window of 2000 ms, 500 ms of host time still passes the test below (500 * 4 = 2000),
  // while 501 does not.
  const uint64_t host = last.host_ms > first.host_ms ? last.host_ms - first.host_ms : 0;
  // The guest had the window: the host's frame took at most a quarter.
  const bool guest_had_time = host * kHostShareDen <= elapsed;
  // A frame counter that went backwards is treated as standing still, which keeps the difference
  // below at 1 or more for the division.
  if (last.frame < first.frame || last.frame == first.frame)
    return guest_had_time ? FREEZE_WEDGE_HARD : FREEZE_WEDGE_NONE;
  const uint64_t frames = last.frame - first.frame;
  // Integer division: over 10 frames, 200010 blocked entries give 20001 and count as a storm,
  // while 200009 give 20000 and do not.
  if (last.exc_re >= first.exc_re && (last.exc_re - first.exc_re) / frames > kStormPerFrame)
    return FREEZE_WEDGE_REENTRY;
  if (frames <= kSlowFrames) return guest_had_time ? FREEZE_WEDGE_SLOW : FREEZE_WEDGE_NONE;
  for (int i = 1; i < count; ++i) {
    const FreezeWindowEntry& e = window[i];
    if (e.cur_fn != first.cur_fn || e.store_pc != first.store_pc || e.dirty_insns != first.dirty_insns ||
        e.gpu_words != first.gpu_words)
      return FREEZE_WEDGE_NONE;
  }
  // Accepts -1 (no usable sample) up to 8; freeze_window_fn_diversity returns 9 for more.
  if (distinct_fns < -1 || distinct_fns > 8) return FREEZE_WEDGE_NONE;
  if (!busy) return FREEZE_WEDGE_SPIN;
  // Counts both end frames, so 100 to 110 spans 11, and saturates instead of wrapping.
  const uint32_t span = frames > 0xFFFFFFFEull ? 0xFFFFFFFFu : static_cast<uint32_t>(frames + 1);
  return busy(span) ? FREEZE_WEDGE_NONE : FREEZE_WEDGE_SPIN;
}

// Returns the number of distinct functions seen outside exceptions, 9 as soon as a ninth appears,
// or -1 when no sample was usable.
int freeze_window_fn_diversity(uint64_t first, uint64_t end, uint64_t oldest, FreezeSampleFn sample) {
  uint32_t seen[8];
  int n = 0;
  bool any = false;
  for (uint64_t i = first > oldest ? first : oldest; sample && i < end; ++i) {
    uint32_t fn = 0;
    int in_exc = 0;
    if (!sample(i, &fn, &in_exc) || in_exc) continue;
    any = true;
    bool known = false;
    for (int k = 0; k < n && !known; ++k) known = seen[k] == fn;
    if (known) continue;
    if (n == 8) return 9;
    seen[n++] = fn;
  }
  return any ? n : -1;
}

int freeze_dump_policy_observe(FreezeDumpPolicy* p, uint32_t kind, int fatal_reason_present) {
  if (!p || fatal_reason_present) return 0;
  if (kind == FREEZE_WEDGE_NONE) {
    if (p->healthy_ticks < kRefillTicks) ++p->healthy_ticks;
    if (p->healthy_ticks >= kRefillTicks) {
      // The refilled flag is not cleared here, so a class gets its budget back once.
      if (p->hard_spent && !p->hard_refilled) {
        p->hard_spent = 0;
        p->hard_failures = 0;
        p->hard_refilled = 1;
      }
      if (p->other_spent && !p->other_refilled) {
        p->other_spent = 0;
        p->other_failures = 0;
        p->other_refilled = 1;
      }
    }
    if (p->episode_active) {
      if (p->episode_healthy_ticks >= kEpisodeCloseTicks)
        close_episode(p);
      else
        ++p->episode_healthy_ticks;
    }
    return 0;
  }
  if (kind != FREEZE_WEDGE_HARD && kind != FREEZE_WEDGE_REENTRY && kind != FREEZE_WEDGE_SLOW &&
      kind != FREEZE_WEDGE_SPIN)
    return 0;
  p->episode_healthy_ticks = 0;
  p->healthy_ticks = 0;
  if (p->episode_active) {
    // Within one episode only an escalation to a hard freeze is news.
    if (!is_hard(kind) || is_hard(p->episode_kind)) return 0;
    p->episode_kind = FREEZE_WEDGE_HARD;
  } else {
    p->episode_active = 1;
    p->episode_kind = kind;
  }
  // The episode was opened above even if the budget is spent, so a lasting wedge is not counted as
  // suppressed at every sample.
  const uint32_t spent = is_hard(kind) ? p->hard_spent : p->other_spent;
  if (spent) {
    ++p->events_suppressed;
    return 0;
  }
  p->pending_kind = kind;
  return 1;
}

// Without a pending kind the report is ignored, so reporting one dump twice charges it once.
void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int ok) {
  if (!p || p->pending_kind == 0) return;
  const bool hard = is_hard(p->pending_kind);
  if (ok) {
    (hard ? p->hard_spent : p->other_spent) = 1;
    ++p->dumps_written;
  } else {
    ++p->dumps_failed;
    uint32_t& failures = hard ? p->hard_failures : p->other_failures;
    ++failures;
    if (failures > kFailuresToSpend) (hard ? p->hard_spent : p->other_spent) = 1;
    // Closing the episode makes a wedge that persists look new at the next sample, which is what
    // triggers the retry.
    close_episode(p);
  }
  p->pending_kind = 0;
}

// Slots 0 to 8 hold the values and slot 9 their count, which must start at 0. Returns 1 once nine
// distinct values are held.
int freeze_distinct_add(uint32_t set[10], uint32_t value) {
  uint32_t& n = set[9];
  if (n >= 9) return 1;
  for (uint32_t i = 0; i < n; ++i)
    if (set[i] == value) return 0;
  set[n++] = value;
  return n == 9 ? 1 : 0;
}

int freeze_dump_format_path(char* buf, size_t size, const char* backend, long long epoch, uint32_t seq) {
  if (!buf || size == 0 || !backend) return 0;
  const int n = std::snprintf(buf, size, "psx_freeze_dump_%s_%lld_%u.json", backend, epoch, seq);
  return n > 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

}  // extern "C"
