// A leaf run inside its caller writes its return's delay slot into the
// caller's registers (tests/codegen/inline_slot.S): a register the caller
// never names and one it only reads come back to the CPU record.
#include <gtest/gtest.h>

#include "config/env_switches.h"
#include "guest_core.h"

TEST(CodegenInlineSlot, TheReturnsDelaySlotWritesTheCallersRegisters) {
  CPUState cpu;
  core_boot(&cpu);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 3);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.results[0], 0x1234u + 7u);
  EXPECT_EQ(r.results[1], 0x1234u + 1u);
  EXPECT_EQ(r.results[2], 0x1234u + 1u);
  EXPECT_EQ(r.result, 0x1234u + 1u);
  if (!psx_env_flag(PSX_ENV_FORCE_INTERP, 0)) {
    EXPECT_GT(r.native_calls, 0u);
  }
}
