// Replacement textures drawn by the OpenGL renderer on llvmpipe: a textured
// rectangle whose draw a stand-in supplier answers with a small RGBA image
// shows the image's colours (a hole where alpha is 0) in place of its
// texels; a draw without a replacement shows its own texels. The expected
// pictures are worked by hand from the image and the uploaded texels.
#include <gtest/gtest.h>

#include <vector>

#include "../support/gl_window.h"
#include "../support/gpu_scenes.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"

using namespace gpu_scenes;

namespace {

const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("gl hd textures test"));

// A 2 x 2 replacement: red, green / blue, a hole.
const uint8_t kImage[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 0};
// An indexed one: palette entries 1, 2 / 3 in the red channel, a hole.
const uint8_t kIndexed[16] = {1, 0, 0, 255, 2, 0, 0, 255, 3, 0, 0, 255, 4, 0, 0, 0};
int g_acquired = 0, g_released = 0, g_applied = 0, g_uploads = 0, g_evictions = 0;
unsigned g_clut_y = 0;
int g_uv[4] = {};

const GlHdTextureHooks kHooks = {
    [](unsigned tpage, unsigned, unsigned clut_y, const int* uv, int, int, GlHdImageView* out) {
      g_clut_y = clut_y;
      for (int i = 0; i < 4; ++i) g_uv[i] = uv[i];
      if (clut_y == 500 && (tpage & 0x180) == 0) {
        *out = GlHdImageView{kIndexed, 2, 2, 8, 78, 1, 0, 0, 16, 16, 5, &g_acquired};
        return 1;
      }
      if (clut_y != 1 || (tpage & 0x180) != 0x100) return 0;
      ++g_acquired;
      *out = GlHdImageView{kImage, 2, 2, 8, 77, 1, 0, 0, 16, 16, 1, &g_acquired};
      return 1;
    },
    [](GlHdImageView* im) {
      if (im->handle) ++g_released;
    },
    [] { ++g_applied; },
    [](int evicted) { ++(evicted ? g_evictions : g_uploads); },
    nullptr,
    nullptr,
};

uint16_t bgr(int r, int g, int b) { return static_cast<uint16_t>(r | g << 5 | b << 10); }

TEST(GlHdTextures, AReplacedRectangleShowsTheImageAndItsHole) {
  ASSERT_TRUE(GlWindowEnvironment::start_gl(1));
  GlWindowEnvironment::select_gl();
  gl_renderer_set_hd_texture_hooks(&kHooks);
  gl_renderer_set_hd_texture_mode(1);
  // 15-bit texels at page 8 (x 512): 16 x 16 words of one grey.
  gp0({0x02000000 | 0x421084, vtx(0, 0), vtx(128, 64)});  // a background to show the hole
  gp0({0xA0000000, vtx(512, 0), vtx(16, 16)});
  const uint16_t texel = bgr(10, 20, 30);
  for (int i = 0; i < 128; ++i) gpu_write_gp0(texel | static_cast<uint32_t>(texel) << 16);
  gp0({0xE1000000 | 8 | (2 << 7)});               // page 8, 15-bit
  gp0({0xE3000000, 0xE4000000 | (511 << 10) | 1023, 0xE5000000});
  // Raw 16 x 16 sprites (GP0 7Dh) at (8, 8) with clut row 1 (replaced) and at (40, 8) with row 2 (not).
  gp0({0x7D000000, vtx(8, 8), (1u << 22) | 0});
  gp0({0x7D000000, vtx(40, 8), (2u << 22) | 0});
  gl_renderer_sync_cpu();
  // The drawn picture (the GPU surface), 8 bits per channel: a 5-bit
  // channel c is drawn as c x 8.
  std::vector<uint32_t> pic(128 * 64);
  ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 128, 64, pic.data(), 128 * 64, nullptr, nullptr), 128 * 64);
  auto at = [&](int x, int y) {
    const uint32_t p = pic[y * 128 + x];
    return bgr(((p >> 16) & 255) / 8, ((p >> 8) & 255) / 8, (p & 255) / 8);
  };
  const uint16_t back = at(0, 0);
  // Quadrants of the first sprite: 8 x 8 texels per image pixel.
  EXPECT_EQ(at(8, 8), bgr(31, 0, 0));
  EXPECT_EQ(at(15, 15), bgr(31, 0, 0));
  EXPECT_EQ(at(16, 8), bgr(0, 31, 0));
  EXPECT_EQ(at(8, 16), bgr(0, 0, 31));
  EXPECT_EQ(at(16, 16), back) << "alpha 0 is a hole";
  EXPECT_EQ(at(23, 23), back);
  // The second sprite keeps its texels.
  EXPECT_EQ(at(40, 8), texel);
  EXPECT_EQ(at(55, 23), texel);
  EXPECT_EQ(g_acquired, 1);
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(g_applied, 1);
  EXPECT_EQ(g_uploads, 1);
  EXPECT_EQ(g_uv[0], 0);
  EXPECT_EQ(g_uv[2], 15);
  int w = 0, h = 0;
  EXPECT_EQ(gl_renderer_hd_texture_cached(77, 1, &w, &h), 1);
  EXPECT_EQ(w, 2);
  // A second draw finds the texture cached; a clear deletes it.
  gp0({0x7D000000, vtx(72, 8), (1u << 22) | 0});
  gl_renderer_sync_cpu();
  EXPECT_EQ(g_uploads, 1);
  EXPECT_EQ(g_applied, 2);
  gl_renderer_clear_hd_texture_cache();
  EXPECT_EQ(gl_renderer_hd_texture_cached(77, 1, &w, &h), 0);
  EXPECT_EQ(g_evictions, 1);
  // An indexed replacement draws the palette entries its red channel names.
  const uint16_t pal[4] = {0, bgr(31, 31, 0), bgr(0, 31, 31), bgr(31, 0, 31)};
  gp0({0xA0000000, vtx(0, 500), vtx(4, 1)});
  gpu_write_gp0(pal[0] | static_cast<uint32_t>(pal[1]) << 16);
  gpu_write_gp0(pal[2] | static_cast<uint32_t>(pal[3]) << 16);
  gp0({0xE1000000 | 9});  // page 9, 4-bit
  gp0({0x7D000000, vtx(8, 40), (500u << 6) << 16});
  gl_renderer_sync_cpu();
  ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 128, 64, pic.data(), 128 * 64, nullptr, nullptr), 128 * 64);
  EXPECT_EQ(at(8, 40), pal[1]);
  EXPECT_EQ(at(16, 40), pal[2]);
  EXPECT_EQ(at(8, 48), pal[3]);
  EXPECT_EQ(at(16, 48), back);
  // With replacements off nothing is asked.
  gl_renderer_set_hd_texture_mode(0);
  g_acquired = 0;
  gp0({0xE1000000 | 8 | (2 << 7)});
  gp0({0x7D000000, vtx(8, 40), (1u << 22) | 0});
  gl_renderer_sync_cpu();
  EXPECT_EQ(g_acquired, 0);
  gl_renderer_set_hd_texture_hooks(nullptr);
  gr_set_backend(0);
}

}  // namespace
