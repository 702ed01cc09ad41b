// Precise geometry in the OpenGL renderer (Mesa's llvmpipe on a private X
// server): a triangle armed with sub-pixel vertices is drawn at 4x exactly
// where the software renderer draws it from the same vertices (an
// independent rasteriser over the same edge rule), not where its integer
// vertices would put it; and the triangle log, switched on and off by its
// marker file between frames, records the precise triangles drawn while
// it is on. Then the depth buffer of precise 3D triangles, seam closing
// and perspective colour on the GPU, each against a hand model (expected
// pixel sets and colours worked out here, not the renderer's output), and
// the pure pieces behind them: seam expansion, the clipping of projected
// triangles and the depth-clear rules.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../../runtime/gl/gl_pgxp.h"
#include "../support/xvfb.h"
#include "gl/gl_renderer.h"
#include "gl/gl_render_thread.h"
#include "gl/render_ring.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"

namespace {

Xvfb* s_x = nullptr;
SDL_Window* s_win = nullptr;
GpuHostHooks s_hooks{};
std::string s_log;

class GlEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/tav_gl_pgxp_XXXXXX";
    if (mkdtemp(tmpl)) s_log = std::string(tmpl) + "/tris.log";
    // Read once, at the first swap.
    setenv("PSX_PGXP_TRI_LOG", s_log.c_str(), 1);
    s_x = new Xvfb();
    if (!s_x->ok()) return;
    setenv("DISPLAY", s_x->display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    configure_core_gl_context_attributes();
    s_win = SDL_CreateWindow("gl pgxp test", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    s_hooks.gl_backend_get = gl_backend_get;
  }
  void TearDown() override {
    gl_renderer_shutdown();
    gr_set_backend(0);
    gpu_set_host_hooks(nullptr);
    if (s_win) SDL_DestroyWindow(s_win);
    SDL_Quit();
    delete s_x;
    std::remove((s_log + ".on").c_str());
    std::remove(s_log.c_str());
    std::remove(s_log.substr(0, s_log.rfind('/')).c_str());
  }
};
const ::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnvironment);

constexpr int kScale = 4, kW = 64, kH = 64;

// A thin sliver whose precise vertices sit a fraction of a pixel off its
// integer ones: (10.75, 5.25), (50.5, 20.875), (12.125, 60.5).
const int kX[3] = {10, 50, 12}, kY[3] = {5, 20, 60};
const int32_t kPx[3] = {10 * 65536 + 49152, 50 * 65536 + 32768, 12 * 65536 + 8192};
const int32_t kPy[3] = {5 * 65536 + 16384, 20 * 65536 + 57344, 60 * 65536 + 32768};

void draw(bool precise) {
  gpu_init();
  gr_set_draw_area(0, 0, 1023, 511);
  gr_fill_rect(0, 0, 1024, 512, 0);
  gr_set_semi_transparency(0, 0);
  if (precise) gr_set_precise_triangle(1, kPx[0], kPy[0], kPx[1], kPy[1], kPx[2], kPy[2]);
  gr_draw_flat_triangle(kX[0], kY[0], kX[1], kY[1], kX[2], kY[2], 0x7FFF);
}

std::vector<uint32_t> software(bool precise) {
  gpu_set_host_hooks(nullptr);
  gr_set_backend(0);
  gr_set_scale(kScale);
  draw(precise);
  std::vector<uint32_t> px(kW * kScale * kH * kScale);
  EXPECT_EQ(sw_render_display_hires(px.data(), kW * kScale * 4, 0, 0, kW, kH), kW * kScale * kH * kScale);
  sw_renderer_set_scale(1);
  return px;
}

bool start_gl() {
  gl_renderer_shutdown();
  gpu_set_host_hooks(&s_hooks);
  gr_set_backend(1);
  gr_set_scale(kScale);
  gpu_init();
  return gl_renderer_init_context(s_win) == 1;
}

std::vector<uint32_t> opengl(bool precise) {
  draw(precise);
  std::vector<uint32_t> px(kW * kScale * kH * kScale);
  int w = 0, h = 0;
  EXPECT_EQ(gl_renderer_read_display_hires(0, 0, kW, kH, px.data(), static_cast<int>(px.size()), &w, &h),
            kW * kScale * kH * kScale);
  return px;
}

