// Indirect calls, the switch jump table and deep recursion run natively and
// give the host's results on the real runtime.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "guest_core.h"
#include "../../support/file_contents.h"

extern "C" unsigned calls_cases(volatile uint32_t* out);

TEST(GuestCalls, MatchesHostResults) {
  std::vector<uint32_t> expect(64);
  unsigned n = calls_cases(expect.data());
  CPUState cpu;
  core_boot(&cpu);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, n);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.result, n);
  for (unsigned i = 0; i < n; ++i) EXPECT_EQ(r.results[i], expect[i]) << "word " << i;
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST(GuestCalls, SwitchBecameAnInternalJumpTable) {
  const std::string report = file_text(GUEST_GENERATED_DIR "/calls_native_report.txt");
  EXPECT_NE(report.find("tables 1"), std::string::npos) << report;
  EXPECT_EQ(report.find("indirect jump"), std::string::npos) << report;
}
