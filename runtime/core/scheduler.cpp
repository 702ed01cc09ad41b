// The high-level BIOS thread scheduler.
//
// The loop dispatches the current guest thread from its TCB. A thread
// switch in scheduler mode saves the running context, makes the target
// current and jumps back into the loop, abandoning every native frame
// above it; the loop restores the target and dispatches its resume PC.
// In fiber mode each guest thread runs on its own host fiber and a switch
// is a fiber switch, so the switching thread's native frames stay alive
// and it continues after its system call when it is switched back to.
#include "core/scheduler.h"
#include "core/precise_slice.h"
#include "core/data_shards.h"
#include "core/overlay_hooks.h"
#include "config/env_switches.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "core/exceptions.h"
#include "psx_irq.h"
#include "core/netplay_hooks.h"
#include "platform/fiber.h"
#include "core/traps.h"

// A thread switch, a savestate resume or a lobby request writes its intent to g_sched_escape and
// jumps to the setjmp point in psx_scheduler_run, which reads that record at the top of its loop
// and picks the next PC. The jump needs that function's frame to be live, so the run must start
// first. ChangeThread requests enter through psx_sched_change_thread, which chooses between a
// switch inside the exception handler, the loop and host fibers. The current thread is kept in
// guest memory, so every path updates it there before control moves on. The rings, ledger and
// latches record events for diagnosis.
PsxSchedEscape g_sched_escape = {};
uint8_t g_thread_ctx_ring[PSX_SCHED_RING_SIZE][36] = {};
uint64_t g_thread_ctx_ring_seq = 0;
uint8_t g_sched_escape_ring[PSX_SCHED_RING_SIZE][36] = {};
uint64_t g_sched_escape_seq = 0;
uint32_t g_ra_tw_latched = 0, g_ra_tw_site = 0, g_ra_tw_prev_ra = 0, g_ra_tw_pc = 0, g_ra_tw_frame = 0,
         g_ra_tw_in_exc = 0, g_ra_tw_sp = 0;

namespace {

constexpr uint32_t kProcessTable = 0x108u;
constexpr uint32_t kTcbArray = 0x110u;
constexpr uint32_t kTcbArraySize = 0x114u;
constexpr uint32_t kOffPc = 0x88u, kOffHi = 0x8Cu, kOffLo = 0x90u, kOffSr = 0x94u, kOffCause = 0x98u;
constexpr int kFiberSlots = 32;

// resume_armed and restore_edge_check are one-shot: the run that uses them clears them. in_run
// tells other code whether the loop's jump target is live. return_tcb names the thread that takes
// over when the running one returns to PC 0.
struct SchedState {
  uint32_t in_run = 0;
  uint32_t resume_armed = 0;
  uint32_t top_level_resume = 0;
  uint32_t restore_edge_check = 0;
  uint32_t return_tcb = 0;
  uint32_t lobby_request = 0;
};
SchedState s_st;
std::jmp_buf s_loop_jmp;
CPUState* s_loop_cpu = nullptr;

uint32_t s_default_mode = 1;
int s_mode = -1;
int s_fiber_kb = -1;

// A slot stays bound to its TCB address once taken. When its fiber has finished, the next switch
// to that TCB replaces the fiber in the same slot. return_fiber and next_tcb say where control
// goes when the thread's code ends.
struct FiberSlot {
  uint32_t tcb;
  PlatFiber* fiber;
  PlatFiber* return_fiber;
  uint32_t next_tcb;
  CPUState* cpu;
  uint32_t in_use, owns_fiber, finished;
};
FiberSlot s_slots[kFiberSlots] = {};
PlatFiber* s_main_fiber = nullptr;

struct BailSlot {
  uint32_t ra, wild_pc, site_sp, guest_sp;
  uint64_t count;
  uint32_t frame;
  uint8_t used;
};
// Open-addressed table keyed by ra and wild_pc. Its size must stay a power of two that matches the
// 0x3FF masks in psx_bail_record.
BailSlot s_bail_ledger[1024] = {};
uint32_t s_bail_unique = 0;
uint32_t s_bail_first[6] = {};
bool s_bail_latched = false;

uint32_t s_ct_handler_switches = 0, s_ct_handler_same_thread = 0, s_ct_handler_not_taken = 0;
uint32_t s_ct_handler_first_epc = 0, s_ct_handler_first_frame = 0, s_ct_handler_first_target = 0;

// Saturates at the maximum, so a long session cannot wrap a counter back to zero.
void bump(uint32_t& c) {
  if (c != 0xFFFFFFFFu) c++;
}

uint32_t frame_low() { return static_cast<uint32_t>(s_frame_count); }

void put32(uint8_t* rec, unsigned off, uint32_t v) { std::memcpy(rec + off, &v, 4); }

// The mask picks the row, so the ring size must be a power of two and new records overwrite the
// oldest. Kind is 0 for a save and 1 for a restore. It fills a single byte at offset 8, and the
// memset clears the three bytes after it.
void ctx_ring(CPUState* cpu, uint8_t kind, uint32_t tcb, uint32_t pc) {
  uint8_t* r = g_thread_ctx_ring[g_thread_ctx_ring_seq & (PSX_SCHED_RING_SIZE - 1u)];
  std::memset(r, 0, 36);
  put32(r, 0, static_cast<uint32_t>(g_thread_ctx_ring_seq));
  put32(r, 4, frame_low());
  r[8] = kind;
  put32(r, 12, tcb);
  put32(r, 16, pc);
  put32(r, 20, cpu->gpr[PSX_R_SP]);
  put32(r, 24, cpu->gpr[PSX_R_RA]);
  put32(r, 28, cpu->cop0[PSX_COP0_SR]);
  put32(r, 32, cpu->cop0[PSX_COP0_EPC]);
  g_thread_ctx_ring_seq++;
}

// Nine words fill the 36-byte row, so no clearing is needed. Kind 1 is a thread switch, with a and
// b as the two TCBs, and kind 2 is a resume after a return from exception.
void escape_ring(CPUState* cpu, uint32_t kind, uint32_t a, uint32_t b, uint32_t pc) {
  uint8_t* r = g_sched_escape_ring[g_sched_escape_seq & (PSX_SCHED_RING_SIZE - 1u)];
  put32(r, 0, static_cast<uint32_t>(g_sched_escape_seq));
  put32(r, 4, frame_low());
  put32(r, 8, kind);
  put32(r, 12, a);
  put32(r, 16, b);
  put32(r, 20, pc);
  put32(r, 24, cpu->pc);
  put32(r, 28, cpu->gpr[PSX_R_RA]);
  put32(r, 32, cpu->gpr[PSX_R_SP]);
  g_sched_escape_seq++;
}

// The sentinel is a marker and not guest code. A TCB that holds it as resume PC could not be
// continued, so the run stops here with the block's address.
[[noreturn]] void sentinel_fatal(uint32_t tcb, const char* where) {
  char msg[160];
  std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                PSX_EXC_SENTINEL, tcb, where);
  trap_crash(msg);
}

