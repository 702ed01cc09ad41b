// The Dear ImGui menu on the demo under OpenGL in a real window (Mesa on a
// private X server), the program run in this process on an injected clock:
// the provider attaches, F10 opens it and pauses the game through the host
// pause loop, the arrow keys change the volume through the host table (and
// settings.toml), the window shows the menu over the dimmed picture, Escape
// resumes the game exactly where it stood, and the menu's Quit ends the run.
#include <gtest/gtest.h>
#include <SDL.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/demo_program.h"
#include "../support/sdl_events.h"
#include "app/host_deadline.h"
#include "app/host_frame.h"
#include "app/host_overlay.h"
#include "app/host_setters.h"
#include "app/menu_host.h"
#include "app/present_shot.h"
#include "base/crc32.h"
#include "config/user_settings.h"
#include "core/memory.h"
#include "core/ram_geometry.h"
#include "menus/host_osd.h"
#include "menus/launcher_theme.h"
#include "menus/menu_host.h"

namespace fs = std::filesystem;

namespace {

UsClock s_clock;

uint32_t ram_crc() { return crc32_compute(memory_get_ram_ptr(), memory_get_ram_bytes()); }

constexpr uint64_t kOpenFrame = 300, kQuitFrame = 320;

struct Script {
  uint32_t ram_open = 0, ram_last = 0, ram_after = 0;
  int passes = 0;
  const char* pause_reason = nullptr;
  int volume_seen = -1, settings_volume = -1;
  fs::path root;
  bool shot_asked = false;
  std::vector<uint8_t> shown;  // the displayed frame at the shot (320 x 240 RGB)
  int shown_w = 0, shown_h = 0;
  uint64_t last_frame = 0;
  bool quit_asked = false;
} s;

void on_pass(int loop, uint64_t pass) {
  if (loop == 4 && host_frame_count() == kQuitFrame + 1 && pass == 0) {
    // Quit from the menu: System, its fourth row, two presses.
    tap(SDLK_DOWN);
    tap(SDLK_DOWN);
    tap(SDLK_RETURN);
    for (int i = 0; i < 3; ++i) tap(SDLK_DOWN);
    tap(SDLK_RETURN);
    tap(SDLK_RETURN);
    s.quit_asked = true;
    return;
  }
  if (loop != 4 || host_frame_count() != kOpenFrame + 1) return;
  ++s.passes;
  s.ram_last = ram_crc();
  if (pass == 0) {
    s.ram_open = ram_crc();
    s.pause_reason = psx_host_pause_reason();
    host_capture_display(s.shown, s.shown_w, s.shown_h);
    s.shot_asked = present_shot_request("imgui.png") != 0;
    tap(SDLK_DOWN);    // Audio
    tap(SDLK_RETURN);  // its page: Volume
    tap(SDLK_LEFT);    // 100 -> 95 through the session row
  } else if (pass == 1) {
    s.volume_seen = host_volume_get();
    const TavrunV4::UserSettings u = TavrunV4::load_user_settings(s.root / "settings.toml");
    s.settings_volume = u.has_volume ? u.volume : -1;
    tap(SDLK_ESCAPE);  // the section list
    tap(SDLK_ESCAPE);  // closed: the game resumes
  }
}

void on_frame() {
  const uint64_t f = host_frame_count();
  s.last_frame = f;
  if (f == kOpenFrame || f == kQuitFrame) tap(SDLK_F10);
  if (f == kOpenFrame + 1) s.ram_after = ram_crc();
}

TEST(MenusImGuiWindow, TheProviderPausesTheGameAndDrawsOverIt) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_menus_imgui");
  ASSERT_TRUE(win.ok()) << "no X server or scratch folder";
  s.root = win.root;
  PsxHostClock clock{UsClock::counter, UsClock::frequency, UsClock::sleep, &s_clock};
  psx_host_clock_install(&clock);
  // A registered provider attaches for any game (the built-in one offered
  // by itself only for games of several discs).
  ASSERT_EQ(psx_menu_set_provider(kelvane_ui_psx_menu_provider()), 1);
  mod_register_frame_hook(on_frame);
  pause_loop_set_observer(on_pass);
  const demoprog::Run run = demoprog::run(win.root, "\n[video]\nantialiasing = false\nrenderer = \"opengl\"\n", 330);
  pause_loop_set_observer(nullptr);
  psx_host_clock_install(nullptr);
  psx_menu_set_provider(nullptr);
  ASSERT_EQ(run.rc, 0) << run.out << run.err;
  ASSERT_NE(run.out.find("tavrun: OpenGL renderer active"), std::string::npos) << run.out << run.err;
  ASSERT_NE(run.out.find("tavrun: in-game menu ready (kelvane-ui)"), std::string::npos) << run.out;
  // The menu's Quit ended the run through the ordered stop, before the
  // frame limit.
  EXPECT_TRUE(s.quit_asked);
  EXPECT_NE(run.out.find("tavrun: stop requested (quit from the game menu)"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("tavrun: frame limit reached"), std::string::npos) << run.out;
  EXPECT_LT(s.last_frame, 330u);

  ASSERT_GE(s.passes, 2) << "the menu did not pause the game";
  ASSERT_NE(s.pause_reason, nullptr);
  EXPECT_STREQ(s.pause_reason, "overlay");
  EXPECT_EQ(s.volume_seen, 95);
  EXPECT_EQ(s.settings_volume, 95);
  EXPECT_EQ(s.ram_last, s.ram_open);
  EXPECT_EQ(s.ram_after, s.ram_open);

  // The picture of the first paused pass: outside the menu window the game
  // (each pixel doubled) dimmed by the backdrop, black at 150/255; in the
  // window's padding the look's background at 0.98 over it.
  ASSERT_TRUE(s.shot_asked);
  ASSERT_EQ(s.shown_w, 320);
  ASSERT_EQ(s.shown_h, 240);
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load((win.root / "screenshots" / "imgui.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr) << "no screenshot";
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  LauncherTheme t;
  launcher_theme_for_game(&t, "psx");
  const float bg[3] = {t.background.r * 255.0f, t.background.g * 255.0f, t.background.b * 255.0f};
  int outside = 0, outside_ok = 0, padding = 0, padding_ok = 0;
  for (int y = 0; y < 480; y += 7)
    for (int x = 0; x < 640; x += 7) {
      const bool out_of_window = x < 22 || x >= 618 || y < 22 || y >= 458;
      const bool in_padding = x >= 28 && x < 44 && y >= 120 && y < 380;
      if (!out_of_window && !in_padding) continue;
      const uint8_t* game = &s.shown[(static_cast<size_t>(y / 2) * 320 + x / 2) * 3];
      const unsigned char* got = px + (y * 640 + x) * 3;
      bool ok = true;
      for (int c = 0; c < 3; ++c) {
        const float dimmed = game[c] * 105.0f / 255.0f;
        const float want = out_of_window ? dimmed : bg[c] * 0.98f + dimmed * 0.02f;
        ok = ok && std::abs(got[c] - want) <= 2.0f;
      }
      if (out_of_window) ++outside, outside_ok += ok;
      else ++padding, padding_ok += ok;
    }
  stbi_image_free(px);
  EXPECT_GT(outside, 100);
  EXPECT_EQ(outside_ok, outside);
  EXPECT_GT(padding, 50);
  EXPECT_EQ(padding_ok, padding);
}

}  // namespace
