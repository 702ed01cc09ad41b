// Two guest threads that hand control to each other with ChangeThread, run
// by the scheduler loop in scheduler mode and in fiber mode.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel_fixture.h"
#include "core/cycles.h"
#include "psx_dispatch.h"
#include "core/exceptions.h"
#include "psx_irq.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"

namespace {

using namespace ktest;

CPUState g_cpu;
constexpr uint32_t kA = 0xBFC01000u, kA1 = 0xBFC01010u, kA2 = 0xBFC01020u;
constexpr uint32_t kB = 0xBFC02000u, kB1 = 0xBFC02010u;
constexpr uint32_t kChangeThread = 0xBFC03000u;
constexpr uint32_t kLog = 0x80002000u;
constexpr uint32_t kSpA = 0x801E0000u, kSpB = 0x801F0000u;

// Appends (thread id, s1, sp) to the log in RAM.
void log_entry(CPUState* cpu, uint32_t id) {
  const uint32_t n = psx_native_span_word(cpu, kLog);
  g_debug_last_store_pc = 0;
  psx_native_store_word(cpu, kLog + 4 + 8 * n, (id << 24) | cpu->gpr[PSX_R_S1]);
  psx_native_store_word(cpu, kLog + 8 + 8 * n, cpu->gpr[PSX_R_SP]);
  psx_native_store_word(cpu, kLog, n + 1);
}

// ChangeThread(a1): li a0, 3; syscall; jr ra.
void OpenBIOS_func_1FC03000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  g_psx_last_fn_entry = 0x1FC03000u;
  cpu->pc = 0;
  psx_cpu_charge(2);
  cpu->gpr[PSX_R_A0] = 3;
  cpu->pc = kChangeThread + 4;
  if (psx_syscall(cpu, 0)) goto exit;
  psx_cpu_charge(1);
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, cpu->gpr[PSX_R_RA]);
  cpu->pc = cpu->gpr[PSX_R_RA];
exit:
  psx_cyc_bb_defer_end();
}

// Thread A: log, switch to B, log, switch to B, log, end.
void OpenBIOS_func_1FC01000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  g_psx_last_fn_entry = 0x1FC01000u;
  if (cpu->pc != 0) {
    const uint32_t label = cpu->pc;
    cpu->pc = 0;
    if (label == kA1) goto a1;
    if (label == kA2) goto a2;
  }
  psx_cpu_charge(3);
  cpu->gpr[PSX_R_S1] = 0xA0;
  log_entry(cpu, 0xA);
  cpu->gpr[PSX_R_A1] = kTcb1;
  cpu->gpr[PSX_R_RA] = kA1;
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, kChangeThread);
  cpu->pc = kChangeThread;
  goto exit;
a1:
  psx_cpu_charge(3);
  cpu->gpr[PSX_R_S1]++;
  log_entry(cpu, 0xA);
  cpu->gpr[PSX_R_A1] = kTcb1;
  cpu->gpr[PSX_R_RA] = kA2;
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, kChangeThread);
  cpu->pc = kChangeThread;
  goto exit;
a2:
  psx_cpu_charge(3);
  cpu->gpr[PSX_R_S1]++;
  log_entry(cpu, 0xA);
  cpu->gpr[PSX_R_V0] = 0x600Du;
  cpu->pc = 0;  // the thread's code ends
exit:
  psx_cyc_bb_defer_end();
}
void OpenBIOS_func_1FC01000_cont_BFC01010(CPUState* cpu) {
  cpu->pc = kA1;
  OpenBIOS_func_1FC01000(cpu);
}
void OpenBIOS_func_1FC01000_cont_BFC01020(CPUState* cpu) {
  cpu->pc = kA2;
  OpenBIOS_func_1FC01000(cpu);
}

// Thread B: log, switch to A, log, end.
void OpenBIOS_func_1FC02000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  g_psx_last_fn_entry = 0x1FC02000u;
  if (cpu->pc != 0) {
    const uint32_t label = cpu->pc;
    cpu->pc = 0;
    if (label == kB1) goto b1;
  }
  psx_cpu_charge(5);
  cpu->gpr[PSX_R_S1] = 0xB0;
  log_entry(cpu, 0xB);
  cpu->gpr[PSX_R_A1] = kTcb0;
  cpu->gpr[PSX_R_RA] = kB1;
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, kChangeThread);
  cpu->pc = kChangeThread;
  goto exit;
