// The Vulkan backend for real: Mesa's lavapipe on a private X server, with
// the Khronos validation layer switched on (any error it reports fails the
// test). The software renderer, an independent model, gives every expected
// VRAM word; presentation is checked against hand-worked rectangles.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../support/gpu_scenes.h"
#include "../support/xvfb.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/triangle_walk.h"
#include "platform/process.h"
#include "vulkan/vk_renderer.h"

namespace {

namespace fs = std::filesystem;
using namespace gpu_scenes;

const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

Xvfb* s_x = nullptr;
SDL_Window* s_win = nullptr;
std::string s_start_log;
int s_started = 0;
GpuHostHooks s_hooks{};

class VulkanEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!fs::exists(kIcd)) return;
    s_x = new Xvfb();
    if (!s_x->ok()) return;
    setenv("DISPLAY", s_x->display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("VK_ICD_FILENAMES", kIcd, 1);
    setenv("PSX_VK_VALIDATE", "1", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    s_win = SDL_CreateWindow("vulkan test", 0, 0, 1280, 1024, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
    if (!s_win) return;
    s_hooks.vk_backend_get = vk_backend_get;
    gpu_set_host_hooks(&s_hooks);
    gr_set_backend(2);
    gr_set_scale(1);
    gpu_init();
    testing::internal::CaptureStdout();
    s_started = vk_renderer_init_context(s_win);
    s_start_log = testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    vk_renderer_shutdown();
    gr_set_backend(0);
    gpu_set_host_hooks(nullptr);
    if (s_win) SDL_DestroyWindow(s_win);
    SDL_Quit();
    delete s_x;
  }
};
const ::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new VulkanEnvironment);

class VkRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kIcd)) {
      if (std::getenv("CI")) FAIL() << "lavapipe is missing in CI";
      GTEST_SKIP() << "no lavapipe ICD on this machine";
    }
    ASSERT_EQ(s_started, 1) << s_start_log;
    ASSERT_EQ(vk_renderer_validation_active(), 1) << "the validation layer is part of every run";
    errors_ = vk_renderer_validation_errors();
  }
  void TearDown() override {
    if (s_started) {
      EXPECT_EQ(vk_renderer_validation_errors(), errors_) << "the validation layer reported errors";
    }
    g_prepare = prepare_software;
  }
  static void prepare_software() {
    gpu_set_host_hooks(nullptr);
    gr_set_backend(0);
    gpu_init();
  }
  static void prepare_vulkan() {
    gpu_set_host_hooks(&s_hooks);
    gr_set_backend(2);
    gpu_init();
  }
  // Starts the renderer again on window at scale: 1 started (the log is
  // kept in s_start_log); the validation count starts afresh.
  int restart(SDL_Window* window, int scale) {
    vk_renderer_shutdown();
    EXPECT_EQ(vk_renderer_validation_errors(), errors_) << "the shutdown left objects or misused them";
    gr_set_backend(2);
    gr_set_scale(scale);
    testing::internal::CaptureStdout();
    s_started = vk_renderer_init_context(window);
    s_start_log = testing::internal::GetCapturedStdout();
    errors_ = vk_renderer_validation_errors();
    return s_started;
  }
  uint64_t errors_ = 0;
};

std::vector<uint16_t> vram_copy() { return std::vector<uint16_t>(gpu_get_vram(), gpu_get_vram() + 1024 * 512); }

int differences(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, std::string* first) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) {
      if (!n) *first = "(" + std::to_string(i % 1024) + ", " + std::to_string(i / 1024) + ")";
      ++n;
    }
  return n;
}

TEST_F(VkRenderer, StartsOnLavapipeAndSaysSo) {
  EXPECT_NE(s_start_log.find("tavrun: vulkan: device = llvmpipe"), std::string::npos) << s_start_log;
  EXPECT_NE(s_start_log.find("tavrun: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready"),
            std::string::npos)
      << s_start_log;
  EXPECT_EQ(vk_renderer_ready(), 1);
  EXPECT_STREQ(gr_current_table()->name, "vulkan");
}

TEST_F(VkRenderer, AnUploadThenAReadBackReturnsEveryWord) {
  prepare_vulkan();
  std::mt19937 rng(47);
  std::vector<uint16_t> words(1024 * 512);
  for (uint16_t& w : words) w = static_cast<uint16_t>(rng());
  gr_vram_transfer_in(0, 0, 1024, 512, words.data());
  vk_renderer_sync_cpu();
  std::vector<uint16_t> colour(1024 * 512), raw(1024 * 512);
  ASSERT_EQ(vk_renderer_read_gpu_vram(colour.data()), 1);
  ASSERT_EQ(vk_renderer_read_raw_mirror(raw.data()), 1);
  std::string at;
  EXPECT_EQ(differences(words, colour, &at), 0) << "colour image, first at " << at;
  EXPECT_EQ(differences(words, raw, &at), 0) << "raw mirror, first at " << at;
  // A transfer that wraps at the right edge reaches both of its pieces.
  std::vector<uint16_t> strip(48 * 2, 0x7FFF);
  gr_vram_transfer_in(1000, 100, 48, 2, strip.data());
  ASSERT_EQ(vk_renderer_read_gpu_vram(colour.data()), 1);
  EXPECT_EQ(colour[100 * 1024 + 1023], 0x7FFF);
  EXPECT_EQ(colour[101 * 1024 + 23], 0x7FFF);
  EXPECT_EQ(colour[101 * 1024 + 24], words[101 * 1024 + 24]);
}

