// A 24-bit picture (the form movies take) through the Vulkan renderer on
// lavapipe, in a real window on a private X server, the program running
// the demo in this process: from frame 100 on, each frame ends with the
// display switched to 24-bit over a picture of 24-bit columns of changing
// colours. With smoothing on, the movie filter "nearest" shows each
// of the 320 columns as two equal window pixels; once the filter is
// "bilinear" the neighbours are blended in, so those pairs differ. The
// window is read back from the server.
#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/demo_program.h"
#include "app/host_frame.h"
#include "app/host_look.h"
#include "app/host_setters.h"
#include "app/host_window.h"
#include "gpu/gpu.h"

namespace fs = std::filesystem;

namespace {

const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

struct Script {
  std::string display;
  // Per filter (0 nearest, 1 bilinear): frames whose window was read, and
  // window pixel pairs (2k, 2k + 1) in the middle of the picture with how
  // many of them are equal.
  int frames[2] = {0, 0};
  long pairs[2] = {0, 0}, equal[2] = {0, 0};
  std::string why;  // what the last look at the window found
} s;

unsigned long x11_window() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  return SDL_GetWindowWMInfo(sdl_window, &info) ? info.info.x11.window : 0;
}

// 320 x 240 pixels of 24 bits at the display's origin, each column of its
// own colour so that a column's two neighbours differ (the
// phase changes every frame, so that every frame is a new picture).
void show_stripes(const GpuDisplayInfo& info, int phase) {
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(info.display_y << 16 | info.display_x);
  gpu_write_gp0(240u << 16 | 480u);  // 480 halfwords per row
  std::vector<uint8_t> row(960);
  for (int x = 0; x < 320; ++x)
    for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<uint8_t>((x * 53 + phase * 7 + c * 90) & 255);
  for (int y = 0; y < 240; ++y)
    for (int i = 0; i < 960; i += 4)
      gpu_write_gp0(row[i] | row[i + 1] << 8 | static_cast<uint32_t>(row[i + 2]) << 16 |
                    static_cast<uint32_t>(row[i + 3]) << 24);
  gpu_write_gp1(0x08000011);  // 320 x 240, NTSC, 24-bit
}

// Frames 100-114 with the configured filter ("nearest"), read at 110-114;
// then the filter becomes "bilinear" as a live look change sets it, read
// at 125-129.
void on_frame() {
  const uint64_t f = host_frame_count();
  if (f < 100 || f > 130) return;
  if (f == 115) g_video_fmv_filter = 1;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  const int k = f >= 110 && f <= 114 ? 0 : f >= 125 && f <= 129 ? 1 : -1;
  if (k >= 0) s.why = "depth24 " + std::to_string(info.depth24);
  if (k >= 0 && info.depth24) {
    // What the window shows now: the picture presented at the last frame.
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    const bool read = x_window_rgb(s.display, x11_window(), &w, &h, &rgb);
    s.why = "read " + std::to_string(read) + " " + std::to_string(w) + " x " + std::to_string(h);
    if (read && w == 640) {
      ++s.frames[k];
      for (int y = h / 4; y < 3 * h / 4; ++y) {
        const unsigned char* row = &rgb[static_cast<size_t>(y) * w * 3];
        for (int x = 64; x + 1 < w - 64; x += 2) {
          ++s.pairs[k];
          s.equal[k] += row[x * 3] == row[x * 3 + 3] && row[x * 3 + 1] == row[x * 3 + 4] && row[x * 3 + 2] == row[x * 3 + 5];
        }
      }
    }
  }
  show_stripes(info, static_cast<int>(f & 1));
}

TEST(VkMovieWindow, TheMovieFilterSmoothsA24BitPictureUnderVulkan) {
  if (!fs::exists(kIcd)) {
    if (std::getenv("CI")) FAIL() << "lavapipe is missing in CI";
    GTEST_SKIP() << "no lavapipe ICD on this machine";
  }
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_vk_movie");
  ASSERT_TRUE(win.ok()) << "no X server, keyboard or scratch folder";
  s.display = win.x.display();
  setenv("VK_ICD_FILENAMES", kIcd, 1);
  mod_register_frame_hook(on_frame);
  const demoprog::Run run = demoprog::run(
      win.root, "\n[video]\nantialiasing = true\nrenderer = \"vulkan\"\nfmv_filter = \"nearest\"\n", 135);
  unsetenv("VK_ICD_FILENAMES");
  ASSERT_EQ(run.rc, 0) << run.out << run.err;
  ASSERT_NE(run.out.find("tavrun: Vulkan renderer active"), std::string::npos) << run.out;
  ASSERT_GT(s.frames[0], 0) << s.why;
  ASSERT_GT(s.frames[1], 0) << s.why;
  const double nearest = 100.0 * static_cast<double>(s.equal[0]) / static_cast<double>(s.pairs[0]);
  const double bilinear = 100.0 * static_cast<double>(s.equal[1]) / static_cast<double>(s.pairs[1]);
  EXPECT_GT(nearest, 99.0) << "nearest keeps every column whole";
  EXPECT_LT(bilinear, 60.0) << "bilinear blends neighbouring columns (nearest " << nearest << "%)";
}

}  // namespace