b1:
  psx_cpu_charge(5);
  cpu->gpr[PSX_R_S1]++;
  log_entry(cpu, 0xB);
  cpu->pc = 0;
exit:
  psx_cyc_bb_defer_end();
}
void OpenBIOS_func_1FC02000_cont_BFC02010(CPUState* cpu) {
  cpu->pc = kB1;
  OpenBIOS_func_1FC02000(cpu);
}

// Thread C: log and end.
constexpr uint32_t kC = 0xBFC05000u;
void OpenBIOS_func_1FC05000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  cpu->pc = 0;
  psx_cpu_charge(2);
  cpu->gpr[PSX_R_S1] = 0xC0;
  log_entry(cpu, 0xC);
  cpu->pc = 0;
  psx_cyc_bb_defer_end();
}

// A thread that counts s0 with a safe point per pass, then logs.
constexpr uint32_t kLoop = 0xBFC06000u;
void OpenBIOS_func_1FC06000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  cpu->pc = 0;
  cpu->gpr[PSX_R_S0] = 0;
  cpu->gpr[PSX_R_S1] = 0xA0;
  do {
    psx_cpu_charge(4);
    cpu->gpr[PSX_R_S0]++;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, kLoop + 4);
  } while (cpu->gpr[PSX_R_S0] != 100);
  log_entry(cpu, 0xA);
  cpu->pc = 0;
  psx_cyc_bb_defer_end();
}

const PsxDispatchEntry kRows[] = {
    {0x1FC05000u, 0, OpenBIOS_func_1FC05000},
    {0x1FC06000u, 0, OpenBIOS_func_1FC06000},
    {0x1FC01000u, 0, OpenBIOS_func_1FC01000},
    {0x1FC01010u, 0, OpenBIOS_func_1FC01000_cont_BFC01010},
    {0x1FC01020u, 0, OpenBIOS_func_1FC01000_cont_BFC01020},
    {0x1FC02000u, 0, OpenBIOS_func_1FC02000},
    {0x1FC02010u, 0, OpenBIOS_func_1FC02000_cont_BFC02010},
    {0x1FC03000u, 0, OpenBIOS_func_1FC03000},
};

void init_thread(uint32_t tcb, uint32_t pc, uint32_t sp) {
  psx_write_word(tcb + 0x88, pc);
  psx_write_word(tcb + 0x08 + 4 * PSX_R_SP, sp);
  psx_write_word(tcb + 0x94, 0x404u);  // SR 0x401 with the KU/IE stack pushed
}

struct RunResult {
  std::vector<uint32_t> log;
  uint32_t gpr[32];
  uint32_t sr;
  uint64_t cycles;
  uint32_t current_tcb;
};

RunResult run_two_threads(bool scheduler_mode) {
  boot_kernel(&g_cpu, kRows, sizeof kRows / sizeof kRows[0]);
  psx_hle_scheduler_reset_mode();
  psx_hle_scheduler_set_default(scheduler_mode ? 1 : 0);
  init_thread(kTcb0, kA, kSpA);
  init_thread(kTcb1, kB, kSpB);
  psx_write_word(kLog, 0);
  psx_scheduler_run(&g_cpu);
  RunResult r;
  const uint32_t n = psx_read_word(kLog);
  for (uint32_t i = 0; i < 2 * n && i < 64; ++i) r.log.push_back(psx_read_word(kLog + 4 + 4 * i));
  std::memcpy(r.gpr, g_cpu.gpr, sizeof r.gpr);
  r.sr = g_cpu.cop0[PSX_COP0_SR];
  r.cycles = psx_get_cycle_count();
  r.current_tcb = psx_sched_current_tcb(&g_cpu);
  return r;
}

class Scheduler : public ::testing::Test {
 protected:
  void TearDown() override {
    psx_hle_scheduler_reset_mode();
    psx_hle_scheduler_set_default(1);
  }
};

