// Vsync-query acceleration. Some games poll a small guest function that
// returns the frame counter while they wait for the disc. One call form of
// such a function (a0 = -1) is performed by a host routine that does
// exactly the guest-visible work of that path: the same registers, stack
// stores, device-register reads and cycle charges, instruction by
// instruction. While the CD-ROM drive is loading and the call comes from a
// listed site, guest time first jumps forward to the next scheduled event,
// so that the wait ends sooner in host time.
//
// The game's compiled dispatch offers every target to
// psx_vsync_query_hle_try before running its compiled function; start-up
// configures the function and its data addresses from game.toml
// [load_accel.vsync_query]. Emulation thread only.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_VSYNC_QUERY_MAX_SITES 48u

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
// 1: the call was performed (pending PC = ra) and the compiled function
// must not run; 0: declined.
int psx_vsync_query_hle_try(CPUState* cpu, uint32_t target);
// The configured function (0: none): the one target psx_vsync_query_hle_try
// can take, which compiled code therefore never calls directly.
uint32_t psx_vsync_query_hle_function(void);
int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
void psx_vsync_query_hle_set_horizon_any(int on);
// 0 and duplicates are ignored; at most PSX_VSYNC_QUERY_MAX_SITES per list.
void psx_vsync_query_hle_add_event_horizon_site(uint32_t ra);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t ra);
// JSON members without braces; the formatted length.
int psx_vsync_query_hle_stats_json(char* buf, int size);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);

typedef struct PsxVsyncQueryStats {
  uint64_t calls, handled, fallback_mode, fallback_diagnostic, fallback_layout;
  uint64_t horizon_hits, horizon_cycles, extra_horizon_hits, extra_horizon_cycles;
  uint32_t horizon_sites, extra_horizon_sites;
} PsxVsyncQueryStats;
void psx_vsync_query_hle_get_stats(PsxVsyncQueryStats* out);

// What the routine asks of the CD-ROM drive, installed by the system (the
// drive is a floor above the core). With no table nothing is loading.
typedef struct PsxVsyncQueryDrive {
  int (*load_in_progress)(void);
} PsxVsyncQueryDrive;
void psx_vsync_query_set_drive(const PsxVsyncQueryDrive* drive);

#ifdef __cplusplus
}
#endif
