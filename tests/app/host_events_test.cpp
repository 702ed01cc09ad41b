// The event drain: hotkeys pushed as SDL key events, gamepads arriving and
// leaving, and a closed window ending through the installed shutdown.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "app/frame_telemetry.h"
#include "app/host_events.h"
#include "app/host_frame_settings.h"
#include "app/host_keymap.h"
#include "app/input_seat.h"
#include "app/local_mouse_sdl.h"
#include "app/psx_keybinds.h"
#include "input_support.h"
#include "menus/host_osd.h"

namespace {

int s_shutdown_code = -1;

class HostEvents : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0); }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    host_keymap_load(nullptr);
    host_osd_clear();
    psx_host_set_shutdown([](int code) { s_shutdown_code = code; });
    s_shutdown_code = -1;
    g_manual_turbo_latched = 0;
    drain_host_events();
  }
  void TearDown() override {
    psx_host_set_shutdown(nullptr);
    close_player(&g_players[0]);
    detach_all_virtual_pads();
  }
  static void key(SDL_Keycode k, SDL_Scancode sc, uint16_t mods = 0, int repeat = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mods;
    e.key.repeat = static_cast<Uint8>(repeat);
    SDL_PushEvent(&e);
    EXPECT_EQ(drain_host_events(), 1);
  }
};

TEST_F(HostEvents, HotkeysShowTheirMessages) {
  key(SDLK_F9, SDL_SCANCODE_F9);
  EXPECT_EQ(g_manual_turbo_latched, 1);
  EXPECT_STREQ(host_osd_message(), "Fast forward: 4.0x (locked)");
  key(SDLK_F9, SDL_SCANCODE_F9, 0, 1);  // a repeat toggles nothing
  EXPECT_EQ(g_manual_turbo_latched, 1);
  key(SDLK_F9, SDL_SCANCODE_F9);
  EXPECT_STREQ(host_osd_message(), "Fast forward: off");
  key(SDLK_m, SDL_SCANCODE_M, KMOD_LCTRL);
  EXPECT_STREQ(host_osd_message(), "Capture mark needs a debug-tools build");
  const int scan = g_video_scanlines;
  key(SDLK_F6, SDL_SCANCODE_F6);
  EXPECT_EQ(g_video_scanlines, !scan);
  EXPECT_STREQ(host_osd_message(), g_video_scanlines ? "Scanlines on" : "Scanlines off");
  const int perf = fps_readout_enabled();
  key(SDLK_f, SDL_SCANCODE_F);
  EXPECT_EQ(fps_readout_enabled(), !perf);
  const int v = host_volume_get();
  key(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS);
  EXPECT_EQ(host_volume_get(), v >= 5 ? v - 5 : 0);
  key(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL);  // the current disc goes back in
  EXPECT_STREQ(host_osd_message(), "CD reinsert");
}

TEST_F(HostEvents, QuickSaveAndLoadOnOneKeyConflict) {
  std::string path = std::string(testing::TempDir()) + "/quick_conflict.ini";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("[KeyMap]\nQuickLoad = F5\n", f);
  std::fclose(f);
  host_keymap_load(path.c_str());
  key(SDLK_F5, SDL_SCANCODE_F5);
  EXPECT_STREQ(host_osd_message(), "Quick save/load bindings conflict");
  std::remove(path.c_str());
}

TEST_F(HostEvents, GamepadsArriveAndLeave) {
  g_players[0].kind = SEAT_GAMEPAD;
  g_players[0].guid[0] = '\0';
  g_players[0].preferred_instance = -1;
  VirtualPad p = VirtualPad::attach("Event Pad", 0x6666, 0x0001);
  testing::internal::CaptureStdout();
  drain_host_events();  // the arrival opens it
  EXPECT_NE(testing::internal::GetCapturedStdout().find("opened controller for slot 1"), std::string::npos);
  ASSERT_NE(g_players[0].gamepad, nullptr);
  p.detach();
  drain_host_events();  // the removal closes it
  EXPECT_EQ(g_players[0].gamepad, nullptr);
}

TEST_F(HostEvents, AClosedWindowShutsDown) {
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
  drain_host_events();
  EXPECT_EQ(s_shutdown_code, 0);
}

}  // namespace

namespace {

TEST_F(HostEvents, ASuppressedButtonStaysHiddenUntilItsRelease) {
  auto button = [](Uint32 type) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.which = 0;
    return psx_local_mouse_event(&e);
  };
  psx_keybinds_suppress_control(1, 513);  // as a local mouse policy does for its click
  EXPECT_EQ(button(SDL_MOUSEBUTTONDOWN), 1);
  EXPECT_EQ(button(SDL_MOUSEBUTTONUP), 1);  // the release is hidden too, and ends it
  EXPECT_EQ(psx_keybinds_control_suppressed(1, 513), 0);
  EXPECT_EQ(button(SDL_MOUSEBUTTONDOWN), 0);
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  EXPECT_EQ(psx_local_mouse_event(&motion), 0);
}

}  // namespace
