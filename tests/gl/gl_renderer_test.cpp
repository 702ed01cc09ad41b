// The OpenGL renderer drawing for real (Mesa's llvmpipe on a private X
// server), compared with the software renderer, an independent model: VRAM
// word for word at 1x, the high-resolution surface pixel for pixel at 4x,
// and the picture presented into the window.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "../support/display_picture.h"
#include "../support/fmv_hd_fixture.h"
#include "../support/gpu_scenes.h"
#include "../support/gl_window.h"
#include "gl/gl_postfx.h"
#include "gl/gl_present_timing.h"
#include "gl/gl_screenshot.h"
#include "gl/gl_renderer.h"
#include "gl/gl_render_thread.h"
#include "gl/render_ring.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"
#include "menus/host_osd.h"
#include "saves/saves_host.h"
#include "saves/state_digest.h"

namespace {

using namespace gpu_scenes;

// Present records probe their pixels; screenshot requests come in bursts
// of three frames (both read once per process).
void before_init() {
  setenv("PSX_GL_PRESENT_PROBE", "1", 1);
  setenv("PSX_PRESENT_SHOT_BURST", "3", 1);
}
const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("gl test", before_init));


int s_filter = 0;  // the texture filter the scenes draw with

void prepare_software() {
  gpu_set_host_hooks(nullptr);
  gr_set_backend(0);
  gpu_init();
  gr_set_texture_filter(s_filter);
}

// Dithering off: the software renderer, the reference here, never dithers
// (the blend scene sets the GPU's dither bit to show that the bit alone
// changes nothing). gl_dither_test checks the dithered pictures against a
// model of their own.
void prepare_gl() {
  GlWindowEnvironment::select_gl();
  gl_renderer_set_dithering(0);
  gr_set_texture_filter(s_filter);
}

std::vector<uint16_t> vram_copy() { return std::vector<uint16_t>(gpu_get_vram(), gpu_get_vram() + 1024 * 512); }

// Runs a scene on the software backend (at its scale) and returns VRAM.
std::vector<uint16_t> run_software(void (*draw)()) {
  g_prepare = prepare_software;
  draw();
  return vram_copy();
}

// The same on the OpenGL backend, VRAM read back from the GPU.
std::vector<uint16_t> run_gl(void (*draw)()) {
  g_prepare = prepare_gl;
  draw();
  gl_renderer_sync_cpu();
  return vram_copy();
}

// Starts the GL pipeline at a scale; false when it cannot start.
bool start_gl(int scale) { return GlWindowEnvironment::start_gl(scale); }

std::string first_difference(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got, int* count) {
  *count = 0;
  std::string where;
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i]) {
      if (where.empty()) {
        char b[96];
        std::snprintf(b, sizeof b, "(%zu, %zu): software %04X, opengl %04X", i % 1024, i / 1024, want[i], got[i]);
        where = b;
      }
      ++*count;
    }
  return where;
}

// A scene of the shared table by name.
void (*scene(const char* name))() {
  for (int i = 0; i < kSceneCount; ++i)
    if (std::string(kScenes[i].name) == name) return kScenes[i].draw;
  return nullptr;
}

// Triangles whose rows the renderer keeps in its row table and draws as
// one quad each: a fan whose shared edges additive blending would show
// twice (or not at all), overlapping semi-transparent triangles in one
// batch, triangles clipped by a small drawing area on every side (their
// first or last rows empty), slivers one row tall and needles one pixel
// wide, and a rotated textured quad with shaded halves.
void scene_edges() {
  begin_scene();
  upload_textures();
  gp0({0xE1000000 | (1u << 5)});  // mode 1, additive
  for (int i = 0; i < 24; ++i) {
    const double a0 = i * 3.14159265358979 / 12, a1 = (i + 1) * 3.14159265358979 / 12;
    const int x0 = 80 + static_cast<int>(std::lround(std::cos(a0) * 70)), y0 = 80 + static_cast<int>(std::lround(std::sin(a0) * 60));
    const int x1 = 80 + static_cast<int>(std::lround(std::cos(a1) * 70)), y1 = 80 + static_cast<int>(std::lround(std::sin(a1) * 60));
    gp0({0x22000000 | static_cast<uint32_t>(0x101010 * (i % 5 + 1)), vtx(80, 80), vtx(x0, y0), vtx(x1, y1)});
  }
  gp0({0xE1000000});  // mode 0, averaged, in one batch
  gp0({0x32FF0000, vtx(170, 10), 0x0000FF00, vtx(300, 40), 0x000000FF, vtx(200, 120)});
  gp0({0x3200FFFF, vtx(180, 60), 0x00FF00FF, vtx(310, 20), 0x00FFFF00, vtx(250, 130)});
  gp0({0x32808080, vtx(160, 50), 0x00202020, vtx(290, 90), 0x00F0F0F0, vtx(175, 140)});
  gp0({0xE3000000 | 150u << 10 | 40u, 0xE4000000 | (200u << 10) | 140u});  // area (40, 150) - (140, 200)
  gp0({0x20FF8000, vtx(-200, -100), vtx(500, 60), vtx(60, 400)});     // beyond every side
  gp0({0x3000FF00, vtx(10, 140), 0x00FF0000, vtx(60, 150), 0x000000FF, vtx(30, 230)});  // first rows left of it
  gp0({0x200080FF, vtx(100, 120), vtx(150, 200), vtx(130, 150)});      // last rows right of it
  gp0({0xE3000000, 0xE4000000 | (239u << 10) | 319u});
  gp0({0x20FFFFFF, vtx(10, 160), vtx(120, 160), vtx(60, 161)});  // one row tall
  gp0({0x2000FF80, vtx(10, 170), vtx(300, 230), vtx(11, 171)});  // a needle
  gp0({0x20FF00FF, vtx(150, 150), vtx(151, 235), vtx(150, 236)});
  // A column of triangles, each beginning on the row after the last one's
  // end, in other colours and pages: one primitive's rows never join the
  // next one's.
  constexpr uint32_t kPage4 = 8, kClut4 = 500u << 6;
  for (int i = 0; i < 6; ++i) {
    const int y = 10 + 12 * i;
    gp0({0x20000000 | static_cast<uint32_t>(0x2040FF >> (i % 3) * 4), vtx(250, y), vtx(290, y), vtx(290, y + 12)});
  }
  for (int i = 0; i < 6; ++i) {
    const int y = 10 + 12 * i;
    gp0({0x24808080 + static_cast<uint32_t>(i * 0x10), vtx(292, y), uv(4 * i, 0, kClut4), vtx(318, y),
         uv(4 * i + 30, 0, i % 2 ? kPage4 : 9 | (1 << 7)), vtx(305, y + 12), uv(4 * i + 10, 20, 0)});
  }
  constexpr uint32_t kPage8 = 9 | (1 << 7), kClut8 = 501u << 6;
  gp0({0x3C808080, vtx(200, 150), uv(0, 0, kClut8), 0x00FF8040, vtx(290, 140), uv(63, 0, kPage8), 0x004080FF,
       vtx(210, 230), uv(0, 63, 0), 0x00FFFFFF, vtx(305, 215), uv(63, 63, 0)});
}

using Case = TableCase;
// The shared table, and triangles that exercise the row table itself.
std::vector<Case> all_cases() {
  std::vector<Case> c = table_cases();
  c.push_back({"edges", scene_edges, 0});
  return c;
}
void textured_filtered() { scene("textured")(); }

class GlRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GlWindowEnvironment::window(), nullptr) << SDL_GetError();
  }
  void TearDown() override {
    gl_renderer_render_thread_stop();
    s_filter = 0;
    gl_renderer_set_cpu_auth_dual(0);
    g_prepare = prepare_software;
  }
};

