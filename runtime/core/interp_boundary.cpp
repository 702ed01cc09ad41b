// Calls across the interpreter boundary. At each JAL and JALR the
// interpreter executes, the callee either runs natively, nested on the host
// stack while the interpreter waits for it to return, or the interpreter
// follows the call itself. A native callee must come back the way a called
// function does: same sp, ra still the return address. When it does not
// (the guest switched threads or longjumped), or when the host stack is too
// deep to nest another call, a call bail unwinds every nested level to a
// dispatcher level, which goes on from the guest state alone.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>

#include "core_internal.h"
#include "base/mips_decode.h"
#include "config/env_switches.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "core/interpreter.h"
#include "psx_dispatch.h"
#include "core/exceptions.h"
#include "psx_irq.h"
#include "core/memory.h"
#include "core/ls_shadow.h"
#include "core/overlay_hooks.h"
#include "core/precise_slice.h"
#include "core/scheduler.h"


// Instruction count at the last interrupt pump (kept by dirty-RAM dispatch).
extern uint64_t s_last_dirty_irq_pump_insns;

int g_mixed_depth = 0;
int g_nl_exit_code = 0;
uint32_t g_callret_ring[64][24];
uint64_t g_callret_seq = 0;
uint32_t g_callret_lo = 0, g_callret_hi = 0;

namespace {

constexpr uint32_t kDefaultStackKb = 700;
constexpr uint32_t kMinStackKb = 64;

int s_owner_check = -1;
uint32_t s_stack_limit = 0;
bool s_installed = false;

thread_local uintptr_t t_stack_lo = 0, t_stack_hi = 0;
thread_local bool t_stack_known = false;
// Frame of the latest dispatch entered from the outermost dispatcher level:
// the measure on stacks the thread does not own (guest fibers).
thread_local uintptr_t t_outer_frame = 0;
constexpr uintptr_t kMaxFiberMeasure = 64u << 20;

bool owner_check_on() {
  if (s_owner_check < 0) {
    s_owner_check = psx_env_flag(PSX_ENV_MIXED_OWNER, 1);
  }
  return s_owner_check != 0;
}

// Host stack in use: the thread's stack top minus the current position. On
// a stack the thread does not own (a guest fiber) it is the distance from
// the outermost dispatch on that stack; when that is unknown, nothing.
uint32_t host_stack_in_use() {
  if (!t_stack_known) {
    t_stack_known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* base = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &base, &size) == 0) {
        t_stack_lo = reinterpret_cast<uintptr_t>(base);
        t_stack_hi = t_stack_lo + size;
      }
      pthread_attr_destroy(&attr);
    }
  }
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (here >= t_stack_lo && here < t_stack_hi) return static_cast<uint32_t>(t_stack_hi - here);
  if (t_outer_frame > here && t_outer_frame - here < kMaxFiberMeasure)
    return static_cast<uint32_t>(t_outer_frame - here);
  return 0;
}

uint32_t phys_ram(uint32_t a) {
  const uint32_t p = a & 0x1FFFFFFFu;
  return p < 0x800000u ? (p & g_psx_ram_mask) : p;
}

// Call-return ring record in progress (index into g_callret_ring), or -1.
struct CallRecord {
  int64_t slot = -1;
  uint32_t static_hits = 0, blocks = 0, exceptions = 0;
};

void callret_begin(CallRecord& rec, CPUState* cpu, uint32_t call_pc, uint32_t target) {
  const uint64_t seq = g_callret_seq++;
  rec.slot = static_cast<int64_t>(seq & 63u);
  uint32_t* w = g_callret_ring[rec.slot];
  const uint64_t cycle = psx_cycle_count;
  w[0] = static_cast<uint32_t>(cycle);
  w[1] = static_cast<uint32_t>(cycle >> 32);
  w[2] = static_cast<uint32_t>(s_frame_count);
  w[3] = call_pc;
  w[4] = target;
  w[5] = cpu->gpr[PSX_R_SP];
  w[6] = cpu->gpr[PSX_R_RA];
  w[7] = cpu->gpr[16];
  w[8] = cpu->gpr[19];
  w[9] = 0;
  rec.static_hits = static_cast<uint32_t>(g_dispatch_static_hits);
  rec.blocks = static_cast<uint32_t>(g_dirty_ram_blocks_run);
  rec.exceptions = static_cast<uint32_t>(g_exception_entries_total);
  w[20] = rec.static_hits;
  w[21] = rec.blocks;
  w[22] = rec.exceptions;
}

