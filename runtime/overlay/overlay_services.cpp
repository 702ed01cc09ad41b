// The service table handed to native code that is not linked into the
// program: BIOS modules and overlay shards reach the runtime only through
// it. Slot by slot as the generated code of both expects; slots of
// features this build does not have (the widescreen site hooks, the mod
// immediate-value site) are null, and the code that would call them is
// not generated either.
#include "overlay/overlay_services.h"

#include "core/cycles.h"
#include "core/enhancements.h"
#include "core/exceptions.h"
#include "core/icache.h"
#include "core/interpreter.h"
#include "core/latency.h"
#include "core/memory.h"
#include "gpu/widescreen.h"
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

// Counters of the interrupt-check wrappers.
uint64_t s_ci_enter = 0, s_ci_skip_none = 0, s_ci_skip_sr = 0, s_ci_skip_deliv = 0;

void* const kPgxpHooks[5] = {reinterpret_cast<void*>(&psx_pgxp_load), reinterpret_cast<void*>(&psx_pgxp_store),
                             reinterpret_cast<void*>(&psx_pgxp_alu), reinterpret_cast<void*>(&psx_pgxp_muldiv),
                             reinterpret_cast<void*>(&psx_pgxp_cop2)};

template <typename F>
void* fn(F* f) {
  return reinterpret_cast<void*>(f);
}

// Whether an interrupt check would deliver anything now.
bool worth_checking(CPUState* cpu) {
  if ((interrupts_get_stat() & interrupts_get_mask()) == 0) {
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

void init_callbacks() {
  void** s = s_callbacks;
  s[0] = fn(&overlay_dispatch_call_probed);
  s[1] = fn(&overlay_ci_wrapper);
  s[2] = fn(&overlay_ci_at_wrapper);
  s[3] = fn(&overlay_cpu_charge);
  s[4] = fn(&gte_execute);
  s[5] = fn(&psx_syscall);
  s[6] = fn(&psx_unknown_dispatch);
  s[7] = nullptr;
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
  s[63] = nullptr;
}

}  // namespace

extern "C" {

void* const* overlay_loader_callbacks(void) {
  init_callbacks();
  return s_callbacks;
}

uint32_t overlay_loader_codegen_hash(void) { return 0x42E1B82Eu; }
const char* overlay_loader_arch_abi(void) { return "linux-x64"; }

// Slot 0: a guest call made from native code, as a nested dispatch.
void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_address) {
  const int phase = g_exec_phase;
  g_exec_phase = 3;
  psx_dispatch_call(cpu, target, return_address);
  g_exec_phase = phase;
}

void overlay_ci_wrapper(CPUState* cpu) {
  if (worth_checking(cpu)) psx_check_interrupts(cpu);
}

void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_pc) {
  if (worth_checking(cpu)) psx_check_interrupts_at(cpu, resume_pc);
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
