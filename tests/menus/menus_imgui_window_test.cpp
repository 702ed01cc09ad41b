// The Dear ImGui menu on the demo under OpenGL in a real window (Mesa on a
// private X server), the program run in this process on an injected clock:
// the provider attaches, F10 opens it and pauses the game through the host
// pause loop, the arrow keys change the volume through the host table (and
// settings.toml), the window shows the menu over the dimmed picture, the
// keyboard reaches the menu's ImGui context through the SDL2 platform
// backend, Escape resumes the game exactly where it stood, and the menu's
// Quit ends the run. Left to itself, the built-in provider leaves a game
// of one disc to the fallback menu, which then shows under OpenGL, and
// attaches by itself for a game of two discs. An attach lasts as long as
// the process, so each test needs a process of its own (ctest runs each
// test alone).
#include <gtest/gtest.h>
#include <SDL.h>
#include <stb/stb_image.h>

#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../support/demo_program.h"
#include "../support/screenshot_compare.h"
#include "../support/sdl_events.h"
#include "app/disc_tray.h"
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
#include "menus/runtime_menu.h"
#include "menus/runtime_ui.h"

namespace kvu_psx {
std::mutex& lock();
ImGuiContext* context();
KelvaneRuntimeUi* model();
}  // namespace kvu_psx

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
  // The menu's ImGui context as the SDL2 backend left it.
  std::string platform_backend;
  bool a_down_open = false, a_down_closed = true;
} s;

// Whether the menu's ImGui context holds a key down, and the name of its
// platform backend.
bool imgui_key_down(SDL_Scancode key, std::string* backend = nullptr) {
  ImGuiContext* ctx = kvu_psx::context();
  if (!ctx) return false;
  std::lock_guard<std::mutex> hold(kvu_psx::lock());
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(ctx);
  const ImGuiIO& io = ImGui::GetIO();
  const bool down = io.KeysDown[key];
  if (backend) *backend = io.BackendPlatformName ? io.BackendPlatformName : "";
  ImGui::SetCurrentContext(previous);
  return down;
}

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
    push_key(SDLK_a, true);  // held: a key the menu's codes do not use
  } else if (pass == 2) {
    s.a_down_open = imgui_key_down(SDL_SCANCODE_A, &s.platform_backend);
    tap(SDLK_ESCAPE);         // the section list
    tap(SDLK_ESCAPE);         // closed: the game resumes
    push_key(SDLK_a, false);  // let go with the menu closed
  }
}

