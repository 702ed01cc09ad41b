// The service table handed to native code that is not linked into the
// program: BIOS modules and overlay shards reach the runtime only through
// it. Slot by slot as the generated code of both expects; slots of
// features this build does not have (the widescreen site hooks, the mod
// immediate-value site) are null, and the code that would call them is
// not generated either.
#include "overlay/overlay_services.h"

#include <cstdlib>

#include "config/env_switches.h"
#include "core/cycles.h"
#include "core/idle_skip.h"
#include "core/enhancements.h"
#include "core/exceptions.h"
#include "core/icache.h"
#include "core/xprobe.h"
#include "core/interpreter.h"
#include "core/latency.h"
#include "core/memory.h"
#include "gpu/widescreen.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_native_view.h"
#include "psx_core_seams.h"
#include "psx_dispatch.h"
#include "psx_gte.h"
#include "psx_irq.h"
#include "psx_mods.h"

int g_native_bad_entry = 0;

namespace {

void* s_callbacks[PSX_OVERLAY_SLOTS];
uint64_t s_bad_entry_count = 0;
uint32_t s_bad_entry_owner = 0, s_bad_entry_pc = 0;

// Interrupt checks made from shard code: counters and the policy the
// debug server and the loader's switches set.
uint64_t s_ci_enter = 0, s_ci_skip_unit = 0, s_ci_skip_supp = 0, s_ci_skip_none = 0, s_ci_skip_sr = 0,
         s_ci_skip_deliv = 0;
int s_suppress_irq = 0;
uint32_t s_irq_ratelimit = 0, s_irq_callcount = 0;
uint64_t s_irq_suppressed = 0;
uint32_t s_irq_budget_cycles = 0;
uint64_t s_irq_last_check_cycle = ~0ull;
int s_irq_suppress_cdrom_only = 0, s_irq_defer_cdrom = 0;
int s_unit_irq_defer = -1;

void* const kPgxpHooks[5] = {reinterpret_cast<void*>(&psx_pgxp_load), reinterpret_cast<void*>(&psx_pgxp_store),
                             reinterpret_cast<void*>(&psx_pgxp_alu), reinterpret_cast<void*>(&psx_pgxp_muldiv),
                             reinterpret_cast<void*>(&psx_pgxp_cop2)};

template <typename F>
void* fn(F* f) {
  return reinterpret_cast<void*>(f);
}

bool unit_irq_defer() {
  if (s_unit_irq_defer < 0) s_unit_irq_defer = psx_env_flag(PSX_ENV_OVERLAY_UNIT_IRQ_DEFER, 0);
  return s_unit_irq_defer == 1;
}

// Whether the shards' interrupt policy holds a check from shard code back
// (the unit deferral, a shadow comparison, the suppression, the CD-ROM
// line alone, the cycle budget), counted as held back.
bool policy_holds_back() {
  if (unit_irq_defer() && g_call_unit_depth > 0) {
    s_ci_skip_unit++;
    return true;
  }
  const uint32_t pending = interrupts_get_stat() & interrupts_get_mask();
  if (psx_overlay_shadow_diff_active() ||
      (s_suppress_irq && (s_irq_ratelimit == 0 || (++s_irq_callcount % s_irq_ratelimit) != 0)) ||
      (s_irq_suppress_cdrom_only && pending == 4u)) {
    s_ci_skip_supp++;
    s_irq_suppressed++;
    return true;
  }
  if (s_irq_budget_cycles != 0) {
    const uint64_t now = psx_get_cycle_count();
    if (s_irq_last_check_cycle != ~0ull && now - s_irq_last_check_cycle < s_irq_budget_cycles) {
      s_ci_skip_supp++;
      s_irq_suppressed++;
      return true;
    }
    s_irq_last_check_cycle = now;
  }
  return false;
}

// Whether an interrupt check from shard code goes ahead now.
bool worth_checking(CPUState* cpu) {
  if (policy_holds_back()) return false;
  const uint32_t pending = interrupts_get_stat() & interrupts_get_mask();
  if (pending == 0) {
    s_ci_skip_none++;
    return false;
  }
  if ((cpu->cop0[PSX_COP0_SR] & 0x401u) != 0x401u) {
    s_ci_skip_sr++;
    return false;
  }
  if (!psx_interrupt_delivery_needed(cpu)) {
    s_ci_skip_deliv++;
    return false;
  }
  s_ci_enter++;
  return true;
}

// With CD-ROM deferral a CD-ROM interrupt is never taken from inside shard
// code: its line is hidden for the check and shown again afterwards.
template <typename Check>
void checked(Check check) {
  if (s_irq_defer_cdrom && (interrupts_get_stat() & 4u)) {
    interrupts_set_stat(interrupts_get_stat() & ~4u);
    check();
    interrupts_set_stat(interrupts_get_stat() | 4u);
    return;
  }
  check();
}

// The native view (slot 7): every field the address of the runtime's
// variable or function of the same name; the dispatch count is the
// loader's, and the verdict of direct calls its own.
PsxNativeView make_native_view() {
  PsxNativeView v{};
  v.size = sizeof v;
  v.version = PSX_NATIVE_VIEW_VERSION;
#define TAV_VIEW_VALUE(type, name) v.name = &name;
#define TAV_VIEW_ARRAY(type, name) v.name = name;
#define TAV_VIEW_FUNCTION(ret, name, params) v.name = &name;
  PSX_NATIVE_VIEW_VALUES(TAV_VIEW_VALUE)
  PSX_NATIVE_VIEW_ARRAYS(TAV_VIEW_ARRAY)
  PSX_NATIVE_VIEW_FUNCTIONS(TAV_VIEW_FUNCTION)
#undef TAV_VIEW_VALUE
#undef TAV_VIEW_ARRAY
#undef TAV_VIEW_FUNCTION
  return v;
}

void init_callbacks() {
  void** s = s_callbacks;
  s[0] = fn(&overlay_dispatch_call_probed);
  s[1] = fn(&overlay_ci_wrapper);
  s[2] = fn(&overlay_ci_at_wrapper);
  s[3] = fn(&overlay_cpu_charge);
  s[4] = fn(&gte_execute);
  s[5] = fn(&psx_syscall);
  s[6] = fn(&psx_unknown_dispatch);
  s[7] = const_cast<PsxNativeView*>(overlay_native_view());
  s[8] = fn(&psx_restore_state_escape);
  s[9] = &g_psx_call_bail;
  s[10] = &g_psx_bail_first;
  s[11] = &g_psx_bail_resolved;
  s[13] = fn(&psx_ws_x_margin);
  s[16] = fn(&psx_native_bad_entry);
  s[17] = fn(&psx_cyc_load_word_slow);
  s[18] = fn(&psx_cyc_load_half_slow);
  s[19] = fn(&psx_cyc_load_byte);
  s[20] = fn(&psx_cyc_lwc2_read);
  s[21] = fn(&psx_icache_fetch_fn);
  s[22] = fn(&psx_muldiv_set);
  s[23] = fn(&psx_muldiv_stall);
  s[24] = fn(&psx_mult_latency_s);
  s[25] = fn(&psx_mult_latency_u);
  s[26] = fn(&psx_gte_stall);
  s[27] = fn(&psx_gte_read);
  s[28] = fn(&psx_slice_block_impl);
  s[29] = fn(&gte_read_data);
  s[30] = fn(&gte_read_ctrl);
  s[31] = fn(&gte_write_data);
  s[32] = fn(&gte_write_ctrl);
  s[33] = fn(&psx_rfe_mark_escape);
  s[35] = fn(&gte_precision_store_word);
  s[39] = fn(&psx_ws_cull_keep_result);
  s[42] = fn(&psx_game_text_native_ok);
  s[43] = const_cast<void**>(kPgxpHooks);
  s[45] = fn(&psx_mod_function_entry);
  s[46] = &g_debug_last_store_pc;
  s[47] = fn(&psx_ws_masked_reject);
  s[48] = fn(&psx_ws_nclip_branch);
  s[50] = fn(&gte_nclip_exact_sign);
  s[51] = fn(&psx_mod_instruction);
  s[52] = fn(&psx_mod_memory_address);
  s[54] = fn(&psx_mod_try_function_replacement);
  s[55] = fn(&psx_read_word);
  s[56] = fn(&psx_read_half);
  s[57] = fn(&psx_read_byte);
  s[58] = fn(&psx_write_word);
  s[59] = fn(&psx_write_half);
  s[60] = fn(&psx_write_byte);
  s[61] = psx_hr_bus_callbacks;
  s[62] = const_cast<PsxDirectMemoryView*>(psx_direct_memory_host_view());
  // The precision hooks' live pointer (null while precise geometry is off):
  // native code tests it at each hook site and calls through slot 43 only
  // when it is set. Tables from before this slot was given hold null here,
  // which such code reads as no hooks.
  s[63] = const_cast<PsxPrecisionHooks**>(&g_psx_precision_hooks);
}

}  // namespace