TEST_F(GlRenderer, EveryScene_At1x_WritesTheSoftwareRenderersVram) {
  ASSERT_TRUE(start_gl(1));
  EXPECT_EQ(gl_renderer_scale(), 1);
  for (const Case& c : all_cases()) {
    s_filter = c.filter;
    const std::vector<uint16_t> want = run_software(c.draw);
    const std::vector<uint16_t> want_read = s_read;
    if (c.filter) {
      s_filter = 0;
      EXPECT_NE(run_software(c.draw), want) << c.name << ": the filter changes nothing";
      s_filter = c.filter;
    }
    const std::vector<uint16_t> got = run_gl(c.draw);
    int n = 0;
    const std::string where = first_difference(want, got, &n);
    EXPECT_EQ(n, 0) << c.name << ": " << n << " words differ, first at " << where;
    EXPECT_EQ(s_read, want_read) << c.name << ": words read back through GPUREAD";
    int count = -1, box[4];
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, nullptr, nullptr), 1) << c.name;
    EXPECT_EQ(count, 0) << c.name << ": GPU copy against CPU copy";
  }
}

TEST_F(GlRenderer, DualRaster_KeepsBothCopiesEqualWithoutReadback) {
  ASSERT_TRUE(start_gl(1));
  gl_renderer_set_cpu_auth_dual(1);
  for (const Case& c : all_cases()) {
    s_filter = c.filter;
    const std::vector<uint16_t> want = run_software(c.draw);
    g_prepare = prepare_gl;
    c.draw();
    const uint64_t before = gl_renderer_coh_total();
    gl_renderer_sync_cpu();
    GlCoherenceEvent e;
    for (uint64_t i = before; i < gl_renderer_coh_total(); ++i)
      ASSERT_TRUE(gl_renderer_coh_get(i, &e) && e.kind != 7) << c.name << ": read back under dual raster";
    int n = 0;
    EXPECT_EQ(first_difference(want, vram_copy(), &n), "") << c.name;
    int count = -1, box[4];
    ASSERT_GE(gl_renderer_vram_diff(&count, box, nullptr, nullptr), 1);
    EXPECT_EQ(count, 0) << c.name << ": GPU copy differs from the CPU copy, bbox " << box[0] << "," << box[1] << " "
                        << box[2] << "," << box[3];
  }
}

// A state saved under GPU authority reads the GPU core's buffer after the
// sync; a state loaded restages the surfaces from it.
TEST_F(GlRenderer, SaveStateVramEqualsTheSoftwareModel_AndALoadRestages) {
  ASSERT_TRUE(start_gl(1));
  const std::vector<uint16_t> want = run_software(scene_blend_mask);
  g_prepare = prepare_gl;
  scene_blend_mask();
  gl_renderer_sync_cpu();
  const std::vector<uint16_t> saved = vram_copy();
  EXPECT_EQ(saved, want);
  // Load: the software model's textured scene, written straight into the
  // buffer as a state load does.
  const std::vector<uint16_t> other = run_software(scene("textured"));
  gpu_set_host_hooks(GlWindowEnvironment::hooks());
  gr_set_backend(1);
  std::copy(other.begin(), other.end(), gpu_get_vram());
  gl_renderer_restage_vram_after_savestate();
  std::vector<uint16_t> peek(1024 * 512);
  ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, peek.data()), 1);
  EXPECT_EQ(peek, other);
  // Drawing over the restaged picture with mask check sees its mask bits.
  const std::initializer_list<uint32_t> over = {0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000,
                                                0xE6000002, 0x60FF00FF, vtx(0, 0), vtx(320, 240)};
  gp0(over);
  gl_renderer_sync_cpu();
  const std::vector<uint16_t> got = vram_copy();
  g_prepare = prepare_software;
  prepare_software();
  std::copy(other.begin(), other.end(), gpu_get_vram());
  gp0(over);
  int n = 0;
  EXPECT_EQ(first_difference(vram_copy(), got, &n), "");
}

TEST_F(GlRenderer, PeekChecksItsRectangle) {
  ASSERT_TRUE(start_gl(1));
  uint16_t px[4];
  EXPECT_EQ(gl_renderer_fbo_peek(1020, 0, 4, 1, px), 1);
  EXPECT_EQ(gl_renderer_fbo_peek(1021, 0, 4, 1, px), 0);
  EXPECT_EQ(gl_renderer_fbo_peek(-1, 0, 1, 1, px), 0);
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1, 1, nullptr), 0);
}

// The software renderer's own surface at scale k over the displayed area
// after a scene.
std::vector<uint32_t> software_hires(void (*draw)(), int k) {
  std::vector<uint32_t> want(static_cast<size_t>(kW) * k * kH * k);
  gpu_set_host_hooks(nullptr);
  gr_set_backend(0);
  gr_set_scale(k);
  run_software(draw);
  EXPECT_EQ(sw_render_display_hires(want.data(), kW * k * 4, 0, 0, kW, kH), kW * k * kH * k);
  sw_renderer_set_scale(1);
  return want;
}

// The GL picture at scale k over the displayed area against want: empty
// when equal, else the count and the first difference.
std::string hires_difference(const std::vector<uint32_t>& want, int k) {
  std::vector<uint32_t> got(want.size());
  int w = 0, h = 0;
  if (gl_renderer_read_display_hires(0, 0, kW, kH, got.data(), static_cast<int>(got.size()), &w, &h) !=
          kW * k * kH * k ||
      w != kW * k || h != kH * k)
    return "no picture at the scale";
  int n = 0, first = -1;
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i]) {
      if (first < 0) first = static_cast<int>(i);
      ++n;
    }
  if (!n) return "";
  char b[160];
  std::snprintf(b, sizeof b, "%d pixels differ, first at %d,%d software %08X opengl %08X", n, first % (kW * k),
                first / (kW * k), want[first], got[first]);
  return b;
}

// At 4x the surface is compared with the software renderer's own 4x
// surface: the same scenes, every sub-pixel.
TEST_F(GlRenderer, EveryScene_At4x_DrawsTheSoftwareRenderersHighResolutionSurface) {
  ASSERT_TRUE(start_gl(4));
  ASSERT_EQ(gl_renderer_scale(), 4);
  for (const Case& c : all_cases()) {
    s_filter = c.filter;
    const std::vector<uint32_t> want = software_hires(c.draw, 4);
    g_prepare = prepare_gl;
    c.draw();
    EXPECT_EQ(hires_difference(want, 4), "") << c.name;
  }
  gr_set_backend(0);
}

// The window mode at 4x: VRAM stays the 1x surface, equal to the software
// renderer at 1x word for word, while the displayed columns, drawn again in
// their tile, equal the software renderer's own 4x surface there. The tile
// is asked for (as the first present would) before each scene draws.
void prepare_gl_with_tile() {
  prepare_gl();
  std::vector<uint32_t> px(static_cast<size_t>(kW) * 4 * kH * 4);
  int w = 0, h = 0;
  gl_renderer_read_display_hires(0, 0, kW, kH, px.data(), static_cast<int>(px.size()), &w, &h);
}

struct EnvScope {
  const char* name;
  EnvScope(const char* n, const char* v) : name(n) { setenv(n, v, 1); }
  ~EnvScope() { unsetenv(name); }
};

TEST_F(GlRenderer, WindowMode_At4x_KeepsVramAt1xAndTheDisplayedColumnsAt4x) {
  EnvScope forced("PSX_GL_HIRES_WINDOW", "1");
  ASSERT_TRUE(start_gl(4));
  ASSERT_EQ(gl_renderer_scale(), 4);
  GlRendererScaleInfo info{};
  ASSERT_EQ(gl_renderer_scale_info(&info), 1);
  EXPECT_EQ(info.hiw, 1);
  EXPECT_EQ(info.hr_scale, 1);
  EXPECT_EQ(info.surface_w, 1024) << "VRAM surface at 1x";
  for (const Case& c : all_cases()) {
    s_filter = c.filter;
    const std::vector<uint16_t> want1 = run_software(c.draw);
    const std::vector<uint16_t> want_read = s_read;
    const std::vector<uint32_t> want = software_hires(c.draw, 4);
    g_prepare = prepare_gl_with_tile;
    c.draw();
    EXPECT_EQ(hires_difference(want, 4), "") << c.name << ": the tile";
    gl_renderer_sync_cpu();
    int nv = 0;
    const std::string where = first_difference(want1, vram_copy(), &nv);
    EXPECT_EQ(nv, 0) << c.name << ": VRAM words differ from the 1x software renderer, first at " << where;
    EXPECT_EQ(s_read, want_read) << c.name << ": words read back through GPUREAD";
  }
  int x0[4] = {}, x1[4] = {};
  ASSERT_EQ(gl_renderer_hires_tiles(x0, x1, 4), 1) << "one display, one tile";
  EXPECT_EQ(x0[0], 0);
  EXPECT_EQ(x1[0], 320);
  gr_set_backend(0);
}