// The renderers' primitive table (every GP0 draw, the four semi-
// transparency modes with STP texels, mask set and check, 4-, 8- and 15-bit
// textures, VRAM traffic between draws, the textured scenes filtered). The
// blend scene sets the GPU's dither bit: the software renderer never
// dithers, nor does the device.
int s_filter = 0;

// The device draws every primitive itself (the CPU copy is drawn by the
// software rasteriser beside it): the colour image read back must hold the
// software renderer's words, and the reads in between the CPU's.
TEST_F(VkRenderer, EveryScene_At1x_TheDeviceCopyEqualsTheSoftwareRenderer) {
  for (const TableCase& c : table_cases()) {
    s_filter = c.filter;
    g_prepare = [] {
      prepare_software();
      gr_set_texture_filter(s_filter);
    };
    c.draw();
    const std::vector<uint16_t> want = vram_copy();
    const std::vector<uint16_t> want_read = s_read;
    g_prepare = [] {
      prepare_vulkan();
      gr_set_texture_filter(s_filter);
    };
    c.draw();
    const std::string name = c.name;
    std::string at;
    EXPECT_EQ(differences(want, vram_copy(), &at), 0) << name << ": CPU copy, first at " << at;
    EXPECT_EQ(s_read, want_read) << name << ": words read back through GPUREAD";
    std::vector<uint16_t> gpu(1024 * 512);
    vk_renderer_sync_cpu();
    ASSERT_EQ(vk_renderer_read_gpu_vram(gpu.data()), 1);
    const int n = differences(want, gpu, &at);
    EXPECT_EQ(n, 0) << name << ": device copy, first at " << at;
    if (n) {
      const size_t i = static_cast<size_t>(std::stoi(at.substr(1))) + 1024u * std::stoi(at.substr(at.find(',') + 1));
      ADD_FAILURE() << name << ": software " << std::hex << want[i] << ", device " << gpu[i];
    }
  }
  gr_set_texture_filter(0);
}

TEST_F(VkRenderer, PresentsLetterboxedAndRecordsEachPresent) {
  prepare_vulkan();
  char before[0xC000];
  const int n0 = vk_perf_json(before, sizeof before, 300);
  const size_t records0 = nlohmann::json::parse(std::string(before, static_cast<size_t>(n0))).size();
  int w = 0, h = 0;
  vk_renderer_extent(&w, &h);
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(h, 1024);
  gr_fill_rect(0, 0, 320, 240, 0x001F);
  ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
  int r[4];
  vk_renderer_last_present_rect(&r[0], &r[1], &r[2], &r[3]);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 32);
  EXPECT_EQ(r[2], 1280);
  EXPECT_EQ(r[3], 992);
  // A CPU picture of 224 lines keeps its proportion to 240 lines.
  std::vector<uint32_t> px(320 * 224, 0xFF00FF00u);
  vk_renderer_present_cpu(px.data(), 320, 224, 0, 1);
  vk_renderer_last_present_rect(&r[0], &r[1], &r[2], &r[3]);
  EXPECT_EQ(r[3] - r[1], 224 * 960 / 240);
  vk_renderer_present_blank();
  char after[0xC000];
  const int n1 = vk_perf_json(after, sizeof after, 300);
  const auto j = nlohmann::json::parse(std::string(after, static_cast<size_t>(n1)));
  ASSERT_EQ(j.size(), std::min<size_t>(records0 + 3, 256));
  EXPECT_GE(j[j.size() - 3]["upload"], 1) << "the fill was uploaded before its present";
  EXPECT_EQ(j.back()["f"], j[j.size() - 2]["f"].get<int>() + 1);
}

// The last performance record after one present.
nlohmann::json present_record() {
  vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
  static char buf[0xC000];
  const int n = vk_perf_json(buf, sizeof buf, 1);
  return nlohmann::json::parse(std::string(buf, static_cast<size_t>(n))).back();
}

// Batches: opaque primitives of any kind, colour, page or CLUT share one
// draw; a B - F textured primitive and a mask-checking one are batches of
// their own; a primitive reading what the device drew since the raw mirror
// was last written brings the mirror up to date first (and only then).
TEST_F(VkRenderer, OpaquePrimitivesShareABatch_SubtractAndMaskCheckDoNot) {
  g_prepare = prepare_vulkan;
  begin_scene();
  upload_textures();
  present_record();
  const uint32_t page15 = 0xE1000000 | tex_word(640, 0, 2, 0), page4 = 0xE1000000 | tex_word(640, 0, 0, 0);
  gp0({0x20FF0000, vtx(0, 0), vtx(50, 0), vtx(0, 50)});
  gp0({0x2000FF00, vtx(60, 0), vtx(110, 0), vtx(60, 50)});
  gp0({0x30FF0000, vtx(0, 60), 0x0000FF00, vtx(50, 60), 0x000000FF, vtx(0, 110)});
  gp0({page15, 0x65808080, vtx(120, 0), uv(0, 0, 0), vtx(16, 16)});
  gp0({page4, 0x65808080, vtx(140, 0), uv(0, 0, 480u << 6), vtx(16, 16)});
  gp0({0x40FFFFFF, vtx(0, 200), vtx(100, 220)});
  nlohmann::json r = present_record();
  EXPECT_EQ(r["tex"], 1) << "one batch, counted as textured: " << r.dump();
  EXPECT_EQ(r["geo"], 0) << r.dump();
  EXPECT_EQ(r["pack"], 0) << "no primitive read what the device drew";
  gp0({0xE1000000 | tex_word(640, 0, 2, 2), 0x66808080, vtx(120, 40), uv(0, 0, 0), vtx(16, 16)});
  gp0({0x66808080, vtx(124, 44), uv(0, 0, 0), vtx(16, 16)});
  gp0({0xE6000002, 0x6000FF00, vtx(0, 120), vtx(30, 30), 0x6000FFFF, vtx(10, 130), vtx(30, 30), 0xE6000000});
  r = present_record();
  EXPECT_EQ(r["tex"], 2) << r.dump();
  EXPECT_EQ(r["geo"], 2) << r.dump();
  // Render to texture: the block drawn at (640, 0) is sampled next.
  gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
  gp0({0x20FF00FF, vtx(640, 0), vtx(700, 0), vtx(640, 60)});
  gp0({0xE4000000 | (239u << 10) | 319u, 0xE5000000 | (4u << 11) | 8u});
  gp0({page15, 0x65808080, vtx(200, 100), uv(0, 0, 0), vtx(32, 32)});
  r = present_record();
  EXPECT_EQ(r["pack"], 1) << r.dump();
  EXPECT_EQ(r["geo"], 1) << "the draw before the refresh";
  EXPECT_EQ(r["tex"], 1) << "then the sprite's";
  std::vector<uint16_t> gpu(1024 * 512);
  ASSERT_EQ(vk_renderer_read_gpu_vram(gpu.data()), 1);
  EXPECT_EQ(gpu[(100 + 4 + 5) * 1024 + 200 + 8 + 5], vram_copy()[(100 + 4 + 5) * 1024 + 200 + 8 + 5]);
  EXPECT_EQ(vram_copy()[(100 + 4 + 5) * 1024 + 200 + 8 + 5] & 0x7FFF, 0x7C1F) << "the sprite shows the drawn block";
}

