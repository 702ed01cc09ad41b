// A Beetle-layout pack for the demo's sprite, keyed by the CRC-32 of its
// upload and palette as worked out here from the demo's own texel formula
// and palette (tools/demodisc packs the same): index 1 becomes red, index
// 2 blue, index 0 stays a hole.
#pragma once

#include <cstdio>
#include <filesystem>
#include <vector>

#include "../../demo/data_format.h"
#include "base/crc32.h"
#include "texture_fixtures.h"

namespace demo_sprite {

constexpr uint8_t kRed[3] = {255, 0, 0}, kBlue[3] = {0, 0, 255};

// The sprite's upload: 4 words by 16 rows of 4-bit indices, the leftmost
// texel in the low nibble (the demo packs them so).
inline std::vector<uint16_t> sprite_words() {
  std::vector<uint16_t> w(4 * DEMO_SPRITE_H, 0);
  for (int y = 0; y < DEMO_SPRITE_H; ++y)
    for (int x = 0; x < DEMO_SPRITE_W; ++x)
      w[y * 4 + x / 4] |= static_cast<uint16_t>(DEMO_SPRITE_INDEX(x, y) << ((x & 3) * 4));
  return w;
}

// A pack of one image: index 1 red, index 2 blue, index 0 a hole.
inline std::filesystem::path make_pack(const std::filesystem::path& root) {
  const std::vector<uint16_t> words = sprite_words();
  const uint32_t tex = crc32_compute(words.data(), static_cast<uint32_t>(words.size() * 2));
  uint16_t palette[16] = {0, DEMO_SPRITE_COLOUR1, DEMO_SPRITE_COLOUR2};
  const uint32_t pal = crc32_compute(palette, sizeof palette);
  std::vector<uint8_t> rgba(DEMO_SPRITE_W * DEMO_SPRITE_H * 4, 0);
  for (int y = 0; y < DEMO_SPRITE_H; ++y)
    for (int x = 0; x < DEMO_SPRITE_W; ++x) {
      const int i = DEMO_SPRITE_INDEX(x, y);
      if (i == 0) continue;
      uint8_t* p = &rgba[(y * DEMO_SPRITE_W + x) * 4];
      const uint8_t* c = i == 1 ? kRed : kBlue;
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  char name[64];
  std::snprintf(name, sizeof name, "%08x-%08x.png", tex, pal);
  texfix::write_file(root / name, texfix::png_bytes(rgba, DEMO_SPRITE_W, DEMO_SPRITE_H));
  return root;
}

}  // namespace demo_sprite
