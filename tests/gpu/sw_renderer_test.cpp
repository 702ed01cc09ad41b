// Software rasteriser pixel rules, checked pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/triangle_walk.h"

namespace {

class Sw : public ::testing::Test {
 protected:
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
  void SetUp() override {
    sw_renderer_set_scale(1);
    sw_wide_configure(0, 0);
    sw_renderer_init(vram.data());
  }
  void TearDown() override {
    sw_renderer_set_scale(1);
    sw_wide_configure(0, 0);
  }
  uint16_t& at(int x, int y) { return vram[static_cast<size_t>(y) * 1024 + x]; }
  int count_nonzero() const {
    return static_cast<int>(std::count_if(vram.begin(), vram.end(), [](uint16_t v) { return v != 0; }));
  }
};

constexpr uint16_t rgb15(int r, int g, int b) { return static_cast<uint16_t>(r | g << 5 | b << 10); }

TEST_F(Sw, TriangleCoverageFollowsTheTopLeftRule) {
  sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x001F);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(at(x, y), (y < 4 && x < 4 - y) ? 0x001F : 0) << x << "," << y;
}

TEST_F(Sw, SharedEdgesAreDrawnExactlyOnce) {
  // Additive blending of colour 1: a pixel drawn twice would read 2.
  sw_set_semi_transparency(1, 1);
  struct Fan {
    int cx, cy;
    std::vector<std::pair<int, int>> ring;
  } fans[] = {
      {40, 40, {{10, 10}, {70, 13}, {67, 72}, {9, 65}}},
      {200, 100, {{180, 60}, {250, 90}, {230, 150}, {170, 140}, {150, 95}}},
  };
  for (const Fan& f : fans) {
    for (size_t i = 0; i < f.ring.size(); ++i) {
      auto a = f.ring[i], b = f.ring[(i + 1) % f.ring.size()];
      sw_draw_flat_triangle(f.cx, f.cy, a.first, a.second, b.first, b.second, 1);
    }
  }
  // A quad split along its diagonal, as the GP0 decoder splits it.
  sw_draw_flat_triangle(300, 10, 340, 12, 302, 60, 1);
  sw_draw_flat_triangle(302, 60, 340, 12, 345, 58, 1);
  int drawn = 0;
  for (uint16_t v : vram) {
    ASSERT_LE(v, 1) << "pixel drawn twice";
    drawn += v;
  }
  EXPECT_GT(drawn, 3000);
  // Interior points of the fans are covered (no cracks along the spokes).
  EXPECT_EQ(at(40, 40), 1);
  EXPECT_EQ(at(41, 25), 1);
  EXPECT_EQ(at(200, 100), 1);
  EXPECT_EQ(at(320, 35), 1);
}

TEST_F(Sw, DegenerateTrianglesDrawNothing) {
  sw_draw_flat_triangle(5, 5, 20, 5, 40, 5, 0x7FFF);  // zero height
  sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
  sw_draw_textured_triangle(0, 0, 0, 0, 10, 10, 0, 0, 20, 20, 0, 0, 0, 0, 2 << 7);  // collinear
  EXPECT_EQ(count_nonzero(), 0);
}

TEST_F(Sw, GouraudStaysInRangeAndInterpolates) {
  sw_draw_gouraud_triangle(0, 0, rgb15(31, 0, 0), 64, 0, rgb15(0, 31, 0), 0, 64, rgb15(0, 0, 31));
  EXPECT_EQ(at(0, 0), rgb15(31, 0, 0));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64 - y; ++x) {
      uint16_t v = at(x, y);
      ASSERT_EQ(v & 0x8000, 0);
      int r = v & 31, g = (v >> 5) & 31, b = (v >> 10) & 31;
      ASSERT_LE(r + g + b, 31 + 2) << x << "," << y;  // a convex blend of the three corners
    }
  // Halfway along the top edge red and green are about equal.
  uint16_t mid = at(32, 0);
  EXPECT_NEAR(mid & 31, 15, 1);
  EXPECT_NEAR((mid >> 5) & 31, 15, 1);
}

// Texture fixtures: a page at VRAM x 256 (page 4), CLUT at (0, 480).
struct TexCase {
  const char* name;
  int depth;
};

TEST_F(Sw, TexturesOfEveryDepthWithClut) {
  for (int i = 0; i < 256; ++i) at(i, 480) = static_cast<uint16_t>(0x8000 | (i + 1));
  // 4-bit: texel u is nibble u & 3 of word u >> 2. 8-bit: byte u & 1 of word u >> 1.
  for (int u = 0; u < 64; ++u) at(256 + u, 0) = static_cast<uint16_t>(0x3210 + u * 0x1111 % 0x10000);
  sw_set_color_modulation(128, 128, 128, 1);
  const int page4 = 4 | (0 << 7), page8 = 4 | (1 << 7), page15 = 4 | (2 << 7);
  sw_draw_textured_rect(0, 100, 16, 1, 0, 0, 0, 480, page4);
  sw_draw_textured_rect(0, 101, 16, 1, 0, 0, 0, 480, page8);
  sw_draw_textured_rect(0, 102, 16, 1, 0, 0, 0, 480, page15);
  for (int u = 0; u < 16; ++u) {
    uint16_t w4 = at(256 + (u >> 2), 0), w8 = at(256 + (u >> 1), 0);
    int i4 = (w4 >> ((u & 3) * 4)) & 15, i8 = (w8 >> ((u & 1) * 8)) & 255;
    EXPECT_EQ(at(u, 100), 0x8000 | (i4 + 1)) << "4-bit u " << u;
    EXPECT_EQ(at(u, 101), 0x8000 | (i8 + 1)) << "8-bit u " << u;
    uint16_t t15 = at(256 + u, 0);
    EXPECT_EQ(at(u, 102), t15 ? t15 : 0) << "15-bit u " << u;
  }
}

TEST_F(Sw, TexelColumnsWrapAtTheRightEdgeOfVram) {
  at(0, 0) = 0x0005;
  at(5, 300) = 0x7FFF;
  sw_set_color_modulation(0, 0, 0, 1);
  // Page 15 starts at x 960: 15-bit U 64 and 8-bit U 128 both reach column 1024 = 0.
  sw_draw_textured_rect(0, 10, 1, 1, 64, 0, 0, 300, 15 | (2 << 7));
  sw_draw_textured_rect(0, 11, 1, 1, 128, 0, 0, 300, 15 | (1 << 7));
  EXPECT_EQ(at(0, 10), 0x0005);
  EXPECT_EQ(at(0, 11), 0x7FFF);
}

