// Exception traps beyond the ones generated code calls (declared in
// psx_cpu.h): the crash stop, BREAK into the guest vector and the
// critical-section context save.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Why the last trap cleared the pending PC: 0 none, 1 ChangeThread to the
// running thread (fiber mode), 2 a fiber switch came back, 3 a critical
// section call, 4 the unknown-dispatch trap ended the dispatch loop.
extern uint32_t g_pc0_reason;
extern uint64_t g_sentinel_reach_traps;
// The interpreter's asynchronous-RFE resume PC seen at the last reach of
// the sentinel outside an exception, and how often one was continued at.
extern uint32_t g_sentinel_reach_async;
extern uint64_t g_async_rfe_fire_count;

// Writes the message to "psx_crash.txt" and stops emulation.
[[noreturn]] void trap_crash(const char* message);
int psx_break_enter_guest_vector(CPUState* cpu, uint32_t pc);
void psx_break_guest_vector_stats(uint32_t* out3);  // count, first PC, first code
void psx_save_critical_context(CPUState* cpu, uint32_t pc, int kind);

#ifdef __cplusplus
}
#endif
