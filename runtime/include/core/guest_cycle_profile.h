// The guest cycle profile: every fixed number of guest cycles (the clock's
// cycle-sample hook) a record of where guest execution is, kept in a ring
// the debug server reads back or writes as CSV.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GuestCycleSample {
  uint64_t cycle;
  uint32_t frame, block, fn, ra, native, disp, weight;
  uint8_t phase, flags;
} GuestCycleSample;

// Installs the hook with the period of PSX_GCP_PERIOD (default 4096);
// returns the period.
int guest_cycle_profile_install(void);
void gcp_record(uint64_t cycle, uint32_t periods, uint64_t scheduled);
uint32_t guest_cycle_profile_period(void);
uint64_t guest_cycle_profile_total(void);
uint64_t guest_cycle_profile_capacity(void);
uint64_t guest_cycle_profile_oldest(void);
int guest_cycle_profile_get(uint64_t seq, GuestCycleSample* out);
int guest_cycle_profile_write_csv(const char* path, uint64_t frame_min, uint64_t frame_max, uint64_t* rows,
                                  uint64_t* weight_sum);
// The same CSV into an open stream; 0 when a write failed.
int guest_cycle_profile_write_csv_to(FILE* f, uint64_t frame_min, uint64_t frame_max, uint64_t* rows,
                                     uint64_t* weight_sum);
// Forgets every sample (tests).
void guest_cycle_profile_reset(void);

#ifdef __cplusplus
}
#endif