// Tiles are made on request, merged when the union fits and refused with
// the 1x picture when nothing fits; presenting shows the tile.
TEST_F(GlRenderer, WindowMode_TilesMergeAndRefuse) {
  EnvScope forced("PSX_GL_HIRES_WINDOW", "1");
  ASSERT_TRUE(start_gl(4));
  g_prepare = prepare_gl;
  prepare_gl();
  std::vector<uint32_t> px(static_cast<size_t>(1024) * 4 * 512 * 4);
  int w = 0, h = 0, x0[4] = {}, x1[4] = {};
  ASSERT_GT(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), static_cast<int>(px.size()), &w, &h), 0);
  ASSERT_EQ(gl_renderer_hires_tiles(x0, x1, 4), 1);
  EXPECT_EQ(x1[0], 320);
  ASSERT_GT(gl_renderer_read_display_hires(100, 0, 200, 240, px.data(), static_cast<int>(px.size()), &w, &h), 0);
  EXPECT_EQ(gl_renderer_hires_tiles(x0, x1, 4), 1) << "inside the tile: nothing made";
  // A second display area at 512: with the default budget the union fits.
  ASSERT_GT(gl_renderer_read_display_hires(512, 0, 320, 240, px.data(), static_cast<int>(px.size()), &w, &h), 0);
  ASSERT_EQ(gl_renderer_hires_tiles(x0, x1, 4), 1);
  EXPECT_EQ(x0[0], 0);
  EXPECT_EQ(x1[0], 832);
  GlRendererScaleInfo info{};
  gl_renderer_scale_info(&info);
  EXPECT_EQ(info.tile_grows, 2);
  EXPECT_EQ(info.tile_w, 832 * 4);
  EXPECT_EQ(info.tile_h, 2048);
  // A fill drawn into the tile shows at 4x in the presented window.
  gp0({0x02FF0000, vtx(0, 0), vtx(320, 240)});
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0, 640, 480, 0), 1);
  std::vector<uint8_t> rgb(640 * 480 * 3);
  int ww = 0, wh = 0;
  ASSERT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &ww, &wh), 1);
  EXPECT_EQ(rgb[(240 * 640 + 320) * 3 + 2], 255) << "blue";
  EXPECT_EQ(rgb[(240 * 640 + 320) * 3 + 0], 0);
  gr_set_backend(0);
}

TEST_F(GlRenderer, WindowMode_ATileThatDoesNotFitPresentsAt1x) {
  EnvScope forced("PSX_GL_HIRES_WINDOW", "1");
  // 39 MiB: the full surface stops at 3x (36 MiB), the window at 4x needs
  // 4 x 4 x 1.25 MiB; one 320-column tile (20 MiB) fits, a second beside
  // it (40 MiB for both) does not, nor the union (52 MiB).
  EnvScope budget("PSX_GL_VRAM_BUDGET_MB", "39");
  ASSERT_TRUE(start_gl(4));
  ASSERT_EQ(gl_renderer_scale(), 4);
  g_prepare = prepare_gl;
  prepare_gl();
  // A picture with detail only the 4x tile can hold: a thin triangle.
  gp0({0x20FFFFFF, vtx(0, 0), vtx(639, 1), vtx(0, 3)});
  std::vector<uint32_t> px(static_cast<size_t>(1024) * 4 * 512 * 4);
  int w = 0, h = 0, x0[4] = {}, x1[4] = {};
  ASSERT_GT(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), static_cast<int>(px.size()), &w, &h), 0);
  ASSERT_EQ(gl_renderer_hires_tiles(x0, x1, 4), 1);
  ASSERT_GT(gl_renderer_read_display_hires(512, 0, 320, 240, px.data(), static_cast<int>(px.size()), &w, &h), 0);
  EXPECT_EQ(gl_renderer_hires_tiles(x0, x1, 4), 1) << "refused: no second tile, no merge";
  EXPECT_EQ(w, 320 * 4) << "still a 4x picture, enlarged from the 1x surface";
  // Every 4 x 4 block of the refused area is one 1x pixel.
  int bad = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      if (px[static_cast<size_t>(r) * w + c] != px[static_cast<size_t>(r / 4 * 4) * w + c / 4 * 4]) ++bad;
  EXPECT_EQ(bad, 0);
  gr_set_backend(0);
}

// Every present leaves a record: what, from where, into which window
// rectangle (bottom-left origin), with the probed window and source pixels.
TEST_F(GlRenderer, PresentsLeaveProbedRecords) {
  ASSERT_TRUE(start_gl(2));
  g_prepare = prepare_gl;
  prepare_gl();
  gp0({0x02F80008, vtx(0, 0), vtx(320, 240)});
  const uint64_t before = gl_renderer_pres_total();
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 20, 640, 440, 0), 1);
  ASSERT_EQ(gl_renderer_pres_total(), before + 1);
  GlPresentRecord r{};
  ASSERT_EQ(gl_renderer_pres_get(before, &r), 1);
  EXPECT_EQ(r.kind, 0);
  EXPECT_EQ(r.src_w, 320);
  EXPECT_EQ(r.src_h, 240);
  EXPECT_EQ(r.dst_x, 0);
  EXPECT_EQ(r.dst_y, 480 - 20 - 440) << "bottom-left origin";
  EXPECT_EQ(r.dst_h, 440);
  // The fill 0xF80008 (blue, green, red bytes): red 8 >> 3 = 1, blue 0xF8 >> 3 = 31.
  EXPECT_EQ(r.src_probed, 1);
  EXPECT_EQ(r.src_rgb[0], 8) << "surface components are k * 8";
  EXPECT_EQ(r.src_rgb[2], 248);
  EXPECT_EQ(r.out_rgb[0], 8 + 0) << "k << 3 | k >> 2 for k = 1";
  EXPECT_EQ(r.out_rgb[2], 255);
  EXPECT_EQ(r.gl_error, 0);
  ASSERT_EQ(gl_renderer_present_blank(), 1);
  ASSERT_EQ(gl_renderer_pres_get(before + 1, &r), 1);
  EXPECT_EQ(r.kind, 3);
  EXPECT_EQ(gl_renderer_pres_get(before + 2, &r), 0) << "not written yet";
  // The ring holds the last 4096.
  while (gl_renderer_pres_total() < 4100) gl_renderer_present_blank();
  const uint64_t total = gl_renderer_pres_total();
  EXPECT_EQ(gl_renderer_pres_get(total - 4096, &r), 1);
  EXPECT_EQ(gl_renderer_pres_get(total - 4097, &r), 0);
  gr_set_backend(0);
}

