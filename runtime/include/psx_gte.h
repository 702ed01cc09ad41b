// The geometry engine (COP2, the GTE) on the guest register record.
//
// The 32 data and 32 control registers live in CPUState (gte_data,
// gte_ctrl) and are the only persistent register state. Between commands the
// words hold canonical form, so a plain read of a word is what MFC2/CFC2
// returns:
//   data  1/3/5 VZ0-VZ2, 8-11 IR0-IR3   sign-extended from 16 bits
//   data  7 OTZ, 16-19 SZ0-SZ3          zero-extended from 16 bits
//   data 15 SXYP = SXY2, 28 IRGB = 29 ORGB = packed colour of IR1-IR3,
//   data 31 LZCR = leading-bit count of 30 LZCS
//   ctrl 4 RT33, 12 L33, 20 LB3, 26 H, 27 DQA, 29 ZSF3, 30 ZSF4
//                                        sign-extended from 16 bits
//   ctrl 31 FLAG: bits 12-30 as computed, 0-11 zero, 31 the error summary
//
// Every routine runs on the emulation thread. Register indices are unsigned
// and only their low 8 bits count; 32-255 read as 0 and writes are ignored.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs one command (the low 25 bits of the COP2 instruction) and records
// when its result is ready (psx_gte_set with the command's latency).
// An unassigned command number is a fatal stop naming the command.
void gte_execute(CPUState* cpu, uint32_t command);
// The same without the timing step.
void psx_hle_gte_execute(CPUState* cpu, uint32_t command);
// The command started at cycle now by a caller that holds the clock and
// knows the engine idle (now at or past its ready cycle), no charge pending
// and the cycle scale 1.0: what gte_execute does then, with the ready cycle
// counted from now.
void gte_execute_ready(CPUState* cpu, uint32_t command, uint64_t now);

uint32_t gte_read_data(CPUState* cpu, uint32_t index);                 // MFC2
uint32_t gte_read_ctrl(CPUState* cpu, uint32_t index);                 // CFC2
void gte_write_data(CPUState* cpu, uint32_t index, uint32_t value);    // MTC2, LWC2
void gte_write_ctrl(CPUState* cpu, uint32_t index, uint32_t value);    // CTC2

// Brings register words restored from a save state (or edited from outside)
// into canonical form and invalidates the precision timeline.
void gte_canonicalize_cpu_state(CPUState* cpu);

// Command counter; not kept in this build (always 0).
uint64_t gte_get_exec_count(void);

// Replay span around the overlay loader's second (shadow) run of guest
// code: results are computed as usual, precision-geometry side effects are
// suppressed. begin returns 1, or 0 (doing nothing) when a span is open;
// end closes the open span and does nothing when none is open.
int32_t gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);

// ---- Precision timeline (correction generation, speculation spans) ----
void gte_precision_timeline_invalidate(void);
void gte_precision_speculative_begin(void);
// Ends one speculation span; harmless without a matching begin.
void gte_precision_speculative_end(void);
void gte_precision_tracking_set(int32_t on);
// SWC2 hook: called after the bus store of data register `reg` to `address`.
void gte_precision_store_word(uint32_t address, uint32_t reg);
void gte_precision_invalidate_word(void);
// Precise position (16.16) and depth of a packet word stored from the
// engine; any output may be null. 0 while precision geometry has nothing
// for the word, or inside a speculation span (outputs untouched).
int32_t gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16,
                                uint16_t* depth);

// ---- Projection enhancements (set by the host's widescreen refresh) ----
// Field of view: both > 0 scale H by num/den, otherwise 1:1.
void gte_set_fov_scale(int32_t num, int32_t den);
// Display aspect w:h: both > 0 squash x by (4h):(3w) reduced; otherwise 1:1.
// 16:9 squashes by 3/4, 4:3 not at all.
void gte_set_display_aspect(int32_t w, int32_t h);
void gte_get_projection(int32_t* h_num, int32_t* h_den, int32_t* xnum, int32_t* xden);

// Near and far geometry. A projection whose SZ3 is at or above the far
// threshold (900 at start) counts as far. With suppression only near
// geometry is squashed. Returns the new setting (0/1).
int32_t gte_ws_set_suppress(int32_t on);
void gte_ws_set_far_threshold(int32_t threshold);
int32_t gte_ws_get_far_threshold(void);
// Depth statistics of the projections that reached the near/far test since
// the last read; each non-null output receives one (min is 0 when n is 0),
// then they restart.
void gte_ws_get_sz_stats(int32_t* min, int32_t* max, uint32_t* n, uint32_t* far);
// Sky-dome widening: far geometry from a configured call site (and far
// geometry that suppression leaves unsquashed) is widened by (3 num):(4 den)
// when num:den is wider than 4:3, while the frame is not presented 4:3.
void gte_ws_set_dome_expand(int32_t on, int32_t num, int32_t den);
// The guest call sites (JAL addresses, masked to 29 bits) whose routines
// draw the sky dome; the first 32 are kept.
void gte_ws_configure_dome_sites(const uint32_t* sites, int32_t n);
// The dome probe records, per return address of the issuing routine, how
// many projections reached at least the threshold (4000 at start) and the
// largest SZ3. Switching on clears the 48 slots; a positive threshold
// replaces the current one. The dump copies the used slots in slot order,
// at most capacity, and returns their number.
void gte_dome_probe(int32_t on, int32_t threshold);
int32_t gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, int32_t* max_sz, int32_t capacity);

