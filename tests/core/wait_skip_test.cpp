// The wait watcher driven as compiled code drives it: a safe point at the
// head of a loop once a pass, the counter register one further each time.
// A loop whose counter is compared in a form the decode cannot bound is
// tried a few times, refused and not watched again; once the code at its
// safe point is another, it is watched and skipped.
#include <gtest/gtest.h>

#include "core/cycles.h"
#include "core/memory.h"
#include "core/wait_skip.h"
#include "core_fixture.h"
#include "psx_cpu.h"

namespace {

constexpr uint32_t kHead = 0x80030000u;
constexpr uint32_t kV0 = 2, kA1 = 5, kT1 = 9;
constexpr uint32_t kPassCycles = 4;

uint32_t addiu(uint32_t rt, uint32_t rs, int16_t imm) {
  return 0x24000000u | rs << 21 | rt << 16 | static_cast<uint16_t>(imm);
}
uint32_t slt(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x2Au; }
uint32_t beq(uint32_t rs, uint32_t rt, int16_t off) {
  return 0x10000000u | rs << 21 | rt << 16 | static_cast<uint16_t>(off);
}
constexpr uint32_t kNop = 0;

class WaitWatcher : public testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&cpu_);
    psx_wait_reset();
    g_psx_wait_skip_enabled = 1;
    // head: addiu v0, v0, 1; slt t1, a1, v0; beq t1, zero, head; nop
    put({addiu(kV0, kV0, 1), slt(kT1, kA1, kV0), beq(kT1, 0, -3), kNop});
    cpu_.gpr[kA1] = 100000000u;  // the limit: far away
  }
  void TearDown() override {
    psx_wait_reset();
    g_psx_wait_skip_enabled = -1;
  }
  void put(const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) psx_write_word(kHead + 4u * static_cast<uint32_t>(i), words[i]);
  }
  // One pass of the loop, ending at its safe point.
  void pass() {
    psx_cpu_charge(kPassCycles);
    cpu_.gpr[kV0]++;
    psx_wait_note_safe_point(&cpu_, kHead);
  }
  // Guest time runs on past the watcher's pause after a give-up; then a
  // device service at its deadline arms it.
  void arm() {
    psx_cpu_charge(300000);
    psx_cyc_batch_flush();
    psx_wait_note_deadline();
    ASSERT_EQ(g_psx_wait_watch, 1);
  }
  // Passes while the watcher watches, at most `limit`.
  int passes_watched(int limit) {
    int n = 0;
    while (g_psx_wait_watch && n < limit) {
      pass();
      ++n;
    }
    return n;
  }
  CPUState cpu_{};
};

TEST_F(WaitWatcher, ARefusedLoopIsNotWatchedAgainUntilItsCodeChanges) {
  const uint64_t skips0 = psx_wait_skip_count(), refused0 = psx_wait_refused_loops();
  arm();
  // The first safe point starts a pass; four repeatable passes that skip
  // nothing, and the loop is refused.
  EXPECT_EQ(passes_watched(100), 5);
  EXPECT_EQ(g_psx_wait_watch, 0);
  EXPECT_EQ(psx_wait_refused_loops() - refused0, 1u);
  EXPECT_EQ(psx_wait_skip_count(), skips0);

  // Armed again, the watch ends at the loop's own safe point.
  for (int i = 0; i < 3; ++i) {
    arm();
    const uint64_t watched = psx_wait_watched_passes();
    EXPECT_EQ(passes_watched(100), 1);
    EXPECT_EQ(psx_wait_watched_passes(), watched);
  }
  EXPECT_EQ(psx_wait_refused_loops() - refused0, 1u);

  // The compare is gone (the counter only counts the passes now): the
  // loop is watched and skipped up to the devices' next event.
  psx_write_word(kHead + 4u, kNop);
  arm();
  const uint32_t v0 = cpu_.gpr[kV0];
  const uint64_t t0 = psx_get_cycle_count();
  const int ran = passes_watched(8);
  EXPECT_GE(psx_wait_skip_count() - skips0, 1u);
  const uint32_t moved = cpu_.gpr[kV0] - v0;
  EXPECT_GT(moved, 10u * static_cast<uint32_t>(ran)) << "passes skipped, not run";
  EXPECT_EQ(psx_get_cycle_count() - t0, uint64_t{moved} * kPassCycles) << "each skipped pass charged as run";
}

