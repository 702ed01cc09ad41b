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

// Division latency (DIV, DIVU).
#define PSX_DIV_LATENCY 37u

// The clock as saved by a frozen or uncharged window.
typedef struct CycleFreezeSnapshot {
  uint64_t cycle_count;
  uint64_t next_service_cycle;
  uint64_t next_cycle_sample;
  uint64_t fast_limit;
  uint32_t batch;
  uint32_t batch_limit;
  uint32_t* local_acc;
  uint32_t local_acc_value;  // 0 when there is no accumulator
  uint32_t in_device_service;
  uint32_t bb_defer;
  uint32_t gcs_fraction;
  uint32_t gcs_gate_open;
  uint32_t gcs_ram_gate_open;
} CycleFreezeSnapshot;

// Frozen window (render-pass replays): guest time runs but devices are not
// serviced; the end puts the clock back. 0 when s is null or time is
// already frozen. overrun is called once when the span exceeds limit
// cycles (0 = no limit).
int psx_cycle_freeze_begin(CycleFreezeSnapshot* s, uint64_t limit, void (*overrun)(void));
void psx_cycle_freeze_end(const CycleFreezeSnapshot* s);
// Uncharged window (host calls into guest code): as the freeze, but a span
// past its limit thaws and stays charged. end: 1 discarded, 0 overrun or
// s null.
int psx_cycle_uncharged_begin(CycleFreezeSnapshot* s, uint64_t limit);
uint64_t psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(const CycleFreezeSnapshot* s);

#ifdef __cplusplus
}
#endif
