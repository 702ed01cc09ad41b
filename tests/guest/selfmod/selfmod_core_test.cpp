// The self-modifying routine on the real runtime, which has no RAM-code
// interpreter yet: the dispatcher finds no native code for the RAM copy,
// records one unknown target and (with fail-fast off) goes on at the
// caller's return address, so main still finishes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "guest_core.h"
#include "psx_debug.h"

namespace {

struct SurviveUnknownDispatch {
  SurviveUnknownDispatch() { setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1); }
} s_survive;

TEST(GuestSelfModCore, RamCodeIsReportedAndTheCallerGoesOn) {
  CPUState cpu;
  core_boot(&cpu);
  const uint64_t unknown = psx_unknown_dispatch_count();
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 2);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(psx_unknown_dispatch_count() - unknown, 1u);
  // The patched instruction is in RAM, ready for the interpreter.
  EXPECT_EQ(psx_read_word(r.results[0]), 0x24020077u);
  EXPECT_EQ(r.results[0] & 0xFFF00000u, 0x80000000u);
}

}  // namespace