// More spans than the arena holds between two presents (200 triangles of
// 230 rows): the arena is drawn, drained and filled again, and the picture
// is still the software renderer's.
void many_triangles() {
  begin_scene();
  for (int i = 0; i < 200; ++i)
    gp0({0x30000000u | static_cast<uint32_t>(i * 37 & 255), vtx(i, 0), 0x0000FF00, vtx(i + 90, 5),
         static_cast<uint32_t>(i * 91 & 255) << 16, vtx(i + 20, 230)});
}

TEST_F(VkRenderer, AFullArenaIsDrawnAndDrainedMidFrame) {
  g_prepare = prepare_software;
  many_triangles();
  const std::vector<uint16_t> want = vram_copy();
  g_prepare = prepare_vulkan;
  many_triangles();
  std::vector<uint16_t> gpu(1024 * 512);
  ASSERT_EQ(vk_renderer_read_gpu_vram(gpu.data()), 1);
  std::string at;
  EXPECT_EQ(differences(want, gpu, &at), 0) << "first at " << at;
}

// A sprite drawn over its own page, 10 columns right and 5 rows down of
// its texels: on the console each texel is read after the pixels before it
// were written, so row 10 shows what the sprite wrote on row 5 (texel (1, 0)
// at column 661, not the uploaded (11, 5)); the device's picture is the
// same.
void self_feeding_sprite() {
  begin_scene();
  upload(640, 0, 64, 64, [](int c, int r) { return static_cast<uint16_t>((c & 31) | (r & 31) << 5 | 0x4000); });
  gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u, 0xE5000000});
  gp0({0xE1000000 | tex_word(640, 0, 2, 0), 0x65808080, vtx(650, 5), uv(0, 0, 0), vtx(40, 40)});
  gp0({0x2C808080, vtx(700, 0), uv(0, 0, 0), vtx(760, 0), uv(60, 0, tex_word(640, 0, 2, 0)), vtx(700, 60),
       uv(0, 60, 0), vtx(760, 60), uv(60, 60, 0)});
}

TEST_F(VkRenderer, APrimitiveDrawnOverItsOwnTexelsReadsWhatItWrote) {
  g_prepare = prepare_software;
  self_feeding_sprite();
  const std::vector<uint16_t> want = vram_copy();
  ASSERT_EQ(want[10 * 1024 + 661], 0x4000 | 1) << "the fixture must feed itself";
  g_prepare = prepare_vulkan;
  self_feeding_sprite();
  std::vector<uint16_t> gpu(1024 * 512);
  ASSERT_EQ(vk_renderer_read_gpu_vram(gpu.data()), 1);
  std::string at;
  EXPECT_EQ(differences(want, gpu, &at), 0) << "first at " << at;
}

// Above 1x the device draws every primitive on the finer grid, as the
// software rasteriser's scaled copy draws it (an independent raster of the
// same rules): triangles walked on the scaled grid, textured rectangles
// and sprites taking their texel at each scaled pixel, flat rectangles as
// blocks, sub-pixel triangles placed with their fractions. Every scene of
// the table gives the scaled copy's picture pixel for pixel at 2x and 4x,
// but two: the lines (their quads are checked against a hand model below)
// and the VRAM traffic, whose copies reach the device as the CPU copy's 1x
// words.
TEST_F(VkRenderer, AboveX1EverySceneIsTheSoftwareRenderersScaledPicture) {
  for (int k : {2, 4}) {
    ASSERT_EQ(restart(s_win, k), 1) << s_start_log;
    for (const TableCase& c : table_cases()) {
      if (std::string(c.name) == "lines" || std::string(c.name) == "coherence") continue;
      s_filter = c.filter;
      static int s_k;
      s_k = k;
      g_prepare = [] {
        prepare_software();
        gr_set_scale(s_k);
        gr_set_texture_filter(s_filter);
      };
      c.draw();
      std::vector<uint32_t> want(static_cast<size_t>(kW) * k * kH * k), got(want.size());
      ASSERT_EQ(sw_render_display_hires(want.data(), 4 * kW * k, 0, 0, kW, kH), kW * k * kH * k);
      gr_set_scale(1);
      g_prepare = [] {
        prepare_vulkan();
        gr_set_texture_filter(s_filter);
      };
      c.draw();
      int w = 0, h = 0;
      ASSERT_EQ(vk_renderer_read_display_hires(0, 0, kW, kH, got.data(), static_cast<int>(got.size()), &w, &h),
                kW * k * kH * k);
      ASSERT_EQ(w, kW * k);
      int wrong = 0;
      std::string first;
      for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i] && !wrong++)
          first = "(" + std::to_string(i % w) + ", " + std::to_string(i / w) + ") " + std::to_string(want[i] & 0xFFFFFF) +
                  " vs " + std::to_string(got[i] & 0xFFFFFF);
      EXPECT_EQ(wrong, 0) << c.name << " at " << k << "x, first at " << first;
    }
  }
  gr_set_texture_filter(0);
  EXPECT_EQ(vk_renderer_validation_errors(), errors_) << "the validation layer reported errors";
  ASSERT_EQ(restart(s_win, 1), 1) << s_start_log;
}

