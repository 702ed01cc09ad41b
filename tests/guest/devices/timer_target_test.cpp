// Root counter 0's target moved closer by the program's last device access,
// then a loop that touches no device (tests/guest/devices/timer_target.S,
// three cycles a pass): the interrupt comes when the count reaches the new
// target, at the loop's first safe point from there, translated and
// interpreted alike. Before a device-register write re-armed the deadline,
// it came only when the devices were next due for the old target, 65,535
// cycles on (21,845 passes, the count wrapped).
#include <gtest/gtest.h>

#include <cstdint>

#include "guest_core.h"

namespace {

constexpr uint32_t kPassCycles = 3;
// From the interrupt to the handler's read of the count: the vector's four
// words and the handler's first block with its device load, plus a cache
// line or two to fill when interpreted (19 and 29 cycles here).
constexpr uint32_t kToTheRead = 40;
// The loop's start after the mode write that started the count: the three
// words after it, their cache lines when interpreted (0 and 9 cycles).
constexpr uint32_t kToTheLoop = 16;

class GuestTimerTarget : public ::testing::TestWithParam<uint32_t> {};

TEST_P(GuestTimerTarget, InterruptComesAtTheNewTarget) {
  const uint32_t target = GetParam();
  CPUState cpu;
  core_boot(&cpu);
  psx_write_word(0x80180004u, target);
  const GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 3);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.result, 1u) << "interrupts taken";
  const uint32_t count = r.results[0], loop_cycles = r.results[1] * kPassCycles;
  // The count reached the target in the last pass before the interrupt
  // (it started a little before the loop)...
  EXPECT_LT(loop_cycles, target + kPassCycles);
  EXPECT_GT(loop_cycles + kToTheLoop, target);
  // ...and the handler read it just past the target.
  EXPECT_GE(count, target);
  EXPECT_LT(count, target + kToTheRead);
}

INSTANTIATE_TEST_SUITE_P(Targets, GuestTimerTarget, ::testing::Values(300u, 2000u, 9000u));

}  // namespace
