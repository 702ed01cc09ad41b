// Multiply and divide edge values, HI/LO moves and the result latency on
// the real runtime.
#include <gtest/gtest.h>

#include "guest_core.h"

TEST(GuestMulDiv, EdgeValues) {
  const uint32_t expect[] = {
      0x3FFFFFFF, 0x00000001,  // 0x7FFFFFFF squared
      0xFFFFFFFF, 0xFFFFFFFF,  // -1 * 1
      0xFFFFFFFE, 0x00000001,  // unsigned 0xFFFFFFFF squared
      0x40000000, 0x00000000,  // (-2^31)^2
      0x00000001, 0xFFFFFFFD,  // 7 / -2: remainder 1, quotient -3
      0xFFFFFFFF, 0xFFFFFFFD,  // -7 / 2: remainder -1, quotient -3
      0x00000005, 0xFFFFFFFF,  // 5 / 0
      0xFFFFFFFB, 0x00000001,  // -5 / 0
      0x00000000, 0x80000000,  // 0x80000000 / -1
      0x00000005, 0xFFFFFFFF,  // unsigned 5 / 0
      0x00000001, 0x7FFFFFFF,  // 0xFFFFFFFF / 2
      0x80000000, 0x00000000,  // 0x80000000 / 0xFFFFFFFF unsigned
      0x00001234, 0x00005678,  // MTHI, MTLO
      303, 303, 0,             // the loop's sum, through MTLO/MFLO, its last HI
  };
  CPUState cpu;
  core_boot(&cpu);
  const uint64_t before = psx_cycle_count;
  const size_t n = sizeof expect / sizeof expect[0];
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, n);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 26u);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(r.results[i], expect[i]) << "word " << i;
  // MFHI right after each of the eight divides waits for its 36 cycles.
  EXPECT_GE(psx_cycle_count - before, 8u * 36u);
  EXPECT_LE(cpu.muldiv_ready_cycle, psx_cycle_count);
}
