// Frames paced by a vertical-blank wait that the wait skip cannot jump over
// (bench/guest_waits/wait_frames.c): the skip gives the loop up after a few
// tries and leaves it unwatched, and the program sees what it sees with the
// skip off, to the cycle.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "core/cycles.h"
#include "core/wait_skip.h"
#include "guest_core.h"
#include "psx_cpu.h"

namespace {

constexpr uint32_t kFrames = 30;

struct Outcome {
  uint32_t passes = 0, timeouts = 0, work = 0;
  uint64_t cycles = 0, skips = 0, watched = 0, refused = 0;
};

Outcome run(uint32_t ram_flag, int skip) {
  CPUState cpu;
  core_boot(&cpu);
  g_psx_wait_skip_enabled = skip;
  psx_write_word(0x80180010u, kFrames);
  psx_write_word(0x80180014u, 10000000u);
  psx_write_word(0x80180018u, ram_flag);
  const uint64_t skips0 = psx_wait_skip_count(), watched0 = psx_wait_watched_passes(),
                 refused0 = psx_wait_refused_loops();
  const GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 6);
  g_psx_wait_skip_enabled = -1;
  EXPECT_TRUE(r.ok) << r.error;
  Outcome o;
  if (!r.ok) return o;
  o.passes = r.results[3];
  o.timeouts = r.results[4];
  o.work = r.results[5];
  o.cycles = psx_get_cycle_count();
  o.skips = psx_wait_skip_count() - skips0;
  o.watched = psx_wait_watched_passes() - watched0;
  o.refused = psx_wait_refused_loops() - refused0;
  return o;
}

bool interpreted() {
  const char* v = std::getenv("PSX_FORCE_INTERP");
  return v && *v && *v != '0';
}

TEST(GuestWaitFrames, AWaitTheSkipCannotBoundIsGivenUpAndLeftUnwatched) {
  for (uint32_t ram_flag : {0u, 1u}) {
    SCOPED_TRACE(ram_flag ? "RAM flag set by the program's interrupt handler" : "I_STAT polled, masked");
    const Outcome off = run(ram_flag, 0), on = run(ram_flag, 1), again = run(ram_flag, 0);
    // Every run starts from power-on: a later run of the same program sees
    // what the process's first one saw, to the cycle (the instruction
    // cache starts empty each time).
    EXPECT_EQ(again.passes, off.passes);
    EXPECT_EQ(again.work, off.work);
    EXPECT_EQ(again.cycles, off.cycles);
    // A frame is 263 lines of 2,146 cycles (NTSC); the waits fill most of
    // them, a few dozen cycles a pass, and none times out.
    EXPECT_EQ(off.timeouts, 0u);
    EXPECT_GT(off.passes, kFrames * 10000u);
    EXPECT_EQ(on.skips, 0u);
    EXPECT_EQ(on.passes, off.passes);
    EXPECT_EQ(on.timeouts, off.timeouts);
    EXPECT_EQ(on.work, off.work);
    EXPECT_EQ(on.cycles, off.cycles);
    // Interpreted passes are never skipped and never refused: the watcher
    // gives up on each within a few passes.
    if (interpreted()) continue;
    // Watched pass by pass the wait would run at a fraction of its speed:
    // the watcher compares a handful of its passes in all.
    EXPECT_LT(on.watched * 100u, on.passes) << on.watched << " passes watched";
    EXPECT_GE(on.refused, 1u);
  }
}

}  // namespace
