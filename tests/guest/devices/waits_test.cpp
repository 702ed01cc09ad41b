// Guest waits with and without the wait skip: the same passes, the same
// counter readings and the same final cycle, and the skip does jump over
// the waits it can prove (compiled code only; interpreted runs never skip).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../../support/data_disc.h"
#include "config/env_switches.h"
#include "core/cycles.h"
#include "core/wait_skip.h"
#include "guest_core.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace {

constexpr size_t kWords = 13;

struct Outcome {
  std::vector<uint32_t> results;
  uint64_t cycles = 0;
  uint64_t skips = 0;
  uint64_t skipped = 0;
};

Outcome run(int skip) {
  CPUState cpu;
  core_boot(&cpu);
  const datadisc::Mounted disc(4);
  g_psx_wait_skip_enabled = skip;
  const uint64_t skips0 = psx_wait_skip_count(), skipped0 = psx_wait_skip_cycles();
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, kWords);
  g_psx_wait_skip_enabled = -1;
  EXPECT_TRUE(r.ok) << r.error;
  Outcome o;
  o.results = r.results;
  o.cycles = psx_get_cycle_count();
  o.skips = psx_wait_skip_count() - skips0;
  o.skipped = psx_wait_skip_cycles() - skipped0;
  return o;
}

bool interpreted() {
  return psx_env_flag(PSX_ENV_FORCE_INTERP, 0) != 0;
}

TEST(GuestWaits, SkippedWaitsEndWhereThePassesWouldHaveEnded) {
  // A first run warms what a boot does not reset (the interpreter's caches).
  (void)run(0);
  const Outcome ran = run(0);
  const Outcome skipped = run(1);
  ASSERT_EQ(ran.results.size(), kWords);
  EXPECT_EQ(ran.skips, 0u);

  // What the program itself decides: the next sector comes (INT1), the
  // acknowledge wait on the empty port runs out after exactly 4000 passes,
  // the countdown after 2999, and the waits for the drive and the counter
  // took passes.
  EXPECT_EQ(ran.results[2], 1u);
  EXPECT_EQ(ran.results[3], 4000u);
  EXPECT_EQ(ran.results[9], 0u);
  EXPECT_GT(ran.results[0], 10u);
  EXPECT_GT(ran.results[5], 100u);
  EXPECT_GT(ran.results[7], 100u);
  EXPECT_GT(ran.results[11], 10u);

  // The skip changes none of it, not even a cycle.
  for (size_t i = 0; i < kWords; ++i) EXPECT_EQ(skipped.results[i], ran.results[i]) << "word " << i;
  EXPECT_EQ(skipped.cycles, ran.cycles);

  if (interpreted()) {
    EXPECT_EQ(skipped.skips, 0u);
  } else {
    // The drive polls, the count-up, the counter wait, the countdown and the
    // framed poll are skipped over; the RAM counter is not.
    EXPECT_GE(skipped.skips, 5u);
    EXPECT_GT(skipped.skipped, ran.cycles / 2);
  }
}

// The store and device histories a listening debug server keeps for the
// whole run leave the skip on (a skipped pass only rewrote what memory
// held); a frame's access record, which asks for every access one by one,
// turns it off. Neither changes what the program sees.
TEST(GuestWaits, TheServersHistoriesKeepTheSkipAFrameRecordStopsIt) {
  (void)run(0);
  const Outcome ran = run(0);
  g_debug_write_check_armed = 1;
  const Outcome listening = run(1);
  g_debug_store_watch_exact = 1;
  const Outcome recording = run(1);
  g_debug_write_check_armed = 0;
  g_debug_store_watch_exact = 0;
  ASSERT_EQ(ran.results.size(), kWords);
  for (size_t i = 0; i < kWords; ++i) {
    EXPECT_EQ(listening.results[i], ran.results[i]) << "word " << i;
    EXPECT_EQ(recording.results[i], ran.results[i]) << "word " << i;
  }
  EXPECT_EQ(listening.cycles, ran.cycles);
  EXPECT_EQ(recording.cycles, ran.cycles);
  if (!interpreted()) { EXPECT_GE(listening.skips, 5u); }
  EXPECT_EQ(recording.skips, 0u);
}

}  // namespace
