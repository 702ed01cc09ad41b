// The vertical split screen and the local player's viewport: the trace of
// the drawing areas and its ages against hand-counted frames, the local
// view's geometry against hand-worked numbers (320 wide at 16:9: half 160,
// whole display 427 wide, extra 267, local width 426, side offset 133), and
// a two-viewport frame drawn through the GP0 port, each player's wide
// picture compared pixel for pixel with a model of a few rectangles.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "widescreen_fixture.h"

namespace {

void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}
void area(uint32_t l, uint32_t t, uint32_t r, uint32_t b) { gp0({0xE3000000u | t << 10 | l, 0xE4000000u | b << 10 | r}); }
// The end of a host frame: the vblank and the host's frame count.
void vblank() {
  gpu_vblank_tick();
  ++s_frame_count;
}
// One frame of a two-player split screen: the left half's area, then the
// right half's.
void split_frame() {
  area(0, 0, 159, 239);
  area(160, 0, 319, 239);
  vblank();
}
void full_frame() {
  area(0, 0, 319, 239);
  vblank();
}

constexpr uint32_t kGate = 0x80070000u;

class WidescreenSplit : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_test_gpu_setup();
    gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
    gpu_ws_set_local_viewport_native_wide(0);
    gpu_ws_set_netplay_local_viewport(0, 0);
  }
  void TearDown() override {
    gpu_ws_set_netplay_local_viewport(0, 0);
    gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    gpu_ws_set_nw_hud_corners(0);
  }
};

TEST_F(WidescreenSplit, TheTraceSeesBothHalvesAndForgetsThemAfterEightFrames) {
  int split = -1, left = -1, right = -1;
  gpu_vertical_split_debug(&split, &left, &right);
  EXPECT_EQ(split, 0);
  EXPECT_EQ(left, 255);
  EXPECT_EQ(right, 255);

  split_frame();
  gpu_vertical_split_debug(&split, &left, &right);
  EXPECT_EQ(split, 1);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 0);
  // Full-screen frames: the ages grow; eight frames old still counts.
  for (int i = 1; i <= 8; ++i) full_frame();
  gpu_vertical_split_debug(&split, &left, &right);
  EXPECT_EQ(left, 8);
  EXPECT_EQ(split, 1);
  full_frame();
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);

  // Only the left half drawn: never a split screen.
  for (int i = 0; i < 3; ++i) {
    area(0, 0, 159, 239);
    vblank();
  }
  gpu_vertical_split_debug(&split, &left, &right);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 12);
  EXPECT_EQ(split, 0);

  // Within the tolerance (320 / 32 = 10 pixels) the halves still count; a
  // quarter-width area does not.
  area(4, 0, 165, 239);
  area(152, 0, 312, 239);
  vblank();
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
  for (int i = 0; i < 9; ++i) {
    area(0, 0, 79, 239);
    area(240, 0, 319, 239);
    vblank();
  }
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);

  // A 24-bit display (a movie) is not traced.
  gpu_write_gp1(0x08000011u);
  split_frame();
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
  gpu_write_gp1(0x08000001u);

  // The game's state word: split screen only while it holds a listed value.
  const uint32_t values[2] = {3, 7};
  gpu_ws_set_local_viewport_state_gate(kGate, values, 2);
  psx_write_word(kGate, 5);
  split_frame();
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
  psx_write_word(kGate, 7);
  EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
}

TEST_F(WidescreenSplit, ADisplaySizeChangeStartsTheAgesAgain) {
  split_frame();
  split_frame();
  // 256 wide from here on (GP1 08h hres 0): the frame's size differs.
  gpu_write_gp1(0x08000000u);
  area(0, 0, 127, 239);
  vblank();
  int split = -1, left = -1, right = -1;
  gpu_vertical_split_debug(&split, &left, &right);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 255);
  EXPECT_EQ(split, 0);
}

struct Geometry {
  const char* name;
  int num, den, slot;
  bool active;
  int base, half, wide, margin;
};

