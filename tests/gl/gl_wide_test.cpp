// The OpenGL renderer's native-wide surfaces (Mesa's llvmpipe on a private
// X server) at 16:9 on a 320-pixel display (surface 426 wide, margin 53):
// at 1x the wide picture against the software renderer's, an independent
// rasteriser, pixel for pixel (with the centre copied from VRAM and with
// every primitive mirrored whole); at 2x against a hand-worked model of a
// few rectangles; the split-screen local view against the model of the
// player's half; the measuring switch's three levels; the slots' limit;
// the wide surface presented into the window.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../gpu/widescreen_fixture.h"
#include "../support/gl_window.h"
#include "../support/gpu_scenes.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_renderer.h"
#include "gl/gl_wide.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/widescreen.h"
#include "psx_debug.h"

namespace {

using gpu_scenes::gp0;

const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("wide test"));

constexpr int kWide = 426, kMargin = 53;
constexpr uint32_t kBlue = 0x00F80000u, kRed = 0x000000F8u, kGreen = 0x0000F800u;
constexpr uint32_t kBlueArgb = 0xFF0000FFu, kRedArgb = 0xFFFF0000u, kGreenArgb = 0xFF00FF00u;

uint32_t xy(int x, int y) { return (static_cast<uint32_t>(y) & 0xFFFF) << 16 | (static_cast<uint32_t>(x) & 0xFFFF); }

// The display and drawing area of the widescreen tests, native wide at
// 16:9, on whichever backend is selected.
void wide_display() {
  ws_test_display_320x240();
  ws_test_switch_defaults();
  gpu_ws_configure(16, 9, 0, 0, 2);
  gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u});  // the draw area again: the wide target
}

void end_wide() {
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_set_full_2d(0);
}

// A frame with every kind of primitive reaching into the margins: the
// backdrop rectangle over the display (widened over the whole width), a
// flat triangle over the left edge, a Gouraud triangle over the right edge,
// a textured sprite and a scaled textured rectangle over the left edge, a
// shaded line over the right edge, an additive band from the left margin
// into the centre, a box wholly inside the centre, and in the margins
// pixels set masked (by the command and by the texels' own bit) that later
// mask-tested rectangles leave alone, and a triangle with sub-pixel
// vertices.
void mixed_frame() {
  gpu_scenes::upload(640, 0, 16, 16, [](int c, int r) {
    // Texel 0 (transparent) on the diagonal, the mask bit on every fourth row.
    if (c == r) return static_cast<uint16_t>(0);
    return static_cast<uint16_t>(((c * 2) & 31) | ((r * 2) & 31) << 5 | ((c + r) & 31) << 10 | (r % 4 == 0 ? 0x8000 : 0));
  });
  gp0({0x60000000u | kBlue, xy(0, 0), xy(320, 240)});
  gp0({0x20000000u | kGreen, xy(-40, 20), xy(30, 24), xy(-30, 90)});
  gp0({0x30000000u | kRed, xy(290, 100), 0x0000FF00u, xy(371, 111), 0x00FF0000u, xy(333, 181)});
  gp0({0xE100010Au});  // texture page 640, 15-bit
  gp0({0x65000000u, xy(-9, 150), 0x00000000u, xy(16, 16)});
  gp0({0x2C808080u, xy(-30, 190), 0x00000000u, xy(12, 190), 0x010A000Fu, xy(-30, 230), 0x00000F00u, xy(12, 230),
       0x00000F0Fu});
  gp0({0x50000000u | 0x00F8F8u, xy(300, 200), 0x00F80000u, xy(380, 214)});
  gp0({0xE1000020u});  // additive blending
  gp0({0x62000000u | kRed, xy(-20, 50), xy(220, 10)});
  gp0({0xE1000000u});
  gp0({0x60000000u | 0x00808080u, xy(100, 120), xy(40, 20)});
  // The mask bit in the margins: a rectangle drawn setting it, the sprite
  // again (its texels carry their own), then rectangles tested against it
  // over both.
  gp0({0xE6000001u, 0x60000000u | kGreen, xy(-50, 60), xy(20, 20)});
  gp0({0xE6000000u, 0xE100010Au, 0x65000000u, xy(340, 20), 0x00000000u, xy(16, 16)});
  gp0({0xE6000002u, 0x60000000u | kRed, xy(-45, 65), xy(30, 30)});
  gp0({0x60000000u | 0x00F8F8F8u, xy(335, 18), xy(24, 20)});
  gp0({0xE6000000u, 0xE1000000u});
  // A sliver over the right edge with sub-pixel vertices: the wide copy
  // places them even at 1x (x 330.75, 370.5, 332.125; y 20.25, 35.875,
  // 75.5), VRAM at the integer ones.
  gr_set_semi_transparency(0, 0);
  gr_set_precise_triangle(1, 330 * 65536 + 49152, 20 * 65536 + 16384, 370 * 65536 + 32768, 35 * 65536 + 57344,
                          332 * 65536 + 8192, 75 * 65536 + 32768);
  gr_draw_flat_triangle(330, 20, 370, 35, 332, 75, 0x7FFF);
}

