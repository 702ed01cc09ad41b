// Where guest code ran interpreted instead of compiled: the interpreter
// detail report the run report embeds, and the one-line BIOS phase report
// printed once per run. Both read the interpreter's per-address table.
//
// When the game's own code is first entered, the counters so far (mostly
// the BIOS's boot) are moved into the preload snapshot and the table starts
// again, so the report can tell the boot from the game.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx_core_seams.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxInterpCounters {
  uint64_t blocks_run, insns_run, aborts, guard_yields, native_handoffs;
} PsxInterpCounters;

// The place counts of the report: kernel, text, overlay.
typedef struct PsxInterpPlaces {
  uint32_t addresses[3];
  uint64_t hits[3], entries[3];
} PsxInterpPlaces;

typedef struct PsxInterpPreload {
  int32_t game_started;
  uint64_t frame;
  PsxInterpPlaces places;
  PsxInterpCounters counters;
  uint64_t miss[20];  // 10 above the kernel, then 10 in the kernel
} PsxInterpPreload;

typedef struct PsxInterpReportInput {
  int32_t armed;
  uint32_t lo, hi;
  uint64_t native_blocked;
  uint32_t diverged_pages;
  uint64_t exact_mismatches;
  uint32_t mm_range, mm_len, mm_at, mm_live_byte, mm_image_byte;
  uint32_t kernel_end, text_lo, text_hi;
  PsxInterpCounters counters;
  const PsxDirtyPcEntry* table;
  uint32_t rows;
  uint64_t miss[20];
  PsxInterpPreload preload;
} PsxInterpReportInput;

// The snapshot taken at the game's entry.
extern PsxInterpPreload dirty_ram_pc_table_preload;

// The report as JSON into buf: its length, or -1 (buf emptied) when it does
// not fit, size < 1 or a pointer is null.
int psx_interp_report_json(char* buf, int size, const PsxInterpReportInput* in);
const char* psx_interp_miss_reason_name(unsigned reason);
// total - at_entry when started and total >= at_entry, else 0.
uint64_t psx_interp_after_entry(uint64_t total, uint64_t at_entry, int started);
// Copies the counters and the 20 loader-miss counters into the snapshot
// while its game has not started (null sources are skipped).
void psx_interp_preload_counters(PsxInterpPreload* out, const PsxInterpCounters* c, const uint64_t miss[20]);
// Moves every row with a pc and hits into the snapshot's places and clears
// the row's counters, then marks the game started at frame.
void psx_interp_preload_close(PsxDirtyPcEntry* table, unsigned rows, uint32_t kernel_end, uint32_t text_lo,
                              uint32_t text_hi, uint64_t frame, PsxInterpPreload* out);
// The interpreter's game-load step: both of the above on the live table.
void psx_interp_game_loaded(void);
// The report's input from the live machine.
void psx_interp_report_input(PsxInterpReportInput* in);
// Forgets the snapshot (a new boot).
void psx_interp_preload_reset(void);

// ---- The BIOS phase line ----
typedef struct BiosPhaseSummary {
  uint64_t hits[4];
  uint32_t count[4], min[4], max[4];
} BiosPhaseSummary;
// 0 kernel, 1 shell, 2 shell_tail, 3 other, for a masked address.
int bios_phase_place(uint32_t address);
void bios_phase_report_install(void);
void bios_phase_on_game_entry(void);
void bios_phase_on_exit(void);
int bios_phase_format(char* buf, size_t size, const char* end, uint64_t frame, const BiosPhaseSummary* s);
void bios_phase_count_table(const PsxDirtyPcEntry* rows, unsigned count, BiosPhaseSummary* out);
int bios_phase_report_lines(void);

#ifdef __cplusplus
}
#endif
