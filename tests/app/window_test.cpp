// The game window on a private X server: the software present through SDL's
// OpenGL renderer, read back through the screenshot path, equals the VRAM
// picture doubled; key presses from the X server and an SDL virtual gamepad
// reach the emulated pad; the window title follows the FPS telemetry.
#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <string>

#include "../support/display_picture.h"
#include "../support/scratch_folder.h"
#include "../support/xvfb.h"
#include "app/frame_telemetry.h"
#include "app/host_deadline.h"
#include "app/host_events.h"
#include "app/host_frame_settings.h"
#include "app/host_present.h"
#include "app/host_window.h"
#include "app/input_seat.h"
#include "app/pad_sampling.h"
#include "app/present_shot.h"
#include "app/psx_keybinds.h"
#include "input_support.h"
#include "menus/host_osd.h"
#include "psx_debug.h"
#include "gpu/gpu.h"
#include "devices/sio.h"

namespace {

Xvfb* s_x = nullptr;

class GameWindow : public ScratchFolder {
 protected:
  GameWindow() : ScratchFolder("window_test") {}
  static void SetUpTestSuite() {
    s_x = new Xvfb();
    if (!s_x->ok()) return;
    setenv("DISPLAY", s_x->display().c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() {
    SDL_Quit();
    delete s_x;
    s_x = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(s_x && s_x->ok()) << "Xvfb did not start";
    ScratchFolder::SetUp();
    present_shot_set_folder(dir_.c_str());
    show_320x240_picture([](int x, int y) { return x * 97 + y * 131; });
    sio_init();
    sio_connect_pad(0);
    host_present_reset();
    g_video_aa = 0;  // nearest scaling: each pixel exactly doubled
    ASSERT_EQ(host_window_create("Vellum Tide", 0, nullptr), 0);
    for (int i = 0; i < 20; ++i) pump();
  }
  void TearDown() override {
    host_window_destroy();
    present_shot_set_folder(nullptr);
    ScratchFolder::TearDown();
  }
  static void pump() {
    drain_host_events();
    SDL_Delay(5);
  }
  unsigned long x11_window() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    EXPECT_TRUE(SDL_GetWindowWMInfo(sdl_window, &info));
    return info.info.x11.window;
  }
};

TEST_F(GameWindow, AScreenshotEqualsTheFrameDoubled) {
  ASSERT_EQ(present_shot_request("window.png"), 1);
  const int seq = present_shot_seq();
  host_frame_present();
  ASSERT_EQ(present_shot_seq(), seq + 1);
  ASSERT_EQ(present_shot_ok(), 1);
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load((dir_ + "/window.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  EXPECT_EQ(doubled_picture_mismatches(px), 0);
  stbi_image_free(px);
  unlink((dir_ + "/window.png").c_str());
}

// Smoothed (bilinear) scaling of the picture doubled: the window's last
// column and row are the picture's edge pixels blended only with their own
// neighbours, as a clamp-to-edge bilinear model gives them, never with
// black or with texels an earlier, larger frame left beside the picture.
TEST_F(GameWindow, TheLastColumnAndRowShowThePictureEdgeWhenSmoothed) {
  // A bright picture, so that a quarter of black beside it (a darker line)
  // is far outside the rounding of the filter.
  auto colour = [](int x, int y) {
    const int r = 20 + (x * 3 + y) % 12, g = 20 + (x + y * 5) % 11, b = 18 + (x * 7 + y * 3) % 13;
    return r | g << 5 | b << 10;
  };
  // An earlier, larger frame fills the texels beside the next picture.
  show_320x240_picture([](int, int) { return 0; });
  gpu_write_gp1(0x08000007);  // 640 x 480 interlaced
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) gpu_get_vram()[y * 1024 + x] = 0x001F;  // red
  g_video_aa = 1;
  host_frame_present();
  show_320x240_picture(colour);
  ASSERT_EQ(present_shot_request("smooth.png"), 1);
  host_frame_present();
  ASSERT_EQ(present_shot_ok(), 1);
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load((dir_ + "/smooth.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  std::string first;
  EXPECT_EQ(smoothed_edge_mismatches(px, colour, 3, &first), 0) << "first: " << first;
  stbi_image_free(px);
  unlink((dir_ + "/smooth.png").c_str());
}

TEST_F(GameWindow, KeysFromTheXServerPressThePad) {
  XKeys keys(s_x->display());
  ASSERT_TRUE(keys.ok());
  keys.focus(x11_window());
  for (int i = 0; i < 20 && !host_input_focused(); ++i) pump();
  ASSERT_TRUE(host_input_focused());
  set_player_device(&g_players[0], "keyboard", PAD_MODE_DIGITAL);
  psx_keybinds_reset_player(1);
  keys.key("Left", true);
  keys.key("x", true);
  for (int i = 0; i < 20 && !SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_LEFT]; ++i) pump();
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF & ~0x0080 & ~0x4000);  // Left and Cross
  keys.key("Left", false);
  keys.key("x", false);
  for (int i = 0; i < 20 && SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_LEFT]; ++i) pump();
  sample_pad_into_sio(-1);
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF);
  set_player_device(&g_players[0], "none", PAD_MODE_ANALOG);
}

TEST_F(GameWindow, AVirtualGamepadDrivesTheAnalogPad) {
  load_default_controller_map();
  VirtualPad pad = VirtualPad::attach("Window Pad", 0x8888, 0x0001);
  set_player_device(&g_players[0], "gamepad", PAD_MODE_ANALOG);
  g_controller_mode_locked = 1;
  for (int i = 0; i < 10 && !g_players[0].gamepad; ++i) pump();  // the arrival opens it
  ASSERT_NE(g_players[0].gamepad, nullptr);
  pad.axis(0, 32767);   // left stick right
  pad.axis(3, -32768);  // right stick up
  pad.button(1, true);  // east: Circle
  sample_pad_into_sio(-1);
  uint8_t sticks[4];
  sio_get_pad_sticks(0, sticks);
  EXPECT_EQ(sticks[0], 255);
  EXPECT_EQ(sticks[1], 128);
  EXPECT_EQ(sticks[2], 128);
  EXPECT_EQ(sticks[3], 0);
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF & ~0x2000);
  g_controller_mode_locked = 0;
  close_player(&g_players[0]);
  set_player_device(&g_players[0], "none", PAD_MODE_ANALOG);
  detach_all_virtual_pads();
}

