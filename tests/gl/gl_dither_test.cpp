// Dithering in the OpenGL renderer (Mesa's llvmpipe on a private X server)
// against a CPU model written from the console's dither rule: an offset
// from a 4 x 4 matrix added to each 8-bit component, then the component cut
// to 5 bits. Shaded primitives (Gouraud colours, textures modulated by a
// colour) dither; flat ones, rectangles and raw textures do not, and
// neither does anything while the GPU's dither bit is off. The software
// renderer never dithers: it is the reference for what stays untouched.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../support/gl_window.h"
#include "../support/gpu_scenes.h"
#include "gl/gl_present_timing.h"
#include "gl/gl_render_thread.h"
#include "gl/render_ring.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"

namespace {

using namespace gpu_scenes;

const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("dither test"));

constexpr int kOffX = 8, kOffY = 4;  // the scenes' drawing offset
constexpr uint32_t kDitherOn = 0xE1000200, kDitherOff = 0xE1000000;
constexpr int kPageX = 640;                          // 15-bit texture page
constexpr uint32_t kPage15 = (kPageX / 64) | 2u << 7;  // GP0(E1h) page bits

// ---- The model ----

// The console's offsets, row by y, column by x.
constexpr int kMatrix[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int clamp5(int k) { return k < 0 ? 0 : k > 31 ? 31 : k; }

// A component of num/den 8-bit units dithered with the offset of cell
// (cx, cy): floor((value + d) / 8), within 0..31.
int dithered(int num, int den, int cx, int cy) {
  return clamp5(floor_div(num + kMatrix[cy & 3][cx & 3] * den, 8 * den));
}

TEST(DitherModel, TheWorkedExampleAndTheMatrixCorners) {
  EXPECT_EQ(dithered(100, 1, 0, 0), 12) << "100/255 at (0, 0): floor((100 - 4) / 8)";
  EXPECT_EQ(dithered(100, 1, 2, 1), 12) << "offset +3: floor(103 / 8)";
  EXPECT_EQ(dithered(101, 1, 2, 1), 13) << "offset +3: floor(104 / 8)";
  EXPECT_EQ(dithered(0, 1, 0, 0), 0) << "below zero stays 0";
  EXPECT_EQ(dithered(255, 1, 2, 1), 31) << "above 31 stays 31";
  EXPECT_EQ(dithered(128, 1, 1, 0), 16) << "a whole 5-bit value with offset 0 keeps its value";
  EXPECT_EQ(dithered(128, 1, 3, 3), 15) << "and with a negative offset drops by one";
}

// ---- The renderer ----

uint16_t from_argb(uint32_t p) {
  return static_cast<uint16_t>(((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10);
}
int red(uint16_t c) { return c & 31; }
int green(uint16_t c) { return (c >> 5) & 31; }
int blue(uint16_t c) { return (c >> 10) & 31; }

void prepare_gl() { GlWindowEnvironment::select_gl(); }

// The VRAM rectangle (x, y, w, h) as the GL surface holds it at its scale:
// rows from y down, 15-bit colours.
std::vector<uint16_t> surface(int x, int y, int w, int h) {
  const int s = gl_renderer_scale();
  std::vector<uint32_t> px(static_cast<size_t>(w) * s * h * s);
  int ow = 0, oh = 0;
  EXPECT_EQ(gl_renderer_read_display_hires(x, y, w, h, px.data(), static_cast<int>(px.size()), &ow, &oh),
            w * s * h * s);
  std::vector<uint16_t> out(px.size());
  for (size_t i = 0; i < px.size(); ++i) out[i] = from_argb(px[i]);
  return out;
}

// A 256 x 128 block whose red rises along x from 0 to 31 (vertex colours
// 0 and 248) over two Gouraud triangles, green 16 and blue 0 throughout:
// at native x the red is 31x/256 in 5-bit units, 31x/32 in 8-bit units.
void gouraud_block(uint32_t e1) {
  gp0({e1});
  gp0({0x30008000, vtx(0, 0), 0x000080F8, vtx(256, 0), 0x00008000, vtx(0, 128)});
  gp0({0x300080F8, vtx(256, 0), 0x00008000, vtx(0, 128), 0x000080F8, vtx(256, 128)});
}

struct Mismatch {
  int count = 0;
  std::string first;
  void note(int i, int j, uint16_t want, uint16_t got) {
    if (count++ == 0) {
      char b[96];
      std::snprintf(b, sizeof b, "(%d, %d): model %04X, opengl %04X", i, j, want, got);
      first = b;
    }
  }
};

// The block at scale s, dithering on grid `grid`, against the model: a
// target pixel (I, J) of the whole surface lies at native column I / s;
// its red is 31 (I - s X0) / (32 s) 8-bit units, its cell (I / s, J / s)
// on the native grid, (I, J) on the target grid.
Mismatch compare_block(int s, int grid, const std::vector<uint16_t>& got) {
  Mismatch m;
  const int w = 256 * s, h = 128 * s;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const int I = kOffX * s + i, J = kOffY * s + j;
      const int cx = grid == 1 ? I / s : I, cy = grid == 1 ? J / s : J;
      const uint16_t want = static_cast<uint16_t>(dithered(31 * i, 32 * s, cx, cy) | dithered(128, 1, cx, cy) << 5 |
                                                  dithered(0, 1, cx, cy) << 10);
      const uint16_t g = got[static_cast<size_t>(j) * w + i];
      if (g != want) m.note(i, j, want, g);
    }
  return m;
}

class GlDither : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GlWindowEnvironment::window(), nullptr) << SDL_GetError();
    g_prepare = prepare_gl;
  }
  void TearDown() override {
    gl_renderer_render_thread_stop();
    gl_renderer_set_dithering(1);
    gl_renderer_shutdown();
    gr_set_backend(0);
  }
};

