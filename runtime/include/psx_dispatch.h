// The dispatcher: turns the pending PC of every guest call, jump and return
// into the next native call.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxDispatchEntry {
  uint32_t key;       // physical address of a BIOS entry or continuation
  uint32_t reserved;  // 0
  PsxGuestFn fn;
} PsxDispatchEntry;

// Installs the table of the runtime's own dispatcher (rows sorted by
// ascending key). A linked generated BIOS dispatch file brings its own
// dispatcher and table, which replace this one.
void psx_dispatch_set_table(const PsxDispatchEntry* rows, uint32_t count);

// Hooks tried before the table; null = not offered. Nonzero answer: the
// call was served and returns to ra at once.
typedef int (*PsxDispatchHook)(CPUState* cpu, uint32_t phys);
extern PsxDispatchHook g_psx_bios_hle_hook;
extern PsxDispatchHook g_psx_func_override_hook;

extern int g_psx_dispatch_depth;
extern int g_psx_call_bail;
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;
extern uint64_t g_psx_bail_flattened;

void psx_dispatch_impl(CPUState* cpu, uint32_t pc, uint32_t ret);
void OpenBIOS_psx_dispatch(CPUState* cpu, uint32_t pc);
void OpenBIOS_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret);

#ifdef __cplusplus
}
#endif
