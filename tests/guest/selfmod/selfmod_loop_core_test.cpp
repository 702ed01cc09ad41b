// A leaf function rewritten between two calls of the loop that calls it
// (by the loop, and by a function the loop calls):
// the calls after the store run the new instruction (interpreted, while the
// leaf's bytes differ from the compiled ones), those before it and every
// call once the bytes are back run the compiled leaf. With the interpreter
// forced the results are the same.
#include <gtest/gtest.h>

#include "guest_core.h"
#include "psx_core_seams.h"
#include "core/interpreter.h"
#include "core/memory.h"

namespace {

TEST(GuestSelfModLoopCore, CallsAfterTheRewriteRunTheNewCode) {
  CPUState cpu;
  core_boot(&cpu);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 32);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 0u);
  // addiu v0, a0, 0x11 for passes 0 to 3, addiu v0, a0, 0x22 from pass 4.
  const uint32_t first[8] = {0x11, 0x12, 0x13, 0x14, 0x26, 0x27, 0x28, 0x29};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.results[i], first[i]) << "first loop, pass " << i;
  // The leaf put back: 0x11 again on every pass.
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(r.results[8 + i], 0x11u + i) << "second loop, pass " << i;
  // Rewritten by a function the loop calls before the fifth call.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.results[24 + i], first[i]) << "third loop, pass " << i;
  if (dirty_ram_force_interp()) return;
  // The four calls of each rewriting loop made while its leaf differed
  // from its compiled bytes went to the interpreter, one dispatch each.
  for (int k : {16, 17}) {
    const PsxDirtyPcEntry* leaf = dirty_ram_pc_table_find(r.results[k] & 0x1FFFFFFFu);
    ASSERT_NE(leaf, nullptr) << k;
    EXPECT_EQ(leaf->dispatches, 4u) << k;
  }
}

}  // namespace