void callret_end(const CallRecord& rec, CPUState* cpu, uint32_t code) {
  if (rec.slot < 0) return;
  uint32_t* w = g_callret_ring[rec.slot];
  w[10] = cpu->pc;
  w[11] = cpu->gpr[PSX_R_RA];
  w[12] = cpu->gpr[PSX_R_SP];
  w[13] = cpu->gpr[16];
  w[14] = cpu->gpr[19];
  w[15] = cpu->gpr[2];
  w[16] = static_cast<uint32_t>(g_psx_call_bail);
  w[17] = static_cast<uint32_t>(g_rfe_escape_pending);
  w[18] = static_cast<uint32_t>(g_exc_escape_reason);
  w[19] = g_psx_in_exception ? 1u : 0u;
  w[20] = static_cast<uint32_t>(g_dispatch_static_hits) - rec.static_hits;
  w[21] = static_cast<uint32_t>(g_dirty_ram_blocks_run) - rec.blocks;
  w[22] = static_cast<uint32_t>(g_exception_entries_total) - rec.exceptions;
  w[23] = g_debug_current_func_addr;
  w[9] = code;
}

// Step 7 of the call path: the return check after a native callee. `base`
// is the result code family: 2 compiled callee, 6 the override hook.
int after_native(CPUState* cpu, uint32_t ret, uint32_t sp_before, uint32_t* next_out, uint32_t base,
                 uint32_t* code) {
  const bool ovr = base == 6;
  if (g_psx_call_bail || cpu->pc != 0) {
    *code = ovr ? 6 : (g_psx_call_bail ? 2 : 3);
    return 1;
  }
  if (cpu->gpr[PSX_R_SP] != sp_before || cpu->gpr[PSX_R_RA] != ret) {
    g_psx_call_bail = 1;
    g_psx_bail_first++;
    psx_bail_record(ret, sp_before, cpu->gpr[PSX_R_RA], cpu->gpr[PSX_R_SP]);
    cpu->pc = cpu->gpr[PSX_R_RA];
    *code = ovr ? 6 : 4;
    return 1;
  }
  if (dirty_ram_pump_boundary(cpu, ret, 5)) {
    *code = ovr ? 0x106 : 0x105;
    return 1;
  }
  cpu->pc = 0;
  *next_out = ret;
  *code = ovr ? 6 : 5;
  return 0;
}

// *settled: the answer was to follow the call, and asking again would give
// the same answer with no effect until code outside the interpreter runs
// (the interpreter may then follow this call at this target without asking).
int call_path(CPUState* cpu, uint32_t call_pc, uint32_t target, uint32_t ret, uint32_t sp_before, bool is_jal,
              int link_reg, uint32_t* next_out, uint32_t* code, bool* settled) {
  *settled = false;
  // A slice, a lockstep replay and a span follow the call themselves.
  if (g_precise_mode || g_ls_replay_active || dirty_ram_span_contains(call_pc & 0x1FFFFFFFu)) {
    *code = 1;
    return -1;
  }
  if (!is_jal && link_reg != PSX_R_RA) {
    *code = 14;
    *settled = true;
    return -1;
  }
  // Whether the steps below decline the target with no effect on the way:
  // no override hook (it keeps its own state), not the one counted entry,
  // no compiled row to check (the check counts what it blocks), and no
  // native overlay function known there. Each of these, the dirty books
  // and the target's word change only in code outside the interpreter or
  // in a store the interpreter hands out (a followed target runs next, and
  // a store that meets a word that ran is never written directly).
  const bool quiet_decline = g_psx_func_override_hook == nullptr && target != tav_core::kNotedCompiledEntry &&
                             (dirty_ram_force_interp() || !tav_core::decoded_row_possible(target)) &&
                             !psx_overlay_call_known(target);
  if (g_psx_func_override_hook) {
    cpu->pc = 0;
    if (g_psx_func_override_hook(cpu, target & 0x1FFFFFFFu)) return after_native(cpu, ret, sp_before, next_out, 6, code);
  }
  cpu->pc = 0;
  if (interp_enter_compiled(cpu, target)) return after_native(cpu, ret, sp_before, next_out, 2, code);
  cpu->pc = 0;
  if (psx_overlay_call_native(cpu, target)) return after_native(cpu, ret, sp_before, next_out, 2, code);

  const uint32_t ram = phys_ram(target);
  const bool dirty_target = ram > 0xFFFFu && dirty_ram_is_dirty(target);
  if ((is_jal && dirty_target && dirty_ram_word_looks_decodable(fetch_word(target))) || (!is_jal && dirty_target)) {
    *code = 14;
    *settled = quiet_decline;
    return -1;
  }
  const int r = dispatch_nonlocal_call(cpu, target, ret, next_out);
  *code = static_cast<uint32_t>(g_nl_exit_code);
  if (r != 0 && g_nl_exit_code == 13) *code = 0x10D;
  return r;
}

