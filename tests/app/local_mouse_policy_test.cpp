// The local mouse policy's state machine, driven with host states and times
// as the SDL binding would.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/local_mouse_policy.h"

namespace {

// Policy times are counted in nanoseconds, so one millisecond is 1,000,000 units.
constexpr uint64_t kMs = 1000000;

// Plays the mod that owns the policy record. The record's callbacks carry no context pointer, so
// the state has to be static; it outlives a test, and SetUp resets it.
struct Mod {
  static inline std::vector<RODAreMouseEvent> events;
  static inline int allow = 1;
  // Size 16, valid 1, then stick x and y. A test swaps this answer to see how the policy treats a
  // refused or malformed one.
  static inline RODAreMouseSample answer{16, 1, 200, 50};
  static int allowed(uint32_t) { return allow; }
  static void event(const RODAreMouseEvent* e) { events.push_back(*e); }
  static void sample(uint64_t, RODAreMouseSample* s) { *s = answer; }
};

// Plays the window side. Its callbacks do get a context pointer, so this state belongs to one
// fixture object and starts empty in each test.
struct Host {
  std::vector<bool> captures;
  std::vector<unsigned> suppressed;
  std::vector<std::string> notices;
  bool capture_ok = true;
  static bool capture(void* c, bool on) {
    auto* h = static_cast<Host*>(c);
    h->captures.push_back(on);
    // Turning capture off always succeeds; capture_ok can only make turning it on fail.
    return on ? h->capture_ok : true;
  }
  static void suppress(void* c, psx::MouseControl m) { static_cast<Host*>(c)->suppressed.push_back(m); }
  static void notice(void* c, const char* t) { static_cast<Host*>(c)->notices.push_back(t); }
};

// Tests push input and frame states into p_ and read the outcome from three places: its return
// values and state, the calls Host recorded, and the events Mod received.
class LocalMouse : public testing::Test {
 protected:
  void SetUp() override {
    // Cleared before install, so the neutral event a fresh policy receives is still there for the
    // install test to find.
    Mod::events.clear();
    Mod::allow = 1;
    Mod::answer = {16, 1, 200, 50};
    p_.set_host(&host_, Host::capture, Host::suppress, Host::notice);
    RODAreMousePolicy rec{32, hold_, Mod::allowed, Mod::event, Mod::sample};
    ASSERT_TRUE(p_.install(&rec));
    gameplay_.live = gameplay_.focused = gameplay_.device = gameplay_.analog = 1;
    // Starting at 1000 ms leaves room for stamps 300 ms in the past without wrapping the unsigned
    // time. The update then gives the policy a permitted gameplay state before any input arrives.
    now_ = 1000 * kMs;
    p_.update(now_, gameplay_);
  }
  // Advances time by ms and runs one frame's update with the given state.
  void frame(uint64_t ms, const psx::LocalMouseHost& h) {
    // A step of more than 250 ms is itself a test input: the policy treats it as a gap and
    // releases or suspends the capture.
    now_ += ms * kMs;
    p_.update(now_, h);
  }
  // A fresh press of the left button (released first when still down).
  void capture() {
    // Moves 1 ms on so the press is newer than earlier events. A failed ASSERT here leaves only
    // this helper, not the calling test.
    now_ += kMs;
    p_.control(now_, now_, psx::kMouseLeft, false, false);
    ASSERT_TRUE(p_.control(now_, now_, psx::kMouseLeft, true, false));
    ASSERT_TRUE(p_.captured());
  }
  std::vector<uint32_t> kinds() const {
    std::vector<uint32_t> k;
    for (auto& e : Mod::events) k.push_back(e.kind);
    return k;
  }
  psx::LocalMousePolicy p_;
  Host host_;
  psx::LocalMouseHost gameplay_;
  uint64_t now_ = 0;
  // With 1 the right button is the hold control; install refuses 3.
  uint32_t hold_ = 1;
};

TEST_F(LocalMouse, InstallRefusesABadRecordAndASecondPolicy) {
  psx::LocalMousePolicy fresh;
  RODAreMousePolicy bad{24, 0, Mod::allowed, Mod::event, Mod::sample};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(fresh.install(&bad));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: local mouse policy rejected (null/invalid, struct_size 24 expected 32, or one is already "
            "registered)\n");
  RODAreMousePolicy no_sample{32, 0, Mod::allowed, Mod::event, nullptr};
  RODAreMousePolicy bad_hold{32, 3, Mod::allowed, Mod::event, Mod::sample};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(fresh.install(&no_sample));
  EXPECT_FALSE(fresh.install(&bad_hold));
  EXPECT_FALSE(fresh.install(nullptr));
  std::string err = testing::internal::GetCapturedStderr();
  // This text comes from the null record, which is reported as size 0; the other two records carry
  // the right size of 32.
  EXPECT_NE(err.find("struct_size 0 expected 32"), std::string::npos);
  // The record is valid in itself, so only the policy already installed by SetUp can cause the
  // refusal.
  RODAreMousePolicy good{32, 0, Mod::allowed, Mod::event, Mod::sample};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(p_.install(&good));  // one is already registered
  testing::internal::GetCapturedStderr();
  // The installed policy got one neutral event.
  ASSERT_FALSE(Mod::events.empty());
  EXPECT_EQ(Mod::events[0].kind, uint32_t(RODARE_MOUSE_NEUTRAL));
  EXPECT_EQ(Mod::events[0].struct_size, 32u);
}

TEST_F(LocalMouse, ClickCapturesOnlyWhenThePolicyAllows) {
  Mod::allow = 0;
  frame(16, gameplay_);
  // False means the click was not consumed and stays with the game.
  EXPECT_FALSE(p_.control(now_, now_, psx::kMouseLeft, true, false));
  EXPECT_FALSE(p_.captured());
  EXPECT_TRUE(host_.captures.empty());
  // Lets the button go, so the next press counts as a fresh one.
  p_.control(now_, now_, psx::kMouseLeft, false, false);

  Mod::allow = 1;
  frame(16, gameplay_);
  Mod::events.clear();
  EXPECT_TRUE(p_.control(now_, now_, psx::kMouseLeft, true, false));
  EXPECT_TRUE(p_.captured());
  EXPECT_EQ(host_.captures, std::vector<bool>{true});
  EXPECT_EQ(host_.suppressed, std::vector<unsigned>{psx::kMouseLeft});  // the game never sees the click
  ASSERT_EQ(kinds(), std::vector<uint32_t>{RODARE_MOUSE_CAPTURE_STARTED});
  EXPECT_EQ(Mod::events[0].time, now_);
  // Releasing the button ends a capture that is not persistent.
  EXPECT_TRUE(p_.control(now_ + kMs, now_ + kMs, psx::kMouseLeft, false, false));
  EXPECT_FALSE(p_.captured());
  EXPECT_EQ(host_.captures.back(), false);
}

TEST_F(LocalMouse, NoCaptureOnADigitalPadWithTheStickMovedOrStartHeld) {
  for (int k = 0; k < 3; ++k) {
    psx::LocalMouseHost h = gameplay_;
    if (k == 0) h.analog = 0;
    if (k == 1) h.stick_moved = 1;
    if (k == 2) h.start_held = 1;
    frame(16, h);
    EXPECT_FALSE(p_.control(now_, now_, psx::kMouseLeft, true, false)) << k;
    // Releases the button so the next round also begins with a fresh press.
    p_.control(now_, now_, psx::kMouseLeft, false, false);
    EXPECT_FALSE(p_.captured()) << k;
  }
}

TEST_F(LocalMouse, PersistentCaptureSurvivesTheButtonRelease) {
  ASSERT_TRUE(p_.persistent_capture(1));
  EXPECT_FALSE(p_.persistent_capture(2));
  capture();
  p_.control(now_ + kMs, now_ + kMs, psx::kMouseLeft, false, false);
  EXPECT_TRUE(p_.captured());
  // A stale release time while persistent releases the capture.
  p_.control(now_, now_, psx::kMouseLeft, true, false);
  // Stamped 300 ms before it is handled. An up-to-date release left the persistent capture
  // standing above, so it is the old stamp that ends it here.
  p_.control(now_ - 300 * kMs, now_, psx::kMouseLeft, false, false);
  EXPECT_FALSE(p_.captured());
}

TEST_F(LocalMouse, HoldControlStartsAndEndsAHold) {
  capture();
  Mod::events.clear();
  EXPECT_FALSE(p_.control(now_, now_, psx::kMouseRight, true, false));  // never consumed
  EXPECT_TRUE(p_.holding());
  EXPECT_FALSE(p_.control(now_ + kMs, now_ + kMs, psx::kMouseRight, false, false));
  EXPECT_FALSE(p_.holding());
  ASSERT_EQ(kinds(), (std::vector<uint32_t>{RODARE_MOUSE_HOLD_STARTED, RODARE_MOUSE_HOLD_ENDED}));
  EXPECT_EQ(Mod::events[0].time, now_);
  // The start event carries the time of the press, but the end event carries time 0.
  EXPECT_EQ(Mod::events[1].time, 0u);
  // A repeat does not start a hold; a hold bound to player 1 never starts
  // and is told once.
  p_.control(now_ + 2 * kMs, now_ + 2 * kMs, psx::kMouseRight, true, true);
  EXPECT_FALSE(p_.holding());
  p_.control(now_ + 2 * kMs, now_ + 2 * kMs, psx::kMouseRight, false, false);
  psx::LocalMouseHost bound = gameplay_;
  // The two frames that follow both see the binding, yet one notice is expected.
  bound.hold_bound = 1;
  frame(16, bound);
  frame(16, bound);
  EXPECT_EQ(host_.notices, std::vector<std::string>{"Mouse hold disabled: control is bound to P1"});
  p_.control(now_, now_, psx::kMouseRight, true, false);
  EXPECT_FALSE(p_.holding());
}

TEST_F(LocalMouse, FocusLossReleasesWithOneNeutralEvent) {
  capture();
  Mod::events.clear();
  psx::LocalMouseHost unfocused = gameplay_;
  unfocused.focused = 0;
  frame(16, unfocused);
  EXPECT_FALSE(p_.captured());
  EXPECT_EQ(host_.captures.back(), false);
  frame(16, unfocused);
  frame(16, unfocused);
  // Three unfocused frames yield a single event, and the release has no event kind of its own.
  EXPECT_EQ(kinds(), std::vector<uint32_t>{RODARE_MOUSE_NEUTRAL});
}

TEST_F(LocalMouse, StaleOrOutOfOrderMotionReleases) {
  capture();
  Mod::events.clear();
  frame(16, gameplay_);
  // With the capture at T, the frame moves now_ to T+16 ms and this motion is stamped T+11, newer
  // than the capture and only 5 ms old, so it is accepted.
  p_.motion(now_ - 5 * kMs, now_, 3, -2);
  ASSERT_EQ(kinds(), std::vector<uint32_t>{RODARE_MOUSE_MOTION});
  EXPECT_EQ(Mod::events[0].dx, 3);
  p_.motion(now_, now_, 0, 0);  // stamped, not sent
  EXPECT_EQ(Mod::events.size(), 1u);
  // Stamped T+10 ms, behind both the T+11 motion and the zero motion at T+16, which counted
  // although it was not sent.
  p_.motion(now_ - 6 * kMs, now_, 1, 1);  // older than the last accepted event
  EXPECT_FALSE(p_.captured());

  capture();
  frame(16, gameplay_);
  p_.motion(now_ - 300 * kMs, now_, 1, 1);  // stamped 300 ms before it is handled
  EXPECT_FALSE(p_.captured());

  capture();
  // A motion that is not a number, or is as large as 2e9, ends the capture instead of being
  // dropped, so a new capture is needed before the next case.
  p_.motion(now_, now_, NAN, 1);
  EXPECT_FALSE(p_.captured());
  capture();
  p_.motion(now_, now_, 2e9, 1);
  EXPECT_FALSE(p_.captured());
}

TEST_F(LocalMouse, EscapeReleasesAndIsHiddenFromTheGame) {
  EXPECT_FALSE(p_.control(now_, now_, psx::kMouseEscape, true, false));  // not captured: the game's
  capture();
  // Drops the left click that capture() suppressed, leaving just the Escape entry to compare.
  host_.suppressed.clear();
  EXPECT_TRUE(p_.control(now_, now_, psx::kMouseEscape, true, false));
  EXPECT_FALSE(p_.captured());
  EXPECT_EQ(host_.suppressed, std::vector<unsigned>{psx::kMouseEscape});
}

TEST_F(LocalMouse, SampleReplacesTheRightStickOnlyWithAValidAnswer) {
  capture();
  uint8_t x = 128, y = 128;
  p_.sample(now_, &x, &y);
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 50);
  x = y = 128;
  Mod::answer = {16, 0, 1, 1};  // valid 0 keeps the pad's own stick
  p_.sample(now_, &x, &y);
  EXPECT_EQ(x, 128);
  EXPECT_TRUE(p_.captured());
  // Three malformed answers: valid is neither 0 nor 1, x is 256 and does not fit a byte, and the
  // size is 12 instead of 16. Unlike valid 0, each ends the capture and leaves the stick
  // untouched.
  for (RODAreMouseSample bad : {RODAreMouseSample{16, 2, 1, 1}, RODAreMouseSample{16, 1, 256, 1},
                                RODAreMouseSample{12, 1, 1, 1}}) {
    if (!p_.captured()) capture();
    Mod::answer = bad;
    p_.sample(now_, &x, &y);
    EXPECT_FALSE(p_.captured());
    EXPECT_EQ(x, 128);
  }
}

