// Pad sampling into the serial port: keyboard and gamepad seats in each pad
// mode, NeGcon and wheel frames, the port-swap guard on an injected clock,
// overrides, held words, the GunCon's aim and netplay's normalisation.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/host_deadline.h"
#include "app/host_frame_settings.h"
#include "app/input_seat.h"
#include "app/pad_sampling.h"
#include "app/psx_keybinds.h"
#include "app/psx_stick.h"
#include "input_support.h"
#include "menus/host_osd.h"
#include "devices/sio.h"

namespace {

struct MsClock {
  uint64_t ms = 1000;
  static uint64_t counter(void* u) { return static_cast<MsClock*>(u)->ms; }
  static uint64_t frequency(void*) { return 1000; }
  static void sleep(void* u, uint32_t us) { static_cast<MsClock*>(u)->ms += us / 1000; }
};

class PadSampling : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    PsxHostClock c{MsClock::counter, MsClock::frequency, MsClock::sleep, &clock_};
    psx_host_clock_install(&c);
    sio_init();
    sio_connect_pad(0);
    release_all_keys();
    for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
    load_default_controller_map();
    PlayerInput& s = g_players[0];
    close_player(&s);
    s.kind = SEAT_KEYBOARD;
    s.guid[0] = '\0';
    s.pad_mode = PAD_MODE_DIGITAL;
    s.preferred_instance = -1;
    s.adopted = 0;
    g_controller_mode_locked = 1;  // the seat's pad mode decides, not the port
    g_controller_ports_swapped = 0;
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  }
  void TearDown() override {
    close_player(&g_players[0]);
    detach_all_virtual_pads();
    release_all_keys();
    g_controller_mode_locked = 0;
    psx_host_clock_install(nullptr);
  }
  VirtualPad gamepad_seat(int mode, const char* name = "Sampling Pad", uint16_t vendor = 0x4444) {
    VirtualPad p = VirtualPad::attach(name, vendor, 0x0001);
    g_players[0].kind = SEAT_GAMEPAD;
    g_players[0].pad_mode = mode;
    testing::internal::CaptureStdout();
    refresh_player_devices();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(g_players[0].gamepad, nullptr);
    return p;
  }
  PsxNetPad view(int keep_sticks = 0) {
    PsxNetPad pad{};
    EXPECT_EQ(capture_pad_slot_view(0, &pad, 0, keep_sticks), 1);
    return pad;
  }
  MsClock clock_;
};

TEST_F(PadSampling, KeyboardSeatInAnalogMode) {
  g_players[0].pad_mode = PAD_MODE_ANALOG;
  set_key(SDL_SCANCODE_X, true);      // Cross
  set_key(SDL_SCANCODE_LEFT, true);   // d-pad Left and the left stick
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF & ~0x4000 & ~0x0080);
  uint8_t sticks[4];
  sio_get_pad_sticks(0, sticks);
  EXPECT_EQ(sticks[0], 0);
  EXPECT_EQ(sticks[1], 128);
  PsxNetPad pad = view();
  EXPECT_EQ(pad.type, PAD_TYPE_ANALOG);
  EXPECT_EQ(pad.flags, 1);
  // Digital: the same keys, sticks centred.
  g_players[0].pad_mode = PAD_MODE_DIGITAL;
  pad = view();
  EXPECT_EQ(pad.type, PAD_TYPE_DIGITAL);
  EXPECT_EQ(pad.buttons, 0xFFFF & ~0x4000 & ~0x0080);
  EXPECT_EQ(pad.lx, 128);
}

TEST_F(PadSampling, GamepadSeatDigitalAndAnalog) {
  VirtualPad p = gamepad_seat(PAD_MODE_DIGITAL);
  p.axis(0, -30000);  // left stick left
  PsxNetPad pad = view();
  EXPECT_EQ(pad.type, PAD_TYPE_DIGITAL);
  EXPECT_EQ(pad.buttons, 0xFFFF & ~0x0080);  // d-pad Left through the stick
  EXPECT_EQ(pad.lx, 128);
  g_players[0].pad_mode = PAD_MODE_ANALOG;
  pad = view();
  EXPECT_EQ(pad.type, PAD_TYPE_ANALOG);
  EXPECT_EQ(pad.buttons, 0xFFFF);  // the stick never presses the d-pad
  EXPECT_LT(pad.lx, 20);
  p.axis(3, 32767);  // right stick down
  pad = view();
  EXPECT_EQ(pad.ry, 255);
  sample_pad_into_sio(-1);
  uint8_t sticks[4];
  sio_get_pad_sticks(0, sticks);
  EXPECT_EQ(sticks[0], pad.lx);
  EXPECT_EQ(sticks[3], 255);
  // The keyboard keeps driving player 1 beside the gamepad.
  set_key(SDL_SCANCODE_RETURN, true);
  EXPECT_EQ(view().buttons, 0xFFFF & ~0x0008);
}

TEST_F(PadSampling, NegconAndWheelFrames) {
  VirtualPad p = gamepad_seat(PAD_MODE_NEGCON);
  p.axis(5, 0);  // right trigger half way: I follows it
  PsxNetPad pad = view();
  EXPECT_EQ(pad.type, PAD_TYPE_NEGCON);
  EXPECT_EQ(pad.rx, psx_trigger_byte(16383));
  p.button(0, true);  // Cross: I at full whatever the trigger says
  pad = view();
  EXPECT_EQ(pad.rx, 255);
  EXPECT_EQ(pad.ly, 0);  // L needs L1
  p.button(9, true);
  EXPECT_EQ(view().ly, 255);
  p.detach();
  close_player(&g_players[0]);
  g_players[0].guid[0] = '\0';
  g_players[0].preferred_instance = -1;
  // A wheel in digital mode still delivers a JogCon frame with live sticks.
  VirtualPad w = gamepad_seat(PAD_MODE_DIGITAL, "Fanatec CSL Wheel", 0x0EB7);
  ASSERT_TRUE(g_players[0].wheel);
  w.axis(0, 32767);
  pad = view();
  EXPECT_EQ(pad.type, PAD_TYPE_JOGCON);
  EXPECT_EQ(pad.lx, 255);
}

