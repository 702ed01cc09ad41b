// With the load timing off (PSX_LOAD_DELAY=0) a load takes its issue cycle
// like any instruction and nothing more, translated and interpreted alike.
// Counted by hand from load_loop.S, one cycle a word: a pass of six loads
// and twelve other instructions is 18 cycles, with two LWC2 more 20. (Before,
// the interpreter charged the six loads nothing and each LWC2 its issue
// cycle and a bus wait, 1 + 4 + 2: 12 and 26 cycles a pass against compiled
// code's 18 and 20.)
//
// A run of N passes is compared with a run of 2N: what the longer run adds
// is N passes of the loop, nothing of the set-up or the exit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "core/interpreter.h"
#include "loop_run.h"

namespace {

// Set before anything reads the switch (it is read once).
const bool kEnvSet = [] {
  setenv("PSX_LOAD_DELAY", "0", 1);
  return true;
}();

constexpr uint32_t kPasses = 4000;

// The loop's fold on the host, from the table's words as the loads read
// them (little-endian).
uint32_t model(uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    v += 0x9E3779B9u;
    v ^= 0x7F4A7C15u;
    v += 0xC0DEu;        // lhu 8
    v -= 0x01u;          // lbu 10
    v += 0xFFFFFACEu;    // lh 12
    v ^= 0x0Du;          // lb 14
    v = (v << 3) | (v >> 29);
  }
  return v;
}

}  // namespace

TEST(GuestLoadDelayOff, ALoadIsOneCycleTranslatedAndInterpreted) {
  ASSERT_TRUE(kEnvSet);
  CPUState cpu;
  core_boot(&cpu);
  ASSERT_EQ(psx_load_delay_enabled(), 0);
  struct Case {
    const char* name;
    uint32_t which;
    uint64_t pass_cycles;
  } cases[] = {{"six loads", 0, 18}, {"six loads and two LWC2", 1, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&](uint32_t n, bool interpreted) { return looptest::run(&cpu, GUEST_EXE, c.which, n, interpreted); };
    const looptest::LoopRun t1 = run(kPasses, false), t2 = run(2 * kPasses, false);
    // The interpreter times instruction fetches through the code cache: a
    // run ahead of the measured two fills its lines.
    (void)run(kPasses, true);
    const looptest::LoopRun i1 = run(kPasses, true), i2 = run(2 * kPasses, true);
    EXPECT_EQ(t2.cycles - t1.cycles, c.pass_cycles * kPasses) << "translated";
    EXPECT_EQ(i2.cycles - i1.cycles, c.pass_cycles * kPasses) << "interpreted";
    EXPECT_EQ(t1.result, model(kPasses));
    EXPECT_EQ(i2.result, model(2 * kPasses));
  }
}
