// Texture dumping of a DuckStation-layout pack: uses recorded from draws,
// the names and pixels of the PNGs written, thresholds, page dumps, the
// reduced palette range, the use budget, the pacing of checkpoints (on a
// clock the test sets) and the reporting of writer failures.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "duck_pack_fixture.h"

namespace {

namespace fs = std::filesystem;

uint64_t g_now = 0;
uint64_t test_clock() { return g_now; }

class DuckTextureDumpTest : public texfix::DuckPack {
 protected:
  void SetUp() override {
    texfix::DuckPack::SetUp();
    pack_->clock = test_clock;
    g_now = 0;
    pack_->next_checkpoint = 1000000000ull;
  }
  HdTextureDrawQuery draw(uint8_t mode, uint16_t page_x, uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1,
                          uint16_t clut_x = 0, uint16_t clut_y = 480) const {
    HdTextureDrawQuery q{};
    q.page_x = page_x, q.page_y = 0, q.mode = mode, q.u_min = u0, q.u_max = u1, q.v_min = v0, q.v_max = v1;
    q.clut_x = clut_x, q.clut_y = clut_y, q.vram = vram_.data(), q.vram_words = vram_.size();
    return q;
  }
  int offer(const HdTextureDrawQuery& q, int semi = 0) {
    char error[128] = "";
    const int r = duck_texture_pack_dump_draw(pack_, &q, semi, error, sizeof error);
    error_ = error;
    return r;
  }
  int flush() {
    char error[128] = "";
    const int r = duck_texture_pack_flush_dumps(pack_, error, sizeof error);
    error_ = error;
    return r;
  }
  std::set<std::string> dumps() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "dumps", ec)) out.insert(e.path().filename().string());
    return out;
  }
  std::vector<uint8_t> pixels(const std::string& file, int* w, int* h) const {
    std::ifstream f(dir_ / "dumps" / file, std::ios::binary);
    std::vector<uint8_t> png((std::istreambuf_iterator<char>(f)), {});
    int n = 0;
    unsigned char* px = stbi_load_from_memory(png.data(), int(png.size()), w, h, &n, 4);
    if (!px) return {};
    std::vector<uint8_t> out(px, px + size_t(*w) * *h * 4);
    stbi_image_free(px);
    return out;
  }
  static std::string name_of(const DuckTextureKey& k) {
    char buf[kDuckTextureNameMax];
    EXPECT_EQ(duck_texture_format_name(&k, buf, sizeof buf), 1);
    return std::string(buf) + ".png";
  }
  uint16_t& at(uint32_t x, uint32_t y) { return vram_[y * 1024 + x]; }
  std::string error_;
};

TEST_F(DuckTextureDumpTest, AUseIsDumpedUnderItsKeyWithThePaletteColours) {
  pack_->config.ReducePaletteRange = false;
  ASSERT_EQ(track(0, 0, 64, 256), 1);
  // A 16 x 16 texel use at word (2, 10): texels 8..23, rows 10..25.
  ASSERT_EQ(offer(draw(0, 0, 8, 23, 10, 25)), 1);
  ASSERT_EQ(flush(), 1) << error_;
  DuckTextureKey k{};
  k.kind = 0, k.mode = 0, k.width = 64, k.height = 256, k.offset_x = 8, k.offset_y = 10, k.apply_width = 16,
  k.apply_height = 16, k.palette_min = 0, k.palette_max = 15;
  k.texture_hash = duck_texture_hash_rect(vram_.data(), vram_.size(), 0, 0, 64, 256);
  k.palette_hash = duck_texture_hash_rect(vram_.data(), vram_.size(), 0, 480, 16, 1);
  EXPECT_EQ(dumps(), std::set<std::string>{name_of(k)});
  int w = 0, h = 0;
  const std::vector<uint8_t> px = pixels(name_of(k), &w, &h);
  ASSERT_EQ(w, 16);
  ASSERT_EQ(h, 16);
  // Texel (x, y) is nibble (x % 4) of word (2 + x / 4, 10 + y), looked up
  // in the palette row; each 5-bit channel c becomes (c * 255 + 15) / 31.
  for (int y = 0; y < 16; y += 5) {
    for (int x = 0; x < 16; x += 3) {
      const uint16_t word = at(2 + x / 4, 10 + y);
      const uint16_t colour = at((word >> (4 * (x % 4))) & 15, 480);
      const uint8_t* p = &px[(size_t(y) * 16 + x) * 4];
      EXPECT_EQ(p[0], ((colour & 31) * 255 + 15) / 31) << x << "," << y;
      EXPECT_EQ(p[2], (((colour >> 10) & 31) * 255 + 15) / 31);
      EXPECT_EQ(p[3], colour == 0 ? 0 : 255);
    }
  }
  EXPECT_EQ(pack_->dumped_count, 1u);
  // The same texture tracked and drawn again is not dumped twice.
  duck_texture_pack_reset_tracking(pack_);
  ASSERT_EQ(track(0, 0, 64, 256), 1);
  ASSERT_EQ(offer(draw(0, 0, 8, 23, 10, 25)), 1);
  ASSERT_EQ(flush(), 1);
  EXPECT_EQ(pack_->dumped_count, 1u);
}

