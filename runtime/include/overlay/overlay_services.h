// The runtime's service table for native code built outside the program
// (overlay shards and compiled BIOS modules): 64 pointer slots in a fixed
// order, each the address of a runtime function or variable (null where
// this build has none). The wrappers of slots 0-3 and 16 exist only for
// such code. Slot 7 is the native view (overlay/overlay_native_view.h),
// through which shards of the fast form reach the runtime's variables;
// code in the table form ignores it. Slot 43 is the constant table of the
// five precision hooks; slot 63 the address of the runtime's precision-hook
// pointer, which is null while precise geometry is off (a table whose slot
// 63 is null has no hooks to offer).
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_OVERLAY_SLOTS 64

// Fills the table (again: the same values) and returns it.
void* const* overlay_loader_callbacks(void);
uint32_t overlay_loader_codegen_hash(void);
// The architecture folder of shards and BIOS modules.
const char* overlay_loader_arch_abi(void);

void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_address);
void overlay_ci_wrapper(CPUState* cpu);
void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_pc);
// The full safe point of shard code of the fast form (native view).
void overlay_safe_point(CPUState* cpu, uint32_t resume_pc);
void overlay_cpu_charge(uint32_t cycles);
void psx_native_bad_entry(CPUState* cpu, uint32_t owner, uint32_t pc);
void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count);
extern int g_native_bad_entry;

// The interrupt-check policy of shard code and its call and suppressed
// counters, as a shadow comparison saves them before it runs and puts them
// back after (or after an escape left it half done).
typedef struct OverlayIrqPolicySaved {
  int suppress;
  uint32_t callcount;
  uint64_t suppressed;
} OverlayIrqPolicySaved;
void overlay_irq_policy_save(OverlayIrqPolicySaved* out);
void overlay_irq_policy_restore(const OverlayIrqPolicySaved* in);
extern int g_call_unit_depth;

#ifdef __cplusplus
}
#endif