TEST_F(Sw, TextureWindowMasksCoordinates) {
  for (int u = 0; u < 64; ++u) at(u, 0) = static_cast<uint16_t>(u + 1);
  sw_set_color_modulation(0, 0, 0, 1);
  sw_set_texture_window(31);  // mask x 31, offset 0: U collapses to U & 7
  sw_draw_textured_rect(0, 50, 32, 1, 0, 0, 0, 0, 2 << 7);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(at(k, 50), (k & 7) + 1) << k;
  sw_set_texture_window(31 | (2u << 10));  // offset x 2: U = (U & 7) | 16
  sw_draw_textured_rect(0, 51, 8, 1, 0, 0, 0, 0, 2 << 7);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(at(k, 51), (k | 16) + 1) << k;
}

TEST_F(Sw, SemiTransparencyModes) {
  struct Case {
    int mode;
    uint16_t bg, fg, want;
  } cases[] = {
      {0, rgb15(10, 20, 31), rgb15(20, 0, 31), rgb15(15, 10, 31)},
      {1, rgb15(10, 20, 31), rgb15(25, 5, 1), rgb15(31, 25, 31)},
      {2, rgb15(10, 20, 31), rgb15(25, 5, 1), rgb15(0, 15, 30)},
      {3, rgb15(10, 20, 31), rgb15(25, 5, 8), rgb15(16, 21, 31)},
  };
  for (const Case& c : cases) {
    at(0, 0) = c.bg;
    sw_set_semi_transparency(1, c.mode);
    sw_draw_flat_rect(0, 0, 1, 1, c.fg);
    EXPECT_EQ(at(0, 0), c.want) << "mode " << c.mode;
    // Textured: only texels with bit 15 blend, and they keep bit 15.
    at(100, 0) = static_cast<uint16_t>(c.fg | 0x8000);
    at(101, 0) = c.fg;
    at(0, 1) = c.bg;
    at(1, 1) = c.bg;
    sw_set_color_modulation(0, 0, 0, 1);
    sw_draw_textured_rect(0, 1, 2, 1, 100, 0, 0, 0, 2 << 7);
    EXPECT_EQ(at(0, 1), c.want | 0x8000) << "mode " << c.mode;
    EXPECT_EQ(at(1, 1), c.fg) << "mode " << c.mode;
  }
}

TEST_F(Sw, MaskSetAndCheck) {
  at(1, 0) = 0x8001;
  sw_set_mask_bits(0, 1);
  sw_set_semi_transparency(1, 1);
  sw_draw_flat_rect(0, 0, 3, 1, 0x0002);
  EXPECT_EQ(at(0, 0), 0x0002);
  EXPECT_EQ(at(1, 0), 0x8001);  // protected, even from blending
  sw_set_semi_transparency(0, 0);
  sw_set_mask_bits(1, 0);
  sw_draw_line(0, 5, 3, 5, 0x0003);
  for (int x = 0; x <= 3; ++x) EXPECT_EQ(at(x, 5), 0x8003);
  // Fills ignore both.
  sw_set_mask_bits(1, 1);
  sw_fill_rect(0, 0, 16, 1, 0x0004);
  EXPECT_EQ(at(1, 0), 0x0004);
}

TEST_F(Sw, DitherIsNotOfferedAndDoesNotChangeTheRaster) {
  EXPECT_EQ(SW_BACKEND.set_dither, nullptr);
  std::vector<uint16_t> plain;
  sw_draw_gouraud_triangle(0, 0, rgb15(3, 9, 27), 60, 0, rgb15(28, 1, 5), 0, 60, rgb15(14, 30, 2));
  plain = vram;
  std::fill(vram.begin(), vram.end(), 0);
  gr_set_backend(0);
  EXPECT_EQ(gr_set_dither(1), 0);
  sw_draw_gouraud_triangle(0, 0, rgb15(3, 9, 27), 60, 0, rgb15(28, 1, 5), 0, 60, rgb15(14, 30, 2));
  EXPECT_EQ(vram, plain);
}

TEST_F(Sw, BresenhamLines) {
  struct Case {
    int x0, y0, x1, y1;
    std::vector<std::pair<int, int>> points;
  } cases[] = {
      {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {0, 0, 1, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}}},
      {2, 2, 2, 2, {{2, 2}}},
      {5, 0, 0, 5, {{5, 0}, {4, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 5}}},
  };
  for (const Case& c : cases) {
    std::fill(vram.begin(), vram.end(), 0);
    sw_draw_line(c.x0 + 10, c.y0 + 10, c.x1 + 10, c.y1 + 10, 0x7FFF);
    EXPECT_EQ(count_nonzero(), static_cast<int>(c.points.size()));
    for (auto p : c.points) EXPECT_EQ(at(p.first + 10, p.second + 10), 0x7FFF) << p.first << "," << p.second;
  }
  // Shaded: colours step per point, the last is exactly c1; a point line has c0.
  sw_draw_shaded_line(0, 100, rgb15(0, 0, 0), 3, 100, rgb15(31, 3, 0));
  EXPECT_EQ(at(0, 100), rgb15(0, 0, 0));
  EXPECT_EQ(at(1, 100), rgb15(10, 1, 0));
  EXPECT_EQ(at(2, 100), rgb15(20, 2, 0));
  EXPECT_EQ(at(3, 100), rgb15(31, 3, 0));
  sw_draw_shaded_line(9, 100, rgb15(7, 0, 0), 9, 100, rgb15(0, 7, 0));
  EXPECT_EQ(at(9, 100), rgb15(7, 0, 0));
}

TEST_F(Sw, MirroredAndScaledSprites) {
  for (int u = 0; u < 64; ++u) at(u, 0) = static_cast<uint16_t>(u + 1);
  sw_set_color_modulation(0, 0, 0, 1);
  sw_draw_textured_rect_scaled(0, 10, 64, 1, 63, 0, 0, 1, 0, 0, 2 << 7);
  EXPECT_EQ(at(0, 10), 64);
  EXPECT_EQ(at(1, 10), 64);  // 63 + (1 * -63) / 64 truncates to 63
  EXPECT_EQ(at(2, 10), 63);
  EXPECT_EQ(at(63, 10), 2);
  // Twice the size: each texel covers two pixels.
  sw_draw_textured_rect_scaled(0, 20, 8, 2, 0, 0, 4, 1, 0, 0, 2 << 7);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(at(k, 20), k / 2 + 1) << k;
    EXPECT_EQ(at(k, 21), k / 2 + 1) << k;
  }
  // Flat-modulated: (T * M) >> 4, saturated at 31.
  at(0, 1) = rgb15(16, 8, 31);
  sw_set_color_modulation(64, 255, 128, 0);
  sw_draw_textured_rect(0, 30, 1, 1, 0, 1, 0, 0, 2 << 7);
  EXPECT_EQ(at(0, 30), rgb15(8, 15, 31));
}

