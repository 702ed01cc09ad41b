// Root counter 2 with its interrupt at the target, polled by the guest
// program through I_STAT, against the counter rules: on the system clock a
// reset at target shows the target for one more tick and 0 for two ticks,
// so the raises come at T, T + (T + 2), T + 2 (T + 2), ...
#include <gtest/gtest.h>

#include <cstdint>

#include "guest_core.h"
#include "psx_irq.h"
#include "psx_timers.h"

namespace {

constexpr uint32_t kTarget = 500, kRaises = 10, kMode = 0x58;

uint64_t event_at(uint32_t k) { return kTarget + uint64_t(k) * (kTarget + 2); }

// Raises up to and including elapsed cycle e.
uint32_t raises_by(uint64_t e) {
  uint32_t k = 0;
  while (event_at(k) <= e) ++k;
  return k;
}

// Counter 2's register value after e cycles.
uint32_t count_after(uint64_t e) {
  if (e < kTarget) return uint32_t(e);
  const uint64_t since = e - event_at(raises_by(e) - 1);
  if (since == 0) return kTarget;
  return since < 2 ? 0 : uint32_t(since - 2);
}

TEST(GuestTimers, ModelOfTheRules) {
  // The cases of the counter's own tests.
  EXPECT_EQ(raises_by(1000), 9u);
  EXPECT_EQ(count_after(1000), 82u);
  EXPECT_EQ(count_after(916), 100u + 400u);  // with target 500 that is still the first stretch
  EXPECT_EQ(count_after(500), 500u);
  EXPECT_EQ(count_after(501), 0u);
  EXPECT_EQ(count_after(502), 0u);
  EXPECT_EQ(count_after(503), 1u);
}

TEST(GuestTimers, Counter2RaisesAtTargetAsTheRulesSay) {
  CPUState cpu;
  core_boot(&cpu);
  uint64_t events_before = 0;
  timers_get_debug(2, nullptr, nullptr, nullptr, &events_before);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 8 + kRaises);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.result, kRaises);

  // Free run: both counters started and were read at the same moments.
  const uint32_t offset = r.results[1] - r.results[0];
  EXPECT_GT(r.results[0], 100u);
  EXPECT_LT(offset, 8u);

  // With the target: counter 0 tells the cycles counter 2 ran.
  EXPECT_EQ(r.results[2], kRaises);
  EXPECT_GT(r.results[3], kRaises);  // raises were found by polling
  const uint64_t elapsed = r.results[5] - offset;
  EXPECT_EQ(raises_by(elapsed), kRaises) << elapsed;
  EXPECT_EQ(r.results[4], count_after(elapsed)) << elapsed;
  // Mode: the guest's bits, the request bit high again after the pulse,
  // target reached.
  EXPECT_EQ(r.results[6], kMode | 0x400u | 0x800u);
  // Each raise was seen after its event and before the next one.
  for (uint32_t k = 0; k < kRaises; ++k) {
    const uint64_t seen = r.results[8 + k] - offset;
    EXPECT_GE(seen, event_at(k)) << k;
    EXPECT_LT(seen, event_at(k + 1)) << k;
  }
  uint64_t events = 0;
  timers_get_debug(2, nullptr, nullptr, nullptr, &events);
  EXPECT_EQ(events - events_before, kRaises);
  EXPECT_EQ(interrupts_get_stat() & (1u << PSX_IRQ_TIMER2), 0u);  // every raise acknowledged
}

}  // namespace
