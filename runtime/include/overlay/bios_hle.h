// The BIOS high-level hook: the kernel's B0 event calls served by host
// code (for an image that names a DeliverEvent anchor), the boot shell
// skipped (for an image that names its shell entry), and a ring of every
// A0/B0/C0 call and shell skip the hook saw.
#pragma once

#include <stdint.h>

#include "core/bios_backend.h"
#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxBiosHlePlan {
  int call_hle, boot_skip, call_hle_unavailable, boot_skip_unavailable;
} PsxBiosHlePlan;
// In this order: kernel HLE wanted, keep intro, fast boot, DeliverEvent
// anchor present, shell anchor present, game entry known.
typedef struct PsxBiosHlePlanInputs {
  int wanted, keep_intro, fast_boot, deliver_anchor, shell_anchor, entry_known;
} PsxBiosHlePlanInputs;

// One ring record (72 bytes): route 0 passed on, 1 handled, 2 shell skipped.
typedef struct PsxHleRingEntry {
  uint64_t seq, cycle, cycle_last;
  uint32_t vec, fn, a0, a1, a2, a3, ra, v0, repeat, tcb;
  uint8_t route, exc;
} PsxHleRingEntry;
#define PSX_HLE_RING_SIZE 16384u

void psx_bios_hle_plan(PsxBiosHlePlan* out, const PsxBiosHlePlanInputs* in);
// Sets the switches from the active image's anchors and installs or
// removes the hook.
void psx_bios_hle_configure(int call_hle, int boot_skip);
int bios_hle_dispatch(CPUState* cpu, uint32_t target);
// The physical targets bios_hle_dispatch declines without any effect: all
// but the three call vectors and the shell's entry. A dispatcher that finds
// the hook installed may ask this first and call the hook only for the
// others; a target above the vectors costs two compares.
static inline int psx_bios_hle_declines(uint32_t t) {
  if (t == psx_bios_image.shell_entry_phys && t != 0) return 0;
  return t > 0xC0u || (t != 0xA0u && t != 0xB0u && t != 0xC0u);
}
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
// 1 while boot skip is on and the game's own code has not started.
int psx_bios_hle_boot_turbo_active(void);
const char* psx_bios_hle_backend_name(void);
int psx_bios_hle_dispatch_quiet(uint32_t target);
uint64_t psx_hle_ring_seq(void);
// The record with sequence n, or null when it is not (or no longer) held.
const PsxHleRingEntry* psx_hle_ring_entry(uint64_t n);

#ifdef __cplusplus
}
#endif