extern "C" {

const PsxNativeView* overlay_native_view(void) {
  static const PsxNativeView view = make_native_view();
  return &view;
}

void* const* overlay_loader_callbacks(void) {
  init_callbacks();
  return s_callbacks;
}

uint32_t overlay_loader_codegen_hash(void) { return 0x42E1B82Eu; }
const char* overlay_loader_arch_abi(void) { return "linux-x64"; }

// Slot 0: a guest call made from native code, as a nested dispatch.
void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_address) {
  dirty_ram_xprobe_call_note(cpu, target, return_address, 0);
  const int phase = g_exec_phase;
  g_exec_phase = 3;
  psx_dispatch_call(cpu, target, return_address);
  g_exec_phase = phase;
  dirty_ram_xprobe_call_note(cpu, target, return_address, 1);
}

void overlay_ci_wrapper(CPUState* cpu) {
  if (worth_checking(cpu)) checked([&] { psx_check_interrupts(cpu); });
}

// A resume PC that is the return address or lies in the running function
// is a poll inside its own loop: the idle-loop detector is not told.
void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_pc) {
  if (!worth_checking(cpu)) return;
  const bool inner = resume_pc == cpu->gpr[PSX_R_RA] || overlay_loader_top_range_holds(resume_pc);
  if (inner) g_idle_note_suppress++;
  checked([&] { psx_check_interrupts_at(cpu, resume_pc); });
  if (inner) g_idle_note_suppress--;
}

