// Exception entry and return for delivered interrupts, and the escapes
// that leave native frames: RFE inside a handler, a restored state, and a
// jump to the exception sentinel.
//
// The handler runs on the host stack below the safe point. Native guest
// functions do not nest the way guest calls do, so the handler cannot
// return into the middle of one: its RFE marks an escape, the dispatcher
// checks it after the native call and long-jumps back to the entry, which
// writes the register snapshot back by the restore rule and returns to
// the interrupted native code. Escapes skip the clean-up of the frames
// they leave; the entry resets the dispatcher depth and the batch state.
#include "core/exceptions.h"
#include "config/env_switches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "base/mips_decode.h"
#include "psx_core_seams.h"
#include "core/cycles.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_irq.h"
#include "core/ls_shadow.h"
#include "core/overlay_hooks.h"
#include "core/memory.h"
#include "psx_mods.h"
#include "core/netplay_hooks.h"
#include "core/state_hooks.h"
#include "platform/fiber.h"
#include "core/scheduler.h"

int32_t g_psx_in_exception = 0;
int32_t g_psx_exception_nest_depth = 0;
uint64_t g_psx_post_exception_cooldown_until = 0;
int32_t g_exc_escape_reason = 0;
int32_t g_rfe_escape_pending = 0;
uint32_t g_exception_real_epc = 0;
uint64_t g_exc_setjmp_epoch = 0;
int32_t g_pending_exception_longjmp = 0;
uint64_t g_exception_entries_total = 0;
uint64_t g_exception_reentry_blocks = 0;
uint64_t g_exc_exits_total = 0;
uint64_t g_exc_cycles_total = 0;
uint64_t g_exc_src_deliveries[12] = {};
uint64_t g_exc_src_cycles[12] = {};
uint64_t g_psx_bail_anomaly = 0;
uint8_t g_irqctx_ring[PSX_IRQCTX_RING_SIZE][PSX_IRQCTX_RECORD_BYTES] = {};
uint64_t g_irqctx_seq = 0;
int32_t psx_defer_switch_pending = 0;
uint32_t s_defer_switch_from = 0;
uint32_t s_defer_switch_target = 0;