std::vector<uint32_t> wide_picture(int k) {
  std::vector<uint32_t> px(static_cast<size_t>(kWide) * k * 240 * k);
  EXPECT_EQ(gr_render_wide_display(px.data(), 4 * kWide * k, 0, 0, 240), kWide * k * 240 * k);
  return px;
}

std::vector<uint32_t> software_picture(void (*frame)()) {
  gpu_set_host_hooks(nullptr);
  gr_set_backend(0);
  gr_set_scale(1);
  gpu_init();
  wide_display();
  frame();
  std::vector<uint32_t> px = wide_picture(1);
  end_wide();
  return px;
}

std::string differences(const std::vector<uint32_t>& want, const std::vector<uint32_t>& got, int w, int* n) {
  *n = 0;
  std::string first;
  for (size_t i = 0; i < want.size() && i < got.size(); ++i)
    if (want[i] != got[i]) {
      if (first.empty()) {
        char b[96];
        std::snprintf(b, sizeof b, "first at (%zu, %zu): want %08X, got %08X", i % w, i / w, want[i], got[i]);
        first = b;
      }
      ++*n;
    }
  return first;
}

class GlWide : public ::testing::Test {
 protected:
  void TearDown() override {
    gl_renderer_set_wide_fast(1);
    gl_renderer_set_ws_ablate(0);
    end_wide();
  }
  bool start(int scale) {
    if (!GlWindowEnvironment::start_gl(scale)) return false;
    gl_renderer_set_dithering(0);
    wide_display();
    return true;
  }
};

// At 1x every primitive kind gives the software renderer's wide picture,
// whether the centre comes from VRAM (the fast path) or every primitive is
// drawn whole into the surface; the reference's own spot checks: the
// additive band at surface columns 33..252, over the flat triangle in the
// left margin.
TEST_F(GlWide, At1xTheWidePictureIsTheSoftwareRenderers) {
  const std::vector<uint32_t> want = software_picture(mixed_frame);
  // The software picture itself against hand-worked pixels.
  auto at = [&](const std::vector<uint32_t>& p, int x, int y) { return p[static_cast<size_t>(y) * kWide + x]; };
  EXPECT_EQ(at(want, 40, 55), 0xFFFFFF00u) << "the band added over the flat triangle in the left margin";
  EXPECT_EQ(at(want, 52, 59), 0xFFFF00FFu) << "the band over the backdrop, right of the triangle";
  EXPECT_EQ(at(want, 252, 55), 0xFFFF00FFu) << "the band's last column, x 199";
  EXPECT_EQ(at(want, 253, 55), kBlueArgb);
  EXPECT_EQ(at(want, 32, 59), kGreenArgb) << "the band starts at x -20, column 33";
  EXPECT_EQ(at(want, 33, 59), 0xFFFFFF00u);
  EXPECT_EQ(at(want, 20, 30), kGreenArgb) << "the flat triangle in the left margin (x -33)";
  EXPECT_EQ(at(want, 0, 200), kBlueArgb);
  EXPECT_EQ(at(want, 10, 70), kGreenArgb) << "masked green (x -43) is not drawn over";
  EXPECT_EQ(at(want, 10, 90), kRedArgb) << "below it the tested rectangle draws";
  for (int fast = 1; fast >= 0; --fast) {
    SCOPED_TRACE(fast ? "centre from VRAM" : "everything mirrored");
    ASSERT_TRUE(start(1)) << "no OpenGL context on the private X server";
    gl_renderer_set_wide_fast(fast);
    mixed_frame();
    int n = 0;
    const std::string first = differences(want, wide_picture(1), kWide, &n);
    EXPECT_EQ(n, 0) << first;
    end_wide();
  }
}