TEST_F(Scheduler, ChangeThreadInterleavesTwoThreads) {
  const RunResult r = run_two_threads(true);
  const std::vector<uint32_t> expected = {0x0A0000A0u, kSpA, 0x0B0000B0u, kSpB, 0x0A0000A1u, kSpA,
                                          0x0B0000B1u, kSpB, 0x0A0000A2u, kSpA};
  EXPECT_EQ(r.log, expected);
  EXPECT_EQ(r.gpr[PSX_R_V0], 0x600Du);
  EXPECT_EQ(r.gpr[PSX_R_SP], kSpA);
  EXPECT_EQ(r.sr, 0x401u);
  EXPECT_EQ(r.current_tcb, kTcb0);
  EXPECT_EQ(g_sched_escape.kind, static_cast<uint32_t>(PSX_SCHED_ESC_NO_THREAD));
  // B's saved context resumes after its ChangeThread.
  EXPECT_EQ(psx_read_word(kTcb1 + 0x88), kB1);
}

TEST_F(Scheduler, SchedulerModeIsDeterministic) {
  const RunResult a = run_two_threads(true);
  const RunResult b = run_two_threads(true);
  EXPECT_EQ(a.cycles, b.cycles);
  EXPECT_EQ(a.log, b.log);
  EXPECT_EQ(std::memcmp(a.gpr, b.gpr, sizeof a.gpr), 0);
}

TEST_F(Scheduler, FiberModeGivesTheSameGuestResult) {
  const RunResult s = run_two_threads(true);
  const RunResult f = run_two_threads(false);
  EXPECT_EQ(f.log, s.log);
  for (uint32_t i = 1; i < 32; ++i) EXPECT_EQ(f.gpr[i], s.gpr[i]) << "register " << i;
  EXPECT_EQ(f.sr, s.sr);
  EXPECT_EQ(f.current_tcb, s.current_tcb);
  // A second fiber-mode run replaces B's finished fiber.
  const RunResult f2 = run_two_threads(false);
  EXPECT_EQ(f2.log, s.log);
}

TEST_F(Scheduler, ChangeThreadThatDoesNotSwitch) {
  struct Case {
    uint32_t target;
    uint32_t status1;
    int result;
  };
  const Case cases[] = {
      {kTcb0, 0x4000u, 0},      // the running thread: continue after the call
      {kTcb1, 0x1000u, 1},      // not in use: the caller continues after the call
      {kTcb0 + 4, 0x4000u, 1},  // inside the array, not on a TCB boundary
      {0x80100000u, 0x4000u, 1},
  };
  for (bool sched : {true, false}) {
    for (const Case& c : cases) {
      boot_kernel(&g_cpu, kRows, sizeof kRows / sizeof kRows[0]);
      psx_hle_scheduler_reset_mode();
      psx_hle_scheduler_set_default(sched ? 1 : 0);
      init_thread(kTcb0, kA2, kSpA);
      psx_write_word(kTcb1, c.status1);
      g_cpu.gpr[PSX_R_A0] = 3;
      g_cpu.gpr[PSX_R_A1] = c.target;
      g_cpu.gpr[PSX_R_SP] = 0x80123450u;
      g_cpu.gpr[PSX_R_RA] = kA1;
      g_cpu.cop0[PSX_COP0_SR] = 0x401u;
      g_cpu.pc = kChangeThread + 4;
      const int r = psx_syscall(&g_cpu, 0);
      EXPECT_EQ(r, c.result) << std::hex << c.target;
      if (c.result == 0) {
        EXPECT_EQ(g_cpu.pc, 0u);
        EXPECT_EQ(g_cpu.gpr[PSX_R_SP], 0x80123450u);
        if (!sched) {
          EXPECT_EQ(g_pc0_reason, 1u);
        }
      } else {
        // A refusal saves the running thread at the call before it returns
        // through its block, so the caller continues at ra with its own
        // registers, not from the context init_thread left there (kA2, kSpA).
        EXPECT_EQ(g_cpu.pc, kA1);
        EXPECT_EQ(g_cpu.gpr[PSX_R_SP], 0x80123450u);
        EXPECT_EQ(g_cpu.cop0[PSX_COP0_SR], 0x401u);
      }
      EXPECT_EQ(psx_sched_current_tcb(&g_cpu), kTcb0);
    }
  }
}

