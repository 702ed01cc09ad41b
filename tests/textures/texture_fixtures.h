// Folders and images made by the texture tests: a fresh folder per test
// (removed with everything in it), RGBA images written as PNG or JPEG by
// stb_image_write, and raw files.
#pragma once

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace texfix {

inline void append_bytes(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(ctx);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

inline std::vector<uint8_t> png_bytes(const std::vector<uint8_t>& rgba, int w, int h) {
  std::vector<uint8_t> out;
  stbi_write_png_to_func(append_bytes, &out, w, h, 4, rgba.data(), w * 4);
  return out;
}

inline std::vector<uint8_t> jpeg_bytes(int w, int h) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 200);
  std::vector<uint8_t> out;
  stbi_write_jpg_to_func(append_bytes, &out, w, h, 3, rgb.data(), 90);
  return out;
}

// A w x h image whose pixel (x, y) is (x, y, 7, 255) modulo 256.
inline std::vector<uint8_t> gradient(int w, int h) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 7, p[3] = 255;
    }
  }
  return rgba;
}

inline void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void write_text(const std::filesystem::path& p, const std::string& text) {
  write_file(p, std::vector<uint8_t>(text.begin(), text.end()));
}
inline void write_png(const std::filesystem::path& p, int w, int h) { write_file(p, png_bytes(gradient(w, h), w, h)); }

class Folder : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tav_tex_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

}  // namespace texfix