namespace {

constexpr uint32_t kSrIec = 1u << 0;
constexpr uint32_t kSrBev = 1u << 22;
constexpr uint32_t kCauseExcCode = 0x7Cu;
constexpr uint32_t kBootVector = 0xBFC00180u;
constexpr uint32_t kRamVector = 0x80000080u;
constexpr uint32_t kProcessTable = 0x108u;
constexpr uint64_t kCooldownUnacked = 0x2000;
constexpr uint64_t kCooldownAcked = 0x80;
// The bus's count of word reads of RAM: the bus group, the RAM region, the
// word width.
constexpr unsigned kBusRamWordCount = 1 * 12 + 0 * 3 + 2;

// The compiler's own jump buffer (frame, resume label, stack): arming and
// jumping save and restore only what the entry needs, where the C library's
// pair also keeps the signal mask and mangles the pointers. The jump always
// carries 1; the escape code travels beside it.
using JumpBuf = void* [5];
// The innermost live entry's jump buffer, on that entry's own frame; an
// entry saves the outer one's pointer and puts it back on return, so no
// buffer is copied. None live: a buffer of its own.
JumpBuf s_jmp_none = {};
JumpBuf* s_jmp = &s_jmp_none;
int s_jmp_code = 0;
PlatFiber* s_owner_fiber = nullptr;
uint64_t s_epoch_counter = 0;  // armings so far
int32_t s_changethread_in_handler_switch = 0;
int32_t s_host_call_depth = 0;
int s_restore_mode = -2;  // -2 = PSX_SAME_THREAD_RESTORE not read yet
int s_defer_switch_on = -1;  // PSX_DEFER_SWITCH, read on first use
int s_clear_resume_latch = -1;  // PSX_EXC_CLEAR_RESUME_LATCH, read on first use

bool clear_resume_latch_on() {
  if (s_clear_resume_latch < 0) {
    s_clear_resume_latch = psx_env_flag(PSX_ENV_EXC_CLEAR_RESUME_LATCH, 1);
  }
  return s_clear_resume_latch != 0;
}

bool defer_switch_on() {
  if (s_defer_switch_on < 0) {
    s_defer_switch_on = psx_env_flag(PSX_ENV_DEFER_SWITCH, 1);
  }
  return s_defer_switch_on != 0;
}

struct Snapshot {
  uint32_t gpr[32];
  uint32_t hi, lo, sr;
};

uint32_t psx_peek_status(uint32_t tcb) {
  uint32_t v = 0;
  return psx_peek_word(tcb, &v) ? v : 0;
}

bool match(uint32_t x, uint32_t y) { return ((x ^ y) & 0x1FFFFFFFu) == 0; }

void put32(uint8_t* rec, unsigned off, uint32_t v) { std::memcpy(rec + off, &v, 4); }
void put64(uint8_t* rec, unsigned off, uint64_t v) { std::memcpy(rec + off, &v, 8); }
uint32_t get32(const uint8_t* rec, unsigned off) {
  uint32_t v;
  std::memcpy(&v, rec + off, 4);
  return v;
}
uint64_t get64(const uint8_t* rec, unsigned off) {
  uint64_t v;
  std::memcpy(&v, rec + off, 8);
  return v;
}

int restore_mode() {
  if (s_restore_mode == -2) {
    s_restore_mode = -1;
    const char* v = psx_env_value(PSX_ENV_SAME_THREAD_RESTORE);
    if (v && *v) {
      char* end = nullptr;
      long m = std::strtol(v, &end, 10);
      if (end != v && *end == '\0' && m >= -1 && m <= 3) s_restore_mode = static_cast<int>(m);
    }
  }
  // Unset: the strict rule while netplay or the self-check compares states.
  if (s_restore_mode == -1) return (psx_netplay_active() || psx_selfcheck_enabled()) ? 3 : 1;
  return s_restore_mode;
}

// A PC the handler may return to: word-aligned, in the BIOS ROM or in RAM.
bool resumable(uint32_t pc) {
  if (pc & 3u) return false;
  const uint32_t p = pc & 0x1FFFFFFFu;
  return (p >= 0x1FC00000u && p <= 0x1FC7FFFFu) || p < g_psx_ram_size;
}

// A word as psx_read_word reads it: a word of RAM while a direct load is
// allowed (psx_direct_load_allowed: nothing hooks, records or watches
// loads, no DMA runs) is read here and counted as the bus counts a RAM
// word it reads (its access count, width and region); any other goes
// through the bus, with its hooks.
uint32_t bus_word(uint32_t a) {
  if (psx_direct_load_allowed(a)) {
    const uint32_t off = a & g_psx_ram_mask;
    if (off <= g_psx_ram_mask - 3u) {
      g_psx_memory_width_stats[kBusRamWordCount]++;
      uint32_t v;
      std::memcpy(&v, g_psx_ram + off, 4);
      return v;
    }
  }
  return psx_read_word(a);
}

// A word through cpu's read routine, the bus's own read when it is the
// plain one.
uint32_t cpu_word(const CPUState* cpu, uint32_t a) {
  return cpu->read_word == psx_read_word ? bus_word(a) : cpu->read_word(a);
}

uint32_t current_tcb() {
  uint32_t pcb = bus_word(kProcessTable);
  if (pcb == 0) return 0;
  return bus_word(pcb & 0x1FFFFFFFu);
}

// Arms the jump buffer and runs the handler; the escape code, 0 when the
// dispatch returned normally.
[[gnu::noinline]] int run_handler(CPUState* cpu, uint32_t handler, JumpBuf& jmp) {
  if (__builtin_setjmp(jmp) == 0) {
    psx_dispatch(cpu, handler);
    return 0;
  }
  return s_jmp_code;
}

}  // namespace

