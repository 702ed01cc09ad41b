// The guest programs that the generated-code tests run, interpreted from
// their entry point instead: the results must be the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp_fixture.h"
#include "config/ps1_exe_parser.h"
#include "core/memory.h"

extern "C" unsigned alu_cases(volatile uint32_t* out);

using namespace interptest;

namespace {

constexpr uint32_t kReturn = 0x8000FFF0u;  // never executed: the run stops there
constexpr uint32_t kStack = 0x801FFF00u;

class InterpGuest : public InterpTest {
 protected:
  // Loads a PS-X EXE, calls its entry with ra = kReturn and interprets
  // until control comes back. Returns main's result (0x80180000).
  uint32_t run_exe(const char* path) {
    std::string error;
    const auto image = Tavrun::PS1ExeParser::parse_file(path, error);
    EXPECT_TRUE(image) << path << ": " << error;
    if (!image) return 0;
    const std::vector<uint8_t>& t = image->payload;
    for (uint32_t i = 0; i + 4 <= t.size(); i += 4)
      put(image->header.t_addr() + i,
          uint32_t(t[i]) | uint32_t(t[i + 1]) << 8 | uint32_t(t[i + 2]) << 16 | uint32_t(t[i + 3]) << 24);
    cpu.gpr[31] = kReturn;
    cpu.gpr[29] = kStack;
    PsxInterpRun run{};
    run.stop = kReturn;
    run.guard = 50000000u;
    EXPECT_EQ(interp_run(&cpu, image->header.pc0(), &run), PSX_INTERP_END_HANDBACK)
        << "pc " << std::hex << cpu.pc << " " << (g_unsupported_reason ? g_unsupported_reason : "");
    EXPECT_EQ(cpu.pc, kReturn);
    EXPECT_EQ(cpu.gpr[29], kStack);
    return ram_word(0x80180000u);
  }
  uint32_t result(uint32_t i) { return ram_word(0x80180010u + 4u * i); }
};

TEST_F(InterpGuest, AluMatchesHostResults) {
  std::vector<uint32_t> expect(4096);
  const unsigned n = alu_cases(expect.data());
  ASSERT_EQ(run_exe(ALU_EXE), n);
  for (unsigned i = 0; i < n; ++i) ASSERT_EQ(result(i), expect[i]) << "word " << i;
}

TEST_F(InterpGuest, MulDivEdgeValues) {
  const uint32_t expect[] = {
      0x3FFFFFFF, 0x00000001, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0x00000001, 0x40000000, 0x00000000,
      0x00000001, 0xFFFFFFFD, 0xFFFFFFFF, 0xFFFFFFFD, 0x00000005, 0xFFFFFFFF, 0xFFFFFFFB, 0x00000001,
      0x00000000, 0x80000000, 0x00000005, 0xFFFFFFFF, 0x00000001, 0x7FFFFFFF, 0x80000000, 0x00000000,
      0x00001234, 0x00005678,
  };
  const uint64_t before = psx_cycle_count;
  EXPECT_EQ(run_exe(MULDIV_EXE), 26u);
  for (uint32_t i = 0; i < 26; ++i) EXPECT_EQ(result(i), expect[i]) << "word " << i;
  // MFHI right after each of the eight divides waits for the result.
  EXPECT_GE(psx_cycle_count - before, 8u * 36u);
}

TEST_F(InterpGuest, BranchesEveryForm) {
  // Word 18 is the load delay slot: above 64 KB neither compiled code nor the
  // interpreter delays a load, so the instruction after it already sees the
  // new value.
  const uint32_t expect[] = {0x01, 0x11, 0x01, 0x11, 0x01, 0x01, 0x11, 0x01, 0x11, 0x01, 0x11,
                             0x01, 0x11, 0x20, 4,    0,    0x1107, 0x1234, 0x1234, 0x1234, 30};
  EXPECT_EQ(run_exe(BRANCHES_EXE), 21u);
  for (uint32_t i = 0; i < 21; ++i) EXPECT_EQ(result(i), expect[i]) << "word " << i;
}

}  // namespace
