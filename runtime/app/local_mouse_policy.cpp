// The local mouse policy's state machine.
#include "app/local_mouse_policy.h"

#include <cmath>

#include "base/log.h"

namespace {

// An age of exactly 250 ms still passes, since the checks reject only a larger difference.
constexpr uint64_t kStaleNs = 250000000ull;  // 250 ms
constexpr double kMaxMotion = 1e9;
constexpr double kMaxWheel = 1e6;

// These records cross the C interface and carry their own struct_size, so a change of size has to
// stop the build here.
static_assert(sizeof(RODAreMousePolicy) == 32, "mod record layout");
static_assert(sizeof(RODAreMouseEvent) == 32, "mod record layout");
static_assert(sizeof(RODAreMouseSample) == 16, "mod record layout");

// Told once per process, however often the policy is replaced.
bool s_capture_failed_notice_shown = false;

}  // namespace

namespace psx {

LocalMousePolicy& local_mouse_policy() {
  static LocalMousePolicy policy;
  return policy;
}

void LocalMousePolicy::set_host(void* ctx, CaptureFn capture, SuppressFn suppress, NoticeFn notice) {
  ctx_ = ctx;
  capture_ = capture;
  suppress_ = suppress;
  notice_ = notice;
}

// Refuses a second policy until clear() runs. installed_ is set before release() because send()
// drops events while it is false.
bool LocalMousePolicy::install(const RODAreMousePolicy* p) {
  if (installed_ || !p || p->struct_size != sizeof(RODAreMousePolicy) || p->hold > 2 || !p->allowed ||
      !p->event || !p->sample) {
    psx_log_problem(
        "tavrun: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
        "registered)\n",
        p ? p->struct_size : 0u, static_cast<unsigned>(sizeof(RODAreMousePolicy)));
    return false;
  }
  policy_ = *p;
  installed_ = true;
  release();
  // The flag may still be true from earlier, which would make neutral() skip the new policy.
  neutral_told_ = false;
  neutral();  // the new policy always starts from a neutral event
  return true;
}

// release() has to run first, while policy_ still holds the callback that receives the closing
// neutral event. The host callbacks from set_host() are kept.
void LocalMousePolicy::clear() {
  release();
  policy_ = RODAreMousePolicy{};
  installed_ = false;
  host_ = LocalMouseHost{};
  persistent_ = across_ = false;
  updated_once_ = false;
  left_down_ = left_started_capture_ = false;
  hold_key_down_ = hold_armed_ = false;
  bound_notice_shown_ = false;
}

// Zeroing device and analog makes ready() fail until the next update() supplies fresh host state.
void LocalMousePolicy::reset() {
  release();
  host_.device = 0;
  host_.analog = 0;
}

// Accepts only 0 or 1, and only with a policy installed. Any capture ends before the mode changes,
// so none carries over from one mode to the other.
bool LocalMousePolicy::persistent_capture(uint32_t value) {
  if (value > 1 || !installed_) return false;
  release();
  persistent_ = value != 0;
  return true;
}

bool LocalMousePolicy::capture_across_transitions(uint32_t value) {
  if (value > 1 || !installed_) return false;
  release();
  across_ = value != 0;
  return true;
}

bool LocalMousePolicy::ready() const {
  return installed_ && policy_.event && host_.live && host_.focused && host_.device && host_.analog;
}
bool LocalMousePolicy::eligible() const { return ready() && !host_.stick_moved && !host_.start_held; }
// eligible() is tested first, so the policy's allowed callback is not called here unless a policy
// is installed.
bool LocalMousePolicy::permitted() const { return eligible() && policy_.allowed(host_.pad_buttons) != 0; }

MouseControl LocalMousePolicy::hold_control() const {
  if (policy_.hold == 1) return kMouseRight;
  if (policy_.hold == 2) return kMouseLeftAlt;
  return static_cast<MouseControl>(0);
}

// neutral_told_ is updated before the callback runs, so a nested neutral() already sees it. Any
// other event kind clears it, allowing the next neutral through.
void LocalMousePolicy::send(uint32_t kind, uint64_t time, double dx, double dy) {
  if (!installed_ || !policy_.event) return;
  RODAreMouseEvent e{sizeof(RODAreMouseEvent), kind, time, dx, dy};
  neutral_told_ = kind == RODARE_MOUSE_NEUTRAL;
  policy_.event(&e);
}

void LocalMousePolicy::neutral() {
  if (!neutral_told_) send(RODARE_MOUSE_NEUTRAL, 0, 0, 0);
}

// Safe to repeat while idle: the host is told only if captured_ is set, and neutral() sends once.
// Events older than the last update are refused afterwards, and a hold key that is still down must
// come up before it can start a hold.
void LocalMousePolicy::release() {
  if (captured_ && capture_) capture_(ctx_, false);
  suspended_ = holding_ = captured_ = last_event_valid_ = false;
  accept_after_ = last_update_;
  hold_armed_ = hold_key_down_;
  neutral();
}

// Unlike release(), this leaves captured_ set and does not call the host, so update() can resume
// the same capture.
void LocalMousePolicy::suspend() {
  const bool was = suspended_;
  holding_ = last_event_valid_ = false;
  accept_after_ = last_update_;
  hold_armed_ = hold_key_down_;
  suspended_ = true;
  if (!was) neutral();
}

// Accepts an event time and records it, or ends the capture. With now at 1300 ms and accept_after_
// at 1000 ms, 1050 passes (age 250) and 1040 fails (age 260). Testing now >= t first keeps the
// unsigned subtraction from wrapping. Equal timestamps are accepted.
bool LocalMousePolicy::valid_time(uint64_t t, uint64_t now) {
  if (now >= t && t >= accept_after_ && now - t <= kStaleNs && (!last_event_valid_ || t >= last_event_)) {
    last_event_ = t;
    last_event_valid_ = true;
    return true;
  }
  release();
  return false;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost& host) {
  // A clock that runs backwards or a gap above 250 ms counts as a transition: 1000 ms to 1300 ms
  // does, 1000 to 1250 does not.
  const bool transition = updated_once_ && (now < last_update_ || now - last_update_ > kStaleNs);
  updated_once_ = true;
  // Stored before any release() or suspend() below, as both copy it into accept_after_.
  last_update_ = now;
  host_ = host;
  if (transition) {
    if (!keep_mode()) {
      release();
    } else if (captured_ && installed_ && host_.live && host_.focused && host_.device && host_.analog &&
               !host_.stick_moved) {
      // If the policy still permits capture, the suspended_ branch below resumes it in this same
      // call, after the neutral event.
      suspend();
    } else {
      release();  // a capture ends; an idle policy starts over from now
    }
  }
  if (!keep_mode()) {
    if (!permitted()) release();
  } else if (!captured_) {
    if (installed_ && !permitted()) release();
  } else if (!installed_ || !host_.live || !host_.focused || !host_.device || !host_.analog || host_.stick_moved) {
    release();
  } else if (!permitted()) {
    suspend();
  } else if (suspended_) {
    // Moving accept_after_ to now shuts out events stamped during the suspension.
    suspended_ = false;
    accept_after_ = now;
    last_event_valid_ = false;
  }
  if (host_.hold_bound) {
    if (!bound_notice_shown_ && notice_) notice_(ctx_, "Mouse hold disabled: control is bound to P1");
    bound_notice_shown_ = true;
    if (captured_ && !hold_armed_) {
      // Blocks a new hold until hold_release() clears the flag.
      hold_armed_ = true;
      if (holding_) {
        holding_ = false;
        send(RODARE_MOUSE_HOLD_ENDED, 0, 0, 0);
        last_event_ = last_event_valid_ && last_event_ > now ? last_event_ : now;
        last_event_valid_ = true;
      }
    }
  } else {
    bound_notice_shown_ = false;
  }
}

// Returns true when this release belongs to the press that tried to start a capture. Without
// persistent capture, letting go ends it.
bool LocalMousePolicy::left_release(uint64_t t, uint64_t now) {
  left_down_ = false;
  const bool r = left_started_capture_;
  left_started_capture_ = false;
  if (!captured_) {
    if (r) release();
    return r;
  }
  if (!persistent_) {
    const bool fresh = now >= t && now - t <= kStaleNs && t >= accept_after_ &&
                       (!last_event_valid_ || t >= last_event_) &&
                       (!updated_once_ || (now >= last_update_ && now - last_update_ <= kStaleNs));
    if (permitted() && fresh) {
      release();
      // Replaces the later limit set by release(). With a release at 1010 ms and the last update
      // at 1016, a quick new press at 1014 is still accepted.
      accept_after_ = t;
    } else {
      release();
    }
    return r;
  }
  bool survives = permitted();
  // In keep mode a held start button or a refusal by the policy does not end the capture.
  if (!survives && keep_mode() && ready() && !host_.stick_moved)
    survives = host_.start_held || policy_.allowed(host_.pad_buttons) == 0;
  if (!survives) {
    release();
    return r;
  }
  // A time of 0 comes from sync_left() and is not checked. Keep mode also skips times before
  // accept_after_, since valid_time() would end the capture over them.
  if (t != 0 && (!keep_mode() || t >= accept_after_)) valid_time(t, now);
  return r;
}

void LocalMousePolicy::hold_release(uint64_t t, uint64_t now) {
  hold_key_down_ = false;
  hold_armed_ = false;
  if (!captured_ || !holding_) return;
  holding_ = false;
  send(RODARE_MOUSE_HOLD_ENDED, 0, 0, 0);
  // Falls back to the last update when the time is zero, in the future or stale. The next line
  // keeps last_event_ from moving backwards.
  const uint64_t at = (t != 0 && t <= now && now - t <= kStaleNs) ? t : last_update_;
  last_event_ = last_event_valid_ && last_event_ > at ? last_event_ : at;
  last_event_valid_ = true;
}

bool LocalMousePolicy::control(uint64_t t, uint64_t now, MouseControl c, bool pressed, bool repeat) {
  if (c == kMouseLeft) {
    if (!pressed) return left_release(t, now);
    if (repeat || left_down_) return false;
    // Set even if the press is refused below, so a button held from before cannot start a capture
    // once permission returns.
    left_down_ = true;
    if (captured_ || !permitted() || !valid_time(t, now)) return false;
    if (suppress_) suppress_(ctx_, kMouseLeft);
    left_started_capture_ = true;
    if (!capture_ || !capture_(ctx_, true)) {
      // captured_ is still false here, so release() would not tell the host to let go.
      if (capture_) capture_(ctx_, false);
      release();
      if (!s_capture_failed_notice_shown && notice_) notice_(ctx_, "Mouse capture failed; native controls remain active");
      s_capture_failed_notice_shown = true;
      return true;
    }
    captured_ = true;
    hold_armed_ = hold_key_down_;
    send(RODARE_MOUSE_CAPTURE_STARTED, t, 0, 0);
    return true;
  }
  if (c != 0 && c == hold_control()) {
    if (!pressed) {
      hold_release(t, now);
      return false;
    }
    const bool was_down = hold_key_down_;
    hold_key_down_ = true;
    // valid_time() comes last because it records the time or ends the capture.
    if (captured_ && permitted() && !repeat && !was_down && !host_.hold_bound && !hold_armed_ && valid_time(t, now)) {
      holding_ = true;
      send(RODARE_MOUSE_HOLD_STARTED, t, 0, 0);
    }
    return false;
  }
  if (c == kMouseEscape && pressed && captured_) {
    if (suppress_) suppress_(ctx_, kMouseEscape);
    release();
    return true;
  }
  return false;
}

void LocalMousePolicy::suspend_or_release() {
  // Keep mode holds a capture over a refusal as long as the pad could still
  // be steered; anything else ends it.
  if (keep_mode() && ready() && !host_.stick_moved)
    suspend();
  else
    release();
}

// Recovers from a missed release event when the host reports the button up.
void LocalMousePolicy::sync_left(uint64_t now, bool left_down) {
  if (!left_down && left_down_) left_release(0, now);
}

void LocalMousePolicy::motion(uint64_t t, uint64_t now, double dx, double dy) {
  if (!captured_) return;
  if (!permitted()) {
    suspend_or_release();
    return;
  }
  // Drops older motion quietly, before valid_time() could end the capture because of it.
  if (across_ && t < accept_after_) return;
  // NaN compares false against the limits, hence the separate finite test.
  if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > kMaxMotion || std::fabs(dy) > kMaxMotion) {
    release();
    return;
  }
  if (!valid_time(t, now)) return;
  if (dx != 0 || dy != 0) send(RODARE_MOUSE_MOTION, t, dx, dy);
}

