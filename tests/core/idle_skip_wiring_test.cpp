// The idle-loop skip as the safe point drives it: a guest loop that polls a
// RAM flag set by the interrupt handler is recognised at its safe points,
// guest time jumps to just before the next timer interrupt, and everything
// the guest can see (registers, RAM, the cycles at which the handler runs,
// the timer) equals a run with the skip off.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "kernel_fixture.h"
#include "core/cycles.h"
#include "psx_dispatch.h"
#include "core/exceptions.h"
#include "gpu/gpu.h"
#include "core/idle_skip.h"
#include "psx_irq.h"
#include "core/memory.h"
#include "app/session.h"
#include "devices/timers.h"
#include "core/timing_config.h"
#include "core/wait_skip.h"

namespace {

using namespace ktest;

CPUState g_cpu;
constexpr uint32_t kWait = 0xBFC02000u;
constexpr uint32_t kFlag = 0x80001000u;
constexpr uint32_t kTimer0Mode = 0x1F801104u, kTimer0Target = 0x1F801108u, kTimer0Count = 0x1F801100u;
constexpr uint32_t kRepeatingTargetIrq = 0x58u;
constexpr uint32_t kWaits = 10;

// wait: lw t0, flag; nop; beq t0, zero, wait; nop        (4 cycles a pass)
//       sw zero, flag; addiu s1, s1, 1; bne s1, 10, wait (3 cycles)
// delay: addiu t3, t3, -1; bne t3, zero, delay           (2 cycles a pass)
//       jr ra
void OpenBIOS_func_1FC02000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  g_psx_last_fn_entry = 0x1FC02000u;
  cpu->pc = 0;
  bool again;
  do {
    bool taken;
    do {
      psx_cpu_charge(4);
      cpu->gpr[PSX_R_T0] = psx_native_span_word(cpu, kFlag);
      taken = cpu->gpr[PSX_R_T0] == 0;
      psx_cyc_batch_flush();
      psx_check_interrupts_at(cpu, taken ? kWait : kWait + 0x10);
    } while (taken);
    psx_cpu_charge(3);
    g_debug_last_store_pc = kWait + 0x10;
    psx_native_store_word(cpu, kFlag, 0);
    cpu->gpr[PSX_R_S1]++;
    again = cpu->gpr[PSX_R_S1] != kWaits;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, again ? kWait : kWait + 0x1C);
  } while (again);
  do {
    psx_cpu_charge(2);
    cpu->gpr[PSX_R_T3]--;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, cpu->gpr[PSX_R_T3] != 0 ? kWait + 0x1C : kWait + 0x24);
  } while (cpu->gpr[PSX_R_T3] != 0);
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, cpu->gpr[PSX_R_RA]);
  cpu->pc = cpu->gpr[PSX_R_RA];
  psx_cyc_bb_defer_end();
}

const PsxDispatchEntry kRows[] = {{0x1FC02000u, 0, OpenBIOS_func_1FC02000}};

struct GuestRun {
  std::array<uint32_t, 32> gpr;
  uint32_t hi, lo, sr;
  std::vector<uint64_t> handler_at;
  uint64_t end_cycle;
  uint64_t vblanks;
  uint32_t timer_count;
  uint32_t flag;
  uint64_t skips;
  uint64_t wait_skips;
};

// The RAM word the cycle-scale gate of the scaled runs looks at.
constexpr uint32_t kGateWord = 0x80001004u;

// scale 0: the clock as the fixture leaves it; otherwise start-up's timing
// boot with that [timing] scale, gated on kGateWord holding 0x5A5A5A5A.
// The wait skip (core/wait_skip.h) is off unless wait_skip is set, so that
// the idle skip meets every wait itself.
GuestRun run_program(int32_t skip_setting, uint32_t scale = 0, bool wait_skip = false) {
  boot_kernel(&g_cpu, kRows, 1);
  if (scale != 0) {
    TavrunV4::RuntimeConfig rc;
    rc.guest_cycle_scale = static_cast<int>(scale);
    rc.guest_cycle_scale_gate.push_back({kGateWord, 4, 0xFFFFFFFFu, 0x5A5A5A5Au});
    psx_write_word(kGateWord, 0x5A5A5A5Au);
    EXPECT_EQ(psx_core_timing_boot(rc, gcs_gate_read_ram), 0);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);  // until a vertical blank proves the gate
  }
  psx_exceptions_force_restore_mode(1);
  timers_init();
  g_idle_skip_enabled = skip_setting;
  g_psx_wait_skip_enabled = wait_skip ? 1 : 0;
  const uint64_t wait_skips0 = psx_wait_skip_count();
  psx_idle_skip_reset();
  g_idle_skip_count = 0;
  g_idle_skip_cycles = 0;
  g_plan.flag_addr = kFlag;
  psx_write_word(kFlag, 0);
  timers_write(kTimer0Mode, kRepeatingTargetIrq);
  timers_write(kTimer0Target, 9001);
  g_psx_vblank_cycles = 41234;
  g_vblank_raise_count = 0;
  interrupts_set_cycles_since_vblank(0);
  psx_write_word(0x1F801074u, (1u << PSX_IRQ_TIMER0) | (1u << PSX_IRQ_VBLANK));
  for (uint32_t i = 1; i < 32; ++i) g_cpu.gpr[i] = 0x22220000u + i;
  g_cpu.gpr[PSX_R_S1] = 0;
  g_cpu.gpr[PSX_R_T3] = 20000;
  g_cpu.gpr[PSX_R_RA] = 0;
  g_cpu.hi = 0x0F0F0F0Fu;
  g_cpu.lo = 0xF0F0F0F0u;
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  psx_devices_recompute_deadline();

  psx_dispatch(&g_cpu, kWait);

  psx_devices_mmio_sync();
  GuestRun r;
  for (uint32_t i = 0; i < 32; ++i) r.gpr[i] = g_cpu.gpr[i];
  r.hi = g_cpu.hi;
  r.lo = g_cpu.lo;
  r.sr = g_cpu.cop0[PSX_COP0_SR];
  const int n = g_plan.runs < 64 ? g_plan.runs : 64;
  r.handler_at.assign(g_plan.entry_cycle, g_plan.entry_cycle + n);
  r.end_cycle = psx_get_cycle_count();
  r.vblanks = g_vblank_raise_count;
  r.timer_count = timers_read(kTimer0Count);
  r.flag = psx_read_word(kFlag);
  r.skips = g_idle_skip_count;
  r.wait_skips = psx_wait_skip_count() - wait_skips0;
  g_psx_wait_skip_enabled = -1;
  return r;
}

