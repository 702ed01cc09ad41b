// Host frame steps on an injected clock: fast forward's present divider and
// shorter waits, turbo loads, the pause loop and the shortcut claim.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/frame_pacing.h"
#include "app/host_deadline.h"
#include "app/host_frame_services.h"
#include "app/host_frame_settings.h"
#include "app/host_frame_steps.h"
#include "app/host_overlay.h"
#include "app/input_seat.h"
#include "app/pad_sampling.h"
#include "input_support.h"
#include "menus/host_osd.h"

namespace {

// Microsecond ticks; a read (a spin) moves time on by 1 us, a sleep by its
// length.
struct UsClock {
  uint64_t t = 1000000;
  uint64_t slept = 0;
  static uint64_t counter(void* u) { return static_cast<UsClock*>(u)->t++; }
  static uint64_t frequency(void*) { return 1000000; }
  static void sleep(void* u, uint32_t us) {
    auto* c = static_cast<UsClock*>(u);
    c->t += us;
    c->slept += us;
  }
};

class Steps : public testing::Test {
 protected:
  void SetUp() override {
    PsxHostClock c{UsClock::counter, UsClock::frequency, UsClock::sleep, &clock_};
    psx_host_clock_install(&c);
    g_headless = 1;  // no window, no events
    g_frame_period_ms = 20.0;
    s_frame_pacer = 0;
    turbo_skip = turbo_was_down = 0;
    g_manual_turbo_latched = 0;
    host_frame_steps_reset();
    host_osd_clear();
  }
  void TearDown() override {
    unsetenv("PSX_FAST_FORWARD_SPEED");
    g_headless = 0;
    psx_host_clock_install(nullptr);
  }
  // n frames; returns how many were presented (the step did not end them).
  int run(int n, int ff, int turbo, int fmv) {
    int presented = 0;
    for (int i = 0; i < n; ++i) {
      HostFrameOutcome o{0, 0, -1};
      if (!host_frame_skip_and_pace(ff, turbo, fmv, &o)) ++presented;
      else EXPECT_EQ(o.skip_after_pace, 1);
      clock_.t += 1000;  // 1 ms of emulation per frame
    }
    return presented;
  }
  UsClock clock_;
};

TEST_F(Steps, FastForwardAtTwoAndAHalfPresentsOneInThree) {
  setenv("PSX_FAST_FORWARD_SPEED", "2.5", 1);
  run(1, 1, 0, 0);  // the schedule starts at the shorter period
  clock_.slept = 0;
  EXPECT_EQ(run(9, 1, 0, 0), 3);
  // Every frame waited 1/2.5 of the period (8 ms), less its 1 ms of work.
  EXPECT_NEAR(static_cast<double>(clock_.slept), 9 * 7000.0, 9 * 300.0);
  EXPECT_STREQ(host_osd_message(), "Fast forward: 2.5x");
}

TEST_F(Steps, UnlimitedFastForwardPresentsOneInFourWithoutWaiting) {
  setenv("PSX_FAST_FORWARD_SPEED", "max", 1);
  run(1, 0, 0, 0);
  clock_.slept = 0;
  EXPECT_EQ(run(8, 1, 0, 0), 2);
  EXPECT_EQ(clock_.slept, 0u);
  EXPECT_STREQ(host_osd_message(), "Fast forward: max");
}

TEST_F(Steps, TheMessageIsShownOncePerHoldAndNeverWhileLatched) {
  setenv("PSX_FAST_FORWARD_SPEED", "2", 1);
  run(3, 1, 0, 0);
  host_osd_clear();
  run(3, 1, 0, 0);  // still held
  EXPECT_STREQ(host_osd_message(), "");
  run(1, 0, 0, 0);  // released
  run(1, 1, 0, 0);
  EXPECT_STREQ(host_osd_message(), "Fast forward: 2.0x");
  host_osd_clear();
  run(1, 0, 0, 0);
  g_manual_turbo_latched = 1;
  run(2, 1, 0, 0);
  EXPECT_STREQ(host_osd_message(), "");
}

TEST_F(Steps, TurboLoadsPresentOneFrameInThirty) {
  EXPECT_EQ(run(60, 0, 1, 0), 2);
  // With fast forward too: the fast-forward divider first, then the turbo
  // divider on the frames it lets through.
  setenv("PSX_FAST_FORWARD_SPEED", "2", 1);
  host_frame_steps_reset();
  EXPECT_EQ(run(120, 1, 1, 0), 2);
}

TEST_F(Steps, PlainFramesArePacedOnce) {
  run(1, 0, 0, 0);
  clock_.slept = 0;
  EXPECT_EQ(run(10, 0, 0, 0), 10);
  EXPECT_NEAR(static_cast<double>(clock_.slept), 10 * 19000.0, 10 * 300.0);
}

TEST_F(Steps, ThePauseLoopRunsUntilThePauseEnds) {
  run(2, 0, 0, 0);
  ASSERT_NE(s_frame_pacer, 0u);
  ASSERT_EQ(psx_host_pause_push("debug"), 1);
  std::atomic<bool> stop{false};
  // The debug server's pause command pops from the emulation thread in the
  // real program; here a second thread stands in for it.
  std::thread popper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    psx_host_pause_pop();
  });
  host_pause_loop();
  popper.join();
  EXPECT_EQ(psx_host_pause_depth(), 0);
  EXPECT_EQ(s_frame_pacer, 0u);  // the next wait starts a new schedule
  EXPECT_NE(g_savestate_input_guard_max_until, 0u);
}