// The interpreter's call hook: 0 continue at *next_out, 1 the next PC is in
// cpu->pc, -1 the interpreter follows the call itself, -2 it follows it and
// the answer is settled (call_path). A call-return record in progress is
// not settled: every call in the window is recorded. Neither is a call
// while the function trace is on: each is reported before it runs, and a
// callee run from here that came back is reported returned.
int boundary_call(void* user, CPUState* cpu, uint32_t call_pc, uint32_t target, uint32_t ret,
                  uint32_t sp_before, int link_reg, uint32_t* next_out) {
  (void)user;
  const bool is_jal = mips::decode_op(fetch_word(call_pc)) == mips::Op::JAL;
  CallRecord rec;
  if (!is_jal && callret_armed() && call_pc >= g_callret_lo && call_pc < g_callret_hi)
    callret_begin(rec, cpu, call_pc, target);
  // A JALR that links another register is no call the trace can follow:
  // its return is no return to ra.
  const bool traced = g_debug_call_entry_armed != 0 && link_reg == PSX_R_RA;
  if (traced) debug_server_log_call_entry_cpu(cpu, target);
  uint32_t code = 0;
  bool settled = false;
  const int r = call_path(cpu, call_pc, target, ret, sp_before, is_jal, link_reg, next_out, &code, &settled);
  if (r < 0) cpu->pc = 0;
  callret_end(rec, cpu, code);
  if (traced && r >= 0 && !g_psx_call_bail && cpu->gpr[PSX_R_SP] == sp_before &&
      (r == 0 ? *next_out == ret : cpu->pc == ret))
    debug_server_log_transfer_cpu(cpu, ret, 1);
  // A nested run may have ended on a refused encoding of its own; the call
  // instruction itself was accepted.
  g_unsupported_seen = 0;
  return r < 0 && settled && rec.slot < 0 && !g_debug_call_entry_armed ? -2 : r;
}

}  // namespace

void tav_core::note_compiled_entry(uint32_t target) {
  if (target == kNotedCompiledEntry) psx_site_counter_note(&g_site_interp);
}

extern "C" {

void interp_note_outer_frame(void) {
  t_outer_frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

int callret_armed(void) { return g_callret_lo < g_callret_hi ? 1 : 0; }

uint32_t interp_host_stack_in_use(void) { return host_stack_in_use(); }

uint32_t interp_mixed_stack_limit(void) {
  if (s_stack_limit == 0) {
    const char* v = psx_env_value(PSX_ENV_MIXED_STACK_KB);
    uint32_t kb = kDefaultStackKb;
    if (v && v[0] != '\0') {
      kb = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
      if (kb < kMinStackKb) kb = kMinStackKb;
    }
    s_stack_limit = kb * 1024u;
  }
  return s_stack_limit;
}

void interp_boundary_install(void) {
  if (s_installed) return;
  s_installed = true;
  PsxInterpHooks hooks = {};
  hooks.call = boundary_call;
  interp_set_hooks(&hooks);
}

int interp_enter_compiled(CPUState* cpu, uint32_t target) {
  tav_core::note_compiled_entry(target);
  // Forced interpretation answers "not native" for every text row.
  if (dirty_ram_force_interp() || !tav_core::decoded_row_possible(target) || !psx_game_text_native_ok(target))
    return 0;
  if (owner_check_on() && host_stack_in_use() > interp_mixed_stack_limit()) {
    // Too deep to nest: unwind to the dispatcher, which dispatches the
    // target again from a shallow stack.
    cpu->pc = target;
    g_psx_call_bail = 1;
    return 1;
  }
  g_mixed_depth++;
  const int saved_phase = g_exec_phase;
  g_exec_phase = 3;
  ls_func_enter(target, cpu);
  const int r = psx_dispatch_game_compiled(cpu, target);
  ls_func_exit(target, cpu, r);
  g_exec_phase = saved_phase;
  g_mixed_depth--;
  return r;
}

int psx_call_contract(CPUState* cpu, uint32_t ret, uint32_t sp_before) {
  if (g_psx_call_bail) {
    if (cpu->pc == ret && cpu->gpr[PSX_R_SP] == sp_before) {
      g_psx_call_bail = 0;
      cpu->pc = 0;
      g_psx_bail_resolved++;
      return 0;
    }
    return 1;
  }
  if (cpu->gpr[PSX_R_SP] == sp_before && cpu->gpr[PSX_R_RA] == ret) return 0;
  g_psx_call_bail = 1;
  g_psx_bail_first++;
  psx_bail_record(ret, sp_before, cpu->gpr[PSX_R_RA], cpu->gpr[PSX_R_SP]);
  cpu->pc = cpu->gpr[PSX_R_RA];
  return 1;
}

int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t ret, uint32_t* next_out) {
  const int saved_phase = g_exec_phase;
  g_exec_phase = 3;
  cpu->pc = 0;
  psx_dispatch_call(cpu, target, ret);
  g_exec_phase = saved_phase;
  if (g_psx_call_bail) {
    g_nl_exit_code = 11;
    return 1;
  }
  if (cpu->pc != 0) {
    g_nl_exit_code = 12;
    return 1;
  }
  g_nl_exit_code = 13;
  if (dirty_ram_pump_boundary(cpu, ret, 5)) return 1;
  cpu->pc = 0;
  *next_out = ret;
  return 0;
}

}  // extern "C"
