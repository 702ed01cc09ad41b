// What the machine tells the overlay floor: guest RAM about to be written
// and just written by a device transfer, so that code loaded by DMA is
// captured; that a BIOS backend was activated, which switches the BIOS
// high-level hook off until start-up configures it again; and what it asks
// of it: whether a native overlay function can run a target that no
// compiled code of the program can, and that RAM under native overlay code
// was written. The overlay floor installs its hook table with
// psx_set_overlay_hooks; with no table or an empty slot nothing is captured.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxOverlayHooks {
  void (*capture_before_dma)(uint32_t address, uint32_t length);
  void (*capture_on_dma)(uint32_t address, uint32_t length, const uint8_t* data);
  void (*bios_activated)(void);
  // 1 a native function ran the target (next PC in cpu->pc), 0 it did not.
  int (*dispatch)(CPUState* cpu, uint32_t target);
  // Whether a native overlay function has its entry at this physical address.
  int (*is_candidate)(uint32_t phys);
  // A guest store of width bytes at RAM offset off hit a watched code page.
  void (*watched_code_write)(uint32_t off, uint32_t width);
  // Native frames are being abandoned by an escape into the exception entry
  // armed at this jump-buffer epoch (0: into the scheduler loop, all of them).
  void (*escape_fixup)(uint64_t epoch);
  // Physical entry of the innermost native overlay call running, 0 none.
  uint32_t (*native_inprogress)(void);
  // The checksum the loader last worked out for code resident at addr; *valid
  // (may be null) says whether it names that code.
  uint32_t (*resident_crc_at)(uint32_t addr, uint32_t* valid);
  // A call the interpreter executes, into native overlay code: 1 the native
  // function ran (next PC in cpu->pc), 0 it did not.
  int (*call_native)(CPUState* cpu, uint32_t target);
  // The register fingerprint log: whether it is on, and one record of a call
  // of target that began with in_regs (r0-r31, HI, LO) and ended with cpu's
  // registers; native 1 a shard function ran it, 0 the interpreter did.
  int (*fp_enabled)(void);
  void (*fp_log)(uint32_t target, const uint32_t* in_regs, const CPUState* cpu, int native);
  // The guest scheduler is about to switch threads, resume through its loop
  // or take an exception's thread switch: 1 when the native side of a shadow
  // comparison is running, which must not switch (it bails instead).
  int (*shadow_thread_switch_bail)(void);
  // Native frames are being abandoned by an escape into the scheduler loop.
  void (*scheduler_escape_fixup)(void);
  // Whether call_native would offer target to a native function at all; it
  // has no effects, so its answer holds until the loader's own code runs.
  int (*call_known)(uint32_t target);
} PsxOverlayHooks;
// Installs the table (null: none). The table must outlive its use.
void psx_set_overlay_hooks(const PsxOverlayHooks* hooks);

void overlay_capture_before_dma(uint32_t address, uint32_t length);
void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* data);
void overlay_bios_activated(void);
int psx_overlay_dispatch(CPUState* cpu, uint32_t target);
int psx_overlay_is_candidate(uint32_t phys);
void psx_overlay_watched_code_write(uint32_t off, uint32_t width);
void psx_overlay_escape_fixup(uint64_t epoch);
int psx_overlay_shadow_thread_switch_bail(void);
void psx_overlay_scheduler_escape_fixup(void);
uint32_t psx_overlay_native_inprogress(void);
uint32_t psx_overlay_resident_crc(uint32_t addr, uint32_t* valid);
int psx_overlay_call_native(CPUState* cpu, uint32_t target);
// Whether psx_overlay_call_native could run target natively: 0 it would
// decline at once (no table or no call_native slot, or call_known says so),
// 1 it may (a table with call_native but no call_known may). No effects.
int psx_overlay_call_known(uint32_t target);
int psx_overlay_fp_enabled(void);
// Dirty-RAM dispatch's offer of a target to native overlay code, seen by
// the register fingerprint log: with the log on and an overlay entry at
// phys, a call a shard function runs is logged at once (native 1); one it
// cannot take leaves entry->interpreted set with the registers it began
// with, and the dispatch logs it (native 0) when its interpreted run ends.
typedef struct PsxOverlayFpEntry {
  int interpreted;
  uint32_t in_regs[34];  // r0-r31, HI, LO
} PsxOverlayFpEntry;
int psx_overlay_dispatch_logged(CPUState* cpu, uint32_t target, uint32_t phys, PsxOverlayFpEntry* entry);
void psx_overlay_fp_log(uint32_t target, const uint32_t* in_regs, const CPUState* cpu, int native);

#ifdef __cplusplus
}
#endif
