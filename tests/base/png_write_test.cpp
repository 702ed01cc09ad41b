// The PNG encoder: stored-block layout at the block boundaries, chunk CRCs
// and the zlib checksum checked with zlib's own functions, and the pixels
// read back with stb_image.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "base/png_writer.h"

namespace {

std::vector<uint8_t> encode(const std::vector<uint8_t>& rgb, int w, int h) {
  FILE* f = tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(png_write_channels(f, rgb.data(), w, h, 3), 1);
  long n = ftell(f);
  std::vector<uint8_t> out(static_cast<size_t>(n));
  rewind(f);
  EXPECT_EQ(fread(out.data(), 1, out.size(), f), out.size());
  fclose(f);
  return out;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
  uint32_t crc;
};

std::vector<Chunk> chunks(const std::vector<uint8_t>& png) {
  std::vector<Chunk> out;
  size_t at = 8;
  while (at + 12 <= png.size()) {
    uint32_t len = be32(&png[at]);
    Chunk c;
    c.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
    c.data.assign(png.begin() + at + 8, png.begin() + at + 8 + len);
    c.crc = be32(&png[at + 8 + len]);
    out.push_back(c);
    at += 12 + len;
  }
  EXPECT_EQ(at, png.size());
  return out;
}

std::vector<uint8_t> random_rgb(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size_t(w) * h * 3);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Every chunk's CRC (zlib's crc32 over type and data), and the zlib stream's
// Adler-32 over the filtered rows.
void check_integrity(const std::vector<uint8_t>& png, const std::vector<uint8_t>& rgb, int w, int h) {
  static const uint8_t sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(std::memcmp(png.data(), sig, 8), 0);
  auto cs = chunks(png);
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].type, "IHDR");
  EXPECT_EQ(cs[1].type, "IDAT");
  EXPECT_EQ(cs[2].type, "IEND");
  for (const Chunk& c : cs) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(c.type.data()), 4);
    if (!c.data.empty()) crc = crc32(crc, c.data.data(), static_cast<uInt>(c.data.size()));
    EXPECT_EQ(c.crc, crc) << c.type;
  }
  std::vector<uint8_t> raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgb.begin() + size_t(y) * w * 3, rgb.begin() + size_t(y + 1) * w * 3);
  }
  const auto& idat = cs[1].data;
  uLong adler = adler32(1, raw.data(), static_cast<uInt>(raw.size()));
  EXPECT_EQ(be32(&idat[idat.size() - 4]), adler);
  // zlib's own inflate agrees with the raw rows.
  std::vector<uint8_t> back(raw.size() + 16);
  uLongf back_len = back.size();
  ASSERT_EQ(uncompress(back.data(), &back_len, idat.data(), idat.size()), Z_OK);
  back.resize(back_len);
  EXPECT_EQ(back, raw);
}

TEST(PngWrite, OnePixelHasOneFinalStoredBlockOfFourBytes) {
  std::vector<uint8_t> rgb = {0x12, 0x34, 0x56};
  auto png = encode(rgb, 1, 1);
  auto cs = chunks(png);
  ASSERT_EQ(cs.size(), 3u);
  const auto& idat = cs[1].data;
  ASSERT_EQ(idat.size(), 15u);  // 2 + 5 + 4 + 4
  EXPECT_EQ(idat[0], 0x78);
  EXPECT_EQ(idat[1], 0x01);
  EXPECT_EQ(idat[2], 0x01);  // BFINAL, stored
  EXPECT_EQ(idat[3] | (idat[4] << 8), 4);
  EXPECT_EQ(idat[5] | (idat[6] << 8), 0xFFFB);
  EXPECT_EQ(idat[7], 0);  // filter byte
  EXPECT_EQ(idat[8], 0x12);
  // The IEND CRC is the well-known AE 42 60 82.
  EXPECT_EQ(cs[2].crc, 0xAE426082u);
  EXPECT_EQ(be32(cs[0].data.data()), 1u);
  EXPECT_EQ(cs[0].data[8], 8);
  EXPECT_EQ(cs[0].data[9], 2);
  check_integrity(png, rgb, 1, 1);
}

