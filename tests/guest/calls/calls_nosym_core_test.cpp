// Without a symbol list the functions reached only through the pointer
// table stay untranslated; on the real runtime the dispatcher's fallback
// hands them to the interpreter, and the program gives the host's results.
#include <gtest/gtest.h>

#include <vector>

#include "guest_core.h"
#include "psx_core_seams.h"
#include "core/interpreter.h"

extern "C" unsigned calls_cases(volatile uint32_t* out);

TEST(GuestCallsDiscoveredCore, UntranslatedTargetsAreInterpreted) {
  std::vector<uint32_t> expect(64);
  unsigned n = calls_cases(expect.data());
  CPUState cpu;
  core_boot(&cpu);
  const uint64_t blocks = g_dirty_ram_blocks_run;
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, n);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.result, n);
  for (unsigned i = 0; i < n; ++i) EXPECT_EQ(r.results[i], expect[i]) << "word " << i;
  EXPECT_GT(g_dirty_ram_blocks_run - blocks, 0u);
  if (!dirty_ram_force_interp()) {
    EXPECT_GT(r.native_calls, 0u);
  }
}
