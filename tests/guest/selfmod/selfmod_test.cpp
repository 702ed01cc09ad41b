// The self-modifying routine needs the interpreter for its RAM-built code;
// native code must hand control to that code's address through the
// pending PC and translate nothing for it.
#include <gtest/gtest.h>

#include "fake_runtime.h"
#include "guest_runner.h"

TEST(GuestSelfMod, NativeCodeHandsRamCodeToTheDispatcher) {
  CPUState cpu;
  fake_reset(&cpu);
  uint32_t entry;
  std::string err;
  ASSERT_TRUE(guest_load_exe(GUEST_EXE, &entry, &err)) << err;
  GuestRun r = guest_call(&cpu, entry, 0x801FFF00u, 2);
  ASSERT_FALSE(r.ok);
  char want[64];
  std::snprintf(want, sizeof want, "no native code for 0x%08X", psx_read_word(0x80180010u));
  EXPECT_EQ(r.error, want);
  // The patched instruction is in RAM, ready for the interpreter.
  EXPECT_EQ(psx_read_word(psx_read_word(0x80180010u)), 0x24020077u);
}
