// The presentation-GPU interface on llvmpipe at 1x with a test provider's
// frames: VRAM snapshots shared until VRAM changes, triangles re-rendered
// against a snapshot (the expected output worked by hand from the words
// written), the limits that refuse a frame, and the readbacks.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "../support/gl_window.h"
#include "gl/gl_pgpu.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"

namespace {

const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("presentation gpu test"));

std::vector<uint16_t> cpu_vram() {
  gl_renderer_sync_cpu();
  return std::vector<uint16_t>(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
}

std::vector<uint16_t> snapshot_words(uint64_t id) {
  std::vector<uint16_t> w(1024 * 512);
  if (!psx_presentation_gpu_snapshot_read_vram(id, w.data())) w.clear();
  return w;
}

PgpuDrawState state(uint32_t flags, int16_t semi) {
  PgpuDrawState s{};
  s.flags = flags;
  s.semi = semi;
  s.clip[2] = 1023, s.clip[3] = 511;
  return s;
}

PgpuPrimitive tri(uint32_t st, double x0, double y0, double x1, double y1, double x2, double y2) {
  PgpuPrimitive p{};
  p.state = st;
  const double xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  for (int i = 0; i < 3; ++i) p.v[i].x = xs[i], p.v[i].y = ys[i];
  return p;
}

// Two triangles over [x0, x1) x [y0, y1), colour and texture coordinates
// running with the pixels from (u0, v0).
void quad(std::vector<PgpuPrimitive>& out, uint32_t st, int x0, int y0, int x1, int y1, float r, float g, float b,
          float u0 = 0, float v0 = 0) {
  const int xs[6] = {x0, x1, x0, x1, x1, x0}, ys[6] = {y0, y0, y1, y0, y1, y1};
  for (int t = 0; t < 2; ++t) {
    PgpuPrimitive p = tri(st, 0, 0, 0, 0, 0, 0);
    for (int i = 0; i < 3; ++i) {
      PgpuVertex& v = p.v[i];
      v.x = xs[t * 3 + i], v.y = ys[t * 3 + i];
      v.u = u0 + static_cast<float>(v.x - x0), v.v = v0 + static_cast<float>(v.y - y0);
      v.r = r, v.g = g, v.b = b;
    }
    out.push_back(p);
  }
}

class GlPgpu : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GlWindowEnvironment::start_gl(1)) << "no OpenGL context on the private X server";
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_draw_offset(0, 0);
  }
  void TearDown() override {
    for (uint64_t id : held_) psx_presentation_gpu_release(id);
  }
  uint64_t snap() {
    const uint64_t id = psx_presentation_gpu_snapshot();
    if (id) held_.push_back(id);
    return id;
  }
  std::vector<uint64_t> held_;
};

// Snapshots without a VRAM change between them are one entry with two
// holders; an upload or drawing makes a new one, and each keeps its words.
TEST_F(GlPgpu, SnapshotsAreSharedUntilVramChanges) {
  gr_fill_rect(0, 0, 64, 64, 0x1234 & 0x7FFF);
  const std::vector<uint16_t> first = cpu_vram();
  const uint64_t a = snap(), b = snap();
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a, b);
  // Two holders: one release leaves it retainable, the second frees it.
  psx_presentation_gpu_release(a);
  EXPECT_EQ(psx_presentation_gpu_retain(a), 1);
  psx_presentation_gpu_release(a);
  psx_presentation_gpu_release(a);
  held_.clear();
  EXPECT_EQ(psx_presentation_gpu_retain(a), 0) << "free";
  EXPECT_EQ(psx_presentation_gpu_retain(0), 0);
  EXPECT_EQ(psx_presentation_gpu_retain(987654), 0) << "unknown";
  const uint64_t again = snap();
  EXPECT_EQ(again, a) << "VRAM is as it was";
  const uint16_t words[4] = {0x7FFF, 0x0001, 0x8000, 0x4210};
  gr_vram_transfer_in(600, 300, 4, 1, words);
  const uint64_t c = snap();
  EXPECT_NE(c, a) << "after an upload";
  gr_fill_rect(100, 100, 8, 8, 0x03E0);
  const uint64_t d = snap();
  EXPECT_NE(d, c) << "after drawing";
  EXPECT_TRUE(snapshot_words(a) == first);
  const std::vector<uint16_t> wc = snapshot_words(c), wd = snapshot_words(d);
  ASSERT_FALSE(wc.empty());
  EXPECT_EQ(wc[300 * 1024 + 602], 0x8000);
  EXPECT_EQ(wc[100 * 1024 + 100], first[100 * 1024 + 100]);
  EXPECT_EQ(wd[100 * 1024 + 100], 0x03E0);
  EXPECT_TRUE(wd == cpu_vram());
  EXPECT_EQ(psx_presentation_gpu_snapshot_read_vram(d, nullptr), 0);
}