int differ(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

class GlPgxp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(s_win, nullptr) << "no X server or GL context: " << SDL_GetError();
  }
};

TEST_F(GlPgxp, PreciseTriangleAt4xIsWhereTheSoftwareRendererDrawsIt) {
  const std::vector<uint32_t> want = software(true), integer = software(false);
  ASSERT_GT(differ(want, integer), 20) << "the precise vertices must move the sliver's edges";
  ASSERT_TRUE(start_gl());
  EXPECT_EQ(differ(opengl(true), want), 0);
  EXPECT_EQ(differ(opengl(false), integer), 0);
  gr_set_backend(0);
}

std::vector<std::string> log_lines() {
  std::ifstream in(s_log);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST_F(GlPgxp, TriangleLogFollowsItsMarkerFromFrameToFrame) {
  ASSERT_FALSE(s_log.empty());
  ASSERT_TRUE(start_gl());
  gl_renderer_swap();  // no marker: the log stays off
  opengl(true);
  EXPECT_TRUE(log_lines().empty());
  { std::ofstream(s_log + ".on") << ""; }
  opengl(true);  // the marker is looked at once a frame, not per triangle
  gl_renderer_swap();
  opengl(true);
  opengl(false);  // not precise: not logged
  std::remove((s_log + ".on").c_str());
  opengl(true);  // the log is still open until the next frame
  gl_renderer_swap();
  opengl(true);
  const std::vector<std::string> lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& l : lines)
    EXPECT_EQ(l, "G 0 -1 0 10.750 5.250 0.0 50.500 20.875 0.0 12.125 60.500 0.0 area 0 0 1023 511");
  gr_set_backend(0);
}

// --- depth, seams and perspective colour on the GPU ------------------------------

// A triangle of a precise 3D mesh: exact integer vertices (so 1x and the
// precise positions agree), its screen depths, a flat colour.
void depth_tri(const int (&v)[3][2], const float (&z)[3], uint16_t colour) {
  gr_set_precise_triangle(1, v[0][0] << 16, v[0][1] << 16, v[1][0] << 16, v[1][1] << 16, v[2][0] << 16,
                          v[2][1] << 16);
  gr_set_depth_triangle(1, z[0], z[1], z[2]);
  gr_draw_flat_triangle(v[0][0], v[0][1], v[1][0], v[1][1], v[2][0], v[2][1], colour);
}

// The rectangle [x0, x1) x [y0, y1) as two triangles; z per corner (top
// left, top right, bottom left, bottom right).
void depth_quad(int x0, int y0, int x1, int y1, const float (&z)[4], uint16_t colour) {
  depth_tri({{x0, y0}, {x1, y0}, {x0, y1}}, {z[0], z[1], z[2]}, colour);
  depth_tri({{x1, y0}, {x1, y1}, {x0, y1}}, {z[1], z[3], z[2]}, colour);
}

void reset_pgxp_render() {
  gl_renderer_set_pgxp_depth(0);
  gl_renderer_set_pgxp_color_perspective(0);
  gl_renderer_set_pgxp_seam(0);
  gl_renderer_set_pgxp_depth_threshold(4096.0f);
}

// Settings back to off, VRAM black at the scale, opaque drawing.
void fresh_scene(int scale) {
  reset_pgxp_render();
  gr_set_scale(scale);
  gpu_init();
  gr_set_draw_area(0, 0, 1023, 511);
  gr_fill_rect(0, 0, 1024, 512, 0);
  gr_set_semi_transparency(0, 0);
}