bool start_gl(int scale) { return GlWindowEnvironment::start_gl(scale); }

// The block drawn at scale s with the dithering mode given, read back.
std::vector<uint16_t> draw_block(int mode, uint32_t e1) {
  gl_renderer_set_dithering(mode);
  begin_scene();
  gouraud_block(e1);
  return surface(kOffX, kOffY, 256, 128);
}

TEST_F(GlDither, AGouraudBlockAt1xIsTheModelsDitheredGradient) {
  ASSERT_TRUE(start_gl(1));
  const std::vector<uint16_t> got = draw_block(1, kDitherOn);
  const Mismatch m = compare_block(1, 1, got);
  EXPECT_EQ(m.count, 0) << m.first;
  // The picture is not the plain gradient: the green 16 shows the
  // negative cells as 15.
  int fifteen = 0;
  for (uint16_t c : got) fifteen += green(c) == 15;
  EXPECT_EQ(fifteen, 256 * 128 / 2) << "half the matrix is negative";
}

// At 2x the gradient runs over twice the pixels; grid 1 repeats the
// native cell over each 2 x 2 block, grid 2 dithers every target pixel.
TEST_F(GlDither, At2xTheNativeAndTheTargetGridsFollowTheModelAndDiffer) {
  ASSERT_TRUE(start_gl(2));
  ASSERT_EQ(gl_renderer_scale(), 2);
  const std::vector<uint16_t> native = draw_block(1, kDitherOn);
  const Mismatch m1 = compare_block(2, 1, native);
  EXPECT_EQ(m1.count, 0) << "grid 1: " << m1.first;
  const std::vector<uint16_t> target = draw_block(2, kDitherOn);
  const Mismatch m2 = compare_block(2, 2, target);
  EXPECT_EQ(m2.count, 0) << "grid 2: " << m2.first;
  int differ = 0;
  for (size_t i = 0; i < native.size(); ++i) differ += native[i] != target[i];
  EXPECT_GT(differ, static_cast<int>(native.size()) / 4);
}

