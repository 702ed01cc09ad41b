// COP0 moves and RFE, COP2 moves, LWC2/SWC2 and a command, and SYSCALL on
// the real runtime.
#include <gtest/gtest.h>

#include "guest_core.h"

TEST(GuestCop, Cop0Cop2AndSyscall) {
  CPUState cpu;
  core_boot(&cpu);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 8);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 7u);
  EXPECT_EQ(r.results[0], 0x40000401u);
  EXPECT_EQ(r.results[1], 0x00000300u);
  EXPECT_EQ(r.results[2], 0x80012344u);
  EXPECT_EQ(r.results[3], 0x3Fu);  // RFE popped the KU/IE stack
  // The geometry engine's IR1 and H read back sign-extended from 16 bits.
  EXPECT_EQ(r.results[4], 0x00000034u);
  EXPECT_EQ(r.results[5], 0xFFFFABCDu);
  EXPECT_EQ(r.results[6], 0x00000034u);  // LWC2 into IR2, SWC2 back out
  EXPECT_EQ(cpu.gte_data[10], 0u);       // RTPS of a zero vector rewrote IR2 afterwards
  // SYSCALL with a0 = 1 is the runtime's EnterCriticalSection: it clears
  // IEc and returns to the instruction after the trap.
  EXPECT_EQ(psx_read_word(r.results[7]), 0x0000000Cu);  // the guest's label is the SYSCALL itself
  EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x3Eu);
}
