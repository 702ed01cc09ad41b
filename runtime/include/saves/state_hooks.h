// What the execution core uses of save states, rewind and the self-check.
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

void savestate_poll(CPUState* cpu, uint32_t resume_pc);
void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc);
void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc);
int psx_selfcheck_enabled(void);

#ifdef __cplusplus
}
#endif
