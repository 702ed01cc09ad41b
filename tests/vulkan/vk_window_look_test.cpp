// What the player sees in the window under each renderer, read back from a
// private X server (Mesa's llvmpipe for OpenGL, lavapipe for Vulkan), the
// demo in a 1280 x 960 window, each run in a child process of its own (the
// program's state is one per process):
// - the same colours under the three renderers: each 5-bit channel c shows
//   as (c << 3) | (c >> 2), drawn or filled (31 as 255);
// - the notices at the window's 480-line multiple (2 here), 16 pixels in
//   from the top-left corner, under the three renderers;
// - Vulkan chosen where it cannot start: the game plays with OpenGL and the
//   window shows the notice that says why.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/demo_program.h"
#include "app/host_frame.h"
#include "app/host_setters.h"
#include "app/host_window.h"
#include "gpu/gpu.h"
#include "menus/host_osd.h"

namespace fs = std::filesystem;

namespace {

const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr int kFrames = 200;
constexpr uint64_t kFirstLook = 60;

// What the child saw: the frame at which the window first showed the
// colour bars right (-1 never) and the fewest bars it got wrong; the same
// for the notice's picture (pixels missing).
struct Seen {
  std::string display;
  bool bars = false;        // draw and check the colour bars
  std::string notice;       // the notice to look for ("" the one this test pushes)
  long bars_at = -1, bars_bad = -1;
  long notice_at = -1, notice_bad = -1;
} s;

using demoprog::x11_window;

uint32_t wide5(uint32_t c) { return c << 3 | c >> 2; }

// The bars drawn over the displayed picture (320 x 240): on the top half
// 32 flat rectangles 10 wide, red level c at x 10c; on the bottom half 20
// VRAM fills 16 wide (fills are 16-pixel aligned), red level 12 + i at
// x 16i.
void draw_bars(const GpuDisplayInfo& d) {
  const uint32_t x0 = d.display_x, y0 = d.display_y;
  gpu_write_gp0(0xE3000000u | y0 << 10 | x0);
  gpu_write_gp0(0xE4000000u | (y0 + 239) << 10 | (x0 + 319));
  gpu_write_gp0(0xE5000000u | y0 << 11 | x0);
  for (uint32_t c = 0; c < 32; ++c) {
    gpu_write_gp0(0x60000000u | c << 3);
    gpu_write_gp0(10 * c);
    gpu_write_gp0(120u << 16 | 10u);
  }
  for (uint32_t i = 0; i < 20; ++i) {
    gpu_write_gp0(0x02000000u | (12 + i) << 3);
    gpu_write_gp0((y0 + 120) << 16 | (x0 + 16 * i));
    gpu_write_gp0(120u << 16 | 16u);
  }
}

// Bars the window shows wrongly (each read at its middle, 4 window pixels
// a VRAM pixel); -1 unread.
long bars_wrong(const std::vector<unsigned char>& rgb, int w, int h) {
  if (w != 1280 || h != 960) return -1;
  auto red_at = [&](int x, int y) {
    const unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    return p[1] == 0 && p[2] == 0 ? static_cast<long>(p[0]) : -1L;
  };
  long bad = 0;
  for (uint32_t c = 0; c < 32; ++c) bad += red_at(40 * static_cast<int>(c) + 20, 300) != wide5(c);
  for (uint32_t i = 0; i < 20; ++i) bad += red_at(64 * static_cast<int>(i) + 32, 800) != wide5(12 + i);
  return bad;
}

void on_frame() {
  const uint64_t f = host_frame_count();
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  if (s.bars) draw_bars(d);
  if (s.notice.empty() && f == kFirstLook - 20) host_osd_push("Colours and notices", 60000);
  if (f < kFirstLook || ((!s.bars || s.bars_at >= 0) && s.notice_at >= 0)) return;
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  if (!x_window_rgb(s.display, x11_window(), &w, &h, &rgb)) return;
  // The window shows what the last frame presented.
  if (s.bars && s.bars_at < 0) {
    const long bad = bars_wrong(rgb, w, h);
    if (bad >= 0 && (s.bars_bad < 0 || bad < s.bars_bad)) s.bars_bad = bad;
    if (bad == 0) s.bars_at = static_cast<long>(f);
  }
  const std::string shown = host_osd_message();
  if (s.notice_at < 0 && (s.notice.empty() || shown == s.notice)) {
    const long bad = demoprog::notice_mismatches(rgb, w, h, 0);
    if (bad >= 0 && (s.notice_bad < 0 || bad < s.notice_bad)) s.notice_bad = bad;
    if (bad == 0) s.notice_at = static_cast<long>(f);
  }
}

struct Child {
  int status = -1;
  long bars_at = -1, bars_bad = -1, notice_at = -1, notice_bad = -1;
  std::string out;
};

// The demo with `renderer` chosen in a child, the environment's `env`
// pairs set; what it saw and printed.
Child run_child(const std::string& renderer, const fs::path& root, const std::string& display, bool bars,
                const std::string& notice, const std::vector<std::pair<const char*, const char*>>& env) {
  const demoprog::ChildReport r = demoprog::run_in_child(
      root, renderer, "\n[video]\nantialiasing = false\nwindow_width = 1280\nrenderer = \"" + renderer + "\"\n",
      kFrames,
      [&] {
        s.display = display;
        s.bars = bars;
        s.notice = notice;
        setenv("VK_ICD_FILENAMES", kIcd, 1);
        for (const auto& [k, v] : env) setenv(k, v, 1);
        mod_register_frame_hook(on_frame);
      },
      [] {
        return std::to_string(s.bars_at) + " " + std::to_string(s.bars_bad) + " " + std::to_string(s.notice_at) +
               " " + std::to_string(s.notice_bad);
      });
  Child c;
  c.status = r.status;
  c.out = r.out;
  std::sscanf(r.report.c_str(), "%ld %ld %ld %ld", &c.bars_at, &c.bars_bad, &c.notice_at, &c.notice_bad);
  return c;
}

// The private X server with room for the 1280 x 960 window, and a scratch
// folder.
struct Screen {
  Xvfb x{"1600x1200x24"};
  fs::path root;
  Screen() {
    if (x.ok()) {
      setenv("DISPLAY", x.display().c_str(), 1);
      unsetenv("SDL_VIDEODRIVER");
    }
    std::string tmpl = (fs::temp_directory_path() / "tav_vk_look_XXXXXX").string();
    if (mkdtemp(tmpl.data())) root = tmpl;
  }
  ~Screen() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
    unsetenv("DISPLAY");
  }
};

