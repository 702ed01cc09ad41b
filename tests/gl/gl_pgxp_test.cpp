// Precise geometry in the OpenGL renderer (Mesa's llvmpipe on a private X
// server): a triangle armed with sub-pixel vertices is drawn at 4x exactly
// where the software renderer draws it from the same vertices (an
// independent rasteriser over the same edge rule), not where its integer
// vertices would put it; and the triangle log, switched on and off by its
// marker file between frames, records the precise triangles drawn while
// it is on.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../support/xvfb.h"
#include "gl/gl_renderer.h"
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
    if (!s_win) GTEST_SKIP() << "no X server or GL context";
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

}  // namespace
