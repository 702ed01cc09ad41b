// An executable whose text begins with data (its constructor lists at the
// load address, as an SDK lays it out), translated and booted from a disc
// by the BIOS: start-up's text image guard finds every page of it as the
// build compiled it and the program runs translated.
#include <gtest/gtest.h>

#include "bios_machine.h"
#include "config/ps1_exe_parser.h"
#include "psx_core_seams.h"

namespace {

// The sum of lists.c's work(), by hand.
uint32_t work(uint32_t n) {
  uint32_t x = 7, sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    sum += x >> 16;
  }
  return sum;
}

TEST(GuestExeLayout, DataBeforeTheFirstFunctionMarksNoPageAndRunsTranslated) {
  std::string err;
  const auto exe = Tavrun::PS1ExeParser::parse_file(GUEST_EXE, err);
  ASSERT_TRUE(exe) << err;
  ASSERT_EQ(exe->header.t_addr(), 0x80010000u);
  ASSERT_EQ(exe->header.pc0(), 0x80010020u) << "the code begins after 0x20 bytes of lists";

  discfix::TempDir dir;
  CPUState cpu;
  const biosrig::Result r = biosrig::run_program(cpu, dir, GUEST_EXE, {}, biosrig::Options{});
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_EQ(dirty_ram_text_foreign_pages(), 0u) << "pages of the disc's executable taken as foreign";
  EXPECT_GT(r.game_native, 0u) << "no compiled game code ran";
  const std::vector<uint32_t> v = biosrig::results(3);
  EXPECT_EQ(v[0], 0xA1B2u) << "both constructors of the list ran, in order";
  EXPECT_EQ(v[1], work(20000));
  EXPECT_GT(v[2], 0x80010020u);
}

}  // namespace
