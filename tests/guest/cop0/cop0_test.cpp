// COP0 moves and RFE, COP2 moves, LWC2/SWC2 and commands, SYSCALL.
#include <gtest/gtest.h>

#include "fake_runtime.h"
#include "guest_runner.h"

TEST(GuestCop, Cop0Cop2AndSyscall) {
  CPUState cpu;
  fake_reset(&cpu);
  uint32_t entry;
  std::string err;
  ASSERT_TRUE(guest_load_exe(GUEST_EXE, &entry, &err)) << err;
  GuestRun r = guest_call(&cpu, entry, 0x801FFF00u, 8);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 7u);
  EXPECT_EQ(r.results[0], 0x40000401u);
  EXPECT_EQ(r.results[1], 0x00000300u);
  EXPECT_EQ(r.results[2], 0x80012344u);
  EXPECT_EQ(r.results[3], 0x3Fu);  // RFE popped the KU/IE stack
  EXPECT_EQ(g_fake.rfes, 1u);      // and marked the escape check
  EXPECT_EQ(r.results[4], 0x00120034u);
  EXPECT_EQ(r.results[5], 0x0000ABCDu);
  EXPECT_EQ(r.results[6], 0x00120034u);  // LWC2 into data 10, SWC2 back out
  EXPECT_EQ(cpu.gte_data[10], 0x00120034u);
  EXPECT_EQ(g_fake.gte_commands, 1u);
  EXPECT_EQ(g_fake.last_gte_command, 0x0180001u);
  EXPECT_EQ(g_fake.syscalls, 1u);
  EXPECT_EQ(g_fake.last_syscall_pc, r.results[7]);
}