TEST_F(DuckTextureDumpTest, DrawsOfOnePaletteGrowOneUse) {
  ASSERT_EQ(track(320, 0, 16, 64), 1);
  // Words (0, 0, 4, 16) and (4, 0, 4, 16) of the upload.
  EXPECT_EQ(offer(draw(0, 320, 0, 15, 0, 15)), 1);
  EXPECT_EQ(offer(draw(0, 320, 16, 31, 0, 15)), 1);
  EXPECT_EQ(offer(draw(0, 320, 16, 31, 0, 15)), 0);
  EXPECT_EQ(offer(draw(0, 320, 16, 31, 0, 15), 1), 1);  // now semi-transparent
  const auto& uses = pack_->sources.front()->uses;
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0].rect.x, 0u);
  EXPECT_EQ(uses[0].rect.width, 8u);
  EXPECT_EQ(uses[0].rect.height, 16u);
  EXPECT_TRUE(uses[0].semi_transparent);
  // Another palette is another use, and another dump.
  EXPECT_EQ(offer(draw(0, 320, 0, 15, 0, 15, 32, 480)), 1);
  EXPECT_EQ(pack_->usage_records, 2u);
  ASSERT_EQ(flush(), 1);
  EXPECT_EQ(dumps().size(), 2u);
  EXPECT_EQ(pack_->usage_records, 0u);
  // A palette that no draw can have records nothing.
  EXPECT_EQ(offer(draw(0, 320, 0, 15, 0, 15, 40, 480)), 0);
}

TEST_F(DuckTextureDumpTest, SmallUsesAndDirectColourAreNotDumpedByDefault) {
  ASSERT_EQ(track(320, 0, 16, 64), 1);
  ASSERT_EQ(track(640, 0, 64, 64), 1);
  EXPECT_EQ(offer(draw(0, 320, 0, 11, 0, 15)), 1);   // 3 words: 12 texels wide
  ASSERT_EQ(flush(), 1);
  EXPECT_TRUE(dumps().empty());
  EXPECT_EQ(offer(draw(0, 320, 0, 15, 20, 35)), 1);  // 4 words: 16 texels
  ASSERT_EQ(flush(), 1);
  EXPECT_EQ(dumps().size(), 1u);
  // 15-bit: nothing recorded, but the upload counts as sampled.
  pack_->sources.back()->sampled = false;
  EXPECT_EQ(offer(draw(2, 640, 0, 31, 0, 31)), 0);
  EXPECT_TRUE(pack_->sources.back()->sampled);
  EXPECT_TRUE(pack_->sources.back()->uses.empty());
  pack_->config.DumpC16Textures = true;
  EXPECT_EQ(offer(draw(2, 640, 0, 31, 0, 31)), 1);
  ASSERT_EQ(flush(), 1);
  EXPECT_EQ(dumps().size(), 2u);
}