// With the frame trace on, GPU times are read three presents late: the
// first four closings record nothing, the fifth records the second present.
TEST_F(GlRenderer, PerformanceRecordsLagThreePresents) {
  {
    EnvScope perf("PSX_GL_PERF", "1");
    ASSERT_TRUE(start_gl(1));
    EXPECT_EQ(gl_renderer_perf_on(), 0) << "no frame trace: no timing";
  }
  EnvScope trace("PSX_FRAME_TRACE", "1");
  ASSERT_TRUE(start_gl(1));
  ASSERT_EQ(gl_renderer_perf_on(), 1);
  g_prepare = prepare_gl;
  prepare_gl();
  const uint64_t base = gl_renderer_perf_total();
  for (int i = 0; i < 4; ++i) {
    gp0({0x20FFFFFF, vtx(0, 0), vtx(100, 0), vtx(0, 100)});
    ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0, 640, 480, 0), 1);
  }
  EXPECT_EQ(gl_renderer_perf_total(), base);
  gp0({0x20FFFFFF, vtx(0, 0), vtx(100, 0), vtx(0, 100)});
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0, 640, 480, 0), 1);
  ASSERT_EQ(gl_renderer_perf_total(), base + 1);
  GlPerfRecord r{};
  ASSERT_EQ(gl_renderer_perf_get(base, &r), 1);
  EXPECT_EQ(r.present_no, 1u) << "the second present";
  EXPECT_EQ(r.prims, 1.0) << "one triangle between the first and second present";
  EXPECT_GE(r.batches, 1.0);
  EXPECT_EQ(r.wide, 0);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0, 640, 480, 0), 1);
  ASSERT_EQ(gl_renderer_perf_get(base + 1, &r), 1);
  EXPECT_EQ(r.present_no, 2u);
  GlPerfAggregate a{};
  EXPECT_EQ(gl_renderer_perf_aggregate(-1, &a), 2);
  EXPECT_EQ(a.frames, 2.0);
  EXPECT_EQ(a.prims_mean, 1.0);
  EXPECT_EQ(gl_renderer_perf_aggregate(1, &a), 0) << "no widescreen presents";
  EXPECT_EQ(a.frames, 0.0);
  double scene = -1, present = -1;
  EXPECT_EQ(gl_renderer_perf_latest_gpu(&scene, &present, nullptr), 1);
  EXPECT_GE(scene, 0.0);
  EXPECT_GE(present, 0.0);
  gl_renderer_shutdown();
  gr_set_backend(0);
}

// A request writes three consecutive presents as files named after the
// requested path; a window that changes size ends the burst early.
struct ShotSink {
  static inline std::vector<std::string> names;
  static inline std::vector<std::vector<uint8_t>> frames;
  static inline int pending = 0, done = -1;
  static int take(char* path, int size) {
    if (!pending) return 0;
    pending = 0;
    std::snprintf(path, static_cast<size_t>(size), "%s", "shots/burst.png");
    return 1;
  }
  static void finish(int ok) { done = ok; }
  static int write(const char* path, const uint8_t* rgb, int w, int h) {
    names.push_back(path);
    frames.emplace_back(rgb, rgb + static_cast<size_t>(w) * h * 3);
    return 1;
  }
};

TEST_F(GlRenderer, AScreenshotBurstWritesConsecutiveFrames) {
  ASSERT_TRUE(start_gl(1));
  g_prepare = prepare_gl;
  prepare_gl();
  const GlShotHost host{ShotSink::take, ShotSink::finish, ShotSink::write};
  ShotSink::pending = 1;
  const uint32_t colours[3] = {0x020000F8, 0x0200F800, 0x02F80000};  // red, green, blue fills
  for (int i = 0; i < 3; ++i) {
    gp0({colours[i], vtx(0, 0), vtx(320, 240)});
    ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0, 640, 480, 0), 1);
    gl_renderer_serve_screenshots(&host);
    EXPECT_EQ(ShotSink::done, i < 2 ? -1 : 1) << "frame " << i;
    gl_renderer_swap();
  }
  ASSERT_EQ(ShotSink::names.size(), 3u);
  EXPECT_EQ(ShotSink::names[0], "shots/burst.png_00_r_f0.png");
  EXPECT_EQ(ShotSink::names[2], "shots/burst.png_02_r_f0.png");
  const size_t centre = (240 * 640 + 320) * 3;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ShotSink::frames[i][centre + i], 255) << "frame " << i << " is its own fill";
  // A resize after the first frame: that one is written, the request fails.
  ShotSink::names.clear(), ShotSink::frames.clear(), ShotSink::done = -1, ShotSink::pending = 1;
  gl_renderer_present_vram(0, 0, 320, 240, 0, 0, 640, 480, 0);
  gl_renderer_serve_screenshots(&host);
  EXPECT_EQ(gl_renderer_shot_burst_frames(), 1);
  gl_renderer_swap();
  SDL_SetWindowSize(GlWindowEnvironment::window(), 320, 240);
  SDL_PumpEvents();
  int w = 0, h = 0;
  gl_renderer_window_size(&w, &h);
  ASSERT_EQ(w, 320) << "the window did not change size";
  gl_renderer_serve_screenshots(&host);
  EXPECT_EQ(ShotSink::done, 0);
  EXPECT_EQ(ShotSink::names.size(), 1u);
  EXPECT_EQ(gl_renderer_shot_burst_frames(), 0);
  SDL_SetWindowSize(GlWindowEnvironment::window(), 640, 480);
  SDL_PumpEvents();
  gr_set_backend(0);
}

// Under texture-replacement authority the CPU copy holds the console's
// exact pixels (the software rasteriser with sub-pixel placement and
// filtering ignored) and nothing is read back; switching it off restages
// the GPU copy from the CPU's.
TEST_F(GlRenderer, TextureReplacementAuthorityKeepsTheConsolesPixels) {
  ASSERT_TRUE(start_gl(2));
  sw_set_faithful_authority(1);
  s_filter = 1;
  const std::vector<uint16_t> want_precise = run_software(scene_precise);
  const std::vector<uint16_t> want_filtered = run_software(textured_filtered);
  sw_set_faithful_authority(0);
  EXPECT_NE(run_software(scene_precise), want_precise) << "the sub-pixel scene must differ unfaithfully";
  using Draw = void (*)();
  const std::pair<Draw, std::vector<uint16_t>> cases[] = {{scene_precise, want_precise},
                                                          {textured_filtered, want_filtered}};
  for (const auto& [draw, want] : cases) {
    g_prepare = prepare_gl;
    prepare_gl();
    gl_renderer_set_hd_texture_mode(1);
    ASSERT_EQ(gl_renderer_hd_texture_mode(), 1);
    EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
    g_prepare = [] {};
    const uint64_t before = gl_renderer_coh_total();
    draw();
    gl_renderer_sync_cpu();
    GlCoherenceEvent e;
    for (uint64_t i = before; i < gl_renderer_coh_total(); ++i)
      ASSERT_TRUE(gl_renderer_coh_get(i, &e) && e.kind != 7) << "read back under texture-replacement authority";
    int n = 0;
    EXPECT_EQ(first_difference(want, vram_copy(), &n), "");
    gl_renderer_set_hd_texture_mode(0);
    std::vector<uint16_t> peek(1024 * 512);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, peek.data()), 1);
    EXPECT_EQ(first_difference(want, peek, &n), "") << "the GPU copy restaged from the CPU's";
  }
  s_filter = 0;
  gr_set_backend(0);
}

TEST_F(GlRenderer, TextureBanksAndReplacementCacheAnswerWithoutAPackOrMod) {
  ASSERT_TRUE(start_gl(1));
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
  EXPECT_EQ(gl_renderer_select_texture_bank(0), 1) << "bank 0 is none";
  EXPECT_EQ(gl_renderer_select_texture_bank(0x10000), 1) << "only the low 16 bits count";
  EXPECT_EQ(gl_renderer_select_texture_bank(5), 0) << "no mod supplies pixels";
  gl_renderer_forget_texture_bank_range(1, 65535);
  int w = -1, h = -1;
  EXPECT_EQ(gl_renderer_hd_texture_cached(1, 2, &w, &h), 0);
  EXPECT_EQ(w, 0);
  gl_renderer_clear_hd_texture_cache();
  gl_renderer_set_cpu_auth_dual(1);
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 0) << "dual raster without a netplay profile";
  gl_renderer_set_cpu_auth_dual(0);
  gr_set_backend(0);
}