TEST_F(Scheduler, ContextSaveAndRestoreRoundTrip) {
  boot_kernel(&g_cpu, kRows, sizeof kRows / sizeof kRows[0]);
  for (uint32_t i = 1; i < 32; ++i) g_cpu.gpr[i] = 0x5000u + i;
  g_cpu.hi = 7;
  g_cpu.lo = 8;
  g_cpu.cop0[PSX_COP0_SR] = 0x401u;
  psx_save_context_to_tcb(&g_cpu, kTcb1, 0x80010000u);
  EXPECT_EQ(psx_read_word(kTcb1 + 0x94), 0x404u);
  EXPECT_EQ(psx_read_word(kTcb1 + 0x08 + 4 * PSX_R_K0), 0u);  // k0 is not saved
  CPUState other = g_cpu;
  std::memset(other.gpr, 0, sizeof other.gpr);
  other.cop0[PSX_COP0_SR] = 0;
  EXPECT_EQ(psx_restore_context_from_tcb(&other, kTcb1), 0x80010000u);
  for (uint32_t i = 1; i < 32; ++i)
    if (i != PSX_R_K0) {
      EXPECT_EQ(other.gpr[i], 0x5000u + i) << i;
    }
  EXPECT_EQ(other.gpr[PSX_R_K0], 0x80010000u);  // k0 = resume PC
  EXPECT_EQ(other.hi, 7u);
  EXPECT_EQ(other.cop0[PSX_COP0_SR], 0x401u);
}

TEST_F(Scheduler, ModeSwitchAndResumeChecks) {
  setenv("PSX_HLE_SCHEDULER", "0", 1);
  psx_hle_scheduler_reset_mode();
  psx_hle_scheduler_set_default(1);
  EXPECT_EQ(psx_hle_scheduler_enabled(), 0);
  setenv("PSX_HLE_SCHEDULER", "", 1);
  psx_hle_scheduler_reset_mode();
  EXPECT_EQ(psx_hle_scheduler_enabled(), 1);
  unsetenv("PSX_HLE_SCHEDULER");
  EXPECT_EQ(psx_scheduler_can_resume_at(0x80010000u), 0);  // the loop is not running
  EXPECT_EQ(psx_is_dispatchable(0), 0);
  EXPECT_EQ(psx_is_dispatchable(PSX_EXC_SENTINEL), 0);
  EXPECT_EQ(psx_is_dispatchable(0x80010000u), 1);
  EXPECT_EQ(psx_scheduler_arm_resume(PSX_EXC_SENTINEL), 0);
  psx_clear_return_to_lobby();
  psx_request_return_to_lobby();  // outside the loop: only the request
  EXPECT_EQ(psx_return_to_lobby_requested(), 1);
  psx_clear_return_to_lobby();
}

