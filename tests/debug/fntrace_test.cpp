// The game-start mark of the function-entry trace: the first dispatch of
// the game's entry (any segment view), or of intact compiled game text,
// starts the game once; the transition's hand-offs run in order.
#include <gtest/gtest.h>

#include <string>

#include "../core/core_fixture.h"
#include "debug/fntrace.h"
#include "psx_debug.h"
#include "core/memory.h"

namespace {

std::string g_order;
void entry_hook() { g_order += "E"; }
void load_hook() { g_order += "L"; }

class GameStart : public testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&cpu_);
    g_order.clear();
    g_fntrace_game_entry_hook = entry_hook;
    g_fntrace_game_load_hook = load_hook;
  }
  void TearDown() override {
    g_fntrace_game_entry_hook = nullptr;
    g_fntrace_game_load_hook = nullptr;
    fntrace_set_game_started(0);
  }
  CPUState cpu_{};
};

}  // namespace

TEST_F(GameStart, TheEntryStartsTheGameOnceInOrder) {
  fntrace_set_game_range(0x80010000u, 0);
  psx_write_word(0x80000004u, 0xDEADBEEFu);  // the boot's low scratch
  fntrace_record_dispatch(&cpu_, 0xBFC00000u);
  fntrace_record_dispatch(&cpu_, 0x80030000u);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  EXPECT_EQ(psx_read_word(0x80000004u), 0xDEADBEEFu);
  fntrace_record_dispatch(&cpu_, 0x00010000u);  // the KUSEG view of the entry
  EXPECT_EQ(fntrace_is_game_started(), 1);
  EXPECT_EQ(g_order, "EL");
  EXPECT_EQ(psx_read_word(0x80000004u), 0u);  // the BIOS's scratch is gone
  fntrace_record_dispatch(&cpu_, 0x80010000u);
  EXPECT_EQ(g_order, "EL");  // once per boot
}

TEST_F(GameStart, WithoutAnEntryNothingStarts) {
  fntrace_set_game_range(0, 0);
  fntrace_record_dispatch(&cpu_, 0x80010000u);
  fntrace_maybe_mark_game_started(&cpu_, 0x80010000u);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  EXPECT_TRUE(g_order.empty());
}

// A state load sets the saved mark; only a change to started runs the
// game-load hook.
TEST_F(GameStart, RestoringTheMark) {
  fntrace_set_game_range(0x80010000u, 0);
  fntrace_restore_game_started(1);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  EXPECT_EQ(g_order, "L");
  fntrace_restore_game_started(1);
  EXPECT_EQ(g_order, "L");
  fntrace_restore_game_started(0);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  fntrace_set_game_range(0x80010000u, 0);
  EXPECT_EQ(fntrace_is_game_started(), 0);
}

// The trace remembers that the game has started and asks no more of the
// dispatches after; a reboot that clears the mark, with the entry still
// configured, has the next dispatch of the entry start the game again.
TEST_F(GameStart, AClearedMarkIsSeenByTheNextDispatch) {
  fntrace_set_game_range(0x80010000u, 0);
  fntrace_record_dispatch(&cpu_, 0x80010000u);
  ASSERT_EQ(g_order, "EL");
  for (int i = 0; i < 3; ++i) fntrace_record_dispatch(&cpu_, 0xBFC00000u);
  fntrace_set_game_started(0);
  fntrace_record_dispatch(&cpu_, 0xBFC00000u);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  fntrace_record_dispatch(&cpu_, 0x80010000u);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  EXPECT_EQ(g_order, "ELEL");
}

namespace {

// The text translator's stand-in: what it saw, and whether it has work.
int g_text_wants = 0;
uint32_t g_text_target = 0, g_text_a0 = 0;
void text_on_dispatch(CPUState* cpu, uint32_t target) {
  g_text_target = target;
  g_text_a0 = cpu->gpr[4];
  cpu->gpr[4] = 0x801FF000u;  // a redirected argument
}
int text_wants(void) { return g_text_wants; }
const FntraceTextHooks kText = {text_on_dispatch, text_wants, 0};

}  // namespace

// While the translator has work the trace is not quiet, so compiled
// functions call each other through the dispatcher and it sees each call;
// installing the hooks takes the direct-call verdicts again.
TEST(FntraceText, TheTranslatorSeesEveryCallWhileItHasWork) {
  CPUState cpu{};
  coretest::boot(&cpu);
  fntrace_set_game_started(1);
  const uint32_t epoch = g_psx_native_epoch;
  fntrace_set_text_hooks(&kText);
  EXPECT_NE(g_psx_native_epoch, epoch);
  g_text_wants = 0;
  EXPECT_EQ(fntrace_dispatch_quiet_impl(), 1);
  g_text_wants = 1;
  EXPECT_EQ(fntrace_dispatch_quiet_impl(), 0);
  cpu.gpr[4] = 0x80100000u;
  fntrace_record_dispatch(&cpu, 0x80012340u);
  EXPECT_EQ(g_text_target, 0x80012340u);
  EXPECT_EQ(g_text_a0, 0x80100000u);
  EXPECT_EQ(cpu.gpr[4], 0x801FF000u) << "the callee gets the redirected register";
  fntrace_set_text_hooks(nullptr);
  EXPECT_EQ(fntrace_dispatch_quiet_impl(), 1);
  fntrace_set_game_started(0);
}