TEST_F(DuckTextureDumpTest, FullTexturePagesAreDumpedWhole) {
  pack_->config.DumpTexturePages = true;
  pack_->config.DumpFullTexturePages = true;
  pack_->config.ReducePaletteRange = false;
  EXPECT_EQ(offer(draw(0, 128, 4, 7, 4, 7)), 1);
  ASSERT_EQ(pack_->page_sources.size(), 1u);
  ASSERT_EQ(flush(), 1);
  const auto names = dumps();
  ASSERT_EQ(names.size(), 1u);
  DuckTextureKey k{};
  ASSERT_EQ(duck_texture_parse_name(names.begin()->c_str(), &k), 1);
  EXPECT_EQ(k.kind, 1);
  EXPECT_EQ(k.width, 64);
  EXPECT_EQ(k.height, 256);
  EXPECT_EQ(k.offset_x, 0);
  EXPECT_EQ(k.offset_y, 0);
  EXPECT_EQ(k.apply_width, 256);
  EXPECT_EQ(k.apply_height, 256);
  EXPECT_EQ(k.texture_hash, duck_texture_hash_rect(vram_.data(), vram_.size(), 128, 0, 64, 256));
  int w = 0, h = 0;
  EXPECT_EQ(pixels(*names.begin(), &w, &h).size(), 256u * 256 * 4);
  // A write into the page forgets the captured page.
  duck_texture_pack_invalidate(pack_, 130, 10, 1, 1);
  EXPECT_TRUE(pack_->page_sources.empty());
  EXPECT_TRUE(pack_->sources.empty());
}

TEST_F(DuckTextureDumpTest, TheReducedRangeAndTheAlphaOfEachColour) {
  // Texels of indices 2 and 5 only; palette entry 2 is 0x0000, 5 is 0x8000
  // and entry 0 pure red, 1 half-intensity blue (16), 3 the faintest green.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 4; ++x) at(320 + x, y) = 0x5252;
  at(0, 480) = 31, at(1, 480) = 16 << 10, at(2, 480) = 0x0000, at(3, 480) = 1 << 5, at(5, 480) = 0x8000;
  ASSERT_EQ(track(320, 0, 4, 16), 1);
  struct Case {
    bool force, semi;
    uint8_t alpha_of_0x8000;
    bool st_name;
  } cases[] = {{false, true, 143, true}, {false, false, 255, false}, {true, true, 255, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.force << c.semi);
    fs::remove_all(dir_ / "dumps");
    duck_texture_pack_reset_dump(pack_);
    pack_->config.DumpTextureForceAlphaChannel = c.force;
    ASSERT_EQ(offer(draw(0, 320, 0, 15, 0, 15), c.semi), 1);
    ASSERT_EQ(flush(), 1);
    const auto names = dumps();
    ASSERT_EQ(names.size(), 1u);
    DuckTextureKey k{};
    ASSERT_EQ(duck_texture_parse_name(names.begin()->c_str(), &k), 1);
    EXPECT_EQ(k.palette_min, 2);
    EXPECT_EQ(k.palette_max, 5);
    EXPECT_EQ(k.palette_hash, duck_texture_hash_words_le(&at(0, 480), 4));  // entries 0..3
    EXPECT_EQ(k.semi_transparent, c.st_name ? 1 : 0);
    int w = 0, h = 0;
    const auto px = pixels(*names.begin(), &w, &h);
    ASSERT_EQ(px.size(), 16u * 16 * 4);
    // 0x5252: texels 2, 5, 2, 5 from the low nibble up.
    EXPECT_EQ(px[3], c.force ? 255 : 0);       // 0x0000
    EXPECT_EQ(px[4 + 3], c.alpha_of_0x8000);   // 0x8000
    EXPECT_EQ(px[4 + 0], 0);
    // Reuse the upload for the next case: its use goes with the flush.
    duck_texture_pack_reset_tracking(pack_);
    ASSERT_EQ(track(320, 0, 4, 16), 1);
  }
  // The widening of the channel values on their own.
  for (auto [colour, red, green, blue] : {std::tuple{uint16_t(31), 255, 0, 0}, {uint16_t(16 << 10), 0, 0, 132},
                                          {uint16_t(1 << 5), 0, 8, 0}}) {
    fs::remove_all(dir_ / "dumps");
    duck_texture_pack_reset_dump(pack_);
    duck_texture_pack_reset_tracking(pack_);
    at(320 + 8, 100) = 0;  // 16 x 16 texels of index 0
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 4; ++x) at(320 + 8 + x, 100 + y) = 0;
    at(0, 480) = colour;
    ASSERT_EQ(track(328, 100, 4, 16), 1);
    ASSERT_EQ(offer(draw(0, 320, 32, 47, 100, 115)), 1);
    ASSERT_EQ(flush(), 1);
    const auto names = dumps();
    ASSERT_EQ(names.size(), 1u);
    int w = 0, h = 0;
    const auto px = pixels(*names.begin(), &w, &h);
    ASSERT_FALSE(px.empty());
    EXPECT_EQ(px[0], red);
    EXPECT_EQ(px[1], green);
    EXPECT_EQ(px[2], blue);
  }
}

