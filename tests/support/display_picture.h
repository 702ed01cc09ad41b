// A 320 x 240, 15-bit NTSC display from VRAM (0, 0), switched on, filled with
// a picture: the state a game's frame leaves the GPU in.
#pragma once

#include <cstdint>

#include "gpu/gpu.h"

// pixel(x, y) gives the 15-bit colour of each displayed pixel.
template <typename Pixel>
void show_320x240_picture(Pixel pixel) {
  gpu_set_power_on_video_mode(0);
  gpu_init();
  gpu_write_gp1(0x08000001);                       // 320 x 240, 15-bit, NTSC
  gpu_write_gp1(0x06000000 | (3168u << 12) | 608);  // horizontal range
  gpu_write_gp1(0x07000000 | (256u << 10) | 16);    // vertical range
  gpu_write_gp1(0x05000000);                       // display from VRAM (0, 0)
  gpu_write_gp1(0x03000000);                       // display on
  uint16_t* vram = gpu_get_vram();
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) vram[y * 1024 + x] = static_cast<uint16_t>(pixel(x, y) & 0x7FFF);
}

// The 8-bit value the display shows for a 5-bit channel of colour c.
inline uint8_t display_channel(uint16_t c, int shift) {
  const uint32_t v = (c >> shift) & 31;
  return static_cast<uint8_t>(v << 3 | v >> 2);
}

// Mismatching pixels between a 640 x 480 RGB read-back and the displayed
// 320 x 240 picture doubled in both directions.
inline int doubled_picture_mismatches(const unsigned char* rgb) {
  const uint16_t* vram = gpu_get_vram();
  int mismatches = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint16_t c = vram[(y / 2) * 1024 + x / 2];
      const unsigned char* p = rgb + (y * 640 + x) * 3;
      mismatches += p[0] != display_channel(c, 0) || p[1] != display_channel(c, 5) || p[2] != display_channel(c, 10);
    }
  return mismatches;
}
