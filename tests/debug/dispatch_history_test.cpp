// The dispatch-miss ring with its per-address counts, and the BIOS call
// ring with its per-call counts.
#include <gtest/gtest.h>

#include "debug/dispatch_history.h"
#include "psx_debug.h"

namespace {

// The sequence and distinct-address checks are relative to a starting value, but the per-address
// counts are absolute, so nothing earlier in the process may have recorded 0x1000 or 0.
TEST(DispatchHistory, MissRingWrapsAndCountsPerAddress) {
  const uint64_t seq0 = crash_trace_unknown_seq_get();
  const uint32_t unique0 = psx_unknown_dispatch_unique_count();
  // The third argument comes back as ra, so the last record carries 65536, which tells it apart
  // from the first.
  for (uint32_t i = 0; i < 65537; ++i) psx_unknown_dispatch_record(0x80001000u, 0x1000u, i, 2, 3);
  EXPECT_EQ(crash_trace_unknown_seq_get(), seq0 + 65537);
  PsxUnknownDispatchRecord r;
  const uint64_t last = seq0 + 65536;
  ASSERT_EQ(crash_trace_unknown_get(&r, last), &r);
  EXPECT_EQ(r.seq, last);
  EXPECT_EQ(r.ra, 65536u);
  EXPECT_EQ(r.addr, 0x80001000u);
  EXPECT_EQ(r.phys, 0x1000u);
  // This asks for seq0, which shares a slot with seq0 + 65536. The getter hands back whatever the
  // slot holds, so a caller must compare r.seq to notice an overwritten record.
  crash_trace_unknown_get(&r, last - 65536);
  EXPECT_EQ(r.seq, last) << "the 65537th record took the first one's slot";
  EXPECT_EQ(psx_unknown_dispatch_count_of(0x1000u), 65537u);
  EXPECT_EQ(psx_unknown_dispatch_unique_count(), unique0 + 1);
  // Address 0 is counted in an empty slot, never as a distinct address.
  psx_unknown_dispatch_record(0, 0, 0, 0, 0);
  psx_unknown_dispatch_record(0, 0, 0, 0, 0);
  EXPECT_EQ(psx_unknown_dispatch_count_of(0), 2u);
  EXPECT_EQ(psx_unknown_dispatch_unique_count(), unique0 + 1);
  EXPECT_EQ(crash_trace_dispatch_seq_get(), 0u) << "no writer";
}

TEST(DispatchHistory, BiosCallsAreRecordedAndCounted) {
  const uint64_t seq0 = psx_bioscall_seq_get();
  const uint32_t slot = psx_bioscall_record(0xB0, 0x0B, 0xBFC0574Cu, 0xF1000001u, 0, 0, 0, 0x80012340u);
  EXPECT_EQ(psx_bioscall_record(0xB0, 0x0B, 0xBFC0574Cu, 0xF1000001u, 0, 0, 0, 0x80012340u), slot);
  psx_bioscall_record(0xA0, 0x3F, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(psx_bioscall_seq_get(), seq0 + 3);
  EXPECT_EQ(psx_bioscall_count(0xB0, 0x0B), 2u);
  EXPECT_EQ(psx_bioscall_count(0xA0, 0x3F), 1u);
  EXPECT_EQ(psx_bioscall_count(0xC0, 0x02), 0u);
  const PsxBiosCallRecord* r = psx_bioscall_get(seq0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->table, 0xB0u);
  EXPECT_EQ(r->a0, 0xF1000001u);
  EXPECT_EQ(r->ra, 0x80012340u);
  // The sequence getter gives the number the next call will take, so no record exists there yet.
  EXPECT_EQ(psx_bioscall_get(psx_bioscall_seq_get()), nullptr);
}

TEST(DispatchHistory, AFullCallTableStillRecordsTheCall) {
  // 2100 distinct calls exceed the 2048 counted entries. The table stays full afterwards, so the
  // test above, which needs new entries, has to run first in a shared process.
  for (uint32_t i = 0; i < 2100; ++i) psx_bioscall_record(0xC0, 0x1000 + i, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(psx_bioscall_unique_count(), 2048u);
  const uint64_t seq = psx_bioscall_seq_get();
  psx_bioscall_record(0xC0, 0x9999, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(psx_bioscall_seq_get(), seq + 1);
  // A count of 0 can therefore also mean the call found no free entry.
  EXPECT_EQ(psx_bioscall_count(0xC0, 0x9999), 0u);
  ASSERT_NE(psx_bioscall_get(seq), nullptr);
  EXPECT_EQ(psx_bioscall_get(seq)->index, 0x9999u);
}

}  // namespace
