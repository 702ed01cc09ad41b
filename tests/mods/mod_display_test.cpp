// The displayed size plugins read, for display modes and ranges set through
// GP1 as the game sets them; the expected sizes are worked out by hand from
// the video timing (dot clock divisors 10, 8, 5, 4 for 256, 320, 512, 640).
// And the widescreen forwards, seen in what the software renderer draws.
#include "mods/mod_display.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"
#include "psx_cpu.h"

namespace {

uint32_t horizontal(uint32_t x1, uint32_t x2) { return 0x06000000u | x1 | x2 << 12; }
uint32_t vertical(uint32_t y1, uint32_t y2) { return 0x07000000u | y1 | y2 << 10; }

}  // namespace

TEST(ModDisplay, TheSizeFollowsTheModeAndTheDisplayRanges) {
  struct Case {
    uint32_t mode, x1, x2, y1, y2;
    int width, height;
  };
  const Case cases[] = {
      // 2560 cycles / 8 = 320, + 2 rounded down to a multiple of 4: 320.
      {0x08000001u, 0x260, 0xC60, 16, 256, 320, 240},
      // 2560 / 10 = 256 (+2, down to 4: 256); 160 lines shown.
      {0x08000000u, 0x260, 0xC60, 40, 200, 256, 160},
      // 1000 / 4 = 250, + 2 = 252; a range starting above line 16 is cut there.
      {0x08000003u, 0x260, 0x260 + 1000, 10, 100, 252, 84},
  };
  gpu_init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    gpu_write_gp1(c.mode);
    gpu_write_gp1(horizontal(c.x1, c.x2));
    gpu_write_gp1(vertical(c.y1, c.y2));
    EXPECT_EQ(psx_mod_display_width(), c.width);
    EXPECT_EQ(psx_mod_display_height(), c.height);
  }
}

// The widescreen forwards of the mod interface reach the GPU's widescreen
// engine: at 16:9 native wide on a 320x240 picture (side offset 53, a wide
// surface of 426 columns) through the software renderer, each tag changes
// what is drawn of its packet, and the view anchor is clamped to 53 with
// the renderer's answer returned.
namespace {

void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}
uint32_t vtx(int x, int y) { return static_cast<uint32_t>(y & 0x7FF) << 16 | static_cast<uint32_t>(x & 0x7FF); }
void put_and_draw(uint32_t h, std::initializer_list<uint32_t> words, void (*tag)(uint32_t)) {
  psx_write_word(h, static_cast<uint32_t>(words.size()) << 24 | 0xFFFFFFu);
  uint32_t a = h + 4;
  for (uint32_t w : words) psx_write_word(a, w), a += 4;
  if (tag) tag(h);
  gpu_set_gp0_source(h + 4);
  gp0(words);
  gpu_set_gp0_source(0xFFFFFFFFu);
}
uint32_t wide_pixel(int x, int y) {
  std::vector<uint32_t> px(426 * 240);
  EXPECT_EQ(gr_render_wide_display(px.data(), 4 * 426, 0, 0, 240), 426 * 240);
  return px[static_cast<size_t>(y) * 426 + static_cast<size_t>(x)];
}
void clear_screen() { gp0({0x02000000u, 0x00000000u, 0x00F00140u}); }

class ModWidescreen : public ::testing::Test {
 protected:
  void SetUp() override {
    gr_set_backend(0);
    gpu_init();
    for (uint32_t w : {0x06C60260u, 0x07040010u, 0x08000001u, 0x05000000u, 0x03000000u}) gpu_write_gp1(w);
    gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u});
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
  }
  void TearDown() override {
    psx_mod_set_widescreen_view_anchor(0, 0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_tags_reset();
    gpu_ws_set_full_2d(0);
  }
};

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlack = 0xFF000000u;

}  // namespace

