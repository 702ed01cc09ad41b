// The FMV filter of CPU pictures on Mesa's llvmpipe under a private X
// server: a 4 x 4 movie-style picture presented larger with each filter,
// read back from the window and compared with a model of the filters
// written from their formulas (texel centres, clamp to edge, Catmull-Rom
// weights), and at single pixels worked by hand.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/gl_window.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"

namespace {

const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("fmv filter test"));

constexpr int kSw = 4, kSh = 4;  // the picture
constexpr int kWinW = 640, kWinH = 480;

struct Rgb {
  double r, g, b;
};

// Distinct colours in every texel, so that a transposed or shifted tap shows.
Rgb texel(int x, int y) {
  return {static_cast<double>(20 + 60 * x), static_cast<double>(10 + 70 * y),
          static_cast<double>(30 + 200 * ((x + y) & 1))};
}

std::vector<uint32_t> picture() {
  std::vector<uint32_t> px(kSw * kSh);
  for (int y = 0; y < kSh; ++y)
    for (int x = 0; x < kSw; ++x) {
      const Rgb c = texel(x, y);
      px[y * kSw + x] = 0xFF000000u | static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 |
                        static_cast<uint32_t>(c.b);
    }
  return px;
}

// --- the model -------------------------------------------------------------
// Positions are in texels of the picture (texel i spans [i, i + 1), its
// centre at i + 0.5); a window pixel's centre maps linearly onto the
// picture and is held half a texel inside it.

Rgb at(int x, int y) { return texel(std::clamp(x, 0, kSw - 1), std::clamp(y, 0, kSh - 1)); }

Rgb mix(const Rgb& a, const Rgb& b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

Rgb bilinear(double px, double py) {
  px = std::clamp(px, 0.5, kSw - 0.5), py = std::clamp(py, 0.5, kSh - 0.5);
  const double sx = px - 0.5, sy = py - 0.5;
  const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
  const double ax = sx - x0, ay = sy - y0;
  return mix(mix(at(x0, y0), at(x0 + 1, y0), ax), mix(at(x0, y0 + 1), at(x0 + 1, y0 + 1), ax), ay);
}

// Sharp bilinear: within a texel the position stays on its centre except in
// a band 1 / scale texels wide at each edge, where it runs across to the
// edge at scale times the speed.
double sharp_axis(double p, double scale) {
  scale = std::max(scale, 1.0);
  const double f = std::floor(p), d = p - f - 0.5, band = 0.5 - 0.5 / scale;
  return f + (d - std::clamp(d, -band, band)) * scale + 0.5;
}

// Catmull-Rom (a = -0.5) through the four texels around the position,
// edge texels repeated.
void cubic_weights(double f, double w[4]) {
  w[0] = f * (-0.5 + f * (1.0 - 0.5 * f));
  w[1] = 1.0 + f * f * (-2.5 + 1.5 * f);
  w[2] = f * (0.5 + f * (2.0 - 1.5 * f));
  w[3] = f * f * (-0.5 + 0.5 * f);
}
Rgb bicubic(double px, double py) {
  const int ix = static_cast<int>(std::floor(px - 0.5)), iy = static_cast<int>(std::floor(py - 0.5));
  double wx[4], wy[4];
  cubic_weights(px - (ix + 0.5), wx);
  cubic_weights(py - (iy + 0.5), wy);
  Rgb c{0, 0, 0};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const Rgb t = at(ix - 1 + i, iy - 1 + j);
      const double w = wx[i] * wy[j];
      c.r += t.r * w, c.g += t.g * w, c.b += t.b * w;
    }
  auto cl = [](double v) { return std::clamp(v, 0.0, 255.0); };
  return {cl(c.r), cl(c.g), cl(c.b)};
}

// The window pixel's position in the picture, held half a texel inside.
double position(int x, int d, int texels) { return std::clamp((x + 0.5) * texels / d, 0.5, texels - 0.5); }

// The colour the window should show at pixel (x, y) of a dw x dh picture
// drawn with filter f (0..3).
Rgb model(int filter, int x, int y, int dw, int dh) {
  const double px = position(x, dw, kSw), py = position(y, dh, kSh);
  switch (filter) {
    case 1: return bilinear(px, py);
    case 2:
      return bilinear(sharp_axis(px, static_cast<double>(dw) / kSw), sharp_axis(py, static_cast<double>(dh) / kSh));
    case 3: return bicubic(px, py);
    default: return at(static_cast<int>(std::floor(px)), static_cast<int>(std::floor(py)));
  }
}

// --- the window ------------------------------------------------------------

std::vector<uint8_t> present(int dst_x, int dst_y, int dw, int dh, int smooth) {
  const std::vector<uint32_t> px = picture();
  EXPECT_EQ(gl_renderer_present_pixels(px.data(), kSw, kSh, dst_x, dst_y, dw, dh, smooth), 1);
  std::vector<uint8_t> rgb(kWinW * kWinH * 3);
  int w = 0, h = 0;
  EXPECT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h), 1);
  EXPECT_EQ(w, kWinW);
  EXPECT_EQ(h, kWinH);
  return rgb;
}

