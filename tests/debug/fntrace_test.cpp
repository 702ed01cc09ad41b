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