// All 16 versions held: a snapshot of new words gets none; the history
// pool still serves, through the asynchronous call (at once without the
// render thread), releasing what it replaces.
TEST_F(GlPgpu, HeldVersionsRunOutTheHistoryPoolServes) {
  for (int i = 0; i < 16; ++i) {
    gr_vram_write(10 + i, 400, static_cast<uint16_t>(0x100 + i));
    ASSERT_NE(snap(), 0u) << i;
  }
  gr_vram_write(40, 400, 0x7777);
  EXPECT_EQ(psx_presentation_gpu_snapshot(), 0u);
  struct Got {
    int calls = 0;
    uint64_t id = 0;
  } got;
  const auto cb = [](void* user, uint64_t id) {
    auto* g = static_cast<Got*>(user);
    ++g->calls, g->id = id;
  };
  ASSERT_EQ(psx_presentation_gpu_history_replace_async(0, cb, &got), 1);
  EXPECT_EQ(got.calls, 1);
  ASSERT_NE(got.id, 0u);
  const uint64_t first = got.id;
  EXPECT_EQ(snapshot_words(first)[400 * 1024 + 40], 0x7777);
  gr_vram_write(41, 400, 0x1111);
  ASSERT_EQ(psx_presentation_gpu_history_replace_async(first, cb, &got), 1);
  EXPECT_NE(got.id, first);
  EXPECT_EQ(psx_presentation_gpu_retain(first), 0) << "replaced and released";
  psx_presentation_gpu_release(got.id);
  EXPECT_EQ(psx_presentation_gpu_snapshot_async(nullptr, nullptr), 0);
}

