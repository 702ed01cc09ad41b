// The safe point: the one place where guest interrupts are taken and host
// requests are served. Generated code calls psx_check_interrupts_at at
// every branch, jump and call with the PC at which it continues.
//
// Common outcomes cost a few loads: a frozen clock returns first; nothing
// pending, or pending but masked by SR, takes a fast path that only counts
// and polls the host once per 16384 checks. A deliverable interrupt passes
// the gates (nesting, cool-down, IEc, IM2) and enters the exception.
#include <cstdint>

#include "psx_cpu.h"
#include "core/cycles.h"
#include "psx_debug.h"
#include "core/exceptions.h"
#include "core/idle_skip.h"
#include "psx_irq.h"
#include "core/latency.h"
#include "core/overlay_hooks.h"
#include "core/ls_shadow.h"
#include "core/netplay_hooks.h"
#include "core/state_hooks.h"
#include "core/scheduler.h"
#include "core/wait_skip.h"

uint32_t g_psx_sp_wake = 0;
uint32_t g_psx_sp_fast_left = 16384;

// Depth of the overlay loader's call units (none are entered in this build).
int g_call_unit_depth = 0;

namespace {

constexpr uint32_t kSrIec = 1u << 0;
constexpr uint32_t kSrIm2 = 1u << 10;
constexpr uint32_t kSoftMask = 0x300u;
constexpr uint32_t kMaintenancePeriod = 16384;
constexpr uint64_t kNoCycle = ~0ull;
// Guest PCs of this game's build at which netplay holds a vertical blank
// that is the only pending line until the frame has been presented.
constexpr uint32_t kNetplayHoldPc0 = 0x8006CD54u;
constexpr uint32_t kNetplayHoldPc1 = 0x800768C8u;

struct SafePointState {
  uint32_t compiled_resume_pc = 0;
  uint32_t last_check_pc = 0;
  uint64_t last_check_cycle = kNoCycle;
  uint16_t last_gate_code = 0xFFFF;
  uint32_t last_stat_logged = 0;
  bool present_again = false;  // flush the deferred present again on the way out
};
SafePointState s_sp;

struct Counters {
  uint64_t total_checks, irq_path_entry, irq_path_fast_sr, irq_path_fast_none, irq_path_eval, deliver;
  uint64_t vblank_deliver, cdrom_deliver;
  uint64_t need_defer, need_irq, skip_none, skip_sr, skip_cooldown, skip_nested;
  uint64_t nest_depth, nest_rfepend, nest_escreason, nest_iec;
};
Counters s_n{};
// Checks through psx_check_interrupts_at, and full periods of quiet checks
// (g_psx_sp_fast_left counts the current one down).
uint64_t s_at_calls = 0;
uint64_t s_fast_done = 0;      // quiet checks of the countdowns finished
uint64_t s_fast_at_reset = 0;  // fast_total() at the last reset

// Quiet checks of every kind, counted down to the next maintenance poll:
// true when this one is the poll's.
bool fast_tick() {
  if (g_psx_sp_fast_left > 1 && g_psx_sp_fast_left <= kMaintenancePeriod) {
    g_psx_sp_fast_left--;
    return false;
  }
  g_psx_sp_fast_left = kMaintenancePeriod;
  s_fast_done += kMaintenancePeriod;
  return true;
}

uint64_t fast_total() { return s_fast_done + (kMaintenancePeriod - g_psx_sp_fast_left); }

// Quiet checks that generated code passed without calling here.
uint64_t inline_checks() { return fast_total() - (s_n.irq_path_fast_sr + s_n.irq_path_fast_none); }

uint32_t hw_pending() { return interrupts_get_stat() & interrupts_get_mask() & PSX_IRQ_LINES_MASK; }

void record_check(uint32_t pc) {
  s_sp.last_check_pc = pc;
  s_sp.last_check_cycle = psx_get_cycle_count();
}

PsxHostRequestService s_host_request_service = nullptr;

// A request waits for the next safe point rather than the next period.
bool requests_due() { return g_psx_savestate_pending || g_psx_host_request_pending; }

void host_requests(CPUState* cpu, uint32_t pc) {
  if (g_psx_host_request_pending && s_host_request_service) s_host_request_service(cpu, pc);
}

// Host requests served at a safe point: save states, netplay snapshots,
// the self-check, rewind, the debug server, then the host's own (a stop
// of the run comes last, after everything else had its turn).
void maintenance(CPUState* cpu, uint32_t pc) {
  // The summary the inline quiet test reads is rebuilt from its sources
  // now and then as well, whatever its writers did.
  psx_sp_wake_refresh();
  savestate_poll(cpu, pc);
  psx_netplay_poll_snap(cpu, pc);
  psx_selfcheck_poll(cpu, pc);
  psx_rewind_poll(cpu, pc);
  debug_server_poll();
  host_requests(cpu, pc);
}

bool idle_skip_on() {
  if (g_idle_skip_enabled < 0) {
    (void)psx_idle_skip_is_enabled();
    psx_sp_wake_refresh();
  }
  return g_idle_skip_enabled > 0;
}

void gate(uint16_t code, uint32_t reason) {
  if (s_sp.last_gate_code != code) {
    event_ring_record(2, reason);
    s_sp.last_gate_code = code;
  }
}

void drop_deferred_switch() {
  psx_defer_switch_pending = 0;
  psx_sp_wake_refresh();
  s_defer_switch_from = 0;
  s_defer_switch_target = 0;
}

// Completes a thread switch that a handler decided while the interrupted
// code was nested; does not return when it switches.
void complete_deferred_switch(CPUState* cpu) {
  if (!psx_defer_switch_pending || !psx_hle_scheduler_enabled()) return;
  // The native side of a shadow comparison reads guest memory from the
  // interpreted run's trace: it neither completes nor drops the switch,
  // and ends its run here.
  if (psx_overlay_shadow_thread_switch_bail()) return;
  const uint32_t from = s_defer_switch_from, target = s_defer_switch_target;
  if (from == 0 || target == 0 || psx_sched_current_tcb(cpu) != from) {
    drop_deferred_switch();
    debug_server_log_thread_event(0x21, cpu, from, target, s_sp.last_check_pc);
    return;
  }
  const uint32_t pc = s_sp.last_check_pc;
  // Only the loop may be jumped into; outside it the switch waits.
  if (pc == 0 || (pc & 3u) || g_cosim_dirty_pump_site != 0 || !psx_is_dispatchable(pc) ||
      !psx_scheduler_running())
    return;
  drop_deferred_switch();
  psx_sched_save_context(cpu, from, pc);
  psx_sched_set_current_tcb(cpu, target);
  debug_server_log_thread_event(0x20, cpu, from, target, pc);
  s_sp.compiled_resume_pc = 0;
  g_dirty_interp_active = 0;
  if (g_ls_suppress_record > 0) g_ls_suppress_record--;
  g_sched_escape = {PSX_SCHED_ESC_SWITCH, target, 0};
  psx_scheduler_jump();
}

// Common exit of a check that raised the load-store suppression count.
void leave() {
  if (s_sp.present_again && !psx_defer_switch_pending) interrupts_flush_present();
  if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

// Exit of a fast path, which raised nothing.
void leave_fast() {
  if (s_sp.present_again && !psx_defer_switch_pending) interrupts_flush_present();
}

// The checks with nothing to do, taken and counted as the full check takes
// them, with no netplay session. Inside an exception with IEc clear nothing
// can be taken: the check counts the quiet checks down as a quiet check
// outside one does (generated code's own and the interpreter's linked
// transfers count them there, since an exception is no wake reason), but
// the maintenance poll waits for the exception's end. Outside one: the
// quiet path when it would not poll (no deferred switch, no save state or
// host request waiting, idle skipping off, no line pending under the mask,
// no software interrupt and the maintenance poll not due). False when
// neither applies; nothing has changed then, and the full check decides.
bool quiet_pass(const CPUState* cpu) {
  if (g_psx_in_exception) {
    if ((cpu->cop0[PSX_COP0_SR] & kSrIec) || psx_netplay_active()) return false;
    const uint32_t left = g_psx_sp_fast_left;
    s_sp.present_again = false;
    s_n.irq_path_entry++;
    if (left > 1 && left <= kMaintenancePeriod) {
      g_psx_sp_fast_left = left - 1;
      s_n.irq_path_fast_none++;
    }
    (void)idle_skip_on();
    return true;
  }
  if ((static_cast<uint32_t>(psx_defer_switch_pending) | static_cast<uint32_t>(g_idle_skip_enabled) | hw_pending() |
       (cpu->cop0[PSX_COP0_CAUSE] & cpu->cop0[PSX_COP0_SR] & kSoftMask)) != 0 ||
      requests_due())
    return false;
  const uint32_t left = g_psx_sp_fast_left;
  if (left <= 1 || left > kMaintenancePeriod || psx_netplay_active()) return false;
  g_psx_sp_fast_left = left - 1;
  s_sp.present_again = false;
  s_n.irq_path_entry++;
  s_n.irq_path_fast_none++;
  return true;
}

void full_check(CPUState* cpu);

// Commits the cycles charged since the last check, out of line so that a
// check with none to commit saves no registers.
[[gnu::noinline]] void commit_charged() { psx_cyc_batch_flush(); }

}  // namespace

extern "C" {

volatile int g_psx_host_request_pending = 0;

void psx_set_host_request_service(PsxHostRequestService service) { s_host_request_service = service; }

int psx_interrupt_delivery_needed(CPUState* cpu) {
  if (g_psx_guest_time_frozen) return 0;
  if (psx_defer_switch_pending) {
    s_n.need_defer++;
    return 1;
  }
  if (!hw_pending()) {
    s_n.skip_none++;
    return 0;
  }
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  if (!(sr & kSrIec) || !(sr & kSrIm2)) {
    s_n.skip_sr++;
    return 0;
  }
  if (g_psx_post_exception_cooldown_until != 0 && psx_get_cycle_count() < g_psx_post_exception_cooldown_until) {
    s_n.skip_cooldown++;
    return 0;
  }
  if ((g_psx_in_exception && g_psx_exception_nest_depth > 1) || g_rfe_escape_pending || g_exc_escape_reason) {
    s_n.skip_nested++;
    return 0;
  }
  s_n.need_irq++;
  return 1;
}

namespace {

// The wake word's reasons beside the lines.
[[gnu::noinline]] uint32_t wake_reasons(bool netplay) {
  return (g_psx_guest_time_frozen ? 2u : 0u) | (psx_defer_switch_pending ? 8u : 0u) |
         (g_psx_savestate_pending ? 16u : 0u) | (g_idle_skip_enabled != 0 ? 32u : 0u) | (netplay ? 64u : 0u) |
         (g_psx_wait_watch ? 128u : 0u);
}

}  // namespace

void psx_sp_wake_refresh(void) { psx_sp_wake_refresh_pending(hw_pending()); }

void psx_sp_wake_refresh_pending(uint32_t lines) {
  // The common case, no reason beside the lines, with one test; the
  // netplay question first, so that only the lines live across it.
  const bool netplay = psx_netplay_hooked() != 0;
  const uint32_t others = static_cast<uint32_t>(g_psx_guest_time_frozen | psx_defer_switch_pending |
                                                g_psx_savestate_pending | g_idle_skip_enabled | g_psx_wait_watch);
  const uint32_t pending = lines == 0 ? 0u : g_psx_in_exception ? PSX_SP_WAKE_PENDING_IN_EXCEPTION : 1u;
  g_psx_sp_wake = (others != 0 || netplay) ? pending | wake_reasons(netplay) : pending;
}

void psx_check_interrupts(CPUState* cpu) {
  if (g_psx_wait_watch && g_dirty_safe_resume_pc) psx_wait_note_foreign_check();
  if (g_psx_guest_time_frozen) return;
  const uint32_t* acc = g_psx_cyc_local_acc;
  if (g_psx_cyc_batch != 0 || (acc != nullptr && *acc != 0)) commit_charged();
  if (quiet_pass(cpu)) return;
  full_check(cpu);
}

}  // extern "C"

namespace {

// Every other outcome of a check, the cycles charged before it committed.
[[gnu::noinline]] void full_check(CPUState* cpu) {
  const uint32_t resume = g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_sp.compiled_resume_pc;
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  s_sp.present_again = false;

  const bool netplay = psx_netplay_active() != 0;
  if (netplay) {
    if (resume != 0) s_sp.last_check_pc = resume;
    if (!g_psx_in_exception && !psx_defer_switch_pending) {
      interrupts_flush_present();
      s_sp.present_again = psx_interrupt_delivery_needed(cpu) != 0;
    }
  }

  if (!g_psx_in_exception) {
    if (netplay && hw_pending() == 1u &&
        (s_sp.last_check_pc == kNetplayHoldPc0 || s_sp.last_check_pc == kNetplayHoldPc1)) {
      leave_fast();
      return;
    }
    if (g_psx_savestate_pending) savestate_poll(cpu, resume);
    s_n.irq_path_entry++;
    uint32_t pending = hw_pending();
    const bool deferred = psx_defer_switch_pending != 0;
    if (!deferred && pending && (!(sr & kSrIec) || !(sr & kSrIm2))) {
      s_n.irq_path_fast_sr++;
      if (fast_tick() || requests_due()) maintenance(cpu, s_sp.compiled_resume_pc);
      leave_fast();
      return;
    }
    bool interrupt_path = pending && !deferred && (sr & kSrIec) && (sr & kSrIm2);
    if (!deferred && !pending && (cpu->cop0[PSX_COP0_CAUSE] & sr & kSoftMask) == 0) {
      bool woke = false;
      if (idle_skip_on()) {
        // The skip stops short of the next event; should it still have
        // made a line pending, the interrupt is taken here.
        record_check(resume);
        psx_idle_note_check(cpu, resume);
        pending = hw_pending();
        woke = pending != 0 || (cpu->cop0[PSX_COP0_CAUSE] & cpu->cop0[PSX_COP0_SR] & kSoftMask) != 0;
      }
      if (!woke) {
        s_n.irq_path_fast_none++;
        if (fast_tick() || requests_due()) maintenance(cpu, s_sp.compiled_resume_pc);
        leave_fast();
        return;
      }
      interrupt_path = !psx_defer_switch_pending;
    }
    if (interrupt_path) {
      record_check(resume);
      g_ls_suppress_record++;
      if (++s_n.total_checks % kMaintenancePeriod == 0 || requests_due()) maintenance(cpu, resume);
    } else {
      // Full path: a deferred switch or only software interrupts pending.
      record_check(resume);
      g_ls_suppress_record++;
      if (++s_n.total_checks % kMaintenancePeriod == 0) debug_server_poll();
      interrupts_service_scheduled_events();
      if (!hw_pending()) psx_idle_note_check(cpu, s_sp.last_check_pc);
      const uint32_t pc = s_sp.last_check_pc;
      savestate_poll(cpu, pc);
      psx_netplay_poll_snap(cpu, pc);
      psx_selfcheck_poll(cpu, pc);
      psx_rewind_poll(cpu, pc);
      host_requests(cpu, pc);
      complete_deferred_switch(cpu);
      g_psx_irq_dispatch_count++;
    }
  } else {
    s_n.irq_path_entry++;
    (void)idle_skip_on();
    if (!(sr & kSrIec)) return;
    record_check(resume);
    g_ls_suppress_record++;
    if (++s_n.total_checks % kMaintenancePeriod == 0) debug_server_poll();
    interrupts_service_scheduled_events();
    if (!hw_pending()) psx_idle_note_check(cpu, s_sp.last_check_pc);
  }

  // Evaluate. SR is read again: the host requests served above may have
  // loaded a state.
  const uint32_t sr_now = cpu->cop0[PSX_COP0_SR];
  const uint32_t stat = interrupts_get_stat();
  if (stat != s_sp.last_stat_logged) {
    event_ring_record(4, 0);
    s_sp.last_stat_logged = stat;
  }
  s_n.irq_path_eval++;
  const uint32_t hw = hw_pending();
  const uint32_t soft = cpu->cop0[PSX_COP0_CAUSE] & sr_now & kSoftMask;
  if ((hw | soft) == 0) {
    s_sp.last_gate_code = 0;
    leave();
    return;
  }
  if (g_psx_in_exception) {
    bool blocked = true;
    if (g_psx_exception_nest_depth > 1) s_n.nest_depth++;
    else if (g_rfe_escape_pending) s_n.nest_rfepend++;
    else if (g_exc_escape_reason) s_n.nest_escreason++;
    else if (!(sr_now & kSrIec)) s_n.nest_iec++;
    else blocked = false;
    if (blocked) {
      g_exception_reentry_blocks++;
      gate(0x201, 1);
      leave();
      return;
    }
  }
  if (g_psx_post_exception_cooldown_until != 0) {
    if (psx_get_cycle_count() < g_psx_post_exception_cooldown_until) {
      gate(0x202, 2);
      leave();
      return;
    }
    g_psx_post_exception_cooldown_until = 0;
  }
  if (!g_psx_in_exception && !(sr_now & kSrIec)) {
    gate(0x203, 3);
    leave();
    return;
  }
  if (!((hw && (sr_now & kSrIm2)) || soft)) {
    gate(0x204, 4);
    leave();
    return;
  }

  // Deliver; the exception's return ends the check.
  s_sp.last_gate_code = 0x100;
  s_n.deliver++;
  if (hw & (1u << PSX_IRQ_VBLANK)) s_n.vblank_deliver++;
  if (hw & (1u << PSX_IRQ_CDROM)) s_n.cdrom_deliver++;
  const bool present_again = s_sp.present_again;
  psx_exception_deliver(cpu, resume);
  if (present_again && !psx_defer_switch_pending) interrupts_flush_present();
}

}  // namespace

extern "C" {

void psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc) {
  s_at_calls++;
  if (g_psx_wait_watch) psx_wait_note_safe_point(cpu, resume_pc);
  const uint32_t saved = s_sp.compiled_resume_pc;
  s_sp.compiled_resume_pc = resume_pc;
  psx_check_interrupts(cpu);
  s_sp.compiled_resume_pc = saved;
}

void psx_check_interrupts_quiet(CPUState* cpu, uint32_t resume_pc) {
  s_at_calls++;
  if (g_psx_guest_time_frozen) return;
  psx_cyc_batch_flush();
  if (fast_tick() || requests_due()) maintenance(cpu, resume_pc);
}

int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
  return psx_get_cycle_count() == s_sp.last_check_cycle &&
         ((s_sp.last_check_pc ^ pc) & 0x1FFFFFFFu) == 0;
}