// The first word of a TCB is its status.
uint32_t status_of(CPUState* cpu, uint32_t tcb) { return cpu->read_word(tcb); }

// The pending cycles of the abandoned frames are discarded, not committed.
[[noreturn]] void jump_loop() {
  if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
  psx_overlay_scheduler_escape_fixup();
  // longjmp unwinds nothing, so the frames it abandons must not hold objects whose destructors
  // have to run.
  std::longjmp(s_loop_jmp, 1);
}

// Discards the state of the native frames an escape into the loop left.
void reset_after_escape() {
  psx_snapshot_host_call_reset();
  g_psx_call_bail = 0;
  // The abandoned frames never reach their own decrements or clean-up, so depth and batch state go
  // back to zero here. The loop also calls this when it restarts without a jump.
  g_psx_dispatch_depth = 0;
  psx_in_device_service = 0;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  g_psx_cyc_local_acc = nullptr;
  g_psx_cyc_bb_defer = 0;
  psx_precise_slice_reset_after_escape();
}

// Reads the setting once and caches it. Unset or empty gives 1024, and results under 256 are
// raised: "64" and unparsable text (read as 0) both give 256, while "2048" stays 2048.
int fiber_stack_kb() {
  if (s_fiber_kb < 0) {
    const char* v = psx_env_value(PSX_ENV_FIBER_STACK_KB);
    long kb = 1024;
    if (v && *v) {
      kb = std::strtol(v, nullptr, 10);
      if (kb > 0x7FFFFFFFL) kb = 0x7FFFFFFFL;
    }
    s_fiber_kb = kb < 256 ? 256 : static_cast<int>(kb);
  }
  return s_fiber_kb;
}

FiberSlot* slot_of(uint32_t tcb) {
  for (auto& s : s_slots)
    if (s.in_use && s.tcb == tcb) return &s;
  return nullptr;
}

// The slot is marked in use before it is returned, so a second call cannot hand out the same one.
// The caller must fill in the TCB, since slot_of cannot find the slot until then.
FiberSlot* free_slot() {
  for (auto& s : s_slots)
    if (!s.in_use) {
      s = FiberSlot{};
      s.in_use = 1;
      return &s;
    }
  trap_crash("BIOS thread fiber table full");
}

}  // namespace