// Lines, rectangles and sprites on the fine grid at 2x and 4x, against a
// hand-worked model of the scaled pixels each covers (VRAM black, the
// drawing area all of it, no offset; s the scale; texels of a 15-bit page
// at (640, 0), two rows alike: texel u has the colour kTexel[u]):
// - a flat rectangle at (10, 10), 6 x 3: the blocks [10s, 16s) x [10s, 13s);
// - a line from (20, 40) to (24, 40): [20s, 25s) x [40s, 41s), both end
//   pixels whole; a line from (30, 50) to itself: the block of (30, 50);
// - a shaded line from (20, 80), red 0, to (51, 80), red 31: the scaled
//   column x shows red floor((x + 0.5) / s - 20.5), held to 0..31, the
//   steps of the console's line taken on the finer grid (at 2x pixel 21
//   shows 0 and 1);
// - a slanted line from (40, 60) to (80, 75): a scaled pixel is covered
//   when its centre lies within s/2 of the segment between the end pixels'
//   centres, across it or past either end (a pixel within 1/100 of that
//   edge is not judged); at 1x it would be a stair of whole blocks;
// - three texels over four pixels at (100, 10), 4 x 2 (u 0 to 3): the
//   scaled column j shows texel floor(3j / 4s), so at 2x columns 0-7 show
//   0, 0, 0, 1, 1, 1, 2, 2 (1x blocks: 0, 0, 0, 0, 1, 1, 2, 2);
// - four texels over three pixels at (110, 10), 3 x 2 (u 0 to 4): texel
//   floor(4j / 3s), at 2x 0, 0, 1, 2, 2, 3 (texel 3, which 1x never shows);
// - a sprite of the 8 texels at (120, 10), 8 x 2: texel u the block of
//   pixel (120 + u, 10) and (120 + u, 11).
constexpr uint16_t kTexel[8] = {0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x7C1F, 0x03FF, 0x7FE0, 0x4210};
void fine_grid_fixture() {
  gr_set_draw_area(0, 0, 1023, 511);
  gr_set_draw_offset(0, 0);
  gr_fill_rect(0, 0, 1024, 512, 0);
  gr_vram_transfer_in(640, 0, 8, 1, kTexel);
  gr_vram_transfer_in(640, 1, 8, 1, kTexel);
  const int page = 10 | 2 << 7;  // x 640, 15-bit
  gr_draw_flat_rect(10, 10, 6, 3, 0x7FFF);
  gr_draw_line(20, 40, 24, 40, 0x7FFF);
  gr_draw_line(30, 50, 30, 50, 0x7FFF);
  gr_draw_line(40, 60, 80, 75, 0x7FFF);
  gr_draw_shaded_line(20, 80, 0x0000, 51, 80, 0x001F);
  gr_draw_textured_rect_scaled(100, 10, 4, 2, 0, 0, 3, 0, 0, 0, page);
  gr_draw_textured_rect_scaled(110, 10, 3, 2, 0, 0, 4, 0, 0, 0, page);
  gr_draw_textured_rect(120, 10, 8, 2, 0, 0, 0, 0, page);
}

