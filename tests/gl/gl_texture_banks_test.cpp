// Mods' texture banks drawn by the OpenGL renderer (Mesa's llvmpipe on a
// private X server): a shaded textured triangle placed in a texture packet
// arena names a bank, and the picture shows the bank's texels where VRAM
// holds others. The reference is a hand model of the sampling: texel (u, v)
// of a page at (px, py) is the bank's word at (px + u, py + v) for 15-bit
// texels, and for 8-bit texels the byte u & 1 of the word at
// (px + u / 2, py + v) indexes the palette at (cx + index, cy), read from
// the bank unless the draw asks for the live CLUT in VRAM.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../support/gl_window.h"
#include "../support/gpu_scenes.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "mods/mod_memory.h"
#include "mods/mod_texture_banks.h"

namespace {

using namespace gpu_scenes;

const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("texture bank test"));

constexpr int kOffX = 8, kOffY = 4;  // the scenes' drawing offset
constexpr int kX = 20, kY = 140, kN = 64;
constexpr int kPageX = 640;
constexpr int kClutX = 32, kClutY = 480;
constexpr uint32_t kBank = 0x10007;  // bank 7: only the low 16 bits count

// The bank's words: never 0 (blue 1..16), so no texel is transparent.
uint16_t bank_word(int x, int y) {
  return static_cast<uint16_t>(((x + 2 * y) & 31) | (((x >> 2) + 3) & 31) << 5 | ((y & 15) + 1) << 10);
}
// Other words for the same places in VRAM (and for a bank defined again).
uint16_t vram_word(int x, int y) {
  return static_cast<uint16_t>(((x * 7) & 31) | 31 << 5 | (((y >> 1) & 15) + 16) << 10);
}

std::vector<uint16_t> full_bank(uint16_t (*f)(int, int)) {
  std::vector<uint16_t> px(1024 * 512);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) px[static_cast<size_t>(y) * 1024 + x] = f(x, y);
  return px;
}

// The model: the colour of texel (u, v) drawn raw.
uint16_t model(uint16_t (*words)(int, int), uint16_t (*palette)(int, int), int depth, int u, int v) {
  if (depth == 2) return words(kPageX + u, v);
  const uint16_t w = words(kPageX + u / 2, v);
  const int index = (w >> ((u & 1) * 8)) & 0xFF;
  return palette(kClutX + index, kClutY);
}

uint16_t from_argb(uint32_t p) {
  return static_cast<uint16_t>(((p >> 19) & 31) | ((p >> 11) & 31) << 5 | ((p >> 3) & 31) << 10);
}

// The GL surface over the triangle's square at 1x.
std::vector<uint16_t> gl_square() {
  std::vector<uint32_t> px(kN * kN);
  int ow = 0, oh = 0;
  EXPECT_EQ(gl_renderer_read_display_hires(kOffX + kX, kOffY + kY, kN, kN, px.data(), kN * kN, &ow, &oh), kN * kN);
  std::vector<uint16_t> out(px.size());
  for (size_t i = 0; i < px.size(); ++i) out[i] = from_argb(px[i]);
  return out;
}

std::vector<uint16_t> sw_square() {
  std::vector<uint16_t> px = readback(kOffX + kX, kOffY + kY, kN, kN);
  for (uint16_t& p : px) p &= 0x7FFF;
  return px;
}

// The texels of the triangle's inside against the model; the first
// mismatch in the text.
int mismatches(const std::vector<uint16_t>& got, uint16_t (*words)(int, int), uint16_t (*palette)(int, int), int depth,
               std::string* first) {
  int n = 0;
  for (int j = 0; j < kN; ++j)
    for (int i = 0; i < kN - j - 1; ++i) {
      const uint16_t want = model(words, palette, depth, i, j) & 0x7FFF;
      const uint16_t g = got[static_cast<size_t>(j) * kN + i];
      if (g != want && n++ == 0) {
        char b[96];
        std::snprintf(b, sizeof b, "(%d, %d): model %04X, drawn %04X", i, j, want, g);
        *first = b;
      }
    }
  return n;
}

// VRAM holds other words where the bank's would be sampled: the page, and
// the palette row.
void fill_vram() {
  upload(kPageX, 0, kN, kN, [](int c, int r) { return vram_word(kPageX + c, r); });
  upload(kClutX, kClutY, 256, 1, [](int c, int) { return vram_word(kClutX + c, kClutY); });
}

uint32_t page_word(int depth) { return static_cast<uint32_t>(kPageX / 64) | static_cast<uint32_t>(depth) << 7; }
constexpr uint32_t kClutWord = (kClutX / 16) | kClutY << 6;

// The raw shaded textured triangle (0x35) naming `bank` in the top bytes
// of its second and third colour words, read from guest address `source`.
void bank_triangle(uint32_t source, uint32_t bank, int depth) {
  const uint32_t c = 0x808080;
  gpu_set_gp0_source(source);
  gp0({0x35000000 | c, vtx(kX, kY), uv(0, 0, kClutWord), (bank & 0xFF) << 24 | c, vtx(kX + kN, kY),
       uv(kN, 0, page_word(depth)), ((bank >> 8) & 0xFF) << 24 | c, vtx(kX, kY + kN), uv(0, kN, 0)});
}

