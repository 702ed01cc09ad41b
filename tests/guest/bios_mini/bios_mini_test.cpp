// The BIOS translation of a tiny ROM through the generated dispatcher and
// table, with the real runtime core for memory, clock and safe points.
#include <gtest/gtest.h>

#include "psx_dispatch.h"
#include "psx_memory.h"

extern "C" uint64_t g_dispatch_static_hits;

TEST(GuestBiosMini, CallAndContinuationThroughTheDispatchTable) {
  ASSERT_EQ(memory_init(BIOS_MINI_ROM), 1) << memory_init_error();
  CPUState cpu{};
  cpu.load_pending_reg = 32;
  cpu.read_word = psx_read_word;
  cpu.write_word = psx_write_word;
  cpu.read_half = psx_read_half;
  cpu.write_half = psx_write_half;
  cpu.read_byte = psx_read_byte;
  cpu.write_byte = psx_write_byte;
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
