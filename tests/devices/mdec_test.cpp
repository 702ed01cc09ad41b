// The MDEC fed with macroblock streams made by a small host-side encoder
// (forward DCT, flat quantisation, run-length coding), read back through the
// data port and DMA channel 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "devio_fixture.h"
#include "psx_cpu.h"
#include "devices/dma.h"
#include "devices/mdec.h"

namespace {

constexpr uint32_t kPort = 0x1F801820u, kStatus = 0x1F801824u;

// JPEG zig-zag order: k-th position as row * 8 + column of the frequency
// matrix (row = vertical frequency).
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

double s(int a) { return a == 0 ? std::sqrt(0.5) : 1.0; }

// The transform matrix the game loads: T[8a + b] = 32768 s(a) cos((2b+1)a pi/16).
std::vector<uint16_t> idct_table() {
  std::vector<uint16_t> t(64);
  for (int a = 0; a < 8; ++a)
    for (int b = 0; b < 8; ++b)
      t[8 * a + b] = static_cast<uint16_t>(static_cast<int16_t>(
          std::lround(std::min(32767.0, 32768.0 * s(a) * std::cos((2 * b + 1) * a * M_PI / 16)))));
  return t;
}

class Stream {
 public:
  std::vector<uint16_t> h;
  // One block of samples (-128..127, row-major) with every table entry 1 and
  // scale 8, so a coefficient v decodes to about 16 v.
  void block(const double px[64]) {
    double f[64];
    for (int v = 0; v < 8; ++v)
      for (int u = 0; u < 8; ++u) {
        double acc = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            acc += px[8 * y + x] * std::cos((2 * y + 1) * v * M_PI / 16) * std::cos((2 * x + 1) * u * M_PI / 16);
        f[8 * v + u] = 0.25 * s(v) * s(u) * acc;
      }
    // The decoder moves each non-zero term 8/16 towards zero; start half a
    // step further out.
    auto q = [](double x) {
      long r = std::lround(x + (x > 0 ? 0.5 : (x < 0 ? -0.5 : 0)));
      return static_cast<int>(std::max(-512L, std::min(511L, r)));
    };
    h.push_back(static_cast<uint16_t>((8u << 10) | (q(f[0]) & 0x3FF)));
    int run = 0;
    for (int k = 1; k < 64; ++k) {
      int c = q(f[kZigzag[k]]);
      if (c == 0) {
        ++run;
        continue;
      }
      h.push_back(static_cast<uint16_t>((run << 10) | (c & 0x3FF)));
      run = 0;
    }
    h.push_back(0xFE00);
  }
  // A 16x16 RGB macroblock (channels 0..255) as Cr, Cb, Y1-Y4.
  void macroblock(const uint8_t rgb[16][16][3]) {
    double y[16][16], cb[8][8] = {}, cr[8][8] = {};
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) {
        double R = rgb[r][c][0], G = rgb[r][c][1], B = rgb[r][c][2];
        y[r][c] = 0.299 * R + 0.587 * G + 0.114 * B - 128;
        cb[r / 2][c / 2] += (-0.1687 * R - 0.3313 * G + 0.5 * B) / 4;
        cr[r / 2][c / 2] += (0.5 * R - 0.4187 * G - 0.0813 * B) / 4;
      }
    double blk[64];
    for (int i = 0; i < 64; ++i) blk[i] = cr[i / 8][i % 8];
    block(blk);
    for (int i = 0; i < 64; ++i) blk[i] = cb[i / 8][i % 8];
    block(blk);
    for (int q = 0; q < 4; ++q) {
      for (int i = 0; i < 64; ++i) blk[i] = y[(q / 2) * 8 + i / 8][(q % 2) * 8 + i % 8];
      block(blk);
    }
  }
  std::vector<uint32_t> words() const {
    std::vector<uint16_t> p = h;
    if (p.size() & 1) p.push_back(0xFE00);
    std::vector<uint32_t> w;
    for (size_t i = 0; i < p.size(); i += 2) w.push_back(p[i] | (static_cast<uint32_t>(p[i + 1]) << 16));
    return w;
  }
};

