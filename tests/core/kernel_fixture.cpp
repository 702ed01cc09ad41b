/*
 * Builds a small guest kernel and the means to drive it: a vector that jumps to a native interrupt
 * handler, one timer line to raise, and a child process for tests that may end the process. g_plan
 * carries data both ways: a test sets what the handler should do, and the handler writes back what
 * it saw. boot_kernel comes first, since it resets the plan and disarms the line; arm_line4_after
 * and changes to the plan follow it.
 */
#include "kernel_fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core_fixture.h"
#include "core/cycles.h"
#include "psx_dispatch.h"
#include "core/exceptions.h"
#include "psx_irq.h"
#include "core/idle_skip.h"
#include "core/latency.h"
#include "core/memory.h"
#include "core/netplay_hooks.h"
#include "core/state_hooks.h"
#include "core/wait_skip.h"

namespace ktest {

HandlerPlan g_plan;

namespace {
// Installed, never in a session.
const PsxNetplayHooks kIdleNetplay{[] { return 0; }, nullptr, nullptr, nullptr};
}  // namespace

// Each off sets the flag back to 0 or the hooks to null, so a test can walk the rows without one
// reason leaking into the next.
const WakeReason kWakeReasons[6] = {
    {"frozen time", [] { g_psx_guest_time_frozen = 1; }, [] { g_psx_guest_time_frozen = 0; }, 2u},
    {"a deferred switch", [] { psx_defer_switch_pending = 1; }, [] { psx_defer_switch_pending = 0; }, 8u},
    {"a save state", [] { g_psx_savestate_pending = 1; }, [] { g_psx_savestate_pending = 0; }, 16u},
    {"idle skipping", [] { g_idle_skip_enabled = 1; }, [] { g_idle_skip_enabled = 0; }, 32u},
    {"a netplay implementation", [] { psx_set_netplay_hooks(&kIdleNetplay); }, [] { psx_set_netplay_hooks(nullptr); },
     64u},
    {"the wait watcher", [] { g_psx_wait_watch = 1; }, [] { g_psx_wait_watch = 0; }, 128u},
};

namespace {

constexpr uint32_t kIStat = 0x1F801070u;
constexpr uint32_t kIMask = 0x1F801074u;

// The interrupt handler as the code generator emits it: read I_STAT,
// acknowledge, clobber a few registers, RFE and return through k0 = EPC.
void OpenBIOS_func_00005000(CPUState* cpu) {
  g_psx_cyc_bb_defer++;
  g_psx_last_fn_entry = 0x00005000u;
  cpu->pc = 0;
  psx_cpu_charge(6);
  // Entries past the 64th are still counted in runs, but their cycle counts are not kept.
  if (g_plan.runs < 64) g_plan.entry_cycle[g_plan.runs] = psx_get_cycle_count();
  g_plan.runs++;
  g_plan.seen_epc = cpu->cop0[PSX_COP0_EPC];
  g_plan.seen_sr = cpu->cop0[PSX_COP0_SR];
  g_plan.seen_cause = cpu->cop0[PSX_COP0_CAUSE];
  g_plan.seen_latch = g_dirty_safe_resume_pc;
  g_plan.seen_epoch = psx_exception_setjmp_epoch();
  g_plan.seen_wake = g_psx_sp_wake;
  cpu->gpr[PSX_R_AT] = 0x1F800000u;
  cpu->gpr[PSX_R_T0] = psx_native_span_word(cpu, kIStat);  // lw t0, I_STAT
  g_plan.seen_stat = cpu->gpr[PSX_R_T0];
  // Writing 0 to an I_STAT bit acknowledges it and writing 1 leaves it alone. With 0x11 pending
  // and a mask of 0x10, the word is 0xFFFFFFEF: bit 4 clears and bit 0 stays pending.
  cpu->gpr[PSX_R_T1] = ~(cpu->gpr[PSX_R_T0] & g_plan.ack_mask);
  g_debug_last_store_pc = kHandler + 0x10;
  psx_native_store_word(cpu, kIStat, cpu->gpr[PSX_R_T1]);  // sw t1, I_STAT
  cpu->gpr[PSX_R_V0] = 0xDEAD0000u | static_cast<uint32_t>(g_plan.runs);
  cpu->hi = 0x0BADBAD0u;
  // runs is already 1 on the first entry, so the default of 0 never matches. The field is cleared
  // before the escape, which makes the request one-shot.
  if (g_plan.runs == g_plan.restore_escape_at_run) {
    g_plan.restore_escape_at_run = 0;
    cpu->pc = g_plan.restore_target;  // the loaded state's pending PC
    psx_restore_state_escape();
  }
  if (g_plan.flag_addr) {
    cpu->gpr[PSX_R_T2] = 1;
    g_debug_last_store_pc = kHandler + 0x14;
    psx_native_store_word(cpu, g_plan.flag_addr, cpu->gpr[PSX_R_T2]);  // the event the guest waits for
  }
  if (g_plan.make_current) {
    g_debug_last_store_pc = kHandler + 0x18;
    psx_native_store_word(cpu, kPcb, g_plan.make_current);  // the BIOS's own scheduling
  }
  if (g_plan.changethread_target) {
    cpu->gpr[PSX_R_A0] = 3;
    cpu->gpr[PSX_R_A1] = g_plan.changethread_target;
    cpu->pc = kHandler + 0x20;
    // A nonzero result skips the return through EPC but still reaches the label, so the deferral
    // count raised at entry is brought down again.
    if (psx_syscall(cpu, 0)) goto exit;
  }
  psx_cpu_charge(3);
  cpu->gpr[PSX_R_K0] = cpu->cop0[PSX_COP0_EPC];  // mfc0 k0, EPC
  // Shifts the SR mode stack down by one pair; bits 4 and 5 keep their value. For example 0x404
  // becomes 0x401, which enables interrupts again.
  cpu->cop0[12] = (cpu->cop0[12] & ~0xFu) | ((cpu->cop0[12] >> 2) & 0xFu);  // rfe
  (void)psx_rfe_mark_escape();
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, cpu->gpr[PSX_R_K0]);
  cpu->pc = cpu->gpr[PSX_R_K0];  // jr k0
exit:
  psx_cyc_bb_defer_end();
}

std::vector<PsxDispatchEntry> s_rows;

uint32_t s_line4_left = 0xFFFFFFFFu;
uint32_t line4_distance() { return s_line4_left; }
void line4_advance(uint32_t n) {
  // All ones means disarmed. With 100 cycles left, a step of 40 leaves 60, and a further step of
  // 60 or more disarms the line and raises it once.
  if (s_line4_left == 0xFFFFFFFFu) return;
  if (n >= s_line4_left) {
    s_line4_left = 0xFFFFFFFFu;
    psx_irq_raise(PSX_IRQ_TIMER0, 0);
  } else {
    s_line4_left -= n;
  }
}
PsxClockDeviceHooks s_hooks;

}  // namespace

