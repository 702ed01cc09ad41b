// The interpreter's hot path allocates nothing: every operator new of this
// program is counted while the mixed benchmark loop runs through interp_run.
#include <gtest/gtest.h>

#include "../../bench/interp/mixed_loop.h"
#include "../support/alloc_counter.h"
#include "interp_fixture.h"
#include "core/icache.h"
#include "core/memory.h"

using namespace interptest;

namespace {

// The cache model undecided, as in a process whose guest has not run yet:
// the first run takes no fast block, and the loop's blocks are the
// process's first, built in the measured run.
TEST_F(InterpTest, MixedLoopAllocatesNothing) {
  g_psx_icache_active = -1;
  const uint32_t stop = mixedloop::install(g_psx_ram, g_psx_ram_mask);
  PsxInterpRun run{};
  run.stop = stop;
  run.guard = 0xFFFFFFFFu;
  mixedloop::prepare(&cpu, 1);
  ASSERT_EQ(interp_run(&cpu, mixedloop::kCode, &run), PSX_INTERP_END_HANDBACK);
  const uint64_t before = alloccount::news();
  mixedloop::prepare(&cpu, 20000);
  ASSERT_EQ(interp_run(&cpu, mixedloop::kCode, &run), PSX_INTERP_END_HANDBACK);
  const uint64_t news = alloccount::news() - before;
  EXPECT_EQ(run.insns, 20000u * (mixedloop::kInsnsPerPass - 2u));
  EXPECT_EQ(cpu.gpr[25] & 0xFFFFu, 20001u & 0xFFFFu) << "every delay slot ran";
  EXPECT_EQ(news, 0u);
}

TEST_F(InterpTest, AllocationCounterWorks) {
  const uint64_t before = alloccount::news();
  auto* p = new int(5);
  EXPECT_EQ(alloccount::news() - before, 1u);
  delete p;
}

}  // namespace
