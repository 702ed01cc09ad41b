// What the execution core uses of save states, rewind and the self-check:
// the work they do at the safe point and two words of the state loader.
// The saves floor installs its hook table with psx_set_state_hooks; with no
// table or an empty slot nothing is pending and the self-check is off.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Set by the state loader when the image carried the CPU timing fields.
extern int g_boot_state_cpu_timing_restored;
// Nonzero while a save or load request waits for a safe point.
extern int32_t g_psx_savestate_pending;

typedef struct PsxStateHooks {
  void (*savestate_poll)(CPUState* cpu, uint32_t resume_pc);
  void (*rewind_poll)(CPUState* cpu, uint32_t resume_pc);
  void (*selfcheck_poll)(CPUState* cpu, uint32_t resume_pc);
  int (*selfcheck_enabled)(void);
  int (*selfcheck_resim_active)(void);
} PsxStateHooks;
// Installs the table (null: none). The table must outlive its use.
void psx_set_state_hooks(const PsxStateHooks* hooks);

void savestate_poll(CPUState* cpu, uint32_t resume_pc);
void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc);
void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc);
int psx_selfcheck_enabled(void);
// Nonzero while the self-check re-simulates frames (audio stays silent).
int psx_selfcheck_resim_active(void);

#ifdef __cplusplus
}
#endif