TEST_F(ModWidescreen, TheViewAnchorIsTheEnginesAndTheRenderersAnswer) {
  EXPECT_EQ(psx_mod_set_widescreen_view_anchor(1, 1000), 53);
  int32_t v[5];
  ws_view_current(v);
  EXPECT_EQ((std::vector<int32_t>(v, v + 5)), (std::vector<int32_t>{106, 0, 53, 0, 0}));
  EXPECT_EQ(psx_mod_set_widescreen_view_anchor(1, -7), -7);
  EXPECT_EQ(psx_mod_set_widescreen_view_anchor(0, 0), 0);
  EXPECT_EQ(ws_view_enabled(), 0);
}

TEST_F(ModWidescreen, EachTagChangesWhatIsDrawnOfItsPacket) {
  constexpr uint32_t kAt = 0x80065000u;
  // A red band across the top: tagged as a screen mask it reaches column 0.
  const auto band = [](void (*tag)(uint32_t)) {
    put_and_draw(kAt, {0x280000FFu, vtx(0, 0), vtx(320, 0), vtx(0, 40), vtx(320, 40)}, tag);
  };
  clear_screen();
  band(nullptr);
  EXPECT_EQ(wide_pixel(0, 10), kBlack);
  EXPECT_EQ(wide_pixel(60, 10), kRed);
  clear_screen();
  band(psx_mod_tag_screen_mask_quad);
  EXPECT_EQ(wide_pixel(0, 10), kRed);
  // A red box at the right edge, revealed to the right: it reaches 425.
  const auto box = [](void (*tag)(uint32_t)) {
    put_and_draw(kAt + 0x40, {0x280000FFu, vtx(300, 100), vtx(320, 100), vtx(300, 120), vtx(320, 120)}, tag);
  };
  clear_screen();
  box(nullptr);
  EXPECT_EQ(wide_pixel(425, 110), kBlack);
  clear_screen();
  box([](uint32_t a) { psx_mod_tag_reveal_edge_quad(a, 2); });
  EXPECT_EQ(wide_pixel(425, 110), kRed);
  // A radial mask 150..170 x 110..130 scaled by 2 about (160, 120) covers
  // 140..180 x 100..140.
  const auto disc = [](void (*tag)(uint32_t)) {
    put_and_draw(kAt + 0x80, {0x280000FFu, vtx(150, 110), vtx(170, 110), vtx(150, 130), vtx(170, 130)}, tag);
  };
  clear_screen();
  disc(nullptr);
  EXPECT_EQ(gpu_vram_peek(142, 102), 0u);
  clear_screen();
  disc([](uint32_t a) { psx_mod_tag_radial_screen_mask_quad(a, 2.0f); });
  EXPECT_EQ(gpu_vram_peek(142, 102), 0x001Fu);
}

TEST_F(ModWidescreen, AFeedbackRectangleCopiesTheSourcesMargins) {
  // Framebuffer 320, shown and drawn green over its whole wide surface.
  gpu_write_gp1(0x05000000u | 320u);
  gp0({0xE3000000u | 320u, 0xE4000000u | (239u << 10) | 639u, 0xE5000000u | 320u});
  gp0({0x6000F800u, vtx(0, 0), 0x00F00140u});
  // Framebuffer 0, shown and cleared, then the copy of 320 onto it.
  gpu_write_gp1(0x05000000u);
  gp0({0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u, 0xE1000105u});
  constexpr uint32_t kAt = 0x80066000u;
  for (const bool tagged : {false, true}) {
    SCOPED_TRACE(tagged);
    clear_screen();
    put_and_draw(kAt, {0x64808080u, vtx(0, 0), 0x00000000u, 0x00F00140u},
                 tagged ? psx_mod_tag_feedback_rect : nullptr);
    EXPECT_EQ(wide_pixel(60, 10), kGreen);
    EXPECT_EQ(wide_pixel(0, 10), tagged ? kGreen : kBlack);
    EXPECT_EQ(wide_pixel(425, 10), tagged ? kGreen : kBlack);
  }
}