TEST_F(VkRenderer, AboveX1LinesRectanglesAndSpritesCoverTheFineGrid) {
  for (int k : {2, 4}) {
    ASSERT_EQ(restart(s_win, k), 1) << s_start_log;
    prepare_vulkan();
    fine_grid_fixture();
    const int W = 1024 * k;
    std::vector<uint16_t> got(static_cast<size_t>(W) * 512 * k);
    ASSERT_EQ(vk_renderer_read_scaled_vram(got.data()), 1);
    auto at = [&](int x, int y) { return got[static_cast<size_t>(y) * W + x] & 0x7FFF; };
    // -1: not judged; else the word the pixel must hold.
    auto want = [&](int x, int y) -> int {
      const double cx = x + 0.5, cy = y + 0.5, h = k / 2.0;
      auto in_block = [&](int x0, int y0, int x1, int y1) {  // 1x pixels, end exclusive
        return x >= x0 * k && x < x1 * k && y >= y0 * k && y < y1 * k;
      };
      if (in_block(10, 10, 16, 13) || in_block(20, 40, 25, 41) || in_block(30, 50, 31, 51)) return 0x7FFF;
      if (in_block(100, 10, 104, 12)) return kTexel[3 * (x - 100 * k) / (4 * k)];
      if (in_block(110, 10, 113, 12)) return kTexel[4 * (x - 110 * k) / (3 * k)];
      if (in_block(120, 10, 128, 12)) return kTexel[(x - 120 * k) / k];
      if (in_block(20, 80, 52, 81)) return static_cast<int>(std::floor(std::clamp(cx / k - 20.5, 0.0, 31.0)));
      // The slanted line's quad.
      const double px = cx - (40 * k + h), py = cy - (60 * k + h), dx = 40.0 * k, dy = 15.0 * k;
      const double len = std::sqrt(dx * dx + dy * dy);
      const double along = (px * dx + py * dy) / len, across = (dx * py - dy * px) / len;
      const double edge = std::min({std::fabs(across - h), std::fabs(across + h), std::fabs(along + h),
                                    std::fabs(along - len - h)});
      if (edge < 0.01) return -1;
      return std::fabs(across) < h && along > -h && along < len + h ? 0x7FFF : 0;
    };
    int wrong = 0, white = 0;
    std::string first;
    for (int y = 0; y < 90 * k; ++y)
      for (int x = 0; x < 140 * k; ++x) {
        const int w = want(x, y);
        if (w < 0) continue;
        white += w == 0x7FFF;
        if (at(x, y) != w && !wrong++)
          first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(at(x, y)) +
                  " instead of " + std::to_string(w);
      }
    EXPECT_GT(white, 0);
    EXPECT_EQ(wrong, 0) << k << "x, first at " << first;
    // The slanted line is no stair of blocks: some 1x block it crosses is
    // only partly covered.
    int partial = 0;
    for (int by = 60; by <= 75; ++by)
      for (int bx = 40; bx <= 80; ++bx) {
        int n = 0;
        for (int y = by * k; y < (by + 1) * k; ++y)
          for (int x = bx * k; x < (bx + 1) * k; ++x) n += at(x, y) == 0x7FFF;
        partial += n > 0 && n < k * k;
      }
    EXPECT_GT(partial, 20) << k << "x";
  }
  EXPECT_EQ(vk_renderer_validation_errors(), errors_) << "the validation layer reported errors";
  ASSERT_EQ(restart(s_win, 1), 1) << s_start_log;
}

// A white triangle on black, against the exact triangle: a pixel of the
// 2x picture is covered when its sample point (the pixel's top-left
// corner, at half-pixel steps in VRAM) lies inside, as the rasterisers
// sample whole pixels at 1x. Points within 0.01 of an edge are not
// counted. The 1x picture scaled up misses or adds a strip along every
// slanted edge; the 2x picture follows the edges.
TEST_F(VkRenderer, At2xATriangleEdgeIsSharperThanThe1xPictureScaled) {
  // VRAM positions after the scene's drawing offset (8, 4).
  const double tx[3] = {28, 208, 68}, ty[3] = {24, 54, 184};
  auto draw = [] {
    begin_scene();
    gp0({0x20FFFFFF, vtx(20, 20), vtx(200, 50), vtx(60, 180)});
  };
  ASSERT_EQ(restart(s_win, 2), 1) << s_start_log;
  g_prepare = prepare_software;
  draw();
  const std::vector<uint16_t> one = vram_copy();
  g_prepare = prepare_vulkan;
  draw();
  std::vector<uint16_t> two(2048 * 1024);
  ASSERT_EQ(vk_renderer_read_scaled_vram(two.data()), 1);
  // Signed distances to the three edges (positive inside, clockwise on
  // screen as given).
  auto edge = [&](int i, double px, double py) {
    const int j = (i + 1) % 3;
    const double ex = tx[j] - tx[i], ey = ty[j] - ty[i];
    return ((px - tx[i]) * ey - (py - ty[i]) * ex) / -std::sqrt(ex * ex + ey * ey);
  };
  int miss_1x = 0, miss_2x = 0, counted = 0;
  for (int Y = 2 * 20; Y < 2 * 190; ++Y)
    for (int X = 2 * 20; X < 2 * 215; ++X) {
      const double px = X / 2.0, py = Y / 2.0;
      double d[3];
      for (int i = 0; i < 3; ++i) d[i] = edge(i, px, py);
      if (std::fabs(d[0]) < 0.01 || std::fabs(d[1]) < 0.01 || std::fabs(d[2]) < 0.01) continue;
      const bool inside = d[0] > 0 && d[1] > 0 && d[2] > 0;
      ++counted;
      miss_1x += ((one[(Y / 2) * 1024 + X / 2] & 0x7FFF) == 0x7FFF) != inside;
      miss_2x += ((two[static_cast<size_t>(Y) * 2048 + X] & 0x7FFF) == 0x7FFF) != inside;
    }
  ASSERT_GT(counted, 50000);
  EXPECT_GT(miss_1x, 300) << "the scaled 1x picture should show its steps";
  EXPECT_LE(miss_2x * 10, miss_1x) << "2x: " << miss_2x << " pixels off the exact triangle, 1x scaled: " << miss_1x;
  EXPECT_EQ(vk_renderer_validation_errors(), errors_) << "the validation layer reported errors";
  ASSERT_EQ(restart(s_win, 1), 1) << s_start_log;
}