// First code on a new fiber's stack. It loads the thread from its TCB, runs it until its code
// returns, then hands control to the fiber that last switched here. A fiber entry has nowhere to
// return to, so the end of the function is a trap.
extern "C" void psx_thread_fiber_entry(void* arg) {
  FiberSlot* slot = static_cast<FiberSlot*>(arg);
  CPUState* cpu = slot->cpu;
  debug_server_log_thread_event(10, cpu, psx_sched_current_tcb(cpu), slot->tcb, 0);
  psx_sched_set_current_tcb(cpu, slot->tcb);
  const uint32_t pc = psx_restore_context_from_tcb(cpu, slot->tcb);
  if (pc == PSX_EXC_SENTINEL) sentinel_fatal(slot->tcb, "thread_fiber_entry dispatch");
  // Cleared before the dispatch, so the value read afterwards belongs to this run.
  g_pc0_reason = 0;
  if (pc != 0) {
    cpu->pc = pc;
    psx_dispatch(cpu, pc);
  }
  const uint32_t reason = g_pc0_reason;
  debug_server_log_thread_event(psx_get_in_exception() ? 26 : 13, cpu, psx_sched_current_tcb(cpu), slot->tcb, reason);
  debug_server_log_thread_event(11, cpu, psx_sched_current_tcb(cpu), slot->tcb, pc);
  // Must be set before the switch away, because control does not come back here. The next switch
  // to this TCB sees the flag and builds a new fiber.
  slot->finished = 1;
  if (slot->return_fiber) {
    if (psx_sched_tcb_valid(cpu, slot->next_tcb)) {
      psx_sched_set_current_tcb(cpu, slot->next_tcb);
      // The CPU state is shared by the fibers, so the next thread's registers must replace those
      // of the finished one.
      psx_restore_context_from_tcb(cpu, slot->next_tcb);
    }
    debug_server_log_thread_event(12, cpu, slot->tcb, slot->next_tcb, 0);
    psx_fiber_switch(slot->return_fiber);
  }
  trap_crash("BIOS thread fiber returned with no scheduler target");
}

