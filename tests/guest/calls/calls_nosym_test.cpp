// Without a symbol list the generator finds functions from the entry point
// and every JAL target and follows the switch's jump table; functions
// reached only through the pointer table are reported as not translated,
// and native code hands such a call to the dispatcher (the interpreter's).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "fake_runtime.h"
#include "guest_runner.h"
#include "../../support/file_contents.h"

TEST(GuestCallsDiscovered, PointerTargetsAreLeftToTheInterpreter) {
  std::ifstream sf(GUEST_SYMBOLS);
  std::map<std::string, uint32_t> sym;
  std::string a, s, n;
  while (sf >> a >> s >> n) sym[n] = uint32_t(std::stoul(a, nullptr, 16));
  const std::string report = file_text(GUEST_GENERATED_DIR "/calls_nosym_native_report.txt");
  EXPECT_NE(report.find("(discovered)"), std::string::npos);
  char line[32];
  std::snprintf(line, sizeof line, "F %08X", sym.at("classify"));
  EXPECT_NE(report.find(line), std::string::npos) << report;  // found through a JAL
  EXPECT_NE(report.find(std::string(line) + " 00000078 insns 18 conts 0 tables 1"), std::string::npos) << report;
  // Reached only through a pointer: inside a range reported as not translated.
  bool reported = false;
  std::istringstream lines(report);
  for (std::string l; std::getline(lines, l);) {
    unsigned lo, hi;
    if (std::sscanf(l.c_str(), "not translated %x-%x", &lo, &hi) == 2 && sym.at("op_add") >= lo && sym.at("op_add") < hi)
      reported = true;
  }
  EXPECT_TRUE(reported) << report;

  CPUState cpu;
  fake_reset(&cpu);
  uint32_t entry;
  std::string err;
  ASSERT_TRUE(guest_load_exe(GUEST_EXE, &entry, &err)) << err;
  GuestRun r = guest_call(&cpu, entry, 0x801FFF00u, 1);
  ASSERT_FALSE(r.ok);
  char want[64];
  std::snprintf(want, sizeof want, "no native code for 0x%08X", sym.at("op_add"));
  EXPECT_EQ(r.error, want);
}
