// Upload tracking of a DuckStation-layout pack over a VRAM buffer made by
// the test: splits by later writes, writes that wrap around VRAM, joined
// uploads, the snapshot budget and the revision.
#include <gtest/gtest.h>

#include <vector>

#include "duck_pack_fixture.h"

namespace {

using duck_tex::Rect;

struct R {
  uint32_t x, y, w, h, splits;
  bool operator==(const R&) const = default;
};
std::ostream& operator<<(std::ostream& o, const R& r) {
  return o << "(" << r.x << "," << r.y << "," << r.w << "," << r.h << " s" << r.splits << ")";
}

class DuckTextureTrackingTest : public texfix::DuckPack {
 protected:
  std::vector<R> uploads() const {
    std::vector<R> out;
    for (const auto& u : pack_->uploads) out.push_back({u.rect.x, u.rect.y, u.rect.width, u.rect.height, u.splits});
    return out;
  }
};

TEST_F(DuckTextureTrackingTest, AWriteSplitsOrDropsAnUpload) {
  pack_->config.MaxVRAMWriteSplits = 1;
  ASSERT_EQ(track(0, 0, 64, 256), 1);
  const uint64_t hash = pack_->sources.front()->hash;
  EXPECT_EQ(hash, duck_texture_hash_rect(vram_.data(), vram_.size(), 0, 0, 64, 256));
  duck_texture_pack_invalidate(pack_, 32, 100, 8, 8);
  EXPECT_EQ(uploads(), (std::vector<R>{{0, 0, 64, 100, 1}, {0, 108, 64, 148, 1}, {0, 100, 32, 8, 1},
                                       {40, 100, 24, 8, 1}}));
  EXPECT_EQ(pack_->sources.size(), 1u);  // the pieces share the snapshot
  // A piece at the split limit goes whole; a write covering one drops it.
  duck_texture_pack_invalidate(pack_, 0, 0, 1, 1);
  duck_texture_pack_invalidate(pack_, 0, 100, 32, 8);
  EXPECT_EQ(uploads(), (std::vector<R>{{0, 108, 64, 148, 1}, {40, 100, 24, 8, 1}}));

  // With no splits allowed the upload goes and its snapshot with it.
  pack_->config.MaxVRAMWriteSplits = 0;
  duck_texture_pack_reset_tracking(pack_);
  ASSERT_EQ(track(0, 0, 64, 256), 1);
  duck_texture_pack_invalidate(pack_, 32, 100, 8, 8);
  EXPECT_TRUE(uploads().empty());
  EXPECT_TRUE(pack_->sources.empty());
  EXPECT_EQ(pack_->snapshot_bytes, 0u);
}

TEST_F(DuckTextureTrackingTest, WritesWrapAroundVramAndTheRevisionMovesOnlyWhenTouched) {
  // One 1x1 upload in each corner the wrapped write reaches, one beside.
  for (auto [x, y] : {std::pair{1020, 510}, {0, 510}, {1020, 0}, {0, 0}, {8, 8}}) ASSERT_EQ(track(x, y, 1, 1), 1);
  const uint64_t rev = duck_texture_pack_revision(pack_);
  duck_texture_pack_invalidate(pack_, 500, 300, 4, 4);  // touches nothing
  EXPECT_EQ(duck_texture_pack_revision(pack_), rev);
  duck_texture_pack_invalidate(pack_, 1020, 510, 8, 4);
  EXPECT_EQ(uploads(), (std::vector<R>{{8, 8, 1, 1, 0}}));
  EXPECT_EQ(duck_texture_pack_revision(pack_), rev + 1);
  duck_texture_pack_invalidate(pack_, 8, 8, 0, 5);  // empty: nothing
  EXPECT_EQ(uploads().size(), 1u);
  duck_texture_pack_invalidate(pack_, 0, 0, 1025, 1);  // wider than VRAM: reset
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(duck_texture_pack_revision(pack_), rev + 2);
}

TEST_F(DuckTextureTrackingTest, UploadsThatCannotBeTracked) {
  ASSERT_EQ(track(1018, 0, 4, 4), 1);
  ASSERT_EQ(track(2, 2, 2, 2), 1);
  ASSERT_EQ(track(1012, 0, 4, 4), 1);
  EXPECT_EQ(track(1016, 0, 16, 4), 0);  // wraps: both parts invalidated, nothing tracked
  EXPECT_EQ(uploads(), (std::vector<R>{{1012, 0, 4, 4, 0}}));
  EXPECT_EQ(track(1010, 0, 2, 2), 1);
  duck_texture_pack_invalidate(pack_, 1012, 0, 1, 1);
  EXPECT_EQ(duck_texture_pack_track_upload(pack_, 0, 0, 4, 4, vram_.data(), vram_.size() - 1), 0);
  EXPECT_EQ(duck_texture_pack_track_upload(nullptr, 0, 0, 4, 4, vram_.data(), vram_.size()), 0);
  EXPECT_EQ(uploads(), (std::vector<R>{{1010, 0, 2, 2, 0}}));  // the 0,0 write cut nothing there

  pack_->snapshot_budget = 100;
  EXPECT_EQ(track(0, 0, 8, 8), 0);  // 128 bytes: more than the whole budget
  EXPECT_EQ(pack_->dump_text, "upload snapshot exceeds bounded authoring budget");
}

TEST_F(DuckTextureTrackingTest, AdjacentUploadsJoinUpToTheConfiguredSize) {
  pack_->config.MaxVRAMWriteCoalesceWidth = 16;
  ASSERT_EQ(track(0, 0, 16, 64), 1);
  ASSERT_EQ(track(16, 0, 16, 64), 1);
  ASSERT_EQ(pack_->sources.size(), 1u);
  EXPECT_EQ(uploads(), (std::vector<R>{{0, 0, 32, 64, 0}}));
  EXPECT_EQ(pack_->sources.front()->hash, duck_texture_hash_rect(vram_.data(), vram_.size(), 0, 0, 32, 64));
  EXPECT_EQ(pack_->snapshot_bytes, 2u * 32 * 64);
  ASSERT_EQ(track(32, 0, 16, 32), 1);  // another height: its own Source
  EXPECT_EQ(pack_->sources.size(), 2u);

  // A sampled Source is never joined.
  pack_->sources.back()->sampled = true;
  ASSERT_EQ(track(48, 0, 16, 32), 1);
  EXPECT_EQ(pack_->sources.size(), 3u);
}

TEST_F(DuckTextureTrackingTest, TheBudgetEvictsTheOldestSnapshot) {
  // Eight 128 x 256 uploads of 64 KiB fill a 512 KiB budget.
  pack_->snapshot_budget = 512u << 10;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(track(uint16_t(i * 128), 0, 128, 256), 1);
  EXPECT_EQ(pack_->snapshot_bytes, 512u << 10);
  ASSERT_EQ(track(0, 256, 128, 256), 1);  // the ninth, elsewhere: the oldest goes
  EXPECT_EQ(pack_->sources.size(), 8u);
  EXPECT_EQ(uploads().size(), 8u);
  EXPECT_EQ(uploads().front(), (R{128, 0, 128, 256, 0}));
  EXPECT_EQ(uploads().back(), (R{0, 256, 128, 256, 0}));
  EXPECT_EQ(pack_->snapshot_bytes, 512u << 10);
}

}  // namespace