namespace {

// A ChangeThread that cannot switch returns through the running thread's
// block. Outside an exception nothing has saved the thread at this system
// call (the block holds the context of the last interrupt taken), so the
// thread is saved first, with ra as its resume PC: the refusal then returns
// to the caller with its registers as they stand, instead of replaying the
// thread from an older point.
int refuse_switch(CPUState* cpu, uint32_t cur) {
  if (psx_sched_tcb_valid(cpu, cur)) {
    const uint32_t st = status_of(cpu, cur);
    // A thread with another status keeps its block as it is and returns through that older
    // content.
    if (st == PSX_TCB_ACTIVE || st == PSX_TCB_FREE) psx_save_context_to_tcb(cpu, cur, cpu->gpr[PSX_R_RA]);
  }
  return psx_sched_return_through_tcb(cpu);
}

// A real switch does not return. A result of 0 with pc 0 means the running thread simply carries
// on, and a refusal returns 1 with pc loaded from its block.
int switch_scheduler_mode(CPUState* cpu, uint32_t cur, uint32_t target) {
  if (!psx_sched_tcb_valid(cpu, cur) || !psx_sched_tcb_valid(cpu, target)) {
    debug_server_log_thread_event(4, cpu, cur, target, 0);
    return refuse_switch(cpu, cur);
  }
  if (target == cur) {
    debug_server_log_thread_event(5, cpu, target, target, cpu->gpr[PSX_R_RA]);
    cpu->pc = 0;
    return 0;
  }
  // Tested before anything is saved or made current, so a refusal leaves the running thread in
  // place.
  if (status_of(cpu, target) != PSX_TCB_ACTIVE) {
    debug_server_log_thread_event(7, cpu, cur, target, 0);
    return refuse_switch(cpu, cur);
  }
  // The native side of a shadow comparison never switches: the system call
  // counts as handled and its run ends there.
  if (psx_overlay_shadow_thread_switch_bail()) return 1;
  const uint32_t st = status_of(cpu, cur);
  if (st == PSX_TCB_ACTIVE || st == PSX_TCB_FREE) psx_save_context_to_tcb(cpu, cur, cpu->gpr[PSX_R_RA]);
  // The loop finds the target by reading the current TCB from guest memory, not from the escape
  // record, so this write must come before the jump.
  psx_sched_set_current_tcb(cpu, target);
  g_sched_escape = {PSX_SCHED_ESC_SWITCH, target, 0};
  // If the target's code returns to PC 0, the loop gives control back to this thread.
  s_st.return_tcb = cur;
  escape_ring(cpu, 1, cur, target, 0);
  debug_server_log_thread_event(8, cpu, cur, target, 0);
  jump_loop();
}

// Parks the running thread on its present fiber and continues the target on its own. The call
// returns 0 once another switch comes back to this fiber.
int switch_fiber_mode(CPUState* cpu, uint32_t cur, uint32_t target) {
  if (!psx_sched_tcb_valid(cpu, cur) || !psx_sched_tcb_valid(cpu, target)) {
    debug_server_log_thread_event(4, cpu, cur, target, 0);
    return refuse_switch(cpu, cur);
  }
  if (target == cur) {
    debug_server_log_thread_event(5, cpu, target, target, cpu->gpr[PSX_R_RA]);
    g_pc0_reason = 1;
    cpu->pc = 0;
    return 0;
  }
  if (psx_overlay_shadow_thread_switch_bail()) return 1;
  // The host thread must itself be a fiber before it can switch to one, so it is converted at the
  // first switch that gets this far.
  if (!s_main_fiber) {
    s_main_fiber = psx_fiber_convert_thread();
    if (!s_main_fiber) trap_crash("psx_fiber_convert_thread failed");
  }
  PlatFiber* const here = psx_fiber_current();
  FiberSlot* cs = slot_of(cur);
  if (!cs) cs = free_slot();
  cs->tcb = cur;
  cs->fiber = here;
  cs->cpu = cpu;
  // The main fiber belongs to the host thread, so its slot is marked as not owned and the destroy
  // below skips it.
  cs->owns_fiber = here != s_main_fiber;
  cs->finished = 0;
  const uint32_t st = status_of(cpu, cur);
  bool cur_active = false;
  if (st == PSX_TCB_ACTIVE || st == PSX_TCB_FREE) {
    psx_save_context_to_tcb(cpu, cur, cpu->gpr[PSX_R_RA]);
    // A thread that was free when it left is saved but not reloaded on return, because the restore
    // below depends on this flag.
    cur_active = st == PSX_TCB_ACTIVE;
  }
  debug_server_log_thread_event(6, cpu, cur, target, 0);
  if (status_of(cpu, target) != PSX_TCB_ACTIVE) {
    debug_server_log_thread_event(7, cpu, cur, target, 0);
    // The running thread was saved just above, so this returns through that fresh block without a
    // second save.
    return psx_sched_return_through_tcb(cpu);
  }
  FiberSlot* ts = slot_of(target);
  if (!ts) ts = free_slot();
  if (!ts->fiber || ts->finished) {
    // The fiber now running is excluded, since destroying it would free the stack under this call.
    if (ts->fiber && ts->owns_fiber && ts->fiber != here) psx_fiber_destroy(ts->fiber);
    ts->tcb = target;
    ts->cpu = cpu;
    ts->return_fiber = nullptr;
    ts->next_tcb = 0;
    ts->owns_fiber = 1;
    ts->finished = 0;
    ts->fiber = psx_fiber_create(static_cast<size_t>(fiber_stack_kb()) * 1024u, psx_thread_fiber_entry, ts);
    if (!ts->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
  }
  // Rewritten at each switch, so a thread that ends goes back to its latest switcher. If A starts
  // B and C later switches to B, B's end returns to C.
  ts->next_tcb = cur;
  ts->return_fiber = here;
  psx_sched_set_current_tcb(cpu, target);
  debug_server_log_thread_event(8, cpu, cur, target, 0);
  // A fresh fiber restores the target in its entry; a live one continues
  // after its own system call and restores itself.
  psx_fiber_switch(ts->fiber);
  // Switched back to this thread.
  if (cur_active && psx_sched_tcb_valid(cpu, cur)) {
    // Other threads have used the same CPU state since the switch, so this thread is made current
    // and its registers are reloaded.
    psx_sched_set_current_tcb(cpu, cur);
    psx_restore_context_from_tcb(cpu, cur);
  }
  if (g_pending_exception_longjmp) {
    const int code = g_pending_exception_longjmp;
    // Cleared before the jump, so one request fires one time.
    g_pending_exception_longjmp = 0;
    deferred_exception_longjmp(code);
  }
  debug_server_log_thread_event(9, cpu, target, cur, 0);
  g_pc0_reason = 2;
  cpu->pc = 0;
  return 0;
}

}  // namespace

extern "C" {

// The word at 0x108 points to a process block whose first word is the current TCB. The mask makes
// the pointer physical: 0xA000E004 becomes 0x0000E004. With no process block the result is 0,
// which psx_sched_tcb_valid rejects.
uint32_t psx_sched_current_tcb(CPUState* cpu) {
  const uint32_t pcb = cpu->read_word(kProcessTable);
  return pcb ? cpu->read_word(pcb & 0x1FFFFFFFu) : 0;
}

void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb) {
  const uint32_t pcb = cpu->read_word(kProcessTable);
  if (pcb) cpu->write_word(pcb & 0x1FFFFFFFu, tcb);
}

// The subtraction is unsigned, so an address below the table wraps to a huge offset and fails the
// size test: base 0x8000E000 and TCB 0x8000DFFC give 0xFFFFFFFC. The address must use the same
// segment as the base and fall exactly on an entry.
int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb) {
  if (tcb == 0) return 0;
  const uint32_t base = cpu->read_word(kTcbArray), size = cpu->read_word(kTcbArraySize);
  if (base == 0 || size == 0) return 0;
  const uint32_t off = tcb - base;
  return off < size && off % PSX_TCB_SIZE == 0;
}

