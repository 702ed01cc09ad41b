// SYSCALL seen from a handler of the program's own: CAUSE says system call
// with the branch-delay bit clear and EPC is the SYSCALL's own address,
// out of a delay slot and in one; the program goes on after the slot.
#include <gtest/gtest.h>

#include "bios_machine.h"
#include "psx_cpu.h"

namespace {

TEST(GuestBiosSyscall, CauseAndEpcInAndOutOfADelaySlot) {
  discfix::TempDir dir;
  CPUState cpu;
  const biosrig::Result r = biosrig::run_program(cpu, dir, GUEST_EXE, {}, {});
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_EQ(biosrig::check_mode(r), "");
  ASSERT_TRUE(biosrig::has_line(r, "syscall: done")) << r.tty;
  const std::vector<uint32_t> v = biosrig::results(6);
  EXPECT_EQ(v[0], 2u) << "the handler saw both calls";
  EXPECT_EQ(v[1], 0x20u) << "ExcCode 8, not in a delay slot";
  EXPECT_EQ(v[2], 0u) << "EPC is the SYSCALL";
  EXPECT_EQ(v[3], 0x20u) << "the call in the slot";
  EXPECT_EQ(v[4], 0u);
  EXPECT_EQ(v[5], 0x5Au) << "the code after the slot ran";
}

}  // namespace