// The backdrop stretch (every primitive of the frame before its 3D phase
// is backdrop): rectangles, a sprite, a scaled textured rectangle and a
// triangle spread about the centre of the display by 426 / 320, the same
// in both renderers; a 3D triangle ends the backdrop phase. Before it a
// box drawn on the fast path leaves the centre to VRAM: the stretched
// drawing must not be replaced by VRAM's centre when the surface is read.
void stretch_frame() {
  ++s_frame_count;  // a frame of its own: its backdrop phase starts afresh
  // First a box over the left edge with the stretch off: the centre is
  // left to VRAM (the fast path) until the stretch draws it whole.
  gp0({0x28000000u | kRed, xy(-20, 100), xy(12, 100), xy(-20, 140), xy(12, 140)});
  g_ws_bd_stretch_on = 1;
  gpu_ws_set_nw_phase_backdrop(1);
  gpu_scenes::upload(640, 0, 16, 16, [](int c, int r) { return static_cast<uint16_t>((c * 2) | (r * 2) << 5 | 0x4000); });
  gp0({0x60000000u | kBlue, xy(0, 0), xy(320, 240)});
  gp0({0x60000000u | kGreen, xy(10, 10), xy(41, 20)});
  gp0({0xE100010Au, 0x65000000u, xy(280, 40), 0x00000000u, xy(16, 16)});
  gp0({0x2C808080u, xy(20, 190), 0x00000000u, xy(62, 190), 0x010A000Fu, xy(20, 230), 0x00000F00u, xy(62, 230),
       0x00000F0Fu});
  gp0({0x20000000u | kRed, xy(250, 120), xy(310, 130), xy(260, 180)});
  gp0({0x30000000u | kRed, xy(100, 100), 0x0000FF00u, xy(140, 110), 0x00FF0000u, xy(110, 150)});
  gp0({0x60000000u | kGreen, xy(200, 60), xy(20, 20)});  // after the 3D phase: not stretched
  gp0({0xE1000000u});
  gpu_ws_set_nw_phase_backdrop(0);
  g_ws_bd_stretch_on = 0;
}

// What the frame's stretch counts, by hand: five primitives of the backdrop
// phase drawn with the stretch on (the full-screen and the small rectangle,
// the sprite, the scaled textured rectangle, the flat triangle), each
// stretched by 426 / 320; the shaded triangle and the rectangle after it
// are no backdrop. The last one stretched was drawn into display buffer 0's
// surface, 426 wide with margin 53; no command came from a guest packet.
GpuWsStretchStats stretch_stats() {
  GpuWsStretchStats k;
  gpu_ws_backdrop_stretch_stats_get(&k);
  return k;
}

void expect_stretch_counts(const GpuWsStretchStats& k, const char* renderer) {
  EXPECT_EQ(k.prims, 5u) << renderer;
  EXPECT_EQ(k.applied, 5u) << renderer;
  EXPECT_NE(k.cur, 0) << renderer;
  EXPECT_EQ(k.base, 0) << renderer;
  EXPECT_EQ(k.wide_w, kWide) << renderer;
  EXPECT_EQ(k.off, kMargin) << renderer;
  EXPECT_EQ(k.src_lo, 0xFFFFFFFFu) << renderer;
  EXPECT_EQ(k.src_hi, 0u) << renderer;
}

