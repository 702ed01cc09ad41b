// The stable and edge-directed texture filters of the OpenGL renderer
// (Mesa's llvmpipe on a private X server) against a small CPU model of each
// filter written from its rules, on test textures whose expected pictures
// differ from plain nearest sampling.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../support/gpu_scenes.h"
#include "../support/gl_window.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"

namespace {

using namespace gpu_scenes;

const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("filter test"));


constexpr int kPageX = 640;                         // 15-bit texture page
constexpr uint32_t kPage15 = (kPageX / 64) | 2u << 7;  // GP0(E1h) page word
constexpr int kOffX = 8, kOffY = 4;                 // the scenes' drawing offset

int s_filter = 0;
void prepare_gl() {
  GlWindowEnvironment::select_gl();
  gr_set_texture_filter(s_filter);
}

bool start_gl(int scale) { return GlWindowEnvironment::start_gl(scale); }

uint16_t rgb(int r, int g, int b) { return static_cast<uint16_t>(r | g << 5 | b << 10); }

// ---- The CPU model ----

// The texture the model samples: texel (u, v) of the page, clamped into
// the primitive's inclusive limits as the rasteriser clamps (within one
// 256-texel page).
struct Texture {
  std::function<uint16_t(int, int)> texel;
  int lim[4];
  int cl(int c, int lo, int hi) const {
    const int base = c & ~255;
    if (c < base + lo) return lo;
    if (c >= base + hi) return hi;
    return c & 255;
  }
  uint16_t at(int u, int v) const { return texel(cl(u, lim[0], lim[2]), cl(v, lim[1], lim[3])); }
};

struct C3 {
  double r, g, b;
};
C3 comp(uint16_t t) { return {double(t & 31), double((t >> 5) & 31), double((t >> 10) & 31)}; }
uint16_t pack(C3 c) {
  const auto q = [](double x) { return std::clamp(static_cast<int>(std::floor(x + 0.5)), 0, 31); };
  return static_cast<uint16_t>(q(c.r) | q(c.g) << 5 | q(c.b) << 10);
}

// Stable filter at (u, v) with footprint vectors dx, dy (texels per pixel).
// Returns 0 for a transparent pixel.
uint16_t model_stable(const Texture& t, double u, double v, double dxu, double dxv, double dyu, double dyv) {
  const uint16_t e = t.at(static_cast<int>(std::floor(u)), static_cast<int>(std::floor(v)));
  if (e == 0) return 0;
  const int stp = e & 0x8000;
  const double lx = std::hypot(dxu, dxv), ly = std::hypot(dyu, dyv);
  const int nx = std::clamp(static_cast<int>(std::ceil(lx)), 1, 4), ny = std::clamp(static_cast<int>(std::ceil(ly)), 1, 4);
  if (lx > 8) dxu *= 8 / lx, dxv *= 8 / lx;
  if (ly > 8) dyu *= 8 / ly, dyv *= 8 / ly;
  C3 sum{0, 0, 0};
  double ws = 0;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const double a = (i + 0.5) / nx - 0.5, b = (j + 0.5) / ny - 0.5;
      const double pu = u + dxu * a + dyu * b - 0.5, pv = v + dxv * a + dyv * b - 0.5;
      const int bu = static_cast<int>(std::floor(pu)), bv = static_cast<int>(std::floor(pv));
      const double fu = pu - bu, fv = pv - bv;
      for (int k = 0; k < 4; ++k) {
        const int du = k & 1, dv = k >> 1;
        const uint16_t x = t.at(bu + du, bv + dv);
        const double w = (du ? fu : 1 - fu) * (dv ? fv : 1 - fv);
        if (x == 0 || (x & 0x8000) != stp) continue;
        const C3 c = comp(x);
        sum.r += c.r * w, sum.g += c.g * w, sum.b += c.b * w;
        ws += w;
      }
    }
  if (ws <= 0.00001) return e;
  return static_cast<uint16_t>(pack({sum.r / ws, sum.g / ws, sum.b / ws}) | stp);
}

double edge_distance(uint16_t a, uint16_t b) {
  const C3 x = comp(a), y = comp(b);
  const double r = (x.r - y.r) / 31, g = (x.g - y.g) / 31, bl = (x.b - y.b) / 31;
  const double ly = 0.299 * r + 0.587 * g + 0.114 * bl;
  const double lu = -0.169 * r - 0.331 * g + 0.5 * bl;
  const double lv = 0.5 * r - 0.419 * g - 0.081 * bl;
  return 48 * std::fabs(ly) + 7 * std::fabs(lu) + 6 * std::fabs(lv) + (((a == 0) != (b == 0)) ? 64 : 0);
}