TEST(VkWindowLook, TheThreeRenderersShowOneColourAndTheNoticeAtTheWindowsScale) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  Screen screen;
  ASSERT_TRUE(screen.x.ok() && !screen.root.empty()) << "no X server or scratch folder";
  for (const demoprog::RendererRun& c : demoprog::kRendererRuns) {
    if (std::string(c.renderer) == "vulkan" && !fs::exists(kIcd)) {
      if (std::getenv("CI")) ADD_FAILURE() << "lavapipe is missing in CI";
      continue;
    }
    const Child r = run_child(c.renderer, screen.root, screen.x.display(), true, "", {});
    ASSERT_EQ(r.status, 0) << c.renderer << "\n" << r.out;
    EXPECT_NE(r.out.find(c.active), std::string::npos) << c.renderer << "\n" << r.out;
    EXPECT_GE(r.bars_at, static_cast<long>(kFirstLook))
        << c.renderer << ": the window never showed every bar's colour (fewest wrong " << r.bars_bad << " of 52)";
    EXPECT_GE(r.notice_at, static_cast<long>(kFirstLook))
        << c.renderer << ": the window never showed the notice at twice its size (fewest pixels missing "
        << r.notice_bad << ")";
  }
}

TEST(VkWindowLook, VulkanChosenWhereItCannotStartPlaysWithOpenGLAndSaysWhyOnScreen) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  Screen screen;
  ASSERT_TRUE(screen.x.ok() && !screen.root.empty()) << "no X server or scratch folder";
  const std::string why = "SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)";
  const Child r = run_child("vulkan", screen.root, screen.x.display(), false,
                            "Vulkan could not start: " + why + ". Playing with OpenGL.",
                            {{"SDL_VULKAN_LIBRARY", "/nonexistent/libvulkan.so.1"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("tavrun: Vulkan renderer unavailable (" + why + "); starting with OpenGL"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("tavrun: OpenGL renderer active"), std::string::npos) << r.out;
  EXPECT_GE(r.notice_at, static_cast<long>(kFirstLook))
      << "the window never showed the notice (fewest pixels missing " << r.notice_bad << ")\n"
      << r.out;
}

}  // namespace