// Register i goes to offset 8 + 4*i, so r31 lands at 0x84, just below the PC. r0 is constant and
// k0 is skipped, since a restore overwrites it. The sentinel test precedes the first write, so a
// bad PC does not reach the block.
void psx_save_context_to_tcb(CPUState* cpu, uint32_t t, uint32_t pc) {
  if (pc == PSX_EXC_SENTINEL) sentinel_fatal(t, "save_context_to_tcb");
  for (uint32_t i = 1; i < 32; ++i)
    if (i != PSX_R_K0) cpu->write_word(t + 8 + 4 * i, cpu->gpr[i]);
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  cpu->write_word(t + kOffPc, pc);
  cpu->write_word(t + kOffHi, cpu->hi);
  cpu->write_word(t + kOffLo, cpu->lo);
  // Stores SR as an exception entry would leave it, with the mode and interrupt-enable bits pushed
  // up by two. SR 0x401 is stored as 0x404, and the shift in the restore turns it back into 0x401.
  cpu->write_word(t + kOffSr, (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu));
  cpu->write_word(t + kOffCause, cpu->cop0[PSX_COP0_CAUSE]);
  ctx_ring(cpu, 0, t, pc);
  debug_server_log_thread_event(1, cpu, t, t, pc);
}

void psx_sched_save_context(CPUState* cpu, uint32_t t, uint32_t pc) { psx_save_context_to_tcb(cpu, t, pc); }

// Loads the block into the CPU and returns the resume PC. It does not set cpu->pc, so a caller
// that dispatches must do that.
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t t) {
  for (uint32_t i = 1; i < 32; ++i)
    if (i != PSX_R_K0) cpu->gpr[i] = cpu->read_word(t + 8 + 4 * i);
  cpu->hi = cpu->read_word(t + kOffHi);
  cpu->lo = cpu->read_word(t + kOffLo);
  const uint32_t v = cpu->read_word(t + kOffSr);
  cpu->cop0[PSX_COP0_SR] = (v & ~0x3Fu) | ((v >> 2) & 0x0Fu);
  cpu->cop0[PSX_COP0_CAUSE] = cpu->read_word(t + kOffCause);
  // The saved CAUSE may carry an outdated interrupt bit. The refresh has to follow the load, which
  // would otherwise overwrite it.
  psx_irq_refresh_cause_ip2();
  const uint32_t pc = cpu->read_word(t + kOffPc);
  cpu->gpr[PSX_R_K0] = pc;
  if (pc == PSX_EXC_SENTINEL) sentinel_fatal(t, "restore_context_from_tcb");
  ctx_ring(cpu, 1, t, pc);
  debug_server_log_thread_event(2, cpu, psx_sched_current_tcb(cpu), t, pc);
  return pc;
}

int psx_is_dispatchable(uint32_t pc) { return pc != 0 && pc != PSX_EXC_SENTINEL; }

// Has no effect once the mode is cached, until psx_hle_scheduler_reset_mode clears the cache. The
// environment switch is read with this value as its default.
void psx_hle_scheduler_set_default(int on) { s_default_mode = on ? 1u : 0u; }

int psx_hle_scheduler_enabled(void) {
  if (s_mode < 0) {
    s_mode = psx_env_flag(PSX_ENV_HLE_SCHEDULER, static_cast<int>(s_default_mode));
  }
  return s_mode;
}

void psx_hle_scheduler_reset_mode(void) { s_mode = -1; }

// Requires a running loop, because the jump behind a resume needs its live frame.
int psx_scheduler_can_resume_at(uint32_t pc) {
  return s_st.in_run && psx_is_dispatchable(pc) && psx_hle_scheduler_enabled();
}

// Prepares a resume for the next psx_scheduler_run without jumping. A PC of 0 or the sentinel
// returns 0 and changes nothing.
int psx_scheduler_arm_resume(uint32_t pc) {
  if (!psx_is_dispatchable(pc)) return 0;
  g_sched_escape = {PSX_SCHED_ESC_RESUME, 0, pc};
  s_st.top_level_resume = 1;
  s_st.restore_edge_check = 1;
  s_st.resume_armed = 1;
  psx_irq_arm_compiled_resume_pc(pc);
  return 1;
}