// A loop the watcher gave up on for another reason (a pass that is not
// repeatable) is not refused: armed again, it is watched again.
TEST_F(WaitWatcher, AGiveUpOverPassesThatDifferRefusesNothing) {
  const uint64_t refused0 = psx_wait_refused_loops();
  arm();
  int n = 0;
  while (g_psx_wait_watch && n < 100) {
    psx_cpu_charge(kPassCycles);
    cpu_.gpr[kV0] += 2;  // two a pass: not a counter the watcher follows
    psx_wait_note_safe_point(&cpu_, kHead);
    ++n;
  }
  EXPECT_EQ(n, 8) << "a first pass and seven misses";
  arm();
  EXPECT_GT(passes_watched(3), 1);
  EXPECT_EQ(psx_wait_refused_loops(), refused0);
}

// After each give-up in a row the watcher pauses twice as long before a
// deadline arms it again, from 2,048 cycles up to 1,048,576; a skip brings
// the shortest pause back. By hand: 2048 << k for the k-th give-up, k up
// to 9, then 1048576.
TEST_F(WaitWatcher, ThePauseAfterAGiveUpDoublesUpToItsBound) {
  auto give_up = [&] {
    for (int n = 0; g_psx_wait_watch && n < 100; ++n) {
      psx_cpu_charge(kPassCycles);
      cpu_.gpr[kV0] += 2;  // passes that differ
      psx_wait_note_safe_point(&cpu_, kHead);
    }
    ASSERT_EQ(g_psx_wait_watch, 0);
  };
  // A deadline one cycle before the pause's end arms nothing; one at its
  // end arms the watcher.
  auto pause_is = [&](uint64_t cycles) {
    psx_cpu_charge(static_cast<uint32_t>(cycles - 1));
    psx_cyc_batch_flush();
    psx_wait_note_deadline();
    EXPECT_EQ(g_psx_wait_watch, 0) << cycles;
    psx_cpu_charge(1);
    psx_cyc_batch_flush();
    psx_wait_note_deadline();
    EXPECT_EQ(g_psx_wait_watch, 1) << cycles;
  };
  arm();
  const uint64_t pauses[] = {2048,   4096,   8192,   16384,   32768,   65536,  131072,
                             262144, 524288, 1048576, 1048576, 1048576};
  for (uint64_t p : pauses) {
    give_up();
    pause_is(p);
  }
  // The compare is gone: the loop is skipped; passes that differ then end
  // the watch, and the pause is the shortest again.
  const uint64_t skips0 = psx_wait_skip_count();
  put({addiu(kV0, kV0, 1), kNop, beq(0, 0, -3), kNop});
  passes_watched(4);
  EXPECT_GE(psx_wait_skip_count() - skips0, 1u);
  give_up();
  pause_is(2048);
}