// White triangles of every shape (steep and shallow edges either way, a
// flat top, a flat bottom, the middle vertex left and right, one past the
// drawing area's right and bottom edges) at 2x and 3x, against the
// software rasteriser's edge walk run on the fine grid: a pixel of the
// scaled picture is white exactly when the walk of the scaled vertices
// covers it inside the scaled drawing area.
TEST_F(VkRenderer, AboveX1ATriangleCoversTheRowsOfTheWalkOnTheFineGrid) {
  struct Tri {
    int x[3], y[3];
  } tris[] = {{{20, 200, 60}, {20, 50, 180}},  {{100, 103, 20}, {10, 200, 120}}, {{10, 300, 150}, {30, 30, 40}},
              {{150, 10, 300}, {20, 200, 200}}, {{250, 200, 340}, {100, 30, 260}}, {{5, 7, 6}, {5, 6, 90}},
              {{300, 40, 160}, {220, 5, 118}}};
  for (int k = 2; k <= 3; ++k) {
    ASSERT_EQ(restart(s_win, k), 1) << s_start_log;
    g_prepare = prepare_vulkan;
    for (const Tri& t : tris) {
      begin_scene();
      gp0({0x20FFFFFF, vtx(t.x[0], t.y[0]), vtx(t.x[1], t.y[1]), vtx(t.x[2], t.y[2])});
      std::vector<uint16_t> got(static_cast<size_t>(1024 * k) * 512 * k);
      ASSERT_EQ(vk_renderer_read_scaled_vram(got.data()), 1);
      // VRAM positions after the scene's drawing offset (8, 4); the area
      // is (0, 0) to (319, 239).
      const int sx[3] = {(t.x[0] + 8) * k, (t.x[1] + 8) * k, (t.x[2] + 8) * k};
      const int sy[3] = {(t.y[0] + 4) * k, (t.y[1] + 4) * k, (t.y[2] + 4) * k};
      std::vector<uint8_t> want(got.size(), 0);
      tav_gpu::walk_triangle_rows(sx, sy, nullptr, 0, false, 0, 240 * k - 1,
                                  [&](int row, int left, int right, const float*, const float*) {
                                    for (int x = std::max(left, 0); x < std::min(right, 320 * k); ++x)
                                      want[static_cast<size_t>(row) * 1024 * k + x] = 1;
                                  });
      int wrong = 0, covered = 0;
      std::string first;
      for (int y = 0; y < 240 * k; ++y)
        for (int x = 0; x < 320 * k; ++x) {
          const size_t i = static_cast<size_t>(y) * 1024 * k + x;
          const bool white = (got[i] & 0x7FFF) == 0x7FFF;
          covered += want[i];
          if (white != (want[i] != 0) && !wrong++)
            first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
      EXPECT_GT(covered, 0) << "triangle at " << t.x[0] << ", " << t.y[0];
      EXPECT_EQ(wrong, 0) << k << "x, triangle at " << t.x[0] << ", " << t.y[0] << ": first at " << first;
    }
  }
  EXPECT_EQ(vk_renderer_validation_errors(), errors_) << "the validation layer reported errors";
  ASSERT_EQ(restart(s_win, 1), 1) << s_start_log;
}

// Overlay images of the host: a 16 x 8 red message and a 400 x 300 green
// menu.
int red_message(const uint32_t** px, int* w, int* h) {
  static const std::vector<uint32_t> red(16 * 8, 0xFFFF0000u);
  *px = red.data(), *w = 16, *h = 8;
  return 1;
}
int green_menu(const uint32_t** px, int* w, int* h) {
  static const std::vector<uint32_t> green(400 * 300, 0xFF00FF00u);
  *px = green.data(), *w = 400, *h = 300;
  return 1;
}

// Presents with present() and reads the window's w x h pixels back from
// the server until they equal want(x, y) (0xRRGGBB; the server shows the
// picture once the presents reached it, a few presents and round trips at
// most): "" when they do, else the first pixel that differs.
template <class Present, class Want>
std::string window_shows(int w, int h, Present&& present, Want&& want) {
  Display* d = XOpenDisplay(s_x->display().c_str());
  if (!d) return "no display";
  std::string bad = "nothing presented";
  for (int attempt = 0; attempt < 20; ++attempt) {
    SDL_PumpEvents();
    present();
    XSync(d, False);
    XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, w, h, AllPlanes, ZPixmap);
    if (!img) break;
    bad.clear();
    for (int y = 0; y < h && bad.empty(); ++y)
      for (int x = 0; x < w && bad.empty(); ++x) {
        const uint32_t got = static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFFu, exp = want(x, y);
        if (got != exp)
          bad = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + std::to_string(got) + " instead of " +
                std::to_string(exp);
      }
    XDestroyImage(img);
    if (bad.empty()) break;
  }
  XCloseDisplay(d);
  return bad;
}