// The full safe point of shard code of the fast form. Its inline test has
// already passed every check with nothing to do (no wake reason, no host
// request, the maintenance countdown running), so this one always counts:
// a check the policy holds back still steps the countdown and serves the
// host when due; one it lets through is the runtime's check, as
// slot 2 makes it.
void overlay_safe_point(CPUState* cpu, uint32_t resume_pc) {
  if (policy_holds_back()) {
    psx_check_interrupts_quiet(cpu, resume_pc);
    return;
  }
  s_ci_enter++;
  const bool inner = resume_pc == cpu->gpr[PSX_R_RA] || overlay_loader_top_range_holds(resume_pc);
  if (inner) g_idle_note_suppress++;
  checked([&] { psx_check_interrupts_at(cpu, resume_pc); });
  if (inner) g_idle_note_suppress--;
}

int overlay_loader_set_irq_suppress(int flag, uint32_t ratelimit) {
  s_irq_callcount = 0;
  s_irq_suppressed = 0;
  s_irq_ratelimit = ratelimit;
  s_suppress_irq = flag ? 1 : 0;
  return s_suppress_irq;
}

void overlay_irq_policy_save(OverlayIrqPolicySaved* out) {
  out->suppress = s_suppress_irq;
  out->callcount = s_irq_callcount;
  out->suppressed = s_irq_suppressed;
}

void overlay_irq_policy_restore(const OverlayIrqPolicySaved* in) {
  s_suppress_irq = in->suppress;
  s_irq_callcount = in->callcount;
  s_irq_suppressed = in->suppressed;
}

void overlay_loader_get_irq_suppress(int* flag, uint32_t* ratelimit, uint64_t* suppressed) {
  if (flag) *flag = s_suppress_irq;
  if (ratelimit) *ratelimit = s_irq_ratelimit;
  if (suppressed) *suppressed = s_irq_suppressed;
}

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter) {
  if (unit) *unit = s_ci_skip_unit;
  if (supp) *supp = s_ci_skip_supp;
  if (none) *none = s_ci_skip_none;
  if (sr) *sr = s_ci_skip_sr;
  if (deliv) *deliv = s_ci_skip_deliv;
  if (enter) *enter = s_ci_enter;
}

void overlay_loader_set_irq_budget(uint32_t cycles) {
  s_irq_budget_cycles = cycles;
  s_irq_last_check_cycle = ~0ull;
}

// A negative value leaves that switch as it is.
void overlay_loader_set_irq_cdrom(int suppress_only, int defer) {
  if (suppress_only >= 0) s_irq_suppress_cdrom_only = suppress_only ? 1 : 0;
  if (defer >= 0) s_irq_defer_cdrom = defer ? 1 : 0;
}

int overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }

int overlay_unit_defer_enabled(void) {
  static int on = -1;
  if (on < 0) on = psx_env_flag(PSX_ENV_OVERLAY_UNIT_DEFER, 1);
  return on;
}

// Slot 3: unscaled CPU cycles through the guest cycle scale, committed at
// once together with the generated code's pending batch.
void overlay_cpu_charge(uint32_t cycles) {
  uint32_t n = cycles;
  if (g_psx_gcs_recip_q16 != 0x10000u) {
    const uint64_t v = static_cast<uint64_t>(g_psx_gcs_recip_q16) * cycles + g_psx_gcs_frac;
    g_psx_gcs_frac = static_cast<uint32_t>(v & 0xFFFFu);
    n = static_cast<uint32_t>(v >> 16);
    if (n == 0) return;
  }
  if (g_psx_cyc_batch != 0) {
    n += g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
  }
  if (n == 0) return;
  if (g_ls_replay_active || g_event_step_conservative) {
    psx_advance_cycles_slow(n);
    return;
  }
  psx_cycle_count += n;
  if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

void psx_native_bad_entry(CPUState* cpu, uint32_t owner, uint32_t pc) {
  (void)cpu;
  s_bad_entry_count++;
  g_native_bad_entry = 1;
  s_bad_entry_owner = owner;
  s_bad_entry_pc = pc;
}

void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count) {
  if (owner) *owner = s_bad_entry_owner;
  if (pc) *pc = s_bad_entry_pc;
  if (count) *count = s_bad_entry_count;
}

}  // extern "C"
