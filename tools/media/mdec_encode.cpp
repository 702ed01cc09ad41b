/*
 * Compresses RGB frames into MDEC run-length halfwords and packs them into movie stream sectors.
 * mdec_encode_frame converts each macroblock to centred YCbCr blocks, and code_block transforms,
 * quantises and run-length codes them one by one onto a shared output. mdec_encode_frame_fit
 * repeats this at rising quant scales until the frame fits a limit, which str_frame_capacity gives
 * for a number of sectors. str_frame_sectors then needs the halfwords together with the scale they
 * were coded at.
 */
#include "mdec_encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace tavmedia {

// Entry 0 divides the DC term alone, without the quant scale; the others are multiplied by it.
const uint8_t kMdecQuantTable[64] = {
    2,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27, 27, 27, 26, 26, 26, 26,
    27, 27, 27, 29, 29, 29, 34, 34, 34, 29, 29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38,
    37, 35, 35, 34, 35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};

// forward_dct computes its own basis, equal to these values divided by 65536 apart from rounding,
// so the two must change together.
const int16_t kMdecIdctMatrix[64] = {
    23170,  23170,  23170,  23170,  23170,  23170,  23170,  23170,
    32138,  27245,  18204,  6392,   -6392,  -18204, -27245, -32138,
    30273,  12539,  -12539, -30273, -30273, -12539, 12539,  30273,
    27245,  -6392,  -32138, -18204, 18204,  32138,  6392,   -27245,
    23170,  -23170, -23170, 23170,  23170,  -23170, -23170, 23170,
    18204,  -32138, 6392,   27245,  -27245, -6392,  32138,  -18204,
    12539,  -30273, 30273,  -12539, -12539, 30273,  -30273, 12539,
    6392,   -18204, 27245,  -32138, 32138,  -27245, 18204,  -6392};

const uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// The MDEC's transform with the matrix above gives pixel = sum B B C / 16
// for the orthonormal DCT basis B, and it scales a dequantised AC level v
// to 2 v q (q = table entry x quant scale) and the DC term d to 16 d q[0];
// so level = 8 X / q and DC = X / q[0] for the orthonormal coefficient X.
void forward_dct(const double in[64], double out[64]) {
  // Filled on the first call and reused by later ones.
  static double basis[8][8];
  static bool ready = false;
  if (!ready) {
    for (int k = 0; k < 8; ++k)
      for (int n = 0; n < 8; ++n)
        basis[k][n] = 0.5 * (k == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * n + 1) * k * M_PI / 16.0);
    ready = true;
  }
  double tmp[64];
  // The transform is separable: rows go into tmp first, then its columns are transformed, taking
  // 1024 products instead of 4096.
  for (int r = 0; r < 8; ++r)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int c = 0; c < 8; ++c) s += basis[u][c] * in[8 * r + c];
      tmp[8 * r + u] = s;
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int r = 0; r < 8; ++r) s += basis[v][r] * tmp[8 * r + u];
      out[8 * v + u] = s;
    }
}

// Halves go away from zero, so both signs quantise alike: 2.5 gives 3 and -2.5 gives -3.
int round_away(double x) { return static_cast<int>(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5)); }

void code_block(const double samples[64], int qscale, std::vector<uint16_t>& out) {
  double coef[64];
  forward_dct(samples, coef);
  // A flat block of value v has coef[0] = 8v, so white luma (127) gives 1016 / 2 = 508 and black
  // (-128) gives -512, both within range.
  const int dc = std::clamp(round_away(coef[0] / kMdecQuantTable[0]), -512, 511);
  out.push_back(static_cast<uint16_t>(qscale << 10 | (dc & 0x3FF)));
  int run = 0;
  // k is the zig-zag position: it indexes the quant table directly, but the row-major coefficients
  // through kZigzag.
  for (int k = 1; k < 64; ++k) {
    const double q = double(kMdecQuantTable[k]) * qscale;
    // A coefficient of 100 at k = 1 with scale 2 gives 800 / 32 = 25.
    const int level = std::clamp(round_away(8.0 * coef[kZigzag[k]] / q), -512, 511);
    if (level == 0) {
      ++run;
      continue;
    }
    // Level 3 after two zeros is 0x0803. The run is at most 62 here, so this halfword can't equal
    // the end-of-block code 0xFE00, whose top six bits are 63.
    out.push_back(static_cast<uint16_t>(run << 10 | (level & 0x3FF)));
    run = 0;
  }
  // Zeros after the last coded level are not written; this code stands for them.
  out.push_back(kMdecEndOfBlock);
}

}  // namespace