// A deferred peek lands in the renderer's own buffer; through the render
// thread it is collected after the frame boundary without taking the
// renderer, and a ticket whose slot was reused is refused.
TEST_F(GlRenderer, ADeferredPeekIsCollectedFromTheRenderersBuffer) {
  ASSERT_TRUE(start_gl(1));
  g_prepare = prepare_gl;
  prepare_gl();
  gp0({0x02FF0000, vtx(16, 16), vtx(16, 16)});  // blue block: word 0x7C00
  const uint64_t t = gl_renderer_fbo_peek_deferred(16, 16, 4, 2);
  ASSERT_NE(t, 0u);
  std::vector<uint16_t> px(8, 0);
  ASSERT_EQ(gl_renderer_fbo_peek_collect(t, px.data(), px.size()), 1) << "without the render thread: at once";
  EXPECT_EQ(px, std::vector<uint16_t>(8, 0x7C00));
  EXPECT_EQ(gl_renderer_fbo_peek_collect(t, px.data(), 4), -1) << "too small a buffer";
  EXPECT_EQ(gl_renderer_fbo_peek_deferred(1022, 0, 4, 1), 0u) << "outside VRAM";
  ASSERT_EQ(gl_renderer_render_thread_start(1), 1);
  gp0({0x020000FF, vtx(16, 16), vtx(16, 16)});  // red over it, recorded
  const uint64_t t2 = gl_renderer_fbo_peek_deferred(16, 16, 4, 2);
  ASSERT_NE(t2, 0u);
  EXPECT_EQ(gl_renderer_render_thread_held(), 0) << "the peek did not take the renderer";
  gl_renderer_render_thread_stop();  // drains the ring
  ASSERT_EQ(gl_renderer_fbo_peek_collect(t2, px.data(), px.size()), 1);
  EXPECT_EQ(px, std::vector<uint16_t>(8, 0x001F)) << "in order behind the recorded fill";
  uint64_t last = 0;
  for (int i = 0; i < 64; ++i) last = gl_renderer_fbo_peek_deferred(0, 0, 1, 1);
  EXPECT_EQ(last, t2 + 64);
  EXPECT_EQ(gl_renderer_fbo_peek_collect(t2, px.data(), px.size()), -1) << "its slot was reused";
  gr_set_backend(0);
}

// While the display shows 24-bit pictures, movie-sized transfers over the
// displayed band reach only the CPU copy (the authority meanwhile); small
// ones are uploaded as usual; leaving 24-bit uploads the band, and both
// copies agree again.
// An upload over drawn pixels: a red block carrying the mask bit and a
// Gouraud triangle, then a 48 x 30 transfer over both, its words sent in
// three parts. s_upload_mask turns the mask test on for the transfer;
// s_upload_sync reads VRAM back (as a screenshot or a save would) while
// it is under way.
bool s_upload_mask = false, s_upload_sync = false;
uint64_t s_open_readbacks = 0;  // read-backs between the header and the first words

uint64_t readbacks_since(uint64_t from) {
  uint64_t n = 0;
  GlCoherenceEvent e;
  for (uint64_t i = from; i < gl_renderer_coh_total(); ++i)
    if (gl_renderer_coh_get(i, &e) && e.kind == 7) ++n;
  return n;
}

void scene_upload_over_drawing() {
  begin_scene();
  gp0({0xE6000001, 0x600000FF, vtx(10, 10), vtx(60, 40)});
  gp0({0xE6000000, 0x30FF0000, vtx(0, 0), 0x0000FF00, vtx(200, 20), 0x000000FF, vtx(40, 150)});
  gp0({s_upload_mask ? 0xE6000002u : 0xE6000000u});
  std::vector<uint32_t> words(48 * 30 / 2);
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<uint32_t>((0x0421 * (2 * i) & 0x7FFF) | (0x0421 * (2 * i + 1) & 0x7FFF) << 16);
  const bool gl = gr_backend() == 1;
  const uint64_t before = gl ? gl_renderer_coh_total() : 0;
  gp0({0xA0000000, vtx(30, 20), vtx(48, 30)});
  gpu_write_gp0(words[0]);
  if (gl) s_open_readbacks = readbacks_since(before);
  for (size_t i = 1; i < words.size() / 2; ++i) gpu_write_gp0(words[i]);
  if (gl && s_upload_sync) gl_renderer_sync_cpu();
  for (size_t i = words.size() / 2; i < words.size(); ++i) gpu_write_gp0(words[i]);
  gp0({0xE6000000});
}

// Without the mask test a transfer's words replace what they cover
// whatever it is: it opens without reading the drawing back, and a
// read-back while it is under way keeps the words it has written so far.
// With the mask test the old words decide, and they are read back first.
TEST_F(GlRenderer, AnUploadReadsTheDrawingBackOnlyForTheMaskTest) {
  ASSERT_TRUE(start_gl(1));
  for (const bool mask : {false, true})
    for (const bool sync : {false, true}) {
      s_upload_mask = mask, s_upload_sync = sync;
      const std::vector<uint16_t> want = run_software(scene_upload_over_drawing);
      const std::vector<uint16_t> got = run_gl(scene_upload_over_drawing);
      int n = 0;
      const std::string where = first_difference(want, got, &n);
      EXPECT_EQ(n, 0) << "mask " << mask << ", read back midway " << sync << ": " << n << " words differ, first at "
                      << where;
      EXPECT_EQ(s_open_readbacks, mask ? 1u : 0u) << "mask " << mask;
    }
  s_upload_mask = s_upload_sync = false;
}

TEST_F(GlRenderer, A24BitDisplaysFramesAreUploadedWhenItEnds) {
  ASSERT_TRUE(start_gl(1));
  g_prepare = prepare_gl;
  prepare_gl();
  gp0({0x020000FF, vtx(0, 0), vtx(320, 240)});  // red where the movie will play
  gpu_write_gp1(0x08000011);                      // 320 wide, 24-bit
  std::vector<uint16_t> frame(480 * 240);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint16_t>(i * 37 + 11);
  const uint64_t before = gl_renderer_coh_total();
  upload(0, 0, 480, 240, frame);
  upload(600, 300, 16, 16, std::vector<uint16_t>(256, 0x03E0));
  bool noted = false;
  GlCoherenceEvent e;
  for (uint64_t i = before; i < gl_renderer_coh_total(); ++i)
    if (gl_renderer_coh_get(i, &e) && e.kind == 9 && e.x0 == 0 && e.x1 == 479) noted = true;
  EXPECT_TRUE(noted) << "the skipped transfer is still recorded";
  std::vector<uint16_t> px(4);
  ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 4, 1, px.data()), 1);
  EXPECT_EQ(px, std::vector<uint16_t>(4, 0x001F)) << "the frame was not uploaded";
  EXPECT_EQ(gpu_get_vram()[1], frame[1]) << "the CPU copy holds it";
  ASSERT_EQ(gl_renderer_fbo_peek(600, 300, 4, 1, px.data()), 1);
  EXPECT_EQ(px, std::vector<uint16_t>(4, 0x03E0)) << "a small transfer is uploaded";
  // A state loaded during the movie restages the whole CPU copy and goes on
  // staging the movie's frames.
  gl_renderer_restage_vram_after_savestate();
  ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 4, 1, px.data()), 1);
  EXPECT_EQ(px, std::vector<uint16_t>(frame.begin(), frame.begin() + 4)) << "the restage uploads everything";
  for (auto& v : frame) v = static_cast<uint16_t>(v ^ 0x5A5A);
  upload(0, 0, 480, 240, frame);
  ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 4, 1, px.data()), 1);
  EXPECT_NE(px, std::vector<uint16_t>(frame.begin(), frame.begin() + 4)) << "the next frame is staged again";
  gpu_write_gp1(0x08000001);  // back to 15-bit
  int count = -1, box[4];
  ASSERT_GE(gl_renderer_vram_diff(&count, box, nullptr, nullptr), 1);
  EXPECT_EQ(count, 0) << "after the movie, bbox " << box[0] << "," << box[1] << " " << box[2] << "," << box[3];
  ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 4, 1, px.data()), 1);
  EXPECT_EQ(px, std::vector<uint16_t>(frame.begin(), frame.begin() + 4));
  gr_set_backend(0);
}

