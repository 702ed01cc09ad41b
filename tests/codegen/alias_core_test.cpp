// The alias region of tests/codegen/alias.S on the real runtime: the
// dispatcher reaches the alias thunk and the region's continuation through
// the game rows, with the same results as on the stand-in runtime.
#include <gtest/gtest.h>

#include "guest_core.h"

TEST(CodegenAliasRegionCore, BothEntriesGiveTheirResults) {
  CPUState cpu;
  core_boot(&cpu);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 2);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 2u);
  EXPECT_EQ(r.results[0], 1066u);
  EXPECT_EQ(r.results[1], 1224u);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}