TEST_F(PadSampling, AButtonHeldAcrossAPortSwapStaysNeutral) {
  set_key(SDL_SCANCODE_X, true);
  controller_port_swap_toggle();
  EXPECT_STREQ(host_osd_message(), "Controller 1 is in console port 2");
  EXPECT_EQ(g_controller_ports_swapped, 1);
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF);  // guarded
  clock_.ms += 200;  // past the minimum, still held
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF);
  clock_.ms += 500;  // 700 ms after the swap the guard ends by itself
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF & ~0x4000);
  // Released before the end, the guard ends at once.
  controller_port_swap_toggle();
  EXPECT_STREQ(host_osd_message(), "Controller 1 is in console port 1");
  clock_.ms += 100;
  set_key(SDL_SCANCODE_X, false);
  sample_pad_into_sio(-1);
  set_key(SDL_SCANCODE_X, true);
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF & ~0x4000);
}

TEST_F(PadSampling, OverrideWordsDriveTheSticksInAnalogMode) {
  g_players[0].pad_mode = PAD_MODE_ANALOG;
  sample_pad_into_sio(0xFFFF & ~0x0020 & ~0x0010);  // Right and Up
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF & ~0x0020 & ~0x0010);
  uint8_t sticks[4];
  sio_get_pad_sticks(0, sticks);
  EXPECT_EQ(sticks[0], 255);
  EXPECT_EQ(sticks[1], 0);
  EXPECT_EQ(sticks[2], 128);
  g_players[0].pad_mode = PAD_MODE_DIGITAL;
  apply_input_override_to_sio(0xFFFF & ~0x0080);
  sio_get_pad_sticks(0, sticks);
  EXPECT_EQ(sticks[0], 128);
}

TEST_F(PadSampling, HeldWordsFromTheEnvironment) {
  setenv("PSX_HOLD_PADS", "fffe", 1);
  testing::internal::CaptureStdout();
  env_pad_hold_apply();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tavrun: PSX_HOLD_PADS 1 port(s)\n");
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFE);  // Select held
  sio_set_pad_state_slot(0, 0xFFFF);
  testing::internal::CaptureStdout();
  env_pad_hold_apply();  // read once, applied every frame
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFE);
  unsetenv("PSX_HOLD_PADS");
}

TEST_F(PadSampling, LivePadModeFollowsThePort) {
  g_controller_mode_locked = 0;
  g_players[0].pad_mode = PAD_MODE_ANALOG;
  EXPECT_EQ(live_pad_mode(0), 1);
  // The port starts digital; the player's toggle asks for analog.
  set_key(SDL_SCANCODE_LEFT, true);
  EXPECT_EQ(view().type, PAD_TYPE_DIGITAL);
  sio_reset_dualshock(0);
  toggle_live_pad_mode(0);
  EXPECT_STREQ(host_osd_message(), "Analog mode requested");
  g_controller_mode_locked = 1;
  EXPECT_EQ(live_pad_mode(0), 0);
}

TEST(GunconAim, DefaultRangesAndNoLight) {
  uint16_t x = 0, y = 0;
  // At the picture's left edge in NTSC with the default ranges:
  // round(600 * 8 / 53.693175) - 11 = 78.
  EXPECT_EQ(guncon_aim_position(0.0, 0.0, 0, 0, 0, 0, 0, &x, &y), 1);
  EXPECT_EQ(x, 78);
  EXPECT_EQ(y, 16);
  EXPECT_EQ(guncon_aim_position(1.0, 1.0, 0, 0, 0, 0, 0, &x, &y), 1);
  EXPECT_EQ(x, 460);  // round(3160 * 8 / 53.693175) - 11
  EXPECT_EQ(y, 16 + 239);
  EXPECT_EQ(guncon_aim_position(-0.01, 0.5, 0, 0, 0, 0, 0, &x, &y), 0);  // left of the picture
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 10);
  // PAL, and the GPU's own vertical range.
  EXPECT_EQ(guncon_aim_position(0.5, 0.5, 1, 0, 0, 40, 280, &x, &y), 1);
  EXPECT_EQ(x, 275);  // round((624 + 1280) * 8 / 53.203425) - 11
  EXPECT_EQ(y, 40 + 120);
}

TEST(NetPad, Normalisation) {
  PsxNetPad p{0xFFFF, 104, 105, 151, 152, PAD_TYPE_ANALOG, 0};
  psx_netplay_normalize_pad(&p);
  EXPECT_EQ(p.lx, 104);
  EXPECT_EQ(p.ly, 128);
  EXPECT_EQ(p.rx, 128);
  EXPECT_EQ(p.ry, 152);
  EXPECT_EQ(p.flags, 1);
  PsxNetPad n{0xFFFF, 120, 130, 140, 150, PAD_TYPE_NEGCON, 0};
  psx_netplay_normalize_pad(&n);
  EXPECT_EQ(n.lx, 128);  // twist snaps
  EXPECT_EQ(n.ly, 130);  // L, I and II are kept
  EXPECT_EQ(n.rx, 140);
  PsxNetPad d{0xFFFF, 0, 255, 0, 255, 9, 0};
  psx_netplay_normalize_pad(&d);
  EXPECT_EQ(d.type, PAD_TYPE_DIGITAL);
  EXPECT_EQ(d.lx, 128);
  EXPECT_EQ(d.ry, 128);
}

}  // namespace