// Edge-directed filter at (u, v) with footprints fx, fy (|du| + |dv| per
// screen axis).
uint16_t model_edge(const Texture& t, double u, double v, double fx, double fy) {
  const int eu = static_cast<int>(std::floor(u)), ev = static_cast<int>(std::floor(v));
  const uint16_t E = t.at(eu, ev);
  if (E == 0) return 0;
  if (std::max(fx, fy) >= 0.5) return E;
  const double ru = u - eu, rv = v - ev;
  const int sx = ru >= 0.5 ? 1 : -1, sy = rv >= 0.5 ? 1 : -1;
  const double lx = sx > 0 ? ru : 1 - ru, ly = sy > 0 ? rv : 1 - rv;
  const auto n = [&](int a, int b) { return t.at(eu + a * sx, ev + b * sy); };
  const uint16_t F = n(1, 0), H = n(0, 1);
  if (E == F || E == H) return E;
  const uint16_t I = n(1, 1), B = n(0, -1), C = n(1, -1), D = n(-1, 0), G = n(-1, 1), F4 = n(2, 0), I4 = n(2, 1),
                 H5 = n(0, 2), I5 = n(1, 2);
  const auto d = edge_distance;
  const double we = d(E, C) + d(E, G) + d(I, H5) + d(I, F4) + 4 * d(H, F);
  const double wi = d(H, D) + d(H, I5) + d(F, I4) + d(F, B) + 4 * d(E, I);
  if (!(we < wi)) return E;
  const uint16_t P = d(E, F) <= d(E, H) ? F : H;
  if (P == 0) return E;
  const double k = std::clamp((lx + ly - 1.5) / std::max(fx + fy, 0.001) + 0.5, 0.0, 1.0);
  const C3 a = comp(E), b = comp(P);
  return static_cast<uint16_t>(pack({a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k}) |
                               (E & 0x8000));
}

// Components of two 15-bit colours differ by at most one step.
bool near(uint16_t a, uint16_t b) {
  for (int s = 0; s < 15; s += 5)
    if (std::abs(((a >> s) & 31) - ((b >> s) & 31)) > 1) return false;
  return true;
}

uint16_t from_argb(uint32_t p) {
  return rgb(static_cast<int>((p >> 19) & 31), static_cast<int>((p >> 11) & 31), static_cast<int>((p >> 3) & 31));
}

// ---- Stable: a quad minified four to one ----

// Columns alternate between two colours: any box of four texels along u
// holds two of each, so the model's average does not depend on where in
// a texel the pixel's centre falls, while nearest sampling shows one of
// the two colours.
const uint16_t kA = rgb(30, 0, 10), kB = rgb(0, 20, 30);
uint16_t stripes(int u, int) { return (u & 1) ? kB : kA; }

// turned: u runs down the screen, so the quad is drawn as two triangles
// whose footprint comes from the row.
std::vector<uint16_t> draw_minified(int filter, bool turned) {
  s_filter = filter;
  g_prepare = prepare_gl;
  begin_scene();
  upload(kPageX, 0, 64, 64, stripes);
  // Raw textured quad: 16 x 16 pixels over 64 x 64 texels.
  if (turned)
    gp0({0x2D808080, vtx(40, 40), uv(0, 0, 0), vtx(56, 40), uv(0, 64, kPage15), vtx(40, 56), uv(64, 0, 0),
         vtx(56, 56), uv(64, 64, 0)});
  else
    gp0({0x2D808080, vtx(40, 40), uv(0, 0, 0), vtx(56, 40), uv(64, 0, kPage15), vtx(40, 56), uv(0, 64, 0),
         vtx(56, 56), uv(64, 64, 0)});
  gl_renderer_sync_cpu();
  std::vector<uint16_t> out;
  for (int y = 2; y < 14; ++y)
    for (int x = 2; x < 14; ++x) out.push_back(gpu_vram_peek(kOffX + 40 + x, kOffY + 40 + y) & 0x7FFF);
  return out;
}

