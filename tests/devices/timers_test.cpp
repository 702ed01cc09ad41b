// Root counters driven through their registers and the scheduler's two
// calls (deadline query, advance).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "devio_fixture.h"
#include "gpu/gpu.h"
#include "psx_irq.h"
#include "devices/timers.h"

namespace {

constexpr uint32_t kBase = 0x1F801100u;
uint32_t reg(int counter, uint32_t off) { return kBase + 16u * counter + off; }

class TimersTest : public ::testing::Test {
 protected:
  void SetUp() override { devio::boot(); }
};

// Runs n cycles the way the device scheduler does: never past the next
// deadline, acknowledging the counter's line after every raise.
int run_counting_raises(int counter, uint32_t n) {
  const uint32_t line = 1u << (PSX_IRQ_TIMER0 + counter);
  int raises = 0;
  while (n > 0) {
    uint32_t d = timers_cycles_to_irq(line);
    uint32_t step = (d == 0xFFFFFFFFu || d > n) ? n : (d == 0 ? 1 : d);
    timers_advance(step);
    n -= step;
    if (devio::irqs() & line) {
      ++raises;
      devio::clear_irqs();
    }
  }
  return raises;
}

TEST_F(TimersTest, Counter2IrqAtTargetCountsExactly) {
  struct Case {
    uint32_t mode;
    uint32_t cycles;
    int raises;
    uint16_t count;
  };
  // Reset at target on the system clock holds the target for one tick and
  // then 0 for two ticks: events at 100, 202, 304, ... (period 102).
  // On the system clock / 8 it resets at once: an event every 100 ticks.
  const Case cases[] = {
      {0x0058, 1000, 9, 82},
      {0x0058, 916, 9, 100},
      {0x0258, 8000, 10, 0},
      {0x0258, 8007, 10, 0},
      {0x0258, 8008, 10, 1},
      {0x0050, 1000, 1, 1000 % 65536},  // no reset: runs on past the target
  };
  for (const Case& c : cases) {
    devio::boot();
    timers_write(reg(2, 8), 100);
    timers_write(reg(2, 4), c.mode);
    EXPECT_EQ(run_counting_raises(2, c.cycles), c.raises) << std::hex << c.mode << std::dec << " " << c.cycles;
    EXPECT_EQ(timers_read(reg(2, 0)), c.count) << std::hex << c.mode << std::dec << " " << c.cycles;
  }
}

TEST_F(TimersTest, DeadlineMatchesTheEventAndAdvancingInPiecesAgrees) {
  timers_write(reg(2, 8), 100);
  timers_write(reg(2, 4), 0x0058);
  EXPECT_EQ(timers_cycles_to_irq(1u << PSX_IRQ_TIMER2), 100u);
  EXPECT_EQ(timers_cycles_to_irq(1u << PSX_IRQ_TIMER0), 0xFFFFFFFFu);
  timers_advance(99);
  EXPECT_EQ(devio::irqs() & (1u << PSX_IRQ_TIMER2), 0u);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 1u);
  timers_advance(1);
  EXPECT_NE(devio::irqs() & (1u << PSX_IRQ_TIMER2), 0u);
  EXPECT_EQ(timers_read(reg(2, 0)), 100u);  // shows the target until the next tick
  timers_advance(1);
  EXPECT_EQ(timers_read(reg(2, 0)), 0u);
  timers_advance(1);
  EXPECT_EQ(timers_read(reg(2, 0)), 0u);
  timers_advance(1);
  EXPECT_EQ(timers_read(reg(2, 0)), 1u);
}

TEST_F(TimersTest, Counter0ResetAtTargetAndReachedBitClearsOnRead) {
  timers_write(reg(0, 8), 100);
  timers_write(reg(0, 4), 0x0058);
  timers_advance(100);
  EXPECT_EQ(timers_read(reg(0, 0)), 0u);
  EXPECT_EQ(devio::irqs(), 1u << PSX_IRQ_TIMER0);
  uint32_t mode = timers_read(reg(0, 4));
  EXPECT_EQ(mode & 0x0C00u, 0x0C00u);  // reached and no request pending (pulse)
  EXPECT_EQ(timers_read(reg(0, 4)) & 0x0800u, 0u);
}

TEST_F(TimersTest, TargetZeroTakesTargetAndWrapOnOneStep) {
  timers_write(reg(1, 8), 0);
  timers_write(reg(1, 4), 0x0078);  // reset, irq at target and wrap, repeat
  timers_advance(65535);
  uint64_t events = 0;
  timers_get_debug(1, nullptr, nullptr, nullptr, &events);
  uint64_t before = events;
  timers_advance(1);
  timers_get_debug(1, nullptr, nullptr, nullptr, &events);
  EXPECT_EQ(events - before, 2u);
  EXPECT_EQ(timers_read(reg(1, 4)) & 0x1800u, 0x1800u);
}

TEST_F(TimersTest, OneShotToggleAndSyncStop) {
  // One-shot: a single event, then nothing is reported.
  timers_write(reg(0, 8), 10);
  timers_write(reg(0, 4), 0x0018);
  EXPECT_EQ(run_counting_raises(0, 1000), 1);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);

  // Toggle with repeat: every second event raises the line.
  timers_write(reg(0, 4), 0x00D8);
  EXPECT_EQ(run_counting_raises(0, 40), 2);

  // Counter 2 with sync modes 0 and 3 stands still; 1 and 2 count.
  for (uint32_t sync = 0; sync < 4; ++sync) {
    timers_write(reg(2, 4), 1u | (sync << 1));
    timers_advance(50);
    EXPECT_EQ(timers_read(reg(2, 0)), (sync == 0 || sync == 3) ? 0u : 50u) << sync;
  }
}

