// Idle-loop skip: the detector driven the way the safe point drives it,
// and guest wait loops in the generated shape run with and without it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core_fixture.h"
#include "core/cycles.h"
#include "gpu/gpu.h"
#include "core/idle_skip.h"
#include "psx_irq.h"
#include "core/memory.h"
#include "devices/timers.h"

namespace {

CPUState g_cpu;
constexpr uint32_t kLoop = 0x80010000u;
constexpr uint32_t kFlag = 0x80001000u;
constexpr uint32_t kCounter = 0x80001010u;

// Timer 0 on the system clock: reset at target, IRQ at target, repeat.
constexpr uint32_t kTimer0Mode = 0x1F801104u, kTimer0Target = 0x1F801108u;
constexpr uint32_t kTimer0Count = 0x1F801100u;
constexpr uint32_t kModeRepeatingTargetIrq = 0x58u;

uint32_t s_vblank_period = 0;

class IdleSkip : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&g_cpu);
    timers_init();
    s_vblank_period = g_psx_vblank_cycles;
    interrupts_set_mask(0);
    g_idle_skip_enabled = 1;
    g_idle_skip_ext = 0;
    psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
    psx_idle_skip_set_host_writer(nullptr);
    psx_idle_skip_set_store_counter_sites(nullptr, 0);
    psx_idle_skip_set_audited_only(0);
    g_idle_skip_count = 0;
    g_idle_skip_cycles = 0;
    psx_devices_recompute_deadline();
  }
  void TearDown() override {
    g_psx_vblank_cycles = s_vblank_period;
    g_idle_skip_enabled = 0;
    g_idle_skip_ext = 0;
    psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
    g_psx_track_last_store = 0;
  }
  void timer_event_in(uint32_t cycles) {
    timers_write(kTimer0Mode, kModeRepeatingTargetIrq);
    timers_write(kTimer0Target, cycles);
    interrupts_set_mask(1u << PSX_IRQ_TIMER0);
    psx_devices_recompute_deadline();
  }
  void enable_store_counters(uint32_t site) {
    g_idle_skip_ext = 1;
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr,
                                    &g_guest_last_store_val);
    psx_idle_skip_set_store_counter_sites(&site, 1);
  }
  // One pass of a loop body taking `cycles`, then the safe point at pc.
  void pass(uint32_t pc, uint32_t cycles) {
    psx_cpu_charge(cycles);
    psx_cyc_batch_flush();
    psx_idle_note_check(&g_cpu, pc);
  }
};

TEST_F(IdleSkip, PureSpinJumpsToLastBoundaryBeforeEvent) {
  timer_event_in(10000);
  for (int i = 0; i < 5; ++i) pass(kLoop, 20);
  EXPECT_EQ(g_idle_skip_count, 0u);
  pass(kLoop, 20);  // the sixth note: fourth identical comparison
  ASSERT_EQ(g_idle_skip_count, 1u);
  EXPECT_EQ(g_idle_skip_last_quantum, 20u);
  EXPECT_EQ(g_idle_skip_last_pc, kLoop);
  EXPECT_EQ(psx_cycle_count, 9980u);  // 120 + 493 x 20: the event is not crossed
  EXPECT_EQ(g_psx_i_stat & (1u << PSX_IRQ_TIMER0), 0u);
  pass(kLoop, 20);  // the natural pass crosses the event
  EXPECT_EQ(psx_cycle_count, 10000u);
  EXPECT_NE(g_psx_i_stat & (1u << PSX_IRQ_TIMER0), 0u);
}

TEST_F(IdleSkip, CountdownRegisterIsClampedSoTheLastIterationRuns) {
  g_cpu.gpr[PSX_R_T1] = 10;
  for (int i = 0; i < 6; ++i) {
    pass(kLoop, 8);
    if (i < 5) g_cpu.gpr[PSX_R_T1]--;
  }
  ASSERT_EQ(g_idle_skip_count, 1u);
  EXPECT_EQ(g_cpu.gpr[PSX_R_T1], 1u);
  EXPECT_EQ(g_idle_skip_cycles, 4u * 8u);  // t1 was 5: 4 iterations skipped
}