TEST_F(Scheduler, BailLedgerCountsRepeatedSites) {
  psx_bail_record(0x80010000u, 0x801FFF00u, 0x80020000u, 0x801FFE00u);
  psx_bail_record(0x80010000u, 0x801FFF00u, 0x80020000u, 0x801FFE00u);
  psx_bail_record(0x80030000u, 0x801FFF00u, 0x80040000u, 0x801FFE00u);
  uint32_t ra = 0, wild = 0, unique = 0;
  uint64_t count = 0;
  psx_bail_ledger_top(&ra, &wild, nullptr, nullptr, &count, &unique);
  EXPECT_EQ(ra, 0x80010000u);
  EXPECT_EQ(wild, 0x80020000u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(unique, 2u);
}

// Thread A (the counting loop) on TCB 0 and thread C on TCB 1; line 4 is
// raised while A runs with interrupts enabled.
void start_interrupted_threads() {
  boot_kernel(&g_cpu, kRows, sizeof kRows / sizeof kRows[0]);
  psx_hle_scheduler_reset_mode();
  psx_hle_scheduler_set_default(1);
  init_thread(kTcb0, kLoop, kSpA);
  init_thread(kTcb1, kC, kSpB);
  psx_write_word(kLog, 0);
  psx_write_word(0x1F801074u, 1u << 4);
  arm_line4_after(40);
}

TEST_F(Scheduler, ChangeThreadInsideHandlerSwitchesAtOnce) {
  start_interrupted_threads();
  g_plan.changethread_target = kTcb1;
  psx_scheduler_run(&g_cpu);
  psx_cycles_set_device_hooks(nullptr);
  EXPECT_EQ(g_plan.runs, 1);
  const std::vector<uint32_t> expected = {0x0C0000C0u, kSpB};
  EXPECT_EQ(psx_read_word(kLog), 1u);
  EXPECT_EQ(psx_read_word(kLog + 4), expected[0]);
  EXPECT_EQ(psx_sched_current_tcb(&g_cpu), kTcb1);
  // A was saved inside the system call, as the BIOS's own handler saves it.
  EXPECT_EQ(psx_read_word(kTcb0 + 0x88), kHandler + 0x24);
  EXPECT_EQ(psx_read_word(kTcb0 + 0x10), 1u);
  EXPECT_EQ(psx_read_word(kTcb0 + 0x98) & 0x7Cu, 0x20u);
  EXPECT_EQ(g_psx_in_exception, 0);
  EXPECT_EQ(g_psx_exception_nest_depth, 0);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  uint32_t stats[6];
  psx_changethread_in_handler_stats(stats);
  EXPECT_GE(stats[0], 1u);
}

TEST_F(Scheduler, SwitchMadeByTheHandlerIsDeferredToTheNextSafePoint) {
  start_interrupted_threads();
  g_plan.make_current = kTcb1;
  psx_scheduler_run(&g_cpu);
  psx_cycles_set_device_hooks(nullptr);
  EXPECT_EQ(g_plan.runs, 1);
  EXPECT_EQ(psx_deferred_switch_is_pending(), 0);
  EXPECT_EQ(psx_read_word(kLog), 1u);
  EXPECT_EQ(psx_read_word(kLog + 4), 0x0C0000C0u);
  EXPECT_EQ(psx_sched_current_tcb(&g_cpu), kTcb1);
  // A was saved at the safe point after the handler, registers intact.
  EXPECT_EQ(psx_read_word(kTcb0 + 0x88), kLoop + 4);
  const uint32_t s0 = psx_read_word(kTcb0 + 0x08 + 4 * PSX_R_S0);
  EXPECT_GT(s0, 1u);
  EXPECT_LT(s0, 100u);
  EXPECT_EQ(psx_read_word(kTcb0 + 0x08 + 4 * PSX_R_S1), 0xA0u);
  EXPECT_EQ(psx_read_word(kTcb0 + 0x08 + 4 * PSX_R_SP), kSpA);
  EXPECT_EQ(psx_read_word(kTcb0 + 0x08 + 4 * PSX_R_V0), 0u);  // the handler's v0 did not leak
  EXPECT_EQ(g_psx_in_exception, 0);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
}

void sentinel_in_tcb(void*) {
  CPUState cpu{};
  boot_kernel(&cpu);
  psx_save_context_to_tcb(&cpu, kTcb0, PSX_EXC_SENTINEL);
}

TEST_F(Scheduler, SentinelResumePcStops) {
  const ChildResult r = run_in_child(sentinel_in_tcb, nullptr);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.crash.find("fatal: exception sentinel 0x80000048 persisted in TCB 0x80000300 resume PC "
                         "(save_context_to_tcb)"),
            std::string::npos)
      << r.crash;
}

// A deferred switch whose thread is no longer current is dropped; one that
// is still valid waits while the loop does not run (nothing to jump into).
TEST_F(Scheduler, DeferredSwitchIsDroppedOrWaits) {
  boot_kernel(&g_cpu, kRows, sizeof kRows / sizeof kRows[0]);
  psx_defer_switch_pending = 1;
  s_defer_switch_from = kTcb1;  // the handler saw kTcb1, now kTcb0 runs
  s_defer_switch_target = kTcb0;
  psx_check_interrupts_at(&g_cpu, kLoop + 4);
  EXPECT_EQ(psx_defer_switch_pending, 0);
  EXPECT_EQ(s_defer_switch_from, 0u);
  EXPECT_EQ(s_defer_switch_target, 0u);
  EXPECT_EQ(psx_sched_current_tcb(&g_cpu), kTcb0);

  psx_defer_switch_pending = 1;
  s_defer_switch_from = kTcb0;
  s_defer_switch_target = kTcb1;
  EXPECT_EQ(psx_interrupt_delivery_needed(&g_cpu), 1);
  psx_check_interrupts_at(&g_cpu, kLoop + 4);
  EXPECT_EQ(psx_defer_switch_pending, 1);
  EXPECT_EQ(psx_sched_current_tcb(&g_cpu), kTcb0);
  EXPECT_EQ(psx_read_word(kTcb0 + 0x88), 0u);  // nothing saved yet
  interrupts_init();
  EXPECT_EQ(psx_defer_switch_pending, 0);
}