TEST_F(GlWide, TheBackdropStretchIsTheSoftwareRenderers) {
  gpu_ws_backdrop_stretch_stats_reset();
  const std::vector<uint32_t> want = software_picture(stretch_frame);
  expect_stretch_counts(stretch_stats(), "software");
  gpu_ws_backdrop_stretch_stats_reset();
  auto at = [&](const std::vector<uint32_t>& p, int x, int y) { return p[static_cast<size_t>(y) * kWide + x]; };
  // x 10..51 about 160 by 426 / 320: 160 + (10 - 160) x 1.33125 = -39.7,
  // to -40, surface column 13; x 51 to 14.9, to 15 (column 68, exclusive).
  EXPECT_EQ(at(want, 13, 15), kGreenArgb);
  EXPECT_EQ(at(want, 12, 15), kBlueArgb);
  EXPECT_EQ(at(want, 67, 15), kGreenArgb);
  EXPECT_EQ(at(want, 60, 15), kGreenArgb) << "in the centre: the stretched rectangle, not VRAM's (x 10..50)";
  EXPECT_EQ(at(want, 68, 15), kBlueArgb);
  EXPECT_EQ(at(want, 253, 70), kGreenArgb) << "the rectangle after the 3D phase at x 200";
  ASSERT_TRUE(start(1)) << "no OpenGL context on the private X server";
  stretch_frame();
  int n = 0;
  const std::string first = differences(want, wide_picture(1), kWide, &n);
  EXPECT_EQ(n, 0) << first;
  expect_stretch_counts(stretch_stats(), "OpenGL");

  // At 100 percent the same five are backdrop but none is stretched.
  gpu_ws_backdrop_stretch_stats_reset();
  g_ws_bd_stretch_pct = 100;
  stretch_frame();
  g_ws_bd_stretch_pct = 0;
  EXPECT_EQ(stretch_stats().prims, 5u);
  EXPECT_EQ(stretch_stats().applied, 0u);
}

// The flat backdrop (no phase backdrop configured: the frame's verdict is
// no backdrop): the OpenGL renderer stretches every untextured primitive,
// here the full-screen rectangle, a green box at x 200..220 (about 160 by
// 426 / 320: to 213.25 and 239.875, surface columns 266..292) and a red
// triangle, but not the sprite at x 280 (columns 333..348); the software
// rasteriser, which takes the engine's verdict alone, stretches none.
void flat_frame() {
  ++s_frame_count;
  g_ws_bd_stretch_on = 1;
  gpu_ws_set_nw_flat_backdrop(1);
  gpu_scenes::upload(640, 0, 16, 16, [](int, int) { return static_cast<uint16_t>(0x001F); });
  gp0({0x60000000u | kBlue, xy(0, 0), xy(320, 240)});
  gp0({0x60000000u | kGreen, xy(200, 60), xy(20, 20)});
  gp0({0xE100010Au, 0x65000000u, xy(280, 40), 0x00000000u, xy(16, 16)});
  gp0({0x20000000u | kRed, xy(250, 120), xy(310, 130), xy(260, 180)});
  gp0({0xE1000000u});
  gpu_ws_set_nw_flat_backdrop(0);
  g_ws_bd_stretch_on = 0;
}

// Textured edges at scale 150: a textured triangle (one green texel
// colour) at x 0, 320, 0 on rows 10, 10, 60 keeps the band 18..302 and
// spreads beyond it: its vertices land at x -9, 329, -9 (surface columns
// 44 and 382). Spread about the centre by 1.5 instead (the software
// rasteriser's stretch) they would land at -80 and 400.
void edge_frame() {
  ++s_frame_count;
  g_ws_bd_stretch_on = 1;
  gpu_ws_set_nw_textured_edges(1, 150);
  gpu_scenes::upload(640, 0, 16, 16, [](int, int) { return static_cast<uint16_t>(0x03E0); });
  gp0({0x60000000u | kBlue, xy(0, 0), xy(320, 240)});
  gp0({0x24808080u, xy(0, 10), 0x00000000u, xy(320, 10), 0x010A000Fu, xy(0, 60), 0x00000F00u});
  gpu_ws_set_nw_textured_edges(0, 0);
  g_ws_bd_stretch_on = 0;
}

