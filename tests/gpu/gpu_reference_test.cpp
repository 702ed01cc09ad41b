// Reference pictures: scenes drawn through GP0 with the software renderer,
// compared pixel for pixel with the PNGs in tests/gpu/ref/. A missing or
// differing picture writes the candidate to the build folder
// (gpu_ref_<scene>.png) so it can be inspected and, once checked, copied in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "../support/gpu_scenes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

using namespace gpu_scenes;


std::vector<uint8_t> capture() {
  std::vector<uint32_t> argb(kW * kH);
  gr_render_display(argb.data(), kW * 4, 0, 0, kW, kH);
  std::vector<uint8_t> rgb(kW * kH * 3);
  for (int i = 0; i < kW * kH; ++i) {
    rgb[i * 3 + 0] = static_cast<uint8_t>(argb[i] >> 16);
    rgb[i * 3 + 1] = static_cast<uint8_t>(argb[i] >> 8);
    rgb[i * 3 + 2] = static_cast<uint8_t>(argb[i]);
  }
  return rgb;
}

class Reference : public ::testing::TestWithParam<Scene> {};

TEST_P(Reference, MatchesThePictureExactly) {
  const Scene& s = GetParam();
  s.draw();
  std::vector<uint8_t> got = capture();
  const std::string ref = std::string(TAVRUN_SOURCE_DIR) + "/tests/gpu/ref/" + s.name + ".png";
  const std::string candidate = std::string("gpu_ref_") + s.name + ".png";
  int w = 0, h = 0, n = 0;
  uint8_t* want = stbi_load(ref.c_str(), &w, &h, &n, 3);
  if (!want) {
    stbi_write_png(candidate.c_str(), kW, kH, 3, got.data(), kW * 3);
    FAIL() << "no reference " << ref << "; candidate written to " << candidate;
  }
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  int diffs = 0, first = -1;
  for (int i = 0; i < kW * kH * 3; ++i)
    if (got[i] != want[i]) {
      if (first < 0) first = i / 3;
      ++diffs;
    }
  stbi_image_free(want);
  if (diffs) stbi_write_png(candidate.c_str(), kW, kH, 3, got.data(), kW * 3);
  EXPECT_EQ(diffs, 0) << "first differing pixel at " << first % kW << "," << first / kW << "; candidate "
                      << candidate;
}

INSTANTIATE_TEST_SUITE_P(Scenes, Reference, ::testing::ValuesIn(kScenes, kScenes + kSceneCount),
                         [](const ::testing::TestParamInfo<Scene>& i) { return std::string(i.param.name); });

// Independent check of the flat scene's coverage: with exact rational edges,
// a triangle covers [ceil(left), ceil(right)) on every row from its top up
// to (not including) its bottom, clipped to the drawing area.
TEST(ReferenceModel, FlatTrianglesMatchExactEdgeArithmetic) {
  begin_scene();
  struct Tri {
    int x[3], y[3];
  } tris[] = {{{18, 158, 48}, {14, 34, 124}}, {{308, 178, 258}, {9, 64, 144}}, {{208, 209, 207}, {104, 184, 185}}};
  for (const Tri& t : tris) gp0({0x207F7F7F, vtx(t.x[0] - 8, t.y[0] - 4), vtx(t.x[1] - 8, t.y[1] - 4), vtx(t.x[2] - 8, t.y[2] - 4)});
  const uint16_t* vram = gpu_get_vram();
  const uint16_t bg = vram[0], fg = static_cast<uint16_t>(15 | 15 << 5 | 15 << 10);
  auto ceil_div = [](long long n, long long d) {
    if (d < 0) n = -n, d = -d;
    return n >= 0 ? (n + d - 1) / d : -((-n) / d);
  };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      bool covered = false;
      for (const Tri& t : tris) {
        int o[3] = {0, 1, 2};
        std::sort(o, o + 3, [&](int a, int b) { return t.y[a] < t.y[b]; });
        int top = o[0], mid = o[1], bot = o[2];
        if (y < t.y[top] || y >= t.y[bot]) continue;
        auto edge = [&](int a, int b) {
          long long n = static_cast<long long>(t.x[a]) * (t.y[b] - t.y[a]) + static_cast<long long>(t.x[b] - t.x[a]) * (y - t.y[a]);
          return ceil_div(n, t.y[b] - t.y[a]);
        };
        long long xl = edge(top, bot), xs = y < t.y[mid] ? edge(top, mid) : edge(mid, bot);
        if (x >= std::min(xl, xs) && x < std::max(xl, xs)) covered = true;
      }
      ASSERT_EQ(vram[y * 1024 + x], covered ? fg : bg) << x << "," << y;
    }
}