// Through the render thread the dither bit travels in the ring and a new
// mode takes the renderer first: the picture is the model's as directly.
void prepare_gl_threaded() {
  prepare_gl();
  if (!gl_renderer_render_thread_active()) gl_renderer_render_thread_start(2);
  gl_renderer_render_thread_frame_boundary();
}

TEST_F(GlDither, ThroughTheRenderThreadTheBitAndTheModeArriveAsDirectly) {
  ASSERT_TRUE(start_gl(2));
  gl_renderer_set_dithering(1);
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  g_prepare = prepare_gl_threaded;
  for (int grid : {2, 1}) {
    RenderThreadStats before{};
    rt_get_stats(&before);
    const std::vector<uint16_t> got = draw_block(grid, kDitherOn);
    RenderThreadStats after{};
    rt_get_stats(&after);
    EXPECT_GT(after.records, before.records) << "nothing went through the ring";
    const Mismatch m = compare_block(2, grid, got);
    EXPECT_EQ(m.count, 0) << "grid " << grid << ": " << m.first;
  }
}

// ---- Textured ----

constexpr int kTexN = 64;
uint16_t texel(int u, int v) {
  return static_cast<uint16_t>((u & 31) | ((u + 2 * v) & 31) << 5 | ((v & 15) + 1) << 10);
}

// A 64 x 64 textured triangle at (20, 140) modulated by (mr, mg, mb):
// 0x24 modulated, 0x25 raw, 0x34 shaded with the colour at every vertex.
void textured_triangle(uint32_t e1, uint32_t op, int mr, int mg, int mb) {
  gp0({e1});
  const uint32_t col = static_cast<uint32_t>(mr | mg << 8 | mb << 16);
  const uint32_t page = kPage15;
  if (op == 0x34) {
    gp0({0x34000000 | col, vtx(20, 140), uv(0, 0, 0), col, vtx(84, 140), uv(64, 0, page), col, vtx(20, 204),
         uv(0, 64, 0)});
  } else {
    gp0({op << 24 | col, vtx(20, 140), uv(0, 0, 0), vtx(84, 140), uv(64, 0, page), vtx(20, 204), uv(0, 64, 0)});
  }
}

std::vector<uint16_t> draw_textured(int mode, uint32_t e1, uint32_t op, int mr, int mg, int mb) {
  gl_renderer_set_dithering(mode);
  begin_scene();
  upload(kPageX, 0, kTexN, kTexN, texel);
  textured_triangle(e1, op, mr, mg, mb);
  return surface(kOffX + 20, kOffY + 140, kTexN, kTexN);
}

// The texel each pixel samples comes from the same triangle drawn raw
// (never dithered, and its sampling is checked against the software
// renderer elsewhere); the model then modulates it: t x m / 16 8-bit units,
// at most 255, dithered.
TEST_F(GlDither, AModulatedTexturedTriangleAt1xIsTheModelsDitheredModulation) {
  ASSERT_TRUE(start_gl(1));
  const int m[3] = {200, 100, 60};
  const std::vector<uint16_t> raw = draw_textured(1, kDitherOn, 0x25, m[0], m[1], m[2]);
  for (uint32_t op : {0x24u, 0x34u}) {
    const std::vector<uint16_t> got = draw_textured(1, kDitherOn, op, m[0], m[1], m[2]);
    Mismatch mm;
    int drawn = 0;
    for (int j = 0; j < kTexN; ++j)
      for (int i = 0; i < kTexN - j - 1; ++i) {  // inside the triangle
        const size_t at = static_cast<size_t>(j) * kTexN + i;
        const uint16_t t = raw[at];
        const int cx = kOffX + 20 + i, cy = kOffY + 140 + j;
        int k[3];
        const int tc[3] = {red(t), green(t), blue(t)};
        for (int c = 0; c < 3; ++c) {
          const int v = tc[c] * m[c];  // 16ths of an 8-bit unit
          k[c] = v >= 255 * 16 ? dithered(255, 1, cx, cy) : dithered(v, 16, cx, cy);
        }
        const uint16_t want = static_cast<uint16_t>(k[0] | k[1] << 5 | k[2] << 10);
        ++drawn;
        if (got[at] != want) mm.note(i, j, want, got[at]);
      }
    EXPECT_GT(drawn, 1900);
    EXPECT_EQ(mm.count, 0) << std::hex << "op " << op << ": " << mm.first;
  }
}

