// The window mode's decisions without a GL context: which tile serves a
// request, what is made or merged, what fits the GPU limit and the budget,
// and the highest scale a player may pick. Costs are worked by hand:
// a tile of w columns at scale s costs w * s * s * 4096 bytes.
#include <gtest/gtest.h>

#include "gl/hires_window.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;

TEST(HiresWindow, TileCostIsEightBytesPerTexel) {
  EXPECT_EQ(hiw_tile_cost(320, 4), 320ull * 4 * 512 * 4 * 8);  // 20 MiB
  EXPECT_EQ(hiw_tile_cost(64, 1), 64ull * 512 * 8);
  EXPECT_EQ(hiw_tile_cost(0, 4), 0u);
}

TEST(HiresWindow, ARequestInsideALiveTileIsServedByIt) {
  const HiwSpan live[2] = {{0, 320}, {512, 832}};
  EXPECT_EQ(hiw_find_covering(live, 2, 10, 300), 0);
  EXPECT_EQ(hiw_find_covering(live, 2, 512, 832), 1);
  EXPECT_EQ(hiw_find_covering(live, 2, 300, 520), -1) << "spans two tiles: neither covers it whole";
  EXPECT_EQ(hiw_find_covering(live, 0, 0, 1), -1);
}

TEST(HiresWindow, RequestsRoundOutTo64ColumnsAndClampToVram) {
  HiwCandidate c[3];
  ASSERT_EQ(hiw_candidates(nullptr, 0, 10, 330, c), 1);
  EXPECT_EQ(c[0].x0, 0);
  EXPECT_EQ(c[0].x1, 384);
  EXPECT_EQ(c[0].replace_mask, 0u);
  ASSERT_EQ(hiw_candidates(nullptr, 0, -50, 5000, c), 1);
  EXPECT_EQ(c[0].x0, 0);
  EXPECT_EQ(c[0].x1, 1024);
  EXPECT_EQ(hiw_candidates(nullptr, 0, 300, 300, c), 0) << "empty range";
  EXPECT_EQ(hiw_candidates(nullptr, 0, 1100, 1200, c), 0) << "outside VRAM";
}

// [0, 320) live, then [512, 832) at 4x: the union [0, 832) is tried first
// and only when it does not fit a second tile is made beside the first.
TEST(HiresWindow, ASecondDisplayMergesWhenTheUnionFitsElseStandsBeside) {
  const HiwSpan live[1] = {{0, 320}};
  HiwCandidate c[3];
  ASSERT_EQ(hiw_candidates(live, 1, 512, 832, c), 2) << "no overlap: union, then a separate tile";
  EXPECT_EQ(c[0].x0, 0);
  EXPECT_EQ(c[0].x1, 832);
  EXPECT_EQ(c[0].replace_mask, 1u);
  EXPECT_EQ(c[1].x0, 512);
  EXPECT_EQ(c[1].x1, 832);
  EXPECT_EQ(c[1].replace_mask, 0u);
  // Union 832 x 65536 = 52 MiB; the two apart 2 x 20 MiB = 40 MiB.
  EXPECT_TRUE(hiw_fits(live, 1, &c[0], 4, 0, 64 * kMiB));
  EXPECT_FALSE(hiw_fits(live, 1, &c[0], 4, 0, 45 * kMiB));
  EXPECT_TRUE(hiw_fits(live, 1, &c[1], 4, 0, 45 * kMiB));
  EXPECT_FALSE(hiw_fits(live, 1, &c[1], 4, 0, 39 * kMiB));
}

TEST(HiresWindow, OverlappingTilesMergeWithoutTheOthers) {
  const HiwSpan live[3] = {{0, 128}, {256, 384}, {768, 896}};
  HiwCandidate c[3];
  ASSERT_EQ(hiw_candidates(live, 3, 300, 500, c), 3);
  EXPECT_EQ(c[0].x0, 0);
  EXPECT_EQ(c[0].x1, 896);
  EXPECT_EQ(c[0].replace_mask, 7u);
  EXPECT_EQ(c[1].x0, 256) << "the request [256, 512) with the tile it overlaps";
  EXPECT_EQ(c[1].x1, 512);
  EXPECT_EQ(c[1].replace_mask, 2u);
  EXPECT_EQ(c[2].x0, 256);
  EXPECT_EQ(c[2].x1, 512);
  EXPECT_EQ(c[2].replace_mask, 0u);
  // When the only overlapped tile is all there is, the second way is the
  // first: it is not offered twice.
  const HiwSpan one[1] = {{256, 384}};
  ASSERT_EQ(hiw_candidates(one, 1, 300, 500, c), 2);
  EXPECT_EQ(c[0].replace_mask, 1u);
  EXPECT_EQ(c[1].replace_mask, 0u);
}

TEST(HiresWindow, AtMostFourTilesAndTheGpuLimitPerSide) {
  const HiwSpan four[4] = {{0, 64}, {128, 192}, {256, 320}, {384, 448}};
  const HiwCandidate apart{512, 576, 0};
  EXPECT_FALSE(hiw_fits(four, 4, &apart, 2, 0, 0)) << "a fifth separate tile";
  const HiwCandidate merge{384, 576, 8};
  EXPECT_TRUE(hiw_fits(four, 4, &merge, 2, 0, 0)) << "replacing one keeps four";
  // Limit 4096 at 8x: 512 rows x 8 fill it, so no tile may be wider than
  // 512 columns.
  const HiwCandidate w512{0, 512, 0}, w576{0, 576, 0};
  EXPECT_TRUE(hiw_fits(nullptr, 0, &w512, 8, 4096, 0));
  EXPECT_FALSE(hiw_fits(nullptr, 0, &w576, 8, 4096, 0));
  EXPECT_FALSE(hiw_fits(nullptr, 0, &w512, 9, 4096, 0)) << "512 x 9 rows exceed the limit";
}

TEST(HiresWindow, HighestSelectableScale) {
  const uint64_t two_gib = 2048 * kMiB;
  EXPECT_EQ(gl_highest_selectable_scale(16384, two_gib), 32);
  EXPECT_EQ(gl_highest_selectable_scale(8192, two_gib), 16);
  EXPECT_EQ(gl_highest_selectable_scale(700, two_gib), 1);
  EXPECT_EQ(gl_highest_selectable_scale(4096, two_gib), 8) << "full surface 4x, window 8x";
  EXPECT_EQ(gl_highest_selectable_scale(0, 0), 32);
  EXPECT_EQ(gl_highest_selectable_scale(0, 64 * kMiB), 4) << "4 x 4 x 4 MiB";
  EXPECT_EQ(gl_highest_selectable_scale(0, 1 * kMiB), 1);
}

}  // namespace