std::vector<uint16_t> vram_now() {
  gl_renderer_sync_cpu();
  return std::vector<uint16_t>(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
}

constexpr uint16_t kRed = 0x001F, kBlue = 0x7C00;

// Quad A [8, 24)^2 near (SZ 2000) drawn first, quad B [16, 32)^2 farther
// drawn over it; the overlap keeps A where B is hidden by depth.
struct DepthCase {
  const char* what;
  int depth_on;
  float b_z[4];
  uint16_t overlap;  // the colour the overlap [16, 24)^2 must end with
};

TEST_F(GlPgxp, DepthBufferOrdersOverlappingPreciseTriangles) {
  ASSERT_TRUE(start_gl());
  const DepthCase cases[] = {
      {"farther quad hidden where it overlaps", 1, {3000, 3000, 3000, 3000}, kRed},
      {"depth buffer off: drawing order alone", 0, {3000, 3000, 3000, 3000}, kBlue},
      // A vertex nearer than PSX_PGXP_DEPTH_NEAR (1024) leaves that
      // triangle out of the depth buffer: the upper-left half of B is drawn
      // over A, the lower-right half (its corners 3000) is hidden.
      {"a vertex nearer than the near depth", 1, {900, 3000, 3000, 3000}, 0},
      // A mean depth 5000 farther than the last triangle's starts a new
      // scene: cleared, B is drawn; 4000 farther does not.
      {"depth jump of 5000 clears", 1, {7000, 7000, 7000, 7000}, kBlue},
      {"depth jump of 4000 does not", 1, {6000, 6000, 6000, 6000}, kRed},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_scene(1);
    gl_renderer_set_pgxp_depth(c.depth_on);
    depth_quad(8, 8, 24, 24, {2000, 2000, 2000, 2000}, kRed);
    depth_quad(16, 16, 32, 32, c.b_z, kBlue);
    const std::vector<uint16_t> vram = vram_now();
    int wrong = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        const bool in_a = x >= 8 && x < 24 && y >= 8 && y < 24, in_b = x >= 16 && x < 32 && y >= 16 && y < 32;
        uint16_t want = in_b ? kBlue : in_a ? kRed : 0;
        if (in_a && in_b) {
          want = c.overlap;
          // The near-vertex case: B's first triangle (x - 16 + y - 16 < 16,
          // the pixels left of its diagonal) is drawn without depth.
          if (c.overlap == 0) want = (x - 16) + (y - 16) < 15 ? kBlue : kRed;
        }
        wrong += (vram[y * 1024 + x] & 0x7FFF) != want;
      }
    EXPECT_EQ(wrong, 0);
  }
  uint64_t reasons[5] = {}, tris = 0, clears = 0;
  gl_renderer_pgxp_depth_clear_reasons(reasons);
  gl_renderer_pgxp_render_stats(&tris, &clears, nullptr);
  EXPECT_GE(reasons[3], 1u);  // the jump
  EXPECT_GE(reasons[0], 1u);  // the setting switched between the cases
  EXPECT_GT(tris, 0u);
  reset_pgxp_render();
  gr_set_backend(0);
}

// The same occlusion with the render thread drawing: the depths reach it
// through the render ring with the precise vertices.
TEST_F(GlPgxp, DepthsTravelThroughTheRenderThread) {
  ASSERT_TRUE(start_gl());
  fresh_scene(1);
  gl_renderer_set_pgxp_depth(1);
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_render_thread_frame_boundary();
  RenderThreadStats before{}, after{};
  rt_get_stats(&before);
  depth_quad(8, 8, 24, 24, {2000, 2000, 2000, 2000}, kRed);
  depth_quad(16, 16, 32, 32, {3000, 3000, 3000, 3000}, kBlue);
  rt_get_stats(&after);
  EXPECT_GT(after.records, before.records) << "nothing went through the ring";
  const std::vector<uint16_t> vram = vram_now();
  gl_renderer_render_thread_stop();
  int wrong = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool in_a = x >= 8 && x < 24 && y >= 8 && y < 24, in_b = x >= 16 && x < 32 && y >= 16 && y < 32;
      wrong += (vram[y * 1024 + x] & 0x7FFF) != (in_a ? kRed : in_b ? kBlue : 0);
    }
  EXPECT_EQ(wrong, 0);
  reset_pgxp_render();
  gr_set_backend(0);
}