TEST(GlFilter, TheStableFilterAveragesAMinifiedTextureAsTheModelDoes) {
  ASSERT_TRUE(start_gl(1)) << "no OpenGL window";
  Texture tex{stripes, {0, 0, 255, 255}};
  const int x[3] = {40, 56, 40}, y[3] = {40, 40, 56}, u[3] = {0, 64, 0}, v[3] = {0, 0, 64};
  sw_triangle_uv_limits(x, y, u, v, 0, tex.lim);
  // The model at every phase of the pixel centre inside its texel.
  uint16_t want = 0;
  for (double phase : {0.0, 0.25, 0.5, 0.75, 0.9}) {
    const uint16_t m = model_stable(tex, 20 + phase, 20 + phase, 4, 0, 0, 4);
    if (phase == 0.0) want = m;
    EXPECT_EQ(m, want) << "phase " << phase;
  }
  ASSERT_EQ(want, rgb(15, 10, 20));

  for (double phase : {0.0, 0.3, 0.6})
    EXPECT_EQ(model_stable(tex, 21 + phase, 33 + phase, 0, 4, -4, 0), want) << "turned, phase " << phase;

  for (bool turned : {false, true}) {
    const std::vector<uint16_t> nearest = draw_minified(0, turned);
    for (uint16_t p : nearest) ASSERT_TRUE(p == kA || p == kB) << std::hex << p;
    const std::vector<uint16_t> stable = draw_minified(2, turned);
    int bad = 0;
    for (uint16_t p : stable) bad += p != want;
    EXPECT_EQ(bad, 0) << (turned ? "turned: " : "") << "pixels that are not the model's average, first " << std::hex
                      << stable[0];
  }
  gr_set_texture_filter(0);
}

// ---- Edge-directed: a sprite magnified four times ----

// A staircase edge between two colours with one transparent corner: the
// model blends near the steps, leaves flat areas at their texel, and the
// transparent texels stay out.
uint16_t staircase(int u, int v) {
  if (u >= 12 && v >= 12) return 0;
  return u > v ? rgb(30, 2, 4) : rgb(2, 16, 28);
}

TEST(GlFilter, TheEdgeDirectedFilterSmoothsMagnifiedStepsAsTheModelDoes) {
  ASSERT_TRUE(start_gl(4)) << "no OpenGL window";
  ASSERT_EQ(gl_renderer_scale(), 4);
  constexpr int kS = 4, kX = 40, kY = 40, kN = 16;
  Texture tex{staircase, {0, 0, 255, 255}};
  sw_rect_uv_limits(0, kN, kN, 0, kN, kN, tex.lim);
  const double aoff = sw_filter_sample_offset(kS);

  const auto draw = [&](int filter) {
    s_filter = filter;
    g_prepare = prepare_gl;
    begin_scene();
    upload(kPageX, 0, kN, kN, staircase);
    gp0({0xE1000000 | kPage15, 0x65808080, vtx(kX, kY), uv(0, 0, 0), vtx(kN, kN)});
    std::vector<uint32_t> px(static_cast<size_t>(kN * kS) * kN * kS);
    int w = 0, h = 0;
    EXPECT_EQ(gl_renderer_read_display_hires(kOffX + kX, kOffY + kY, kN, kN, px.data(), static_cast<int>(px.size()),
                                             &w, &h),
              kN * kS * kN * kS);
    return px;
  };
  const std::vector<uint32_t> nearest = draw(0), edge = draw(3);
  const uint16_t background = rgb(0, 0, 0x30 >> 3);
  int compared = 0, bad = 0, smoothed = 0, first_bad = -1;
  // Texels two or more inside the sprite: the neighbours the rule reads
  // lie inside it.
  for (int j = 2 * kS; j < (kN - 2) * kS; ++j)
    for (int i = 2 * kS; i < (kN - 2) * kS; ++i) {
      const double u = static_cast<double>(i) / kS + aoff, v = static_cast<double>(j) / kS + aoff;
      uint16_t want = model_edge(tex, u, v, 1.0 / kS, 1.0 / kS);
      if (want == 0) want = background;
      const size_t at = static_cast<size_t>(j) * kN * kS + i;
      const uint16_t got = from_argb(edge[at]), plain = from_argb(nearest[at]);
      ++compared;
      if (!near(got, want)) {
        if (first_bad < 0) first_bad = static_cast<int>(at);
        ++bad;
      }
      if (!near(want, plain)) ++smoothed;
    }
  EXPECT_GT(smoothed, 50) << "the model blends along the steps";
  EXPECT_EQ(bad, 0) << "of " << compared << " pixels, first at " << (first_bad % (kN * kS)) << ","
                    << (first_bad / (kN * kS));
  gr_set_texture_filter(0);
}

}  // namespace
