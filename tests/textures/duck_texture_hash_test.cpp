// XXH3-64 of VRAM words against values computed independently: the little-
// endian byte streams were written out by a script and hashed with
// `xxhsum -H3` from Debian's xxhash package.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../runtime/textures/duck_texture_internal.h"
#include "textures/duck_texture_hash.h"

namespace {

constexpr uint64_t kEmptyHash = 0x2D06800538D394C2ull;

std::vector<uint16_t> pattern_run(size_t n) {
  std::vector<uint16_t> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = uint16_t(i * 40503 + 7);
  return w;
}

// Word (x, y) of the test VRAM.
uint16_t vram_word(uint32_t x, uint32_t y) { return uint16_t(x * 31 + y * 1031 + 5); }

std::vector<uint16_t> pattern_vram(size_t words = kDuckVramWords) {
  std::vector<uint16_t> v(words, 0);
  for (uint32_t y = 0; y < 512; ++y)
    for (uint32_t x = 0; x < 1024; ++x) v[y * 1024 + x] = vram_word(x, y);
  return v;
}

TEST(DuckTextureHash, RunsOfWordsMatchTheOneShotHash) {
  uint16_t one = 0;
  EXPECT_EQ(duck_texture_hash_words_le(nullptr, 0), kEmptyHash);
  EXPECT_EQ(duck_texture_hash_words_le(&one, 0), kEmptyHash);
  EXPECT_EQ(duck_texture_hash_words_le(nullptr, 1), 0u);

  // The word 0x1234 is the bytes 34 12, read from an odd address.
  unsigned char bytes[3] = {0xEE, 0x34, 0x12};
  EXPECT_EQ(duck_texture_hash_words_le(bytes + 1, 1), 0xB5FADA9396AFC87Bull);

  // One whole chunk, and a run that spans three chunks of the stack buffer.
  std::vector<uint16_t> run = pattern_run(3000);
  EXPECT_EQ(duck_texture_hash_words_le(run.data(), 1024), 0x82D640E24CFBEA70ull);
  EXPECT_EQ(duck_texture_hash_words_le(run.data(), 3000), 0x4447D5C5999B41DBull);
}

TEST(DuckTextureHash, AtMostOneVramOfWords) {
  std::vector<uint16_t> vram = pattern_vram(kDuckVramWords + 1);
  EXPECT_EQ(duck_texture_hash_words_le(vram.data(), kDuckVramWords), 0x7F413186BAB25D83ull);
  EXPECT_EQ(duck_texture_hash_words_le(vram.data(), kDuckVramWords + 1), 0u);
}

TEST(DuckTextureHash, RectanglesStayInsideVram) {
  std::vector<uint16_t> vram = pattern_vram();
  const uint16_t* v = vram.data();
  const size_t n = vram.size();
  EXPECT_EQ(duck_texture_hash_rect(v, n, 960, 7, 64, 5), 0x3B34A4C45FA43F98ull);
  EXPECT_EQ(duck_texture_hash_rect(v, n, 0, 511, 1024, 1), 0x173264DDA19BD5CCull);
  EXPECT_EQ(duck_texture_hash_rect(v, n, 0, 0, 1024, 512), 0x7F413186BAB25D83ull);

  struct Refused {
    const uint16_t* vram;
    size_t words;
    uint16_t x, y, w, h;
  } refused[] = {
      {v, n, 961, 7, 64, 5},        // one word past the right edge: no wrap
      {v, n, 0, 511, 1024, 2},      // one row past the bottom
      {v, n - 1, 0, 0, 1, 1},       // a VRAM one word short
      {nullptr, n, 0, 0, 1, 1},
      {v, n, 0, 0, 0, 1},
      {v, n, 0, 0, 1, 0},
      {v, n, 65535, 0, 2, 1},       // x + width overflowing 16 bits
  };
  for (const Refused& r : refused)
    EXPECT_EQ(duck_texture_hash_rect(r.vram, r.words, r.x, r.y, r.w, r.h), 0u)
        << r.x << "," << r.y << " " << r.w << "x" << r.h << " of " << r.words;
}

TEST(DuckTextureHash, OneRowRectangleAndSnapshotRowHashLikeTheirRun) {
  std::vector<uint16_t> vram = pattern_vram();
  const uint64_t run = duck_texture_hash_words_le(vram.data() + 300 * 1024 + 100, 200);
  EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 100, 300, 200, 1), run);

  duck_tex::Source src;
  src.rect = {100, 300, 200, 1};
  src.words.assign(vram.begin() + 300 * 1024 + 100, vram.begin() + 300 * 1024 + 300);
  EXPECT_EQ(duck_tex::snapshot_hash(src, {0, 0, 200, 1}), run);
}

TEST(DuckTextureHash, SnapshotSubRectangle) {
  duck_tex::Source src;
  src.rect = {500, 20, 40, 6};
  for (uint32_t i = 0; i < 40 * 6; ++i) src.words.push_back(uint16_t(i * 7 + 3));
  // Rows 1..4, columns 3..12 of the 40-word-wide snapshot.
  EXPECT_EQ(duck_tex::snapshot_hash(src, {3, 1, 10, 4}), 0x4B93C2F7263993FCull);
  EXPECT_EQ(duck_tex::snapshot_hash(src, {3, 1, 10, 0}), kEmptyHash);
}

}  // namespace
