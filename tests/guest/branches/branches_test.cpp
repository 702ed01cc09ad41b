// Branches, delay slots, links and the load delay slot of the translated
// assembly program on the real runtime.
#include <gtest/gtest.h>

#include "guest_core.h"
#include "psx_core_seams.h"

TEST(GuestBranches, EveryFormTakenAndNotTaken) {
  uint32_t expect[] = {0x01, 0x11, 0x01, 0x11, 0x01, 0x01, 0x11, 0x01, 0x11, 0x01, 0x11, 0x01, 0x11,
                       0x20, 4, 0, 0x1107, 0x1234, 0x55, 0x1234, 30};
  // The interpreter applies the load delay only in the kernel area and the
  // ROM: above 64 KB the instruction after the load sees the new value.
  if (dirty_ram_force_interp()) expect[18] = 0x1234;
  CPUState cpu;
  core_boot(&cpu);
  const size_t n = sizeof expect / sizeof expect[0];
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, n);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 21u);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(r.results[i], expect[i]) << "word " << i;
}