TEST_F(Sw, TexturedTriangleSamplesOneTexelPerPixel) {
  for (int u = 0; u < 16; ++u) at(512 + u, 0) = static_cast<uint16_t>(u + 1);
  sw_set_color_modulation(0, 0, 0, 1);
  sw_draw_textured_triangle(0, 40, 0, 0, 16, 40, 16, 0, 0, 56, 0, 16, 0, 0, 8 | (2 << 7));
  for (int x = 0; x < 16; ++x) EXPECT_EQ(at(x, 40), x + 1) << x;
  EXPECT_EQ(at(16, 40), 0);
}

TEST_F(Sw, PerspectiveWithANonPositiveWeightIsAffine) {
  for (int u = 0; u < 32; ++u) at(u, 0) = static_cast<uint16_t>(u + 1);
  sw_set_color_modulation(0, 0, 0, 1);
  sw_draw_textured_triangle(0, 0 + 10, 0, 0, 32, 10, 32, 0, 0, 42, 0, 32, 0, 0, 2 << 7);
  std::vector<uint16_t> affine = vram;
  std::fill(vram.begin(), vram.end(), 0);
  for (int u = 0; u < 32; ++u) at(u, 0) = static_cast<uint16_t>(u + 1);
  const uint32_t before = sw_perspective_triangle_count();
  sw_set_perspective_triangle(1, 1.0f, 0.0f, 0.5f);
  EXPECT_EQ(sw_perspective_triangle_count(), before);
  sw_draw_textured_triangle(0, 10, 0, 0, 32, 10, 32, 0, 0, 42, 0, 32, 0, 0, 2 << 7);
  EXPECT_EQ(vram, affine);
  // With real weights the row is sampled non-linearly but stays in range.
  sw_set_perspective_triangle(1, 1.0f, 0.25f, 1.0f);
  EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
  sw_draw_textured_triangle(0, 100, 0, 0, 32, 100, 32, 0, 0, 132, 0, 32, 0, 0, 2 << 7);
  EXPECT_LT(at(16, 100), at(16, 10));  // far side compressed: smaller U at mid-row
}

// A perspective row whose pixel x samples texel x - 1 of the row it draws
// (u runs 0..39 over pixels 1..40, q equal at the corners), with neutral
// shading: each texel is read after the pixels before it were written, so
// where the drawn row is the sampled one every pixel repeats the first
// texel; elsewhere each takes its own texel. Cases: a direct-colour page
// (0, 0) drawn on its own row 0 and on row 300 below it, and a 4-bit page
// (64, 0) whose texel u has index u, drawn on its CLUT's row 300.
// Rows drawn over the page they sample, beside it, and over their CLUT.
struct FeedCase {
  const char* name;
  int row, texpage, clut_y;
  bool feeds;  // the pixels write what later pixels read
};
constexpr FeedCase kFeedCases[] = {
    {"page row", 0, 2 << 7, 0, true},
    {"below the page", 300, 2 << 7, 0, false},
    {"CLUT row", 300, 1, 300, true},
};

TEST_F(Sw, PerspectiveRowsReadTexelsTheirOwnPixelsWrote) {
  for (const FeedCase& c : kFeedCases) {
    std::fill(vram.begin(), vram.end(), 0);
    for (int x = 0; x < 48; ++x) at(x, 0) = at(x, 300) = static_cast<uint16_t>(0x100 + x);
    for (int w = 0; w < 4; ++w) at(64 + w, 0) = static_cast<uint16_t>(0x3210 + 0x4444 * w);  // nibble u = u
    const std::vector<uint16_t> start = vram;
    sw_set_perspective_triangle(1, 2.0f, 2.0f, 2.0f);
    sw_draw_shaded_textured_triangle(1, c.row, 0, 0, 0x808080, 41, c.row, 40, 0, 0x808080, 1, c.row + 1, 0, 0,
                                     0x808080, 0, c.clut_y, c.texpage, 0);
    for (int x = 1; x <= 40; ++x) {
      // Page (0, 0): texel x - 1 of row 0. 4-bit page: CLUT entry x - 1.
      const uint16_t own = c.texpage == 1 ? start[static_cast<size_t>(c.clut_y) * 1024 + x - 1] : start[x - 1];
      const uint16_t first = c.texpage == 1 ? start[static_cast<size_t>(c.clut_y) * 1024] : start[0];
      ASSERT_EQ(at(x, c.row), c.feeds ? first : own) << c.name << " x " << x;
    }
    EXPECT_EQ(at(41, c.row), start[static_cast<size_t>(c.row) * 1024 + 41]) << c.name;
  }
}

TEST_F(Sw, BilinearFilterStaysInsideThePrimitivesTexels) {
  for (int u = 0; u < 32; ++u) at(u, 0) = (u >= 10 && u < 20) ? rgb15(31, 0, 0) : rgb15(0, 0, 31);
  sw_set_color_modulation(0, 0, 0, 1);
  ASSERT_EQ(sw_set_texture_filter(1), 1);
  sw_draw_textured_rect(0, 10, 10, 1, 10, 0, 0, 0, 2 << 7);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(at(x, 10), rgb15(31, 0, 0)) << x;
  // Faithful authority switches the filter off and back.
  EXPECT_EQ(sw_set_faithful_authority(1), 0);
  EXPECT_EQ(sw_texture_filter(), 0);
  EXPECT_EQ(sw_set_faithful_authority(0), 1);
  sw_set_texture_filter(0);
}

TEST_F(Sw, OverlappingCopies) {
  for (int i = 0; i < 16; ++i) at(i, 0) = static_cast<uint16_t>(i + 1);
  sw_copy_rect(0, 0, 4, 0, 16, 1);  // shift right by 4 onto itself
  for (int i = 0; i < 16; ++i) EXPECT_EQ(at(4 + i, 0), i + 1) << i;
  // Vertical overlap, destination below the source: rows already written are seen.
  for (int r = 0; r < 4; ++r) at(100, 10 + r) = static_cast<uint16_t>(r + 1);
  sw_copy_rect(100, 10, 100, 11, 1, 4);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(at(100, 10 + r), 1) << r;
  // Wrap at the right and bottom edges, mask check and mask set.
  at(1022, 511) = 0x0007;
  at(1, 0) = 0x8000;
  sw_set_mask_bits(1, 1);
  sw_copy_rect(1022, 511, 0, 0, 2, 1);
  EXPECT_EQ(at(0, 0), 0x8007);
  EXPECT_EQ(at(1, 0), 0x8000);
}