const GlTextureBankSource kSource = {mod_texture_bank_pixels, mod_texture_bank_batchable};

void install_hooks(GpuHostHooks* h, bool on) {
  h->mod_texture_packet_bank = on ? mod_texture_packet_bank : nullptr;
  h->mod_texture_packet_precision = on ? mod_texture_packet_precision : nullptr;
  h->gl_select_texture_bank = on ? gl_renderer_select_texture_bank : nullptr;
  h->gl_texture_banks_supported = on ? gl_renderer_texture_banks_supported : nullptr;
  gl_renderer_set_texture_bank_source(on ? &kSource : nullptr);
  mod_texture_banks_set_renderer_forget(on ? gl_renderer_forget_texture_bank_range : nullptr);
}

// The software backend with the same hooks as the OpenGL one.
void prepare_software() {
  gpu_set_host_hooks(GlWindowEnvironment::hooks());
  gr_set_backend(0);
  gpu_init();
}

class GlTextureBanks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GlWindowEnvironment::window(), nullptr) << SDL_GetError();
    install_hooks(GlWindowEnvironment::hooks(), true);
    g_prepare = GlWindowEnvironment::select_gl;
    ASSERT_TRUE(GlWindowEnvironment::start_gl(1));
    ASSERT_EQ(mod_texture_banks_reset_session(), 1);
    arena_ = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(arena_, 0u);
    pixels_ = full_bank(bank_word);
    ASSERT_EQ(psx_mod_define_texture_bank(kBank, 1024, 512, pixels_.data()), 1);
  }
  void TearDown() override {
    gl_renderer_render_thread_stop();
    mod_texture_banks_reset_session();
    gl_renderer_shutdown();
    install_hooks(GlWindowEnvironment::hooks(), false);
    gr_set_backend(0);
  }
  uint32_t arena_ = 0;
  std::vector<uint16_t> pixels_;
};

struct DepthCase {
  const char* name;
  int depth;
};

// The bank's own words (15-bit) or indices and palette (8-bit) are drawn,
// where VRAM would have given the other pattern.
TEST_F(GlTextureBanks, ATriangleInAnArenaShowsItsBanksTexelsNotVrams) {
  for (const DepthCase& c : {DepthCase{"15-bit", 2}, DepthCase{"8-bit", 1}}) {
    SCOPED_TRACE(c.name);
    begin_scene();
    fill_vram();
    bank_triangle(arena_, kBank, c.depth);
    std::string first;
    EXPECT_EQ(mismatches(gl_square(), bank_word, bank_word, c.depth, &first), 0) << first;
    // Outside an arena the same packet samples VRAM.
    begin_scene();
    fill_vram();
    bank_triangle(0xFFFFFFFFu, kBank, c.depth);
    EXPECT_EQ(mismatches(gl_square(), vram_word, vram_word, c.depth, &first), 0) << first;
  }
}

// With the render thread running the selection takes the renderer first:
// the bank's texels are drawn as directly.
void prepare_threaded() {
  GlWindowEnvironment::select_gl();
  if (!gl_renderer_render_thread_active()) gl_renderer_render_thread_start(2);
  gl_renderer_render_thread_frame_boundary();
}

TEST_F(GlTextureBanks, ThroughTheRenderThreadTheBanksTexelsAreDrawn) {
  ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
  g_prepare = prepare_threaded;
  begin_scene();
  fill_vram();
  bank_triangle(arena_, kBank, 1);
  std::string first;
  EXPECT_EQ(mismatches(gl_square(), bank_word, bank_word, 1, &first), 0) << first;
  gl_renderer_render_thread_stop();
}

// The packet's trailer gives the triangle precise positions, 16 pixels to
// the right of its integer vertices, with equal weights; at 2x, where the
// renderer places vertices below the native pixel, the bank's texels are
// drawn there and nothing where the integer vertices lie.
TEST_F(GlTextureBanks, At2xAPreciseTrailerPlacesTheBankTriangle) {
  ASSERT_TRUE(GlWindowEnvironment::start_gl(2));
  ASSERT_EQ(gl_renderer_scale(), 2);
  auto put_float = [&](uint32_t at, float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    psx_mod_write_word(arena_ + at, w);
  };
  psx_mod_write_word(arena_ + 36, MOD_TEXTURE_BANK_PRECISION_TAG);
  for (uint32_t i = 0; i < 3; ++i) put_float(40 + 4 * i, 1.0f);
  const float pos[6] = {kX + 16, kY, kX + 16 + kN, kY, kX + 16, kY + kN};
  for (uint32_t i = 0; i < 6; ++i) put_float(52 + 4 * i, pos[i]);
  begin_scene();
  fill_vram();
  bank_triangle(arena_, kBank, 2);
  // Native (x, y) of the square from kOffX + kX at 2x: target pixel
  // (2x + 1, 2y + 1), the middle of the native pixel.
  const int w = kN + 16;
  std::vector<uint32_t> px(static_cast<size_t>(w) * 2 * kN * 2);
  int ow = 0, oh = 0;
  ASSERT_EQ(gl_renderer_read_display_hires(kOffX + kX, kOffY + kY, w, kN, px.data(), static_cast<int>(px.size()), &ow,
                                           &oh),
            static_cast<int>(px.size()));
  auto at = [&](int x, int y) { return from_argb(px[static_cast<size_t>(2 * y + 1) * 2 * w + 2 * x + 1]); };
  int drawn_left = 0, wrong = 0;
  std::string first;
  for (int j = 0; j < kN; ++j)
    for (int i = 0; i < 16; ++i) drawn_left += at(i, j) != 0x1800;
  for (int j = 0; j < kN; ++j)
    for (int i = 0; i < kN - j - 2; ++i) {
      const uint16_t want = bank_word(kPageX + i, j) & 0x7FFF, got = at(16 + i, j);
      if (got != want && wrong++ == 0) {
        char b[96];
        std::snprintf(b, sizeof b, "(%d, %d): model %04X, drawn %04X", i, j, want, got);
        first = b;
      }
    }
  EXPECT_EQ(drawn_left, 0) << "pixels drawn where only the integer vertices lie";
  EXPECT_EQ(wrong, 0) << first;
}

