// The kernel's C library as a program booted by the BIOS calls it: the
// printf lines against the host's own formatting, strings, the heap,
// SaveState/RestoreState, rand, qsort and bsearch, and the report of an
// entry without a function.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

#include "bios_machine.h"

namespace {

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char b[256];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(b, sizeof b, f, ap);
  va_end(ap);
  return b;
}

TEST(GuestBiosLibc, PrintfStringsHeapJumpsRandAndSorting) {
  discfix::TempDir dir;
  CPUState cpu;
  const biosrig::Result r = biosrig::run_program(cpu, dir, GUEST_EXE, {}, {});
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_EQ(biosrig::check_mode(r), "");
  ASSERT_TRUE(r.reached_entry);
  EXPECT_TRUE(biosrig::has_line(r, fmt("printf: %d %i %u %x %X %c %s %%", -42, 17, 3000000000u, 0xBEEFu, 0xCAFEu, 'Q', "text")))
      << r.tty;
  EXPECT_TRUE(biosrig::has_line(r, fmt("printf: [%5d] [%-5d] [%05d] [%.3d] [%8.3x] [%-6s] [%.2s]", 42, 42, 42, 7, 0x1Fu, "ab",
                              "xyz")))
      << r.tty;
  EXPECT_TRUE(biosrig::has_line(r, fmt("printf: %ld %hd %lx %p", -123456L, (short)-2, 0xFFFFFFFFUL, (void*)0x80010000ul)))
      << r.tty;
  EXPECT_TRUE(biosrig::has_line(r, "kernel: no function B0:11")) << r.tty;
  EXPECT_TRUE(biosrig::has_line(r, "libc: done"));

  const std::vector<uint32_t> v = biosrig::results(11);
  EXPECT_EQ(v[0], 0x3Fu) << "string checks";
  EXPECT_EQ(v[1], 0x3Fu) << "heap checks";
  EXPECT_EQ(v[2], 1u) << "RestoreState came back to SaveState";
  uint32_t x = 1;
  for (int i = 0; i < 4; ++i) {
    x = x * 1103515245u + 12345u;
    EXPECT_EQ(v[3 + i], (x >> 16) & 0x7FFFu) << i;
  }
  EXPECT_EQ(v[7], 6u) << "56 is the seventh of the sorted values";
  EXPECT_EQ(v[8], 0u) << "an entry without a function returns 0";
  EXPECT_EQ(v[9], 2048u) << "RAM size in KB";
  EXPECT_EQ(v[10], 0u) << "the kernel answered SYSCALL(7) and went on after it";
}

// The same program with the shell skipped at boot: the BIOS still boots
// the disc into it.
TEST(GuestBiosLibc, RunsWithTheShellSkipped) {
  discfix::TempDir dir;
  CPUState cpu;
  biosrig::Options o;
  o.boot_skip = true;
  const biosrig::Result r = biosrig::run_program(cpu, dir, GUEST_EXE, {}, o);
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_EQ(biosrig::check_mode(r), "");
  EXPECT_EQ(r.shell_dispatches, 0u);
  EXPECT_TRUE(biosrig::has_line(r, "libc: done"));
  EXPECT_EQ(biosrig::results(1)[0], 0x3Fu);
}

}  // namespace
