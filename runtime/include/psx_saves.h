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

// Standard CRC-32 (reflected polynomial 0xEDB88320, init and final xor all ones).
uint32_t crc32_compute(const void* bytes, uint32_t length);
// The same CRC continued over another buffer, without the initial and final steps.
uint32_t crc32_update(uint32_t crc, const void* bytes, uint32_t length);

#ifdef __cplusplus
}
#endif