class Claim : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0); }
  static void TearDownTestSuite() { SDL_Quit(); }
};

TEST_F(Claim, ADirectShortcutButtonIsHiddenUntilReleased) {
  VirtualPad p = attach_player1_pad("Claim Pad", 0x7777, 0x0001);
  ASSERT_NE(g_players[0].gamepad, nullptr);
  const int kLeftShoulder = 9;
  g_hotkey_pad_fast_forward = 1000 + (1 << kLeftShoulder);
  g_direct_shortcut_allowed = 1u << 2;
  load_default_controller_map();
  p.button(kLeftShoulder, true);
  host_frame_claim_shortcuts();
  EXPECT_EQ(g_p1_claimed_buttons, 1u << kLeftShoulder);
  EXPECT_EQ(pad_buttons_for(&g_players[0], 1, 1) & 0x0400, 0x0400);  // L1 not pressed for the game
  // The shortcut is switched off while the button is still held: the claim
  // stays latched until it is released.
  g_direct_shortcut_allowed = 0;
  host_frame_claim_shortcuts();
  EXPECT_EQ(g_p1_claimed_buttons, 1u << kLeftShoulder);
  p.button(kLeftShoulder, false);
  host_frame_claim_shortcuts();
  EXPECT_EQ(g_p1_claimed_buttons, 0u);
  p.button(kLeftShoulder, true);
  host_frame_claim_shortcuts();
  EXPECT_EQ(pad_buttons_for(&g_players[0], 1, 1) & 0x0400, 0);  // the game sees L1 again
  g_hotkey_pad_fast_forward = 0;
  close_player(&g_players[0]);
  detach_all_virtual_pads();
}

// Frame by frame: the pad is read for the claim only while a shortcut
// claims a button or a claim is latched, and the claim follows every
// button change all the same.
TEST_F(Claim, TheClaimFollowsButtonChangesFrameByFrame) {
  VirtualPad p = attach_player1_pad("Claim Pad", 0x7777, 0x0002);
  ASSERT_NE(g_players[0].gamepad, nullptr);
  const int kA = 0, kLeftShoulder = 9;
  g_hotkey_pad_fast_forward = 1000 + (1 << kLeftShoulder);
  g_p1_claim_latched = 0;
  struct Frame {
    uint32_t allowed;  // g_direct_shortcut_allowed
    bool a, l1;        // buttons held
    uint32_t down;     // p1_host_buttons_down
    uint32_t claimed;  // g_p1_claimed_buttons
  };
  const uint32_t L1 = 1u << kLeftShoulder;
  const Frame frames[] = {
      {0, false, true, L1, 0},           // held, nothing claims it
      {1u << 2, false, true, L1, L1},    // fast forward claims L1
      {0, true, true, L1 | 1u, L1},      // switched off, L1 still held: latched
      {0, true, false, 1u, 0},           // released: the latch ends
      {0, false, true, L1, 0},           // held again: nothing claims it
      {1u << 2, false, false, 0, L1},    // claimed while up: hidden, not latched
      {0, false, true, L1, 0},           // not latched, so not hidden
  };
  for (size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE(i);
    const Frame& f = frames[i];
    g_direct_shortcut_allowed = f.allowed;
    p.button(kA, f.a);
    p.button(kLeftShoulder, f.l1);
    EXPECT_EQ(p1_host_buttons_down(), f.down);
    host_frame_claim_shortcuts();
    EXPECT_EQ(g_p1_claimed_buttons, f.claimed);
  }
  g_direct_shortcut_allowed = 0;
  g_hotkey_pad_fast_forward = 0;
  close_player(&g_players[0]);
  EXPECT_EQ(p1_host_buttons_down(), 0u);  // no pad
  host_frame_claim_shortcuts();
  EXPECT_EQ(g_p1_claimed_buttons, 0u);
  detach_all_virtual_pads();
}

}  // namespace
