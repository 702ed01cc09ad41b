// The segment-miss recorder: the ring of recent events, the table of
// distinct addresses and its summary order.
#include <gtest/gtest.h>

#include <string>

#include "psx_core_seams.h"

namespace {

class SegmentMiss : public ::testing::Test {
 protected:
  // The recorder's state outlives a test, so it is emptied here; the totals checked below are
  // absolute counts.
  void SetUp() override { psx_segment_miss_reset(); }
};

TEST_F(SegmentMiss, RingWrapsAndZeroStaysOutOfTheTable) {
  psx_segment_miss_record_kind(0, 0x80000010u, 1, 2, 3, 1);
  EXPECT_EQ(psx_segment_miss_total(), 1u);
  EXPECT_EQ(psx_segment_miss_unique(), 0u);
  // Together with the zero-address event, these 4096 records make 4097 events, one more than the
  // ring holds. The addresses 0x1004 to 0x5000 are all distinct, so they also overfill the table.
  for (uint32_t i = 1; i < 4097; ++i) psx_segment_miss_record(0x1000u + 4 * i, 0x80001000u + 4 * i, i, i, i);
  EXPECT_EQ(psx_segment_miss_total(), 4097u);
  EXPECT_EQ(psx_segment_miss_unique(), 1024u);  // the table keeps the first 1024 addresses
  PsxSegmentMissRecord rec{};
  EXPECT_EQ(psx_segment_miss_get(&rec, 0), &rec);
  EXPECT_EQ(rec.sequence, 4096u);
  EXPECT_EQ(rec.requested, 0x1000u + 4 * 4096);
  // The index is a slot, not an age. Event 4096 wrapped round into slot 0 and replaced event 0,
  // while slot 1 still holds event 1.
  psx_segment_miss_get(&rec, 1);
  EXPECT_EQ(rec.sequence, 1u);
  EXPECT_EQ(rec.kind, 0u);
  EXPECT_EQ(rec.ra, 1u);
}

TEST_F(SegmentMiss, SummaryOrdersByCountThenAddress) {
  const uint32_t a = 0x00010100u, b = 0x00010200u, c = 0xA0010300u;
  // b is recorded before a with the same count, so a can only come first because its address is
  // lower.
  for (int i = 0; i < 5; ++i) psx_segment_miss_record_kind(b, b | 0x80000000u, 0, 0, 0, 0);
  for (int i = 0; i < 5; ++i) psx_segment_miss_record_kind(a, a | 0x80000000u, 0, 0, 0, 0);
  for (int i = 0; i < 7; ++i) psx_segment_miss_record_kind(c, 0x80010300u, 0, 0, 0, 1);
  uint32_t addr[4] = {}, res[4] = {}, kinds[4] = {};
  uint64_t counts[4] = {};
  ASSERT_EQ(psx_segment_miss_summary(addr, res, counts, kinds, 4), 3u);
  EXPECT_EQ(addr[0], c);
  EXPECT_EQ(addr[1], a);
  EXPECT_EQ(addr[2], b);
  EXPECT_EQ(counts[0], 7u);
  EXPECT_EQ(counts[2], 5u);
  EXPECT_EQ(kinds[0], 1u);
  EXPECT_EQ(res[1], 0x80010100u);
  // Null output arrays are skipped, and the result is the number of rows written, here 1, not the
  // 3 addresses known.
  EXPECT_EQ(psx_segment_miss_summary(nullptr, nullptr, counts, nullptr, 1), 1u);
  EXPECT_EQ(counts[0], 7u);
  EXPECT_EQ(std::string(psx_segment_miss_kind_name(1)), "bios");
  EXPECT_EQ(std::string(psx_segment_miss_kind_name(0)), "game");
  EXPECT_EQ(std::string(psx_segment_miss_kind_name(5)), "game");
  EXPECT_EQ(psx_build_idle_wait_configure(), -1);
}

TEST_F(SegmentMiss, HomeSearchSkipsTheAddressItself) {
  auto kseg1_only = [](uint32_t a) { return a >= 0xA0000000u ? 1 : 0; };
  EXPECT_EQ(psx_segment_miss_home(0x80001000u, kseg1_only), 0xA0001000u);
  // The predicate accepts 0xA0001000, but that is the address asked about, so it does not count as
  // a home.
  EXPECT_EQ(psx_segment_miss_home(0xA0001000u, kseg1_only), 0u);
  EXPECT_EQ(psx_segment_miss_home(0x80001000u, nullptr), 0u);
  // Unlike the plain search above, this call also records the miss, which makes the total 1.
  EXPECT_EQ(psx_segment_miss_note(0x00001000u, kseg1_only, 0, 0, 0), 0xA0001000u);
  EXPECT_EQ(psx_segment_miss_total(), 1u);
}

}  // namespace