// An RFE outside an exception that returns into the current TCB's saved
// context while native frames are nested: the thread resumes through the
// loop, and the abandoned frames' clean-up never runs.
constexpr uint32_t kNester = 0xBFC09000u, kNesterAfter = 0xBFC09010u, kResumeAt = 0xBFC09020u;
constexpr uint32_t kRfeFn = 0xBFC0A000u;
int g_after_nested_call = 0, g_resumed = 0;
void OpenBIOS_func_1FC09000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  cpu->pc = 0;
  psx_cpu_charge(2);
  cpu->gpr[PSX_R_RA] = kNesterAfter;
  psx_dispatch_call(cpu, kRfeFn, kNesterAfter);
  g_after_nested_call++;
  cpu->pc = 0;
  psx_cyc_bb_defer_end();
}
void OpenBIOS_func_1FC09020(CPUState* cpu) {
  g_resumed++;
  cpu->pc = 0;
}
void OpenBIOS_func_1FC0A000(CPUState* cpu) {
  cpu->pc = 0;
  psx_cpu_charge(1);
  psx_write_word(kTcb0 + 0x88, kResumeAt);  // the context the BIOS saved
  (void)psx_rfe_mark_escape();
  cpu->pc = kResumeAt;  // jr k0
}
const PsxDispatchEntry kRfeRows[] = {
    {0x1FC09000u, 0, OpenBIOS_func_1FC09000},
    {0x1FC09020u, 0, OpenBIOS_func_1FC09020},
    {0x1FC0A000u, 0, OpenBIOS_func_1FC0A000},
};

TEST_F(Scheduler, RfeIntoTheSavedContextResumesThroughTheLoop) {
  boot_kernel(&g_cpu, kRfeRows, 3);
  psx_hle_scheduler_reset_mode();
  psx_hle_scheduler_set_default(1);
  init_thread(kTcb0, kNester, kSpA);
  g_after_nested_call = 0;
  g_resumed = 0;
  psx_scheduler_run(&g_cpu);
  EXPECT_EQ(g_resumed, 1);
  EXPECT_EQ(g_after_nested_call, 0);  // the nested frames were abandoned
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(g_rfe_escape_pending, 0);
  const uint8_t* rec = g_sched_escape_ring[(g_sched_escape_seq - 1) & (PSX_SCHED_RING_SIZE - 1)];
  uint32_t kind, pc;
  std::memcpy(&kind, rec + 8, 4);
  std::memcpy(&pc, rec + 20, 4);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(pc, kResumeAt);
}

// ---- Fatal stops of the scheduler, each in a child process ----

// Jumps into the loop with the fatal escape kind.
constexpr uint32_t kFatalEscape = 0xBFC07000u;
void OpenBIOS_func_1FC07000(CPUState* cpu) {
  cpu->pc = 0;
  g_sched_escape = {PSX_SCHED_ESC_FATAL, 0, 0};
  psx_scheduler_jump();
}

// Every thread switches to the TCB after its own, forever.
constexpr uint32_t kChain = 0xBFC08000u;
void OpenBIOS_func_1FC08000(CPUState* cpu) {
  cpu->pc = 0;
  cpu->gpr[PSX_R_A0] = 3;
  cpu->gpr[PSX_R_A1] = psx_sched_current_tcb(cpu) + PSX_TCB_SIZE;
  cpu->gpr[PSX_R_RA] = kChain;
  cpu->pc = kChain + 4;
  (void)psx_syscall(cpu, 0);
}

const PsxDispatchEntry kFatalRows[] = {
    {0x1FC07000u, 0, OpenBIOS_func_1FC07000},
    {0x1FC08000u, 0, OpenBIOS_func_1FC08000},
};

void boot_fatal_child(CPUState* cpu) {
  boot_kernel(cpu, kFatalRows, 2);
  psx_hle_scheduler_reset_mode();
  psx_hle_scheduler_set_default(1);
}

