// BREAK stops emulation with its report in "psx_crash.txt"; ADD, ADDI and
// SUB wrap in game code, whose translation carries no overflow tests (only
// the BIOS's does). Both hold natively and interpreted. A misaligned word
// or halfword access never reaches memory: the translation stops with the
// address-error report, the interpreter takes the exception (and, with no
// handler in RAM here, its vector is a dispatch nobody can run).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

struct Misaligned {
  const char* name;
  uint32_t mode, address;
};

void PrintTo(const Misaligned& m, std::ostream* os) { *os << m.name; }

class GuestTrapsMisaligned : public ::testing::TestWithParam<Misaligned> {};

TEST_P(GuestTrapsMisaligned, NeverReachesMemory) {
  const Misaligned& m = GetParam();
  const bool interpreted = std::getenv("PSX_FORCE_INTERP") && *std::getenv("PSX_FORCE_INTERP") == '1';
  char address[16];
  std::snprintf(address, sizeof address, "0x%08X", m.address);
  const std::string report =
      interpreted ? "unknown dispatch: addr=0x(80000080|BFC00180)" : std::string("ADEL: addr=") + address + " PC=0x8001";
  CrashDir dir;
  EXPECT_EXIT(
      {
        dir.enter();
        CPUState cpu;
        core_boot(&cpu);
        psx_write_word(0x80180010u, 0x11111111u);
        psx_write_word(0x80180014u, 0x22222222u);
        psx_write_word(0x80180008u, m.mode);
        core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 3);
        // Still here: the access went through. Say what it left.
        std::fprintf(stderr, "ran on: %08X %08X\n", psx_read_word(0x80180010u), psx_read_word(0x80180014u));
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), report);
  if (interpreted) return;
  std::ifstream in(dir.path() + "/psx_crash.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(std::string("ADEL: addr=") + address), std::string::npos) << text.str();
}

INSTANTIATE_TEST_SUITE_P(Sites, GuestTrapsMisaligned,
                         ::testing::Values(Misaligned{"StoreWord", 2, 0x80180013u},
                                           Misaligned{"LoadHalf", 3, 0x80180011u},
                                           Misaligned{"DeviceStoreWord", 4, 0x1F801072u}),
                         [](const ::testing::TestParamInfo<Misaligned>& i) { return std::string(i.param.name); });

}  // namespace