// Jumps at once, so the loop must already be running. psx_scheduler_can_resume_at is the matching
// test.
void psx_scheduler_resume_at(uint32_t pc) {
  if (!psx_is_dispatchable(pc)) {
    char msg[80];
    std::snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
    trap_crash(msg);
  }
  g_sched_escape = {PSX_SCHED_ESC_RESUME, 0, pc};
  s_st.top_level_resume = 1;
  s_st.restore_edge_check = 1;
  psx_irq_arm_compiled_resume_pc(pc);
  jump_loop();
}

// A pc of 0 is allowed: the loop then ignores the resume and restores the current TCB instead.
void psx_scheduler_rfe_resume(CPUState* cpu, uint32_t pc, uint32_t tcb) {
  g_sched_escape = {PSX_SCHED_ESC_RESUME, 0, pc};
  escape_ring(cpu, 2, tcb, 0, pc);
  jump_loop();
}

void psx_scheduler_jump(void) { jump_loop(); }
int psx_scheduler_running(void) { return s_st.in_run != 0; }

int psx_scheduler_top_level_resume_active(void) { return s_st.top_level_resume != 0; }
void psx_scheduler_top_level_resume_clear(void) { s_st.top_level_resume = 0; }
uint32_t psx_scheduler_return_tcb(void) { return s_st.return_tcb; }
void psx_scheduler_set_return_tcb(uint32_t tcb) { s_st.return_tcb = tcb; }