// What reaches the window: a shown window on the private server, read
// back from the server (its screen is 1024 x 768). The gouraud scene's
// 320 x 240 presented at 4:3 fills the window: window pixel X shows VRAM
// column floor((X + 0.5) x 320 / 1024) (nearest), each 5-bit channel c
// shown as (c << 3) | (c >> 2) (31 as 255), as the software and OpenGL
// renderers' windows show it; over it the message at (8, 8) (the window's
// 480-line multiple is 1) and the menu at the largest whole multiple that
// fits (2), centred: (112, 84)-(912, 684).
TEST_F(VkRenderer, ThePresentPassShowsTheDrawnPictureLetterboxed) {
  SDL_Window* shown = SDL_CreateWindow("vulkan shown", 0, 0, 1024, 768, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
  ASSERT_NE(shown, nullptr) << SDL_GetError();
  vk_renderer_set_present_mode(0);
  ASSERT_EQ(restart(shown, 1), 1) << s_start_log;
  VkRendererHostHooks overlays{};
  overlays.osd_image = red_message;
  overlays.menu_image = green_menu;
  vk_renderer_set_host_hooks(&overlays);
  g_prepare = prepare_vulkan;
  for (int i = 0; i < kSceneCount; ++i)
    if (std::string(kScenes[i].name) == "gouraud") kScenes[i].draw();
  const std::vector<uint16_t> vram = vram_copy();
  const std::string bad = window_shows(
      1024, 768,
      [] {
        testing::internal::CaptureStdout();
        vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
        const std::string plog = testing::internal::GetCapturedStdout();
        EXPECT_EQ(plog.find("present pass unavailable"), std::string::npos) << plog;
      },
      [&](int x, int y) {
        if (x >= 8 && x < 24 && y >= 8 && y < 16) return 0xFF0000u;
        if (x >= 112 && x < 912 && y >= 84 && y < 684) return 0x00FF00u;
        const uint16_t c = vram[static_cast<size_t>((2 * y + 1) * 5 / 32) * 1024 + (2 * x + 1) * 5 / 32];
        auto wide = [](uint32_t v) { return v << 3 | v >> 2; };
        return wide(c & 31u) << 16 | wide((c >> 5) & 31u) << 8 | wide((c >> 10) & 31u);
      });
  EXPECT_EQ(bad, "") << "the window does not show the picture";
  vk_renderer_set_host_hooks(nullptr);
  // The other tests keep the hidden window.
  EXPECT_EQ(vk_renderer_validation_errors(), errors_) << "the validation layer reported errors";
  ASSERT_EQ(restart(s_win, 1), 1) << s_start_log;
  SDL_DestroyWindow(shown);
}

// ---- Widescreen surfaces ----

// A frame buffer at VRAM x 0 widened to 448 columns, margins of 64: VRAM
// x lands at x + 64 in the surface. Worked by hand (0xRRGGBB):
// - a blue VRAM fill over the 4:3 picture: the centre, columns 64-383;
// - a red rectangle at x -40, 32 wide, rows 20-59: columns 24-55 only;
// - a green one at x 300, 60 wide, rows 100-139: columns 364-423 (the
//   VRAM part 364-383, the right margin the rest);
// - a white band at x -64, 448 wide, rows 200-219: the whole width.
constexpr int kWideW = 448, kMargin = 64;
void wide_frame() {
  gr_set_draw_area(0, 0, 319, 239);
  gr_set_draw_offset(0, 0);
  gr_wide_configure(kWideW, kMargin);
  gr_wide_set_view(0, 0, 0, 0);
  gr_wide_set_target(0);
  gr_fill_rect(0, 0, 320, 240, 0x7C00);
  gr_draw_flat_rect(-40, 20, 32, 40, 0x001F);
  gr_draw_flat_rect(300, 100, 60, 40, 0x03E0);
  gr_draw_flat_rect(-64, 200, 448, 20, 0x7FFF);
}
uint32_t wide_expected(int x, int y) {
  if (y >= 200 && y < 220) return 0xFFFFFF;
  if (x >= 24 && x < 56 && y >= 20 && y < 60) return 0xFF0000;
  if (x >= 364 && x < 424 && y >= 100 && y < 140) return 0x00FF00;
  if (x >= 64 && x < 384 && y < 240) return 0x0000FF;
  return 0;
}

// The wide frame presented: its 4:3 part shows as 4:3, so the whole
// surface is 28:15 and an 896 x 560 window shows it at twice its size in
// rows 40-519, black above and below (a 4:3 picture would fill the
// window's height instead).
TEST_F(VkRenderer, AWideFrameIsPresentedWideWithItsMargins) {
  SDL_Window* shown = SDL_CreateWindow("vulkan wide", 0, 0, 896, 560, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
  ASSERT_NE(shown, nullptr) << SDL_GetError();
  vk_renderer_set_present_mode(0);
  ASSERT_EQ(restart(shown, 1), 1) << s_start_log;
  prepare_vulkan();
  EXPECT_EQ(gr_wide_supported(), 1) << "the backend offers wide surfaces";
  wide_frame();
  EXPECT_EQ(vk_renderer_present_wide(512, 0, 240, 0), 0) << "no surface serves x 512";
  ASSERT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 1);
  {
    static char buf[0xC000];
    const int n = vk_perf_json(buf, sizeof buf, 1);
    EXPECT_EQ(nlohmann::json::parse(std::string(buf, static_cast<size_t>(n))).back()["wide"], 3)
        << "the three rectangles drawn into the target";
  }
  const std::string bad = window_shows(
      896, 560, [] { EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 1); },
      [](int x, int y) { return y >= 40 && y < 520 ? wide_expected(x / 2, (y - 40) / 2) : 0u; });
  EXPECT_EQ(bad, "") << "the window does not show the wide picture";
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  vk_renderer_last_present_rect(&x0, &y0, &x1, &y1);
  EXPECT_EQ(std::vector<int>({x0, y0, x1, y1}), std::vector<int>({0, 40, 896, 520}));
  gr_wide_configure(0, 0);
  EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 0) << "widescreen off";
  EXPECT_EQ(vk_renderer_validation_errors(), errors_) << "the validation layer reported errors";
  ASSERT_EQ(restart(s_win, 1), 1) << s_start_log;
  SDL_DestroyWindow(shown);
}