// The widescreen engine as the perspective transforms tell it (a sibling
// module; start-up installs the table). Empty slots: nothing recorded, the
// frame presented 4:3.
typedef struct GteWidescreenHooks {
  void (*note_project)(uint32_t count);
  void (*note_sxy)(int32_t sx, int32_t sy);
  int (*present_native_43)(void);
} GteWidescreenHooks;
void gte_set_widescreen_hooks(const GteWidescreenHooks* hooks);

// Checkpoint of the precision timeline around a pass that is undone
// afterwards (nested; the outermost rollback restores the correction table,
// the generation and precision geometry's shadows, or invalidates them when
// that cannot be exact).
void gte_precision_checkpoint_begin(void);
void gte_precision_checkpoint_rollback(void);

// Services of higher floors the precision side uses; every slot optional.
typedef struct GtePrecisionHostHooks {
  // Geometry correction was switched: the GPU core re-decides whether it
  // needs precise geometry.
  void (*correction_changed)(void);
  // The mod GPU-DMA memory window holds [address, address + len).
  int (*gpu_dma_memory_contains)(uint32_t address, uint32_t len);
} GtePrecisionHostHooks;
void gte_set_precision_host_hooks(const GtePrecisionHostHooks* hooks);

// Geometry correction: sub-pixel screen positions remembered by pixel.
void gte_geometry_correction_set(int32_t on);
int gte_geometry_correction_enabled(void);
uint32_t gte_geometry_correction_hits(void);
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* unrecorded, uint32_t* ambiguous);
// 1 and the 16.16 position recorded under the SXY word's pixel; the probe
// counts nothing.
int32_t gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y);
int32_t gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y);

// Diagnostic rings of the engine; not kept in this build: the totals are 0
// and the dumps write an empty string and report no entries.
uint64_t gte_rtp_ring_total(void);
uint64_t gte_latch_total(void);
uint64_t gte_intpl_ring_total(void);
int32_t gte_rtp_ring_dump_json(char* buffer, int32_t size, int32_t count, int32_t newest);
int32_t gte_latch_dump_json(char* buffer, int32_t size, int32_t count);
int32_t gte_intpl_ring_dump_json(char* buffer, int32_t size, int32_t count, int32_t newest, int32_t offset);
int32_t gte_fstat_dump_json(char* buffer, int32_t size, int32_t frames);

// ---- NCLIP sign queries ----
// Sign (-1, 0, 1) that a guest branch on an NCLIP result should use; the
// plain sign of value unless a precise sign was latched for that result.
int32_t gte_nclip_exact_sign(int32_t value, uint32_t site);
// 1 when a zero NCLIP result should count as front-facing: only with the
// widescreen engine's precise NCLIP and an exact precise triangle.
int32_t gte_nclip_zero_positive(int32_t value, uint32_t site);
// 1 and the precise sign in *sign when the last (previous) NCLIP latched a
// precise sign for value and its X was clamped at the screen edge; else 0
// and *sign untouched.
int32_t gte_nclip_native_wide_sign(int32_t value, int32_t* sign);
int32_t gte_nclip_native_wide_previous_sign(int32_t value, int32_t* sign);
void gte_nclip_exact_set_enabled(int32_t on);
int32_t gte_nclip_exact_enabled(void);

// NCLIP statistics for diagnosis. A record per guest site of the sign
// queries (changed: answers the precise sign altered; other: calls without
// usable precise data) and per guest function of the precise NCLIPs
// (changed: native and precise sign disagree; other: a coordinate at a
// screen limit). key 0 is a free slot; frame is the host frame number of
// the last update.
typedef struct GteNclipStat {
  uint32_t key, total, changed, other, frame;
} GteNclipStat;

// Each non-null output receives its counter (never reset).
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
// Copy the used records in slot order, at most capacity; return the count.
int32_t gte_nclip_site_stats(GteNclipStat* out, int32_t capacity);
int32_t gte_nclip_func_stats(GteNclipStat* out, int32_t capacity);
// Clears both tables and their dropped counts.
void gte_nclip_stats_reset(void);

#ifdef __cplusplus
}
#endif
