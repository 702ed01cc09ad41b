// The widescreen tests' GPU: the software renderer, reset, showing a
// 320x240 NTSC 15-bit picture from (0, 0) and drawing into (0, 0)-(319, 239),
// with the engine's per-test switches at their defaults.
#pragma once
#include <stdint.h>

#include <initializer_list>

#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"

inline void ws_test_display_320x240() {
  gpu_reset_state(1);
  gpu_write_gp1(0x06C60260u);
  gpu_write_gp1(0x07040010u);
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x05000000u);
  gpu_write_gp1(0x03000000u);
  const uint32_t area[3] = {0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u};
  for (uint32_t w : area) gpu_write_gp0(w);
}

// The engine's per-test switches at their defaults.
inline void ws_test_switch_defaults() {
  gpu_ws_clear_sites();
  gpu_ws_set_full_2d(1);
  gpu_ws_set_margin_override(-1);
  gpu_ws_set_nw_hud_corners(0);
  gpu_ws_set_nw_backdrop(0);
  gpu_ws_set_nw_left_hud_packet_range(0, 0);
}

inline void ws_test_gpu_setup() {
  gr_set_backend(0);
  gpu_init();
  ws_test_display_320x240();
  ws_test_switch_defaults();
}

// The split-screen frame both players' machines draw: each half a backdrop
// rectangle over the half (left blue, right green), a red box the 4:3 half
// cuts off at its outer edge, and the black divider bar between the halves.
inline void ws_test_draw_two_player_frame() {
  auto gp0 = [](std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
  };
  auto area = [&](uint32_t l, uint32_t t, uint32_t r, uint32_t b) {
    gp0({0xE3000000u | t << 10 | l, 0xE4000000u | b << 10 | r});
  };
  auto offset = [&](int x) { gp0({0xE5000000u | (static_cast<uint32_t>(x) & 0x7FF)}); };
  constexpr uint32_t kBlue = 0x00F80000u, kGreen = 0x0000F800u, kRed = 0x000000F8u;
  // Left half, drawn with offset 0: backdrop, and a box at x -100..-60.
  area(0, 0, 159, 239);
  offset(0);
  gp0({0x60000000u | kBlue, 0x00000000u, 0x00F000A0u});
  gp0({0x28000000u | kRed, 0x0064FF9Cu, 0x0064FFC4u, 0x008CFF9Cu, 0x008CFFC4u});
  // Right half, drawn with offset 160 in the half's own coordinates:
  // backdrop, and a box at x 170..200 (past the half's right edge).
  area(160, 0, 319, 239);
  offset(160);
  gp0({0x60000000u | kGreen, 0x00000000u, 0x00F000A0u});
  gp0({0x28000000u | kRed, 0x006400AAu, 0x006400C8u, 0x008C00AAu, 0x008C00C8u});
  // The divider over the whole screen: a black bar x 159..160. With every
  // primitive treated as HUD it would move into the right third.
  area(0, 0, 319, 239);
  offset(0);
  gpu_ws_set_nw_hud_corners(1);
  gp0({0x60000000u, 0x0000009Fu, 0x00F00002u});
  gpu_ws_set_nw_hud_corners(0);
}

// The pixels of player `slot`'s 426x240 ARGB local view of that frame that
// differ from the model: the half's backdrop over the whole wide picture;
// the box at its x in the half's coordinates + 133; the divider at VRAM x
// 159..160, + 133 - the half's VRAM x.
inline int ws_test_two_player_view_mismatches(const uint32_t* px, int slot) {
  const int base = slot ? 160 : 0;
  int wrong = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 426; ++x) {
      uint32_t want = slot ? 0xFF00FF00u : 0xFF0000FFu;
      const int bx0 = (slot ? 170 : -100) + 133, bx1 = (slot ? 200 : -60) + 133;
      if (x >= bx0 && x < bx1 && y >= 100 && y < 140) want = 0xFFFF0000u;
      if (x >= 159 + 133 - base && x <= 160 + 133 - base) want = 0xFF000000u;
      wrong += px[static_cast<size_t>(y) * 426 + x] != want;
    }
  return wrong;
}
