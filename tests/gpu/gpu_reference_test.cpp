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

constexpr int kW = 320, kH = 240;

uint32_t vtx(int x, int y) { return (static_cast<uint32_t>(y) & 0xFFFF) << 16 | (static_cast<uint32_t>(x) & 0xFFFF); }
uint32_t uv(int u, int v, int hi) { return static_cast<uint32_t>(hi) << 16 | static_cast<uint32_t>(v) << 8 | static_cast<uint32_t>(u); }

void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

// A fresh GPU drawing into a 320 x 240 framebuffer at (0, 0), cleared to
// dark blue, drawing offset (8, 4).
void begin_scene() {
  gpu_set_host_hooks(nullptr);
  gr_set_backend(0);
  gpu_init();
  gp0({0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000 | (4u << 11) | 8u});
  gp0({0x02300000, 0x00000000, vtx(320, 240)});
}

// Texture pages used by the textured scenes: a 4-bit page at x 512, an
// 8-bit page at x 576, a 15-bit page at x 640, CLUTs on row 500.
void upload_textures() {
  std::vector<uint16_t> clut4(16), clut8(256);
  for (int i = 0; i < 16; ++i) clut4[i] = static_cast<uint16_t>(i == 0 ? 0 : ((i * 2) | (31 - i * 2) << 5 | (i & 1) * 31 << 10));
  for (int i = 0; i < 256; ++i) clut8[i] = static_cast<uint16_t>(((i & 31)) | ((i >> 3) & 31) << 5 | (31 - (i & 31)) << 10 | 0x8000);
  auto upload = [](int x, int y, int w, int h, const std::function<uint16_t(int, int)>& px) {
    gp0({0xA0000000, vtx(x, y), vtx(w, h)});
    std::vector<uint16_t> data;
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) data.push_back(px(c, r));
    if (data.size() & 1) data.push_back(0);
    for (size_t i = 0; i < data.size(); i += 2) gpu_write_gp0(data[i] | static_cast<uint32_t>(data[i + 1]) << 16);
  };
  upload(0, 500, 16, 1, [&](int c, int) { return clut4[c]; });
  upload(0, 501, 256, 1, [&](int c, int) { return clut8[c]; });
  // 4-bit: 64 x 64 texels = 16 words per row; rings of indices.
  upload(512, 0, 16, 64, [](int c, int r) {
    uint16_t w = 0;
    for (int k = 0; k < 4; ++k) {
      int u = c * 4 + k, dx = u - 32, dy = r - 32;
      int idx = (static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy))) / 3) & 15;
      w |= static_cast<uint16_t>(idx << (4 * k));
    }
    return w;
  });
  // 8-bit: 64 x 64 texels = 32 words per row; diagonal bands.
  upload(576, 0, 32, 64, [](int c, int r) {
    int a = (c * 2 + r) & 255, b = (c * 2 + 1 + r) & 255;
    return static_cast<uint16_t>(a | b << 8);
  });
  // 15-bit: 64 x 64 checker with a gradient, a transparent hole in the middle.
  upload(640, 0, 64, 64, [](int c, int r) -> uint16_t {
    if (c >= 28 && c < 36 && r >= 28 && r < 36) return 0;
    bool on = ((c >> 3) ^ (r >> 3)) & 1;
    return static_cast<uint16_t>(on ? (31 | (r / 2) << 5) : ((c / 2) << 10 | 8 << 5));
  });
}

constexpr uint32_t kPage4 = 8, kPage8 = 9 | (1 << 7), kPage15 = 10 | (2 << 7);
constexpr uint32_t kClut4 = (500u << 6) | 0, kClut8 = (501u << 6) | 0;

void scene_flat() {
  begin_scene();
  gp0({0x20FF4020, vtx(10, 10), vtx(150, 30), vtx(40, 120)});
  gp0({0x2020E040, vtx(300, 5), vtx(170, 60), vtx(250, 140)});
  gp0({0x28E0E0E0, vtx(20, 140), vtx(120, 130), vtx(30, 220), vtx(140, 225)});
  gp0({0x2840A0FF, vtx(160, 150), vtx(300, 150), vtx(160, 230), vtx(300, 230)});
  gp0({0x20FFFF00, vtx(-20, 100), vtx(60, 90), vtx(0, 250)});  // clipped at the left and bottom
  gp0({0x200000FF, vtx(200, 100), vtx(201, 180), vtx(199, 181)});  // a sliver
}

void scene_gouraud() {
  begin_scene();
  gp0({0x300000FF, vtx(10, 10), 0x0000FF00, vtx(200, 20), 0x00FF0000, vtx(60, 200)});
  gp0({0x38FFFFFF, vtx(180, 100), 0x000000FF, vtx(310, 90), 0x0000FF00, vtx(190, 230), 0x00FF0000,
       vtx(305, 235)});
  gp0({0x30101010, vtx(220, 5), 0x00F0F0F0, vtx(310, 40), 0x00808080, vtx(240, 80)});
}