TEST_F(GameWindow, TheTitleFollowsTheFpsTelemetry) {
  struct MsClock {
    uint64_t ms = 1000;
    static uint64_t counter(void* u) { return static_cast<MsClock*>(u)->ms; }
    static uint64_t frequency(void*) { return 1000; }
    static void sleep(void* u, uint32_t us) { static_cast<MsClock*>(u)->ms += us / 1000; }
  } clock;
  PsxHostClock c{MsClock::counter, MsClock::frequency, MsClock::sleep, &clock};
  psx_host_clock_install(&c);
  fps_readout_set(1);
  frame_telemetry_reset();
  s_frame_count = 0;
  fps_telemetry_tick();  // the base title is taken here
  const uint64_t base = clock.ms;
  for (int i = 0; i < 60; ++i) {
    ++s_frame_count;
    clock.ms = base + static_cast<uint64_t>(i + 1) * 1000 / 60;  // 60 frames in one second
    host_frame_present();
    testing::internal::CaptureStderr();
    fps_telemetry_tick();
    testing::internal::GetCapturedStderr();
  }
  const std::string title = SDL_GetWindowTitle(sdl_window);
  EXPECT_EQ(title.rfind("Vellum Tide  [Game 60 fps 1.00x] [Present ", 0), 0u) << title;
  // Another title change is overwritten by the next sample, which keeps the
  // base title of the first telemetry frame.
  SDL_SetWindowTitle(sdl_window, "something else");
  for (int i = 0; i < 60; ++i) {
    ++s_frame_count;
    clock.ms += 17;
    testing::internal::CaptureStderr();
    fps_telemetry_tick();
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(std::string(SDL_GetWindowTitle(sdl_window)).rfind("Vellum Tide  [Game ", 0), 0u);
  fps_readout_set(0);
  EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "Vellum Tide");
  psx_host_clock_install(nullptr);
}

}  // namespace