TEST_F(TimersTest, DividedClocksCarryTheirRemainder) {
  timers_write(reg(0, 4), 0x0100);  // dot clock: one tick per 5 cycles
  timers_advance(3);
  EXPECT_EQ(timers_read(reg(0, 0)), 0u);
  timers_advance(3);
  EXPECT_EQ(timers_read(reg(0, 0)), 1u);

  timers_write(reg(1, 4), 0x0100);  // horizontal blank
  timers_advance(g_psx_hblank_cycles * 3 - 1);
  EXPECT_EQ(timers_read(reg(1, 0)), 2u);
  timers_advance(1);
  EXPECT_EQ(timers_read(reg(1, 0)), 3u);
}

TEST_F(TimersTest, CountWriteKeepsFlagsAndUnassignedOffsetsReadZero) {
  timers_write(reg(0, 8), 5);
  timers_write(reg(0, 4), 0x0010);
  timers_advance(5);
  timers_write(reg(0, 0), 1234);
  EXPECT_EQ(timers_read(reg(0, 0)), 1234u);
  EXPECT_EQ(timers_read(reg(0, 4)) & 0x0800u, 0x0800u);
  timers_write(reg(0, 0xC), 77);
  EXPECT_EQ(timers_read(reg(0, 0xC)), 0u);
  EXPECT_EQ(timers_read(0x1F801130u), 0u);
  timers_write(0x1F801130u, 5);
  EXPECT_EQ(timers_read(reg(0, 8)), 5u);
}

TEST_F(TimersTest, SnapshotRoundTripsInternalFields) {
  timers_write(reg(2, 8), 10);
  timers_write(reg(2, 4), 0x0018);
  timers_advance(10);  // latch set, hold 2
  uint16_t count[3], target[3];
  uint32_t mode[3], rem[3];
  int32_t toggle[3];
  timers_get_snapshot(count, mode, target, toggle, rem);
  EXPECT_EQ(mode[2] & 0x70000u, 0x50000u);  // latch and hold 2
  timers_init();
  timers_set_snapshot(count, mode, target, toggle, rem);
  uint32_t mode_after[3];
  timers_get_snapshot(count, mode_after, target, toggle, rem);
  EXPECT_EQ(mode_after[2], mode[2]);
  EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);  // one-shot already taken
}

}  // namespace

namespace {

// What one run leaves: the cycles at which each counter's line rose, and
// every register and internal field at the end.
struct CounterRun {
  std::vector<uint64_t> raises[3];
  uint16_t count[3];
  uint32_t mode[3];
  uint16_t target[3];
  int32_t toggle[3];
  uint32_t remainder[3];
};

// Three counters on their own clocks (dot clock repeating at wrap, hblank
// with IRQ at target, system clock / 8 repeating at target) and a line
// length that changes halfway, run for `total` cycles the way the device
// scheduler runs them (pieces of `piece` cycles, never past the next
// interrupt on any line), the line 300 cycles shorter from the middle on. read_each: a register read after every piece,
// which makes the counters count at once.
CounterRun run_counters(uint32_t total, uint32_t piece, bool read_each) {
  devio::boot();
  const uint32_t hblank = g_psx_hblank_cycles;
  timers_write(reg(0, 4), 0x0160);  // dot clock, IRQ at wrap, repeat
  timers_write(reg(1, 8), 37);
  timers_write(reg(1, 4), 0x0158);  // hblank, reset and IRQ at target, repeat
  timers_write(reg(2, 8), 60000);
  timers_write(reg(2, 4), 0x0258);  // system clock / 8, reset and IRQ at target, repeat
  CounterRun r{};
  uint64_t t = 0;
  while (t < total) {
    if (t >= total / 2) g_psx_hblank_cycles = hblank - 300;
    const uint32_t d = timers_cycles_to_irq(0xFFFFFFFFu);
    uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(piece, total - t));
    if (d != 0xFFFFFFFFu && d < step) step = d == 0 ? 1 : d;
    if (t < total / 2 && t + step > total / 2) step = static_cast<uint32_t>(total / 2 - t);
    timers_advance(step);
    t += step;
    const uint32_t irqs = devio::irqs();
    for (int c = 0; c < 3; ++c)
      if (irqs & (1u << (PSX_IRQ_TIMER0 + c))) r.raises[c].push_back(t);
    devio::clear_irqs();
    if (read_each) (void)timers_read(reg(2, 8));
  }
  timers_get_snapshot(r.count, r.mode, r.target, r.toggle, r.remainder);
  g_psx_hblank_cycles = hblank;
  return r;
}

}  // namespace

// Counting owed cycles later gives what counting them at once gives: the
// same interrupts at the same cycles and the same counters, remainders and
// flags, whatever the pieces.
TEST_F(TimersTest, CyclesCountedLaterEqualCyclesCountedAtOnce) {
  constexpr uint32_t kTotal = 3000000;
  const CounterRun eager = run_counters(kTotal, 97, true);
  for (int c = 0; c < 3; ++c) EXPECT_GT(eager.raises[c].size(), 2u) << c;
  for (uint32_t piece : {97u, 4096u, 1u << 20}) {
    const CounterRun lazy = run_counters(kTotal, piece, false);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(lazy.raises[c], eager.raises[c]) << "counter " << c << " piece " << piece;
      EXPECT_EQ(lazy.count[c], eager.count[c]) << "counter " << c << " piece " << piece;
      EXPECT_EQ(lazy.mode[c], eager.mode[c]) << "counter " << c << " piece " << piece;
      EXPECT_EQ(lazy.remainder[c], eager.remainder[c]) << "counter " << c << " piece " << piece;
      EXPECT_EQ(lazy.toggle[c], eager.toggle[c]) << "counter " << c << " piece " << piece;
    }
  }
}