// A frame of three kinds of triangle at 1x: a red untextured rectangle
// over (10, 10)-(30, 20); a 4 x 1 raw 15-bit sprite at (100, 100) from a
// snapshot of words at (512, 0); a green rectangle added over the red's
// right half (mode 1, B + F). The output holds a 5-bit field k as k << 3
// and the mask bit as alpha.
TEST_F(GlPgpu, AFrameIsRenderedAgainstItsSnapshot) {
  const uint16_t words[4] = {0x001F, 0x83E0, 0x0000, 0x7C00};
  gr_vram_transfer_in(512, 0, 4, 1, words);
  const uint64_t id = snap();
  ASSERT_NE(id, 0u);
  std::vector<PgpuDrawState> states = {state(0, -1), state(1 | 2, -1), state(0, 1)};
  states[1].snapshot = id;
  states[1].texpage = 8 | (2 << 7);  // page x 512, 15-bit
  std::vector<PgpuPrimitive> prims;
  quad(prims, 0, 10, 10, 30, 20, 248, 0, 0);
  quad(prims, 1, 100, 100, 104, 101, 128, 128, 128);
  quad(prims, 2, 20, 10, 30, 20, 0, 248, 0);
  const uint64_t before = psx_presentation_gpu_output_version();
  ASSERT_EQ(psx_presentation_gpu_render(prims.data(), static_cast<uint32_t>(prims.size()), states.data(),
                                        static_cast<uint32_t>(states.size())),
            1);
  const uint64_t version = psx_presentation_gpu_output_version();
  EXPECT_GT(version, before);
  std::vector<uint8_t> px(128 * 128 * 4);
  ASSERT_EQ(psx_presentation_gpu_read_rgba(px.data(), px.size(), 0, 0, 128, 128), 1);
  EXPECT_EQ(psx_presentation_gpu_output_ready(version), 1);
  EXPECT_EQ(psx_presentation_gpu_output_ready(version - 1), 0);
  const auto want = [&](int x, int y) -> std::vector<int> {
    if (y >= 10 && y < 20 && x >= 10 && x < 20) return {248, 0, 0, 0};
    if (y >= 10 && y < 20 && x >= 20 && x < 30) return {248, 248, 0, 0};
    if (y == 100 && x == 100) return {248, 0, 0, 0};
    if (y == 100 && x == 101) return {0, 248, 0, 255};
    if (y == 100 && x == 103) return {0, 0, 248, 0};
    return {0, 0, 0, 0};  // the cleared output, and texel 0 not drawn
  };
  int wrong = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const uint8_t* p = &px[(static_cast<size_t>(y) * 128 + x) * 4];
      const std::vector<int> w = want(x, y);
      const bool bad = p[0] != w[0] || p[1] != w[1] || p[2] != w[2] || p[3] != w[3];
      if (bad && wrong++ < 3) ADD_FAILURE() << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " "
                                            << int(p[2]) << " " << int(p[3]);
    }
  EXPECT_EQ(wrong, 0);
  // The PNG of the same rectangle: RGB at the output scale.
  char path[] = "/tmp/pgpu_png_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(psx_presentation_gpu_write_png(path, 0, 0, 128, 128), 1);
  int w = 0, h = 0, n = 0;
  unsigned char* png = stbi_load(path, &w, &h, &n, 3);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 128);
  int differ = 0;
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) differ += png[i * 3 + c] != px[static_cast<size_t>(i) * 4 + c];
  EXPECT_EQ(differ, 0);
  stbi_image_free(png);
  std::remove(path);
  EXPECT_EQ(psx_presentation_gpu_write_png("/nonexistent-dir/x.png", 0, 0, 8, 8), 0);
}

// Frames that break a limit are refused before anything is drawn: the
// previous output stays. A frame without triangles clears the output to
// transparent black and is a new output.
TEST_F(GlPgpu, AFrameOutsideTheLimitsIsRefused) {
  std::vector<PgpuDrawState> states = {state(0, -1)};
  std::vector<PgpuPrimitive> one;
  quad(one, 0, 0, 0, 8, 8, 248, 248, 248);
  ASSERT_EQ(psx_presentation_gpu_render(one.data(), 2, states.data(), 1), 1);
  const uint64_t version = psx_presentation_gpu_output_version();
  struct Case {
    const char* name;
    void (*edit)(PgpuPrimitive&, PgpuDrawState&);
  } cases[] = {
      {"a coordinate of 1e8", [](PgpuPrimitive& p, PgpuDrawState&) { p.v[1].x = 1e8; }},
      {"a negative third coordinate", [](PgpuPrimitive& p, PgpuDrawState&) { p.v[0].z = -1; }},
      {"a state index past the states", [](PgpuPrimitive& p, PgpuDrawState&) { p.state = 1; }},
      {"flags above 31", [](PgpuPrimitive&, PgpuDrawState& s) { s.flags = 32; }},
      {"a clip past column 1023", [](PgpuPrimitive&, PgpuDrawState& s) { s.clip[2] = 1024; }},
      {"semi-transparency mode 4", [](PgpuPrimitive&, PgpuDrawState& s) { s.semi = 4; }},
      {"textured from an unknown snapshot", [](PgpuPrimitive&, PgpuDrawState& s) { s.flags = 1, s.snapshot = 99999; }},
  };
  for (const Case& c : cases) {
    std::vector<PgpuPrimitive> p = one;
    std::vector<PgpuDrawState> s = states;
    c.edit(p[1], s[0]);
    EXPECT_EQ(psx_presentation_gpu_render(p.data(), 2, s.data(), 1), 0) << c.name;
    EXPECT_EQ(psx_presentation_gpu_output_version(), version) << c.name;
  }
  std::vector<PgpuPrimitive> many(262145, one[0]);
  EXPECT_EQ(psx_presentation_gpu_render(many.data(), 262145, states.data(), 1), 0) << "262,145 triangles";
  std::vector<uint8_t> px(8 * 8 * 4);
  ASSERT_EQ(psx_presentation_gpu_read_rgba(px.data(), px.size(), 0, 0, 8, 8), 1);
  EXPECT_EQ(px[0], 248) << "the previous output";
  EXPECT_EQ(psx_presentation_gpu_read_rgba(px.data(), px.size() - 1, 0, 0, 8, 8), 0) << "a buffer too small";
  EXPECT_EQ(psx_presentation_gpu_read_rgba(px.data(), px.size(), 1020, 0, 8, 8), 0) << "past VRAM";
  ASSERT_EQ(psx_presentation_gpu_render(nullptr, 0, nullptr, 0), 1);
  EXPECT_GT(psx_presentation_gpu_output_version(), version);
  ASSERT_EQ(psx_presentation_gpu_read_rgba(px.data(), px.size(), 0, 0, 8, 8), 1);
  int lit = 0;
  for (uint8_t b : px) lit += b != 0;
  EXPECT_EQ(lit, 0);
}

}  // namespace

