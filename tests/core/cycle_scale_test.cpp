/*
 * Checks how charged CPU cycles are divided by a configurable scale before they reach
 * psx_cycle_count. Each charge is multiplied by a 16.16 reciprocal; whole cycles go to the clock
 * and the remainder waits in g_psx_gcs_frac for the next charge. The configured scale applies only
 * while its gate is open, otherwise the effective scale is 1. The gate is driven by hand or by RAM
 * predicates tested at a vertical blank, which read g_fake_ram through fake_read. All of this
 * state is global, so the fixture resets it around each test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core_fixture.h"
#include "core/cycle_scale.h"
#include "core/cycles.h"

namespace {

CPUState g_cpu;
uint8_t g_fake_ram[0x100];

// Only the low eight address bits pick the byte, so 0x80000010 and 0x10 read the same cell; bytes
// of the result beyond size stay zero.
uint32_t fake_read(uint32_t address, uint32_t size) {
  uint32_t v = 0;
  std::memcpy(&v, g_fake_ram + (address & 0xFFu), size);
  return v;
}

class CycleScale : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&g_cpu);
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_gated(0);
    psx_guest_cycle_scale_gate_open(0);
    psx_guest_cycle_scale_set(1);
    psx_guest_cycle_scale_set_ram_reader(fake_read);
    std::memset(g_fake_ram, 0, sizeof(g_fake_ram));
    psx_devices_recompute_deadline();
  }
  void TearDown() override {
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_gated(0);
    psx_guest_cycle_scale_set(1);
  }
};

TEST_F(CycleScale, ConfigureClampsAndSetsReciprocal) {
  struct Case {
    // The reciprocal is 0x10000 / scale rounded down: 0x10000 / 3 gives 0x5555. An input of 0 is
    // raised to 1 and 100 is cut to 64.
    uint32_t in, cfg, recip;
  } cases[] = {{0, 1, 0x10000}, {1, 1, 0x10000}, {2, 2, 0x8000},
               {3, 3, 0x5555}, {64, 64, 0x400}, {100, 64, 0x400}};
  for (const auto& c : cases) {
    psx_guest_cycle_scale_set(c.in);
    EXPECT_EQ(psx_guest_cycle_scale_config(), c.cfg) << c.in;
    EXPECT_EQ(psx_guest_cycle_scale(), c.cfg) << c.in;
    EXPECT_EQ(g_psx_gcs_recip_q16, c.recip) << c.in;
    EXPECT_EQ(g_psx_gcs_frac, 0u);
  }
}

TEST_F(CycleScale, ThirdScaleCarriesFraction) {
  psx_guest_cycle_scale_set(3);
  const uint32_t fracs[] = {0x5555, 0xAAAA, 0xFFFF};
  for (uint32_t f : fracs) {
    psx_cpu_charge(1);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(g_psx_gcs_frac, f);
  }
  // 0xFFFF + 0x5555 = 0x15554: one whole cycle and 0x5554 left. Rounding the reciprocal down is
  // why the third charge fell just short.
  psx_cpu_charge(1);
  EXPECT_EQ(psx_cycle_count, 1u);
  EXPECT_EQ(g_psx_gcs_frac, 0x5554u);
}

TEST_F(CycleScale, HalfScaleIsExactOverManyBlocks) {
  psx_guest_cycle_scale_set(2);
  uint64_t charged = 0;
  for (uint32_t i = 0; i < 10000; ++i) {
    const uint32_t n = 1 + (i * 7) % 23;
    charged += n;
    psx_cpu_charge(n);
  }
  // Half is exactly 0x8000, so nothing is lost to rounding, and an odd total leaves one half
  // pending.
  EXPECT_EQ(psx_cycle_count, charged / 2);
  EXPECT_EQ(g_psx_gcs_frac, (charged % 2) ? 0x8000u : 0u);
}

TEST_F(CycleScale, GateSwitchesScaleAndKeepsFractionWhenUnchanged) {
  psx_guest_cycle_scale_set(4);
  psx_guest_cycle_scale_set_gated(1);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);
  psx_guest_cycle_scale_gate_open(1);
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);
  psx_cpu_charge(1);
  EXPECT_EQ(g_psx_gcs_frac, 0x4000u);
  psx_guest_cycle_scale_gate_open(1);  // same target: fraction stays
  EXPECT_EQ(g_psx_gcs_frac, 0x4000u);
  // Closing and reopening is two scale changes, 4 to 1 to 4, so the pending 0x4000 is dropped.
  psx_mod_set_guest_cycle_scale_gate(0);
  EXPECT_EQ(psx_mod_guest_cycle_scale(), 1u);
  psx_guest_cycle_scale_gate_open(1);
  EXPECT_EQ(g_psx_gcs_frac, 0u);  // switching resets the fraction
}

TEST_F(CycleScale, PredicateRefusals) {
  struct Case {
    uint32_t addr, size;
    // Accepted sizes are 1, 2 and 4, with the address aligned to the size. Segment bits are
    // ignored, and 0x807FFFFC is the last word accepted below 0x00800000.
    int ok;
  } cases[] = {{0x80001002, 4, 0}, {0x00800000, 4, 0}, {0x1F800000, 4, 0}, {0x80001000, 3, 0},
               {0x80001001, 2, 0}, {0xA0001001, 1, 1}, {0x00001002, 2, 1}, {0x807FFFFC, 4, 1}};
  for (const auto& c : cases) {
    psx_guest_cycle_scale_ram_gate_clear();
    EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(c.addr, c.size, 0xFF, 0), c.ok) << std::hex << c.addr;
  }
  psx_guest_cycle_scale_ram_gate_clear();
  // Identical predicates each take a slot, so eight fill the table and the ninth is refused.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x10, 4, 1, 0), 1);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x10, 4, 1, 0), 0);
}

TEST_F(CycleScale, RamGateOpensAtVblankWhenEveryPredicateHolds) {
  psx_guest_cycle_scale_set(2);
  ASSERT_EQ(psx_guest_cycle_scale(), 2u);
  // Size 2: mask and value are cut to 16 bits (0x5678 stored).
  ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80000010, 2, 0xFFFFFFFF, 0x12345678), 1);
  ASSERT_EQ(psx_guest_cycle_scale_ram_gate_add(0x00000020, 1, 0x0F, 0x03), 1);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);  // closed until a vertical blank proves it
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  g_fake_ram[0x10] = 0x78;
  g_fake_ram[0x11] = 0x56;
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);  // second predicate fails
  // Only the masked bits count: 0xF3 & 0x0F = 0x03.
  g_fake_ram[0x20] = 0xF3;
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 2u);
  // The halfword now reads 0x0078, and the next blank closes the gate again.
  g_fake_ram[0x11] = 0;
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
}

TEST_F(CycleScale, SnapshotRestore) {
  psx_guest_cycle_scale_set(4);
  psx_guest_cycle_scale_set_gated(1);
  psx_guest_cycle_scale_gate_open(1);
  // 3 * 0x4000 = 0xC000, so no whole cycle is charged yet.
  psx_cpu_charge(3);
  PsxGuestCycleScaleSnapshot snap;
  psx_guest_cycle_scale_snapshot(&snap);
  EXPECT_EQ(snap.fraction, 0xC000u);
  EXPECT_EQ(snap.gate_open, 1u);

  psx_guest_cycle_scale_gate_open(0);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  // Unlike gate_open, a restore that switches the scale brings its saved fraction back.
  psx_guest_cycle_scale_restore(&snap);
  EXPECT_EQ(psx_guest_cycle_scale(), 4u);
  EXPECT_EQ(g_psx_gcs_frac, 0xC000u);

  PsxGuestCycleScaleSnapshot closed = {0x1234, 0, 0};
  psx_guest_cycle_scale_restore(&closed);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  EXPECT_EQ(g_psx_gcs_frac, 0u);
  psx_guest_cycle_scale_restore(&closed);  // unchanged at scale 1: fraction 0
  EXPECT_EQ(g_psx_gcs_frac, 0u);
}

}  // namespace