extern "C" {

void psx_exception_deliver(CPUState* cpu, uint32_t resume_pc) {
  const uint32_t stat0 = interrupts_get_stat();
  const uint32_t mask0 = interrupts_get_mask();
  const uint32_t pending0 = stat0 & mask0 & PSX_IRQ_LINES_MASK;
  event_ring_record_aux(1, 0, resume_pc);

  // Ring record.
  uint8_t* rec = g_irqctx_ring[g_irqctx_seq & (PSX_IRQCTX_RING_SIZE - 1u)];
  // The words the entry does not write are zero until the exit writes its
  // own: the spare word at 36 and everything from 56 on.
  static_assert(PSX_IRQCTX_RECORD_BYTES == 120u);
  put32(rec, 36, 0);
  std::memset(rec + 56, 0, 64);
  const uint64_t entry_cycle = psx_cycle_count_now();
  put64(rec, 0, g_irqctx_seq);
  put64(rec, 8, entry_cycle);
  put32(rec, 16, static_cast<uint32_t>(s_frame_count));
  put32(rec, 20, stat0);
  put32(rec, 24, mask0);
  put32(rec, 28, cpu->cop0[PSX_COP0_SR]);
  // A word of this game's build that tells which loop was interrupted.
  put32(rec, 32, cpu->read_word ? cpu_word(cpu, 0x80079D44u) : 0u);
  put32(rec, 40, (pending0 & 1u) ? 1u : 0u);
  put32(rec, 44, static_cast<uint32_t>(g_dma_exec_depth));
  g_irqctx_seq++;

  const int32_t old_in_exception = g_psx_in_exception;
  const bool top = old_in_exception == 0;
  g_psx_in_exception = 1;
  // The wake word with the lines read above (nothing since raises one).
  psx_sp_wake_refresh_pending(pending0);
  g_psx_exception_nest_depth++;
  g_exception_entries_total++;
  ls_note_exception_entry();

  uint32_t& cause = cpu->cop0[PSX_COP0_CAUSE];
  cause &= ~kCauseExcCode;
  if (pending0) cause |= PSX_CAUSE_IP2;
  else cause &= ~PSX_CAUSE_IP2;
  g_rfe_escape_pending = 0;

  const uint32_t sr0 = cpu->cop0[PSX_COP0_SR];
  cpu->cop0[PSX_COP0_SR] = (sr0 & ~0x3Fu) | ((sr0 << 2) & 0x3Cu);

  // EPC: the resume candidate when resumable, otherwise the sentinel;
  // without a candidate, a resume after a state restore offers the
  // pending PC.
  uint32_t epc = PSX_EXC_SENTINEL;
  uint32_t candidate = resume_pc;
  if (candidate != 0) {
    if (resumable(candidate)) epc = candidate;
  } else if (psx_scheduler_top_level_resume_active() && cpu->pc != 0 && resumable(cpu->pc)) {
    candidate = cpu->pc;
    epc = candidate;
  }
  if (epc == PSX_EXC_SENTINEL) {
    psx_host_write_word(PSX_EXC_SENTINEL, 0);
    g_exc_escape_reason = 3;
  } else {
    g_exc_escape_reason = 0;
  }
  cpu->cop0[PSX_COP0_EPC] = epc;
  g_exception_real_epc = epc;
  put32(rec, 48, candidate);
  put32(rec, 52, epc);
  put32(rec, 76, cpu->gpr[PSX_R_V0]);
  put32(rec, 84, cpu->gpr[PSX_R_V1]);
  put32(rec, 92, cpu->gpr[PSX_R_RA]);
  put32(rec, 100, cpu->gpr[PSX_R_SP]);
  put32(rec, 104, static_cast<uint32_t>(g_cosim_dirty_pump_site));

  Snapshot snap;
  std::memcpy(snap.gpr, cpu->gpr, sizeof snap.gpr);
  snap.hi = cpu->hi;
  snap.lo = cpu->lo;
  snap.sr = sr0;
  const uint32_t pc0 = cpu->pc;

  const uint32_t before_tcb = current_tcb();

  uint32_t handler = kBootVector;
  if (!(sr0 & kSrBev)) {
    const uint32_t w0 = cpu_word(cpu, kRamVector);
    const uint32_t w1 = cpu_word(cpu, kRamVector + 4);
    handler = (w0 << 16) + mips::simm_of(w1);
    const uint32_t rt = mips::rt_of(w1);
    if (rt != 0) cpu->gpr[rt] = handler;
  }

  // Save and clear around the handler.
  PlatFiber* const saved_owner = s_owner_fiber;
  const int32_t saved_pending_jump = g_pending_exception_longjmp;
  s_owner_fiber = plat_fiber_current();
  g_pending_exception_longjmp = 0;
  if (g_psx_call_bail) {
    g_psx_call_bail = 0;
    g_psx_bail_anomaly++;
  }
  const int saved_interp_active = g_dirty_interp_active;
  g_dirty_interp_active = 0;
  const uint32_t saved_latch = g_dirty_safe_resume_pc;
  const bool latched = saved_latch != 0;
  const bool latch_cleared = clear_resume_latch_on();
  if (latch_cleared) g_dirty_safe_resume_pc = 0;
  const int saved_phase = g_exec_phase;
  g_exec_phase = 3;
  const int saved_depth = g_psx_dispatch_depth;
  g_psx_dispatch_depth = 0;
  JumpBuf jmp;
  JumpBuf* const saved_jmp = s_jmp;
  s_jmp = &jmp;
  // Each arming gets a number above every earlier one; the epoch names the
  // innermost live entry, so that an escape's epoch tells which native
  // frames and which shadow comparison it leaves.
  const uint64_t saved_epoch = g_exc_setjmp_epoch;
  g_exc_setjmp_epoch = ++s_epoch_counter;
  const int32_t saved_host_depth = s_host_call_depth;
  // The interrupted native frames stay alive below the entry; an escape
  // leaves only the handler's frames, so their cycle bookkeeping is put
  // back to what the interrupted code had.
  uint32_t* const saved_local_acc = g_psx_cyc_local_acc;
  const int saved_defer = g_psx_cyc_bb_defer;

  uint32_t restores = 0;
  uint32_t target = handler;
  for (;;) {
    const int code = run_handler(cpu, target, jmp);
    if (code == 0) break;
    s_host_call_depth = saved_host_depth;
    g_psx_cyc_local_acc = saved_local_acc;
    g_psx_cyc_bb_defer = saved_defer;
    g_psx_call_bail = 0;
    g_psx_dispatch_depth = 0;
    if (code == 2) {
      restores++;
      debug_server_log_restore_event(3, cpu->pc, 2);
      target = cpu->pc;
      continue;
    }
    if (code == 1) debug_server_log_restore_event(4, cpu->pc, 1);
    break;
  }

  // Return.
  s_jmp = saved_jmp;
  g_exc_setjmp_epoch = saved_epoch;
  s_owner_fiber = saved_owner;
  g_pending_exception_longjmp = saved_pending_jump;
  g_dirty_interp_active = saved_interp_active;
  if (latch_cleared) g_dirty_safe_resume_pc = saved_latch;
  g_exec_phase = saved_phase;
  g_psx_dispatch_depth = saved_depth;

  const uint32_t after_tcb = current_tcb();
  const int32_t e = g_exc_escape_reason;
  const uint32_t r = g_exception_real_epc;
  uint32_t p = cpu->pc;
  const bool same = before_tcb != 0 && before_tcb == after_tcb;
  const int mode = restore_mode();
  bool f = false;
  switch (mode) {
    case 0: f = false; break;
    case 1: f = e != 3 && r != 0 && match(p, r); break;
    case 2: f = e != 3 && r != 0 && match(p, r) && same; break;
    default: f = (e == 1 || e == 2) && same; break;
  }
  if (r == PSX_EXC_SENTINEL && same && (e == 1 || e == 2)) {
    if (psx_scheduler_top_level_resume_active()) {
      if (psx_compiled_irq_resume_pc() != 0) p = psx_compiled_irq_resume_pc();
      else if (psx_last_irq_check_pc() != 0) p = psx_last_irq_check_pc();
    } else {
      p = 0;
    }
    f = true;
  }
  bool sched_resume = false;
  if (top && !latched && (e == 1 || e == 2) && epc != 0 && epc != PSX_EXC_SENTINEL && same && p != 0 &&
      !match(epc, p) && psx_scheduler_can_resume_at(p)) {
    uint32_t saved_pc = 0, insn = 0;
    const bool cop2_delay = match(p, epc + 4) && psx_peek_word(epc, &insn) && (insn & 0xFE000000u) == 0x4A000000u;
    sched_resume = psx_peek_word(after_tcb + 0x88, &saved_pc) && match(saved_pc, p) && !cop2_delay;
  }
  const bool write_back = !sched_resume && (e == 3 || f);
  const bool handler_switch = s_changethread_in_handler_switch != 0;

  put32(rec, 56, p);
  put32(rec, 60, static_cast<uint32_t>(e));
  put32(rec, 64, f ? 1u : 0u);
  put32(rec, 68, write_back ? 1u : 0u);
  put32(rec, 72, cpu->gpr[PSX_R_V0]);
  put32(rec, 80, cpu->gpr[PSX_R_V1]);
  put32(rec, 88, cpu->gpr[PSX_R_RA]);
  put32(rec, 96, restores);
  const uint64_t exit_cycle = psx_cycle_count_now();
  put64(rec, 112, exit_cycle);
  g_exc_exits_total++;
  const uint64_t spent = exit_cycle - entry_cycle;
  g_exc_cycles_total += spent;
  if (pending0 == 0) {
    g_exc_src_deliveries[11]++;
    g_exc_src_cycles[11] += spent;
  }
  // Each pending line, lowest first.
  for (uint32_t lines = pending0; lines != 0; lines &= lines - 1u) {
    const unsigned line = static_cast<unsigned>(__builtin_ctz(lines));
    g_exc_src_deliveries[line]++;
    g_exc_src_cycles[line] += spent;
  }

  if (write_back) {
    const bool keep_k0 = mode == 1 && e == 1 && f && before_tcb != 0 && top && same && epc != 0 &&
                         epc != PSX_EXC_SENTINEL && match(p, epc) && match(epc, r);
    const uint32_t k0 = cpu->gpr[PSX_R_K0];
    std::memcpy(cpu->gpr, snap.gpr, sizeof snap.gpr);
    cpu->hi = snap.hi;
    cpu->lo = snap.lo;
    if (keep_k0) cpu->gpr[PSX_R_K0] = k0;
  }
  // The interrupted native code continues at its own resume point.
  cpu->pc = pc0;

  s_changethread_in_handler_switch = 0;
  g_rfe_escape_pending = 0;
  g_exc_escape_reason = 0;
  uint32_t& sr = cpu->cop0[PSX_COP0_SR];
  if (!(sr & kSrIec)) sr = (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu);
  const uint32_t stat = interrupts_get_stat();
  const uint32_t now_pending = stat & interrupts_get_mask() & PSX_IRQ_LINES_MASK;
  g_psx_in_exception = old_in_exception;
  // The wake word with the lines the handler left.
  psx_sp_wake_refresh_pending(now_pending);
  if (g_psx_exception_nest_depth > 0) g_psx_exception_nest_depth--;

  // Nothing since the exit's count charges a cycle: now is that count.
  const uint64_t now = exit_cycle;
  const uint32_t line7 = 1u << PSX_IRQ_SIO0;
  if (now_pending != 0 && stat == stat0) g_psx_post_exception_cooldown_until = now + kCooldownUnacked;
  else if (((stat0 & line7) && !(stat & line7)) || (now_pending & line7)) g_psx_post_exception_cooldown_until = 0;
  else g_psx_post_exception_cooldown_until = now + kCooldownAcked;
  if (g_ls_suppress_record > 0) g_ls_suppress_record--;

  // The native side of a shadow comparison neither resumes through the
  // scheduler nor switches threads: the check ends here.
  if (sched_resume) {
    if (psx_overlay_shadow_thread_switch_bail()) return;
    psx_cyc_batch_flush();
    psx_irq_clear_compiled_resume_pc();
    g_dirty_interp_active = 0;
    psx_scheduler_rfe_resume(cpu, p, after_tcb);
  }

  // A thread switch made inside the handler, top-level exceptions only.
  if (top && psx_hle_scheduler_enabled() && before_tcb != 0 && after_tcb != 0 && before_tcb != after_tcb &&
      (psx_peek_status(after_tcb) == PSX_TCB_ACTIVE || handler_switch) && psx_scheduler_running()) {
    if (psx_overlay_shadow_thread_switch_bail()) return;
    const bool nested = saved_depth != 0 || g_call_unit_depth != 0;
    if (defer_switch_on() && nested && !handler_switch && (r & 0x1FFF0000u) != 0 && (r & 3u) == 0 &&
        r != PSX_EXC_SENTINEL && psx_is_dispatchable(r)) {
      // The interrupted code is nested in native frames: it continues as
      // it was, and the next safe point outside an exception switches.
      std::memcpy(cpu->gpr, snap.gpr, sizeof snap.gpr);
      cpu->hi = snap.hi;
      cpu->lo = snap.lo;
      cpu->cop0[PSX_COP0_SR] = snap.sr;
      cpu->pc = r;
      psx_sched_set_current_tcb(cpu, before_tcb);
      s_defer_switch_from = before_tcb;
      s_defer_switch_target = after_tcb;
      psx_defer_switch_pending = 1;
      psx_sp_wake_refresh();
      psx_irq_clear_compiled_resume_pc();
      debug_server_log_thread_event(0x1F, cpu, before_tcb, after_tcb, cpu->pc);
      return;
    }
    debug_server_log_thread_event(0x1E, cpu, before_tcb, after_tcb, p);
    psx_irq_clear_compiled_resume_pc();
    g_dirty_interp_active = 0;
    g_sched_escape = {PSX_SCHED_ESC_SWITCH, after_tcb, 0};
    psx_scheduler_jump();
  }
}

int psx_rfe_mark_escape(void) {
  g_rfe_escape_pending = 1;
  if (g_psx_in_exception && g_exc_escape_reason != 3) g_exc_escape_reason = 1;
  return g_psx_in_exception;
}

}  // extern "C"