TEST_F(IdleSkip, ShapesThatAreNeverSkipped) {
  struct Case {
    const char* what;
    uint32_t quantum;
    uint32_t t1_start, t1_step;
    bool mmio;
  } cases[] = {
      {"countdown by 2", 8, 1000, 2, false},
      {"iteration over 32768 cycles", 40000, 1000, 1, false},
      {"skip over 1,200,000 cycles", 20, 1000000, 1, false},
      {"pure spin, no event within the cap", 20, 0, 0, false},
      {"device-register access", 8, 1000, 1, true},
  };
  for (const auto& c : cases) {
    SetUp();
    g_psx_vblank_cycles = 0xF0000000u;  // no vertical blank within the cap
    g_cpu.gpr[PSX_R_T1] = c.t1_start;
    for (int i = 0; i < 12; ++i) {
      if (c.mmio) g_mmio_access_count++;
      pass(kLoop, c.quantum);
      g_cpu.gpr[PSX_R_T1] -= c.t1_step;
    }
    EXPECT_EQ(g_idle_skip_count, 0u) << c.what;
  }
}

TEST_F(IdleSkip, GuestStoreOrOtherPcRestarts) {
  for (int i = 0; i < 12; ++i) {
    psx_write_word(kFlag, static_cast<uint32_t>(i));
    pass(kLoop, 8);
  }
  EXPECT_EQ(g_idle_skip_count, 0u);
  for (int i = 0; i < 12; ++i) pass(kLoop + 4u * static_cast<uint32_t>(i & 1), 8);
  EXPECT_EQ(g_idle_skip_count, 0u);
}

TEST_F(IdleSkip, OffMeansNothingSkipped) {
  g_idle_skip_enabled = 0;
  EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
  g_cpu.gpr[PSX_R_T1] = 100;
  for (int i = 0; i < 12; ++i) {
    pass(kLoop, 8);
    g_cpu.gpr[PSX_R_T1]--;
  }
  EXPECT_EQ(g_idle_skip_count, 0u);
  g_idle_skip_enabled = 1;
  EXPECT_EQ(psx_idle_skip_is_enabled(), 1);
}

// Store-counter loop: t0 = t0 - 1; sw t0, counter; with `inner` other safe
// points on the way and `stores` stores per pass.
struct StoreLoop {
  uint32_t start;
  int inner;
  int stores;
};

TEST_F(IdleSkip, StoreCounterLoops) {
  struct Case {
    const char* what;
    StoreLoop loop;
    bool listed;
    uint64_t skips;
    uint32_t written;  // counter after the skip
  } cases[] = {
      {"plain store counter", {20, 0, 1}, true, 1, 1},
      {"eight inner edges", {20, 8, 1}, true, 1, 1},
      {"nine inner edges", {20, 9, 1}, true, 0, 0},
      {"unlisted pc", {20, 0, 1}, false, 0, 0},
      {"two stores per pass", {20, 0, 2}, true, 0, 0},
  };
  for (const auto& c : cases) {
    SetUp();
    enable_store_counters(c.listed ? kLoop : kLoop + 0x100);
    g_cpu.gpr[PSX_R_T0] = c.loop.start;
    for (int i = 0; i < 6; ++i) {
      g_cpu.gpr[PSX_R_T0]--;
      psx_write_word(kCounter, g_cpu.gpr[PSX_R_T0]);
      if (c.loop.stores > 1) psx_write_word(kCounter + 4, 0);
      for (int k = 0; k < c.loop.inner; ++k) pass(kLoop + 0x40 + 4u * static_cast<uint32_t>(k), 3);
      pass(kLoop, 10);
    }
    EXPECT_EQ(g_idle_skip_count, c.skips) << c.what;
    if (c.skips) {
      EXPECT_EQ(psx_read_word(kCounter), c.written) << c.what;
      EXPECT_EQ(g_cpu.gpr[PSX_R_T0], c.written) << c.what;
    }
  }
}

TEST_F(IdleSkip, MemoryCounterClamps) {
  // Stored values above 1 only; a counter at 2 allows exactly one skipped
  // iteration, 10 allows nine.
  struct Case {
    uint32_t at_skip;
    uint64_t skips;
    uint64_t iterations;
  } cases[] = {{2, 1, 1}, {10, 1, 9}, {1, 0, 0}};
  for (const auto& c : cases) {
    SetUp();
    enable_store_counters(kLoop);
    psx_idle_skip_set_audited_only(1);
    uint32_t v = c.at_skip + 5;
    for (int i = 0; i < 6; ++i) {
      psx_write_word(kCounter, v);
      g_cpu.gpr[PSX_R_T0] = v;
      pass(kLoop, 10);
      v--;
    }
    EXPECT_EQ(g_idle_skip_count, c.skips) << c.at_skip;
    EXPECT_EQ(g_idle_skip_cycles, c.iterations * 10) << c.at_skip;
    if (c.skips) {
      EXPECT_EQ(psx_read_word(kCounter), 1u);
    }
    psx_idle_skip_set_audited_only(0);
  }
}