// The wide read at the output scale: at 2x each surface pixel is a 2 x 2
// block and the count is the scaled width times the scaled rows; rows are
// cut at the bottom of VRAM.
TEST_F(VkRenderer, TheWideReadGivesTheSurfaceAtTheOutputScale) {
  struct Case {
    int scale, y, h, rows;  // rows: the scaled rows read
  } cases[] = {{1, 0, 240, 240}, {2, 0, 240, 480}, {2, 500, 20, 24}, {1, 600, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.scale) + " from row " + std::to_string(c.y));
    ASSERT_EQ(restart(s_win, c.scale), 1) << s_start_log;
    prepare_vulkan();
    wide_frame();
    const int W = kWideW * c.scale;
    std::vector<uint32_t> px(static_cast<size_t>(W) * (c.rows ? c.rows : 1), 0xDEADBEEFu);
    ASSERT_EQ(gr_render_wide_display(px.data(), 4 * W, 0, c.y, c.h), W * c.rows);
    int wrong = 0;
    for (int r = 0; r < c.rows; ++r)
      for (int x = 0; x < W; ++x) {
        const int y1 = c.y + r / c.scale;
        const uint32_t want = 0xFF000000u | wide_expected(x / c.scale, y1);
        wrong += px[static_cast<size_t>(r) * W + x] != want;
      }
    EXPECT_EQ(wrong, 0);
  }
  ASSERT_EQ(restart(s_win, 1), 1) << s_start_log;
}

// The slots' rules: up to four surfaces, one per frame buffer, none
// evicted; a new width drops them all; the same width and margin keep
// them; clearing the margins needs margins; clears fill rows with the
// colour.
TEST_F(VkRenderer, WideSurfacesFollowTheirFrameBuffers) {
  prepare_vulkan();
  std::vector<uint32_t> px(kWideW);
  auto at = [&](int base, int y, int x) {
    if (gr_render_wide_display(px.data(), 4 * kWideW, base, y, 1) != kWideW) return 0xBADu;
    return px[static_cast<size_t>(x)] & 0xFFFFFFu;
  };
  gr_wide_configure(kWideW, kMargin);
  for (int i = 0; i < 4; ++i) EXPECT_NE(gr_wide_set_target(i * 256), nullptr) << i;
  EXPECT_EQ(gr_wide_set_target(900), nullptr) << "a fifth frame buffer gets no surface";
  EXPECT_EQ(gr_render_wide_display(px.data(), 4 * kWideW, 900, 0, 1), 0);
  gr_wide_clear(256, 10, 2, 0x001F);
  EXPECT_EQ(at(256, 10, 0), 0xFF0000u);
  EXPECT_EQ(at(256, 11, kWideW - 1), 0xFF0000u);
  EXPECT_EQ(at(256, 12, 0), 0u) << "two rows only";
  gr_wide_clear_margins(256, 20, 1, 0x03E0, 2);
  EXPECT_EQ(at(256, 20, kWideW - kMargin), 0x00FF00u) << "the right margin";
  EXPECT_EQ(at(256, 20, kMargin - 1), 0u) << "not the left one";
  gr_wide_configure(kWideW, kMargin);
  EXPECT_EQ(at(256, 10, 0), 0xFF0000u) << "the same width and margin keep the surfaces";
  gr_wide_configure(kWideW, 0);
  gr_wide_clear_margins(256, 30, 1, 0x03E0, 3);
  EXPECT_EQ(at(256, 30, 0), 0u) << "no margins, nothing cleared";
  gr_wide_configure(480, 80);
  EXPECT_EQ(gr_render_wide_display(px.data(), 4 * kWideW, 256, 0, 1), 0) << "a new width drops every surface";
  gr_wide_configure(0, 0);
  EXPECT_EQ(gr_wide_set_target(0), nullptr) << "widescreen off";
}

// Vulkan chosen where it cannot start: without a Vulkan library, or with
// the library but no driver for it, the program plays with OpenGL and says
// why.
TEST_F(VkRenderer, WhereVulkanCannotStartTheProgramPlaysWithOpenGLAndSaysWhy) {
  const std::string program = std::string(TAVRUN_BINARY_DIR) + "/tavrun";
  const std::string disc = std::string(TAVRUN_BINARY_DIR) + "/demo/demo.cue";
  if (!fs::exists(program) || !fs::exists(disc)) GTEST_SKIP() << "the program or the demo disc is not built";
  const struct {
    const char* var;
    const char* value;
    const char* why;
  } cases[] = {{"SDL_VULKAN_LIBRARY", "/nonexistent/libvulkan.so.1", "SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)"},
               {"VK_ICD_FILENAMES", "/nonexistent/icd.json", "SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)"}};
  for (const auto& c : cases) {
    const fs::path dir = fs::temp_directory_path() / ("tav_vk_noicd_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string before = std::getenv(c.var) ? std::getenv(c.var) : "";
    setenv(c.var, c.value, 1);
    setenv("PSX_EXIT_AFTER_FRAMES", "30", 1);
    PlatSpawnOptions o;
    const std::string cwd = dir.string();
    o.working_dir = cwd.c_str();
    std::string error;
    PlatProcess* p = plat_process_spawn({program, "--renderer", "vulkan", "--no-launcher", "--hidden-window", "--disc",
                                         disc, "--memcard-dir", (dir / "cards").string()},
                                        &o, &error);
    if (before.empty()) unsetenv(c.var);
    else setenv(c.var, before.c_str(), 1);
    unsetenv("PSX_EXIT_AFTER_FRAMES");
    ASSERT_NE(p, nullptr) << error;
    int code = -1;
    ASSERT_EQ(plat_process_wait(p, 120000, &code), 1);
    const std::string out = plat_process_stdout(p), err = plat_process_stderr(p);
    plat_process_release(p);
    fs::remove_all(dir);
    EXPECT_EQ(code, 0) << out << err;
    EXPECT_NE(out.find(std::string("tavrun: vulkan: ") + c.why), std::string::npos) << out;
    EXPECT_NE(err.find(std::string("tavrun: Vulkan renderer unavailable (") + c.why + "); starting with OpenGL"),
              std::string::npos)
        << err;
    EXPECT_NE(out.find("tavrun: OpenGL renderer active"), std::string::npos) << out;
  }
}

}  // namespace
