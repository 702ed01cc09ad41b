// An alias region run natively: the program calls one function at its
// entry and in its middle (tests/codegen/alias.S). Both entries run through
// the generated code, the middle one through its alias thunk, and the
// continuation inside the region through the primary function.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "fake_runtime.h"
#include "guest_runner.h"
#include "../support/file_contents.h"

namespace {


}  // namespace

TEST(CodegenAliasRegion, BothEntriesRunNatively) {
  std::ifstream sf(GUEST_SYMBOLS);
  std::map<std::string, uint32_t> sym;
  std::string a, s, n;
  while (sf >> a >> s >> n) sym[n] = uint32_t(std::stoul(a, nullptr, 16));
  ASSERT_TRUE(sym.count("count"));
  const uint32_t primary = sym.at("count"), mid = primary + 12;  // count_mid: after three instructions
  char pbuf[16], mbuf[16];
  std::snprintf(pbuf, sizeof pbuf, "%08X", primary);
  std::snprintf(mbuf, sizeof mbuf, "%08X", mid);
  const std::string p = pbuf, m = mbuf;

  const std::string report = file_text(GUEST_GENERATED_DIR "/codegen_alias_native_report.txt");
  EXPECT_NE(report.find("call target " + m + " inside function " + p + ": alias entry"), std::string::npos) << report;
  EXPECT_NE(report.find("alias regions 1"), std::string::npos) << report;
  const std::string code = file_text(GUEST_GENERATED_DIR "/codegen_alias_native_part0.cpp");
  EXPECT_NE(code.find("void psx_alias_body_" + p + "(CPUState* cpu, uint32_t entry) {"), std::string::npos);
  // The thunk writes its own address, then runs the body from there.
  EXPECT_NE(code.find("void func_" + m + "(CPUState* cpu) {\n  g_psx_cyc_bb_defer++;\n  g_psx_last_fn_entry = 0x" + m +
                      "u;\n  psx_alias_body_" + p + "(cpu, 0x" + m + "u);\n  psx_cyc_bb_defer_end();\n}"),
            std::string::npos)
      << code;
  const std::string disp = file_text(GUEST_GENERATED_DIR "/codegen_alias_native_dispatch.cpp");
  // Thunk row: label 0 and the primary's code range (rows follow the entries' order).
  EXPECT_NE(disp.find("{0x" + m + "u, 0x00000000u, "), std::string::npos) << disp;
  EXPECT_NE(disp.find(", 1u, func_" + m + "},"), std::string::npos) << disp;

  CPUState cpu;
  fake_reset(&cpu);
  uint32_t entry;
  std::string err;
  ASSERT_TRUE(guest_load_exe(GUEST_EXE, &entry, &err)) << err;
  GuestRun r = guest_call(&cpu, entry, 0x801FFF00u, 2);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 2u);
  EXPECT_EQ(r.results[0], 1066u);
  EXPECT_EQ(r.results[1], 1224u);
}