std::vector<uint16_t> mdec_encode_frame(const RgbImage& image, int qscale) {
  if (image.width <= 0 || image.height <= 0 || image.width % 16 || image.height % 16 ||
      image.rgb.size() != size_t(image.width) * image.height * 3)
    throw std::invalid_argument("movie frame size must be a non-zero multiple of 16");
  // A scale outside 1-63 is changed silently, so the caller's value may differ from the one in the
  // halfwords.
  qscale = std::clamp(qscale, 1, 63);
  std::vector<uint16_t> out;
  auto px = [&](int x, int y, int c) { return double(image.rgb[(size_t(y) * image.width + x) * 3 + c]); };
  for (int mx = 0; mx < image.width; mx += 16)
    for (int my = 0; my < image.height; my += 16) {
      // The chroma blocks start at zero because the loop adds to them; each luma sample is
      // assigned once.
      double yb[4][64], cr[64] = {}, cb[64] = {};
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
          const double R = px(mx + c, my + r, 0), G = px(mx + c, my + r, 1), B = px(mx + c, my + r, 2);
          const double Y = 0.299 * R + 0.587 * G + 0.114 * B;
          // Pixel r = 3, c = 9 falls in block 1 at row 3, column 1, index 25. Subtracting 128
          // centres luma around zero, as chroma already is.
          yb[(r >> 3) * 2 + (c >> 3)][8 * (r & 7) + (c & 7)] = Y - 128.0;
          // Chroma of the 2x2 pixels is averaged into one sample.
          cb[8 * (r >> 1) + (c >> 1)] += (B - Y) / 1.772 / 4.0;
          cr[8 * (r >> 1) + (c >> 1)] += (R - Y) / 1.402 / 4.0;
        }
      code_block(cr, qscale, out);
      code_block(cb, qscale, out);
      for (auto& b : yb) code_block(b, qscale, out);
    }
  while (out.size() % 64) out.push_back(kMdecEndOfBlock);
  return out;
}

std::vector<uint16_t> mdec_encode_frame_fit(const RgbImage& image, size_t max_halfwords, int* qscale) {
  std::vector<uint16_t> f;
  for (int q = 1; q <= 63; ++q) {
    f = mdec_encode_frame(image, q);
    // At scale 63 the frame is returned even when it is too large, so the caller must check its
    // size; str_frame_sectors throws for it.
    if (f.size() <= max_halfwords || q == 63) {
      if (qscale) *qscale = q;
      return f;
    }
  }
  return f;
}

size_t str_frame_capacity(uint32_t sectors_per_frame) {
  // Ten sectors give (20160 - 8) / 2 = 10076 halfwords; frames padded to multiples of 64 can use
  // 10048 of them.
  return (size_t(sectors_per_frame) * kStrPayloadBytes - kFrameHeaderBytes) / 2;
}

std::vector<Mode2Sector> str_frame_sectors(const std::vector<uint16_t>& halfwords, int qscale, int width, int height,
                                           uint32_t frame_number, uint32_t sectors_per_frame) {
  // The frame header counts 32-bit words, so an odd number of halfwords can't be described; the
  // padding in mdec_encode_frame keeps it even.
  if (halfwords.size() % 2 || halfwords.size() > str_frame_capacity(sectors_per_frame))
    throw std::invalid_argument("movie frame does not fit its sectors");
  Bytes frame(kFrameHeaderBytes + halfwords.size() * 2);
  const uint16_t head[4] = {static_cast<uint16_t>(halfwords.size() / 2), 0x3800, static_cast<uint16_t>(qscale), 0};
  for (int i = 0; i < 4; ++i) {
    frame[2 * i] = static_cast<uint8_t>(head[i]);
    frame[2 * i + 1] = static_cast<uint8_t>(head[i] >> 8);
  }
  for (size_t i = 0; i < halfwords.size(); ++i) {
    frame[kFrameHeaderBytes + 2 * i] = static_cast<uint8_t>(halfwords[i]);
    frame[kFrameHeaderBytes + 2 * i + 1] = static_cast<uint8_t>(halfwords[i] >> 8);
  }
  std::vector<Mode2Sector> out;
  for (uint32_t k = 0; k < sectors_per_frame; ++k) {
    Mode2Sector s;
    s.file = 1;
    s.channel = 0;
    // With the Form 2 bit, cd_encode_mode2 zero-fills the 276 bytes after these 2048.
    s.submode = kSubRealTime | kSubForm2 | kSubData;
    // The zero fill also supplies the last 4 header bytes and any payload the frame doesn't reach.
    s.user.assign(kForm1User, 0);
    uint8_t* h = s.user.data();
    auto put16 = [](uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); };
    auto put32 = [](uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); };
    put16(h + 0, 0x0160);
    put16(h + 2, 0x8001);
    put16(h + 4, k);
    put16(h + 6, sectors_per_frame);
    put32(h + 8, frame_number);
    // Includes the 8-byte frame header but not the padding of the last sector.
    put32(h + 12, static_cast<uint32_t>(frame.size()));
    put16(h + 16, static_cast<uint32_t>(width));
    put16(h + 18, static_cast<uint32_t>(height));
    std::memcpy(h + 20, frame.data(), kFrameHeaderBytes);
    const size_t from = size_t(k) * kStrPayloadBytes;
    // Sectors past the frame's end carry only their header, and the test keeps the unsigned
    // subtraction from wrapping. A 5000-byte frame puts 2016, 2016 and 968 bytes in its first
    // three sectors.
    if (from < frame.size())
      std::memcpy(h + kStrHeaderBytes, frame.data() + from, std::min<size_t>(kStrPayloadBytes, frame.size() - from));
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tavmedia
