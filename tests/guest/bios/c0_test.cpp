// The C0 table as a program booted by the BIOS calls it: the free slots,
// the exception vector and handler, the default interrupt handler with its
// acknowledge, the system-call handler, the TTY ring and redirection, the
// device table afresh, the A0 table put back, the kernel's variables and
// memory.
#include <gtest/gtest.h>

#include "bios_machine.h"

namespace {

TEST(GuestBiosC0, CallsAgainstHandValues) {
  discfix::TempDir dir, cards;
  biosrig::Options o;
  o.card_dir = cards.path().string();
  CPUState cpu;
  const biosrig::Result r = biosrig::run_program(cpu, dir, GUEST_EXE, {}, o);
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_EQ(biosrig::check_mode(r), "");
  for (const char* line : {"c0: shown", "c0: reopened", "x y", "kernel: ioabort outside a file call",
                           "kernel: no function C0:0B", "c0: done"})
    EXPECT_TRUE(biosrig::has_line(r, line)) << line << "\n" << r.tty;
  EXPECT_FALSE(biosrig::has_line(r, "c0: hidden")) << "printed to the dummy TTY";
  EXPECT_FALSE(biosrig::has_line(r, "c0: closed")) << "printed with standard output closed";
  EXPECT_FALSE(biosrig::has_line(r, "kernel: no function C0:0E")) << "C0:0E answers 0 without a report";

  const std::vector<uint32_t> v = biosrig::results(24);
  EXPECT_EQ(v[0], 3u) << "the drive's three events";
  EXPECT_EQ(v[1], 4u);
  EXPECT_EQ(v[2], 1u) << "the boot thread";
  EXPECT_EQ(v[3], 2u);
  EXPECT_EQ(v[4], 0x500u) << "the exception handler";
  const auto rotl = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  EXPECT_EQ(v[5], 0x3C1A0000u + rotl(0x275A0500u, 1) + rotl(0x03400008u, 2));
  EXPECT_EQ(v[6], 1u) << "the DMA line's event from the default handler";
  EXPECT_EQ(v[7], 0u) << "auto-acknowledge was off";
  EXPECT_EQ(v[8], 0u) << "and once on, the handler acknowledged the line";
  EXPECT_EQ(v[9], 1u) << "an unknown SYSCALL is announced";
  EXPECT_EQ(v[10], 0u) << "and answered with 0";
  EXPECT_EQ(v[11], 0u);
  EXPECT_EQ(v[12], 0u);
  EXPECT_EQ(v[13], 0x010A6261u) << "'a', 'b', '\\n', then empty";
  EXPECT_EQ(v[14], 1u);
  EXPECT_EQ(v[15], 7u) << "the deleted file only in find mode 1";
  EXPECT_EQ(v[16], 3u);
  EXPECT_EQ(v[23], 0x200u) << "the A0 table at 0x200-0x4FF";
  EXPECT_EQ(v[17], 0x77u) << "the program's own A0:57, written at 0x200 + 4 x 57h";
  EXPECT_EQ(v[18], 0u) << "AdjustA0Table put the kernel's back";
  EXPECT_EQ(v[19], 1u) << "SysInitKernelVariables emptied the chains";
  EXPECT_GE(v[20], 3u) << "the counter handler enqueued again delivers the blanks";
  EXPECT_LE(v[20], 4u);
  EXPECT_EQ(v[21], 1u) << "and the system-call handler";
  EXPECT_EQ(v[22], 1u) << "SysInitMemory moved the kernel's heap";
}

}  // namespace