// ---- What does not dither ----

// The software renderer's VRAM for the same scene: it never dithers.
std::vector<uint16_t> software(void (*draw)()) {
  g_prepare = [] {
    gpu_set_host_hooks(nullptr);
    gr_set_backend(0);
    gpu_init();
  };
  draw();
  g_prepare = prepare_gl;
  return std::vector<uint16_t>(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
}
std::vector<uint16_t> opengl(void (*draw)(), int mode) {
  g_prepare = prepare_gl;
  gl_renderer_set_dithering(mode);
  draw();
  gl_renderer_sync_cpu();
  return std::vector<uint16_t>(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
}

void scene_flat_and_rects() {
  begin_scene();
  upload(kPageX, 0, kTexN, kTexN, texel);
  gp0({kDitherOn | kPage15});
  gp0({0x20405C7A, vtx(0, 0), vtx(150, 10), vtx(30, 120)});                     // flat triangle
  gp0({0x28336699, vtx(160, 0), vtx(300, 0), vtx(160, 60), vtx(300, 70)});      // flat quad
  gp0({0x60A07050, vtx(10, 130), vtx(100, 40)});                                // flat rectangle
  gp0({0x64C86432, vtx(120, 130), uv(0, 0, 0), vtx(64, 64)});                   // modulated sprite
  gp0({0x25C86432, vtx(200, 120), uv(0, 0, 0), vtx(264, 120), uv(64, 0, kPage15), vtx(200, 184),
       uv(0, 64, 0)});                                                          // raw textured triangle
  gp0({0x40C86432, vtx(0, 200), vtx(300, 230)});                                // flat line
}
void scene_dither_bit_off() {
  begin_scene();
  upload(kPageX, 0, kTexN, kTexN, texel);
  gouraud_block(kDitherOff | kPage15);
  textured_triangle(kDitherOff | kPage15, 0x24, 200, 100, 60);
  gp0({0x50FF0000, vtx(0, 220), 0x000000FF, vtx(300, 235)});  // shaded line
}
void scene_shaded() {
  begin_scene();
  upload(kPageX, 0, kTexN, kTexN, texel);
  gouraud_block(kDitherOn | kPage15);
  textured_triangle(kDitherOn | kPage15, 0x24, 200, 100, 60);
}

std::string diff(const std::vector<uint16_t>& want, const std::vector<uint16_t>& got) {
  int n = 0;
  std::string first;
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i]) {
      if (n++ == 0) first = std::to_string(i % 1024) + "," + std::to_string(i / 1024);
    }
  return n == 0 ? std::string() : std::to_string(n) + " words differ, first at " + first;
}

TEST_F(GlDither, FlatPrimitivesRectanglesRawTexturesAndTheBitOffAreUntouched) {
  ASSERT_TRUE(start_gl(1));
  const struct {
    const char* what;
    void (*draw)();
    int mode;
  } cases[] = {
      {"flat, rectangles, raw, dither bit on, grid 1", scene_flat_and_rects, 1},
      {"flat, rectangles, raw, dither bit on, grid 2", scene_flat_and_rects, 2},
      {"shaded, dither bit off", scene_dither_bit_off, 1},
      {"shaded, dither bit on, dithering off", scene_shaded, 0},
  };
  for (const auto& c : cases) {
    const std::vector<uint16_t> want = software(c.draw);
    EXPECT_EQ(diff(want, opengl(c.draw, c.mode)), "") << c.what;
  }
  // The shaded scene with dithering on does differ from the software
  // picture (the comparison above can see a dithered picture).
  EXPECT_NE(diff(software(scene_shaded), opengl(scene_shaded, 1)), "");
}