// ---- A guest program waiting for timer interrupts ----

std::vector<uint64_t> g_irq_at;

// Stand-in for exception entry (SR keeps interrupts masked, so the safe
// point takes its masked path): the handler sets the flag the loop polls.
// The safe point itself runs the detector while nothing is pending.
void safe_point(CPUState* cpu, uint32_t resume_pc) {
  psx_check_interrupts_at(cpu, resume_pc);
  if (g_psx_i_stat & g_psx_i_mask) {
    g_irq_at.push_back(psx_cycle_count);
    psx_host_write_word(kFlag, 1);
    g_psx_i_stat = 0;
  }
}

// wait: lw t0, flag; nop; beq t0, zero, wait; nop   (4 cycles a pass)
// then: sw zero, flag; addiu t1, t1, -1; bne t1, zero, wait   (a countdown
// of waits), and finally a delay loop: addiu t2, t2, -1; bne t2, zero.
void OpenBIOS_func_00010000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  cpu->pc = 0;
  for (;;) {
    for (;;) {
      psx_cpu_charge(4);
      cpu->gpr[PSX_R_T0] = psx_native_span_word(cpu, kFlag);
      const bool taken = cpu->gpr[PSX_R_T0] == 0;
      psx_cyc_batch_flush();
      safe_point(cpu, taken ? kLoop : kLoop + 0x10);
      if (!taken) break;
    }
    psx_cpu_charge(3);
    psx_native_store_word(cpu, kFlag, 0);
    cpu->gpr[PSX_R_T1]--;
    const bool again = cpu->gpr[PSX_R_T1] != 0;
    psx_cyc_batch_flush();
    safe_point(cpu, again ? kLoop : kLoop + 0x20);
    if (!again) break;
  }
  do {
    psx_cpu_charge(2);
    cpu->gpr[PSX_R_T2]--;
    psx_cyc_batch_flush();
    safe_point(cpu, cpu->gpr[PSX_R_T2] != 0 ? kLoop + 0x20 : kLoop + 0x28);
  } while (cpu->gpr[PSX_R_T2] != 0);
  psx_cyc_bb_defer_end();
}

struct RunResult {
  uint64_t frames;
  uint64_t end_cycle;
  uint32_t timer_count;
  std::vector<uint64_t> irq_at;
  uint32_t t2;
};

RunResult run_program(int skip_on) {
  coretest::boot(&g_cpu);
  timers_init();
  g_idle_skip_enabled = skip_on;
  psx_idle_skip_reset();
  g_irq_at.clear();
  psx_write_word(kFlag, 0);
  timers_write(kTimer0Mode, kModeRepeatingTargetIrq);
  timers_write(kTimer0Target, 7001);
  interrupts_set_mask((1u << PSX_IRQ_TIMER0) | (1u << PSX_IRQ_VBLANK));
  g_psx_vblank_cycles = 23456;  // short frames, so the run crosses several
  g_vblank_raise_count = 0;
  psx_devices_recompute_deadline();
  g_cpu.gpr[PSX_R_T1] = 12;
  g_cpu.gpr[PSX_R_T2] = 30000;
  OpenBIOS_func_00010000(&g_cpu);
  psx_devices_mmio_sync();
  return {g_vblank_raise_count, psx_cycle_count, timers_read(kTimer0Count), g_irq_at, g_cpu.gpr[PSX_R_T2]};
}

TEST_F(IdleSkip, GuestVisibleResultEqualsRunWithoutSkip) {
  const RunResult off = run_program(0);
  EXPECT_EQ(g_idle_skip_count, 0u);
  const RunResult on = run_program(1);
  EXPECT_GE(g_idle_skip_count, 13u);  // twelve waits and the delay loop
  EXPECT_GT(g_idle_skip_cycles, 12u * 3000u);
  ASSERT_GE(off.irq_at.size(), 12u);
  EXPECT_GE(off.frames, 3u);
  EXPECT_EQ(on.frames, off.frames);
  EXPECT_EQ(on.irq_at, off.irq_at);
  EXPECT_EQ(on.end_cycle, off.end_cycle);
  EXPECT_EQ(on.timer_count, off.timer_count);
  EXPECT_EQ(on.t2, 0u);
}