TEST(PngWrite, BlockBoundaries) {
  struct Case {
    int w, h;
    std::vector<std::pair<int, uint32_t>> blocks;  // (BFINAL, LEN)
  };
  // 28 x 771: raw size (28 * 3 + 1) * 771 = 65535 exactly, one block;
  // 85 x 256: 65536 bytes, a full block and a final one of 1 byte.
  const Case cases[] = {
      {28, 771, {{1, 65535}}},
      {85, 256, {{0, 65535}, {1, 1}}},
      {320, 240, {{0, 65535}, {0, 65535}, {0, 65535}, {1, 961 * 240 - 3 * 65535}}},
  };
  for (const Case& c : cases) {
    auto rgb = random_rgb(c.w, c.h, c.w * 1000 + c.h);
    auto png = encode(rgb, c.w, c.h);
    auto idat = chunks(png)[1].data;
    size_t at = 2;
    for (auto [final_bit, len] : c.blocks) {
      ASSERT_LT(at + 5, idat.size());
      EXPECT_EQ(idat[at], final_bit) << c.w << "x" << c.h;
      EXPECT_EQ(uint32_t(idat[at + 1] | (idat[at + 2] << 8)), len);
      EXPECT_EQ(uint32_t(idat[at + 3] | (idat[at + 4] << 8)), (~len) & 0xFFFF);
      at += 5 + len;
    }
    EXPECT_EQ(at + 4, idat.size());
    check_integrity(png, rgb, c.w, c.h);
  }
}

TEST(PngWrite, StbImageDecodesTheSamePixels) {
  for (auto [w, h] : {std::pair{320, 240}, {7, 3}, {640, 480}}) {
    auto rgb = random_rgb(w, h, 7u + w);
    auto png = encode(rgb, w, h);
    int dw = 0, dh = 0, n = 0;
    unsigned char* px = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &dw, &dh, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(std::memcmp(px, rgb.data(), rgb.size()), 0);
    stbi_image_free(px);
  }
}

TEST(PngWrite, RgbaPicturesCarryTheirAlpha) {
  // 1 x 1: the IDAT holds 2 + 5 + 5 + 4 bytes, colour type 6.
  const uint8_t one[4] = {0x12, 0x34, 0x56, 0x8F};
  auto cs = chunks(png_encode_channels(one, 1, 1, 4));
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].data[9], 6);
  const std::vector<uint8_t> idat1 = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x8F};
  ASSERT_EQ(cs[1].data.size(), 16u);
  EXPECT_TRUE(std::equal(idat1.begin(), idat1.end(), cs[1].data.begin()));
  // 1 x 13107: (1 * 4 + 1) * 13107 = 65535 bytes, one final block.
  std::vector<uint8_t> px = random_rgb(4, 13107, 5);
  px.resize(size_t(4) * 13107);
  const auto png = png_encode_channels(px.data(), 1, 13107, 4);
  const auto idat = chunks(png)[1].data;
  EXPECT_EQ(idat[2], 1);
  EXPECT_EQ(idat[3] | (idat[4] << 8), 65535);
  EXPECT_EQ(idat.size(), 2u + 5 + 65535 + 4);
  int dw = 0, dh = 0, n = 0;
  unsigned char* back = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &dw, &dh, &n, 4);
  ASSERT_NE(back, nullptr) << stbi_failure_reason();
  EXPECT_EQ(n, 4);
  EXPECT_EQ(std::memcmp(back, px.data(), px.size()), 0);
  stbi_image_free(back);
}

TEST(PngWrite, RefusesBadArguments) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  uint8_t px[12] = {};
  EXPECT_EQ(png_write_channels(nullptr, px, 1, 1, 3), 0);
  EXPECT_EQ(png_write_channels(f, nullptr, 1, 1, 3), 0);
  EXPECT_EQ(png_write_channels(f, px, 0, 1, 3), 0);
  EXPECT_EQ(png_write_channels(f, px, 1, -1, 3), 0);
  EXPECT_EQ(png_write_channels(f, px, 1, 1, 2), 0);
  EXPECT_EQ(png_write_channels(f, px, 1, 1, 5), 0);
  // A picture whose stream would not fit a chunk length.
  EXPECT_EQ(png_write_channels(f, px, 40000, 40000, 3), 0);
  EXPECT_EQ(ftell(f), 0);  // nothing written for any of them
  fclose(f);
}

}  // namespace
