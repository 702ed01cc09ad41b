// Precise slice blocks. A basic block of generated code that starts while an
// interrupt is deliverable, or whose cycles would reach the next scheduled
// event, is not run natively: the interpreter executes it from its first
// instruction, one instruction at a time, takes the interrupt at the exact
// instruction where it becomes deliverable, and goes on until control
// reaches an address the dispatcher can resume at (code that is not clean
// game text, a dirty page, or a function entry or continuation). The
// generated block then returns to the dispatcher. While a slice runs, the
// interpreter follows calls itself, so a slice that reaches a call ends at
// the callee's entry and the dispatcher runs the callee natively.
//
// An interrupt counts as deliverable to a slice only as the safe point
// would deliver it (its post-exception cooldown included), and a take the
// safe point answers with nothing neither counts nor ends the slice: every
// slice takes an interrupt or runs an instruction, so slicing every block
// (PSX_PRECISE_ALWAYS) always makes progress. Cycles the asking code still
// holds uncounted are counted at the slice's start and after every
// instruction, so the devices keep up with the guest inside the slice.
//
// Slices never start inside an exception handler, so the exception
// escapes (which land in an entry the slice itself reached through the
// safe point) never abandon a slice's frame; only a scheduler escape does
// (psx_precise_slice_reset_after_escape).
#include "core/precise_slice.h"

#include <cstdlib>

#include "config/env_switches.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/interpreter.h"
#include "core/ls_shadow.h"
#include "core_internal.h"
#include "psx_core_seams.h"
#include "psx_dispatch.h"
#include "psx_irq.h"

int g_psx_precise_slice = 0;
int g_precise_mode = 0;

uint64_t g_slice_fired = 0;
uint64_t g_slice_irq_taken = 0;
uint32_t g_slice_entry_deliverable = 0;
uint32_t g_slice_last_block = 0, g_slice_last_first_pc = 0, g_slice_last_first_insn = 0;
uint32_t g_slice_last_committed = 0, g_slice_last_sr = 0, g_slice_last_imask = 0, g_slice_last_istat = 0;
uint32_t g_slice_exit_reason = 0;
uint32_t g_slice_exit_iter = 0, g_slice_exit_pc = 0, g_slice_exit_want = 0, g_slice_exit_dispatchable = 0;
uint32_t g_slice_exit_dirty = 0, g_slice_exit_in_text = 0;