// A textured near quad whose left half of texels is transparent: those
// pixels keep neither colour nor depth, so the farther quad drawn next
// shows through them and is hidden only behind the opaque half.
TEST_F(GlPgxp, TransparentTexelsWriteNoDepth) {
  ASSERT_TRUE(start_gl());
  fresh_scene(1);
  constexpr uint16_t kGreen = 0x03E0;
  std::vector<uint16_t> tex(16 * 16);
  for (int v = 0; v < 16; ++v)
    for (int u = 0; u < 16; ++u) tex[v * 16 + u] = u < 8 ? 0 : kGreen;
  gr_vram_transfer_in(512, 0, 16, 16, tex.data());
  const int page = 8 | 2 << 7;  // x 512, 15-bit texels
  gl_renderer_set_pgxp_depth(1);
  auto tri = [&](const int (&v)[3][4], float z) {
    gr_set_precise_triangle(1, v[0][0] << 16, v[0][1] << 16, v[1][0] << 16, v[1][1] << 16, v[2][0] << 16,
                            v[2][1] << 16);
    gr_set_depth_triangle(1, z, z, z);
    gr_draw_shaded_textured_triangle(v[0][0], v[0][1], v[0][2], v[0][3], 0x808080, v[1][0], v[1][1], v[1][2],
                                     v[1][3], 0x808080, v[2][0], v[2][1], v[2][2], v[2][3], 0x808080, 0, 0, page, 1);
  };
  tri({{8, 8, 0, 0}, {24, 8, 16, 0}, {8, 24, 0, 16}}, 2000);
  tri({{24, 8, 16, 0}, {24, 24, 16, 16}, {8, 24, 0, 16}}, 2000);
  depth_quad(12, 12, 32, 32, {3000, 3000, 3000, 3000}, kBlue);
  const std::vector<uint16_t> vram = vram_now();
  int wrong = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool in_a = x >= 8 && x < 24 && y >= 8 && y < 24, in_b = x >= 12 && x < 32 && y >= 12 && y < 32;
      const uint16_t want = in_a && x >= 16 ? kGreen : in_b ? kBlue : 0;
      wrong += (vram[y * 1024 + x] & 0x7FFF) != want;
    }
  EXPECT_EQ(wrong, 0);
  reset_pgxp_render();
  gr_set_backend(0);
}

// Two triangles meant to share the diagonal of [10, 40]^2 whose shared edge
// came out 0.3 native pixel apart (precise vertices of two meshes rarely
// meet exactly): at 4x a crack of background shows along it. Seams of half
// a native pixel close it without growing the pair by more than the mitre.
TEST_F(GlPgxp, SeamsCloseTheCrackBetweenPreciseTriangles) {
  ASSERT_TRUE(start_gl());
  const float kGap = 0.3f;
  auto draw_pair = [&](int seam) {
    fresh_scene(kScale);
    gl_renderer_set_pgxp_depth(1);
    gl_renderer_set_pgxp_seam(seam);
    const int32_t g16 = static_cast<int32_t>(kGap * 65536.0f);
    gr_set_precise_triangle(1, 10 << 16, 10 << 16, 40 << 16, 10 << 16, 40 << 16, 40 << 16);
    gr_set_depth_triangle(1, 2000, 2000, 2000);
    gr_draw_flat_triangle(10, 10, 40, 10, 40, 40, kRed);
    gr_set_precise_triangle(1, (10 << 16) - g16, 10 << 16, (40 << 16) - g16, 40 << 16, (10 << 16) - g16, 40 << 16);
    gr_set_depth_triangle(1, 2000, 2000, 2000);
    gr_draw_flat_triangle(10, 10, 40, 40, 10, 40, kRed);
    std::vector<uint32_t> px(kW * kScale * kH * kScale);
    int w = 0, h = 0;
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, kW, kH, px.data(), static_cast<int>(px.size()), &w, &h),
              kW * kScale * kH * kScale);
    return px;
  };
  // Pixel centres (native units) inside the crack, inside the pair's hull
  // less a margin, or well outside it.
  auto classify = [&](const std::vector<uint32_t>& px, int* crack_bg, int* inner_bg, int* far_out) {
    *crack_bg = *inner_bg = *far_out = 0;
    const int side = kW * kScale;
    for (int j = 0; j < kH * kScale; ++j)
      for (int i = 0; i < side; ++i) {
        const double x = (i + 0.5) / kScale, y = (j + 0.5) / kScale;
        const bool lit = (px[j * side + i] & 0xFFFFFF) != 0;
        const bool in_rows = y > 10.5 && y < 39.5;
        if (in_rows && x - y < -0.05 && x - y > -kGap + 0.05 && !lit) ++*crack_bg;
        if (x > 10 - kGap + 0.25 && x < 39.75 && y > 10.25 && y < 39.75 && !lit) ++*inner_bg;
        const double dx = std::max({10 - kGap - x, x - 40.0, 0.0}), dy = std::max({10.0 - y, y - 40.0, 0.0});
        if (lit && std::sqrt(dx * dx + dy * dy) > 1.5) ++*far_out;
      }
  };
  int crack = 0, inner = 0, far_out = 0;
  classify(draw_pair(0), &crack, &inner, &far_out);
  EXPECT_GT(crack, 20) << "the fixture must show the crack without seams";
  EXPECT_EQ(far_out, 0);
  classify(draw_pair(2), &crack, &inner, &far_out);
  EXPECT_EQ(crack, 0);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(far_out, 0);
  uint64_t seams = 0;
  gl_renderer_pgxp_render_stats(nullptr, nullptr, &seams);
  EXPECT_GE(seams, 2u);
  reset_pgxp_render();
  gr_set_scale(1);
  gr_set_backend(0);
}