TEST_F(Sw, FillWrapsAndIgnoresTheDrawingArea) {
  sw_set_draw_area(100, 100, 200, 200);
  sw_fill_rect(1020, 510, 8, 4, 0x1234);
  int n = 0;
  for (int y : {510, 511, 0, 1})
    for (int x : {1020, 1021, 1022, 1023, 0, 1, 2, 3}) n += at(x, y) == 0x1234;
  EXPECT_EQ(n, 32);
  EXPECT_EQ(count_nonzero(), 32);
}

TEST_F(Sw, TransfersAndDisplayOutput) {
  const uint16_t src[6] = {0x7FFF, 0x0421, 0x001F, 0x03E0, 0x7C00, 0x8000};
  sw_vram_transfer_in(1022, 0, 3, 2, src);
  EXPECT_EQ(at(1022, 0), 0x7FFF);
  EXPECT_EQ(at(0, 0), 0x001F);
  uint16_t back[6] = {};
  sw_vram_transfer_out(1022, 0, 3, 2, back);
  EXPECT_TRUE(std::equal(src, src + 6, back));
  uint32_t out[8];
  EXPECT_EQ(sw_render_display(out, 4 * 4, 1022, 0, 4, 2), 8);
  EXPECT_EQ(out[0], 0xFFFFFFFFu);
  EXPECT_EQ(out[1], 0xFF080808u);
  EXPECT_EQ(out[2], 0xFFFF0000u);  // red is VRAM bits 0-4
  EXPECT_EQ(out[4], 0xFF00FF00u);
  EXPECT_EQ(out[6], 0xFF000000u);  // bit 15 alone is black
}

TEST_F(Sw, HighResolutionCopyAndWideSurfaces) {
  ASSERT_EQ(sw_renderer_set_scale(3), 1);
  std::vector<uint32_t> hi(9 * 4);
  at(5, 5) = 0x7FFF;  // written behind the raster's back: the copy stays black
  EXPECT_EQ(sw_render_display_hires(hi.data(), 3 * 4, 5, 5, 1, 1), 9);
  EXPECT_EQ(hi[0], 0xFF000000u);
  sw_draw_flat_rect(5, 5, 1, 1, 0x001F);
  sw_render_display_hires(hi.data(), 3 * 4, 5, 5, 1, 1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(hi[i], 0xFFFF0000u);
  // Fills, copies and transfers replicate each VRAM pixel into its block.
  sw_fill_rect(1023, 0, 2, 1, 0x03E0);  // wraps to column 0
  const uint16_t px = 0x7C00;
  sw_vram_transfer_in(7, 7, 1, 1, &px);
  sw_copy_rect(7, 7, 8, 7, 1, 1);
  for (int x : {1023, 0}) {
    sw_render_display_hires(hi.data(), 3 * 4, x, 0, 1, 1);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(hi[i], 0xFF00FF00u) << x;
  }
  sw_render_display_hires(hi.data(), 3 * 4, 8, 7, 1, 1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(hi[i], 0xFF0000FFu);
  // Wide surface: VRAM (0, 0) lands at column 40 n.
  sw_renderer_set_scale(1);
  sw_wide_configure(400, 40);
  ASSERT_NE(sw_wide_set_target(0), nullptr);
  sw_draw_flat_rect(0, 0, 1, 1, 0x001F);
  std::vector<uint32_t> row(400);
  EXPECT_EQ(sw_render_wide_display(row.data(), 400 * 4, 0, 0, 1), 400);
  EXPECT_EQ(row[40], 0xFFFF0000u);
  EXPECT_EQ(row[39], 0xFF000000u);
  EXPECT_NE(sw_wide_set_target(320), nullptr);
  EXPECT_NE(sw_wide_set_target(640), nullptr);
  EXPECT_NE(sw_wide_set_target(960), nullptr);
  EXPECT_EQ(sw_wide_set_target(100), nullptr);  // a fifth framebuffer gets none
}

// Values whose products are exact in binary: the rule of the Parts gives
// red = x across every span (left edge red 0, right edge red = span width)
// and green = y down the long edge.
TEST_F(Sw, GouraudInterpolationIsExactWhereTheArithmeticIs) {
  sw_draw_gouraud_triangle(0, 0, rgb15(0, 0, 0), 16, 0, rgb15(16, 0, 0), 0, 16, rgb15(0, 16, 0));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16 - y; ++x) ASSERT_EQ(at(x, y), rgb15(x, y, 0)) << x << "," << y;
  EXPECT_EQ(at(16, 0), 0);
  EXPECT_EQ(at(0, 16), 0);
  // Shaded textured: a white texel modulated by the interpolated colour,
  // (31 * M) >> 4 per channel, M truncated from the real-valued span.
  at(0, 44) = 0x7FFF;
  sw_draw_shaded_textured_triangle(100, 0, 0, 44, 0x000000, 116, 0, 0, 44, 0x000080, 100, 16, 0, 44, 0x000000,
                                   0, 0, 2 << 7, 0);
  for (int x = 0; x < 16; ++x) {
    const int m = x;  // red 16 at the right vertex: (128 >> 3) = 16
    ASSERT_EQ(at(100 + x, 0), rgb15(std::min((31 * m) >> 4, 31), 0, 0)) << x;
  }
}

// Gouraud rows are filled run by run where the runs are long enough; the
// model walks the same rows and gives every pixel its channels by the
// float rule, r0 + (int)(dr * fx / width), clamped.
TEST_F(Sw, GouraudRowsMatchThePerPixelFloatRule) {
  struct Case {
    int x[3], y[3];
    uint16_t c[3];
  } cases[] = {
      {{0, 320, 0}, {0, 0, 240}, {rgb15(1, 2, 6), rgb15(1, 2, 6), rgb15(6, 3, 8)}},      // rows of one colour
      {{10, 300, 40}, {5, 20, 200}, {rgb15(31, 0, 4), rgb15(0, 31, 9), rgb15(5, 5, 31)}},  // long runs
      {{3, 9, 5}, {100, 101, 130}, {rgb15(31, 0, 31), rgb15(0, 31, 0), rgb15(17, 3, 29)}},  // steep: per pixel
      {{-200, 900, 100}, {-50, 30, 480}, {rgb15(2, 30, 7), rgb15(29, 1, 20), rgb15(0, 0, 0)}},  // clipped
      {{700, 1000, 650}, {300, 310, 500}, {rgb15(7, 7, 7), rgb15(9, 7, 5), rgb15(8, 8, 8)}},
  };
  for (const Case& c : cases) {
    std::fill(vram.begin(), vram.end(), 0);
    sw_draw_gouraud_triangle(c.x[0], c.y[0], c.c[0], c.x[1], c.y[1], c.c[1], c.x[2], c.y[2], c.c[2]);
    std::vector<uint16_t> model(vram.size(), 0);
    float attr[3][8] = {};
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) attr[i][k] = static_cast<float>((c.c[i] >> (5 * k)) & 31);
    tav_gpu::walk_triangle_rows(c.x, c.y, attr, 3, true, 0, 511, [&](int row, int left, int right, const float* lv,
                                                                      const float* rv) {
      const float width = static_cast<float>(std::max(right - left, 1));
      for (int px = std::max(left, 0); px < std::min(right, 1024); ++px) {
        const float fx = static_cast<float>(px - left);
        int ch[3];
        for (int k = 0; k < 3; ++k)
          ch[k] = std::clamp(static_cast<int>(lv[k]) + static_cast<int>((rv[k] - lv[k]) * fx / width), 0, 31);
        model[static_cast<size_t>(row) * 1024 + px] = rgb15(ch[0], ch[1], ch[2]);
      }
    });
    for (size_t i = 0; i < vram.size(); ++i)
      ASSERT_EQ(vram[i], model[i]) << "triangle at " << c.x[0] << "," << c.y[0] << " pixel " << i % 1024 << ","
                                   << i / 1024;
  }
}