void psx_scheduler_run(CPUState* cpu) {
  s_loop_cpu = cpu;
  s_st.in_run = 1;
  // An armed resume keeps the escape record set earlier. Otherwise the record is reset, so a kind
  // left by the previous run cannot end this one at once.
  if (s_st.resume_armed) s_st.resume_armed = 0;
  else g_sched_escape.kind = PSX_SCHED_ESC_START;
  // Placed after the record is initialised, so a jump that lands here keeps what the escaping code
  // wrote.
  if (setjmp(s_loop_jmp) != 0) reset_after_escape();
  for (;;) {
    const uint32_t kind = g_sched_escape.kind;
    if (kind == PSX_SCHED_ESC_NO_THREAD || kind == PSX_SCHED_ESC_LOBBY) {
      s_st.in_run = 0;
      return;
    }
    if (kind == PSX_SCHED_ESC_FATAL) {
      s_st.in_run = 0;
      trap_crash("scheduler: structured FATAL escape");
    }
    uint32_t pc;
    if (kind == PSX_SCHED_ESC_RESUME && g_sched_escape.resume_pc != 0) {
      pc = g_sched_escape.resume_pc;
      // Consumed before the dispatch, so a later pass does not replay the same resume PC.
      g_sched_escape.kind = PSX_SCHED_ESC_START;
      cpu->pc = pc;
      psx_irq_arm_compiled_resume_pc(pc);
      if (s_st.restore_edge_check) {
        // Cleared before the check, so an escape out of it would not repeat it.
        s_st.restore_edge_check = 0;
        psx_check_interrupts_dispatch_entry(cpu, pc);
      }
    } else {
      // Reached for a start, a switch and a resume without a PC. The three differ only in which
      // TCB was made current beforehand.
      const uint32_t tcb = psx_sched_current_tcb(cpu);
      if (psx_sched_tcb_valid(cpu, tcb)) {
        pc = psx_restore_context_from_tcb(cpu, tcb);
        if (!psx_is_dispatchable(pc)) {
          char msg[96];
          std::snprintf(msg, sizeof msg, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", tcb, pc);
          trap_crash(msg);
        }
        g_sched_escape.kind = PSX_SCHED_ESC_START;
        cpu->pc = pc;
      } else {
        g_sched_escape.kind = PSX_SCHED_ESC_START;
        // With no valid current TCB there is no context to load, so execution starts from the CPU
        // state as it stands.
        pc = cpu->pc;
      }
    }
    psx_dispatch(cpu, pc);
    // The running thread's code returned to PC 0.
    const uint32_t ret = s_st.return_tcb;
    const uint32_t cur = psx_sched_current_tcb(cpu);
    // The thread that made the last switch gets control back, unless it is already current. The
    // field is cleared, so this hand-back happens once per switch.
    if (psx_sched_tcb_valid(cpu, ret) && ret != cur) {
      s_st.return_tcb = 0;
      psx_sched_set_current_tcb(cpu, ret);
      g_sched_escape.kind = PSX_SCHED_ESC_SWITCH;
      escape_ring(cpu, 1, ret, ret, 0);
      reset_after_escape();
      continue;
    }
    uint32_t recover_pc = 0;
    if (psx_netplay_rb_recover_null_pc(cpu, &recover_pc) && recover_pc != 0) {
      g_sched_escape = {PSX_SCHED_ESC_RESUME, 0, recover_pc};
      reset_after_escape();
      continue;
    }
    // Nobody is left to run: there is no thread to return to and no recovery PC, so the run ends
    // normally.
    g_sched_escape.kind = PSX_SCHED_ESC_NO_THREAD;
    s_st.in_run = 0;
    return;
  }
}

// Leaves the kernel through the current TCB, loading the registers with k0 included. During an
// exception it exits by a long jump; otherwise it returns 1 with cpu->pc set to the place to
// continue.
int psx_sched_return_through_tcb(CPUState* cpu) {
  const uint32_t tcb = psx_sched_current_tcb(cpu);
  uint32_t& sr = cpu->cop0[PSX_COP0_SR];
  if (tcb == 0) {
    // Without a TCB the SR stack is popped in place and bits 4 and 5 stay: low bits 0x14 become
    // 0x15. The TCB path below clears those two bits, so 0x14 gives 0x05.
    sr = (sr & ~0x0Fu) | ((sr >> 2) & 0x0Fu);
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
  } else {
    for (uint32_t i = 1; i < 32; ++i) cpu->gpr[i] = cpu->read_word(tcb + 8 + 4 * i);
    cpu->hi = cpu->read_word(tcb + kOffHi);
    cpu->lo = cpu->read_word(tcb + kOffLo);
    cpu->pc = cpu->read_word(tcb + kOffPc);
    const uint32_t v = cpu->read_word(tcb + kOffSr);
    sr = (v & ~0x3Fu) | ((v >> 2) & 0x0Fu);
    if (psx_get_in_exception()) {
      g_exc_escape_reason = 2;
      g_rfe_escape_pending = 0;
      psx_exception_longjmp();
    }
  }
  return 1;
}

// Inside an exception, the switch happens by changing the current TCB and returning through the
// new one. This needs scheduler mode, two valid TCBs and a nesting depth of 1; otherwise the
// current thread is resumed. Outside an exception the mode decides.
int psx_sched_change_thread(CPUState* cpu, uint32_t target) {
  const uint32_t cur = psx_sched_current_tcb(cpu);
  if (target != cur) ds_note_thread_switch();
  debug_server_log_thread_event(psx_get_in_exception() ? 0x18 : 0x14, cpu, cur, target, cpu->pc);
  if (psx_get_in_exception()) {
    if (target == cur) {
      bump(s_ct_handler_same_thread);
      return psx_sched_return_through_tcb(cpu);
    }
    if (psx_sched_tcb_valid(cpu, cur) && psx_sched_tcb_valid(cpu, target) && psx_hle_scheduler_enabled() &&
        psx_exception_nest_depth() == 1) {
      if (psx_overlay_shadow_thread_switch_bail()) return 1;
      if (s_ct_handler_switches == 0) {
        s_ct_handler_first_epc = cpu->cop0[PSX_COP0_EPC];
        s_ct_handler_first_frame = frame_low();
        s_ct_handler_first_target = target;
      }
      bump(s_ct_handler_switches);
      // cpu->pc is the system call here, so the thread must resume one instruction later:
      // 0x80001000 gives 0x80001004. Resuming at the same address would issue the call again.
      psx_save_context_to_tcb(cpu, cur, cpu->pc + 4);
      // Rewrites the saved CAUSE as a system call: the mask clears the branch-delay bit and the
      // exception code, and 0x20 is code 8 shifted left by two. It must follow the save, which
      // writes the same word.
      cpu->write_word(cur + kOffCause, (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | 0x20u);
      // Offset 0x10 is register 2 (8 + 4*2), the return value, so the thread sees 1 from its call
      // when it resumes.
      cpu->write_word(cur + 0x10, 1);
      psx_sched_set_current_tcb(cpu, target);
      psx_note_changethread_in_handler_switch();
      debug_server_log_thread_event(0x22, cpu, cur, target, cpu->pc);
      return psx_sched_return_through_tcb(cpu);
    }
    bump(s_ct_handler_not_taken);
    return psx_sched_return_through_tcb(cpu);
  }
  debug_server_log_thread_event(3, cpu, cur, target, 0);
  return psx_hle_scheduler_enabled() ? switch_scheduler_mode(cpu, cur, target)
                                     : switch_fiber_mode(cpu, cur, target);
}

// The flag stays set until psx_clear_return_to_lobby. With no loop running it is the whole effect;
// otherwise the loop is left at once and this call does not return.
void psx_request_return_to_lobby(void) {
  s_st.lobby_request = 1;
  if (s_st.in_run) {
    g_sched_escape = {PSX_SCHED_ESC_LOBBY, 0, 0};
    jump_loop();
  }
}

int psx_return_to_lobby_requested(void) { return s_st.lobby_request != 0; }
void psx_clear_return_to_lobby(void) { s_st.lobby_request = 0; }

// The first event is latched in full. Every event is also counted per pair of ra and wild_pc, so a
// slot's stack pointers and frame come from the first event of its pair.
void psx_bail_record(uint32_t ra, uint32_t sp, uint32_t wild_pc, uint32_t guest_sp) {
  if (!s_bail_latched) {
    s_bail_latched = true;
    s_bail_first[0] = ra;
    s_bail_first[1] = wild_pc;
    s_bail_first[2] = sp;
    s_bail_first[3] = guest_sp;
    s_bail_first[4] = frame_low();
    s_bail_first[5] = static_cast<uint32_t>(psx_get_in_exception());
  }
  const uint32_t first = ((ra * 0x9E3779B1u) ^ (wild_pc * 0x9E37u)) & 0x3FFu;
  for (uint32_t k = 0; k < 16; ++k) {
    BailSlot& s = s_bail_ledger[(first + k) & 0x3FFu];
    if (!s.used) {
      s = BailSlot{ra, wild_pc, sp, guest_sp, 1, frame_low(), 1};
      s_bail_unique++;
      return;
    }
    if (s.ra == ra && s.wild_pc == wild_pc) {
      s.count++;
      return;
    }
  }
  // The 16 probed slots all hold other pairs, so the event is added to the first one's count and
  // gets no entry of its own.
  s_bail_ledger[first].count++;
}

void psx_bail_first_get(uint32_t out[6]) {
  for (int i = 0; i < 6; ++i) out[i] = __atomic_load_n(&s_bail_first[i], __ATOMIC_RELAXED);
}

// Returns the slot with the highest count; on a tie the lowest index wins. An empty ledger yields
// zeros, and null outputs are skipped.
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* unique) {
  const BailSlot* best = nullptr;
  for (const auto& s : s_bail_ledger)
    if (s.used && (!best || s.count > best->count)) best = &s;
  const BailSlot zero{};
  if (!best) best = &zero;
  if (site_ra) *site_ra = best->ra;
  if (wild_pc) *wild_pc = best->wild_pc;
  if (site_sp) *site_sp = best->site_sp;
  if (guest_sp) *guest_sp = best->guest_sp;
  if (count) *count = best->count;
  if (unique) *unique = s_bail_unique;
}

// Latches the first moment ra turns into 1 from another value. If it was already 1 the change
// happened earlier, so that site is not blamed.
void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site) {
  if (g_ra_tw_latched || cpu->gpr[PSX_R_RA] != 1 || prev_ra == 1) return;
  g_ra_tw_latched = 1;
  g_ra_tw_site = site;
  g_ra_tw_prev_ra = prev_ra;
  g_ra_tw_pc = pc;
  g_ra_tw_frame = frame_low();
  g_ra_tw_in_exc = static_cast<uint32_t>(psx_get_in_exception());
  g_ra_tw_sp = cpu->gpr[PSX_R_SP];
}

