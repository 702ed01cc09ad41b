// HD movie folders for tests: console frames whose thumbnails differ
// widely, index files built from them the way the offline tool does, and
// HD frames as solid PNG colours that encode their frame numbers.
#pragma once

#include <stb/stb_image_write.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fmv_fixture {

inline constexpr int kW = 320, kH = 240;
inline constexpr int kTw = 8, kTh = 6;

// Console frame f: grey blocks, one per thumbnail cell, of a value hashed
// from the frame and the cell, so that two frames differ by about 85 in
// the mean and the thumbnail of a frame is exactly its block values.
inline int block(int f, int i, int j) {
  return static_cast<int>((static_cast<uint32_t>(i * 31 + j * 57 + f * 97 + 11) * 2654435761u) >> 24);
}

inline std::vector<uint32_t> console_frame(int f) {
  std::vector<uint32_t> px(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t v = static_cast<uint32_t>(block(f, x * kTw / kW, y * kTh / kH));
      px[y * kW + x] = 0xFF000000u | v << 16 | v << 8 | v;
    }
  return px;
}

// The thumbnail the way the index tool makes it: the mean luminance of
// each cell of the whole picture (region = reference = the picture).
inline std::vector<uint8_t> thumbnail(const std::vector<uint32_t>& px) {
  std::vector<uint8_t> t(kTw * kTh);
  for (int j = 0; j < kTh; ++j)
    for (int i = 0; i < kTw; ++i) {
      uint64_t sum = 0, n = 0;
      for (int y = j * kH / kTh; y < (j + 1) * kH / kTh; ++y)
        for (int x = i * kW / kTw; x < (i + 1) * kW / kTw; ++x) {
          const uint32_t p = px[y * kW + x];
          sum += (77 * ((p >> 16) & 0xFF) + 150 * ((p >> 8) & 0xFF) + 29 * (p & 0xFF)) / 256;
          ++n;
        }
      t[j * kTw + i] = static_cast<uint8_t>(sum / n);
    }
  return t;
}

inline void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct Index {
  const char* magic = "FMVHD003";
  uint32_t frames = 20, hd_per = 1, rate_num = 0, rate_den = 1;
  int32_t lba_first = 100, lba_last = 10000;
  int32_t sector_base = 100;
  std::vector<int32_t> sectors;  // empty: sector_base + 10 f
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b(magic, magic + 8);
    for (uint32_t v : {frames, static_cast<uint32_t>(kTw), static_cast<uint32_t>(kTh), hd_per, rate_num, rate_den,
                       static_cast<uint32_t>(kW), static_cast<uint32_t>(kH), 0u, 0u, 0u, 0u})
      put32(b, v);
    const bool v3 = std::strcmp(magic, "FMVHD003") == 0;
    if (v3) put32(b, static_cast<uint32_t>(lba_first)), put32(b, static_cast<uint32_t>(lba_last));
    for (uint32_t f = 0; f < frames; ++f) {
      const std::vector<uint8_t> t = thumbnail(console_frame(static_cast<int>(f % 20)));
      b.insert(b.end(), t.begin(), t.end());
    }
    if (v3)
      for (uint32_t f = 0; f < frames; ++f) put32(b, static_cast<uint32_t>(sectors.empty() ? sector_base + 10 * static_cast<int32_t>(f) : sectors[f]));
    return b;
  }
};

inline uint32_t colour_of(int hd_frame) { return 0xFF000000u | static_cast<uint32_t>(hd_frame * 9 + 20) << 8 | 0x40; }

// Writes root/name/index.bin and hd_frames solid frames of w x h; false
// when a file cannot be written.
inline bool write_movie(const std::filesystem::path& root, const std::string& name, const Index& idx, int hd_frames,
                        int w = 16, int h = 12) {
  std::filesystem::create_directories(root / name / "frames");
  const std::vector<uint8_t> b = idx.bytes();
  std::ofstream(root / name / "index.bin", std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                                    static_cast<std::streamsize>(b.size()));
  for (int f = 0; f < hd_frames; ++f) {
    const uint32_t c = colour_of(f);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
      rgb[i] = static_cast<uint8_t>(c >> 16), rgb[i + 1] = static_cast<uint8_t>(c >> 8), rgb[i + 2] = static_cast<uint8_t>(c);
    char n[32];
    std::snprintf(n, sizeof n, "%06d.png", f);
    if (!stbi_write_png((root / name / "frames" / n).c_str(), w, h, 3, rgb.data(), w * 3)) return false;
  }
  return true;
}

}  // namespace fmv_fixture
