// ALU and shift results of the translated program on the real runtime equal
// the same C compiled for the host.
#include <gtest/gtest.h>

#include <vector>

#include "guest_core.h"
#include "psx_core_seams.h"
#include "psx_irq.h"

extern "C" unsigned alu_cases(volatile uint32_t* out);

TEST(GuestAlu, MatchesHostResults) {
  std::vector<uint32_t> expect(4096);
  unsigned n = alu_cases(expect.data());
  CPUState cpu;
  core_boot(&cpu);
  const uint64_t safe_points = psx_hr_interrupt_at_calls;
  const uint64_t before = psx_cycle_count;
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, n);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.result, n);
  for (unsigned i = 0; i < n; ++i) ASSERT_EQ(r.results[i], expect[i]) << "word " << i;
  // Every loop iteration passed a safe point (in native code the one it
  // offers itself), and every word cost time. The interpreter offers no
  // safe point per branch: it checks for interrupts when a run starts,
  // stops or hands back to compiled code, and after long stretches, so
  // the count holds for compiled code only.
  if (!dirty_ram_force_interp()) {
    EXPECT_GT(psx_hr_interrupt_at_calls - safe_points, 14u * 14u);
  }
  EXPECT_GT(psx_cycle_count - before, uint64_t(n));
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(g_psx_cps_mode, 1);
}