// Sprites at 1x write a piece of texels at once unless the piece's writes
// can reach a texel or CLUT entry the sprite reads later; then each pixel
// reads after the writes before it.
TEST_F(Sw, SpritesReadTexelsTheirOwnPixelsWrote) {
  for (const FeedCase& c : kFeedCases) {
    std::fill(vram.begin(), vram.end(), 0);
    for (int x = 0; x < 100; ++x) at(x, 0) = at(x, 300) = static_cast<uint16_t>(0x100 + x);
    for (int w = 0; w < 25; ++w) at(64 + w, 0) = static_cast<uint16_t>(0x3210 + 0x4444 * (w & 3));  // nibble = u & 15
    const std::vector<uint16_t> start = vram;
    sw_set_color_modulation(128, 128, 128, 0);
    // 90 pixels from x 1, texels from u 0: pixel x reads texel (or CLUT entry) x - 1.
    sw_draw_textured_rect(1, c.row, 90, 1, 0, 0, 0, c.clut_y, c.texpage);
    // Fed, every pixel copies what the pixel before it wrote: the first
    // texel (or CLUT entry).
    const size_t first = c.texpage == 1 ? static_cast<size_t>(c.clut_y) * 1024 : 0;
    for (int x = 1; x <= 90; ++x) {
      const int k = c.texpage == 1 ? (x - 1) & 15 : x - 1;
      ASSERT_EQ(at(x, c.row), c.feeds ? start[first] : start[first + k]) << c.name << " x " << x;
    }
  }
}

// Affine rows with 256-bit lanes, where the host has them, against the
// 128-bit rows over a table of primitives and write rules.
TEST_F(Sw, WideLanesDrawTheSamePixels) {
  if (!sw_set_wide_lanes(1)) GTEST_SKIP() << "the host has no 256-bit lanes";
  struct State {
    int semi, mode, mask_set, mask_check, raw;
    uint32_t window;
  } states[] = {
      {0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0}, {1, 2, 1, 1, 0, 0}, {0, 0, 0, 0, 1, 0x1234}, {1, 3, 0, 1, 1, 0},
  };
  std::vector<uint16_t> start(vram.size());
  uint32_t r = 12345;
  for (uint16_t& v : start) {
    r = r * 1103515245u + 12345u;
    v = (r >> 20) % 7 == 0 ? 0 : static_cast<uint16_t>(r >> 8);
  }
  std::vector<uint16_t> pictures[2];
  for (int wide = 0; wide < 2; ++wide) {
    sw_set_wide_lanes(wide);
    vram = start;
    int k = 0;
    for (const State& st : states) {
      sw_set_semi_transparency(st.semi, st.mode);
      sw_set_mask_bits(st.mask_set, st.mask_check);
      sw_set_texture_window(st.window);
      sw_set_color_modulation(40 + 30 * k, 200 - 20 * k, 128, st.raw);
      for (int depth = 0; depth < 3; ++depth, ++k) {
        const int x = 20 + 60 * k, y = 10 + 31 * k;
        sw_draw_shaded_textured_triangle(x, y, 3, 7, 0x20F080 + k, x + 70, y + 9, 200, 40, 0x8010FF, x + 13, y + 90,
                                         60, 250, 0x404040, 16 * k, 480, (k % 16) | depth << 7, st.raw);
        sw_draw_textured_triangle(x + 5, y + 100, 0, 0, x + 11, y + 101, 255, 3, x + 2, y + 160, 9, 255, 0, 490,
                                  (k + 3) % 16 | depth << 7);
      }
    }
    pictures[wide] = vram;
  }
  sw_set_wide_lanes(1);
  EXPECT_TRUE(pictures[0] == pictures[1]);
  EXPECT_NE(pictures[1], start);
}

TEST_F(Sw, TextureWindowOnACluttedPage) {
  for (int i = 0; i < 16; ++i) at(i, 400) = static_cast<uint16_t>(100 + i);  // CLUT
  for (int u = 0; u < 16; ++u) at(128 + u, 0) = static_cast<uint16_t>(u * 0x1111 & 0xFFFF);  // index = u >> 2
  sw_set_color_modulation(0, 0, 0, 1);
  // Mask x 1 (bit 3 of U), offset x 1: bit 3 is forced on, the others stay.
  sw_set_texture_window(1 | (1u << 10));
  sw_draw_textured_rect(0, 50, 24, 1, 0, 0, 0, 400, 2 /* page x 128, 4-bit */);
  for (int k = 0; k < 24; ++k) {
    const int u = (k & ~8) | 8;  // only bit 3 is masked
    EXPECT_EQ(at(k, 50), 100 + ((u >> 2) & 15)) << k;
  }
  sw_set_texture_window(0);
}