namespace {

constexpr uint32_t kIterationGuard = 200000;
constexpr uint32_t kSrIec = 0x1u;
constexpr uint32_t kSrIm2 = 0x400u;
constexpr uint32_t kSoftwareIrqBits = 0x300u;
constexpr uint32_t kRomBase = 0x1FC00000u;

enum ExitReason : uint32_t { kRunning = 0, kResumable = 1, kUnsupported = 2, kCallBail = 3, kGuard = 4 };

int s_slicing = 0;  // PSX_PRECISE_SLICE or the setter
int s_leader = 0;   // the lockstep wants every block leader
int s_always = -1;  // PSX_PRECISE_ALWAYS, read on the first decision
int64_t s_margin = -1;

// The modes a running slice replaced, for a scheduler escape.
struct Saved {
  bool active = false;
  int precise_mode = 0, interp_active = 0, phase = 0;
} s_saved;

// The word translated code's state holds (through the gates' generation):
// reported only when it changes, the lockstep asking for leaders again
// after each of its windows.
void publish() {
  const int word = s_slicing | (s_leader ? 2 : 0);
  if (word == g_psx_precise_slice) return;
  g_psx_precise_slice = word;
  psx_native_gates_changed();
}

void read_settings() {
  if (s_always >= 0) return;
  s_always = psx_env_flag(PSX_ENV_PRECISE_ALWAYS, 0);
  const char* v = psx_env_value(PSX_ENV_PRECISE_MARGIN);
  const long m = v && v[0] ? std::strtol(v, nullptr, 10) : 0;
  s_margin = m > 0 ? (m > 0xFFFFFFFFL ? 0xFFFFFFFFL : m) : 0;
}

bool pending(const CPUState* cpu) {
  const uint32_t sw = cpu->cop0[PSX_COP0_SR] & cpu->cop0[PSX_COP0_CAUSE] & kSoftwareIrqBits;
  return (interrupts_get_stat() & interrupts_get_mask()) != 0 || sw != 0;
}

// Deliverable as the safe point decides it, its post-exception cooldown
// included: an interrupt the safe point holds back is not one a slice can
// take, and a slice that waited for it would run nothing.
bool deliverable(const CPUState* cpu) {
  if (!pending(cpu) || psx_get_in_exception()) return false;
  const uint64_t cooldown_end = g_psx_post_exception_cooldown_until;
  if (cooldown_end != 0 && psx_get_cycle_count() < cooldown_end) return false;
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  const uint32_t sw = sr & cpu->cop0[PSX_COP0_CAUSE] & kSoftwareIrqBits;
  return (sr & kSrIec) != 0 && ((sr & kSrIm2) != 0 || sw != 0);
}

// Cycles the translated code that asked for the slice still holds (its
// batch, its local accumulator) are counted before a deliverability check,
// so the devices have reached the guest's time and a line rises at the
// instruction where it falls due.
void count_held_cycles() {
  if (g_psx_cyc_batch != 0 || (g_psx_cyc_local_acc != nullptr && *g_psx_cyc_local_acc != 0))
    psx_cyc_batch_flush();
}

// The dispatcher can resume at pc: it is not clean game text, or its page
// was written, or a dispatch row starts there.
bool resumable(uint32_t pc) {
  return pc == 0 || !psx_game_address_in_text(pc) || dirty_ram_is_dirty(pc) || psx_game_is_function_entry(pc);
}

void describe_exit(uint32_t pc) {
  g_slice_exit_pc = pc;
  g_slice_exit_in_text = static_cast<uint32_t>(psx_game_address_in_text(pc));
  g_slice_exit_dirty = static_cast<uint32_t>(dirty_ram_is_dirty(pc));
  g_slice_exit_dispatchable = (!g_slice_exit_in_text || g_slice_exit_dirty || psx_game_is_function_entry(pc)) ? 1u : 0u;
}

// Takes the deliverable interrupt before the instruction at pc; pc becomes
// where the guest goes on. False when the safe point delivered nothing
// after all: that take neither counts nor ends the slice, which runs on.
bool take_interrupt(CPUState* cpu, uint32_t* pc) {
  const uint32_t sr = cpu->cop0[PSX_COP0_SR], imask = interrupts_get_mask(), istat = interrupts_get_stat();
  const uint64_t entries = g_exception_entries_total;
  cpu->pc = *pc;
  tav_core::dirty_ram_pump_at(cpu, *pc, 7);
  // Nothing entered and the guest goes on where it was: an empty take.
  if (g_exception_entries_total == entries && (cpu->pc == *pc || cpu->pc == 0)) {
    cpu->pc = *pc;
    return false;
  }
  g_slice_last_committed = *pc;
  g_slice_last_sr = sr;
  g_slice_last_imask = imask;
  g_slice_last_istat = istat;
  if (cpu->pc == 0) {
    if (*pc != 0) g_async_rfe_fire_count++;
  } else {
    *pc = cpu->pc;
  }
  g_slice_irq_taken++;
  return true;
}

int run_slice(CPUState* cpu, uint32_t block_pc, bool entry_deliverable) {
  g_slice_fired++;
  g_slice_entry_deliverable = entry_deliverable ? 1u : 0u;
  g_slice_last_block = g_slice_last_first_pc = block_pc;
  g_slice_last_first_insn = fetch_word(block_pc);
  g_slice_exit_reason = kRunning;
  g_slice_exit_iter = g_slice_exit_want = 0;
  describe_exit(block_pc);
  g_slice_exit_pc = 0;
  cpu->pc = block_pc;

  s_saved = {true, g_precise_mode, g_dirty_interp_active, g_exec_phase};
  g_precise_mode = 1;
  g_dirty_interp_active = 1;
  g_exec_phase = 1;

  uint32_t pc = block_pc;
  uint32_t iter = 0;
  uint32_t reason = kRunning;
  bool taken = false;
  count_held_cycles();
  for (;;) {
    if (!taken && deliverable(cpu) && take_interrupt(cpu, &pc)) {
      taken = true;
      if (resumable(pc)) {
        reason = kResumable;
        break;
      }
    }
    g_unsupported_seen = 0;
    uint32_t next = 0;
    const int r = exec_one_fetched(cpu, pc, fetch_word(pc), &next);
    g_dirty_ram_insns_run++;
    if (g_unsupported_seen) {
      reason = kUnsupported;
      break;
    }
    const bool transfer = r != 0;
    pc = transfer ? cpu->pc : next;
    cpu->pc = pc;
    if (g_psx_call_bail) {
      reason = kCallBail;
      break;
    }
    count_held_cycles();
    if (!taken && deliverable(cpu) && take_interrupt(cpu, &pc)) taken = true;
    if ((taken || transfer) && resumable(pc)) {
      reason = kResumable;
      break;
    }
    if (++iter >= kIterationGuard) {
      reason = kGuard;
      break;
    }
  }

  cpu->pc = pc;
  g_slice_exit_reason = reason;
  g_slice_exit_iter = iter;
  g_slice_exit_want = reason == kResumable ? 1u : 0u;
  describe_exit(pc);
  g_precise_mode = s_saved.precise_mode;
  g_dirty_interp_active = s_saved.interp_active;
  g_exec_phase = s_saved.phase;
  s_saved.active = false;
  return 1;
}

}  // namespace

extern "C" {

int psx_precise_slice_init_from_env(void) {
  s_slicing = psx_env_flag(PSX_ENV_PRECISE_SLICE, 0);
  publish();
  return s_slicing;
}

void psx_precise_slice_set(int on) {
  s_slicing = on ? 1 : 0;
  publish();
}

int psx_precise_slice_on(void) { return s_slicing; }

void psx_block_leader_hook_want(int on) {
  s_leader = on ? 1 : 0;
  publish();
}

void psx_precise_slice_reset_after_escape(void) {
  if (!s_saved.active) return;
  g_precise_mode = s_saved.precise_mode;
  g_dirty_interp_active = s_saved.interp_active;
  g_exec_phase = s_saved.phase;
  s_saved.active = false;
}

int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t block_cycles, int force) {
  if (s_leader) cpu = ls_at_leader(block_pc, cpu);
  if (!s_slicing || g_precise_mode || psx_get_in_exception()) return 0;
  // The BIOS's code in ROM is resumable only at its function entries: a
  // slice of one of its blocks would end at the first branch target inside
  // the function, where the dispatcher finds nothing to run.
  if ((block_pc & 0x1FFFFFFFu) >= kRomBase) return 0;
  read_settings();
  const uint32_t e = cycles_to_next_event();
  const uint32_t f = block_cycles + static_cast<uint32_t>(s_margin);
  const bool wraps = f < block_cycles;
  const bool d = deliverable(cpu);
  if (!d && !s_always && !wraps && f < e && !force) return 0;
  return run_slice(cpu, block_pc, d);
}

}  // extern "C"