class IdleWiring : public ::testing::Test {
 protected:
  void TearDown() override {
    TavrunV4::RuntimeConfig plain;
    psx_core_timing_boot(plain, nullptr);
    g_psx_track_last_store = 0;
    g_idle_skip_enabled = 0;
    psx_exceptions_force_restore_mode(-2);
    unsetenv("PSX_IDLE_SKIP");
  }
};

TEST_F(IdleWiring, SkipAtSafePointsEqualsRunWithoutSkip) {
  const GuestRun off = run_program(0);
  EXPECT_EQ(off.skips, 0u);
  const GuestRun on = run_program(1);
  // Every wait for the timer and the final delay loop are skipped.
  EXPECT_GE(on.skips, kWaits + 1);
  EXPECT_GT(g_idle_skip_cycles, kWaits * 8000u);

  ASSERT_GE(off.handler_at.size(), kWaits);
  EXPECT_GE(off.vblanks, 2u);  // the run crosses vertical blanks too
  // The handler runs at exactly the same cycles: no skip crossed an event.
  EXPECT_EQ(on.handler_at, off.handler_at);
  EXPECT_EQ(on.end_cycle, off.end_cycle);
  EXPECT_EQ(on.vblanks, off.vblanks);
  EXPECT_EQ(on.timer_count, off.timer_count);
  EXPECT_EQ(on.flag, off.flag);
  EXPECT_EQ(on.gpr, off.gpr);
  EXPECT_EQ(on.hi, off.hi);
  EXPECT_EQ(on.lo, off.lo);
  EXPECT_EQ(on.sr, off.sr);
  EXPECT_EQ(on.gpr[PSX_R_S1], kWaits);
  EXPECT_EQ(on.gpr[PSX_R_T3], 0u);
}

// The wait skip on the same program, alone and beside the idle skip: it
// finds the RAM waits between the timer's interrupts and changes nothing
// the guest sees either.
TEST_F(IdleWiring, WaitSkipAloneAndBesideTheIdleSkipEqualsTheRunWithout) {
  const GuestRun off = run_program(0);
  EXPECT_EQ(off.wait_skips, 0u);
  for (int idle : {0, 1}) {
    const GuestRun on = run_program(idle, 0, true);
    EXPECT_GT(on.wait_skips, 0u) << idle;
    EXPECT_EQ(on.handler_at, off.handler_at) << idle;
    EXPECT_EQ(on.end_cycle, off.end_cycle) << idle;
    EXPECT_EQ(on.vblanks, off.vblanks) << idle;
    EXPECT_EQ(on.timer_count, off.timer_count) << idle;
    EXPECT_EQ(on.flag, off.flag) << idle;
    EXPECT_EQ(on.gpr, off.gpr) << idle;
    EXPECT_EQ(on.hi, off.hi) << idle;
    EXPECT_EQ(on.lo, off.lo) << idle;
  }
}

// The safe point resolves an undecided setting from PSX_IDLE_SKIP.
TEST_F(IdleWiring, UndecidedSettingIsReadFromTheEnvironment) {
  struct Case {
    const char* value;
    bool skips;
  };
  for (const Case c : {Case{"1", true}, Case{"0", false}}) {
    setenv("PSX_IDLE_SKIP", c.value, 1);
    const GuestRun r = run_program(-1);
    EXPECT_EQ(r.skips != 0, c.skips) << c.value;
    EXPECT_EQ(g_idle_skip_enabled, c.skips ? 1 : 0);
  }
}

// The cycle scale configured at boot comes into force at the first vertical
// blank that finds its RAM gate holding; guest instructions then cost half
// the clock, and the skip still changes nothing the guest sees.
TEST_F(IdleWiring, ScaledClockFromTimingBoot) {
  const GuestRun plain = run_program(0);
  const GuestRun off = run_program(0, 2);
  EXPECT_EQ(psx_guest_cycle_scale(), 2u);
  const GuestRun on = run_program(1, 2);
  EXPECT_EQ(psx_guest_cycle_scale(), 2u);
  EXPECT_GT(on.skips, 0u);
  EXPECT_LT(off.end_cycle, plain.end_cycle);
  EXPECT_EQ(on.handler_at, off.handler_at);
  EXPECT_EQ(on.end_cycle, off.end_cycle);
  EXPECT_EQ(on.vblanks, off.vblanks);
  EXPECT_EQ(on.gpr, off.gpr);
  EXPECT_EQ(on.timer_count, off.timer_count);
}

}  // namespace