TEST_F(WidescreenSplit, TheLocalViewsGeometry) {
  const Geometry cases[] = {
      {"16:9 left", 16, 9, 0, true, 0, 160, 426, 133},
      {"16:9 right", 16, 9, 1, true, 160, 160, 426, 133},
      // 21:9 at 320: whole 560, extra 400, local 560, offset 200.
      {"21:9 left", 21, 9, 0, true, 0, 160, 560, 200},
      {"4:3", 4, 3, 0, false, 0, 0, 0, 0},
  };
  for (const Geometry& g : cases) {
    SCOPED_TRACE(g.name);
    gpu_ws_configure(g.num, g.den, 0, 0, 2);
    gpu_ws_set_netplay_local_viewport(1, g.slot);
    split_frame();
    int base = -1, half = -1, wide = -1, margin = -1;
    EXPECT_EQ(ws_local_viewport_layout(&base, &half, &wide, &margin), g.active ? 1 : 0);
    if (!g.active) {
      EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 0);
      EXPECT_EQ(ws_disp_x(), 0);
      continue;
    }
    EXPECT_EQ(base, g.base);
    EXPECT_EQ(half, g.half);
    EXPECT_EQ(wide, g.wide);
    EXPECT_EQ(margin, g.margin);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), g.wide);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_base_x(), g.base);
    EXPECT_EQ(ws_disp_x(), g.base);
    // The engine's numbers describe the half: its width, the widened
    // width presented, the margin the game's culling sees and the cull
    // half-width (a quarter of the display).
    EXPECT_EQ(gpu_ws_display_width(), 160);
    EXPECT_EQ(ws_nw_present_width(), g.wide);
    EXPECT_EQ(ws_nw_present_x(0), g.base);
    EXPECT_EQ(psx_ws_x_margin(), g.margin);
    EXPECT_EQ(ws_cull_half_width(), 80);
  }

  // Off again, or the state word not listed: the whole display (320 wide,
  // offset 53).
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_netplay_local_viewport(1, 0);
  const uint32_t values[1] = {1};
  gpu_ws_set_local_viewport_state_gate(kGate, values, 1);
  psx_write_word(kGate, 0);
  split_frame();
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(gpu_ws_display_width(), 320);
  EXPECT_EQ(ws_nw_present_width(), 426);
  EXPECT_EQ(psx_ws_x_margin(), 53);
  psx_write_word(kGate, 1);
  split_frame();
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 1);
  // A movie: inactive.
  gpu_write_gp1(0x08000011u);
  EXPECT_EQ(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr), 0);
  gpu_write_gp1(0x08000001u);
}

TEST_F(WidescreenSplit, AWidthSiteInSquashModeWidensHalfTheDisplay) {
  gpu_ws_configure(16, 9, 0, 0, 1);  // squash 3:4
  gpu_ws_set_netplay_local_viewport(1, 0);
  EXPECT_EQ(psx_ws_local_viewport_width(160), 160);  // no split seen yet
  split_frame();
  EXPECT_EQ(psx_ws_local_viewport_width(160), 214);  // ceil(160 * 4 / 3)
  EXPECT_EQ(psx_ws_local_viewport_width(320), 320);
  EXPECT_EQ(psx_ws_local_viewport_width(0), 0);
}

TEST_F(WidescreenSplit, EachPlayerSeesTheirOwnHalfWidened) {
  for (int slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(slot);
    ws_test_display_320x240();
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_netplay_local_viewport(1, slot);
    split_frame();
    split_frame();
    ASSERT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
    ws_test_draw_two_player_frame();
    std::vector<uint32_t> px(426 * 240);
    ASSERT_EQ(gr_render_wide_display(px.data(), 4 * 426, ws_nw_present_x(0), 0, 240), 426 * 240);
    EXPECT_EQ(ws_test_two_player_view_mismatches(px.data(), slot), 0);
    // VRAM keeps the 4:3 split frame: the halves, the divider where the
    // game put it.
    EXPECT_EQ(gpu_vram_peek(20, 120), 0x7C00u);
    EXPECT_EQ(gpu_vram_peek(300, 120), 0x03E0u);
    EXPECT_EQ(gpu_vram_peek(159, 120), 0x0000u);
    EXPECT_EQ(gpu_vram_peek(160, 120), 0x0000u);
    EXPECT_EQ(gpu_vram_peek(292, 120), 0x03E0u);
  }
}

TEST_F(WidescreenSplit, TheDividerIsTheFullHeightBarOnTheCentreLine) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_netplay_local_viewport(1, 0);
  split_frame();
  struct Case {
    int x0, y0, x1, y1;
    uint32_t marker, semi;
    int want;
  } cases[] = {
      {159, 0, 161, 240, 0, 0, 1},
      {159, 0, 161, 240, 0, 1, 0},       // semi-transparent
      {159, 0, 161, 240, 0x1F, 0, 0},    // coloured
      {157, 0, 161, 240, 0, 0, 0},       // starts 3 left of the centre
      {159, 0, 161, 200, 0, 0, 0},       // not the full height
      {159, 8, 161, 240, 0, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ws_local_viewport_divider(c.x0, c.y0, c.x1, c.y1, c.marker, c.semi), c.want)
        << c.x0 << "," << c.y0 << "," << c.x1 << "," << c.y1 << " marker " << c.marker << " semi " << c.semi;
  gpu_ws_set_netplay_local_viewport(0, 0);
  EXPECT_EQ(ws_local_viewport_divider(159, 0, 161, 240, 0, 0), 0);
}

}  // namespace
