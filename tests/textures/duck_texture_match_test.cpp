// Draw matching and copy tracking of a DuckStation-layout pack over a VRAM
// buffer made by the test. Keys are built by hand from the test's own VRAM
// words, hashed as plain runs of words; the expected parts are worked out
// from the key geometry.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "duck_pack_fixture.h"

namespace {

using duck_tex::Rect;

struct P {
  uint64_t entry;
  int32_t u, v, w, h;
  bool operator==(const P&) const = default;
};
std::ostream& operator<<(std::ostream& o, const P& p) {
  return o << "#" << p.entry << "(" << p.u << "," << p.v << " " << p.w << "x" << p.h << ")";
}

class DuckTextureMatchTest : public texfix::DuckPack {
 protected:
  // The XXH3 of `count` words from (x, y) taken as one run.
  uint64_t run_hash(uint32_t x, uint32_t y, uint32_t count) const {
    return duck_texture_hash_words_le(&vram_[y * 1024 + x], count);
  }
  uint64_t rect_hash(uint32_t x, uint32_t y, uint32_t w, uint32_t h) const {
    std::vector<uint16_t> words;
    for (uint32_t r = 0; r < h; ++r)
      words.insert(words.end(), vram_.begin() + (y + r) * 1024 + x, vram_.begin() + (y + r) * 1024 + x + w);
    return duck_texture_hash_words_le(words.data(), words.size());
  }
  // A 4-bit key over the full 16-entry palette at (0, 480).
  DuckTextureKey p4_key(uint8_t kind) const {
    DuckTextureKey k{};
    k.kind = kind;
    k.mode = 0;
    k.palette_max = 15;
    k.palette_hash = run_hash(0, 480, 16);
    return k;
  }
  DuckTextureKey page_key(uint16_t ox, uint16_t oy, uint16_t aw, uint16_t ah) const {
    DuckTextureKey k = p4_key(1);
    k.width = 64, k.height = 256, k.offset_x = ox, k.offset_y = oy, k.apply_width = aw, k.apply_height = ah;
    k.texture_hash = rect_hash(320 + ox / 4, oy, aw / 4, ah);
    return k;
  }
  // The 4-bit upload of 16 x 64 words at (320, 0), a 64 x 64 texel texture.
  DuckTextureKey upload_key() const {
    DuckTextureKey k = p4_key(0);
    k.width = 16, k.height = 64, k.apply_width = 64, k.apply_height = 64;
    k.texture_hash = rect_hash(320, 0, 16, 64);
    return k;
  }
  void add(const DuckTextureKey& k, const std::string& name) {
    ASSERT_TRUE(duck_tex::valid_key(k)) << name;
    duck_tex::add_entry(*pack_, k, dir_ / name);
  }
  HdTextureDrawQuery query(uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1) const {
    HdTextureDrawQuery q{};
    q.page_x = 320, q.page_y = 0, q.mode = 0, q.u_min = u0, q.u_max = u1, q.v_min = v0, q.v_max = v1;
    q.clut_x = 0, q.clut_y = 480, q.vram = vram_.data(), q.vram_words = vram_.size();
    return q;
  }
  int match(const HdTextureDrawQuery& q, std::vector<P>* parts, int semi = 0, size_t capacity = 64) {
    DuckTextureMatch out[64];
    size_t n = 99;
    const int r = duck_texture_pack_match_parts(pack_, &q, semi, out, capacity, &n);
    parts->clear();
    for (size_t i = 0; i < n; ++i)
      parts->push_back({out[i].entry, out[i].part_u, out[i].part_v, out[i].part_width, out[i].part_height});
    last_path_ = n ? out[0].path : "";
    return r;
  }
  std::string last_path_;
};

TEST_F(DuckTextureMatchTest, QueryRectangles) {
  struct Case {
    uint16_t page_x, page_y;
    uint8_t mode, u0, u1, v0, v1;
    bool ok;
    Rect r;
  } cases[] = {
      {64, 0, 0, 5, 10, 2, 2, true, {65, 2, 2, 1}},
      {128, 256, 1, 0, 255, 0, 255, true, {128, 256, 128, 256}},
      {896, 0, 1, 3, 3, 0, 0, true, {897, 0, 1, 1}},  // the 8-bit page just fits
      {896, 0, 2, 0, 0, 0, 0, false, {}},             // a 15-bit page past the right edge
      {960, 0, 1, 0, 0, 0, 0, false, {}},
      {64, 128, 0, 0, 0, 0, 0, false, {}},
      {32, 0, 0, 0, 0, 0, 0, false, {}},
      {64, 0, 0, 10, 5, 0, 0, false, {}},
      {64, 0, 0, 0, 0, 9, 8, false, {}},
      {64, 0, 3, 0, 0, 0, 0, false, {}},
  };
  for (const Case& c : cases) {
    HdTextureDrawQuery q{};
    q.page_x = c.page_x, q.page_y = c.page_y, q.mode = c.mode, q.u_min = c.u0, q.u_max = c.u1, q.v_min = c.v0,
    q.v_max = c.v1, q.vram = vram_.data(), q.vram_words = vram_.size();
    Rect r{};
    EXPECT_EQ(duck_tex::query_rect(&q, &r), c.ok) << c.page_x << "," << c.page_y << " mode " << int(c.mode);
    if (c.ok) {
      EXPECT_TRUE(r.x == c.r.x && r.y == c.r.y && r.width == c.r.width && r.height == c.r.height);
      continue;
    }
    size_t n = 7;
    EXPECT_EQ(duck_texture_pack_match_parts(pack_, &q, 0, nullptr, 0, &n), 0);
    EXPECT_EQ(n, 0u);
  }
  HdTextureDrawQuery q = query(0, 0, 0, 0);
  q.vram_words = kDuckVramWords - 1;
  Rect r{};
  EXPECT_FALSE(duck_tex::query_rect(&q, &r));
  size_t n = 0;
  EXPECT_EQ(duck_texture_pack_match_parts(pack_, &q, 0, nullptr, 1, &n), -1);  // null out with room
  EXPECT_EQ(duck_texture_pack_match_parts(nullptr, &q, 0, nullptr, 0, &n), -1);
  EXPECT_EQ(duck_texture_pack_match_parts(pack_, &q, 0, nullptr, 0, nullptr), -1);
}

TEST_F(DuckTextureMatchTest, OnlyTheIntactPiecesOfAnUploadYieldParts) {
  add(upload_key(), "up.png");
  pack_->config.MaxVRAMWriteSplits = 1;
  ASSERT_EQ(track(320, 0, 16, 64), 1);
  std::vector<P> parts;
  ASSERT_EQ(match(query(0, 63, 0, 63), &parts), 1);
  EXPECT_EQ(parts, (std::vector<P>{{1, 0, 0, 64, 64}}));
  DuckTextureMatch one{};
  const HdTextureDrawQuery inner = query(8, 20, 8, 20);
  EXPECT_EQ(duck_texture_pack_match(pack_, &inner, &one), 1);
  EXPECT_EQ(one.entry, 1u);
  EXPECT_EQ(std::string(one.path), (dir_ / "up.png").string());

  // Words 324..327 of rows 16..23 (texels 16..31) are written over: four
  // pieces stay, each giving its own part, upper rows first.
  duck_texture_pack_invalidate(pack_, 324, 16, 4, 8);
  ASSERT_EQ(match(query(0, 63, 0, 63), &parts), 1);
  EXPECT_EQ(parts, (std::vector<P>{{1, 0, 0, 64, 16}, {1, 0, 16, 16, 8}, {1, 32, 16, 32, 8}, {1, 0, 24, 64, 40}}));
  const HdTextureDrawQuery whole = query(0, 63, 0, 63), lower = query(40, 50, 30, 40);
  EXPECT_EQ(duck_texture_pack_match_draw(pack_, &whole, 0, &one), 0);
  EXPECT_EQ(one.entry, 0u);  // cleared
  // A box inside one piece is covered by it alone.
  EXPECT_EQ(duck_texture_pack_match_draw(pack_, &lower, 0, &one), 1);
  EXPECT_EQ(one.part_v, 30);
  EXPECT_EQ(one.part_height, 11);
  EXPECT_EQ(one.origin_u, 0);
}

TEST_F(DuckTextureMatchTest, SearchesAreRememberedUntilTheirPageOrPaletteIsWritten) {
  add(upload_key(), "up.png");
  ASSERT_EQ(track(320, 0, 16, 64), 1);
  std::vector<P> parts;
  ASSERT_EQ(match(query(0, 63, 0, 63), &parts), 1);
  duck_tex::Source& s = *pack_->sources.front();
  ASSERT_TRUE(s.sampled);
  s.sampled = false;
  ASSERT_EQ(match(query(0, 63, 0, 63), &parts), 1);
  EXPECT_FALSE(s.sampled);  // answered from the match cache
  ASSERT_EQ(match(query(0, 63, 0, 63), &parts, 1), 1);  // a semi-transparent draw is its own search
  EXPECT_TRUE(s.sampled);
  s.sampled = false;

  // Asked with room for too few parts: refused, though the answer is kept.
  pack_->config.MaxVRAMWriteSplits = 1;
  duck_texture_pack_invalidate(pack_, 320, 30, 16, 1);  // row 30 goes: two pieces
  s.sampled = false;
  EXPECT_EQ(match(query(0, 63, 0, 63), &parts, 0, 1), -1);
  EXPECT_TRUE(parts.empty());
  EXPECT_TRUE(s.sampled);
  s.sampled = false;
  EXPECT_EQ(match(query(0, 63, 0, 63), &parts, 0, 64), 1);
  EXPECT_EQ(parts, (std::vector<P>{{1, 0, 0, 64, 30}, {1, 0, 31, 64, 33}}));
  EXPECT_FALSE(s.sampled);

  // A new palette word, written where the palette row lies.
  vram_[480 * 1024 + 3] ^= 0x5555;
  duck_texture_pack_invalidate(pack_, 3, 480, 1, 1);
  EXPECT_EQ(match(query(0, 63, 0, 63), &parts), 0);
  EXPECT_TRUE(s.sampled);
}

TEST_F(DuckTextureMatchTest, TexpageBeforeUploadThenTheLargerImage) {
  add(upload_key(), "up.png");
  add(page_key(0, 0, 32, 32), "small.png");
  add(page_key(0, 0, 64, 64), "large.png");
  ASSERT_EQ(track(320, 0, 16, 64), 1);
  std::vector<P> parts;
  ASSERT_EQ(match(query(0, 15, 0, 15), &parts), 1);
  EXPECT_EQ(parts, (std::vector<P>{{3, 0, 0, 16, 16}, {2, 0, 0, 16, 16}, {1, 0, 0, 16, 16}}));
  EXPECT_EQ(last_path_, (dir_ / "large.png").string());
  // Three parts cover the box: no single one is the draw's.
  DuckTextureMatch one{};
  const HdTextureDrawQuery q = query(0, 15, 0, 15);
  EXPECT_EQ(duck_texture_pack_match_draw(pack_, &q, 0, &one), 2);
  // A box the small image does not reach leaves it out.
  ASSERT_EQ(match(query(40, 50, 40, 50), &parts), 1);
  EXPECT_EQ(parts, (std::vector<P>{{3, 40, 40, 11, 11}, {1, 40, 40, 11, 11}}));
}

TEST_F(DuckTextureMatchTest, TheFileForTheDrawsTransparencyWins) {
  DuckTextureKey semi = page_key(0, 0, 64, 64);
  semi.semi_transparent = 1;
  add(semi, "semi.png");
  add(page_key(0, 0, 64, 64), "opaque.png");
  std::vector<P> parts;
  ASSERT_EQ(match(query(0, 63, 0, 63), &parts, 1), 1);
  EXPECT_EQ(parts.size(), 1u);
  EXPECT_EQ(last_path_, (dir_ / "semi.png").string());
  ASSERT_EQ(match(query(0, 63, 0, 63), &parts, 0), 1);
  EXPECT_EQ(parts.size(), 1u);
  EXPECT_EQ(last_path_, (dir_ / "opaque.png").string());
}

TEST_F(DuckTextureMatchTest, PalettesAreHashedOverTheRangeTheKeyNames) {
  struct Case {
    uint8_t mode;
    uint16_t clut_x;
    uint8_t lo, hi;
    uint32_t words;  // hashed from clut_x; 0 for a palette no key can match
  } cases[] = {
      {1, 960, 0, 255, 64},   // full 8-bit range cut at the edge of VRAM
      {1, 512, 0, 255, 256},
      {0, 1008, 2, 5, 4},     // reduced: from entry 0, max - min + 1 words
      {0, 16, 0, 15, 16},
      {1, 1000, 0, 255, 0},   // not a multiple of 16
      {0, 1000, 0, 15, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " clut_x " << c.clut_x);
    duck_texture_pack_destroy(pack_);
    ASSERT_EQ(duck_texture_pack_create(dir_.c_str(), &pack_, nullptr, 0), 1);
    const uint32_t t = hd_texels_per_word(c.mode);
    DuckTextureKey k{};
    k.kind = 1, k.mode = c.mode, k.width = uint16_t(256 / t), k.height = 256, k.apply_width = 64,
    k.apply_height = 64, k.palette_min = c.lo, k.palette_max = c.hi;
    k.texture_hash = rect_hash(320, 0, 64 / t, 64);
    // With no words to hash, key on the first 16 words: they must not match.
    k.palette_hash = run_hash(c.clut_x, 100, c.words ? c.words : 16);
    add(k, "p.png");
    HdTextureDrawQuery q = query(0, 63, 0, 63);
    q.mode = c.mode, q.clut_x = c.clut_x, q.clut_y = 100;
    std::vector<P> parts;
    EXPECT_EQ(match(q, &parts), c.words ? 1 : 0);
    if (!c.words) continue;
    // A word just past the range changes nothing; the last one in it does.
    if (c.clut_x + c.words < 1024) {
      vram_[100 * 1024 + c.clut_x + c.words] ^= 1;
      q.u_max = 62;  // a new search
      EXPECT_EQ(match(q, &parts), 1);
    }
    vram_[100 * 1024 + c.clut_x + c.words - 1] ^= 1;
    q.u_max = 61;
    EXPECT_EQ(match(q, &parts), 0);
  }
}

TEST_F(DuckTextureMatchTest, PageRegionHashesAreKeptUpToTheConfiguredNumber) {
  add(page_key(0, 0, 64, 64), "page.png");
  for (uint64_t limit : {uint64_t(0), uint64_t(256)}) {
    SCOPED_TRACE(limit);
    pack_->hash_cache_limit = limit;
    pack_->hash_cache.clear();
    pack_->match_cache.clear();
    std::vector<P> parts;
    ASSERT_EQ(match(query(0, 63, 0, 63), &parts), 1);
    EXPECT_EQ(pack_->hash_cache.size(), limit ? 1u : 0u);
    // A word changed behind the tracking's back: only a region hashed
    // afresh sees it.
    vram_[5 * 1024 + 321] ^= 1;
    EXPECT_EQ(match(query(0, 62, 0, 63), &parts), limit ? 1 : 0);
    vram_[5 * 1024 + 321] ^= 1;
  }
  // A write into the region forgets its hash.
  duck_texture_pack_invalidate(pack_, 330, 10, 1, 1);
  EXPECT_TRUE(pack_->hash_cache.empty());
  EXPECT_TRUE(pack_->match_cache.empty());
}

TEST_F(DuckTextureMatchTest, AmbiguousEntriesLeaveTheDrawAlone) {
  add(page_key(0, 0, 64, 64), "a.png");
  add(page_key(0, 0, 64, 64), "b.png");
  ASSERT_TRUE(pack_->entries[0].ambiguous);
  std::vector<P> parts;
  EXPECT_EQ(match(query(0, 63, 0, 63), &parts), 2);
  EXPECT_TRUE(parts.empty());
  DuckTextureMatch one{};
  const HdTextureDrawQuery q = query(0, 10, 0, 10);
  EXPECT_EQ(duck_texture_pack_match_draw(pack_, &q, 0, &one), 2);
}

TEST_F(DuckTextureMatchTest, TooManyCandidatesRefuseTheDrawAndNoteItOnce) {
  // A 15-bit upload of 1 x 300 words; keys of heights 1..n over it.
  const uint32_t cases[][2] = {{65, 0}, {257, 1}};
  for (auto [n, noted] : cases) {
    SCOPED_TRACE(n);
    duck_texture_pack_destroy(pack_);
    ASSERT_EQ(duck_texture_pack_create(dir_.c_str(), &pack_, nullptr, 0), 1);
    ASSERT_EQ(track(0, 0, 1, 300), 1);
    for (uint32_t i = 1; i <= n; ++i) {
      DuckTextureKey k{};
      k.kind = 0, k.mode = 2, k.width = 1, k.height = 300, k.apply_width = 1, k.apply_height = uint16_t(i);
      k.texture_hash = rect_hash(0, 0, 1, 300);
      add(k, std::to_string(i) + "h.png");
    }
    HdTextureDrawQuery q = query(0, 0, 0, 255);
    q.page_x = 0, q.mode = 2;
    std::vector<P> parts;
    EXPECT_EQ(match(q, &parts), -1);
    EXPECT_TRUE(parts.empty());
    q.v_max = 254;
    EXPECT_EQ(match(q, &parts), -1);
    const std::string note = "page candidate geometry/hash budget exceeded";
    EXPECT_EQ(pack_->notes, noted ? note : "");
  }
}

class DuckTextureCopyTest : public DuckTextureMatchTest {
 protected:
  int begin(uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, uint32_t w, uint32_t h) {
    pending_ = {sx, sy, dx, dy, w, h};
    return duck_texture_pack_begin_copy(pack_, sx, sy, dx, dy, w, h, vram_.data(), vram_.size());
  }
  // Carries out the announced copy in VRAM and ends it.
  int end() {
    auto [sx, sy, dx, dy, w, h] = pending_;
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c) vram_[(dy + r) * 1024 + dx + c] = vram_[(sy + r) * 1024 + sx + c];
    return duck_texture_pack_end_copy(pack_, vram_.data(), vram_.size());
  }
  struct U {
    Rect piece, source;
    uint32_t splits;
  };
  std::vector<U> uploads() const {
    std::vector<U> out;
    for (const auto& u : pack_->uploads) out.push_back({u.rect, u.source->rect, u.splits});
    return out;
  }
  static bool same(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  }
  std::array<uint32_t, 6> pending_{};
};