void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc) {
  if (psx_interrupts_checked_at_current_cycle(pc)) return;
  psx_check_interrupts_at(cpu, pc);
}

uint32_t psx_last_irq_check_pc(void) { return s_sp.last_check_pc; }
uint64_t psx_last_irq_check_cycle(void) { return s_sp.last_check_cycle; }
uint32_t psx_compiled_irq_resume_pc(void) { return s_sp.compiled_resume_pc; }
uint64_t psx_interrupt_total_checks(void) { return s_n.total_checks; }
uint32_t psx_interrupt_fast_maintenance(void) { return static_cast<uint32_t>(fast_total() - s_fast_at_reset); }
uint64_t psx_interrupt_at_calls(void) { return s_at_calls + inline_checks(); }

void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none,
                                 uint64_t* skip_sr, uint64_t* skip_cooldown, uint64_t* skip_nested) {
  if (need_defer) *need_defer = s_n.need_defer;
  if (need_irq) *need_irq = s_n.need_irq;
  if (skip_none) *skip_none = s_n.skip_none;
  if (skip_sr) *skip_sr = s_n.skip_sr;
  if (skip_cooldown) *skip_cooldown = s_n.skip_cooldown;
  if (skip_nested) *skip_nested = s_n.skip_nested;
}

void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* total,
                                   uint64_t* eval, uint64_t* delivered) {
  if (entry) *entry = s_n.irq_path_entry + inline_checks();
  if (fast_sr) *fast_sr = s_n.irq_path_fast_sr;
  if (fast_none) *fast_none = s_n.irq_path_fast_none + inline_checks();
  if (total) *total = s_n.total_checks;
  if (eval) *eval = s_n.irq_path_eval;
  if (delivered) *delivered = s_n.deliver;
}