void load_tables() {
  mdec_write(kPort, 0x40000001u);
  for (int i = 0; i < 32; ++i) mdec_write(kPort, 0x01010101u);
  mdec_write(kPort, 0x60000000u);
  std::vector<uint16_t> t = idct_table();
  for (int i = 0; i < 64; i += 2) mdec_write(kPort, t[i] | (static_cast<uint32_t>(t[i + 1]) << 16));
}

std::vector<uint8_t> decode(uint32_t cmd_flags, const std::vector<uint32_t>& w, size_t out_bytes) {
  mdec_write(kPort, 0x20000000u | cmd_flags | static_cast<uint32_t>(w.size()));
  for (uint32_t x : w) mdec_write(kPort, x);
  std::vector<uint8_t> out;
  while (out.size() < out_bytes) {
    uint32_t x = mdec_read(kPort);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(x >> (8 * i)));
  }
  out.resize(out_bytes);
  return out;
}

void gradient(uint8_t rgb[16][16][3]) {
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      // Constant over each 2x2 square, so chroma subsampling loses nothing.
      int y = r / 2, x = c / 2;
      rgb[r][c][0] = static_cast<uint8_t>(60 + 16 * x);
      rgb[r][c][1] = static_cast<uint8_t>(90 + 10 * y);
      rgb[r][c][2] = static_cast<uint8_t>(200 - 8 * x - 6 * y);
    }
}

class MdecTest : public ::testing::Test {
 protected:
  void SetUp() override { devio::boot(); }
};

TEST_F(MdecTest, StatusAfterResetAndFastPathsChosen) {
  EXPECT_EQ(mdec_read(kStatus), 0x8604FFFFu);
  EXPECT_EQ(mdec_fast_paths_active(), 1);
  mdec_write(kStatus, 0x80000000u);
  EXPECT_EQ(mdec_read(kStatus), 0x8604FFFFu);
  mdec_write(kStatus, 0x40000000u);
  EXPECT_EQ(mdec_read(kStatus), 0x9604FFFFu);  // input requested
}

TEST_F(MdecTest, EmptyDecodeTakesFlagsOnly) {
  mdec_write(kPort, 0x30000000u);
  EXPECT_EQ(mdec_read(kStatus), 0x8404FFFFu);
  EXPECT_EQ(mdec_get_decode_count(), 0u);
  // A command collecting parameters shows the words still missing minus one.
  mdec_write(kPort, 0x40000001u);
  EXPECT_EQ(mdec_read(kStatus) & 0xFFFFu, 31u);
  EXPECT_NE(mdec_read(kStatus) & (1u << 29), 0u);
}

TEST_F(MdecTest, Decodes24And15BitWithinRounding) {
  load_tables();
  uint8_t rgb[16][16][3];
  gradient(rgb);
  Stream st;
  st.macroblock(rgb);
  std::vector<uint8_t> p24 = decode(0x10000000u, st.words(), 768);
  int worst = 0;
  for (int i = 0; i < 256; ++i)
    for (int ch = 0; ch < 3; ++ch)
      worst = std::max(worst, std::abs(p24[3 * i + ch] - rgb[i / 16][i % 16][ch]));
  EXPECT_LE(worst, 4);
  MdecDecodeInfo info;
  mdec_get_decode_info(&info);
  EXPECT_EQ(info.macroblocks, 1u);
  EXPECT_EQ(info.blocks, 6u);
  // An odd stream is padded with 0xFE00, which looks for another Cr block.
  EXPECT_EQ(info.stop_reason, (st.h.size() & 1) ? 2u : 1u);
  EXPECT_EQ(mdec_read(kStatus) & 0x80000000u, 0x80000000u);  // all read

  // 15-bit from the same stream: each channel is (byte + 4) >> 3 of the
  // 24-bit result, bit 15 on request.
  std::vector<uint8_t> p15 = decode(0x18000000u | (1u << 25), st.words(), 512);
  for (int i = 0; i < 256; ++i) {
    uint32_t hw = p15[2 * i] | (p15[2 * i + 1] << 8);
    uint32_t want = 0x8000u;
    for (int ch = 0; ch < 3; ++ch) want |= std::min(31u, (p24[3 * i + ch] + 4u) >> 3) << (5 * ch);
    ASSERT_EQ(hw, want) << i;
  }

  // Signed 24-bit output is the unsigned bytes XOR 0x80.
  std::vector<uint8_t> s24 = decode(0x10000000u | (1u << 26), st.words(), 768);
  for (int i = 0; i < 768; ++i) ASSERT_EQ(s24[i], p24[i] ^ 0x80) << i;
  EXPECT_EQ(mdec_get_decode_count(), 3u);
  EXPECT_EQ(mdec_recently_active(2), 1);
}