TEST_F(DuckTextureCopyTest, AnUploadHoldingTheDestinationIsCapturedAgain) {
  pack_->config.ConvertCopiesToWrites = true;
  ASSERT_EQ(track(0, 0, 64, 64), 1);
  const uint64_t before = pack_->sources.front()->hash;
  ASSERT_EQ(begin(512, 0, 16, 16, 16, 16), 1);
  EXPECT_TRUE(pack_->uploads.empty());
  const uint64_t rev = duck_texture_pack_revision(pack_);
  ASSERT_EQ(end(), 1);
  ASSERT_EQ(pack_->uploads.size(), 1u);
  EXPECT_TRUE(same(pack_->uploads[0].rect, Rect{0, 0, 64, 64}));
  const uint64_t after = pack_->uploads[0].source->hash;
  EXPECT_EQ(after, rect_hash(0, 0, 64, 64));
  EXPECT_NE(after, before);
  EXPECT_EQ(duck_texture_pack_revision(pack_), rev + 1);
  EXPECT_EQ(pack_->snapshot_bytes, 2u * 64 * 64);
  EXPECT_EQ(end(), 0);  // nothing pending any more
}

TEST_F(DuckTextureCopyTest, CopiesThatOnlyOverlapOrLeaveVramAreWrites) {
  struct Case {
    uint32_t sx, dx, dy, w;
    uint32_t splits;
    int begun;
    std::vector<Rect> left;  // pieces after the copy
  } cases[] = {
      {512, 56, 0, 16, 0, 1, {}},                                  // overlaps: dropped by the write
      {512, 56, 0, 16, 1, 1, {{0, 16, 64, 48}, {0, 0, 56, 16}}},  // split instead
      {1020, 16, 16, 8, 0, 0, {}},                                 // the source crosses the edge
      {512, 100, 100, 16, 0, 1, {{0, 0, 64, 64}}},                 // elsewhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx);
    duck_texture_pack_reset_tracking(pack_);
    pack_->config.ConvertCopiesToWrites = true;
    pack_->config.MaxVRAMWriteSplits = uint16_t(c.splits);
    ASSERT_EQ(track(0, 0, 64, 64), 1);
    EXPECT_EQ(begin(c.sx, 0, c.dx, c.dy, c.w, 16), c.begun);
    if (c.begun) EXPECT_EQ(end(), 1);
    else EXPECT_EQ(duck_texture_pack_end_copy(pack_, vram_.data(), vram_.size()), 0);
    const auto got = uploads();
    ASSERT_EQ(got.size(), c.left.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(same(got[i].piece, c.left[i])) << i;
  }
  EXPECT_EQ(duck_texture_pack_begin_copy(pack_, 0, 0, 0, 0, 1, 1, vram_.data(), vram_.size() - 1), 0);
  EXPECT_EQ(duck_texture_pack_begin_copy(nullptr, 0, 0, 0, 0, 1, 1, vram_.data(), vram_.size()), 0);
}

TEST_F(DuckTextureCopyTest, APieceComesBackWithItsSplitsOverANewSnapshot) {
  pack_->config.ConvertCopiesToWrites = true;
  pack_->config.MaxVRAMWriteSplits = 1;
  ASSERT_EQ(track(0, 0, 64, 64), 1);
  duck_texture_pack_invalidate(pack_, 0, 0, 64, 8);  // leaves (0, 8, 64, 56), splits 1
  ASSERT_EQ(begin(512, 0, 16, 16, 16, 16), 1);
  ASSERT_EQ(end(), 1);
  const auto got = uploads();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(same(got[0].piece, Rect{0, 8, 64, 56}));
  EXPECT_TRUE(same(got[0].source, Rect{0, 0, 64, 64}));
  EXPECT_EQ(got[0].splits, 1u);
  EXPECT_EQ(pack_->uploads[0].source->hash, rect_hash(0, 0, 64, 64));

  // Without ConvertCopiesToWrites the copy only writes.
  pack_->config.ConvertCopiesToWrites = false;
  const uint64_t rev = duck_texture_pack_revision(pack_);
  ASSERT_EQ(begin(512, 0, 16, 16, 16, 16), 1);
  EXPECT_TRUE(pack_->uploads.empty());
  EXPECT_EQ(end(), 1);
  EXPECT_TRUE(pack_->uploads.empty());
  EXPECT_EQ(duck_texture_pack_revision(pack_), rev + 2);  // the write, then the end
}

TEST_F(DuckTextureCopyTest, AReloadTakesOverTheTracking) {
  pack_->config.MaxVRAMWriteSplits = 1;
  ASSERT_EQ(track(0, 0, 64, 64), 1);
  duck_texture_pack_invalidate(pack_, 16, 16, 8, 48);  // three pieces of one Source
  ASSERT_EQ(pack_->uploads.size(), 3u);
  DuckTexturePack* next = nullptr;
  ASSERT_EQ(duck_texture_pack_create(dir_.c_str(), &next, nullptr, 0), 1);
  ASSERT_EQ(duck_texture_pack_copy_tracking(next, pack_), 1);
  ASSERT_EQ(next->uploads.size(), 3u);
  ASSERT_EQ(next->sources.size(), 1u);
  EXPECT_EQ(next->snapshot_bytes, 2u * 64 * 64);
  for (const auto& u : next->uploads) EXPECT_EQ(u.source, next->sources.front());
  EXPECT_NE(next->sources.front(), pack_->sources.front());
  EXPECT_EQ(next->sources.front()->words, pack_->sources.front()->words);
  // The new pack matches through what the old one tracked, after the old
  // one is gone.
  duck_texture_pack_destroy(pack_);
  pack_ = next;
  DuckTextureKey k{};
  k.kind = 0, k.mode = 2, k.width = 64, k.height = 64, k.apply_width = 64, k.apply_height = 64;
  k.texture_hash = rect_hash(0, 0, 64, 64);
  add(k, "c16.png");
  HdTextureDrawQuery q = query(0, 15, 0, 15);
  q.page_x = 0, q.mode = 2;
  std::vector<P> parts;
  ASSERT_EQ(match(q, &parts), 1);
  EXPECT_EQ(parts, (std::vector<P>{{1, 0, 0, 16, 16}}));

  // A budget that cannot hold the snapshots refuses and changes nothing.
  DuckTexturePack* small = nullptr;
  ASSERT_EQ(duck_texture_pack_create(dir_.c_str(), &small, nullptr, 0), 1);
  small->snapshot_budget = 2u * 64 * 64 - 1;
  const uint64_t rev = duck_texture_pack_revision(small);
  EXPECT_EQ(duck_texture_pack_copy_tracking(small, pack_), 0);
  EXPECT_TRUE(small->uploads.empty());
  EXPECT_EQ(duck_texture_pack_revision(small), rev);
  duck_texture_pack_destroy(small);
  // Onto itself: nothing happens.
  const uint64_t own = duck_texture_pack_revision(pack_);
  EXPECT_EQ(duck_texture_pack_copy_tracking(pack_, pack_), 1);
  EXPECT_EQ(duck_texture_pack_revision(pack_), own);
  EXPECT_EQ(duck_texture_pack_copy_tracking(nullptr, pack_), 0);
}

}  // namespace
