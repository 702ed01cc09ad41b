// A program the generator cannot fully translate runs on the real runtime:
// the function reached only through a pointer is reported as not
// translated, and at run time the dispatcher's fallbacks interpret it
// between two stretches of native code (tests/codegen/untranslated.c).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "guest_core.h"
#include "../support/file_contents.h"
#include "config/env_switches.h"

TEST(CodegenUntranslated, ReportedAndInterpretedBetweenNativeCode) {
  std::ifstream sf(GUEST_SYMBOLS);
  uint32_t fn = 0;
  std::string a, s, n;
  while (sf >> a >> s >> n)
    if (n == "twice_plus_one") fn = uint32_t(std::stoul(a, nullptr, 16));
  ASSERT_NE(fn, 0u);
  const std::string report = file_text(GUEST_GENERATED_DIR "/codegen_untranslated_native_report.txt");
  bool reported = false;
  std::istringstream lines(report);
  for (std::string l; std::getline(lines, l);) {
    unsigned lo, hi;
    if (std::sscanf(l.c_str(), "not translated %x-%x", &lo, &hi) == 2 && fn >= lo && fn < hi) reported = true;
  }
  EXPECT_TRUE(reported) << report;

  CPUState cpu;
  core_boot(&cpu);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 2);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 7u);
  EXPECT_EQ(r.results[0], 41u);
  EXPECT_EQ(r.results[1], 83u);
  // _start, main, and main's two continuations after the interpreted calls
  // ran natively (unless every dispatch is interpreted on purpose).
  if (!psx_env_flag(PSX_ENV_FORCE_INTERP, 0)) {
    EXPECT_GE(r.native_calls, 4u) << r.native_calls;
  }
}
