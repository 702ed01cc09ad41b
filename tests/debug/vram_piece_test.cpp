// The display ring's piece compare and copy against the library's memcmp
// and memcpy: pieces that differ in one pixel at each group's first and
// last byte, in several groups, only in the top bit, or not at all; and
// the written-row count against a bit-by-bit count.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "debug/vram_piece.h"

namespace {

struct Change {
  size_t pixel;  // index of the 16-bit pixel changed, or kNone
  uint16_t flip;
};
constexpr size_t kNone = ~size_t{0};
constexpr size_t kPixels = vram_piece::kBytes / 2;

std::vector<uint16_t> base_piece() {
  std::vector<uint16_t> p(kPixels);
  for (size_t i = 0; i < kPixels; ++i) p[i] = static_cast<uint16_t>(i * 0x9E37u + 0x1234u);
  return p;
}

TEST(VramPiece, CompareAgreesWithTheLibrary) {
  const struct {
    const char* what;
    std::vector<Change> changes;
  } cases[] = {
      {"equal", {{kNone, 0}}},
      {"first pixel", {{0, 1}}},
      {"last pixel of the first group", {{63, 0x8000}}},
      {"first pixel of the second group", {{64, 1}}},
      {"last pixel of the second group", {{127, 0x0100}}},
      {"first pixel of the third group", {{128, 1}}},
      {"middle of the third group", {{150, 0x00FF}}},
      {"first pixel of the last group", {{192, 0x4000}}},
      {"last pixel", {{255, 1}}},
      {"only the top bit", {{200, 0x8000}}},
      {"second and fourth groups", {{70, 2}, {250, 4}}},
      {"every group", {{10, 1}, {80, 1}, {140, 1}, {210, 1}}},
  };
  const std::vector<uint16_t> a = base_piece();
  for (const auto& c : cases) {
    std::vector<uint16_t> b = a;
    for (const Change& ch : c.changes)
      if (ch.pixel != kNone) b[ch.pixel] ^= ch.flip;
    const bool want = std::memcmp(a.data(), b.data(), vram_piece::kBytes) == 0;
    EXPECT_EQ(want, c.changes[0].pixel == kNone) << c.what;  // the table itself
    EXPECT_EQ(vram_piece::same_library(a.data(), b.data()), want) << c.what;
#ifdef TAV_VRAM_PIECE_WIDE
    if (vram_piece::wide_available()) {
      EXPECT_EQ(vram_piece::same_wide(a.data(), b.data()), want) << c.what;
      EXPECT_EQ(vram_piece::same_wide(b.data(), a.data()), want) << c.what;
    }
#endif
  }
}

// The compare of some groups against memcmp of those groups alone: a
// change in one group is seen exactly when the set holds that group.
TEST(VramPiece, GroupCompareSeesTheGroupsOfItsSetAlone) {
  const size_t changed[] = {0, 63, 64, 127, 128, 191, 192, 255};
  const std::vector<uint16_t> a = base_piece();
  for (const size_t pixel : changed) {
    std::vector<uint16_t> b = a;
    b[pixel] ^= 0x0401;
    for (uint32_t set = 1; set < 16; ++set) {
      bool want = true;
      for (uint32_t g = 0; g < 4; ++g)
        if (set >> g & 1u)
          want = want && std::memcmp(a.data() + g * 64, b.data() + g * 64, vram_piece::kGroupBytes) == 0;
      EXPECT_EQ(want, !(set >> (pixel / 64) & 1u)) << "the table itself";
      EXPECT_EQ(vram_piece::same_groups_library(a.data(), b.data(), set), want) << pixel << " set " << set;
#ifdef TAV_VRAM_PIECE_WIDE
      if (vram_piece::wide_available()) {
        EXPECT_EQ(vram_piece::same_groups_wide(a.data(), b.data(), set), want) << pixel << " set " << set;
        if ((set & (set - 1)) == 0) {
          const size_t at = static_cast<size_t>(__builtin_ctz(set)) * 64;
          EXPECT_EQ(vram_piece::same_group_wide(reinterpret_cast<const __m256i*>(a.data() + at),
                                                reinterpret_cast<const __m256i*>(b.data() + at)),
                    want)
              << pixel << " group " << at / 64;
        }
      }
#endif
    }
  }
}

TEST(VramPiece, WideCopyIsAByteCopy) {
#ifdef TAV_VRAM_PIECE_WIDE
  if (!vram_piece::wide_available()) GTEST_SKIP() << "no 32-byte vectors";
  const std::vector<uint16_t> a = base_piece();
  // Offset by one pixel on both sides: the steps need no alignment.
  std::vector<uint16_t> src(kPixels + 2, 0), dst(kPixels + 2, 0xBEEF);
  std::memcpy(src.data() + 1, a.data(), vram_piece::kBytes);
  vram_piece::copy_wide(dst.data() + 1, src.data() + 1);
  EXPECT_EQ(std::memcmp(dst.data() + 1, a.data(), vram_piece::kBytes), 0);
  EXPECT_EQ(dst[0], 0xBEEF);  // nothing outside the piece
  EXPECT_EQ(dst[kPixels + 1], 0xBEEF);
#else
  GTEST_SKIP() << "no 32-byte vector build";
#endif
}

TEST(VramPiece, BitCountCountsEveryRow) {
  const uint64_t words[] = {0, 1, 0x8000000000000000ull, ~0ull, 0x5555555555555555ull, 0xF0F0F0F00F0F0F0Full,
                            0x0000FFFF00000001ull, 0x123456789ABCDEF0ull};
  for (const uint64_t w : words) {
    uint32_t n = 0;
    for (int b = 0; b < 64; ++b) n += (w >> b) & 1u;
    EXPECT_EQ(vram_piece::bit_count(w), n) << std::hex << w;
#ifdef TAV_VRAM_PIECE_WIDE
    if (vram_piece::wide_available()) { EXPECT_EQ(vram_piece::bit_count_hw(w), n) << std::hex << w; }
#endif
  }
}

}  // namespace