void arm_line4_after(uint32_t cycles) {
  // A device's distance counts from its last step: the line's from now.
  psx_devices_to_now();
  s_line4_left = cycles;
  s_hooks = PsxClockDeviceHooks{};
  s_hooks.cycles_to_next[PSX_DEADLINE_TIMERS] = line4_distance;
  s_hooks.advance[PSX_DEADLINE_TIMERS] = line4_advance;
  psx_cycles_set_device_hooks(&s_hooks);
  psx_devices_recompute_deadline();
}

void boot_kernel(CPUState* cpu, const PsxDispatchEntry* rows, uint32_t count) {
  coretest::boot(cpu);
  g_plan = HandlerPlan{};
  s_line4_left = 0xFFFFFFFFu;
  // Vector: lui k0, 0x8000; addiu k0, k0, 0x1000; jr k0; nop.
  psx_write_word(0x80000080u, 0x3C1A8000u);
  // Added to the 0x80000000 already in k0, the immediate 0x5000 gives 0x80005000, which is
  // kHandler.
  psx_write_word(0x80000084u, 0x275A5000u);
  psx_write_word(0x80000088u, 0x03400008u);
  psx_write_word(0x8000008Cu, 0);
  psx_write_word(0x80000108u, kPcb);
  psx_write_word(0x80000110u, kTcbArray);
  psx_write_word(0x80000114u, 2u * 192u);
  psx_write_word(kPcb, kTcb0);
  psx_write_word(kTcb0, 0x4000u);
  psx_write_word(kTcb1, 0x4000u);
  s_rows.assign(rows, rows + count);
  s_rows.push_back({0x00005000u, 0, OpenBIOS_func_00005000});
  std::sort(s_rows.begin(), s_rows.end(),
            [](const PsxDispatchEntry& a, const PsxDispatchEntry& b) { return a.key < b.key; });
  psx_dispatch_set_table(s_rows.data(), static_cast<uint32_t>(s_rows.size()));
  // Interrupts start masked both here and in SR, so a test has to enable both before the handler
  // can run.
  psx_write_word(kIMask, 0);
  cpu->cop0[PSX_COP0_SR] = 0;
}

ChildResult run_in_child(void (*fn)(void*), void* arg) {
  char tmpl[] = "/tmp/tav_core2_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  ChildResult r{-1, ""};
  if (!dir) return r;
  // Flushed before the fork, or text still buffered would be printed by both processes.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir) != 0) _exit(99);
    alarm(120);  // a child that never stops fails its test instead of hanging it
    fn(arg);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal, the alarm's included, reports -1, as does a failed mkdtemp; 99
  // means the folder could not be entered.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::string path = std::string(dir) + "/psx_crash.txt";
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  r.crash = ss.str();
  std::filesystem::remove_all(dir);
  return r;
}

}  // namespace ktest
