// Root counter 2 with its interrupt at the target, polled by the guest
// program through I_STAT, against the counter rules. On the system clock a
// reset at target shows the target for one more tick and 0 for two ticks,
// so the raises come at T, T + (T + 2), T + 2 (T + 2), ...; on the system
// clock / 8 the counter resets at once and raises every 8 T cycles.
#include <gtest/gtest.h>

#include <cstdint>

#include "guest_core.h"
#include "psx_irq.h"
#include "devices/timers.h"

namespace {

constexpr uint32_t kTarget = 500, kRaises = 10;
constexpr uint32_t kModeSystem = 0x58, kModeDiv8 = 0x258;

bool div8(uint32_t mode) { return mode & 0x200u; }

// Elapsed cycle of raise k (from 0).
uint64_t event_at(uint32_t mode, uint32_t target, uint32_t k) {
  if (div8(mode)) return 8ull * target * (k + 1);
  return target + uint64_t(k) * (target + 2);
}

// Raises up to and including elapsed cycle e.
uint32_t raises_by(uint32_t mode, uint32_t target, uint64_t e) {
  uint32_t k = 0;
  while (event_at(mode, target, k) <= e) ++k;
  return k;
}

// Counter 2's register value after e cycles.
uint32_t count_after(uint32_t mode, uint32_t target, uint64_t e) {
  const uint32_t k = raises_by(mode, target, e);
  if (div8(mode)) return uint32_t(e / 8 - uint64_t(k) * target);
  if (k == 0) return uint32_t(e);
  const uint64_t since = e - event_at(mode, target, k - 1);
  if (since == 0) return target;
  return since < 2 ? 0 : uint32_t(since - 2);
}

TEST(GuestTimers, ModelAgreesWithTheCounterCases) {
  // Target 100 as in the counter's own tests.
  EXPECT_EQ(raises_by(kModeSystem, 100, 1000), 9u);
  EXPECT_EQ(count_after(kModeSystem, 100, 1000), 82u);
  EXPECT_EQ(raises_by(kModeSystem, 100, 916), 9u);
  EXPECT_EQ(count_after(kModeSystem, 100, 916), 100u);
  EXPECT_EQ(count_after(kModeSystem, 100, 917), 0u);
  EXPECT_EQ(count_after(kModeSystem, 100, 919), 1u);
  EXPECT_EQ(raises_by(kModeDiv8, 100, 8000), 10u);
  EXPECT_EQ(count_after(kModeDiv8, 100, 8007), 0u);
  EXPECT_EQ(count_after(kModeDiv8, 100, 8008), 1u);
}

class GuestTimersRun : public ::testing::TestWithParam<uint32_t> {};

TEST_P(GuestTimersRun, Counter2RaisesAtTargetAsTheRulesSay) {
  const uint32_t mode = GetParam();
  CPUState cpu;
  core_boot(&cpu);
  psx_write_word(0x80180004u, mode);
  uint64_t events_before = 0;
  timers_get_debug(2, nullptr, nullptr, nullptr, &events_before);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 8 + kRaises);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.result, kRaises);

  // Free run: both counters started and were read at the same moments.
  const uint32_t offset = r.results[1] - r.results[0];
  EXPECT_GT(r.results[0], 100u);
  EXPECT_EQ(r.results[2], kRaises);
  EXPECT_EQ(r.results[6], mode | 0x400u | 0x800u);
  // Compiled code charges each block up front, the interpreter per
  // instruction with the wait of each register load, so the spacing of the
  // two stores and of the two loads differs between them; either way it is
  // a few cycles and the same in both passes (the program measures with
  // the instruction cache warm), so the checks below hold on both paths.
  EXPECT_LT(offset, 8u);

  // With the target: counter 0 tells the cycles counter 2 ran.
  EXPECT_EQ(r.results[2], kRaises);
  EXPECT_GT(r.results[3], kRaises);  // raises were found by polling
  const uint64_t elapsed = r.results[5] - offset;
  ASSERT_LT(r.results[5], 0x10000u);
  EXPECT_EQ(raises_by(mode, kTarget, elapsed), kRaises) << elapsed;
  EXPECT_EQ(r.results[4], count_after(mode, kTarget, elapsed)) << elapsed;
  // Mode: the guest's bits, the request bit high again after the pulse,
  // target reached.
  EXPECT_EQ(r.results[6], mode | 0x400u | 0x800u);
  // Each raise was seen after its event and before the next one.
  for (uint32_t k = 0; k < kRaises; ++k) {
    const uint64_t seen = r.results[8 + k] - offset;
    EXPECT_GE(seen, event_at(mode, kTarget, k)) << k;
    EXPECT_LT(seen, event_at(mode, kTarget, k + 1)) << k;
  }
  uint64_t events = 0;
  timers_get_debug(2, nullptr, nullptr, nullptr, &events);
  EXPECT_EQ(events - events_before, kRaises);
  EXPECT_EQ(interrupts_get_stat() & (1u << PSX_IRQ_TIMER2), 0u);  // every raise acknowledged
}

INSTANTIATE_TEST_SUITE_P(Clocks, GuestTimersRun, ::testing::Values(kModeSystem, kModeDiv8));

}  // namespace