const uint8_t* pixel(const std::vector<uint8_t>& rgb, int x, int y) { return &rgb[(y * kWinW + x) * 3]; }

bool near(const uint8_t* q, const Rgb& c, double tol) {
  return std::fabs(q[0] - c.r) <= tol && std::fabs(q[1] - c.g) <= tol && std::fabs(q[2] - c.b) <= tol;
}

bool nearest_ok(const uint8_t* q, double px, double py) {
  constexpr double kEps = 1e-4;
  for (double ex : {-kEps, kEps})
    for (double ey : {-kEps, kEps})
      if (near(q, at(static_cast<int>(std::floor(px + ex)), static_cast<int>(std::floor(py + ey))), 0.0)) return true;
  return false;
}

// Pixels of the picture (at dst) that differ from the model by more than
// 2 per channel, and pixels outside it that are not black.
int mismatches(const std::vector<uint8_t>& rgb, int filter, int dst_x, int dst_y, int dw, int dh, std::string* first) {
  int n = 0;
  for (int y = 0; y < kWinH; ++y)
    for (int x = 0; x < kWinW; ++x) {
      const bool inside = x >= dst_x && x < dst_x + dw && y >= dst_y && y < dst_y + dh;
      const Rgb want = inside ? model(filter, x - dst_x, y - dst_y, dw, dh) : Rgb{0, 0, 0};
      const uint8_t* q = pixel(rgb, x, y);
      if (inside && filter == 0 ? nearest_ok(q, position(x - dst_x, dw, kSw), position(y - dst_y, dh, kSh))
                                : near(q, want, 2.0))
        continue;
      if (first->empty())
        *first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): got " + std::to_string(q[0]) + " " +
                 std::to_string(q[1]) + " " + std::to_string(q[2]) + ", want " + std::to_string(want.r) + " " +
                 std::to_string(want.g) + " " + std::to_string(want.b);
      ++n;
    }
  return n;
}

class GlFmvFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GlWindowEnvironment::window(), nullptr) << SDL_GetError();
    ASSERT_TRUE(GlWindowEnvironment::start_gl(1));
    GlWindowEnvironment::select_gl();
    gpu_write_gp1(0x08000011);  // 320 wide, 24-bit: a movie's display
  }
  void TearDown() override {
    gl_renderer_render_thread_stop();
    gpu_write_gp1(0x08000001);
    gl_renderer_set_fmv_filter(0);
  }
};

// Every filter over the whole window, at a magnification that is not a
// whole number (62.5 x 42.5) so that sharp bilinear has bands to blend;
// nearest keeps only the picture's own colours.
TEST_F(GlFmvFilter, EachFilterDrawsItsFormula) {
  constexpr int kX = 40, kY = 50, kDw = 250, kDh = 170;
  for (int filter = 0; filter < 4; ++filter) {
    gl_renderer_set_fmv_filter(filter);
    const std::vector<uint8_t> rgb = present(kX, kY, kDw, kDh, 1);
    std::string first;
    EXPECT_EQ(mismatches(rgb, filter, kX, kY, kDw, kDh, &first), 0) << "filter " << filter << " first " << first;
    if (filter == 0) {
      int foreign = 0;
      for (int y = kY; y < kY + kDh; ++y)
        for (int x = kX; x < kX + kDw; ++x) {
          bool own = false;
          for (int t = 0; t < kSw * kSh && !own; ++t) own = near(pixel(rgb, x, y), texel(t % kSw, t / kSw), 0.0);
          foreign += !own;
        }
      EXPECT_EQ(foreign, 0) << "nearest pixels that are no colour of the picture";
    }
  }
}

