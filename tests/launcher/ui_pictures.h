// Shared by the launcher window tests: a private X server for the suite,
// a screenshot compared with its reference picture in tests/launcher/ref/
// (checked by eye once), channel by channel, and two shots compared in a
// rectangle.
#pragma once

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "../support/xvfb.h"

namespace uipic {

// Starts the server and points SDL at it (null display on failure).
inline Xvfb* start_display() {
  Xvfb* x = new Xvfb();
  if (!x->ok()) return x;
  setenv("DISPLAY", x->display().c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("WAYLAND_DISPLAY");
  return x;
}
inline void stop_display(Xvfb*& x) {
  unsetenv("DISPLAY");
  delete x;
  x = nullptr;
}

// The largest channel difference of two pictures inside a rectangle; 255
// when either is missing or their sizes differ.
inline int largest_difference(const std::string& a_png, const std::string& b_png, int x0, int y0, int x1, int y1) {
  int aw = 0, ah = 0, bw = 0, bh = 0, n = 0;
  unsigned char* a = stbi_load(a_png.c_str(), &aw, &ah, &n, 3);
  unsigned char* b = stbi_load(b_png.c_str(), &bw, &bh, &n, 3);
  int worst = a && b && aw == bw && ah == bh ? 0 : 255;
  for (int y = y0; worst < 255 && y < y1 && y < ah; ++y)
    for (int x = x0; x < x1 && x < aw; ++x)
      for (int k = 0; k < 3; ++k) {
        const size_t i = (static_cast<size_t>(y) * aw + x) * 3 + k;
        worst = std::max(worst, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
      }
  stbi_image_free(a);
  stbi_image_free(b);
  return worst;
}

// Every channel of the shot within `tolerance` of ref/<name>.png; a
// missing or differing picture leaves the candidate in the build folder
// (launcher_ui_<name>.png) to inspect.
inline void expect_matches(const std::string& shot, const std::string& name, int tolerance,
                           const std::string& context = "") {
  int w = 0, h = 0, n = 0, rw = 0, rh = 0;
  unsigned char* got = stbi_load(shot.c_str(), &w, &h, &n, 3);
  ASSERT_NE(got, nullptr) << name << context;
  const std::string ref = std::string(TAVRUN_SOURCE_DIR) + "/tests/launcher/ref/" + name + ".png";
  const std::string candidate = "launcher_ui_" + name + ".png";
  unsigned char* want = stbi_load(ref.c_str(), &rw, &rh, &n, 3);
  int worst = want ? 0 : 255, at = -1;
  if (want && (rw != w || rh != h)) worst = 255;
  if (want && rw == w && rh == h)
    for (int i = 0; i < w * h * 3; ++i) {
      const int d = std::abs(static_cast<int>(got[i]) - static_cast<int>(want[i]));
      if (d > worst) worst = d, at = i / 3;
    }
  if (worst > tolerance) stbi_write_png(candidate.c_str(), w, h, 3, got, w * 3);
  EXPECT_LE(worst, tolerance) << name << ": worst pixel at " << (at >= 0 ? at % w : -1) << ","
                              << (at >= 0 ? at / w : -1) << "; candidate " << candidate;
  stbi_image_free(got);
  stbi_image_free(want);
}

}  // namespace uipic