namespace {

// The jump back into the innermost live entry, made on the entry's own
// fiber. The handler's cycles are committed while the frames that hold
// them are still alive.
[[noreturn]] void escape_jump(int code) {
  psx_cyc_batch_flush();
  psx_overlay_escape_fixup(g_exc_setjmp_epoch);
  s_jmp_code = code;
#if defined(__SANITIZE_ADDRESS__)
  // The compiler's jump passes by the sanitizer's longjmp hook: the frames
  // it leaves must have their stack poisoning dropped first.
  __asan_handle_no_return();
#endif
  __builtin_longjmp(*s_jmp, 1);
}

}  // namespace

extern "C" {

void deferred_exception_longjmp(int code) {
  PlatFiber* cur = plat_fiber_current();
  if (s_owner_fiber && cur != s_owner_fiber) {
    g_pending_exception_longjmp = code;
    plat_fiber_switch(s_owner_fiber);
  }
  escape_jump(code);
}

// The debug server's own CPU record is not reachable here: the pending PC
// is logged as 0.
void psx_exception_longjmp(void) {
  debug_server_log_restore_event(2, 0, 1);
  deferred_exception_longjmp(1);
}

void psx_rfe_escape_check(CPUState* cpu) {
  if (!g_rfe_escape_pending) return;
  if (!g_psx_in_exception) {
    // An RFE of BIOS code that returns into the current TCB's saved
    // context while native frames are nested below: resume through the
    // scheduler instead of unwinding them one by one.
    g_rfe_escape_pending = 0;
    const uint32_t pc = cpu->pc;
    uint32_t pcb = 0, tcb = 0, saved = 0;
    const bool nested = g_psx_dispatch_depth > 1 || g_call_unit_depth != 0;
    if (nested && psx_scheduler_can_resume_at(pc) && psx_peek_word(0x108u, &pcb) && pcb != 0 &&
        psx_peek_word(pcb & 0x1FFFFFFFu, &tcb) && tcb != 0 && psx_peek_word(tcb + 0x88u, &saved) && saved != 0 &&
        match(saved, pc) && !psx_overlay_shadow_thread_switch_bail()) {
      psx_cyc_batch_flush();
      psx_irq_clear_compiled_resume_pc();
      g_dirty_interp_active = 0;
      psx_scheduler_rfe_resume(cpu, pc, tcb);
    }
    return;
  }
  if (cpu->pc == PSX_EXC_SENTINEL) return;
  if (plat_fiber_current() != s_owner_fiber) return;
  g_rfe_escape_pending = 0;
  if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
  escape_jump(1);
}

int psx_restore_state_escape(void) {
  if (!g_psx_in_exception) return 0;
  debug_server_log_restore_event(1, 0, 2);
  deferred_exception_longjmp(2);
}

uint64_t psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }
int psx_get_in_exception(void) { return g_psx_in_exception; }
int psx_exception_nest_depth(void) { return g_psx_exception_nest_depth; }
void psx_note_changethread_in_handler_switch(void) { s_changethread_in_handler_switch = 1; }
int psx_changethread_in_handler_switch(void) { return s_changethread_in_handler_switch; }