TEST_F(DuckTextureDumpTest, TheUseBudgetDumpsTheOldestSnapshotsFirst) {
  pack_->config.DumpTextureWidthThreshold = 1024;  // nothing is written: only the uses count
  ASSERT_EQ(track(0, 0, 16, 16), 1);
  ASSERT_EQ(track(16, 0, 16, 16), 1);
  // 4096 palettes for each upload, one clut position each.
  for (uint32_t i = 0; i < 8192; ++i) {
    const uint16_t clut_x = uint16_t(i % 64 * 16), clut_y = uint16_t(i / 64);
    ASSERT_EQ(offer(draw(0, 0, i < 4096 ? 0 : 64, i < 4096 ? 63 : 127, 0, 15, clut_x, clut_y)), 1) << i;
  }
  EXPECT_EQ(pack_->usage_records, 8192u);
  ASSERT_EQ(offer(draw(0, 0, 64, 127, 0, 15, 0, 200)), 1) << error_;
  EXPECT_EQ(pack_->usage_records, 4097u);
  EXPECT_TRUE(pack_->sources.front()->uses.empty());
  EXPECT_EQ(pack_->sources.back()->uses.size(), 4097u);
}

TEST_F(DuckTextureDumpTest, CheckpointsComeEvery256thDrawAtMostOnceASecond) {
  ASSERT_EQ(track(320, 0, 16, 64), 1);
  struct Step {
    uint64_t now;
    uint32_t draws;
    uint64_t dumped;
  } steps[] = {
      {2000000000ull, 255, 0},  // past the checkpoint, but not the 256th draw
      {2000000000ull, 1, 1},    // the 256th: the pending use is queued
      {2500000000ull, 256, 1},  // within the second: no checkpoint
      {3000000000ull, 256, 2},
  };
  uint32_t v = 0;
  for (const Step& s : steps) {
    g_now = s.now;
    for (uint32_t i = 0; i < s.draws; ++i) {
      // Each draw widens the use by a row, so each would give a new name.
      const uint8_t rows = uint8_t(std::min<uint32_t>(15u + ++v / 64u, 63u));
      offer(draw(0, 320, 0, 15, 0, rows));
    }
    EXPECT_EQ(pack_->dumped_count, s.dumped) << s.now;
  }
}

TEST_F(DuckTextureDumpTest, AWriterFailureStopsDumping) {
  EXPECT_EQ(flush(), 1);  // nothing at all
  texfix::write_text(dir_ / "file", "x");
  pack_->dumps_dir = dir_ / "file" / "dumps";
  ASSERT_EQ(track(320, 0, 16, 64), 1);
  ASSERT_EQ(offer(draw(0, 320, 0, 15, 0, 15)), 1);
  EXPECT_EQ(flush(), -1);
  EXPECT_EQ(error_.rfind("cannot create texture dump directory: ", 0), 0u) << error_;
  EXPECT_EQ(offer(draw(0, 320, 0, 31, 0, 15)), -1);
  EXPECT_EQ(error_.rfind("cannot create texture dump directory: ", 0), 0u);
  // A reset clears the problem; a budget message stops dumping as well.
  duck_texture_pack_reset_dump(pack_);
  pack_->dumps_dir = dir_ / "dumps";
  EXPECT_EQ(offer(draw(0, 320, 0, 31, 0, 15)), 1);
  pack_->snapshot_budget = 16;
  EXPECT_EQ(track(0, 300, 16, 16), 0);
  EXPECT_EQ(offer(draw(0, 320, 0, 31, 0, 16)), -1);
  EXPECT_EQ(error_, "upload snapshot exceeds bounded authoring budget");
}

TEST_F(DuckTextureDumpTest, AWriteOverAnUploadDumpsItsUses) {
  ASSERT_EQ(track(320, 0, 16, 64), 1);
  ASSERT_EQ(offer(draw(0, 320, 0, 15, 0, 15)), 1);
  EXPECT_EQ(pack_->dumped_count, 0u);
  duck_texture_pack_invalidate(pack_, 320, 0, 1, 1);
  EXPECT_EQ(pack_->dumped_count, 1u);
  EXPECT_TRUE(pack_->sources.empty());
  EXPECT_EQ(pack_->usage_records, 0u);
  ASSERT_EQ(flush(), 1);
  EXPECT_EQ(dumps().size(), 1u);
}

}  // namespace