// A layer of 16 x 16 tiles laid from beyond the left margin to beyond the
// right one, as a widened tile layer is (each column its own colour), and a
// triangle in each margin: the wide picture shows at every column the tile
// that covers it, the triangles only on their own side, and VRAM keeps the
// drawing area's part alone. The expected pixels come from the tiles'
// places, worked out column by column.
TEST_F(Sw, WideTileLayerFillsEachColumnFromItsOwnTile) {
  for (const int first : {-48, -44}) {  // tile edges on the centre's edges, then across them
    std::fill(vram.begin(), vram.end(), 0);
    sw_wide_configure(400, 40);  // centre 320 wide, margins of 40
    ASSERT_NE(sw_wide_set_target(0), nullptr);
    sw_set_draw_area(0, 0, 319, 239);
    sw_wide_clear(0, 0, 240, 0);
    auto colour = [](int column) { return rgb15(column + 1, 31 - column, 7); };
    const int columns = (360 - first + 15) / 16;
    for (int row = 0; row < 2; ++row)
      for (int c = 0; c < columns; ++c) sw_draw_flat_rect(first + 16 * c, 16 * row, 16, 16, colour(c));
    sw_draw_flat_triangle(-30, 40, -10, 40, -30, 50, rgb15(31, 31, 31));  // left margin only
    sw_draw_flat_triangle(330, 40, 350, 40, 350, 50, rgb15(0, 0, 31));    // right margin only
    std::vector<uint32_t> rows(400 * 51);
    ASSERT_EQ(sw_render_wide_display(rows.data(), 400 * 4, 0, 0, 51), 400 * 51);
    auto argb = [](uint16_t c) {
      const uint32_t r = c & 31, g = (c >> 5) & 31, b = (c >> 10) & 31;
      return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
    };
    int wrong = 0;
    for (int y = 0; y < 51; ++y)
      for (int sx = 0; sx < 400; ++sx) {
        const int x = sx - 40;  // the column in the drawing's own coordinates
        uint32_t want = 0xFF000000u;
        if (y < 32) want = argb(colour((x - first) / 16));
        // The left triangle covers x -30 .. -11 on row 40 and narrows to one
        // column by row 49; the right one the mirror image at 330 .. 349.
        if (y >= 40 && y < 50 && x >= -30 && x < -10 - 2 * (y - 40)) want = argb(rgb15(31, 31, 31));
        if (y >= 40 && y < 50 && x >= 330 + 2 * (y - 40) && x < 350) want = argb(rgb15(0, 0, 31));
        if (rows[static_cast<size_t>(y) * 400 + sx] != want && ++wrong < 5)
          ADD_FAILURE() << "first " << first << ": surface (" << sx << ", " << y << ") is " << std::hex
                        << rows[static_cast<size_t>(y) * 400 + sx] << ", the tiles give " << want;
      }
    EXPECT_EQ(wrong, 0) << "first " << first;
    // VRAM holds the drawing area's part of the layer and nothing beside it.
    for (int y = 0; y < 32; ++y) {
      EXPECT_EQ(at(0, y), colour(-first / 16)) << y;
      EXPECT_EQ(at(319, y), colour((319 - first) / 16)) << y;
      EXPECT_EQ(at(320, y), 0) << y;
      EXPECT_EQ(at(1023, y), 0) << y;
    }
    EXPECT_EQ(at(0, 45), 0);
  }
  sw_set_draw_area(0, 0, 1023, 511);
}

TEST_F(Sw, WideTilesAndPresentationEdges) {
  // A 16 x 16 tile into the current wide surface only; modulation and
  // semi-transparency stay set afterwards.
  for (int u = 0; u < 16; ++u)
    for (int v = 0; v < 16; ++v) at(512 + u, v) = 0x001F;
  sw_wide_configure(400, 40);
  ASSERT_NE(sw_wide_set_target(0), nullptr);
  sw_wide_emit_tile(0, 10, 230, 0, 0, 0, 0, 8 | (2 << 7), 0x808080, 1, 2, 1);
  std::vector<uint32_t> rows(400 * 16);
  EXPECT_EQ(sw_render_wide_display(rows.data(), 400 * 4, 0, 230, 16), 400 * 16);
  EXPECT_EQ(rows[50], 0xFFFF0000u);                // VRAM x 10 lands at column 50
  EXPECT_EQ(rows[9 * 400 + 65], 0xFFFF0000u);      // row 239: last row of the band
  EXPECT_EQ(rows[10 * 400 + 50], 0xFF000000u);     // row 240 is clipped
  EXPECT_EQ(count_nonzero(), 256);                 // VRAM untouched but for the texels
  sw_draw_flat_rect(0, 0, 1, 1, 0x0004);           // mode 2 stays set: 0 - 4 clamps at 0
  EXPECT_EQ(at(0, 0), 0);
  sw_set_semi_transparency(0, 0);
  // Past the bottom the last row repeats.
  sw_draw_flat_rect(0, 511, 1, 1, 0x03E0);
  EXPECT_EQ(sw_render_wide_display(rows.data(), 400 * 4, 0, 500, 16), 400 * 16);
  for (int r = 11; r < 16; ++r) EXPECT_EQ(rows[r * 400 + 40], 0xFF00FF00u) << r;
  // Margins: nothing with a margin of 0; the two sides otherwise.
  sw_wide_configure(400, 0);
  sw_wide_clear_margins(0, 0, 1, 0x7FFF, 3);
  sw_render_wide_display(rows.data(), 400 * 4, 0, 0, 1);
  EXPECT_EQ(rows[0], 0xFF000000u);
  sw_wide_configure(400, 40);
  sw_wide_clear_margins(0, 0, 1, 0x7FFF, 2);
  sw_render_wide_display(rows.data(), 400 * 4, 0, 0, 1);
  EXPECT_EQ(rows[0], 0xFF000000u);
  EXPECT_EQ(rows[359], 0xFF000000u);
  EXPECT_EQ(rows[360], 0xFFFFFFFFu);
  EXPECT_EQ(rows[399], 0xFFFFFFFFu);
  // No target: VRAM only. A rectangle as wide as the surface stays out of
  // its margins; the surface's centre is VRAM's picture, read when the
  // surface is (the rectangle drawn above with the target current reached
  // past the centre, which is then copied from VRAM).
  sw_wide_disable_target();
  sw_draw_flat_rect(0, 1, 400, 1, 0x001F);
  sw_render_wide_display(rows.data(), 400 * 4, 0, 1, 1);
  EXPECT_EQ(rows[39], 0xFF000000u);
  EXPECT_EQ(rows[40], 0xFFFF0000u);
  EXPECT_EQ(rows[359], 0xFFFF0000u);
  EXPECT_EQ(rows[360], 0xFF000000u);
  // The 1x picture wraps at the right edge of VRAM.
  at(0, 3) = 0x7FFF;
  uint32_t out[8];
  EXPECT_EQ(sw_render_display(out, 8 * 4, 1020, 3, 8, 1), 8);
  EXPECT_EQ(out[4], 0xFFFFFFFFu);
  EXPECT_EQ(out[3], 0xFF000000u);
  // At scale 1 the internal-resolution picture is the 1x picture.
  uint32_t hi[8];
  EXPECT_EQ(sw_render_display_hires(hi, 8 * 4, 1020, 3, 8, 1), 8);
  EXPECT_TRUE(std::equal(out, out + 8, hi));
}