void psx_snapshot_host_call_begin(void) { s_host_call_depth++; }
void psx_snapshot_host_call_end(void) {
  if (s_host_call_depth > 0) s_host_call_depth--;
}
int psx_snapshot_host_call_depth(void) { return s_host_call_depth; }
void psx_snapshot_host_call_restore(int depth) { s_host_call_depth = depth; }
void psx_snapshot_host_call_reset(void) { s_host_call_depth = 0; }

void psx_exceptions_reset(void) {
  g_exception_real_epc = 0;
  g_exc_escape_reason = 0;
  g_rfe_escape_pending = 0;
  g_pending_exception_longjmp = 0;
  s_changethread_in_handler_switch = 0;
  psx_defer_switch_pending = 0;
  psx_sp_wake_refresh();
  s_defer_switch_from = 0;
  s_defer_switch_target = 0;
}

int psx_deferred_switch_is_pending(void) { return psx_defer_switch_pending; }

int psx_irq_resume_context_snapshot_site(void) { return g_cosim_dirty_pump_site; }
uint32_t psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }

int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
  if (psx_mod_function_entry_active() || s_host_call_depth != 0) return 0;
  const int site = g_cosim_dirty_pump_site;
  if (site == 0) return 1;
  if (g_psx_dispatch_depth > 1 || pc == 0) return 0;
  if (g_psx_in_exception || g_call_unit_depth != 0 || (pc & 3u)) return 0;
  if (g_dirty_safe_resume_pc == 0 || !match(g_dirty_safe_resume_pc, pc)) return 0;
  return (site >= 1 && site <= 4) || site == 6 ? 1 : 0;
}

int psx_irq_resume_context_snapshot_safe(void) {
  return psx_irq_resume_context_snapshot_safe_at(psx_irq_resume_context_snapshot_pc());
}

void psx_exceptions_force_restore_mode(int mode) { s_restore_mode = mode; }

void interrupts_log_last_vblank_irqctx(const char* label) {
  const uint64_t n = g_irqctx_seq < PSX_IRQCTX_RING_SIZE ? g_irqctx_seq : PSX_IRQCTX_RING_SIZE;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* rec = g_irqctx_ring[(g_irqctx_seq - 1 - i) & (PSX_IRQCTX_RING_SIZE - 1u)];
    if (get32(rec, 40) == 0) continue;
    std::fprintf(stderr,
                 "tavrun: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                 "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                 label ? label : "?", static_cast<unsigned long long>(get64(rec, 0)),
                 static_cast<unsigned long long>(get64(rec, 8)), get32(rec, 68), get32(rec, 64), get32(rec, 60),
                 get32(rec, 56), get32(rec, 52), get32(rec, 72), get32(rec, 76), get32(rec, 80), get32(rec, 84));
    std::fflush(stderr);
    return;
  }
}

}  // extern "C"
