#include <gtest/gtest.h>

#include "core_fixture.h"
#include "core/cycle_scale.h"
#include "core/cycles.h"
#include "core/icache.h"

namespace {

CPUState g_cpu;

class ICache : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&g_cpu);
    psx_guest_cycle_scale_set_gated(0);
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set(1);
    psx_icache_shadow_abort();
    psx_icache_reset();
    psx_devices_recompute_deadline();
  }
  void TearDown() override {
    psx_guest_cycle_scale_set(1);
    g_psx_icache_active = 1;
  }
  uint64_t fetch(uint32_t pc) {
    const uint64_t t0 = psx_cycle_count;
    psx_icache_fetch(&g_cpu, pc);
    return psx_cycle_count - t0;
  }
};

TEST_F(ICache, LineFillFromMissedWord) {
  ASSERT_EQ(g_psx_icache_active, 1);
  EXPECT_EQ(fetch(0x80010000), 7u);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(g_psx_icache_tv[k], 0x80010000u + 4 * k);
  EXPECT_EQ(fetch(0x80010004), 0u);
  EXPECT_EQ(fetch(0x80010008), 0u);
  EXPECT_EQ(fetch(0x8001000C), 0u);

  struct Case {
    uint32_t pc, cost;
  } partial[] = {{0x8002000C, 4}, {0x80020008, 5}, {0x80020004, 6}, {0x80020000, 7}};
  for (const auto& c : partial) EXPECT_EQ(fetch(c.pc), c.cost) << std::hex << c.pc;
  EXPECT_EQ(g_psx_icache_tv[0], 0x80020000u);
}

TEST_F(ICache, AliasesEvictAndUncachedNeverFills) {
  EXPECT_EQ(fetch(0x80010000), 7u);
  EXPECT_EQ(fetch(0x80011000), 7u);  // 4 KB apart: same line
  EXPECT_EQ(fetch(0x80010000), 7u);
  const uint32_t before = g_psx_icache_tv[0];
  EXPECT_EQ(fetch(0xBFC00000), 4u);
  EXPECT_EQ(fetch(0xBFC00000), 4u);
  EXPECT_EQ(g_psx_icache_tv[0], before);
}

TEST_F(ICache, MissClearsLoadCredit) {
  g_cpu.load_credit_reg = PSX_R_T2;
  g_cpu.load_credit[PSX_R_T2] = 2;
  fetch(0x80010000);
  EXPECT_EQ(g_cpu.load_credit[PSX_R_T2], 0u);
  EXPECT_EQ(g_cpu.load_credit_reg, 0u);
}

TEST_F(ICache, MissCostIsScaled) {
  psx_guest_cycle_scale_set(2);
  EXPECT_EQ(fetch(0x80010000), 3u);  // 7 / 2, fraction 0x8000 carried
  EXPECT_EQ(fetch(0x80020004), 3u);  // (6 + 0.5) / 2 -> 3, fraction 0x8000 kept
  EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
}

TEST_F(ICache, OffCostsNothing) {
  g_psx_icache_active = 0;
  EXPECT_EQ(fetch(0x80010000), 0u);
  EXPECT_EQ(g_psx_icache_tv[0], 1u);
}

TEST_F(ICache, IsolatedStores) {
  struct Case {
    uint32_t ctrl, value;
    uint32_t valid_mask;  // expected valid words of the line, bit k = word k
    bool changes;
  } cases[] = {{0x804, 0x5, 0x5, true}, {0x800, 0x5, 0xF, false}, {0x801, 0x5, 0x0, true},
               {0x004, 0xF, 0xF, false}};
  for (const auto& c : cases) {
    psx_icache_reset();
    fetch(0x80010000);  // whole line valid
    psx_icache_isc_store(c.ctrl, 0x80010000, c.value);
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t tag = g_psx_icache_tv[k];
      const bool valid = tag == 0x80010000u + 4 * k;
      EXPECT_EQ(valid, ((c.valid_mask >> k) & 1) != 0) << std::hex << c.ctrl << " word " << k;
      if (!valid) {
        EXPECT_EQ(tag, 0x80010000u + 4 * k + 2);
      }
    }
  }
  // Tag-test bits come from the value shifted by the address's byte
  // offset: at offset 1 the low four bits are 0, so the line is invalid.
  psx_icache_reset();
  fetch(0x80010000);
  psx_icache_isc_store(0x804, 0x80010001, 0x5);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(g_psx_icache_tv[k] & 2u, 2u);
}

TEST_F(ICache, ShadowRecordReplay) {
  EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);
  fetch(0x80010000);
  ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
  EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
  fetch(0x80011000);  // evicts the recorded line
  ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
  EXPECT_EQ(fetch(0x80010000), 0u);  // recorded state: a hit
  fetch(0x80030000);
  psx_icache_shadow_replay_end();
  EXPECT_EQ(g_psx_icache_tv[0], 0x80011000u);  // live tags back
  EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);
  psx_icache_shadow_abort();
}

}  // namespace