void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exception,
                         uint32_t* cooldown_left, uint64_t* entries, uint64_t* reentry_blocks) {
  if (total_checks) *total_checks = s_n.total_checks;
  if (dispatch_count) *dispatch_count = g_psx_irq_dispatch_count;
  if (in_exception) *in_exception = static_cast<uint32_t>(g_psx_in_exception);
  if (cooldown_left) {
    const uint64_t now = psx_get_cycle_count();
    const uint64_t end = g_psx_post_exception_cooldown_until;
    *cooldown_left = (end == 0 || now >= end) ? 0u : static_cast<uint32_t>(end - now);
  }
  if (entries) *entries = g_exception_entries_total;
  if (reentry_blocks) *reentry_blocks = g_exception_reentry_blocks;
}

void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
  if (pc == 0 || (pc & 3u)) return;
  s_sp.compiled_resume_pc = pc;
  s_sp.last_check_pc = pc;
}

void psx_irq_clear_compiled_resume_pc(void) { s_sp.compiled_resume_pc = 0; }

void psx_irq_clear_resume_latches(void) {
  s_sp.compiled_resume_pc = 0;
  s_sp.last_check_pc = 0;
  s_sp.last_check_cycle = kNoCycle;
}

void psx_safepoint_reset(void) {
  s_sp = SafePointState{};
  g_dirty_safe_resume_pc = 0;
  g_cosim_dirty_pump_site = 0;
  s_n.total_checks = 0;
  // The maintenance countdown starts again.
  s_fast_done += kMaintenancePeriod - g_psx_sp_fast_left;
  g_psx_sp_fast_left = kMaintenancePeriod;
  s_fast_at_reset = fast_total();
  psx_sp_wake_refresh();
}

}  // extern "C"