TEST_F(LocalMouse, WheelIsConsumedOnlyWhenValid) {
  EXPECT_FALSE(p_.wheel(now_, now_, 0, 1));  // not captured
  capture();
  EXPECT_TRUE(p_.wheel(now_, now_, 0, -1));
  EXPECT_EQ(Mod::events.back().kind, uint32_t(RODARE_MOUSE_WHEEL));
  EXPECT_EQ(Mod::events.back().dy, -1);
  // No movement, 2e6 and infinity are all refused, but unlike bad motion they leave the capture in
  // place.
  EXPECT_FALSE(p_.wheel(now_, now_, 0, 0));
  EXPECT_FALSE(p_.wheel(now_, now_, 2e6, 0));
  EXPECT_FALSE(p_.wheel(now_, now_, INFINITY, 0));
  EXPECT_TRUE(p_.captured());  // an ignored wheel does not release
}

TEST_F(LocalMouse, AGapCountsAsATransition) {
  capture();
  frame(300, gameplay_);  // more than 250 ms without an update
  EXPECT_FALSE(p_.captured());
  // In keep mode a captured policy is suspended instead, and resumes.
  ASSERT_TRUE(p_.persistent_capture(1));
  // Keep mode is set on top of persistent capture, so the capture outlasts both the button release
  // below and the gap.
  ASSERT_TRUE(p_.capture_across_transitions(1));
  capture();
  p_.control(now_, now_, psx::kMouseLeft, false, false);
  ASSERT_TRUE(p_.captured());
  Mod::events.clear();
  frame(300, gameplay_);  // suspended by the gap, resumed as still permitted
  EXPECT_TRUE(p_.captured());
  EXPECT_FALSE(p_.suspended());
  Mod::allow = 0;
  frame(16, gameplay_);
  EXPECT_TRUE(p_.captured());
  EXPECT_TRUE(p_.suspended());
  frame(16, gameplay_);
  // The list spans the gap, the resume and the refusal with its extra frame: one neutral event in
  // all, and no second capture start on resuming.
  EXPECT_EQ(kinds(), std::vector<uint32_t>{RODARE_MOUSE_NEUTRAL});  // once
  Mod::allow = 1;
  frame(16, gameplay_);
  EXPECT_FALSE(p_.suspended());
  EXPECT_TRUE(p_.captured());
  psx::LocalMouseHost moved = gameplay_;
  // Moving the stick ends the capture outright even in keep mode, where a refusal by the mod
  // merely suspends it.
  moved.stick_moved = 1;
  frame(16, moved);
  EXPECT_FALSE(p_.captured());
}

TEST_F(LocalMouse, AFailedCaptureKeepsNativeControlsAndTellsOnce) {
  host_.capture_ok = false;
  EXPECT_TRUE(p_.control(now_, now_, psx::kMouseLeft, true, false));  // attempted: consumed
  EXPECT_FALSE(p_.captured());
  // After the failed attempt the host is also told to turn capture off, so it is not left half
  // captured.
  EXPECT_EQ(host_.captures, (std::vector<bool>{true, false}));
  p_.control(now_, now_, psx::kMouseLeft, false, false);
  frame(16, gameplay_);
  // A second press while capture still fails must not add another notice.
  p_.control(now_, now_, psx::kMouseLeft, true, false);
  ASSERT_EQ(host_.notices.size(), 1u);
  EXPECT_EQ(host_.notices[0], "Mouse capture failed; native controls remain active");
}

}  // namespace
