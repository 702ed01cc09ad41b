// The PNG encoder: chunk CRCs and the zlib stream checked with zlib's own
// functions, the filtered rows undone by the standard's filter rules, the
// pixels read back with stb_image, and the compression that flat pictures
// get.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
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

std::vector<uint8_t> random_px(int w, int h, int ch, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(size_t(w) * h * ch);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A game-like picture: a gradient in flat bands with a few hard edges.
std::vector<uint8_t> banded_px(int w, int h, int ch) {
  std::vector<uint8_t> v(size_t(w) * h * ch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < ch; ++k)
        v[(size_t(y) * w + x) * ch + k] = static_cast<uint8_t>(k == 3 ? 0xFF : ((x / 8) * 16 + (y / 30) * 40 + k * 50));
  return v;
}

// The Paeth predictor of the PNG standard.
uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

// The picture an IDAT stream holds: inflated by zlib, then each row's
// filter undone by the standard's rules (types 0 to 4).
std::vector<uint8_t> unfiltered(const std::vector<uint8_t>& idat, int w, int h, int ch) {
  const size_t row = size_t(w) * ch;
  std::vector<uint8_t> raw((row + 1) * h + 16);
  uLongf raw_len = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &raw_len, idat.data(), idat.size()), Z_OK);
  EXPECT_EQ(raw_len, (row + 1) * h);
  std::vector<uint8_t> px(row * h);
  for (int y = 0; y < h; ++y) {
    const uint8_t type = raw[y * (row + 1)];
    EXPECT_LE(type, 4) << "row " << y;
    for (size_t i = 0; i < row; ++i) {
      const int a = i >= size_t(ch) ? px[y * row + i - ch] : 0, b = y ? px[(y - 1) * row + i] : 0,
                c = y && i >= size_t(ch) ? px[(y - 1) * row + i - ch] : 0;
      const uint8_t f = raw[y * (row + 1) + 1 + i];
      const int pred = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : paeth(a, b, c);
      px[y * row + i] = static_cast<uint8_t>(f + pred);
    }
  }
  return px;
}

// Signature, IHDR, IDAT, IEND with every chunk's CRC (zlib's crc32 over type
// and data); the stream's pixels by the standard's rules and by stb_image.
void check_file(const std::vector<uint8_t>& png, const std::vector<uint8_t>& px, int w, int h, int ch) {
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
  ASSERT_EQ(cs[0].data.size(), 13u);
  EXPECT_EQ(be32(&cs[0].data[0]), uint32_t(w));
  EXPECT_EQ(be32(&cs[0].data[4]), uint32_t(h));
  EXPECT_EQ(cs[0].data[8], 8) << "bit depth";
  EXPECT_EQ(cs[0].data[9], ch == 4 ? 6 : 2) << "colour type";
  EXPECT_EQ(cs[0].data[10] | cs[0].data[11] | cs[0].data[12], 0);
  EXPECT_TRUE(unfiltered(cs[1].data, w, h, ch) == px) << w << "x" << h << "x" << ch;
  int dw = 0, dh = 0, n = 0;
  unsigned char* back = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &dw, &dh, &n, ch);
  ASSERT_NE(back, nullptr) << stbi_failure_reason();
  EXPECT_EQ(dw, w);
  EXPECT_EQ(dh, h);
  EXPECT_EQ(n, ch);
  EXPECT_EQ(std::memcmp(back, px.data(), px.size()), 0) << w << "x" << h << "x" << ch;
  stbi_image_free(back);
}

TEST(PngWrite, EveryPictureDecodesToItsPixels) {
  struct Case {
    int w, h, ch;
    bool banded;
  };
  // Single pixels and rows, sizes around zlib's 64 KiB output buffer
  // (28 x 771 and 1 x 13107 make 65,535 raw bytes), screen sizes, and
  // pictures that shrink as well as noise that does not.
  const Case cases[] = {{1, 1, 3, false},  {1, 1, 4, false},    {7, 3, 3, false},    {28, 771, 3, false},
                        {85, 256, 3, false}, {1, 13107, 4, false}, {320, 240, 3, false}, {640, 480, 3, false},
                        {320, 240, 3, true}, {256, 256, 4, true},  {1, 500, 3, true},    {1024, 1, 4, false}};
  for (const Case& c : cases) {
    const auto px = c.banded ? banded_px(c.w, c.h, c.ch) : random_px(c.w, c.h, c.ch, c.w * 1000 + c.h);
    check_file(png_encode_channels(px.data(), c.w, c.h, c.ch), px, c.w, c.h, c.ch);
    if (c.ch == 3) check_file(encode(px, c.w, c.h), px, c.w, c.h, 3);
  }
}

// The stream is deflated: a picture of flat bands shrinks to a small part
// of its raw size, and noise grows by no more than zlib's framing.
TEST(PngWrite, FlatPicturesAreCompressed) {
  const auto banded = banded_px(320, 240, 3);
  const auto flat = png_encode_channels(banded.data(), 320, 240, 3);
  EXPECT_LT(flat.size(), 320u * 240 * 3 / 20) << flat.size();
  const auto noise = random_px(320, 240, 3, 3);
  const auto noisy = png_encode_channels(noise.data(), 320, 240, 3);
  EXPECT_LE(noisy.size(), 961u * 240 + 1000) << noisy.size();
  // The IEND CRC is the well-known AE 42 60 82.
  EXPECT_EQ(chunks(flat)[2].crc, 0xAE426082u);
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