// Independent check of the checked-in lines picture itself: the scene is
// recomputed here from the documented line rules (Bresenham with both end
// points, per-point colour steps c0 + k (c1 - c0) / L, the polyline
// terminators, blend mode 0 for the semi-transparent line) and compared
// with the PNG, not with the renderer.
TEST(ReferenceModel, LinesPictureMatchesAnIndependentModel) {
  std::vector<uint16_t> fb(kW * kH, static_cast<uint16_t>(6 << 10));  // clear: blue 0x30
  auto c15 = [](uint32_t c) {
    return static_cast<uint16_t>(((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3) << 5 | (((c >> 16) & 0xFF) >> 3) << 10);
  };
  auto plot = [&](int x, int y, uint16_t c, bool semi) {
    if (x < 0 || y < 0 || x >= kW || y >= kH) return;
    uint16_t& p = fb[y * kW + x];
    if (semi) {
      int out = 0;
      for (int sh = 0; sh < 15; sh += 5) out |= ((((p >> sh) & 31) + ((c >> sh) & 31)) >> 1) << sh;
      p = static_cast<uint16_t>(out);
    } else {
      p = c;
    }
  };
  // Classic integer Bresenham, written per major axis.
  auto line = [&](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, bool semi) {
    x0 += 8, x1 += 8, y0 += 4, y1 += 4;
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    const int len = std::max({dx, dy, 1});
    std::vector<std::pair<int, int>> pts;
    int x = x0, y = y0, err = dx - dy;
    while (true) {
      pts.emplace_back(x, y);
      if (x == x1 && y == y1) break;
      const int e2 = 2 * err;
      if (e2 >= -dy) err -= dy, x += sx;
      if (e2 <= dx) err += dx, y += sy;
    }
    for (size_t k = 0; k < pts.size(); ++k) {
      int out = 0;
      for (int sh = 0; sh < 15; sh += 5) {
        const int a = (c0 >> sh) & 31, b = (c1 >> sh) & 31;
        out |= (a + static_cast<int>(k) * (b - a) / len) << sh;
      }
      plot(pts[k].first, pts[k].second, static_cast<uint16_t>(out), semi);
    }
  };
  for (int i = 0; i < 16; ++i) {
    double a = i * 3.14159265358979 / 8;
    int x = 80 + static_cast<int>(std::lround(std::cos(a) * 70)), y = 80 + static_cast<int>(std::lround(std::sin(a) * 70));
    const uint16_t c = c15(static_cast<uint32_t>(0x10 * i) << 8 | 0xFF);
    line(80, 80, c, x, y, c, false);
  }
  line(170, 10, c15(0x00FF00), 310, 120, c15(0xFF00FF), false);
  const int poly[4][2] = {{170, 140}, {220, 230}, {270, 140}, {310, 230}};
  for (int i = 0; i < 3; ++i) line(poly[i][0], poly[i][1], 0x7FFF, poly[i + 1][0], poly[i + 1][1], 0x7FFF, false);
  const int shaded[4][2] = {{10, 170}, {60, 230}, {110, 170}, {160, 230}};
  const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  for (int i = 0; i < 3; ++i)
    line(shaded[i][0], shaded[i][1], c15(colours[i]), shaded[i + 1][0], shaded[i + 1][1], c15(colours[i + 1]), false);
  line(0, 160, 0x7FFF, 312, 160, 0x7FFF, true);

  const std::string ref = std::string(TAVRUN_SOURCE_DIR) + "/tests/gpu/ref/lines.png";
  int w = 0, h = 0, n = 0;
  uint8_t* want = stbi_load(ref.c_str(), &w, &h, &n, 3);
  ASSERT_NE(want, nullptr) << ref;
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  int diffs = 0;
  for (int i = 0; i < kW * kH; ++i) {
    const uint16_t p = fb[i];
    for (int ch = 0; ch < 3; ++ch) {
      const int v = (p >> (5 * ch)) & 31;
      if (want[i * 3 + ch] != ((v << 3) | (v >> 2))) ++diffs;
    }
  }
  stbi_image_free(want);
  EXPECT_EQ(diffs, 0);
}

// The same for the rectangles picture: flat, semi-transparent, fixed-size
// and textured sprites, the fill (no offset, width rounded up to 16), two
// VRAM copies (the second overlapping its source, rows read before they are
// written, top to bottom) and the mask bits, recomputed on a plain VRAM
// array from the documented rules and compared with the PNG.
TEST(ReferenceModel, RectsPictureMatchesAnIndependentModel) {
  std::vector<uint16_t> vram(1024 * 512, 0);
  auto px = [&](int x, int y) -> uint16_t& { return vram[(y & 511) * 1024 + (x & 1023)]; };
  int mask_set = 0, mask_check = 0;
  auto put = [&](int x, int y, uint16_t c, bool semi) {
    x += 8, y += 4;
    if (x < 0 || y < 0 || x >= kW || y >= kH) return;
    uint16_t& p = px(x, y);
    if (mask_check && (p & 0x8000)) return;
    if (semi) {
      int out = 0;
      for (int sh = 0; sh < 15; sh += 5) out |= ((((p >> sh) & 31) + ((c >> sh) & 31)) >> 1) << sh;
      c = static_cast<uint16_t>(out);
    }
    p = static_cast<uint16_t>(c | (mask_set ? 0x8000 : 0));
  };
  auto c15 = [](uint32_t c) {
    return static_cast<uint16_t>(((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3) << 5 | (((c >> 16) & 0xFF) >> 3) << 10);
  };
  auto rect = [&](int x, int y, int w, int h, uint16_t c, bool semi) {
    for (int r = 0; r < h; ++r)
      for (int k = 0; k < w; ++k) put(x + k, y + r, c, semi);
  };
  // The 15-bit texture page of upload_textures(), at VRAM x 640.
  auto texel = [](int c, int r) -> uint16_t {
    if (c >= 28 && c < 36 && r >= 28 && r < 36) return 0;
    bool on = ((c >> 3) ^ (r >> 3)) & 1;
    return static_cast<uint16_t>(on ? (31 | (r / 2) << 5) : ((c / 2) << 10 | 8 << 5));
  };
  auto sprite = [&](int x, int y, int n, int u, int v) {
    for (int r = 0; r < n; ++r)
      for (int k = 0; k < n; ++k)
        if (uint16_t t = texel(u + k, v + r)) put(x + k, y + r, t, false);  // neutral modulation
  };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) px(x, y) = static_cast<uint16_t>(6 << 10);
  rect(10, 10, 60, 30, c15(0x00FF00), false);
  rect(40, 20, 60, 30, c15(0xFF0000), true);
  for (int i = 0; i < 10; ++i) rect(10 + 3 * i, 60, 1, 1, c15(0x0000FF | static_cast<uint32_t>(i * 20) << 8), false);
  rect(10, 70, 8, 8, c15(0xFFFF00), false);
  rect(30, 70, 16, 16, c15(0xFF00FF), false);
  sprite(60, 70, 8, 8, 8);
  sprite(80, 70, 16, 0, 0);
  sprite(100, 70, 1, 0, 0);
  for (int y = 10; y < 60; ++y)
    for (int x = 160; x < 272; ++x) px(x, y) = c15(0x004080);
  auto copy = [&](int sx, int sy, int dx, int dy, int w, int h) {
    for (int r = 0; r < h; ++r) {
      std::vector<uint16_t> row(w);
      for (int k = 0; k < w; ++k) row[k] = px(sx + k, sy + r);
      for (int k = 0; k < w; ++k) px(dx + k, dy + r) = row[k];
    }
  };
  copy(10, 10, 170, 20, 80, 40);
  copy(170, 20, 176, 26, 40, 40);
  mask_set = 1;
  rect(10, 120, 100, 100, c15(0x00FFFF), false);
  mask_set = 0, mask_check = 1;
  rect(60, 150, 100, 60, c15(0xFF00FF), false);

  const std::string ref = std::string(TAVRUN_SOURCE_DIR) + "/tests/gpu/ref/rects.png";
  int w = 0, h = 0, n = 0;
  uint8_t* want = stbi_load(ref.c_str(), &w, &h, &n, 3);
  ASSERT_NE(want, nullptr) << ref;
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  int diffs = 0, first = -1;
  for (int i = 0; i < kW * kH; ++i) {
    const uint16_t p = px(i % kW, i / kW);
    for (int ch = 0; ch < 3; ++ch) {
      const int v = (p >> (5 * ch)) & 31;
      if (want[i * 3 + ch] != ((v << 3) | (v >> 2))) {
        if (first < 0) first = i;
        ++diffs;
      }
    }
  }
  stbi_image_free(want);
  EXPECT_EQ(diffs, 0) << "first at " << first % kW << "," << first / kW;
}

}  // namespace