// A host thread that is already a fiber is returned as it is, so it is not converted twice.
PlatFiber* psx_fiber_convert_thread(void) {
  PlatFiber* f = plat_fiber_current();
  return f ? f : plat_fiber_convert_thread();
}
PlatFiber* psx_fiber_current(void) { return plat_fiber_current(); }
PlatFiber* psx_fiber_create(size_t stack_bytes, void (*entry)(void*), void* arg) {
  return plat_fiber_create(stack_bytes, entry, arg);
}
void psx_fiber_switch(PlatFiber* fiber) { (void)plat_fiber_switch(fiber); }
void psx_fiber_destroy(PlatFiber* fiber) {
  if (fiber) (void)plat_fiber_destroy(fiber);
}

uint32_t traps_parity_rw(CPUState* cpu, uint32_t address) { return cpu->read_word(address); }

// The caller must provide six words. The first target comes before the first frame, unlike the
// order of the variables.
void psx_changethread_in_handler_stats(uint32_t* out) {
  if (!out) return;
  out[0] = s_ct_handler_switches;
  out[1] = s_ct_handler_same_thread;
  out[2] = s_ct_handler_not_taken;
  out[3] = s_ct_handler_first_epc;
  out[4] = s_ct_handler_first_target;
  out[5] = s_ct_handler_first_frame;
}

}  // extern "C"
