// BREAK stops emulation with its report in "psx_crash.txt"; ADD, ADDI and
// SUB wrap in game code, whose translation carries no overflow tests (only
// the BIOS's does). Both hold natively and interpreted.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../../support/crash_dir.h"
#include "guest_core.h"

namespace {

GuestRun run_mode(CPUState* cpu, uint32_t mode) {
  core_boot(cpu);
  psx_write_word(0x80180008u, mode);
  return core_run_exe(cpu, GUEST_EXE, 0x801FFF00u, 3);
}

TEST(GuestTraps, GameCodeOverflowWrapsWithoutATrap) {
  CPUState cpu;
  GuestRun r = run_mode(&cpu, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 5u);
  EXPECT_EQ(r.results[0], 0xFFFFFFFEu);
  EXPECT_EQ(r.results[1], 0x80000000u);
  EXPECT_EQ(r.results[2], 0x00000001u);
}

TEST(GuestTraps, BreakStopsWithTheReport) {
  CrashDir dir;
  EXPECT_EXIT(
      {
        dir.enter();
        CPUState cpu;
        run_mode(&cpu, 1);
      },
      ::testing::ExitedWithCode(1), "BREAK @ PC=0x8001[0-9A-F]{4}, code=0x[0-9A-F]{5}");
  std::ifstream in(dir.path() + "/psx_crash.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("BREAK @ PC=0x8001"), std::string::npos) << text.str();
}

}  // namespace
