// Events with a vertical-blank callback, a thread switch, the pads, a
// critical section and root counter 2's interrupt, from a program booted by
// the BIOS; and the kernel's RAM copy, native while intact and interpreted
// while the program has rewritten it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bios_machine.h"
#include "config/env_switches.h"
#include "core/interpreter.h"
#include "psx_core_seams.h"
#include "psx_dispatch.h"

namespace {

constexpr uint16_t kStart = 1u << 3, kCross = 1u << 14;

TEST(GuestBiosKernel, EventsThreadsPadsAndAPatchedKernel) {
  discfix::TempDir dir;
  CPUState cpu;
  biosrig::Options o;
  o.pad_buttons = static_cast<uint16_t>(0xFFFFu ^ kStart ^ kCross);
  uint64_t before[8] = {};
  psx_kernel_bless_stats(before);
  const uint64_t interpreted = g_dirty_ram_insns_run;
  const biosrig::Result r = biosrig::run_program(cpu, dir, GUEST_EXE, {}, o);
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_EQ(biosrig::check_mode(r), "");
  const std::vector<uint32_t> v = biosrig::results(14);
  EXPECT_GE(v[0], 9u) << "one callback per vertical blank";
  EXPECT_LE(v[0], 11u);
  EXPECT_EQ(v[1], 0x11u) << "TestEvent: 1 once, then 0";
  EXPECT_EQ(v[2], 2u) << "the second thread ran twice";
  EXPECT_EQ(v[3], 1u) << "ChangeThread answers 1 when the thread comes back";
  EXPECT_EQ(v[4], 1u) << "a closed block is opened again with the same handle";
  EXPECT_EQ(v[5], 0x00u) << "pad 1 answered";
  EXPECT_EQ(v[6], 0x41u) << "digital pad";
  EXPECT_EQ(v[7], 0xF7u) << "start held";
  EXPECT_EQ(v[8], 0xBFu) << "cross held";
  EXPECT_EQ(v[9], 0xFFu) << "no pad 2";
  EXPECT_EQ(v[10], 0x1234u) << "the program's table through the rewritten dispatcher";
  EXPECT_EQ(v[11], 0u) << "the kernel's own entry again";
  EXPECT_EQ(v[12], 2u) << "EnterCriticalSection: 1 with interrupts on, then 0";
  EXPECT_GE(v[13], 60u) << "root counter 2 at 0x8000 system clocks";
  EXPECT_LE(v[13], 90u);
  EXPECT_NE(r.tty.find("kernel: no function B0:5E"), std::string::npos) << r.tty;
  uint64_t after[8] = {};
  psx_kernel_bless_stats(after);
  if (psx_env_flag(PSX_ENV_KERNEL_BLESS, 1)) {
    EXPECT_GT(after[3], before[3]) << "the kernel's RAM copy ran natively";
    EXPECT_GT(after[5], before[5]) << "the program's stores dropped the dispatcher's verdict";
  } else {
    EXPECT_EQ(after[3], before[3]) << "no kernel row ran natively";
  }
  // 0x1234 above came from the rewritten words: the native dispatcher has
  // the table address built in and would have reached the kernel's entry.
  EXPECT_GT(g_dirty_ram_insns_run, interpreted) << "and the rewritten code was interpreted";
}

}  // namespace

namespace {

// A BIOS hook that takes no target: the dispatcher asks it and goes on.
int decline_all(CPUState*, uint32_t) { return 0; }

struct WatchedRun {
  biosrig::Result r;
  std::vector<uint32_t> v;
};

WatchedRun run_watched(int quiet, bool hook) {
  discfix::TempDir dir;
  CPUState cpu;
  biosrig::Options o;
  o.pad_buttons = static_cast<uint16_t>(0xFFFFu ^ kStart ^ kCross);
  o.watch_by_trace = true;
  o.trace_quiet = quiet;
  if (hook)
    o.on_target = [](CPUState&, uint32_t) {
      if (g_psx_bios_hle_hook != decline_all) {
        g_psx_bios_hle_hook = decline_all;
        psx_native_epoch_bump();
      }
    };
  WatchedRun run;
  run.r = biosrig::run_program(cpu, dir, GUEST_EXE, {}, o);
  run.v = biosrig::results(14);
  if (hook) {
    g_psx_bios_hle_hook = nullptr;
    psx_native_epoch_bump();
  }
  return run;
}

// The BIOS's calls between its translated functions (the exception
// dispatch loop's handler calls among them) run inside the caller while
// nothing needs to see them; a trace that wants every dispatch, or a BIOS
// hook that may take the target, sees each through the dispatcher. The
// guest's results and its clock are the same either way.
TEST(GuestBiosKernel, CallsInsideTheBiosSkipTheDispatcherOnlyWhileAllowed) {
  const WatchedRun direct = run_watched(1, false), traced = run_watched(0, false), hooked = run_watched(1, true);
  for (const WatchedRun* run : {&direct, &traced, &hooked}) {
    ASSERT_TRUE(run->r.tty_hit) << run->r.tty;
    ASSERT_TRUE(run->r.reached_entry);
    EXPECT_GE(run->v[0], 9u) << "one callback per vertical blank";
  }
  EXPECT_LT(direct.r.rom_dispatches, traced.r.rom_dispatches);
  EXPECT_LT(direct.r.rom_dispatches, hooked.r.rom_dispatches);
  for (const WatchedRun* run : {&traced, &hooked}) {
    EXPECT_EQ(run->v, direct.v);
    EXPECT_EQ(run->r.tty, direct.r.tty);
    // The run stops at the first dispatch after its last line, which
    // comes later when fewer calls take the dispatcher: its clock and
    // counts at the game's entry are compared, a dispatch in every run.
    EXPECT_EQ(run->r.entry_cycle, direct.r.entry_cycle);
  }
}

}  // namespace