// A Gouraud triangle whose right vertex is four times deeper: with
// perspective colour every pixel takes the colour of the 3D point it shows
// (weights 1/SZ), not the screen-linear blend.
TEST_F(GlPgxp, PerspectiveColourFollowsTheDepths) {
  ASSERT_TRUE(start_gl());
  const int v[3][2] = {{4, 4}, {60, 4}, {4, 60}};
  const float z[3] = {1024, 4096, 1024};
  const int red[3] = {31, 0, 31};
  auto draw = [&](int cpersp) {
    fresh_scene(1);
    gl_renderer_set_pgxp_color_perspective(cpersp);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), cpersp);
    gr_set_precise_triangle(1, v[0][0] << 16, v[0][1] << 16, v[1][0] << 16, v[1][1] << 16, v[2][0] << 16,
                            v[2][1] << 16);
    gr_set_depth_triangle(1, z[0], z[1], z[2]);
    gr_draw_gouraud_triangle(v[0][0], v[0][1], static_cast<uint16_t>(red[0]), v[1][0], v[1][1],
                             static_cast<uint16_t>(red[1]), v[2][0], v[2][1], static_cast<uint16_t>(red[2]));
    return vram_now();
  };
  // The model's red at pixel (x, y): screen barycentrics, weighted by 1/SZ.
  auto model = [&](int x, int y) {
    const double e = static_cast<double>(v[1][0] - v[0][0]) * (v[2][1] - v[0][1]) -
                     static_cast<double>(v[2][0] - v[0][0]) * (v[1][1] - v[0][1]);
    const double l1 = ((x - v[0][0]) * static_cast<double>(v[2][1] - v[0][1]) -
                       static_cast<double>(v[2][0] - v[0][0]) * (y - v[0][1])) / e;
    const double l2 = (static_cast<double>(v[1][0] - v[0][0]) * (y - v[0][1]) -
                       (x - v[0][0]) * static_cast<double>(v[1][1] - v[0][1])) / e;
    const double l[3] = {1 - l1 - l2, l1, l2};
    double num = 0, den = 0;
    for (int i = 0; i < 3; ++i) num += l[i] / z[i] * red[i], den += l[i] / z[i];
    return num / den;
  };
  auto misses = [&](const std::vector<uint16_t>& vram, int* drawn) {
    int bad = 0;
    *drawn = 0;
    for (int y = 4; y < 60; ++y)
      for (int x = 4; x < 60; ++x) {
        if (x - 4 + y - 4 >= 55) continue;  // well inside the triangle only
        ++*drawn;
        const int r = vram[y * 1024 + x] & 31;
        bad += std::fabs(r - model(x, y)) > 1.01;
      }
    return bad;
  };
  int drawn = 0;
  EXPECT_GT(misses(draw(0), &drawn), 100) << "the screen-linear blend must miss the model";
  EXPECT_EQ(misses(draw(1), &drawn), 0);
  EXPECT_GT(drawn, 1000);
  reset_pgxp_render();
  gr_set_backend(0);
}