void scene_textured() {
  begin_scene();
  upload_textures();
  // 4-bit triangle, modulated half brightness.
  gp0({0x24808080, vtx(10, 10), uv(0, 0, kClut4), vtx(110, 20), uv(63, 0, kPage4), vtx(20, 110), uv(0, 63, 0)});
  // 8-bit quad, raw.
  gp0({0x2D000000, vtx(130, 10), uv(0, 0, kClut8), vtx(220, 15), uv(63, 0, kPage8), vtx(125, 100),
       uv(0, 63, 0), vtx(215, 110), uv(63, 63, 0)});
  // 15-bit axis-aligned sprite quad and a mirrored one.
  gp0({0x2C808080, vtx(230, 10), uv(0, 0, 0), vtx(294, 10), uv(64, 0, kPage15), vtx(230, 74),
       uv(0, 64, 0), vtx(294, 74), uv(64, 64, 0)});
  gp0({0xE1000000 | kPage15, 0x65808080, vtx(230, 90), uv(0, 0, 0), vtx(64, 32)});
  gp0({0x7DFFFFFF, vtx(20, 130), uv(8, 8, kClut4)});  // 16x16 sprite, page from the environment
  // Shaded textured triangle and quad over the 15-bit page.
  gp0({0x340000FF, vtx(40, 140), uv(0, 0, 0), 0x0000FF00, vtx(200, 150), uv(63, 0, kPage15), 0x00FF0000,
       vtx(60, 230), uv(0, 63, 0)});
  gp0({0x3C808080, vtx(210, 140), uv(0, 0, kClut8), 0x00FFFFFF, vtx(310, 150), uv(63, 0, kPage8),
       0x00404040, vtx(205, 230), uv(0, 63, 0), 0x00FF8000, vtx(300, 235), uv(63, 63, 0)});
  // Texture window: a 16-texel repeat of the 4-bit page.
  gp0({0xE1000000 | kPage4, 0xE2000000 | 0x1 | (1 << 5), 0x64808080, vtx(100, 125), uv(0, 0, kClut4), vtx(80, 10)});
  gp0({0xE2000000});
}

void scene_blended() {
  begin_scene();
  gp0({0x300000FF, vtx(0, 0), 0x0000FF00, vtx(312, 0), 0x00FF0000, vtx(0, 232)});
  for (int mode = 0; mode < 4; ++mode) {
    int x = 10 + mode * 75;
    gp0({0xE1000000 | static_cast<uint32_t>(mode << 5)});
    gp0({0x22C08040, vtx(x, 20), vtx(x + 70, 30), vtx(x + 20, 110)});
    gp0({0x2A40C0C0, vtx(x, 120), vtx(x + 60, 120), vtx(x, 170), vtx(x + 60, 170)});
    gp0({0x32FF0000, vtx(x, 180), 0x0000FF00, vtx(x + 70, 185), 0x000000FF, vtx(x + 10, 230)});
  }
  // Semi-transparent texels: the 8-bit CLUT has bit 15 set everywhere.
  upload_textures();
  gp0({0xE1000000 | (1 << 5) | kPage8, 0x66808080, vtx(120, 60), uv(0, 0, kClut8), vtx(64, 48)});
}

void scene_lines() {
  begin_scene();
  for (int i = 0; i < 16; ++i) {
    double a = i * 3.14159265358979 / 8;
    int x = 80 + static_cast<int>(std::lround(std::cos(a) * 70)), y = 80 + static_cast<int>(std::lround(std::sin(a) * 70));
    gp0({0x40000000 | static_cast<uint32_t>(0x10 * i) << 8 | 0xFF, vtx(80, 80), vtx(x, y)});
  }
  gp0({0x5000FF00, vtx(170, 10), 0x00FF00FF, vtx(310, 120)});
  gp0({0x48FFFFFF, vtx(170, 140), vtx(220, 230), vtx(270, 140), vtx(310, 230), 0x55555555});
  gp0({0x58FF0000, vtx(10, 170), 0x0000FF00, vtx(60, 230), 0x000000FF, vtx(110, 170), 0x00FFFFFF,
       vtx(160, 230), 0x50005000});
  gp0({0x42FFFFFF, vtx(0, 160), vtx(312, 160)});  // semi-transparent, mode 0
}

void scene_rects() {
  begin_scene();
  upload_textures();
  gp0({0x6000FF00, vtx(10, 10), vtx(60, 30)});
  gp0({0x62FF0000, vtx(40, 20), vtx(60, 30)});
  for (int i = 0; i < 10; ++i) gp0({0x680000FF | static_cast<uint32_t>(i * 20) << 8, vtx(10 + 3 * i, 60)});
  gp0({0x70FFFF00, vtx(10, 70)});
  gp0({0x78FF00FF, vtx(30, 70)});
  gp0({0xE1000000 | kPage15, 0x75808080, vtx(60, 70), uv(8, 8, 0)});
  gp0({0x7C808080, vtx(80, 70), uv(0, 0, 0)});
  gp0({0x6C808080, vtx(100, 70), uv(0, 0, 0)});
  // Fill ignores the drawing area and the offset; copy with overlap.
  gp0({0x02004080, vtx(160, 10), vtx(100, 50)});
  gp0({0x80000000, vtx(10, 10), vtx(170, 20), vtx(80, 40)});
  gp0({0x80000000, vtx(170, 20), vtx(176, 26), vtx(40, 40)});  // overlapping, down and right
  gp0({0xE6000001, 0x6000FFFF, vtx(10, 120), vtx(100, 100)});  // drawn with the mask bit
  gp0({0xE6000002, 0x60FF00FF, vtx(60, 150), vtx(100, 60)});   // only outside the masked area
  gp0({0xE6000000});
}

struct Scene {
  const char* name;
  void (*draw)();
};
const Scene kScenes[] = {{"flat", scene_flat},     {"gouraud", scene_gouraud}, {"textured", scene_textured},
                         {"blended", scene_blended}, {"lines", scene_lines},   {"rects", scene_rects}};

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

INSTANTIATE_TEST_SUITE_P(Scenes, Reference, ::testing::ValuesIn(kScenes),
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