// Hooks that take the call watch keep compiled game code's direct calls
// direct while the translator has work: the trace still answers not quiet
// (every other transfer passes the dispatcher) but sets the watch, which
// shows each direct call to the translator, and the translator may
// redirect an argument. No watch while anything else wants the calls, when
// the work ends, or when the hooks go.
TEST(FntraceText, TheCallWatchShowsDirectCallsWhileTheTranslatorHasWork) {
  static const FntraceTextHooks kWatched = {text_on_dispatch, text_wants, 1};
  CPUState cpu{};
  coretest::boot(&cpu);
  fntrace_set_game_started(1);
  fntrace_set_text_hooks(&kWatched);
  g_text_wants = 0;
  EXPECT_EQ(fntrace_dispatch_quiet_impl(), 1);
  EXPECT_EQ(g_psx_call_watch, nullptr);
  g_text_wants = 1;
  EXPECT_EQ(fntrace_dispatch_quiet_impl(), 0);
  ASSERT_NE(g_psx_call_watch, nullptr);
  g_text_target = g_text_a0 = 0;
  cpu.gpr[4] = 0x80100000u;
  g_psx_call_watch(&cpu, 0x80012340u);
  EXPECT_EQ(g_text_target, 0x80012340u);
  EXPECT_EQ(g_text_a0, 0x80100000u);
  EXPECT_EQ(cpu.gpr[4], 0x801FF000u) << "the callee gets the redirected register";
  g_text_wants = 0;
  EXPECT_EQ(fntrace_dispatch_quiet_impl(), 1);
  EXPECT_EQ(g_psx_call_watch, nullptr) << "no work, no watch";
  g_text_wants = 1;
  g_fntrace_dispatch_observer = [](uint32_t) {};
  EXPECT_EQ(fntrace_dispatch_quiet_impl(), 0);
  EXPECT_EQ(g_psx_call_watch, nullptr) << "an observer takes every call through the dispatcher";
  g_fntrace_dispatch_observer = nullptr;
  EXPECT_EQ(fntrace_dispatch_quiet_impl(), 0);
  EXPECT_NE(g_psx_call_watch, nullptr);
  fntrace_set_text_hooks(nullptr);
  EXPECT_EQ(g_psx_call_watch, nullptr) << "the hooks gone, no watch";
  g_text_wants = 0;
  fntrace_set_game_started(0);
}

// While nothing but the two rings wants a dispatch, the trace asks nothing
// else of it; arming a target afterwards has its next dispatch logged with
// its arguments, and clearing the arms ends that. The call ring takes
// every dispatch throughout.
TEST(FntraceArm, ArmingAfterQuietDispatchesLogsTheArmedTarget) {
  CPUState cpu{};
  coretest::boot(&cpu);
  fntrace_set_game_range(0, 0);
  fntrace_arm_clear();
  fntrace_record_dispatch(&cpu, 0x80011110u);  // nothing armed
  const uint64_t seq = g_fntrace_seq, tail = g_disp_tail_seq;
  ASSERT_EQ(fntrace_arm(0x80012340u), 1);
  cpu.gpr[4] = 0x1234u;
  cpu.gpr[PSX_R_RA] = 0x80010008u;
  fntrace_record_dispatch(&cpu, 0x80011110u);
  fntrace_record_dispatch(&cpu, 0x80012340u);
  EXPECT_EQ(g_fntrace_seq, seq + 1);
  FntraceRecord r{};
  ASSERT_EQ(fntrace_ring_get(seq, &r), 1);
  EXPECT_EQ(r.target, 0x80012340u);
  EXPECT_EQ(r.a0, 0x1234u);
  EXPECT_EQ(r.ra, 0x80010008u);
  fntrace_arm_clear();
  fntrace_record_dispatch(&cpu, 0x80012340u);
  EXPECT_EQ(g_fntrace_seq, seq + 1) << "no arms, no record";
  EXPECT_EQ(g_disp_tail_seq, tail + 3);
  const FntraceDispRecord& last = g_disp_tail[(tail + 2) & (FNTRACE_DISP_TAIL - 1)];
  EXPECT_EQ(last.target, 0x80012340u);
  EXPECT_EQ(last.ra, 0x80010008u);
}