// The window shows the displayed area, each VRAM pixel as the software
// display conversion widens it, scaled 2x into a 640 x 480 window.
TEST_F(GlRenderer, PresentsTheDisplayedAreaIntoTheWindow) {
  ASSERT_TRUE(start_gl(1));
  g_prepare = prepare_gl;
  scene("textured")();
  std::vector<uint32_t> native(kW * kH);
  ASSERT_GT(gr_render_display(native.data(), kW * 4, 0, 0, kW, kH), 0);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, kW, kH, 0, 0, 640, 480, 0), 1);
  int w = 0, h = 0;
  std::vector<uint8_t> rgb(640 * 480 * 3);
  ASSERT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h), 1);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  int n = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint32_t p = native[(y / 2) * kW + x / 2];
      const uint8_t* q = &rgb[(y * 640 + x) * 3];
      if (q[0] != ((p >> 16) & 0xFF) || q[1] != ((p >> 8) & 0xFF) || q[2] != (p & 0xFF)) ++n;
    }
  EXPECT_EQ(n, 0);
  const uint64_t swaps = gl_renderer_swap_count();
  gl_renderer_swap();
  EXPECT_EQ(gl_renderer_swap_count(), swaps + 1);
}

// A smoothed (bilinear) present of the displayed area ends on the
// picture's own edge pixels: the VRAM beside the rectangle (here red, as
// a movie's frames leave it) is never blended into the last column or row.
TEST_F(GlRenderer, ASmoothPresentEndsOnThePicturesEdge) {
  ASSERT_TRUE(start_gl(1));
  g_prepare = prepare_gl;
  g_prepare();
  auto colour = [](int x, int y) {
    const int r = 20 + (x * 3 + y) % 12, g = 20 + (x + y * 5) % 11, b = 18 + (x * 7 + y * 3) % 13;
    return r | g << 5 | b << 10;
  };
  std::vector<uint16_t> px(336 * 256, 0x001F);  // red around the picture
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) px[y * 336 + x] = static_cast<uint16_t>(colour(x, y));
  upload(0, 0, 336, 256, px);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, kW, kH, 0, 0, 640, 480, 1), 1);
  int w = 0, h = 0;
  std::vector<uint8_t> rgb(640 * 480 * 3);
  ASSERT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h), 1);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  std::string first;
  EXPECT_EQ(smoothed_edge_mismatches(rgb.data(), colour, 3, &first), 0) << "first: " << first;
}

// An on-screen message over the presented picture: its opaque image (dark
// grey backing, white strokes) replaces the picture where it lies, and the
// rest of the picture is untouched.
TEST_F(GlRenderer, TheOnScreenDisplayIsDrawnOverThePicture) {
  ASSERT_TRUE(start_gl(1));
  g_prepare = prepare_gl;
  scene("flat")();
  host_osd_clear();
  const uint32_t* px = nullptr;
  int ow = -1, oh = -1;
  EXPECT_EQ(host_osd_image(&px, &ow, &oh), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(ow, 0);
  host_osd_push("Saved state 1", 60000);
  ASSERT_EQ(host_osd_image(&px, &ow, &oh), 1);
  // 13 characters of 16 pixels and a 4-pixel border; one line.
  ASSERT_EQ(ow, 13 * 16 + 8);
  ASSERT_EQ(oh, 24);
  std::vector<uint8_t> before(640 * 480 * 3), after(640 * 480 * 3);
  int w = 0, h = 0;
  ASSERT_EQ(gl_renderer_present_vram(0, 0, kW, kH, 0, 0, 640, 480, 0), 1);
  ASSERT_EQ(gl_renderer_read_window_rgb(before.data(), static_cast<int>(before.size()), &w, &h), 1);
  ASSERT_EQ(gl_renderer_draw_overlay(px, ow, oh, 0, 0), 1);
  ASSERT_EQ(gl_renderer_read_window_rgb(after.data(), static_cast<int>(after.size()), &w, &h), 1);
  host_osd_clear();
  int white = 0, grey = 0, wrong = 0;
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      const uint32_t o = px[y * ow + x];
      const uint8_t* a = &after[(y * 640 + x) * 3];
      if (o == 0xFFFFFFFFu) ++white;
      else if (o == 0xFF202020u) ++grey;
      wrong += a[0] != (o >> 16 & 0xFF) || a[1] != (o >> 8 & 0xFF) || a[2] != (o & 0xFF);
    }
  EXPECT_GT(white, 50);
  EXPECT_GT(grey, 100);
  EXPECT_EQ(white + grey, ow * oh);
  EXPECT_EQ(wrong, 0);
  // Outside the image the picture is untouched.
  for (int y = 0; y < 480; ++y) {
    const int from = y < oh ? ow : 0;
    EXPECT_EQ(std::memcmp(&before[(y * 640 + from) * 3], &after[(y * 640 + from) * 3], (640 - from) * 3), 0) << y;
  }
}

