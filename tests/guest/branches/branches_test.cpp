// Branches, delay slots, links and the load delay slot of the translated
// assembly program on the real runtime, natively and interpreted: above
// 64 KB the instruction after a load sees the loaded value on both paths.
#include <gtest/gtest.h>

#include "guest_core.h"

TEST(GuestBranches, EveryFormTakenAndNotTaken) {
  uint32_t expect[] = {0x01, 0x11, 0x01, 0x11, 0x01, 0x01, 0x11, 0x01, 0x11, 0x01, 0x11, 0x01, 0x11,
                       0x20, 4, 0, 0x1107, 0x1234, 0x1234, 0x1234, 30};
  CPUState cpu;
  core_boot(&cpu);
  const size_t n = sizeof expect / sizeof expect[0];
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, n);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 21u);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(r.results[i], expect[i]) << "word " << i;
}