// A shaded line dithers as its points' exact colours do.
TEST_F(GlDither, AShadedLineDithersItsExactColours) {
  ASSERT_TRUE(start_gl(1));
  gl_renderer_set_dithering(1);
  begin_scene();
  gp0({kDitherOn});
  // Red from 0 to 31 over 256 points, green 16: point n has red 31n/256.
  gp0({0x50008000, vtx(0, 100), 0x000080F8, vtx(256, 100)});
  const std::vector<uint16_t> got = surface(kOffX, kOffY + 100, 257, 1);
  Mismatch m;
  for (int n = 0; n <= 256; ++n) {
    const int cx = kOffX + n, cy = kOffY + 100;
    const uint16_t want = static_cast<uint16_t>(dithered(31 * n, 32, cx, cy) | dithered(128, 1, cx, cy) << 5);
    if (got[n] != want) m.note(n, 0, want, got[n]);
  }
  EXPECT_EQ(m.count, 0) << m.first;
}

// ---- The setting ----

TEST_F(GlDither, TheSettingKeepsOneAndTwoAndStoresZeroForAnythingElse) {
  const struct {
    int in, stored;
  } cases[] = {{1, 1}, {2, 2}, {0, 0}, {3, 0}, {-1, 0}, {2, 2}, {7, 0}};
  for (const auto& c : cases) {
    gl_renderer_set_dithering(c.in);
    EXPECT_EQ(gl_renderer_dithering(), c.stored) << c.in;
  }
}

struct EnvScope {
  const char* name;
  EnvScope(const char* n, const char* v) : name(n) { setenv(n, v, 1); }
  ~EnvScope() { unsetenv(name); }
};

// Batches drawn per present, from the performance records (kept while the
// frame trace is on): setting the mode it already has leaves the open
// batch alone; a new mode draws it first.
TEST_F(GlDither, ARepeatedValueFlushesNothing) {
  EnvScope trace("PSX_FRAME_TRACE", "1");
  ASSERT_TRUE(start_gl(1));
  ASSERT_EQ(gl_renderer_perf_on(), 1);
  gl_renderer_set_dithering(1);
  begin_scene();
  gp0({kDitherOn});
  const auto frame = [](int between) {
    gp0({0x30FF0000, vtx(0, 0), 0x0000FF00, vtx(100, 0), 0x000000FF, vtx(0, 100)});
    if (between >= 0) gl_renderer_set_dithering(between);
    gp0({0x300000FF, vtx(100, 0), 0x0000FF00, vtx(0, 100), 0x00FF0000, vtx(100, 100)});
    gl_renderer_sync_cpu();  // draws what is queued before the present
    ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0, 640, 480, 0), 1);
  };
  const uint64_t base = gl_renderer_perf_total();
  frame(-1);  // nothing between the triangles
  frame(1);   // the same mode again
  frame(2);   // a new mode
  frame(2);   // the same again
  for (int i = 0; i < 4; ++i) ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0, 640, 480, 0), 1);
  std::vector<double> batches;
  for (uint64_t q = base; q < gl_renderer_perf_total(); ++q) {
    GlPerfRecord r{};
    ASSERT_EQ(gl_renderer_perf_get(q, &r), 1);
    batches.push_back(r.batches);
  }
  ASSERT_GE(batches.size(), 4u);
  // The first record belongs to the second present (records lag three).
  const uint64_t first_no = [&] {
    GlPerfRecord r{};
    gl_renderer_perf_get(base, &r);
    return r.present_no;
  }();
  ASSERT_EQ(first_no, 1u);
  const auto at = [&](int present) { return batches.at(static_cast<size_t>(present - 1)); };
  EXPECT_EQ(at(1), 1.0) << "the same mode: both triangles in one batch";
  EXPECT_EQ(at(2), 2.0) << "a new mode: the first triangle drawn before it";
  EXPECT_EQ(at(3), 1.0) << "the same again";
}

}  // namespace
