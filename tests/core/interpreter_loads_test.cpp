// Timed loads with the default switches: wait cycles by region, the issue
// step, and the per-register load credit.
#include <gtest/gtest.h>

#include <cstring>

#include "../support/load_timing.h"
#include "interp_fixture.h"
#include "core/memory.h"

using namespace interptest;

namespace {

// Calls the timed-load entry points directly, not through the interpreter, and checks both the
// value returned and the cycles charged. A load stays pending in load_pending_reg with its latency
// until the next one retires it, and what is left becomes credit that later issue steps can spend.
// Because this state carries over from one call to the next, a test that wants a bare figure calls
// after_a_load before each measurement. The region table runs the same measurements over RAM,
// devices and ROM by way of TimedRegion.
class TimedLoads : public InterpTest {
 protected:
  // A load retired just before (no first-load surcharge), no credit left.
  void after_a_load() { loadtiming::after_a_load(&cpu); }
};

TEST_F(TimedLoads, DelayIsOnByDefault) { EXPECT_EQ(psx_load_delay_enabled(), 1); }

// The extra 2 is charged when no load is pending. The first call leaves register 8 pending, so the
// second pays 1 + 5.
TEST_F(TimedLoads, FirstRamWordLoadPaysTheSurcharge) {
  put(0x80030000u, 0x12345678u);
  uint64_t t = cycles();
  EXPECT_EQ(psx_cyc_load_word_slow(&cpu, 0x80030000u, 8, 1u << 4), 0x12345678u);
  EXPECT_EQ(cycles() - t, 8u) << "1 issue + 5 + 2";
  EXPECT_EQ(cpu.load_pending_reg, 8u);
  EXPECT_EQ(cpu.load_pending_latency, 5u);
  t = cycles();
  psx_cyc_load_word_slow(&cpu, 0x80030000u, 9, 1u << 4);
  EXPECT_EQ(cycles() - t, 6u) << "1 issue + 5";
  EXPECT_EQ(cpu.load_credit[8], 0u) << "the first target keeps no credit";
  EXPECT_EQ(cpu.load_pending_reg, 9u);
}

TEST_F(TimedLoads, SameTargetTwiceDiscardsTheFirstLatency) {
  psx_cyc_load_word_slow(&cpu, 0x80030000u, 8, 0);
  psx_cyc_load_word_slow(&cpu, 0x80030000u, 8, 0);
  EXPECT_EQ(cpu.load_credit[8], 0u);
  EXPECT_EQ(cpu.load_last_reg, 0u) << "retired into the credit of register 0";
  EXPECT_EQ(cpu.load_credit_reg, 0u);
}

// The last argument is a bit mask of the registers the instruction uses. Bits 4 and 0 are set
// here, so register 4 loses its credit and register 6, not named, keeps its 3.
TEST_F(TimedLoads, UsedRegistersLoseTheirCredit) {
  after_a_load();
  cpu.load_credit[4] = 3;
  cpu.load_credit[6] = 3;
  psx_cyc_load_word_slow(&cpu, 0x80030000u, 8, (1u << 4) | 1u);
  EXPECT_EQ(cpu.load_credit[4], 0u);
  EXPECT_EQ(cpu.load_credit[6], 3u);
}

// Credit in the register named by load_credit_reg absorbs the issue cycle: 0 + 5 instead of 1 + 5.
TEST_F(TimedLoads, IssueStepUsesTheCreditRegister) {
  after_a_load();
  cpu.load_credit_reg = 7;
  cpu.load_credit[7] = 2;
  const uint64_t t = cycles();
  psx_cyc_load_word_slow(&cpu, 0x80030000u, 8, 0);
  EXPECT_EQ(cycles() - t, 5u) << "the issue step ran on credit";
}

struct RegionCase {
  const char* name;
  uint32_t addr;
  uint32_t word, byte, lwc2;  // wait cycles
};

// Halfwords are charged as words. LWC2 waits one cycle less than a word in each row, and bytes
// differ from words for the SPU and CD-ROM alone.
const RegionCase kRegions[] = {
    {"ram", 0x80030000u, 5, 5, 4},
    {"spu", 0x1F801C00u, 38, 18, 37},
    {"cdrom", 0x1F801800u, 26, 8, 25},
    {"gpu", 0x1F801810u, 3, 3, 2},
    {"mdec", 0x1F801824u, 3, 3, 2},
    {"memctrl", 0x1F801010u, 3, 3, 2},
    {"irq", 0x1F801070u, 3, 3, 2},
    {"dma", 0x1F8010F0u, 3, 3, 2},
    {"timers", 0x1F801100u, 3, 3, 2},
    {"other_io", 0x1F801400u, 2, 2, 1},
    {"rom", 0xBFC00100u, 2, 2, 1},
};

class TimedRegion : public TimedLoads, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(TimedRegion, WaitCycles) {
  const RegionCase& c = GetParam();
  after_a_load();
  uint64_t t = cycles();
  psx_cyc_load_word_slow(&cpu, c.addr, 8, 0);
  EXPECT_EQ(cycles() - t, 1u + c.word) << "word";
  after_a_load();
  t = cycles();
  psx_cyc_load_half_slow(&cpu, c.addr, 8, 0);
  EXPECT_EQ(cycles() - t, 1u + c.word) << "half";
  after_a_load();
  t = cycles();
  psx_cyc_load_byte(&cpu, c.addr, 8, 0);
  EXPECT_EQ(cycles() - t, 1u + c.byte) << "byte";
  after_a_load();
  t = cycles();
  psx_cyc_lwc2_read(&cpu, c.addr);
  EXPECT_EQ(cycles() - t, c.lwc2) << "LWC2";
  // An LWC2 read has no CPU target register, so only its latency is recorded.
  EXPECT_EQ(cpu.load_pending_reg, PSX_LOAD_REG_NONE);
  EXPECT_EQ(cpu.load_pending_latency, c.lwc2);
}

INSTANTIATE_TEST_SUITE_P(Table, TimedRegion, ::testing::ValuesIn(kRegions),
                         [](const ::testing::TestParamInfo<RegionCase>& i) { return std::string(i.param.name); });

TEST_F(TimedLoads, ScratchpadChargesOnlyTheIssueCycle) {
  // Little-endian bytes, read back as 0x12345678.
  std::memcpy(g_psx_scratchpad + 0x20, "\x78\x56\x34\x12", 4);
  after_a_load();
  cpu.load_pending_reg = PSX_LOAD_REG_NONE;  // even the first load
  uint64_t t = cycles();
  EXPECT_EQ(psx_cyc_load_word_slow(&cpu, 0x1F800020u, 8, 0), 0x12345678u);
  EXPECT_EQ(cycles() - t, 1u);
  EXPECT_EQ(cpu.load_pending_reg, 8u);
  EXPECT_EQ(cpu.load_pending_latency, 0u);
  t = cycles();
  EXPECT_EQ(psx_cyc_lwc2_read(&cpu, 0x1F800020u), 0x12345678u);
  EXPECT_EQ(cycles() - t, 0u);
}

// Byte 2 of 0x44332211 is 0x33. The timing-only call returns no value to check, but it must still
// leave its target pending.
TEST_F(TimedLoads, ByteAndLwc2ReadRam) {
  put(0x80030000u, 0x44332211u);
  EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x80030002u, 8, 0), 0x33u);
  EXPECT_EQ(psx_cyc_lwc2_read(&cpu, 0x80030000u), 0x44332211u);
  psx_cyc_load_word_timing_only(&cpu, 0x80030000u, 9, 0);
  EXPECT_EQ(cpu.load_pending_reg, 9u);
}

}  // namespace
