// A screenshot file against an ARGB picture of the same size, pixel for
// pixel (the alpha byte is not compared).
#pragma once

#include <stb/stb_image.h>

#include <cstdint>
#include <filesystem>
#include <vector>

// Mismatching pixels, or -1 when the file cannot be read or its size is not
// width x height.
inline int screenshot_mismatches(const std::filesystem::path& png, const std::vector<uint32_t>& argb, int width,
                                 int height) {
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 3);
  if (!px) return -1;
  int mismatches = -1;
  if (w == width && h == height && argb.size() == static_cast<size_t>(w) * h) {
    mismatches = 0;
    for (size_t i = 0; i < argb.size(); ++i) {
      const uint32_t want = argb[i];
      const unsigned char* p = px + i * 3;
      mismatches += p[0] != (want >> 16 & 0xFF) || p[1] != (want >> 8 & 0xFF) || p[2] != (want & 0xFF);
    }
  }
  stbi_image_free(px);
  return mismatches;
}