// The decode reads COP0 and REGIMM words as the CPU runs them: a CTC0 of
// the counter reaches no register and a REGIMM alias (rt 18, run as BLTZ)
// bounds the counter as BLTZ does, so the loop is skipped; an MTC0 of the
// counter is a use the decode cannot bound, and the loop is refused.
TEST_F(WaitWatcher, CoprocessorZeroControlMovesAndRegimmAliasesDecodeAsTheCpuRunsThem) {
  const uint32_t ctc0 = 0x40C00000u | kV0 << 16 | 12u << 11, mtc0 = 0x40800000u | kV0 << 16 | 12u << 11;
  const uint32_t bltz_alias = 0x04000000u | kV0 << 21 | 18u << 16 | 0xFFFDu;  // back to the head
  struct {
    uint32_t move;
    bool skipped;
  } cases[] = {{ctc0, true}, {mtc0, false}};
  for (const auto& c : cases) {
    psx_wait_reset();
    g_psx_wait_skip_enabled = 1;
    put({addiu(kV0, kV0, 1), c.move, bltz_alias, kNop});
    cpu_.gpr[kV0] = 0x80000000u;  // negative: the loop runs until the counter reaches 0
    const uint64_t skips0 = psx_wait_skip_count(), refused0 = psx_wait_refused_loops();
    arm();
    const uint32_t v0 = cpu_.gpr[kV0];
    const int ran = passes_watched(8);
    const uint32_t moved = cpu_.gpr[kV0] - v0;
    if (c.skipped) {
      EXPECT_GE(psx_wait_skip_count() - skips0, 1u) << std::hex << c.move;
      EXPECT_GT(moved, 10u * static_cast<uint32_t>(ran)) << std::hex << c.move;
    } else {
      EXPECT_EQ(psx_wait_skip_count(), skips0) << std::hex << c.move;
      EXPECT_EQ(psx_wait_refused_loops() - refused0, 1u) << std::hex << c.move;
      EXPECT_EQ(moved, static_cast<uint32_t>(ran));
    }
  }
}

// A hand-worked run of passes of a loop whose counter only counts (nop
// for the compare), 4 cycles a pass: a pass is skipped exactly when the
// CPU record at its end is the one at its start bar the counter's +1. A
// pass that moves anything else (HI, a second register, a counter step of
// 2) is run, and the pass after it, compared with the record that pass
// left, is skipped again; so is the pass after a skip, compared with the
// record the skip left. A multiply ready 6 cycles after a pass's end
// leaves 6 cycles to wait there, 2 after the next pass and 0 after the
// one after: two more passes that differ, then one that repeats.
TEST_F(WaitWatcher, EachPassIsSkippedExactlyWhenItLeftTheRecordAsItFoundIt) {
  put({addiu(kV0, kV0, 1), kNop, beq(0, 0, -3), kNop});
  enum Change { None, Hi, Second, Multiply, TwoSteps };
  const struct {
    Change change;
    bool skipped;
  } passes[] = {
      {None, true},      {None, true},      {Hi, false},    {None, true},  {Second, false}, {None, true},
      {Multiply, false}, {None, false},     {None, false},  {None, true},  {TwoSteps, false},
      {TwoSteps, false}, {None, true},      {Hi, false},    {Hi, false},   {None, true},    {None, true},
  };
  arm();
  psx_wait_note_safe_point(&cpu_, kHead);  // the first pass starts
  int i = 0;
  for (const auto& p : passes) {
    const uint64_t skips = psx_wait_skip_count();
    const uint32_t v0 = cpu_.gpr[kV0];
    psx_cpu_charge(kPassCycles);
    cpu_.gpr[kV0] += p.change == TwoSteps ? 2u : 1u;
    if (p.change == Hi) cpu_.hi += 1;
    if (p.change == Second) cpu_.gpr[kA1] += 7;
    if (p.change == Multiply) cpu_.muldiv_ready_cycle = psx_get_cycle_count() + 6;
    psx_wait_note_safe_point(&cpu_, kHead);
    ASSERT_EQ(g_psx_wait_watch, 1) << "pass " << i;
    EXPECT_EQ(psx_wait_skip_count() - skips, p.skipped ? 1u : 0u) << "pass " << i;
    // A skip runs on to one pass short of the devices' next service (the
    // counter bounds nothing here), however near or far that is.
    if (p.skipped) {
      EXPECT_GT(cpu_.gpr[kV0] - v0, 1u) << "pass " << i;
      EXPECT_GE(psx_next_service_cycle, psx_get_cycle_count() + 1) << "pass " << i;
      EXPECT_LE(psx_next_service_cycle, psx_get_cycle_count() + kPassCycles) << "pass " << i;
    } else EXPECT_EQ(cpu_.gpr[kV0] - v0, p.change == TwoSteps ? 2u : 1u) << "pass " << i;
    ++i;
  }
}

}  // namespace
