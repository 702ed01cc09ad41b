// Host frame services: the JogCon effect of a motor command, rumble calls,
// a mod's rumble window, movie skipping and the fast-forward hold.
#include <gtest/gtest.h>

#include "app/host_frame_services.h"
#include "app/host_frame_settings.h"
#include "app/host_keymap.h"
#include "app/input_seat.h"
#include "input_support.h"

namespace {

TEST(JogconEffect, CommandsAndStrengths) {
  struct Case {
    uint8_t cmd, strength;
    int invert;
    int16_t constant;
    uint16_t spring;
  } cases[] = {
      {1, 15, 0, 32767, 0},  {1, 15, 1, -32767, 0}, {2, 15, 0, -32767, 0}, {2, 15, 1, 32767, 0},
      {3, 15, 0, 0, 32767},  {1, 0, 0, 0, 0},       {0, 15, 0, 0, 0},      {0x11, 0xF5, 0, 32767 * 5 / 15, 0},
      {7, 1, 0, 0, 0x7FFF / 15},
  };
  for (const Case& c : cases) {
    PsxJogconFfb r = jogcon_request_for(c.cmd, c.strength, c.invert);
    EXPECT_EQ(r.constant, c.constant) << int(c.cmd) << " " << int(c.strength);
    EXPECT_EQ(r.spring, c.spring) << int(c.cmd) << " " << int(c.strength);
  }
}

TEST(Rumble, OneStopCallThenNothing) {
  uint16_t low, high;
  uint32_t ms;
  // (small on, large 10): sent, 100 ms.
  ASSERT_EQ(rumble_call_for(1, 0, 0, 1, 10, &low, &high, &ms), 1);
  EXPECT_EQ(low, 10 * 257);
  EXPECT_EQ(high, 0xFFFF);
  EXPECT_EQ(ms, 100u);
  // Unchanged while running: sent again to keep it going.
  EXPECT_EQ(rumble_call_for(1, 1, 10, 1, 10, &low, &high, &ms), 1);
  // (off, 0) after (on, 10): one stop call.
  ASSERT_EQ(rumble_call_for(1, 1, 10, 0, 0, &low, &high, &ms), 1);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 0);
  EXPECT_EQ(ms, 0u);
  // The next all-off frame sends nothing.
  EXPECT_EQ(rumble_call_for(1, 0, 0, 0, 0, &low, &high, &ms), 0);
  // The very first frame sends its pair, also when it is all off.
  EXPECT_EQ(rumble_call_for(0, 0, 0, 0, 0, &low, &high, &ms), 1);
}

TEST(Rumble, AModRequestActsOnTheNextSevenFrames) {
  g_mod_rumble = PsxModRumble{1, 200, 1, 50};
  for (uint32_t v = 51; v <= 58; ++v) {
    uint8_t small = 0, large = 30;
    mod_rumble_apply(v, &small, &large);
    if (v <= 57) {
      EXPECT_EQ(small, 255) << v;
      EXPECT_EQ(large, 200) << v;
    } else {
      EXPECT_EQ(small, 0) << v;  // V + 8: the pad's own motors again
      EXPECT_EQ(large, 30) << v;
    }
  }
  uint8_t small = 1, large = 250;
  mod_rumble_apply(52, &small, &large);
  EXPECT_EQ(large, 250);  // a smaller request does not lower the motor
  g_mod_rumble = PsxModRumble{};
}

TEST(MovieSkip, XaHoldsFourFrames) {
  host_frame_services_reset();
  g_fmv_skip_no_xa = 0;
  EXPECT_EQ(fmv_skip_decide(10, 1), 1);  // a new MDEC frame while XA streams
  EXPECT_EQ(fmv_skip_decide(11, 1), 1);  // the last new one
  EXPECT_EQ(fmv_skip_decide(11, 1), 1);
  EXPECT_EQ(fmv_skip_decide(11, 1), 1);
  EXPECT_EQ(fmv_skip_decide(11, 1), 1);  // three frames after it
  EXPECT_EQ(fmv_skip_decide(11, 1), 0);  // the fourth is no longer skipped
  // Without XA nothing is skipped unless the game asks for it.
  EXPECT_EQ(fmv_skip_decide(12, 0), 0);
  g_fmv_skip_no_xa = 1;
  g_fmv_skip_no_xa_hold = 2;
  EXPECT_EQ(fmv_skip_decide(13, 0), 1);
  EXPECT_EQ(fmv_skip_decide(13, 0), 1);
  EXPECT_EQ(fmv_skip_decide(13, 0), 0);
  g_fmv_skip_no_xa = 0;
  g_fmv_skip_no_xa_hold = 0;
}

class Shortcuts : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0); }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    pad_ = attach_player1_pad("Shortcut Pad", 0x5555, 0x0001);
    ASSERT_NE(g_players[0].gamepad, nullptr);
    g_direct_shortcut_allowed = 0;
    g_manual_turbo_latched = 0;
    g_fast_forward_toggle_mode = 0;
  }
  void TearDown() override {
    close_player(&g_players[0]);
    detach_all_virtual_pads();
  }
  VirtualPad pad_;
};

TEST_F(Shortcuts, PadCodes) {
  const int kBack = 4, kLeftShoulder = 9;
  // 1528: Back + left shoulder, both needed.
  pad_.button(kLeftShoulder, true);
  EXPECT_EQ(hotkey_shortcut_down(2, 1528), 0);
  pad_.button(kBack, true);
  EXPECT_EQ(hotkey_shortcut_down(2, 1528), 1);
  // 1512: the left shoulder alone needs Back as well unless the slot is direct.
  pad_.button(kBack, false);
  EXPECT_EQ(hotkey_shortcut_down(2, 1512), 0);
  g_direct_shortcut_allowed = 1u << 2;
  EXPECT_EQ(hotkey_shortcut_down(2, 1512), 1);
  EXPECT_EQ(hotkey_shortcut_down(1, 1512), 0);  // another slot is not direct
  // 10: Back + button 9; 104: Back + right stick left; 1000 and 0: none.
  pad_.button(kBack, true);
  EXPECT_EQ(hotkey_shortcut_down(2, 10), 1);
  EXPECT_EQ(hotkey_shortcut_down(2, 104), 0);
  pad_.axis(2, -20000);
  EXPECT_EQ(hotkey_shortcut_down(2, 104), 1);
  EXPECT_EQ(hotkey_shortcut_down(2, 105), 0);  // the positive direction
  EXPECT_EQ(hotkey_shortcut_down(2, 1000), 0);
  EXPECT_EQ(hotkey_shortcut_down(2, 0), 0);
  // The fast-forward hold follows its pad shortcut.
  g_hotkey_pad_fast_forward = 1528;
  EXPECT_EQ(host_frame_fast_forward_held(), 1);
  g_fast_forward_toggle_mode = 1;  // toggle mode: the hold does nothing
  EXPECT_EQ(host_frame_fast_forward_held(), 0);
  g_manual_turbo_latched = 1;
  EXPECT_EQ(host_frame_fast_forward_held(), 1);
  g_hotkey_pad_fast_forward = 0;
}

}  // namespace
