// REGIMM aliases, RFE with any bits, CFC0/CTC0 and the TLB's operations on
// the real runtime: compiled and (the "interp:" entries) interpreted, both
// against values worked out by hand from the CPU's decoding.
#include <gtest/gtest.h>

#include "guest_core.h"

TEST(GuestEncodings, AliasesRunAsTheCpuDecodesThem) {
  // REGIMM with t0 = -1, then 0: bit 0 "fell through", bit 1 "ra written".
  // Even rt is BLTZ, odd rt BGEZ; only 16 and 17 link.
  const uint32_t plain[12] = {0, 1, 1, 0,   // rt 2, 3
                              0, 1, 1, 0,   // rt 18, 19
                              0, 1, 1, 0};  // rt 30, 31
  // Linking forms: bit 0 "taken", bit 1 "ra is the address after the slot".
  const uint32_t link[4] = {3, 2,   // BLTZAL
                            2, 3};  // BGEZAL
  CPUState cpu;
  core_boot(&cpu);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 22);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 22u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(r.results[i], plain[i]) << "REGIMM word " << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.results[12 + i], link[i]) << "linking word " << i;
  EXPECT_EQ(r.results[16], 0x15u) << "RFE with rs 31";
  EXPECT_EQ(r.results[17], 0x3Cu) << "RFE with bits 24..6 set";
  EXPECT_EQ(r.results[18], 0u) << "CTC0 reached SR";
  EXPECT_EQ(r.results[19], 0x5A5A5A5Au) << "CFC0 wrote its register";
  EXPECT_EQ(r.results[20], 0u) << "writing all ones to CAUSE changed more than its software bits";
  EXPECT_EQ(r.results[21], 0u) << "writing zero to CAUSE changed more than its software bits";
}