TEST_F(MdecTest, DcOnlyMacroblockIsExact) {
  load_tables();
  // Cr, Cb 0; every Y block DC 40 (scale ignored for the DC term).
  Stream st;
  for (int k = 0; k < 6; ++k) {
    st.h.push_back(static_cast<uint16_t>(k < 2 ? 0 : 40));
    st.h.push_back(0xFE00);
  }
  std::vector<uint8_t> p = decode(0x10000000u, st.words(), 768);
  // B0 = 40 x 1 x 16 - 8 = 632; both passes multiply by M[0] = 0x5A82 >> 3.
  const int m0 = 0x5A82 >> 3;
  int t0 = (632 * m0 + 0x4000) >> 15;
  int y = (t0 * m0 + 0x4000) >> 15;
  for (uint8_t b : p) ASSERT_EQ(b, y + 128);
}

TEST_F(MdecTest, ZeroMatrixGivesMidGrey15Bit) {
  Stream st;
  for (int k = 0; k < 6; ++k) {
    st.h.push_back(0x0401);
    st.h.push_back(0xFE00);
  }
  std::vector<uint8_t> p = decode(0x18000000u, st.words(), 512);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(p[2 * i] | (p[2 * i + 1] << 8), 0x4210) << i;
  p = decode(0x18000000u | (1u << 25), st.words(), 512);
  EXPECT_EQ(p[0] | (p[1] << 8), 0xC210);
}

TEST_F(MdecTest, TruncatedStreamsStopWithReason) {
  load_tables();
  Stream st;
  st.h.push_back(0x0401);
  st.h.push_back(0xFE00);  // only a Cr block
  decode(0x10000000u, st.words(), 0);
  MdecDecodeInfo info;
  mdec_get_decode_info(&info);
  EXPECT_EQ(info.stop_reason, 3u);
  EXPECT_EQ(info.macroblocks, 0u);
  EXPECT_EQ(mdec_read(kStatus) & 0x80000000u, 0x80000000u);  // no output
  EXPECT_EQ(mdec_read(kPort), 0u);
  mdec_get_decode_info(&info);
  EXPECT_EQ(info.dma_read_underflows, 1u);
}

TEST_F(MdecTest, DmaChannelsMoveStreamInAndPixelsOut) {
  load_tables();
  uint8_t rgb[16][16][3];
  gradient(rgb);
  Stream st;
  st.macroblock(rgb);
  std::vector<uint32_t> w = st.words();
  const uint32_t in = 0x10000, out = 0x20000;
  devio::set_ram_word(in, 0x30000000u | static_cast<uint32_t>(w.size()));  // 24-bit
  for (size_t i = 0; i < w.size(); ++i) devio::set_ram_word(in + 4 + 4 * static_cast<uint32_t>(i), w[i]);
  std::vector<uint8_t> direct = decode(0x10000000u, w, 768);

  dma_write(0x1F8010F0u, 0x0FFFFFFFu);
  dma_write(0x1F801080u, in);
  dma_write(0x1F801084u, static_cast<uint32_t>(w.size() + 1));
  dma_write(0x1F801088u, 0x01000001u);
  dma_write(0x1F801090u, out);
  dma_write(0x1F801094u, (6u << 16) | 32u);  // 192 words
  dma_write(0x1F801098u, 0x01000200u);
  // The output side pays 14 cycles per word in bursts of 32.
  uint32_t guard = 0;
  while ((dma_read(0x1F801098u) & 0x01000000u) && guard++ < 100000) {
    uint32_t d = dma_cycles_to_internal_event();
    dma_advance(d == 0xFFFFFFFFu ? 1 : d);
  }
  ASSERT_EQ(dma_read(0x1F801098u) & 0x01000000u, 0u);
  EXPECT_EQ(dma_read(0x1F801088u) & 0x01000000u, 0u);
  for (uint32_t i = 0; i < 768; ++i)
    ASSERT_EQ(static_cast<uint8_t>(devio::ram_word(out + (i & ~3u)) >> (8 * (i & 3))), direct[i]) << i;
}

}  // namespace