// A projected triangle with one vertex behind the near plane (W = 0.5) is
// drawn as the quadrilateral left after the cut: its corners X/W, Y/W at
// (106.67, 100), (110, 100), (100, 110), (100, 106.67) by hand.
TEST_F(GlPgxp, AProjectedTriangleIsDrawnClippedAtTheNearPlane) {
  ASSERT_TRUE(start_gl());
  fresh_scene(1);
  constexpr uint16_t kGreen = 0x03E0;
  std::vector<uint16_t> tex(16 * 16, kGreen);
  gr_vram_transfer_in(512, 0, 16, 16, tex.data());
  const int page = 8 | 2 << 7;
  // X = 100 W + px, Y = 100 W + py.
  const double v[24] = {100 * 0.5, 100 * 0.5, 0.5, 0, 0, 0.5, 0.5, 0.5,
                        200 + 20,  200,       2,   8, 0, 0.5, 0.5, 0.5,
                        200,       200 + 20,  2,   0, 8, 0.5, 0.5, 0.5};
  gl_renderer_draw_projected_triangle(v, page, 0, 0, 1, -1, 1);
  const std::vector<uint16_t> vram = vram_now();
  int inside_dark = 0, outside_lit = 0, lit = 0;
  for (int y = 90; y < 120; ++y)
    for (int x = 90; x < 120; ++x) {
      const double cx = x + 0.5 - 100, cy = y + 0.5 - 100;
      // Signed distances inside the quad: x >= 0, y >= 0, x + y <= 10 and
      // x + y >= 6.67 (the cut).
      const double d = std::min({cx, cy, (10 - cx - cy) / std::sqrt(2.0), (cx + cy - 20.0 / 3) / std::sqrt(2.0)});
      const bool on = (vram[y * 1024 + x] & 0x7FFF) == kGreen;
      lit += on;
      if (d > 1.0 && !on) ++inside_dark;
      if (d < -1.0 && on) ++outside_lit;
    }
  EXPECT_EQ(inside_dark, 0);
  EXPECT_EQ(outside_lit, 0);
  EXPECT_GT(lit, 20);
  EXPECT_EQ(gl_renderer_projective_supported(), 0);
  gr_set_backend(0);
}

// --- the pure pieces ----------------------------------------------------------------

// Distance of point p from the line a-b, positive on the side away from c.
double outward(double px, double py, double ax, double ay, double bx, double by, double cx, double cy) {
  const double nx = -(by - ay), ny = bx - ax, len = std::hypot(nx, ny);
  const double d = ((px - ax) * nx + (py - ay) * ny) / len, dc = ((cx - ax) * nx + (cy - ay) * ny) / len;
  return dc > 0 ? -d : d;
}

TEST(GlPgxpPieces, SeamExpansionMovesEveryEdgeOutByTheWidth) {
  struct Case {
    float x[3], y[3];
  } const cases[] = {
      {{0, 10, 0}, {0, 0, 10}},    // right angle at vertex 0, 45 degrees at the others
      {{0, 0, 10}, {0, 10, 0}},    // the same, wound the other way
      {{3, 17, 9}, {2, 5, 14}},    // a general triangle
  };
  const float w = 0.5f;
  for (const Case& c : cases) {
    float x[3] = {c.x[0], c.x[1], c.x[2]}, y[3] = {c.y[0], c.y[1], c.y[2]}, bary[9];
    ASSERT_EQ(tav_gl::seam_expand(x, y, w, bary), 1);
    for (int e = 0; e < 3; ++e) {
      const int a = e, b = (e + 1) % 3, o = (e + 2) % 3;
      for (int v : {a, b})
        EXPECT_NEAR(outward(x[v], y[v], c.x[a], c.y[a], c.x[b], c.y[b], c.x[o], c.y[o]), w, 1e-4);
    }
    for (int v = 0; v < 3; ++v) {
      double bx = 0, by = 0;
      for (int i = 0; i < 3; ++i) bx += bary[3 * v + i] * c.x[i], by += bary[3 * v + i] * c.y[i];
      EXPECT_NEAR(bx, x[v], 1e-4);
      EXPECT_NEAR(by, y[v], 1e-4);
    }
  }
  // The right-angle vertex moves by w along both normals: length w * sqrt 2.
  float x[3] = {0, 10, 0}, y[3] = {0, 0, 10}, bary[9];
  tav_gl::seam_expand(x, y, w, bary);
  EXPECT_NEAR(x[0], -0.5f, 1e-5);
  EXPECT_NEAR(y[0], -0.5f, 1e-5);
  // A corner of about 5.7 degrees: the mitre is clamped to length 2 w.
  float sx[3] = {0, 100, 100}, sy[3] = {0, 0, 10};
  tav_gl::seam_expand(sx, sy, w, bary);
  EXPECT_NEAR(std::hypot(sx[0], sy[0]), 2 * w, 1e-4);
  // Degenerate triangles are left alone.
  float dx[3] = {0, 5, 10}, dy[3] = {0, 5, 10};
  EXPECT_EQ(tav_gl::seam_expand(dx, dy, w, bary), 0);
  EXPECT_EQ(dx[1], 5.0f);
  // Seam widths: fine mode in target pixels, wide mode half a native pixel,
  // nothing at 1x.
  EXPECT_FLOAT_EQ(tav_gl::pgxp_seam_width(1, 2.0f, 4), 0.5f);
  EXPECT_FLOAT_EQ(tav_gl::pgxp_seam_width(1, 2.0f, 1), 0.0f);
  EXPECT_FLOAT_EQ(tav_gl::pgxp_seam_width(2, 1.0f, 3), 0.5f);
  EXPECT_FLOAT_EQ(tav_gl::pgxp_seam_width(0, 1.0f, 4), 0.0f);
}