// The OpenGL picture of a frame, drawn directly or through the render
// thread (the wide read takes the renderer).
std::vector<uint32_t> gl_picture(void (*frame)(), bool threaded) {
  if (!GlWindowEnvironment::start_gl(1)) return {};
  gl_renderer_set_dithering(0);
  if (threaded) {
    EXPECT_EQ(gl_renderer_render_thread_start(2), 1);
    wide_display();
    gl_renderer_render_thread_frame_boundary();
  } else {
    wide_display();
  }
  frame();
  if (threaded) { EXPECT_EQ(gl_renderer_render_thread_held(), 0) << "the frame was recorded"; }
  std::vector<uint32_t> px = wide_picture(1);
  if (threaded) gl_renderer_render_thread_stop();
  end_wide();
  return px;
}

struct Pixel {
  int x, y;
  uint32_t want;
  const char* why;
};
struct GateCase {
  const char* name;
  void (*frame)();
  std::vector<Pixel> software, opengl;
  uint32_t software_applied, opengl_prims, opengl_applied;
};

// Each frame's software and OpenGL pictures (the OpenGL one direct and
// through the render thread) at hand-worked pixels, and the counts.
TEST_F(GlWide, TheFlatBackdropAndTheTexturedEdgeByHand) {
  const GateCase cases[] = {
      {"flat backdrop",
       flat_frame,
       {{253, 70, kGreenArgb, "the box unstretched at x 200"}, {280, 70, kBlueArgb, ""}},
       {{265, 70, kBlueArgb, ""},
        {266, 70, kGreenArgb, "x 200 stretched to 213"},
        {292, 70, kGreenArgb, ""},
        {293, 70, kBlueArgb, "x 220 stretched to 240 (exclusive)"},
        {333, 45, kRedArgb, "the sprite in place (its texels red)"},
        {348, 45, kRedArgb, ""},
        {349, 45, kBlueArgb, ""}},
       0,
       3,  // the backdrop rectangle, the box and the triangle
       3},
      {"textured edge",
       edge_frame,
       // Row 12: the spread triangle reaches x -80 + 480 x 0.96 = 380.8
       // (past the surface's right edge); its left edge is at x -80.
       {{40, 12, kGreenArgb, "spread about the centre"}, {400, 12, kGreenArgb, ""}},
       // Row 12: from x -9 (column 44) to -9 + 338 x 0.96 = 315.5 (column
       // 368); row 58: from column 44 to -9 + 338 x 0.04 = 4.5 (column 57).
       {{42, 12, kBlueArgb, "left of the edge at column 44"},
        {46, 12, kGreenArgb, ""},
        {200, 12, kGreenArgb, ""},
        {366, 12, kGreenArgb, ""},
        {371, 12, kBlueArgb, "right of the edge at column 368"},
        {400, 12, kBlueArgb, "not spread about the centre"},
        {50, 58, kGreenArgb, ""},
        {60, 58, kBlueArgb, ""}},
       1,
       1,  // the textured triangle (the rectangle is no backdrop)
       1},
  };
  auto expect_pixels = [](const std::vector<uint32_t>& p, const std::vector<Pixel>& want) {
    for (const Pixel& w : want)
      EXPECT_EQ(p[static_cast<size_t>(w.y) * kWide + w.x], w.want) << "(" << w.x << ", " << w.y << ") " << w.why;
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    gpu_ws_backdrop_stretch_stats_reset();
    expect_pixels(software_picture(c.frame), c.software);
    EXPECT_EQ(stretch_stats().applied, c.software_applied) << "software";
    for (int threaded = 0; threaded < 2; ++threaded) {
      SCOPED_TRACE(threaded ? "through the render thread" : "direct");
      gpu_ws_backdrop_stretch_stats_reset();
      const std::vector<uint32_t> px = gl_picture(c.frame, threaded != 0);
      ASSERT_FALSE(px.empty()) << "no OpenGL context on the private X server";
      expect_pixels(px, c.opengl);
      const GpuWsStretchStats k = stretch_stats();
      EXPECT_EQ(k.prims, c.opengl_prims);
      EXPECT_EQ(k.applied, c.opengl_applied);
      EXPECT_EQ(k.wide_w, kWide);
      EXPECT_EQ(k.off, kMargin);
    }
  }
}

