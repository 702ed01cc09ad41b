// Guest cycle scale: every cycle guest instructions charge is divided by an
// integer scale (1 to 64) while devices keep their own rates. The scale can
// be gated by a mod and by RAM predicates checked at every vertical blank;
// whenever a condition fails the scale in force falls back to 1.
//
// g_psx_gcs_recip_q16, g_psx_gcs_frac and g_psx_gcs_batch are declared in
// psx_cpu.h, where the charge helpers read them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_GCS_MAX_SCALE 64u
#define PSX_GCS_MAX_RAM_PREDICATES 8u

// Holds when (read(address, size) & mask) == value.
typedef struct GuestCycleScaleRamPredicate {
  uint32_t address;  // physical, aligned to size, below 0x00800000
  uint32_t size;     // 1, 2 or 4
  uint32_t mask;     // limited to the size's bytes
  uint32_t value;    // already masked
} GuestCycleScaleRamPredicate;

// What save states keep.
typedef struct PsxGuestCycleScaleSnapshot {
  uint32_t fraction;
  uint32_t gate_open;
  uint32_t ram_gate_open;
} PsxGuestCycleScaleSnapshot;

typedef uint32_t (*PsxGcsRamReadFn)(uint32_t address, uint32_t size);

void psx_guest_cycle_scale_set(uint32_t scale);        // 0 -> 1, above 64 -> 64
void psx_guest_cycle_scale_set_gated(int gated);
void psx_guest_cycle_scale_gate_open(int open);
void psx_mod_set_guest_cycle_scale_gate(int open);     // ignored in a host-output scope
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReadFn fn);
// 1 added, 0 refused (table full, bad size, misaligned, outside main RAM).
int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask,
                                       uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear(void);
// Evaluates the RAM predicates; the scheduled vertical-blank event calls it.
void psx_guest_cycle_scale_vblank(void);
void psx_guest_cycle_scale_snapshot(PsxGuestCycleScaleSnapshot* out);
void psx_guest_cycle_scale_restore(const PsxGuestCycleScaleSnapshot* in);
uint32_t psx_guest_cycle_scale(void);         // scale in force
uint32_t psx_mod_guest_cycle_scale(void);     // same, for the mod interface
uint32_t psx_guest_cycle_scale_config(void);  // configured scale

// Scales n guest cycles with the shared fraction (scale 1: n, fraction
// untouched).
uint32_t psx_guest_cycle_scale_apply(uint32_t n);

#ifdef __cplusplus
}
#endif
