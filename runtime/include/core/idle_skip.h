// Idle-loop skip: recognises a guest loop that repeats identically at a
// safe point and jumps guest time to the next event the guest could
// observe, adjusting the loop's countdown as if the skipped iterations had
// run.
//
// The safe point calls psx_idle_note_check(cpu, resume_pc) after it has
// committed the pending cycles, when no interrupt is deliverable and time
// is not frozen. The call is cheap when the PC does not repeat.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_IDLE_MAX_SITES 16
#define PSX_IDLE_MAX_INNER_EDGES 8
#define PSX_IDLE_MAX_QUANTUM 0x8000u
#define PSX_IDLE_MAX_SKIP_CYCLES 1200000u
#define PSX_IDLE_MIN_STREAK 4

// Settings: 1 on, 0 off, negative = decide from the environment on first
// use ("PSX_IDLE_SKIP" / "PSX_IDLE_SKIP_EXT", on when the first character
// is '1').
extern int32_t g_idle_skip_enabled;
extern int32_t g_idle_skip_ext;
// Set around native-overlay calls: the detector ignores notes meanwhile.
extern int g_idle_note_suppress;

// Statistics.
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;

typedef void (*PsxIdleHostWriteFn)(uint32_t address, uint32_t value);

void psx_idle_note_check(CPUState* cpu, uint32_t pc);
int psx_idle_skip_is_enabled(void);
void psx_idle_skip_set_host_writer(PsxIdleHostWriteFn fn);
// A null pointer selects the built-in dummy for that cell.
void psx_idle_skip_set_store_tracker(int* flag, uint32_t* last_addr, uint32_t* last_val);
void psx_idle_skip_set_store_counter_sites(const uint32_t* sites, int count);
void psx_idle_skip_set_audited_only(int on);
// Forgets every candidate (after a state load).
void psx_idle_skip_reset(void);

#ifdef __cplusplus
}
#endif
