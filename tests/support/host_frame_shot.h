// One host frame's present captured as the window was composed (before the
// swap) through the present shot, decoded to RGB rows top to bottom. The
// picture must be w x h; otherwise the test fails and gets black pixels.
#pragma once

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/host_present.h"
#include "app/present_shot.h"

inline std::vector<uint8_t> host_frame_shot(const std::string& dir, int want_w, int want_h) {
  present_shot_set_folder(dir.c_str());
  present_shot_set_refused(0);
  const int seq = present_shot_seq();
  EXPECT_EQ(present_shot_request("frame.png"), 1);
  host_frame_present();
  EXPECT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_ok(), 1);
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load((dir + "/frame.png").c_str(), &w, &h, &n, 3);
  const size_t bytes = static_cast<size_t>(want_w) * want_h * 3;
  std::vector<uint8_t> rgb;
  if (px && w == want_w && h == want_h) rgb.assign(px, px + bytes);
  stbi_image_free(px);
  EXPECT_EQ(rgb.size(), bytes) << w << " x " << h;
  if (rgb.empty()) rgb.resize(bytes);
  return rgb;
}
