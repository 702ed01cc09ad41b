// NCLIP's branch-time queries and their statistics with precision geometry
// and the widescreen engine's precise NCLIP switched off: the answers are
// those of the plain result, and the site records count every query.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "psx_gte.h"

namespace {

struct Triangle {
  CPUState cpu;
  // SXY0 = (0, 0), SXY1 = (10, 0), SXY2 = (0, 10): area 100.
  Triangle() {
    std::memset(&cpu, 0, sizeof cpu);
    gte_write_data(&cpu, 13, 10);
    gte_write_data(&cpu, 14, 10u << 16);
    psx_hle_gte_execute(&cpu, 0x1400006);
  }
};

std::vector<GteNclipStat> sites() {
  std::vector<GteNclipStat> v(300);
  v.resize(static_cast<size_t>(gte_nclip_site_stats(v.data(), static_cast<int32_t>(v.size()))));
  return v;
}

const GteNclipStat* find(const std::vector<GteNclipStat>& v, uint32_t key) {
  for (const GteNclipStat& r : v)
    if (r.key == key) return &r;
  return nullptr;
}

TEST(GteNclipQueries, PlainAnswersCountedPerSite) {
  gte_nclip_stats_reset();
  gte_nclip_exact_set_enabled(1);
  Triangle t;
  EXPECT_EQ(gte_read_data(&t.cpu, 24), 100u);
  EXPECT_EQ(gte_nclip_exact_sign(100, 0x80012340u), 1);
  EXPECT_EQ(gte_nclip_exact_sign(-3, 0x80012340u), -1);
  gte_nclip_exact_set_enabled(0);
  EXPECT_EQ(gte_nclip_exact_sign(100, 0x80012340u), 1);
  gte_nclip_exact_set_enabled(1);
  // A zero result is never taken as front-facing without precise data.
  EXPECT_EQ(gte_nclip_zero_positive(0, 0x80020000u), 0);
  EXPECT_EQ(gte_nclip_zero_positive(5, 0x80020000u), 0);
  int32_t sign = 7;
  EXPECT_EQ(gte_nclip_native_wide_sign(100, &sign), 0);
  EXPECT_EQ(gte_nclip_native_wide_previous_sign(0, &sign), 0);
  EXPECT_EQ(sign, 7);

  const std::vector<GteNclipStat> v = sites();
  ASSERT_EQ(v.size(), 2u);
  const GteNclipStat* a = find(v, 0x80012340u);
  const GteNclipStat* b = find(v, 0x80020000u);
  ASSERT_TRUE(a && b);
  // Every query lacked precise data: counted as other, never as changed.
  EXPECT_EQ(a->total, 3u);
  EXPECT_EQ(a->other, 3u);
  EXPECT_EQ(a->changed, 0u);
  EXPECT_EQ(b->total, 2u);
  EXPECT_EQ(b->other, 2u);
  EXPECT_EQ(b->changed, 0u);
  uint64_t hits = 1, fallbacks = 1, disagreements = 1;
  gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
  EXPECT_EQ(hits, 0u);
  EXPECT_EQ(fallbacks, 0u);
  EXPECT_EQ(disagreements, 0u);
  gte_nclip_precise_stats(nullptr, nullptr, nullptr);
  GteNclipStat none[1];
  EXPECT_EQ(gte_nclip_func_stats(none, 1), 0);
}

TEST(GteNclipQueries, NothingCountedWhileReplayingOrSpeculating) {
  gte_nclip_stats_reset();
  ASSERT_EQ(gte_replay_side_effects_begin(), 1);
  EXPECT_EQ(gte_nclip_exact_sign(-1, 0x80030000u), -1);
  EXPECT_EQ(gte_nclip_zero_positive(0, 0x80030000u), 0);
  gte_replay_side_effects_end();
  gte_precision_speculative_begin();
  EXPECT_EQ(gte_nclip_exact_sign(1, 0x80030000u), 1);
  gte_precision_speculative_end();
  EXPECT_TRUE(sites().empty());
}

TEST(GteNclipQueries, RecordsInSlotOrderAndCapacity) {
  gte_nclip_stats_reset();
  // Slots (key x 0x9E3779B1) >> 24: 0x9E for key 1, 0x3C for key 2.
  ASSERT_EQ((1u * 0x9E3779B1u) >> 24, 0x9Eu);
  ASSERT_EQ((2u * 0x9E3779B1u) >> 24, 0x3Cu);
  gte_nclip_exact_sign(0, 1);
  gte_nclip_exact_sign(0, 2);
  GteNclipStat out[2];
  ASSERT_EQ(gte_nclip_site_stats(out, 2), 2);
  EXPECT_EQ(out[0].key, 2u);
  EXPECT_EQ(out[1].key, 1u);
  EXPECT_EQ(gte_nclip_site_stats(out, 1), 1);
  EXPECT_EQ(out[0].key, 2u);
  EXPECT_EQ(gte_nclip_site_stats(out, 0), 0);
  EXPECT_EQ(gte_nclip_site_stats(nullptr, 2), 0);
  // Site 0 is kept under key 1, since key 0 marks a free slot.
  gte_nclip_exact_sign(0, 0);
  const std::vector<GteNclipStat> v = sites();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(find(v, 1)->total, 2u);
}

TEST(GteNclipQueries, FullTableDropsNewSitesUntilReset) {
  gte_nclip_stats_reset();
  for (uint32_t k = 1; k <= 256; ++k) gte_nclip_exact_sign(1, 0x80000000u + k);
  EXPECT_EQ(sites().size(), 256u);
  gte_nclip_exact_sign(1, 0x90000000u);           // a 257th site: dropped
  std::vector<GteNclipStat> v = sites();
  EXPECT_EQ(v.size(), 256u);
  EXPECT_EQ(find(v, 0x90000000u), nullptr);
  gte_nclip_exact_sign(1, 0x80000001u);           // a known site still counts
  EXPECT_EQ(find(sites(), 0x80000001u)->total, 2u);
  gte_nclip_stats_reset();
  EXPECT_TRUE(sites().empty());
  gte_nclip_exact_sign(1, 0x90000000u);
  EXPECT_EQ(sites().size(), 1u);
}

}  // namespace