// The render thread asks the same rule with the same counts: the backdrop
// phase frame through the ring gives the direct picture (the software
// renderer's) and the hand-counted stretches.
TEST_F(GlWide, ThroughTheRenderThreadTheBackdropIsStretched) {
  const std::vector<uint32_t> want = software_picture(stretch_frame);
  gpu_ws_backdrop_stretch_stats_reset();
  const std::vector<uint32_t> px = gl_picture(stretch_frame, true);
  ASSERT_FALSE(px.empty()) << "no OpenGL context on the private X server";
  int n = 0;
  const std::string first = differences(want, px, kWide, &n);
  EXPECT_EQ(n, 0) << first;
  expect_stretch_counts(stretch_stats(), "OpenGL render thread");
}

// A frame-feedback copy: display buffer 320's wide surface (a red box
// over its left edge, x 300..340, rows 50..80) drawn into buffer 0's at
// x -30..30, rows 40..90, modulated (neutral) and blended additively;
// buffer 320's black margin is transparent. The margin part lands at
// columns 33..52 of buffer 0's surface; its centre is VRAM's.
void feedback_frame() {
  gr_wide_set_target(320);
  gr_set_draw_area(320, 0, 639, 239);
  gr_set_semi_transparency(0, 0);
  gr_draw_flat_rect(300, 50, 40, 30, 0x001F);
  gr_wide_set_target(0);
  gr_set_draw_area(0, 0, 319, 239);
  gr_draw_flat_rect(-53, 70, 426, 20, 0x7C00);  // blue rows 70..90 under the copy
  gr_wide_feedback_rect(320, 290, 40, -30, 40, 60, 50, 128, 128, 128, 0, 1);
}

TEST_F(GlWide, AFeedbackCopyIsTheSoftwareRenderers) {
  const std::vector<uint32_t> want = software_picture(feedback_frame);
  auto at = [&](int x, int y) { return want[static_cast<size_t>(y) * kWide + x]; };
  EXPECT_EQ(at(40, 60), kRedArgb) << "the box's margin part, copied";
  EXPECT_EQ(at(40, 75), 0xFFFF00FFu) << "added to the blue under it";
  EXPECT_EQ(at(30, 60), 0xFF000000u) << "the source's black margin is transparent";
  EXPECT_EQ(at(60, 60), 0xFF000000u) << "the centre is VRAM's";
  ASSERT_TRUE(start(1)) << "no OpenGL context on the private X server";
  feedback_frame();
  int n = 0;
  const std::string first = differences(want, wide_picture(1), kWide, &n);
  EXPECT_EQ(n, 0) << first;
}

// At 2x: the backdrop, a box over the left edge (x -20..12, rows 100..140)
// and an additive band over the right edge (x 300..360, rows 50..60), each
// 1x pixel a 2 x 2 block of the 852 x 480 surface; with the centre from
// VRAM, with every primitive mirrored, and in the window mode (VRAM at 1x,
// the wide surface at 2x).
TEST_F(GlWide, At2xTheMarginsHoldTheHandWorkedRectangles) {
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode == 0 ? "centre from VRAM" : mode == 1 ? "everything mirrored" : "window mode");
    if (mode == 2) setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    const bool started = start(2);
    unsetenv("PSX_GL_HIRES_WINDOW");
    ASSERT_TRUE(started) << "no OpenGL context on the private X server";
    gl_renderer_set_wide_fast(mode == 0);
    gp0({0x60000000u | kBlue, xy(0, 0), xy(320, 240)});
    gp0({0x28000000u | kRed, xy(-20, 100), xy(12, 100), xy(-20, 140), xy(12, 140)});
    gp0({0xE1000020u, 0x62000000u | kRed, xy(300, 50), xy(60, 10), 0xE1000000u});
    const std::vector<uint32_t> px = wide_picture(2);
    int wrong = 0;
    std::string first;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 2 * kWide; ++x) {
        const int cx = x / 2 - kMargin, cy = y / 2;  // the 1x VRAM position
        uint32_t want = kBlueArgb;
        if (cx >= -20 && cx < 12 && cy >= 100 && cy < 140) want = kRedArgb;
        if (cx >= 300 && cx < 360 && cy >= 50 && cy < 60) want = 0xFFFF00FFu;
        if (px[static_cast<size_t>(y) * 2 * kWide + x] != want && wrong++ == 0) {
          char b[80];
          std::snprintf(b, sizeof b, "(%d, %d): %08X", x, y, px[static_cast<size_t>(y) * 2 * kWide + x]);
          first = b;
        }
      }
    EXPECT_EQ(wrong, 0) << first;
    end_wide();
  }
}

