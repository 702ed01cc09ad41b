// CRC-32 (IEEE 802.3): the check value, continuation, and the eight-byte
// path against a bit-at-a-time model at every length and split.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "base/crc32_pieces.h"

namespace {

// The definition, one bit at a time.
uint32_t model_crc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

TEST(CoreServices, Crc32IsTheStandardOneAndContinues) {
  const char* text = "123456789";
  EXPECT_EQ(crc32_compute(text, 9), 0xCBF43926u);
  uint32_t crc = crc32_update(0xFFFFFFFFu, text, 4);
  crc = crc32_update(crc, text + 4, 5);
  EXPECT_EQ(crc ^ 0xFFFFFFFFu, 0xCBF43926u);
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
  EXPECT_EQ(crc32_compute(text, 0), 0u);
}

TEST(CoreServices, Crc32EightBytePathMatchesTheBitwiseModelAtEveryLengthAndSplit) {
  std::vector<uint8_t> data(77);
  uint32_t x = 0x12345678u;
  for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  for (size_t n = 0; n <= data.size(); ++n) {
    ASSERT_EQ(crc32_compute(data.data(), static_cast<uint32_t>(n)), model_crc(data.data(), n)) << n;
    for (size_t cut = 0; cut <= n; cut += 3) {
      uint32_t c = crc32_update(0xFFFFFFFFu, data.data(), static_cast<uint32_t>(cut));
      c = crc32_update(c, data.data() + cut, static_cast<uint32_t>(n - cut));
      ASSERT_EQ(~c, model_crc(data.data(), n)) << n << " split at " << cut;
    }
  }
}

// Long buffers go through the carry-less folding path where the CPU has
// it: every length from 0 to 700 at every start offset within 16 bytes,
// and split anywhere, against the bit-at-a-time model.
TEST(CoreServices, Crc32FoldingPathMatchesTheBitwiseModelAtEveryLengthAndOffset) {
  std::vector<uint8_t> data(720);
  uint32_t x = 0xCAFEF00Du;
  for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  for (size_t off = 0; off < 16; ++off)
    for (size_t n = 0; n + off <= 700; ++n)
      ASSERT_EQ(crc32_compute(data.data() + off, static_cast<uint32_t>(n)), model_crc(data.data() + off, n))
          << n << " bytes at offset " << off;
  for (size_t cut = 0; cut <= 700; cut += 7) {
    uint32_t c = crc32_update(0xFFFFFFFFu, data.data(), static_cast<uint32_t>(cut));
    c = crc32_update(c, data.data() + cut, static_cast<uint32_t>(700 - cut));
    ASSERT_EQ(~c, model_crc(data.data(), 700)) << "split at " << cut;
  }
  std::vector<uint8_t> big(1u << 20, 0xA5);
  EXPECT_EQ(crc32_compute(big.data(), static_cast<uint32_t>(big.size())), model_crc(big.data(), big.size()));
}

}  // namespace

// Joining and summing in pieces, against the bit-at-a-time CRC of the whole.
TEST(CrcPieces, TheJoinOfTwoCrcsIsTheCrcOfTheirConcatenation) {
  std::vector<uint8_t> data(70000);
  uint32_t x = 12345;
  for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  const uint32_t whole = model_crc(data.data(), data.size());
  for (size_t cut : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}, size_t{69999}, size_t{70000}}) {
    const uint32_t a = model_crc(data.data(), cut), b = model_crc(data.data() + cut, data.size() - cut);
    EXPECT_EQ(tav_base::crc32_combine(a, b, data.size() - cut), whole) << "cut at " << cut;
  }
}

TEST(CrcPieces, PiecesOnThreadsGiveTheWholeCrcAndAShortPieceFailsTheSum) {
  std::vector<uint8_t> data(5u << 20);  // above the size a buffer is cut into pieces
  uint32_t x = 99;
  for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  const uint32_t whole = model_crc(data.data(), data.size());
  EXPECT_EQ(tav_base::crc32_of_buffer(data.data(), data.size()), whole);
  EXPECT_EQ(tav_base::crc32_of_buffer(data.data(), 9), model_crc(data.data(), 9));
  for (unsigned pieces : {1u, 3u, 8u}) {
    uint32_t crc = 0;
    ASSERT_TRUE(tav_base::crc32_in_pieces(data.size(), pieces, [&](uint64_t from, uint64_t to, uint32_t* c) {
      *c = model_crc(data.data() + from, to - from);
      return true;
    }, &crc));
    EXPECT_EQ(crc, whole) << pieces << " pieces";
  }
  uint32_t crc = 7;
  EXPECT_FALSE(tav_base::crc32_in_pieces(data.size(), 4, [&](uint64_t from, uint64_t to, uint32_t* c) {
    *c = model_crc(data.data() + from, to - from);
    return from == 0;  // every later piece comes up short
  }, &crc));
  EXPECT_EQ(crc, 7u);
}