void on_frame() {
  const uint64_t f = host_frame_count();
  s.last_frame = f;
  if (f == kOpenFrame || f == kQuitFrame) tap(SDLK_F10);
  if (f == kOpenFrame + 1) s.ram_after = ram_crc();
  if (f == kOpenFrame + 2) s.a_down_closed = imgui_key_down(SDL_SCANCODE_A);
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

  ASSERT_GE(s.passes, 3) << "the menu did not pause the game";
  ASSERT_NE(s.pause_reason, nullptr);
  EXPECT_STREQ(s.pause_reason, "overlay");
  EXPECT_EQ(s.volume_seen, 95);
  EXPECT_EQ(s.settings_volume, 95);
  EXPECT_EQ(s.ram_last, s.ram_open);
  EXPECT_EQ(s.ram_after, s.ram_open);
  // The keyboard reached the menu's ImGui context through the SDL2 backend:
  // a key held while the menu was open, its release after it closed.
  EXPECT_EQ(s.platform_backend, "imgui_impl_sdl");
  EXPECT_TRUE(s.a_down_open);
  EXPECT_FALSE(s.a_down_closed);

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

// The fallback menu of a one-disc game under OpenGL: the built-in provider
// is offered (none registered) and refuses the game, so F10 opens the
// fallback menu, whose loop holds the game, and the window shows its
// picture over the whole window.
struct Fallback {
  uint32_t ram_open = 0, ram_last = 0;
  int passes = 0;
  bool open_seen = false;
  std::vector<uint32_t> picture;
  bool shot_asked = false;
  bool closed_after = false;
} fb;

constexpr uint64_t kFallbackFrame = 60;

void fallback_frame() {
  const uint64_t n = host_frame_count();
  if (n == kFallbackFrame) tap(SDLK_F10);
  if (n == kFallbackFrame + 2) fb.closed_after = !psx_runtime_menu_is_open();
}

void fallback_pass(int loop, uint64_t pass) {
  if (loop != 1) {
    tap(SDLK_ESCAPE);  // another menu: closed, so that the run goes on and the test fails
    return;
  }
  ++fb.passes;
  fb.ram_last = ram_crc();
  if (pass == 0) {
    fb.ram_open = ram_crc();
    fb.open_seen = psx_runtime_menu_is_open() != 0;
  } else if (pass == 1) {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (psx_runtime_menu_overlay_image(&px, &w, &h) && w == 640 && h == 480) fb.picture.assign(px, px + w * h);
    fb.shot_asked = present_shot_request("fallback.png") != 0;  // this pass's present
  } else if (pass == 2) {
    tap(SDLK_ESCAPE);  // back on the section list closes the menu
  }
}

TEST(MenusImGuiWindow, AOneDiscGameWithoutARegisteredProviderGetsTheFallbackMenu) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_menus_fallback_gl");
  ASSERT_TRUE(win.ok()) << "no X server or scratch folder";
  PsxHostClock clock{UsClock::counter, UsClock::frequency, UsClock::sleep, &s_clock};
  psx_host_clock_install(&clock);
  ASSERT_EQ(psx_menu_set_provider(nullptr), 1);
  mod_register_frame_hook(fallback_frame);
  pause_loop_set_observer(fallback_pass);
  const demoprog::Run run = demoprog::run(win.root, "\n[video]\nantialiasing = false\nrenderer = \"opengl\"\n", 70,
                                          false, demoprog::one_disc);
  pause_loop_set_observer(nullptr);
  psx_host_clock_install(nullptr);
  ASSERT_EQ(run.rc, 0) << run.out << run.err;
  ASSERT_NE(run.out.find("tavrun: OpenGL renderer active"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.out.find("tavrun: in-game menu ready"), std::string::npos) << run.out;
  EXPECT_TRUE(fb.open_seen);
  ASSERT_GE(fb.passes, 3) << "the fallback menu did not hold the game";
  EXPECT_EQ(fb.ram_last, fb.ram_open);
  EXPECT_TRUE(fb.closed_after);

  // The shot of the second pass is the menu picture, laid over the whole
  // 640 x 480 window.
  ASSERT_TRUE(fb.shot_asked);
  ASSERT_EQ(fb.picture.size(), 640u * 480u);
  EXPECT_EQ(screenshot_mismatches(win.root / "screenshots" / "fallback.png", fb.picture, 640, 480), 0);
}

// A game of two discs (the demo's own set): with no provider registered the
// built-in ImGui menu attaches by itself; its sections come in the order of a two-disc game,
// and choosing disc 2 and inserting it closes the menu and changes the disc.
struct TwoDiscs {
  std::vector<std::string> sections;
  const char* pause_reason = nullptr;
  int passes = 0;
  int mounted_before = -1, mounted_after = -1, count = -1;
} td;

constexpr uint64_t kTwoDiscFrame = 60, kTwoDiscEnd = 160;

void two_disc_frame() {
  const uint64_t n = host_frame_count();
  if (n == kTwoDiscFrame) {
    td.mounted_before = psx_disc_tray_mounted_disc();
    td.count = psx_disc_tray_disc_count();
    tap(SDLK_F10);
  }
  if (n == kTwoDiscEnd - 1) td.mounted_after = psx_disc_tray_mounted_disc();
}

void two_disc_pass(int loop, uint64_t pass) {
  if (loop != 4) {
    tap(SDLK_ESCAPE);  // another menu: closed, so that the run goes on and the test fails
    return;
  }
  ++td.passes;
  if (pass != 0) return;
  td.pause_reason = psx_host_pause_reason();
  {
    std::lock_guard<std::mutex> hold(kvu_psx::lock());
    const KelvaneRuntimeUi* ui = kvu_psx::model();
    for (size_t i = 0; ui && i < kelvane_runtime_ui_section_count(ui); ++i)
      td.sections.emplace_back(kelvane_runtime_ui_section_name(ui, i));
  }
  for (int i = 0; i < 4; ++i) tap(SDLK_DOWN);  // Disc
  tap(SDLK_RETURN);                            // its page: Selected disc
  tap(SDLK_RIGHT);                             // disc 2
  tap(SDLK_DOWN);                              // Insert disc and resume
  tap(SDLK_RETURN);
}

TEST(MenusImGuiWindow, AGameOfTwoDiscsGetsTheBuiltInMenuByItself) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_menus_two_discs");
  ASSERT_TRUE(win.ok()) << "no X server or scratch folder";
  PsxHostClock clock{UsClock::counter, UsClock::frequency, UsClock::sleep, &s_clock};
  psx_host_clock_install(&clock);
  ASSERT_EQ(psx_menu_set_provider(nullptr), 1);
  mod_register_frame_hook(two_disc_frame);
  pause_loop_set_observer(two_disc_pass);
  const demoprog::Run run = demoprog::run(win.root, "\n[video]\nantialiasing = false\nrenderer = \"opengl\"\n",
                                          static_cast<int>(kTwoDiscEnd));
  pause_loop_set_observer(nullptr);
  psx_host_clock_install(nullptr);
  ASSERT_EQ(run.rc, 0) << run.out << run.err;
  ASSERT_NE(run.out.find("tavrun: in-game menu ready (kelvane-ui)"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(td.count, 2);
  EXPECT_EQ(td.mounted_before, 1);
  ASSERT_GE(td.passes, 1) << "the menu did not pause the game";
  ASSERT_NE(td.pause_reason, nullptr);
  EXPECT_STREQ(td.pause_reason, "overlay");
  const std::vector<std::string> want = {"Display", "Audio", "System", "Graphics", "Disc", "Input"};
  EXPECT_EQ(td.sections, want);
  EXPECT_NE(run.out.find("tavrun: in-game menu disc 2 -> 0"), std::string::npos) << run.out;
  EXPECT_EQ(td.mounted_after, 2);
}

}  // namespace