// No pipeline: a window without OpenGL cannot carry the context; the
// renderer answers 0 and the software backend keeps drawing.
TEST_F(GlRenderer, AContextThatCannotStartLeavesTheSoftwareRenderer) {
  gl_renderer_shutdown();
  SDL_Window* plain = SDL_CreateWindow("plain", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(plain, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(gl_renderer_init_context(plain), 0);
  EXPECT_EQ(gl_renderer_init_context(nullptr), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tavrun: GL context creation failed"), std::string::npos) << err;
  EXPECT_EQ(gl_renderer_ready(), 0);
  SDL_DestroyWindow(plain);
  // The backend still draws, through the software rasteriser alone.
  const std::vector<uint16_t> want = run_software(scene("flat"));
  g_prepare = prepare_gl;
  scene("flat")();
  EXPECT_EQ(vram_copy(), want);
  EXPECT_EQ(gl_renderer_vram_diff(nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace

// A state or a digest taken under GPU authority reads what the GPU drew:
// the saves floor asks the renderer to make the CPU copy current first.
TEST_F(GlRenderer, AStateDigestUnderGpuAuthorityReadsWhatTheGpuDrew) {
  ASSERT_TRUE(start_gl(1));
  const std::vector<uint16_t> want = run_software(scene_blend_mask);
  g_prepare = prepare_gl;
  scene_blend_mask();
  ASSERT_NE(vram_copy(), want) << "the CPU copy was current without a sync: the case shows nothing";
  SavesHostServices host{};
  host.vram_sync = [](void*) { gl_renderer_sync_cpu(); };
  saves_set_host_services(&host);
  const uint32_t digest = netplay_av_digest();
  saves_set_host_services(nullptr);
  EXPECT_EQ(vram_copy(), want);
  EXPECT_EQ(netplay_av_digest(), digest);
}

namespace {

// The GPU prepared as for the direct renderer, then the render thread on
// and the frame closed, so the scene's calls go through the ring.
void prepare_gl_threaded() {
  prepare_gl();
  if (!gl_renderer_render_thread_active()) gl_renderer_render_thread_start(2);
  gl_renderer_render_thread_frame_boundary();
}

std::vector<uint16_t> run_gl_threaded(void (*draw)()) {
  g_prepare = prepare_gl_threaded;
  draw();
  gl_renderer_sync_cpu();
  return vram_copy();
}

TEST_F(GlRenderer, EveryScene_ThroughTheRenderThread_WritesTheSoftwareRenderersVram) {
  ASSERT_TRUE(start_gl(1));
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  EXPECT_STREQ(gr_current_table()->name, "opengl-thread");
  for (const Case& c : all_cases()) {
    s_filter = c.filter;
    const std::vector<uint16_t> want = run_software(c.draw);
    const std::vector<uint16_t> want_read = s_read;
    RenderThreadStats before{};
    rt_get_stats(&before);
    const std::vector<uint16_t> got = run_gl_threaded(c.draw);
    RenderThreadStats after{};
    rt_get_stats(&after);
    EXPECT_GT(after.records, before.records) << c.name << ": nothing went through the ring";
    int n = 0;
    const std::string where = first_difference(want, got, &n);
    EXPECT_EQ(n, 0) << c.name << ": " << n << " words differ, first at " << where;
    EXPECT_EQ(s_read, want_read) << c.name << ": words read back through GPUREAD";
  }
  gl_renderer_render_thread_stop();
  EXPECT_EQ(gl_renderer_render_thread_active(), 0);
  EXPECT_STREQ(gr_current_table()->name, "opengl");
}

// A frame drawn and presented through the ring shows the same window as
// the direct renderer's; the take for the window read waits for the swap's
// frame to be drawn.
TEST_F(GlRenderer, APresentThroughTheRenderThreadShowsTheDirectPicture) {
  ASSERT_TRUE(start_gl(1));
  g_prepare = prepare_gl;
  scene("textured")();
  ASSERT_EQ(gl_renderer_present_vram(0, 0, kW, kH, 0, 0, 640, 480, 0), 1);
  std::vector<uint8_t> want(640 * 480 * 3);
  int w = 0, h = 0;
  ASSERT_EQ(gl_renderer_read_window_rgb(want.data(), static_cast<int>(want.size()), &w, &h), 1);

  g_prepare = prepare_gl_threaded;
  scene("flat")();  // something else first, so a stale window would show
  scene("textured")();
  const uint64_t swaps = gl_renderer_swap_count();
  ASSERT_EQ(gl_renderer_present_vram(0, 0, kW, kH, 0, 0, 640, 480, 0), 1);
  EXPECT_EQ(gl_renderer_render_thread_held(), 0) << "the present was recorded, not run directly";
  std::vector<uint8_t> got(640 * 480 * 3);
  ASSERT_EQ(gl_renderer_read_window_rgb(got.data(), static_cast<int>(got.size()), &w, &h), 1);
  EXPECT_EQ(gl_renderer_render_thread_held(), 1);
  EXPECT_TRUE(got == want) << "the window differs from the direct present";
  gl_renderer_swap();
  EXPECT_EQ(gl_renderer_swap_count(), swaps + 1);
  char json[4096];
  ASSERT_GT(gl_renderer_render_thread_json(json, sizeof json), 0);
  EXPECT_NE(std::string(json).find("\"reason\":\"read_window\""), std::string::npos) << json;
}

}  // namespace

namespace {

// A chain of two passes: the first inverts the picture into a half-size
// target (nearest), the second reads it and swaps red and blue, scaled by a
// uniform of 1. The expected window comes from the native picture by the
// same arithmetic done here.
TEST_F(GlRenderer, ATwoPassChainDrawsItsReferencePicture) {
  ASSERT_TRUE(start_gl(1));
  g_prepare = prepare_gl;
  scene("textured")();
  std::vector<uint32_t> native(kW * kH);
  ASSERT_GT(gr_render_display(native.data(), kW * 4, 0, 0, kW, kH), 0);

  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / "tav_pfx_gl_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::ofstream(fs::path(dir) / "swap.glsl") << "void main() { o = vec4(texture(u_a, v_uv).bgr * u_gain, 1.0); }\n";
  const std::string chain = (fs::path(dir) / "two.pfx").string();
  std::ofstream(chain) << "pfx 1\r\n# invert at half size, then swap\r\n"
                          "pass invert\r\nshader inv.glsl\r\ninput u_tex source\r\nscale 0.5\r\nfilter nearest\r\n"
                          "pass swap\r\nshader swap.glsl\r\ninput u_a previous\r\nuniform u_gain 1.0\r\n";
  std::ofstream(fs::path(dir) / "inv.glsl") << "void main() { o = vec4(1.0 - texture(u_tex, v_uv).rgb, 1.0); }\n";
  const uint64_t builds = gl_renderer_post_builds();
  gl_renderer_set_post_shader(chain.c_str());
  ASSERT_EQ(gl_renderer_post_shader_loaded(), 1) << gl_renderer_post_shader_status();
  EXPECT_STREQ(gl_renderer_post_shader_status(), "parsed: 2 passes");

  ASSERT_EQ(gl_renderer_present_vram(0, 0, kW, kH, 0, 0, 640, 480, 0), 1);
  std::vector<uint8_t> rgb(640 * 480 * 3);
  int w = 0, h = 0;
  ASSERT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h), 1);
  int bad = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint32_t p = native[(y / 2) * kW + x / 2];
      const int r = (p >> 16) & 0xFF, gg = (p >> 8) & 0xFF, b = p & 0xFF;
      const uint8_t* q = &rgb[(y * 640 + x) * 3];
      if (q[0] != 255 - b || q[1] != 255 - gg || q[2] != 255 - r) ++bad;
    }
  EXPECT_EQ(bad, 0) << "pixels that differ from the chain's reference";
  EXPECT_EQ(gl_renderer_post_builds() - builds, 2u) << "each pass compiled once";

  // A pass that does not compile turns the chain off; the picture stays plain.
  std::ofstream(fs::path(dir) / "swap.glsl") << "void main() { o = not_a_function(); }\n";
  gl_renderer_set_post_shader(chain.c_str());
  ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, kW, kH, 0, 0, 640, 480, 0), 1);
  EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
  EXPECT_STREQ(gl_renderer_post_shader_status(), "pass 'swap' did not compile");
  ASSERT_EQ(gl_renderer_present_vram(0, 0, kW, kH, 0, 0, 640, 480, 0), 1);
  ASSERT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h), 1);
  bad = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint32_t p = native[(y / 2) * kW + x / 2];
      const uint8_t* q = &rgb[(y * 640 + x) * 3];
      if (q[0] != ((p >> 16) & 0xFF) || q[1] != ((p >> 8) & 0xFF) || q[2] != (p & 0xFF)) ++bad;
    }
  EXPECT_EQ(bad, 0);
  gl_renderer_set_post_shader("");
  EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

namespace {

std::vector<uint32_t> read_hires(int scale) {
  std::vector<uint32_t> px(static_cast<size_t>(kW) * scale * kH * scale);
  int w = 0, h = 0;
  EXPECT_GT(gl_renderer_read_display_hires(0, 0, kW, kH, px.data(), static_cast<int>(px.size()), &w, &h), 0);
  EXPECT_EQ(w, kW * scale);
  return px;
}

// 2x to 4x live, then back to 2x by a dynamic step through the render
// thread: the drawing area keeps its detail (each 2x pixel becomes a 2 x 2
// block, then the block's pixels come back), and the 1x VRAM never changes.
TEST_F(GlRenderer, ALiveScaleChangeKeepsThePicture) {
  ASSERT_TRUE(start_gl(2));
  g_prepare = prepare_gl;
  scene("textured")();
  gl_renderer_sync_cpu();
  const std::vector<uint16_t> vram = vram_copy();
  const std::vector<uint32_t> at2 = read_hires(2);

  ASSERT_EQ(gl_renderer_set_internal_scale_live(4), 4);
  EXPECT_EQ(gl_renderer_scale(), 4);
  const std::vector<uint32_t> at4 = read_hires(4);
  int bad = 0;
  for (int y = 0; y < kH * 4; ++y)
    for (int x = 0; x < kW * 4; ++x)
      if (at4[static_cast<size_t>(y) * kW * 4 + x] != at2[static_cast<size_t>(y / 2) * kW * 2 + x / 2]) ++bad;
  EXPECT_EQ(bad, 0) << "4x pixels that are not their 2x pixel";
  gl_renderer_sync_cpu();
  EXPECT_TRUE(vram_copy() == vram);

  EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
  EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  gl_renderer_render_thread_frame_boundary();
  ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
  EXPECT_EQ(gl_renderer_render_thread_held(), 0) << "the step went through the ring";
  EXPECT_EQ(gl_renderer_scale(), 2) << "the emulation thread's mirror";
  EXPECT_TRUE(read_hires(2) == at2);
  GlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  EXPECT_EQ(st.last_from, 4);
  EXPECT_EQ(st.last_to, 2);
  EXPECT_EQ(st.scale, 2);
  gl_renderer_sync_cpu();
  EXPECT_TRUE(vram_copy() == vram);
  EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1) << "to the current scale: nothing to do";
  // Back to 4x (each 2x pixel a 2 x 2 block again), then 4x to 3x: new
  // sub-pixel r of native pixel b takes old sub-pixel floor(r x 4 / 3).
  ASSERT_EQ(gl_renderer_set_internal_scale_live(4), 4);
  EXPECT_TRUE(read_hires(4) == at4);
  ASSERT_EQ(gl_renderer_set_internal_scale_live(3), 3);
  const std::vector<uint32_t> at3 = read_hires(3);
  int bad3 = 0;
  for (int y = 0; y < kH * 3; ++y)
    for (int x = 0; x < kW * 3; ++x) {
      const int ox = x / 3 * 4 + (x % 3) * 4 / 3, oy = y / 3 * 4 + (y % 3) * 4 / 3;
      if (at3[static_cast<size_t>(y) * kW * 3 + x] != at4[static_cast<size_t>(oy) * kW * 4 + ox]) ++bad3;
    }
  EXPECT_EQ(bad3, 0) << "3x pixels that are not the 4x sub-pixel they were re-sampled from";