// A delay counted down in a RAM word, with a call to a helper (an inner
// safe point) in every pass:
// delay: lw t0, counter; addiu t0, -1; sw t0, counter; jal tick; nop;
//        bgtz t0, delay
constexpr uint32_t kDelay = 0x80012000u, kTick = 0x80012100u;
void OpenBIOS_func_00012000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  cpu->pc = 0;
  do {
    psx_cpu_charge(4);
    cpu->gpr[PSX_R_T0] = psx_native_span_word(cpu, kCounter) - 1u;
    psx_native_store_word(cpu, kCounter, cpu->gpr[PSX_R_T0]);
    psx_cyc_batch_flush();
    safe_point(cpu, kTick);
    psx_cpu_charge(3);  // tick: jr ra; nop, and the branch back
    psx_cyc_batch_flush();
    safe_point(cpu, static_cast<int32_t>(cpu->gpr[PSX_R_T0]) > 0 ? kDelay : kDelay + 0x18);
  } while (static_cast<int32_t>(cpu->gpr[PSX_R_T0]) > 0);
  psx_cyc_bb_defer_end();
}

RunResult run_store_counter(int skip_on) {
  coretest::boot(&g_cpu);
  timers_init();
  g_idle_skip_enabled = skip_on;
  g_idle_skip_ext = 1;
  psx_idle_skip_set_host_writer(psx_host_write_word);
  psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr,
                                  &g_guest_last_store_val);
  psx_idle_skip_set_store_counter_sites(&kDelay, 1);
  psx_idle_skip_reset();
  g_irq_at.clear();
  psx_write_word(kCounter, 20000);
  interrupts_set_mask(1u << PSX_IRQ_VBLANK);
  g_psx_vblank_cycles = 23456;
  g_vblank_raise_count = 0;
  psx_devices_recompute_deadline();
  OpenBIOS_func_00012000(&g_cpu);
  psx_devices_mmio_sync();
  return {g_vblank_raise_count, psx_cycle_count, psx_read_word(kCounter), g_irq_at,
          g_cpu.gpr[PSX_R_T0]};
}

TEST_F(IdleSkip, StoreCounterLoopEqualsRunWithoutSkip) {
  g_idle_skip_count = 0;
  const RunResult off = run_store_counter(0);
  EXPECT_EQ(g_idle_skip_count, 0u);
  const RunResult on = run_store_counter(1);
  EXPECT_GE(g_idle_skip_count, 3u);
  EXPECT_EQ(on.frames, off.frames);
  EXPECT_GE(off.frames, 5u);
  EXPECT_EQ(on.irq_at, off.irq_at);
  EXPECT_EQ(on.end_cycle, off.end_cycle);
  EXPECT_EQ(on.timer_count, 0u);  // the counter word
  EXPECT_EQ(off.timer_count, 0u);
}

// A state load or a power-on forgets the loop the detector follows: one
// note short of a skip, the next pass starts a new follow, which skips at
// its sixth note as a first one does. After the power-on the registers and
// the clock are put back, so that a detector that remembered would find the
// very pass it expected, one quantum on.
TEST_F(IdleSkip, StateLoadOrPowerOnForgetsCandidate) {
  auto countdown_pass = [this] {
    pass(kLoop, 8);
    g_cpu.gpr[PSX_R_T1]--;
  };
  for (const bool power_on : {false, true}) {
    SCOPED_TRACE(power_on ? "power-on" : "state load");
    SetUp();
    g_cpu.gpr[PSX_R_T1] = 100;
    for (int i = 0; i < 5; ++i) countdown_pass();
    if (power_on) {
      uint32_t gpr[32];
      std::memcpy(gpr, g_cpu.gpr, sizeof gpr);
      const uint64_t cycle = psx_cycle_count;
      coretest::boot(&g_cpu);
      std::memcpy(g_cpu.gpr, gpr, sizeof gpr);
      psx_cpu_charge(static_cast<uint32_t>(cycle));
      psx_cyc_batch_flush();
      ASSERT_EQ(psx_cycle_count, cycle);
    } else {
      psx_cycles_resync_after_restore(nullptr);
    }
    countdown_pass();
    EXPECT_EQ(g_idle_skip_count, 0u);
    for (int i = 0; i < 4; ++i) countdown_pass();
    EXPECT_EQ(g_idle_skip_count, 0u);
    pass(kLoop, 8);
    EXPECT_EQ(g_idle_skip_count, 1u) << "the sixth note of the new follow";
  }
}

}  // namespace
