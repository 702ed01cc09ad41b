// The widescreen tests' GPU: the software renderer, reset, showing a
// 320x240 NTSC 15-bit picture from (0, 0) and drawing into (0, 0)-(319, 239),
// with the engine's per-test switches at their defaults.
#pragma once
#include <stdint.h>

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

inline void ws_test_gpu_setup() {
  gr_set_backend(0);
  gpu_init();
  ws_test_display_320x240();
  gpu_ws_clear_sites();
  gpu_ws_set_full_2d(1);
  gpu_ws_set_margin_override(-1);
  gpu_ws_set_nw_hud_corners(0);
  gpu_ws_set_nw_backdrop(0);
  gpu_ws_set_nw_left_hud_packet_range(0, 0);
}
