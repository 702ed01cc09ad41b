// The BIOS translation of a tiny ROM through the generated dispatcher and
// table, with the real runtime core for memory, clock and safe points.
#include <gtest/gtest.h>

#include "psx_dispatch.h"
#include "core/interpreter.h"
#include "core/memory.h"

extern "C" uint64_t g_dispatch_static_hits;

namespace {

void fresh_cpu(CPUState& cpu) {
  cpu = CPUState{};
  cpu.load_pending_reg = 32;
  cpu.read_word = psx_read_word;
  cpu.write_word = psx_write_word;
  cpu.read_half = psx_read_half;
  cpu.write_half = psx_write_half;
  cpu.read_byte = psx_read_byte;
  cpu.write_byte = psx_write_byte;
}

}  // namespace

TEST(GuestBiosMini, CallAndContinuationThroughTheDispatchTable) {
  ASSERT_EQ(memory_init(BIOS_MINI_ROM), 1) << memory_init_error();
  CPUState cpu;
  fresh_cpu(cpu);
  const uint32_t ret = 0x8000FFF0u;
  cpu.gpr[31] = ret;
  cpu.gpr[29] = 0x801FFF00u;
  uint64_t hits = g_dispatch_static_hits;
  psx_dispatch_call(&cpu, 0xBFC00000u, ret);
  EXPECT_EQ(cpu.gpr[2], 42u);
  EXPECT_EQ(cpu.gpr[29], 0x801FFF00u);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(g_dispatch_static_hits - hits, 3u);  // entry, callee, continuation thunk
  EXPECT_EQ(g_psx_cps_mode, 1);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(g_psx_last_fn_entry, 0x1FC00000u);
}

// ROM code keeps the R3000A's load delay natively as the interpreter does
// there: the same instructions at the same addresses give the same
// registers on both paths.
TEST(GuestBiosMini, LoadDelaySlotsInRomAgreeWithTheInterpreter) {
  ASSERT_EQ(memory_init(BIOS_MINI_ROM), 1) << memory_init_error();
  const uint32_t fn = 0xBFC00100u, data = 0x80100000u, ret = 0x8000FFF0u;
  psx_write_word(data, 0x1234u);

  CPUState native;
  fresh_cpu(native);
  native.gpr[4] = data;
  native.gpr[29] = 0x801FFF00u;
  native.gpr[31] = ret;
  psx_dispatch_call(&native, fn, ret);
  EXPECT_EQ(native.gpr[2], 0x55u);    // v0: the slot saw the old t0
  EXPECT_EQ(native.gpr[3], 0x1234u);  // v1: the next instruction the new one
  EXPECT_EQ(native.gpr[9], 0x1234u);  // t1: the load landed after the slot's write
  EXPECT_EQ(native.gpr[10], 9u);      // t2: the load changed nothing, the write stands

  // The straight-line part (up to the return) through the interpreter.
  const uint32_t none[4] = {0, 0, 0, 0};
  dirty_ram_ld_delay_restore(none);
  CPUState interp;
  fresh_cpu(interp);
  interp.gpr[4] = data;
  for (uint32_t pc = fn; pc < fn + 9 * 4; pc += 4) {
    uint32_t next = 0;
    ASSERT_EQ(exec_one_fetched(&interp, pc, psx_read_word(pc), &next), 0) << std::hex << pc;
    EXPECT_EQ(next, pc + 4);
  }
  dirty_ram_ld_delay_flush(interp.gpr);
  for (int r : {2, 3, 8, 9, 10}) EXPECT_EQ(interp.gpr[r], native.gpr[r]) << "register " << r;
}