namespace {

// A registered provider answers the VRAM presentation: it renders a frame
// (a white square over (8, 8)-(24, 24) of the display) and the window shows
// that output over the whole 640 x 480 (each display pixel 2 x 2) instead
// of VRAM; once removed, VRAM is shown again.
struct Provider {
  int calls = 0, last_unchanged = -1;
};
int provide(void* user, int x, int y, int w, int h, int unchanged, int out[4]) {
  auto* p = static_cast<Provider*>(user);
  ++p->calls;
  p->last_unchanged = unchanged;
  std::vector<PgpuDrawState> states = {state(0, -1)};
  std::vector<PgpuPrimitive> prims;
  quad(prims, 0, x + 8, y + 8, x + 24, y + 24, 255, 255, 255);
  if (!psx_presentation_gpu_render(prims.data(), 2, states.data(), 1)) return 0;
  out[0] = x, out[1] = y, out[2] = w, out[3] = h;
  return 1;
}

TEST_F(GlPgpu, AProviderTakesOverTheVramPresentation) {
  gr_fill_rect(0, 0, 320, 240, 0x001F);  // VRAM's display red
  Provider prov;
  psx_presentation_gpu_set_provider(provide, &prov);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0, 640, 480, 0), 1);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0, 640, 480, 0), 1);
  EXPECT_EQ(prov.calls, 2);
  EXPECT_EQ(prov.last_unchanged, 1);
  std::vector<uint8_t> rgb(640 * 480 * 3);
  int w = 0, h = 0;
  ASSERT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h), 1);
  const auto at = [&](int x, int y) { return &rgb[(static_cast<size_t>(y) * 640 + x) * 3]; };
  int wrong = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool white = x >= 16 && x < 48 && y >= 16 && y < 48;
      const uint8_t* p = at(x, y);
      wrong += white ? (p[0] != 255 || p[1] != 255 || p[2] != 255) : (p[0] != 0 || p[1] != 0 || p[2] != 0);
    }
  EXPECT_EQ(wrong, 0);
  psx_presentation_gpu_set_provider(nullptr, nullptr);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0, 640, 480, 0), 1);
  ASSERT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h), 1);
  EXPECT_EQ(at(100, 100)[0], 255) << "VRAM's red again";
  EXPECT_EQ(prov.calls, 2);
}

}  // namespace