void sentinel_restored(void*) {
  CPUState cpu{};
  boot_fatal_child(&cpu);
  psx_write_word(kTcb1 + 0x88, PSX_EXC_SENTINEL);
  psx_restore_context_from_tcb(&cpu, kTcb1);
}
void tcb_resume_zero(void*) {
  CPUState cpu{};
  boot_fatal_child(&cpu);
  psx_write_word(kTcb0 + 0x88, 0);
  psx_scheduler_run(&cpu);
}
void restore_resume_zero(void*) {
  CPUState cpu{};
  boot_fatal_child(&cpu);
  psx_scheduler_resume_at(0);
}
void structured_fatal(void*) {
  CPUState cpu{};
  boot_fatal_child(&cpu);
  psx_write_word(kTcb0 + 0x88, kFatalEscape);
  psx_scheduler_run(&cpu);
}
// Fiber slots live for the process, and the child inherits the slots of the
// fiber-mode tests that ran before it: each case uses TCBs of its own.
void fiber_table_full(void*) {
  CPUState cpu{};
  boot_fatal_child(&cpu);
  psx_hle_scheduler_set_default(0);
  setenv("PSX_FIBER_STACK_KB", "256", 1);
  constexpr uint32_t kThreads = 40;
  psx_write_word(0x80000110u, 0x80010000u);
  psx_write_word(0x80000114u, kThreads * PSX_TCB_SIZE);
  psx_write_word(kPcb, 0x80010000u);
  for (uint32_t i = 0; i < kThreads; ++i) {
    const uint32_t t = 0x80010000u + i * PSX_TCB_SIZE;
    psx_write_word(t, PSX_TCB_ACTIVE);
    psx_write_word(t + 0x88, kChain);
    psx_write_word(t + 0x94, 0x404u);
  }
  psx_scheduler_run(&cpu);
}

// Address space for one more fiber stack (at least 256 KiB) is not there:
// the child caps its own address space 128 KiB above what it uses
// (sanitizer shadow included). The stack size may already have been read
// by an earlier fiber-mode test of this process.
void fiber_create_fails(void*) {
  CPUState cpu{};
  boot_fatal_child(&cpu);
  psx_hle_scheduler_set_default(0);
  setenv("PSX_FIBER_STACK_KB", "1048576", 1);  // 1 GiB stacks
  // Threads no earlier test of this process has a fiber slot for.
  psx_write_word(0x80000110u, 0x80020000u);
  psx_write_word(0x80000114u, 2 * PSX_TCB_SIZE);
  psx_write_word(kPcb, 0x80020000u);
  for (uint32_t t : {0x80020000u, 0x80020000u + PSX_TCB_SIZE}) {
    psx_write_word(t, PSX_TCB_ACTIVE);
    psx_write_word(t + 0x88, kChain);
    psx_write_word(t + 0x94, 0x404u);
  }
  if (!psx_fiber_convert_thread()) _exit(96);  // before the cap: converting allocates
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (!f || std::fscanf(f, "%lu", &pages) != 1) _exit(98);
  std::fclose(f);
  const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (128u << 10);
  const rlimit lim{cap, cap};
  if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(97);
  psx_scheduler_run(&cpu);
}

TEST_F(Scheduler, FatalStopsWriteTheCrashFile) {
  struct Case {
    const char* name;
    void (*run)(void*);
    const char* text;
  };
  const Case cases[] = {
      {"restore", sentinel_restored,
       "fatal: exception sentinel 0x80000048 persisted in TCB 0x800003C0 resume PC (restore_context_from_tcb)"},
      {"tcb", tcb_resume_zero, "scheduler: TCB 0x80000300 has non-dispatchable resume PC 0x00000000"},
      {"savestate", restore_resume_zero, "savestate restore: non-dispatchable resume PC 0x00000000"},
      {"escape", structured_fatal, "scheduler: structured FATAL escape"},
      {"fibers", fiber_table_full, "BIOS thread fiber table full"},
      {"fiber stack", fiber_create_fails, "psx_fiber_create failed for BIOS thread"},
  };
  for (const Case& c : cases) {
    const ChildResult r = run_in_child(c.run, nullptr);
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_NE(r.crash.find(c.text), std::string::npos) << c.name << ": " << r.crash;
  }
}

}  // namespace