// Single pixels on the picture's top row (held on row 0's centre by the
// half-texel inset, so only the columns blend), 4 texels over 10 window
// pixels: pixel x maps to texel position (x + 0.5) / 2.5. Worked by hand:
//   x = 1, p = 0.6: bilinear 0.9 T0 + 0.1 T1; sharp (band 0.3, d = 0.1
//   inside it) T0; bicubic f = 0.1: -0.0405 T(-1 = 0) + 0.9765 T0 +
//   0.0685 T1 - 0.0045 T2.
//   x = 2, p = 1.0: bilinear the midpoint of T0 and T1; sharp d = -0.5,
//   (d + 0.3) 2.5 = -0.5, so also the midpoint; bicubic f = 0.5: weights
//   -0.0625, 0.5625, 0.5625, -0.0625 over T0 T0 T1 T2.
//   x = 3, p = 1.4: bilinear 0.1 T0 + 0.9 T1; sharp T1; bicubic, still
//   in the cell from T0's centre, f = 0.9: weights -0.0045, 0.0685,
//   0.9765, -0.0405 over T0 T0 T1 T2.
TEST_F(GlFmvFilter, HandWorkedPixelsOfEachFilter) {
  const Rgb t0 = texel(0, 0), t1 = texel(1, 0), t2 = texel(2, 0);
  auto sum = [](std::initializer_list<std::pair<double, Rgb>> terms) {
    Rgb c{0, 0, 0};
    for (const auto& [w, t] : terms) c.r += w * t.r, c.g += w * t.g, c.b += w * t.b;
    return Rgb{std::clamp(c.r, 0.0, 255.0), std::clamp(c.g, 0.0, 255.0), std::clamp(c.b, 0.0, 255.0)};
  };
  struct Case {
    int filter, x;
    Rgb want;
  };
  const Case cases[] = {
      {0, 1, t0},
      {0, 3, t1},
      {1, 1, sum({{0.9, t0}, {0.1, t1}})},
      {1, 2, sum({{0.5, t0}, {0.5, t1}})},
      {1, 3, sum({{0.1, t0}, {0.9, t1}})},
      {2, 1, t0},
      {2, 2, sum({{0.5, t0}, {0.5, t1}})},
      {2, 3, t1},
      {3, 1, sum({{-0.0405 + 0.9765, t0}, {0.0685, t1}, {-0.0045, t2}})},
      {3, 2, sum({{-0.0625 + 0.5625, t0}, {0.5625, t1}, {-0.0625, t2}})},
      {3, 3, sum({{-0.0045 + 0.0685, t0}, {0.9765, t1}, {-0.0405, t2}})},
  };
  constexpr int kX = 100, kY = 100;
  for (const Case& c : cases) {
    gl_renderer_set_fmv_filter(c.filter);
    const std::vector<uint8_t> rgb = present(kX, kY, 10, 10, 1);
    const uint8_t* q = pixel(rgb, kX + c.x, kY);
    EXPECT_TRUE(near(q, c.want, 2.0)) << "filter " << c.filter << " x " << c.x << ": got " << int(q[0]) << " "
                                      << int(q[1]) << " " << int(q[2]) << ", want " << c.want.r << " " << c.want.g
                                      << " " << c.want.b;
  }
  // Sharp and bicubic are not bilinear: at x = 1 sharp is T0 where bilinear
  // has a tenth of T1 (6 levels of red), bicubic overshoots T0 in blue.
  gl_renderer_set_fmv_filter(1);
  const std::vector<uint8_t> lin = present(kX, kY, 10, 10, 1);
  gl_renderer_set_fmv_filter(2);
  const std::vector<uint8_t> sharp = present(kX, kY, 10, 10, 1);
  gl_renderer_set_fmv_filter(3);
  const std::vector<uint8_t> cubic = present(kX, kY, 10, 10, 1);
  EXPECT_GE(std::abs(pixel(lin, kX + 1, kY)[0] - pixel(sharp, kX + 1, kY)[0]), 4);
  EXPECT_GE(std::abs(pixel(lin, kX + 1, kY)[2] - pixel(cubic, kX + 1, kY)[2]), 4);
}

// Values outside 0..3 leave the filter in force; without smoothing every
// filter draws nearest.
TEST_F(GlFmvFilter, OtherValuesChangeNothingAndNoSmoothingIsNearest) {
  constexpr int kX = 40, kY = 50, kDw = 250, kDh = 170;
  std::string first;
  for (int base : {1, 3}) {
    gl_renderer_set_fmv_filter(base);
    for (int bad : {4, -1, 100}) {
      gl_renderer_set_fmv_filter(bad);
      first.clear();
      EXPECT_EQ(mismatches(present(kX, kY, kDw, kDh, 1), base, kX, kY, kDw, kDh, &first), 0)
          << base << " then " << bad << ": " << first;
    }
    first.clear();
    EXPECT_EQ(mismatches(present(kX, kY, kDw, kDh, 0), 0, kX, kY, kDw, kDh, &first), 0)
        << base << " unsmoothed: " << first;
  }
}

// While the render thread runs, the setting is queued behind its records
// instead of taking the renderer, and the next CPU picture uses it.
TEST_F(GlFmvFilter, TheRenderThreadQueuesTheSetting) {
  gpu_write_gp1(0x08000001);  // 15-bit: the render thread may run
  gl_renderer_set_fmv_filter(0);
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_render_thread_frame_boundary();
  ASSERT_EQ(gl_renderer_render_thread_held(), 0);
  gl_renderer_set_fmv_filter(2);
  EXPECT_EQ(gl_renderer_render_thread_held(), 0) << "the setter took the renderer";
  constexpr int kX = 40, kY = 50, kDw = 250, kDh = 170;
  std::string first;
  EXPECT_EQ(mismatches(present(kX, kY, kDw, kDh, 1), 2, kX, kY, kDw, kDh, &first), 0) << first;
}

}  // namespace