TEST_F(Sw, CopyWithMaskCheckLeavesProtectedBlocksOfTheCopy) {
  ASSERT_EQ(sw_renderer_set_scale(2), 1);
  sw_draw_flat_rect(0, 0, 2, 1, 0x001F);        // source: red in VRAM and copy
  sw_draw_flat_rect(11, 0, 1, 1, 0x8000 | 0x03E0);  // protected destination pixel
  sw_set_mask_bits(0, 1);
  sw_copy_rect(0, 0, 10, 0, 2, 1);
  sw_set_mask_bits(0, 0);
  EXPECT_EQ(at(10, 0), 0x001F);
  EXPECT_EQ(at(11, 0), 0x83E0);
  std::vector<uint32_t> hi(4 * 2);
  sw_render_display_hires(hi.data(), 4 * 4, 10, 0, 2, 1);
  EXPECT_EQ(hi[0], 0xFFFF0000u);
  EXPECT_EQ(hi[4 + 1], 0xFFFF0000u);
  EXPECT_EQ(hi[2], 0xFF00FF00u);  // the protected block keeps its green
  EXPECT_EQ(hi[4 + 3], 0xFF00FF00u);
}

}  // namespace

namespace {

// The pixel rule of one pixel at a time, for the model below: the four
// blend equations, the mask bits and (textured) the texel's bit 15.
uint16_t model_blend(uint16_t b, uint16_t f, int mode) {
  const int br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
  const int fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
  int c[3];
  const int bc[3] = {br, bg, bb}, fc[3] = {fr, fg, fb};
  for (int k = 0; k < 3; ++k) {
    if (mode == 0) c[k] = (bc[k] + fc[k]) >> 1;
    else if (mode == 1) c[k] = std::min(bc[k] + fc[k], 31);
    else if (mode == 2) c[k] = std::max(bc[k] - fc[k], 0);
    else c[k] = std::min(bc[k] + (fc[k] >> 2), 31);
  }
  return static_cast<uint16_t>(c[0] | c[1] << 5 | c[2] << 10);
}

struct PixelRule {
  bool semi;
  int mode;
  bool mask_set, mask_check;
};

void model_put(uint16_t* p, uint16_t c, const PixelRule& rule, bool textured, uint16_t bit15) {
  if (rule.mask_check && (*p & 0x8000)) return;
  uint16_t out;
  if (textured) out = static_cast<uint16_t>(((rule.semi && bit15) ? model_blend(*p, c, rule.mode) : (c & 0x7FFF)) | bit15);
  else out = rule.semi ? model_blend(*p, c, rule.mode) : c;
  if (rule.mask_set) out |= 0x8000;
  *p = out;
}

// VRAM against the model's picture under write rule `rule` (the first
// few pixels that differ named).
void expect_pixels(const std::vector<uint16_t>& vram, const std::vector<uint16_t>& want, int rule) {
  int wrong = 0;
  for (size_t i = 0; i < vram.size(); ++i)
    if (vram[i] != want[i] && ++wrong <= 5)
      ADD_FAILURE() << "rule " << rule << ": pixel (" << i % 1024 << ", " << i / 1024 << ") is " << vram[i]
                    << ", the rule gives " << want[i];
  EXPECT_EQ(wrong, 0) << "rule " << rule;
}

}  // namespace