TEST(GlPgxpPieces, ProjectedTriangleIsCutAtTheNearPlane) {
  // Vertex 0 at W = 0.5 (behind the near plane W = 1), the others at W = 2.
  const tav_gl::ProjVertex in[3] = {{{0, 0, 0.5, 0, 0, 1, 0, 0}},
                                    {{20, 0, 2, 30, 0, 0, 1, 0}},
                                    {{0, 20, 2, 0, 60, 0, 0, 1}}};
  tav_gl::ProjVertex out[8];
  ASSERT_EQ(tav_gl::clip_projected(in, -1000, 1000, -1000, 1000, out), 4);
  // Cut of edge 0-1 at t = 1/3 and of edge 2-0 at t = 2/3, by hand.
  const double want[4][8] = {{20.0 / 3, 0, 1, 10, 0, 2.0 / 3, 1.0 / 3, 0},
                             {20, 0, 2, 30, 0, 0, 1, 0},
                             {0, 20, 2, 0, 60, 0, 0, 1},
                             {0, 20.0 / 3, 1, 0, 20, 2.0 / 3, 0, 1.0 / 3}};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(out[i].f[k], want[i][k], 1e-9) << i << " " << k;
  // Wholly outside the rectangle: nothing.
  EXPECT_EQ(tav_gl::clip_projected(in, 100, 200, -1000, 1000, out), 0);
}

TEST(GlPgxpPieces, DepthModeAndLazyClears) {
  tav_gl::PgxpRender& r = tav_gl::pgxp_render();
  const tav_gl::PgxpRender saved = r;
  r.depth = 1;
  const float near_miss[3] = {1500, 900, 1200}, ok[3] = {1500, 1024, 1200};
  EXPECT_EQ(tav_gl::pgxp_tri_depth_mode(-1, 1, 1, near_miss), 0);
  EXPECT_EQ(tav_gl::pgxp_tri_depth_mode(-1, 1, 1, ok), 1);
  EXPECT_EQ(tav_gl::pgxp_tri_depth_mode(0, 1, 1, ok), 0);  // semi-transparent
  EXPECT_EQ(tav_gl::pgxp_tri_depth_mode(-1, 1, 0, ok), 0);  // no depths
  r = saved;
  tav_gl::DepthBook& b = tav_gl::depth_book();
  const tav_gl::DepthBook kept = b;
  b = tav_gl::DepthBook{};
  const float z1[3] = {1000, 1000, 1000}, z2[3] = {5000, 5000, 5000}, z3[3] = {10000, 10000, 10000};
  EXPECT_TRUE(tav_gl::depth_before_tri(z1, 4096));   // the start's pending clear
  EXPECT_FALSE(tav_gl::depth_before_tri(z2, 4096));  // 4000 farther
  EXPECT_TRUE(tav_gl::depth_before_tri(z3, 4096));   // 5000 farther
  EXPECT_FALSE(tav_gl::depth_before_tri(z1, 4096));  // nearer never clears
  tav_gl::depth_request_clear(2, true);              // a fill while used
  EXPECT_TRUE(tav_gl::depth_before_tri(z1, 4096));
  EXPECT_EQ(b.reason[0], 1u);
  EXPECT_EQ(b.reason[3], 1u);
  EXPECT_EQ(b.reason[2], 1u);
  EXPECT_EQ(b.tris, 5u);
  b = tav_gl::DepthBook{};
  tav_gl::depth_request_clear(1, true);  // unused buffer: only the start's request
  EXPECT_EQ(b.need_reason, 0);
  b = kept;
}

}  // namespace
