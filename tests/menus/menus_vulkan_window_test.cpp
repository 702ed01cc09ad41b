// The menus over the Vulkan picture: the demo in a real window on a private
// X server with Mesa's lavapipe, the program run in this process. Real key
// presses (XTest) open the save-state menu (F7) and the fallback menu
// (F10); while each holds the game, the window on the server shows the
// menu's own picture, centred, and follows it when a key moves the
// selection; Escape closes it and the game goes on.
#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/demo_program.h"
#include "app/host_frame.h"
#include "app/host_setters.h"
#include "app/host_window.h"
#include "app/menu_host.h"
#include "menus/runtime_menu.h"
#include "menus/savestate_menu.h"

namespace fs = std::filesystem;

namespace {

const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr uint64_t kSlotKeyFrame = 300, kMenuKeyFrame = 400;
constexpr uint64_t kMaxPasses = 400;

struct Script {
  XKeys* keys = nullptr;
  std::string display;
  // Per loop (1 fallback, 2 slot menu): the passes seen; the pass at which
  // the window first showed the menu, then the pass at which it showed the
  // menu again after a key moved its selection; the smallest mismatch seen.
  int passes[3] = {0, 0, 0};
  int shown_at[3] = {-1, -1, -1}, moved_at[3] = {-1, -1, -1};
  int least_mismatch[3] = {-1, -1, -1};
  std::vector<uint32_t> first[3];
  bool picture_changed[3] = {false, false, false};
  int closed[3] = {0, 0, 0};
  uint64_t frames_after_menu = 0;
} s;

unsigned long x11_window() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  return SDL_GetWindowWMInfo(sdl_window, &info) ? info.info.x11.window : 0;
}

// Pixels of the 640 x 480 menu picture that differ from the window's
// centred rectangle; -1 when the window cannot be read.
int mismatches(const uint32_t* menu, int mw, int mh) {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  if (!x_window_rgb(s.display, x11_window(), &w, &h, &rgb) || w < mw || h < mh) return -1;
  const int x0 = (w - mw) / 2, y0 = (h - mh) / 2;
  int bad = 0;
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x) {
      const unsigned char* p = &rgb[(static_cast<size_t>(y0 + y) * w + x0 + x) * 3];
      const uint32_t m = menu[static_cast<size_t>(y) * mw + x];
      bad += p[0] != ((m >> 16) & 255) || p[1] != ((m >> 8) & 255) || p[2] != (m & 255);
    }
  return bad;
}

void on_pass(int loop, uint64_t pass) {
  if (loop != 1 && loop != 2) return;
  ++s.passes[loop];
  if (pass == 0) {
    // The opening key goes up; the menus ignore its release.
    s.keys->key(loop == 1 ? "F10" : "F7", false);
    return;
  }
  if (s.closed[loop]) return;
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  const int have = loop == 1 ? psx_runtime_menu_overlay_image(&px, &w, &h) : psx_savestate_menu_overlay_image(&px, &w, &h);
  const int bad = have && px ? mismatches(px, w, h) : -1;
  if (bad >= 0 && (s.least_mismatch[loop] < 0 || bad < s.least_mismatch[loop])) s.least_mismatch[loop] = bad;
  if (bad == 0 && s.shown_at[loop] < 0) {
    // Shown: a key moves the selection (Down a row; slot 3), so the next
    // picture differs and must reach the window too.
    s.shown_at[loop] = static_cast<int>(pass);
    s.first[loop].assign(px, px + static_cast<size_t>(w) * h);
    const char* key = loop == 1 ? "Down" : "3";
    s.keys->key(key, true);
    s.keys->key(key, false);
  } else if (bad == 0 && s.shown_at[loop] >= 0 && s.moved_at[loop] < 0 &&
             s.first[loop] != std::vector<uint32_t>(px, px + static_cast<size_t>(w) * h)) {
    s.moved_at[loop] = static_cast<int>(pass);
    s.picture_changed[loop] = true;
  }
  if (s.moved_at[loop] >= 0 || pass >= kMaxPasses) {
    s.closed[loop] = 1;
    s.keys->key("Escape", true);
    s.keys->key("Escape", false);
  }
}

void on_frame() {
  const uint64_t f = host_frame_count();
  if (f == 5) s.keys->focus(x11_window());
  if (f == kSlotKeyFrame) s.keys->key("F7", true);
  if (f == kMenuKeyFrame) s.keys->key("F10", true);
  if (f > kMenuKeyFrame && s.closed[1]) ++s.frames_after_menu;
}

TEST(MenusVulkanWindow, BothMenusShowOverTheVulkanPicture) {
  if (!fs::exists(kIcd)) {
    if (std::getenv("CI")) FAIL() << "lavapipe is missing in CI";
    GTEST_SKIP() << "no lavapipe ICD on this machine";
  }
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_menus_vulkan");
  ASSERT_TRUE(win.ok()) << "no X server, keyboard or scratch folder";
  s.keys = win.keys.get();
  s.display = win.x.display();
  setenv("VK_ICD_FILENAMES", kIcd, 1);
  mod_register_frame_hook(on_frame);
  pause_loop_set_observer(on_pass);
  const demoprog::Run run = demoprog::run(win.root, "\n[video]\nantialiasing = false\nrenderer = \"vulkan\"\n", 480);
  pause_loop_set_observer(nullptr);
  unsetenv("VK_ICD_FILENAMES");
  ASSERT_EQ(run.rc, 0) << run.out << run.err;
  ASSERT_NE(run.out.find("tavrun: Vulkan renderer active"), std::string::npos) << run.out;
  ASSERT_NE(run.out.find("tavrun: frame limit reached after 480 frames"), std::string::npos) << run.out;

  for (int loop : {2, 1}) {
    const char* name = loop == 1 ? "fallback menu" : "save-state menu";
    ASSERT_GT(s.passes[loop], 0) << "the " << name << " never opened";
    EXPECT_GE(s.shown_at[loop], 1) << "the window never showed the " << name << " (least mismatch "
                                   << s.least_mismatch[loop] << " pixels)";
    EXPECT_GT(s.moved_at[loop], s.shown_at[loop]) << "the window did not follow the " << name << "'s selection";
    EXPECT_TRUE(s.picture_changed[loop]) << name;
    EXPECT_EQ(s.closed[loop], 1) << name;
  }
  EXPECT_GT(s.frames_after_menu, 0u) << "the game did not go on after the menu";
}

}  // namespace