// Rows far wider than the pieces the rasteriser works in keep the rule of
// one pixel at a time: plain writes, blending with the mask bit set, and
// the mask check over a background with protected pixels; Gouraud and
// shaded-textured triangles with transparent and blending texels. The model
// walks the same edges (the walk both renderers share) and colours every
// pixel on its own.
TEST_F(Sw, WideRowsKeepThePixelRuleAcrossPieces) {
  // Direct-colour texture page at VRAM x 512: a pattern with transparent
  // texels (0) and texels that blend (bit 15).
  auto texel = [](int u, int v) -> uint16_t {
    const int k = (u * 7 + v * 13) % 41;
    if (k == 0) return 0;
    return static_cast<uint16_t>(((u * 3) & 31) | (((v * 5) & 31) << 5) | (((u + v) & 31) << 10) |
                                 (k % 5 == 0 ? 0x8000 : 0));
  };
  auto background = [](int x, int y) -> uint16_t {
    return static_cast<uint16_t>(((x ^ y) & 0x7FFF) | ((x + 2 * y) % 7 == 0 ? 0x8000 : 0));
  };
  const int gx[3] = {3, 430, 60}, gy[3] = {2, 40, 200};
  const uint16_t gc[3] = {rgb15(31, 0, 4), rgb15(0, 31, 9), rgb15(5, 3, 31)};
  const int tx[3] = {10, 470, 40}, ty[3] = {210, 236, 330};
  const int tu[3] = {0, 255, 12}, tv[3] = {3, 40, 250};
  const uint32_t tc[3] = {0x0000F0u, 0x30FF10u, 0xF0108Cu};
  const PixelRule rules[] = {{false, 0, false, false}, {true, 1, true, false}, {true, 0, false, true},
                             {true, 2, false, true}};
  for (const PixelRule& rule : rules) {
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 1024; ++x) at(x, y) = x >= 512 && x < 768 && y < 256 ? texel(x - 512, y) : background(x, y);
    std::vector<uint16_t> want = vram;
    sw_set_semi_transparency(rule.semi ? 1 : 0, rule.mode);
    sw_set_mask_bits(rule.mask_set ? 1 : 0, rule.mask_check ? 1 : 0);
    sw_draw_gouraud_triangle(gx[0], gy[0], gc[0], gx[1], gy[1], gc[1], gx[2], gy[2], gc[2]);
    sw_draw_shaded_textured_triangle(tx[0], ty[0], tu[0], tv[0], tc[0], tx[1], ty[1], tu[1], tv[1], tc[1], tx[2],
                                     ty[2], tu[2], tv[2], tc[2], 0, 0, 8 | (2 << 7), 0);
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(0, 0);

    // The model: Gouraud channels whole at the row ends, truncated shares
    // of the span; texel coordinates and colours real-valued.
    float ga[3][8] = {};
    for (int i = 0; i < 3; ++i)
      ga[i][0] = static_cast<float>(gc[i] & 31), ga[i][1] = static_cast<float>((gc[i] >> 5) & 31),
      ga[i][2] = static_cast<float>((gc[i] >> 10) & 31);
    int widest = 0;
    tav_gpu::walk_triangle_rows(gx, gy, ga, 3, true, 0, 511,
                                [&](int row, int left, int right, const float* lv, const float* rv) {
      const float width = static_cast<float>(std::max(right - left, 1));
      widest = std::max(widest, right - left);
      for (int px = std::max(left, 0); px < std::min(right, 1024); ++px) {
        const float fx = static_cast<float>(px - left);
        int c[3];
        for (int k = 0; k < 3; ++k)
          c[k] = std::clamp(static_cast<int>(lv[k] + std::trunc((rv[k] - lv[k]) * fx / width)), 0, 31);
        model_put(&want[static_cast<size_t>(row) * 1024 + px], rgb15(c[0], c[1], c[2]), rule, false, 0);
      }
    });
    ASSERT_GT(widest, 6 * 64);
    float ta[3][8] = {};
    for (int i = 0; i < 3; ++i)
      ta[i][0] = static_cast<float>(tu[i]), ta[i][1] = static_cast<float>(tv[i]),
      ta[i][2] = static_cast<float>((tc[i] >> 3) & 31), ta[i][3] = static_cast<float>((tc[i] >> 11) & 31),
      ta[i][4] = static_cast<float>((tc[i] >> 19) & 31);
    const std::vector<uint16_t> page = want;  // texels as they were before the draw
    tav_gpu::walk_triangle_rows(tx, ty, ta, 5, false, 0, 511,
                                [&](int row, int left, int right, const float* lv, const float* rv) {
      const float width = static_cast<float>(std::max(right - left, 1));
      for (int px = std::max(left, 0); px < std::min(right, 1024); ++px) {
        const float fx = static_cast<float>(px - left);
        const int u = static_cast<int>(lv[0] + (rv[0] - lv[0]) * fx / width) & 255;
        const int v = static_cast<int>(lv[1] + (rv[1] - lv[1]) * fx / width) & 255;
        const uint16_t t = page[static_cast<size_t>(v) * 1024 + 512 + u];
        if (t == 0) continue;
        int m[3];
        for (int k = 0; k < 3; ++k)
          m[k] = std::clamp(static_cast<int>(lv[2 + k] + (rv[2 + k] - lv[2 + k]) * fx / width), 0, 31);
        const uint16_t c = rgb15(std::min(((t & 31) * m[0]) >> 4, 31), std::min((((t >> 5) & 31) * m[1]) >> 4, 31),
                                 std::min((((t >> 10) & 31) * m[2]) >> 4, 31));
        model_put(&want[static_cast<size_t>(row) * 1024 + px], c, rule, true, t & 0x8000);
      }
    });
    expect_pixels(vram, want, static_cast<int>(&rule - rules));
  }
}

// Flat rectangles of every width from 1 to 70 (tiles of one, two and four
// groups of eight among them, and widths that leave columns over), placed
// at odd columns and cut by the drawing area on every side, under each
// write rule. The model visits every pixel of
// the rectangle, keeps those inside the drawing area and applies the rule
// of one pixel at a time; everything else keeps the background.
TEST_F(Sw, FlatRectanglesOfEveryWidthKeepThePixelRule) {
  auto background = [](int x, int y) -> uint16_t {
    return static_cast<uint16_t>(((x * 5 + y * 3) & 0x7FFF) | ((x + y) % 5 == 0 ? 0x8000 : 0));
  };
  const PixelRule rules[] = {{false, 0, false, false}, {true, 1, false, false}, {false, 0, true, false},
                             {false, 0, false, true}, {true, 3, true, true}};
  const uint16_t colour = rgb15(9, 20, 27) | 0x8000;
  // Four places by w % 4: cut by the top edge, by the left, by the right
  // (widths over 30), by the bottom; the first and the last move along the
  // row with w, the middle two move down with it.
  const int area[4] = {10, 200, 960, 505};  // x1, y1, x2, y2 (inclusive)
  auto place = [](int w, int* x, int* y, int* h) {
    switch (w % 4) {
      case 0: *x = 100 + (w * 13) % 700, *y = 192, *h = 16; break;
      case 1: *x = 3, *y = 220 + w * 3, *h = 9; break;
      case 2: *x = 930, *y = 215 + w * 3, *h = 7; break;
      default: *x = 41 + (w * 11) % 800, *y = 491, *h = 20; break;
    }
  };
  for (const PixelRule& rule : rules) {
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 1024; ++x) at(x, y) = background(x, y);
    std::vector<uint16_t> want = vram;
    sw_set_draw_area(area[0], area[1], area[2], area[3]);
    sw_set_semi_transparency(rule.semi ? 1 : 0, rule.mode);
    sw_set_mask_bits(rule.mask_set ? 1 : 0, rule.mask_check ? 1 : 0);
    int drawn = 0;
    for (int w = 1; w <= 70; ++w) {
      int x, y, h;
      place(w, &x, &y, &h);
      sw_draw_flat_rect(x, y, w, h, colour);
      for (int py = y; py < y + h; ++py)
        for (int px = x; px < x + w; ++px)
          if (px >= area[0] && px <= area[2] && py >= area[1] && py <= area[3]) {
            model_put(&want[static_cast<size_t>(py) * 1024 + px], colour, rule, false, 0);
            ++drawn;
          }
    }
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(0, 0);
    sw_set_draw_area(0, 0, 1023, 511);
    ASSERT_GT(drawn, 10000);
    expect_pixels(vram, want, static_cast<int>(&rule - rules));
  }
}
