// The OpenGL renderer's present of a 24-bit display for the HD movie tests:
// the displayed picture staged as the host frame loop stages it, presented
// into the 640 x 480 window, and what the window's centre then shows (the
// console's grey picture of the fixture, or a solid HD frame whose colour
// names it).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/host_window.h"
#include "fmv_hd_fixture.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"

namespace fmv_fixture {

struct Shown {
  bool hd = false;
  int hd_frame = -1;
  int grey = -1;  // the console picture's value at the centre
};

inline Shown present_24bit() {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  EXPECT_EQ(info.depth24, 1u);
  EXPECT_EQ(info.disabled, 0u);
  EXPECT_EQ(info.width, static_cast<uint32_t>(kW));
  EXPECT_EQ(info.frame_height, static_cast<uint32_t>(kH));
  std::vector<uint32_t> buf(static_cast<size_t>(info.width) * info.frame_height);
  depth24_stage_scanout(&info, buf.data(), info.width);
  EXPECT_EQ(gl_renderer_present_pixels(buf.data(), static_cast<int>(info.width), static_cast<int>(info.frame_height),
                                       0, 0, 640, 480, 0),
            1);
  std::vector<uint8_t> rgb(640 * 480 * 3);
  int w = 0, h = 0;
  EXPECT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h), 1);
  const uint8_t* c = &rgb[(240 * 640 + 320) * 3];
  Shown s;
  if (c[0] == c[1] && c[1] == c[2]) {
    s.grey = c[0];
    return s;
  }
  for (int n = 0; n < 64; ++n) {
    const uint32_t want = colour_of(n);
    if (c[0] == ((want >> 16) & 0xFF) && c[1] == ((want >> 8) & 0xFF) && c[2] == (want & 0xFF)) {
      s.hd = true;
      s.hd_frame = n;
    }
  }
  return s;
}

// The centre cell's block value of console frame f (what the console
// picture shows at the window's centre).
inline int centre_grey(int f) { return block(f, kW / 2 * kTw / kW, kH / 2 * kTh / kH); }

}  // namespace fmv_fixture
