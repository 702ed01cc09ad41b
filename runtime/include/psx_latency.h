// Multiply/divide and geometry-engine latency, and the frozen-time flag.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_psx_guest_time_frozen;   // nonzero inside a frozen window
extern int g_psx_render_pass_active;  // nonzero while a render pass replays a span

// psx_mult_latency_s/u, psx_muldiv_set and psx_muldiv_stall: psx_cpu.h.
uint32_t psx_gte_cmd_latency(uint32_t command);
void psx_gte_set(CPUState* cpu, uint32_t latency);
void psx_gte_stall(CPUState* cpu);
void psx_gte_read(CPUState* cpu, uint32_t reg);

// Runs the frozen window's limit check (no window: nothing to do).
void psx_cycle_freeze_limit_check(void);

#ifdef __cplusplus
}
#endif