namespace {

// DC-only sample after both transform passes, before the 9-bit wrap and the
// clamp (as in DcOnlyMacroblockIsExact).
int dc_sample(int dc, int q) {
  const int m0 = 0x5A82 >> 3;
  const int b0 = dc * q * 16 + (dc > 0 ? -8 : dc < 0 ? 8 : 0);
  const int t0 = (b0 * m0 + 0x4000) >> 15;
  return (t0 * m0 + 0x4000) >> 15;
}

void load_flat_tables(uint8_t q) {
  // 0x40000000: the luminance table only, copied to the colour table.
  mdec_write(kPort, 0x40000000u);
  for (int i = 0; i < 16; ++i) mdec_write(kPort, 0x01010101u * q);
  mdec_write(kPort, 0x60000000u);
  std::vector<uint16_t> t = idct_table();
  for (int i = 0; i < 64; i += 2) mdec_write(kPort, t[i] | (static_cast<uint32_t>(t[i + 1]) << 16));
}

// Y = 127 and Cr = 127: red is W(127 + 178) = W(305), which wraps to -207 and
// clamps to -128, so the red byte is 0x00 and not 0xFF. The Cr block is
// quantised with the colour table, which 0x40000000 filled from the
// luminance table.
TEST_F(MdecTest, ColourWrapsBeforeItClampsAndTheColourTableIsACopy) {
  load_flat_tables(4);
  ASSERT_GT(dc_sample(300, 4), 127);
  ASSERT_LT(dc_sample(300, 4), 256);  // saturates to 127 without wrapping
  Stream st;
  const int dc[6] = {300, 0, 300, 300, 300, 300};  // Cr, Cb, Y1-Y4
  for (int k = 0; k < 6; ++k) {
    st.h.push_back(static_cast<uint16_t>(dc[k] & 0x3FF));
    st.h.push_back(0xFE00);
  }
  std::vector<uint8_t> p = decode(0x10000000u, st.words(), 768);
  const int green = 127 + ((((-183 * 127) & ~7) + 128) >> 8);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(p[3 * i + 0], 0x00) << i;
    ASSERT_EQ(p[3 * i + 1], green + 128) << i;
    ASSERT_EQ(p[3 * i + 2], 0xFF) << i;
  }
}

// 8-bit monochrome: one luminance block per macroblock; a sample of -128
// reads as 0x00 unsigned and 0x80 signed.
TEST_F(MdecTest, MonochromeEightBitSigns) {
  load_flat_tables(4);
  ASSERT_LT(dc_sample(-300, 4), -128);
  ASSERT_GE(dc_sample(-300, 4), -256);
  Stream st;
  st.h.push_back(static_cast<uint16_t>(-300 & 0x3FF));
  st.h.push_back(0xFE00);
  std::vector<uint8_t> u = decode(0x08000000u, st.words(), 64);
  for (uint8_t b : u) ASSERT_EQ(b, 0x00);
  std::vector<uint8_t> sg = decode(0x08000000u | (1u << 26), st.words(), 64);
  for (uint8_t b : sg) ASSERT_EQ(b, 0x80);
}

}  // namespace
