// The block lockstep on the program's compiled code. The immediate of the
// add in put's guest words is changed behind the integrity books' back (a
// raw write), so the compiled code still runs and stores x + 7 while the
// interpreter, replaying the block from the same registers, computes x + 8:
// the lockstep names the block, the store, its address and both values.
// Interpreted, no compiled block runs and nothing is recorded.
#include <gtest/gtest.h>

#include "core/ls_shadow.h"
#include "core/memory.h"
#include "guest_core.h"
#include "psx_core_seams.h"
#include "psx_dispatch.h"

namespace {

constexpr uint32_t kSentinel = 0x8000FFF0u;
constexpr uint32_t kOut = 0x80180100u;

TEST(GuestLockstep, APlantedDifferenceBetweenCompiledCodeAndItsWordsIsNamed) {
  CPUState cpu{};
  core_boot(&cpu);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 2);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.results[0], 12u);
  const uint32_t put = r.results[1];

  // The add of 7 in put's words, changed to 8 in RAM alone.
  uint8_t* ram = memory_get_ram_ptr();
  uint32_t add_at = 0;
  for (uint32_t a = put; a < put + 32; a += 4) {
    const uint32_t w = psx_read_word(a);
    if ((w >> 26) == 0x09u && (w & 0xFFFFu) == 7u) add_at = a;
  }
  ASSERT_NE(add_at, 0u) << "no addiu of 7 in put";
  ram[(add_at & 0x1FFFFFu)] = 8;

  ls_set_window(0, 1000000);
  for (int i = 0; i < 2; ++i) {  // the second call's leader replays the first call's block
    cpu.gpr[PSX_R_A0] = kOut;
    cpu.gpr[PSX_R_A1] = 20;
    cpu.gpr[PSX_R_SP] = 0x801FFF00u;
    cpu.gpr[PSX_R_RA] = kSentinel;
    cpu.pc = 0;
    psx_dispatch_call(&cpu, put, kSentinel);
  }
  ls_set_window(0, 0);
  LsBlockDivergence d{};
  ls_get_block_divergence(&d);
  if (dirty_ram_force_interp()) {
    EXPECT_EQ(d.found, 0u);
    EXPECT_EQ(psx_read_word(kOut), 28u);  // the interpreter ran the planted words
    return;
  }
  EXPECT_EQ(psx_read_word(kOut), 27u);  // the compiled code ran
  ASSERT_EQ(d.found, 1u);
  EXPECT_EQ(d.kind, 4u);  // write-val
  EXPECT_EQ(d.addr, kOut);
  EXPECT_EQ(d.expected, 28u);  // the interpreter's value
  EXPECT_EQ(d.actual, 27u);    // the compiled code's
  EXPECT_GE(d.block, put);
  EXPECT_LE(d.block, add_at);
  EXPECT_GT(d.pc, add_at);
  EXPECT_LT(d.pc, put + 32);
  char buf[2048];
  const std::string j(buf, static_cast<size_t>(ls_get_diverge_json(buf, sizeof buf)));
  EXPECT_NE(j.find("\"kind\":\"write-val\""), std::string::npos) << j;
  EXPECT_NE(j.find("\"interp_expected\":\"0x0000001C\",\"compiled_actual\":\"0x0000001B\""), std::string::npos) << j;
}

}  // namespace