// The live-CLUT selection reads the bank's indices and VRAM's palette; the
// plain one both from the bank.
TEST_F(GlTextureBanks, TheLiveClutSelectionTakesThePaletteFromVram) {
  struct Case {
    const char* name;
    int (*select)(int);
    uint16_t (*palette)(int, int);
  };
  for (const Case& c : {Case{"bank palette", gl_renderer_select_texture_bank, bank_word},
                        Case{"live CLUT", gl_renderer_select_texture_bank_live_clut, vram_word}}) {
    SCOPED_TRACE(c.name);
    begin_scene();
    fill_vram();
    ASSERT_EQ(c.select(static_cast<int>(kBank)), 1);
    // A plain modulated-less textured triangle (0x25, raw) with the bank
    // selected by hand: the GPU core deselects only after its bank draws.
    gp0({0x25808080, vtx(kX, kY), uv(0, 0, kClutWord), vtx(kX + kN, kY), uv(kN, 0, page_word(1)), vtx(kX, kY + kN),
         uv(0, kN, 0)});
    ASSERT_EQ(gl_renderer_select_texture_bank(0), 1);
    std::string first;
    EXPECT_EQ(mismatches(gl_square(), bank_word, c.palette, 1, &first), 0) << first;
  }
}

// Forgetting the bank through the mod runtime reaches the renderer: the
// bank defined again with other pixels is drawn with them.
TEST_F(GlTextureBanks, AForgottenBankIsDrawnWithItsNewPixels) {
  begin_scene();
  bank_triangle(arena_, kBank, 2);
  std::string first;
  ASSERT_EQ(mismatches(gl_square(), bank_word, bank_word, 2, &first), 0) << first;
  ASSERT_EQ(psx_mod_forget_texture_bank_range(7, 1), 1);
  const std::vector<uint16_t> other = full_bank(vram_word);
  ASSERT_EQ(psx_mod_define_texture_bank(7, 1024, 512, other.data()), 1);
  begin_scene();
  bank_triangle(arena_, kBank, 2);
  EXPECT_EQ(mismatches(gl_square(), vram_word, vram_word, 2, &first), 0) << first;
}

// An undefined bank, and any bank under texture-replacement authority, is
// refused: the triangle is not drawn and the cleared picture stays.
TEST_F(GlTextureBanks, ARefusedBankDrawsNothing) {
  auto untouched = [](const std::vector<uint16_t>& px) {
    int drawn = 0;
    for (uint16_t p : px) drawn += p != 0x1800;  // the scene's clear colour
    return drawn;
  };
  begin_scene();
  fill_vram();
  bank_triangle(arena_, 8, 2);
  EXPECT_EQ(untouched(gl_square()), 0) << "bank 8 has no pixels";
  gl_renderer_set_hd_texture_mode(1);
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 0);
  begin_scene();
  bank_triangle(arena_, kBank, 2);
  EXPECT_EQ(untouched(gl_square()), 0) << "texture replacement holds authority";
  gl_renderer_set_hd_texture_mode(0);
  EXPECT_EQ(gl_renderer_texture_banks_supported(), 1);
  EXPECT_EQ(psx_mod_texture_banks_supported(), 1);
}

// The software renderer ignores banks: a packet that names one is not
// drawn at all, while the same packet outside an arena draws VRAM's texels.
TEST_F(GlTextureBanks, TheSoftwareRendererDoesNotDrawABankTriangle) {
  g_prepare = prepare_software;
  begin_scene();
  EXPECT_EQ(psx_mod_texture_banks_supported(), 0) << "mods are told the backend has no banks";
  fill_vram();
  const std::vector<uint16_t> before = sw_square();
  bank_triangle(arena_, kBank, 2);
  EXPECT_EQ(sw_square(), before);
  bank_triangle(0xFFFFFFFFu, kBank, 2);
  std::string first;
  EXPECT_EQ(mismatches(sw_square(), vram_word, vram_word, 2, &first), 0) << first;
}

}  // namespace