// The split-screen local view: each player's wide picture is their half
// widened (426 wide, side offset 133): the half's backdrop over the whole
// width, the box its 4:3 half cut off, the divider where the game drew it.
void area(uint32_t l, uint32_t t, uint32_t r, uint32_t b) { gp0({0xE3000000u | t << 10 | l, 0xE4000000u | b << 10 | r}); }
void split_frame() {
  area(0, 0, 159, 239);
  area(160, 0, 319, 239);
  gpu_vblank_tick();
  ++s_frame_count;
}

TEST_F(GlWide, TheSplitScreenLocalViewIsThePlayersHalfWidened) {
  for (int slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(slot);
    ASSERT_TRUE(start(1)) << "no OpenGL context on the private X server";
    gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
    gpu_ws_set_local_viewport_native_wide(0);
    gpu_ws_set_netplay_local_viewport(1, slot);
    split_frame();
    split_frame();
    ASSERT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
    ws_test_draw_two_player_frame();
    std::vector<uint32_t> px(426 * 240);
    ASSERT_EQ(gr_render_wide_display(px.data(), 4 * 426, ws_nw_present_x(0), 0, 240), 426 * 240);
    EXPECT_EQ(ws_test_two_player_view_mismatches(px.data(), slot), 0);
    gpu_ws_set_netplay_local_viewport(0, 0);
    end_wide();
  }
}

// The measuring switch: 1 leaves the wide surface as made (transparent
// black margins, the centre still VRAM's), 2 the same with the targets
// entered, 3 lands the wide drawing in the VRAM surface (the box at x
// -20..12 appears at VRAM x 33..64). Levels outside 0..3 become 0.
TEST_F(GlWide, TheMeasuringSwitchLevels) {
  EXPECT_EQ(gl_renderer_set_ws_ablate(7), 0);
  EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);
  gl_renderer_set_ws_ablate(-1);
  EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);
  for (int level = 0; level <= 3; ++level) {
    SCOPED_TRACE(level);
    ASSERT_TRUE(start(1)) << "no OpenGL context on the private X server";
    gl_renderer_set_ws_ablate(level);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), level);
    gp0({0x60000000u | kBlue, xy(0, 0), xy(320, 240)});
    gp0({0x28000000u | kRed, xy(-20, 100), xy(12, 100), xy(-20, 140), xy(12, 140)});
    const std::vector<uint32_t> px = wide_picture(1);
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * kWide + x]; };
    const bool drawn = level == 0;
    EXPECT_EQ(at(10, 10), drawn ? kBlueArgb : 0xFF000000u) << "left margin";
    EXPECT_EQ(at(40, 120), drawn ? kRedArgb : 0xFF000000u) << "the box in the left margin";
    EXPECT_EQ(at(420, 10), drawn ? kBlueArgb : 0xFF000000u) << "right margin";
    // Level 3: the batch's wide copy (the margins of the backdrop and of
    // the box, surface columns 0..52) is drawn after its VRAM copy, over
    // VRAM's first 53 columns.
    gl_renderer_sync_cpu();
    EXPECT_EQ(gpu_vram_peek(5, 120), level == 3 ? 0x7C00u : 0x001Fu) << "VRAM x 5";
    EXPECT_EQ(gpu_vram_peek(40, 120), level == 3 ? 0x001Fu : 0x7C00u) << "VRAM x 40";
    gl_renderer_set_ws_ablate(0);
    end_wide();
  }
}

