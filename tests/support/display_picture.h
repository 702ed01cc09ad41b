// A 320 x 240, 15-bit NTSC display from VRAM (0, 0), switched on, filled with
// a picture: the state a game's frame leaves the GPU in.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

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

// What bilinear scaling of a 320 x 240 picture to 640 x 480 shows at output
// pixel (ox, oy) for the channel at shift, with the edge pixels repeated
// beyond the picture (clamp to edge): output pixel o samples texel
// coordinate (o + 0.5) / 2 - 0.5, weights 3/4 and 1/4 between two texels.
template <typename Pixel>
double bilinear_doubled_channel(Pixel pixel, int ox, int oy, int shift) {
  auto axis = [](int o, int size, int* a, int* b, double* wa) {
    const double t = (o + 0.5) / 2 - 0.5;
    const int i = static_cast<int>(std::floor(t));
    *wa = 1.0 - (t - i);
    *a = std::clamp(i, 0, size - 1);
    *b = std::clamp(i + 1, 0, size - 1);
  };
  int x0, x1, y0, y1;
  double wx, wy;
  axis(ox, 320, &x0, &x1, &wx);
  axis(oy, 240, &y0, &y1, &wy);
  auto c = [&](int x, int y) { return double(display_channel(static_cast<uint16_t>(pixel(x, y) & 0x7FFF), shift)); };
  return wy * (wx * c(x0, y0) + (1 - wx) * c(x1, y0)) + (1 - wy) * (wx * c(x0, y1) + (1 - wx) * c(x1, y1));
}

// Pixels of the last two rows and the last column of a 640 x 480 RGB
// read-back that differ from the clamp-to-edge bilinear model by more than
// tol in a channel; *first describes the first of them.
template <typename Pixel>
int smoothed_edge_mismatches(const unsigned char* rgb, Pixel pixel, int tol, std::string* first) {
  int off = 0;
  for (int o = 0; o < 640; ++o) {
    const int at[3][2] = {{o, 479}, {o, 478}, {639, std::min(o, 479)}};
    for (const auto& p : at)
      for (int ch = 0; ch < 3; ++ch) {
        const double want = bilinear_doubled_channel(pixel, p[0], p[1], ch * 5);
        const int got = rgb[(p[1] * 640 + p[0]) * 3 + ch];
        if (std::abs(got - want) <= tol) continue;
        if (!off++ && first)
          *first = std::to_string(p[0]) + "," + std::to_string(p[1]) + " channel " + std::to_string(ch) + ": " +
                   std::to_string(got) + ", model " + std::to_string(want);
      }
  }
  return off;
}