// A refused or malformed wheel event leaves the capture alone, but a bad timestamp ends it through
// valid_time().
bool LocalMousePolicy::wheel(uint64_t t, uint64_t now, double dx, double dy) {
  if (!captured_ || !ready() || host_.stick_moved || host_.start_held || policy_.allowed(host_.pad_buttons) == 0)
    return false;
  if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > kMaxWheel || std::fabs(dy) > kMaxWheel ||
      (dx == 0 && dy == 0))
    return false;
  if (!valid_time(t, now)) return false;
  send(RODARE_MOUSE_WHEEL, t, dx, dy);
  return true;
}

void LocalMousePolicy::sample(uint64_t now, uint8_t* x, uint8_t* y) {
  if (!captured_) return;
  if (!permitted()) {
    suspend_or_release();
    return;
  }
  RODAreMouseSample s{sizeof(RODAreMouseSample), 0, 128, 128};
  policy_.sample(now, &s);
  // The range is checked before narrowing, as 256 would become 0 in a uint8_t. With valid at 0,
  // the caller's x and y stay untouched.
  if (s.struct_size != sizeof(RODAreMouseSample) || s.valid > 1 || s.x > 255 || s.y > 255) {
    release();
    return;
  }
  if (s.valid == 1) {
    if (x) *x = static_cast<uint8_t>(s.x);
    if (y) *y = static_cast<uint8_t>(s.y);
  }
}

}  // namespace psx

extern "C" {

int psx_mod_set_local_mouse_policy(const RODAreMousePolicy* policy) {
  return psx::local_mouse_policy().install(policy) ? 1 : 0;
}

int psx_mod_set_local_mouse_persistent_capture(uint32_t value) {
  return psx::local_mouse_policy().persistent_capture(value) ? 1 : 0;
}

int psx_mod_set_local_mouse_capture_across_transitions(uint32_t value) {
  return psx::local_mouse_policy().capture_across_transitions(value) ? 1 : 0;
}

}  // extern "C"
