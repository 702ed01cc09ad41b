// Timed loads under the environment switches, one switch per program:
//   ENV_CASE 1  PSX_LOAD_DELAY=0   no load timing at all
//   ENV_CASE 2  PSX_MMIO_WAIT=0    every device load waits 2 (LWC2 1)
//   ENV_CASE 3  PSX_POLL_PROOF=16  RAM loads pay 16 more
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "../support/load_timing.h"
#include "interp_fixture.h"

using namespace interptest;

namespace {

// Set before anything reads the switches (they are read once).
const bool kEnvSet = [] {
#if ENV_CASE == 1
  setenv("PSX_LOAD_DELAY", "0", 1);
#elif ENV_CASE == 2
  setenv("PSX_MMIO_WAIT", "0", 1);
#elif ENV_CASE == 3
  setenv("PSX_POLL_PROOF", "16", 1);
#endif
  return true;
}();

class TimedEnv : public InterpTest {
 protected:
  // A load retired just before (no first-load surcharge), no credit left.
  void after_a_load() { loadtiming::after_a_load(&cpu); }
};

#if ENV_CASE == 1
// With the load timing off a load is timed as any instruction: its issue
// cycle and nothing more (no bus wait, no load left pending, no credit for
// the instructions after it), as compiled code charges it (one cycle a
// word), by every load path: the timed-load entry points, the
// interpreter's own RAM paths and a device register.
TEST_F(TimedEnv, LoadDelayOffChargesTheIssueCycleAlone) {
  ASSERT_TRUE(kEnvSet);
  EXPECT_EQ(psx_load_delay_enabled(), 0);
  put(0x80030000u, 0x12345678u);
  after_a_load();
  uint64_t t = cycles();
  EXPECT_EQ(psx_cyc_load_word_slow(&cpu, 0x80030000u, 8, 1u << 4), 0x12345678u);
  EXPECT_EQ(cycles() - t, 1u);
  EXPECT_EQ(psx_cyc_load_byte(&cpu, 0x80030001u, 9, 1u << 4), 0x56u);
  EXPECT_EQ(psx_cyc_load_half_slow(&cpu, 0x80030002u, 10, 1u << 4), 0x1234u);
  psx_cyc_load_word_timing_only(&cpu, 0x80030000u, 11, 1u << 4);
  EXPECT_EQ(cycles() - t, 4u);
  EXPECT_EQ(psx_cyc_load_word_slow(&cpu, 0x1F801074u, 12, 1u << 4), 0u);  // I_MASK
  EXPECT_EQ(cycles() - t, 5u);
  EXPECT_EQ(cpu.load_pending_reg, PSX_LOAD_REG_NONE);
  EXPECT_EQ(cpu.load_pending_latency, 0u);
  for (int r = 0; r <= 32; ++r) EXPECT_EQ(cpu.load_credit[r], 0u) << "register " << r;
  // The interpreter's own RAM paths agree: LW, LBU, LH, then an ADDU of
  // the loaded values (no shadow to run in): one cycle each.
  cpu.gpr[4] = 0x80030000u;
  t = cycles();
  exec(0x80020000u, I(kLw, 4, 8, 0));
  exec(0x80020004u, I(kLbu, 4, 9, 0));
  exec(0x80020008u, I(kLh, 4, 10, 2));
  exec(0x8002000Cu, R(fAddu, 8, 9, 11));
  EXPECT_EQ(cycles() - t, 4u);
  EXPECT_EQ(cpu.gpr[8], 0x12345678u);
  EXPECT_EQ(cpu.gpr[9], 0x78u);
  EXPECT_EQ(cpu.gpr[10], 0x1234u);
  EXPECT_EQ(cpu.gpr[11], 0x123456F0u);
  // LWC2's issue step is its instruction's; the read adds no wait.
  t = cycles();
  EXPECT_EQ(psx_cyc_lwc2_read(&cpu, 0x80030000u), 0x12345678u);
  EXPECT_EQ(cycles(), t);
  EXPECT_EQ(cpu.load_pending_latency, 0u);
}
#elif ENV_CASE == 2
TEST_F(TimedEnv, MmioWaitOffMakesEveryDeviceWaitTwo) {
  ASSERT_TRUE(kEnvSet);
  for (uint32_t a : {0x1F801C00u, 0x1F801800u, 0x1F801810u, 0x1F801070u}) {
    after_a_load();
    uint64_t t = cycles();
    psx_cyc_load_word_slow(&cpu, a, 8, 0);
    EXPECT_EQ(cycles() - t, 1u + 2u) << std::hex << a;
    after_a_load();
    t = cycles();
    psx_cyc_load_byte(&cpu, a, 8, 0);
    EXPECT_EQ(cycles() - t, 1u + 2u) << std::hex << a;
    after_a_load();
    t = cycles();
    psx_cyc_lwc2_read(&cpu, a);
    EXPECT_EQ(cycles() - t, 1u) << std::hex << a;
  }
  after_a_load();
  const uint64_t t = cycles();
  psx_cyc_load_word_slow(&cpu, 0x80030000u, 8, 0);
  EXPECT_EQ(cycles() - t, 1u + 5u) << "RAM keeps its wait";
}
#elif ENV_CASE == 3
TEST_F(TimedEnv, PollProofChargesRamLoadsOnly) {
  ASSERT_TRUE(kEnvSet);
  after_a_load();
  uint64_t t = cycles();
  psx_cyc_load_word_slow(&cpu, 0x80030000u, 8, 0);
  EXPECT_EQ(cycles() - t, 1u + 5u + 16u);
  after_a_load();
  t = cycles();
  psx_cyc_load_byte(&cpu, 0x80030000u, 8, 0);
  EXPECT_EQ(cycles() - t, 1u + 5u + 16u);
  after_a_load();
  t = cycles();
  psx_cyc_lwc2_read(&cpu, 0x80030000u);
  EXPECT_EQ(cycles() - t, 4u + 16u);
  const struct {
    uint32_t addr, cost;
  } others[] = {{0x1F800010u, 1u}, {0xBFC00000u, 1u + 2u}, {0x1F801C00u, 1u + 38u}};
  for (const auto& o : others) {
    after_a_load();
    t = cycles();
    psx_cyc_load_word_slow(&cpu, o.addr, 8, 0);
    EXPECT_EQ(cycles() - t, o.cost) << std::hex << o.addr;
  }
  // The interpreter's inline RAM path has no poll-proof charge.
  after_a_load();
  cpu.gpr[4] = 0x80030000u;
  t = cycles();
  exec(0x80020000u, I(kLw, 4, 8, 0));
  EXPECT_EQ(cycles() - t, 1u + 5u);
}
#endif

}  // namespace