  gl_renderer_render_thread_stop();
  gl_renderer_set_dynamic_resolution(0);
}

}  // namespace

namespace {

// With the present thread, the frame is drawn into a slot (the window read
// sees the same picture as the direct present) and the swap goes to the
// present thread, which shows it before it ends.
TEST_F(GlRenderer, ThePresentThreadShowsTheRenderThreadsFrames) {
  ASSERT_TRUE(start_gl(1));
  g_prepare = prepare_gl;
  scene("textured")();
  ASSERT_EQ(gl_renderer_present_vram(0, 0, kW, kH, 0, 0, 640, 480, 0), 1);
  std::vector<uint8_t> want(640 * 480 * 3);
  int w = 0, h = 0;
  ASSERT_EQ(gl_renderer_read_window_rgb(want.data(), static_cast<int>(want.size()), &w, &h), 1);

  gl_renderer_set_present_thread(1, 7);
  g_prepare = prepare_gl_threaded;
  scene("flat")();
  ASSERT_EQ(gl_renderer_present_thread_active(), 1);
  scene("textured")();
  ASSERT_EQ(gl_renderer_present_vram(0, 0, kW, kH, 0, 0, 640, 480, 0), 1);
  std::vector<uint8_t> got(640 * 480 * 3);
  ASSERT_EQ(gl_renderer_read_window_rgb(got.data(), static_cast<int>(got.size()), &w, &h), 1);
  int differ = 0, first = -1;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      if (first < 0) first = static_cast<int>(i);
      ++differ;
    }
  EXPECT_EQ(differ, 0) << "bytes of the slot's picture that differ from the direct present, first at pixel "
                       << first / 3 << ": " << int(got[first < 0 ? 0 : first]) << " vs " << int(want[first < 0 ? 0 : first]);
  const uint64_t swaps = gl_renderer_swap_count();
  gl_renderer_swap();
  gl_renderer_render_thread_stop();  // the present thread shows what was queued, then ends
  EXPECT_EQ(gl_renderer_present_thread_active(), 0);
  EXPECT_EQ(gl_renderer_swap_count(), swaps + 1);
  char json[512];
  ASSERT_GT(gl_renderer_present_thread_json(json, sizeof json), 0);
  EXPECT_NE(std::string(json).find("\"slots\":4,\"submits\":1,\"presents\":1"), std::string::npos) << json;
  gl_renderer_set_present_thread(0, 2);
}

}  // namespace

namespace {

// A 24-bit display is drawn from the CPU copy: the first call that would be
// recorded takes the renderer ("depth24"), the frame boundaries keep it
// while the display stays 24-bit and give it back at the first boundary
// after it is 15-bit again.
TEST_F(GlRenderer, A24BitDisplayHoldsTheRendererUntilItEnds) {
  ASSERT_TRUE(start_gl(1));
  g_prepare = prepare_gl_threaded;
  scene("flat")();
  ASSERT_EQ(gl_renderer_render_thread_active(), 1);
  gl_renderer_render_thread_frame_boundary();
  ASSERT_EQ(gl_renderer_render_thread_held(), 0);
  gpu_write_gp1(0x08000001);  // 320 wide, 15-bit
  EXPECT_EQ(gl_renderer_render_thread_held(), 0) << "a 15-bit mode change leaves the render thread running";
  gpu_write_gp1(0x08000011);  // 320 wide, 24-bit
  EXPECT_EQ(gl_renderer_render_thread_held(), 1) << "the mode change itself takes the renderer";
  gr_fill_rect(0, 0, 16, 16, 0x1234);
  EXPECT_EQ(gl_renderer_render_thread_held(), 1);
  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(gl_renderer_render_thread_held(), 1) << "still 24-bit: not eligible";
  gpu_write_gp1(0x08000001);  // 320 wide, 15-bit
  gl_renderer_render_thread_frame_boundary();
  EXPECT_EQ(gl_renderer_render_thread_held(), 0);
  RenderThreadAcquireEvent ev[4];
  ASSERT_GE(rt_acquire_events(ev, 4), 1);
  EXPECT_STREQ(ev[0].reason, "display_mode_changed");
  gr_fill_rect(16, 0, 16, 16, 0x4321);
  gl_renderer_sync_cpu();
  EXPECT_EQ(gpu_get_vram()[0], 0x1234);
  EXPECT_EQ(gpu_get_vram()[16], 0x4321);
}

}  // namespace

namespace {

// A 24-bit movie frame presented as a CPU picture: with an HD folder that
// knows it, the window shows the HD frame (a solid colour) instead, once
// the decode workers have it ready; the console's picture until then.
TEST_F(GlRenderer, AnHdMovieFrameReplacesTheConsolePicture) {
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / "tav_fmv_gl_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  fmv_fixture::Index idx;
  idx.lba_first = 0, idx.sector_base = 0;  // no disc here: the delivered sector reads 0
  ASSERT_TRUE(fmv_fixture::write_movie(dir, "m", idx, 4, 64, 48));
  std::ofstream(fs::path(dir) / "liste.txt") << "m\n";
  setenv("PSX_FMV_HD_DIR", dir.c_str(), 1);
  ASSERT_TRUE(start_gl(1));
  g_prepare = prepare_gl;
  scene("flat")();
  gpu_write_gp1(0x08000011);  // 320 wide, 24-bit
  const std::vector<uint32_t> frame = fmv_fixture::console_frame(0);
  const uint32_t want = fmv_fixture::colour_of(0);
  std::vector<uint8_t> rgb(640 * 480 * 3);
  int w = 0, h = 0, tries = 0;
  bool hd = false;
  while (!hd && tries++ < 2000) {
    ASSERT_EQ(gl_renderer_present_pixels(frame.data(), fmv_fixture::kW, fmv_fixture::kH, 0, 0, 640, 480, 0), 1);
    ASSERT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h), 1);
    hd = rgb[0] == ((want >> 16) & 0xFF) && rgb[1] == ((want >> 8) & 0xFF) && rgb[2] == (want & 0xFF);
    if (!hd) {
      // Until then the console's own picture: its top-left block.
      const uint32_t p = frame[0];
      ASSERT_EQ(rgb[1], (p >> 8) & 0xFF) << "neither the console picture nor the HD frame";
      std::this_thread::yield();
    }
  }
  ASSERT_TRUE(hd) << "the HD frame never came";
  int bad = 0;
  for (size_t i = 0; i < rgb.size(); i += 3)
    if (rgb[i] != ((want >> 16) & 0xFF) || rgb[i + 1] != ((want >> 8) & 0xFF) || rgb[i + 2] != (want & 0xFF)) ++bad;
  EXPECT_EQ(bad, 0) << "window pixels that are not the HD frame's";
  gpu_write_gp1(0x08000001);
  gl_renderer_shutdown();  // ends the decode workers
  unsetenv("PSX_FMV_HD_DIR");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