// Four display buffers get a surface each; a fifth gets none and its reads
// answer 0.
TEST_F(GlWide, AFifthDisplayBufferGetsNoSurface) {
  ASSERT_TRUE(start(1)) << "no OpenGL context on the private X server";
  for (int i = 0; i < 4; ++i) EXPECT_NE(gr_wide_set_target(i * 256), nullptr) << i;
  EXPECT_EQ(gr_wide_set_target(900), nullptr);
  std::vector<uint32_t> px(kWide);
  EXPECT_EQ(gr_render_wide_display(px.data(), 4 * kWide, 900, 0, 1), 0);
  EXPECT_EQ(gr_render_wide_display(px.data(), 4 * kWide, 256, 0, 1), kWide);
  gr_wide_disable_target();
}

}  // namespace

namespace {

// The wide surface presented into the window: over a 426 x 240 rectangle
// at the top left the window shows the wide picture pixel for pixel, black
// beside it; a display buffer without a surface presents nothing.
TEST_F(GlWide, PresentationShowsTheWidePicture) {
  ASSERT_TRUE(start(1)) << "no OpenGL context on the private X server";
  gp0({0x60000000u | kBlue, xy(0, 0), xy(320, 240)});
  gp0({0x28000000u | kRed, xy(-20, 100), xy(12, 100), xy(-20, 140), xy(12, 140)});
  gp0({0x30000000u | kRed, xy(290, 100), 0x0000FF00u, xy(371, 111), 0x00FF0000u, xy(333, 181)});
  const std::vector<uint32_t> want = wide_picture(1);
  EXPECT_EQ(gl_renderer_present_wide(512, 0, 240, 0, 0, kWide, 240, 0), 0);
  ASSERT_EQ(gl_renderer_present_wide(0, 0, 240, 0, 0, kWide, 240, 0), 1);
  int w = 0, h = 0;
  std::vector<uint8_t> rgb(640 * 480 * 3);
  ASSERT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h), 1);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  int wrong = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint32_t p = x < kWide && y < 240 ? want[static_cast<size_t>(y) * kWide + x] : 0xFF000000u;
      const uint8_t* q = &rgb[(static_cast<size_t>(y) * 640 + x) * 3];
      wrong += q[0] != ((p >> 16) & 0xFF) || q[1] != ((p >> 8) & 0xFF) || q[2] != (p & 0xFF);
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(want[static_cast<size_t>(120) * kWide + 40], kRedArgb) << "the box in the left margin";
}

// Through the render thread: the wide slots go through the ring, the read
// takes the renderer, and a wide present recorded there shows the picture
// the direct renderer presents.
TEST_F(GlWide, ThroughTheRenderThreadTheWidePictureIsTheSame) {
  const std::vector<uint32_t> want = software_picture(mixed_frame);
  ASSERT_TRUE(start(1)) << "no OpenGL context on the private X server";
  mixed_frame();
  ASSERT_EQ(gl_renderer_present_wide(0, 0, 240, 0, 0, kWide, 240, 0), 1);
  std::vector<uint8_t> direct(640 * 480 * 3), threaded(640 * 480 * 3);
  int w = 0, h = 0;
  ASSERT_EQ(gl_renderer_read_window_rgb(direct.data(), static_cast<int>(direct.size()), &w, &h), 1);
  end_wide();

  ASSERT_TRUE(start(1));
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  wide_display();
  gl_renderer_render_thread_frame_boundary();
  mixed_frame();
  EXPECT_EQ(gl_renderer_present_wide(0, 0, 240, 0, 0, kWide, 240, 0), 1);
  EXPECT_EQ(gl_renderer_render_thread_held(), 0) << "the wide slots and the present were recorded, not run directly";
  ASSERT_EQ(gl_renderer_read_window_rgb(threaded.data(), static_cast<int>(threaded.size()), &w, &h), 1);
  int n = 0;
  for (size_t i = 0; i < direct.size(); ++i) n += direct[i] != threaded[i];
  EXPECT_EQ(n, 0) << "window bytes differ";
  const std::string first = differences(want, wide_picture(1), kWide, &n);
  EXPECT_EQ(n, 0) << first;
  gl_renderer_render_thread_stop();
}

}  // namespace
