// Operations of the guest execution core that the clock, the bus and the
// dispatcher call, owned by the code-integrity books, the RAM-code
// interpreter, the instruction-cache model, exception entry and the
// segment-miss recorder. Each answers here the way it answers when its
// feature is idle; the modules grow them in place.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Code integrity.
int dirty_ram_is_dirty(uint32_t addr);                        // page must be treated as rewritten
int psx_kernel_bless_dispatchable(uint32_t key);              // kernel body at key equals the ROM
void dirty_ram_reset_for_boot(void);
// Compiled game text write window and the page bitmaps (one bit per 4 KB
// page of the 8 MB RAM array).
extern uint32_t g_psx_text_write_lo;
extern uint32_t g_psx_text_write_hi;
extern uint32_t g_psx_overlay_watch_bitmap[64];
void psx_kernel_bless_reset_for_boot(void);

// RAM-code interpreter and dirty-RAM dispatch.
int dirty_ram_dispatch(CPUState* cpu, uint32_t target, uint32_t ret);  // 0: declined
void dirty_ram_ld_delay_discard(void);
// The dispatch's own safe-point marks start over (the entry poll's count
// of dispatches, the instruction count at the last pump): at power-on and
// after a state is restored, so that neither depends on what ran before.
void dirty_ram_irq_ambient_resync(void);

// Game dispatch tables.
int psx_game_address_in_text(uint32_t address);
// The window psx_game_address_in_text answers for: its physical base and
// size in bytes (0: none), fixed by the linked translation.
extern const uint32_t g_psx_game_text_base, g_psx_game_text_size;
// The ranges are intact compiled text on pages the books hold as untouched
// (no store, no divergence, not foreign): a verdict that holds until the
// next change of g_psx_native_epoch.
int dirty_ram_text_ranges_pristine(const uint32_t* ranges, uint32_t count);
// A change that may turn a verdict of psx_native_call_ok (psx_cpu.h).
void psx_native_epoch_bump(void);
// The debug floor's function trace wants no dispatch it would not see.
int fntrace_dispatch_quiet(void);
// 1 when a word of the game's compiled text at this address lies inside the
// code ranges of some compiled function (code the translation covers).
int psx_game_text_compiled(uint32_t address);
// The native block that holds a word of the game's compiled text: 0 for
// none; otherwise bits 0-15 the block's words from this one to its end,
// and at the block's first word bit 31 set and bits 16-30 the cycles the
// block charges under load timing (without it, one per word).
uint32_t psx_game_block_at(uint32_t pc);
// 1 when a machine resumed at pc (after a state load) takes the path the
// running machine takes from there: pc is no compiled game text, or a row
// whose compiled code is intact, so the dispatcher runs the same compiled
// code; 0 for the middle of a compiled function, whose rest would run in
// the interpreter.
int psx_game_resume_exact(uint32_t pc);

// Segment-miss recorder.
void psx_segment_miss_record_kind(uint32_t requested, uint32_t resolved, uint32_t ra,
                                  uint32_t sp, uint32_t frame, uint32_t kind);
uint64_t psx_segment_miss_count(void);
uint32_t psx_segment_miss_last_resolved(void);

// Instruction-cache model.
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value);

// Exception entry and escapes.
void psx_rfe_escape_check(CPUState* cpu);

// ---- Code-integrity books (4 KB pages of main RAM, 64-word bitmaps) ----
extern uint32_t g_dirty_ram_code_gen;             // generation of the dirty-page state
// The bus's quick filter for stores, g_dirty_ram_store_note_bitmap, and
// dirty_ram_store_wants_note are in psx_cpu.h: generated code tests them.
// Start of the compiled game text and floor of the overlay area (physical).
extern uint32_t g_text_image_lo;
extern uint32_t g_overlay_region_floor;
// One bit per RAM word of 8 MB: any interpreted entry, and the KUSEG, KSEG0
// and KSEG1 entry planes back to back.
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[0x800000u / 4u / 32u];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3u * (0x800000u / 4u / 32u)];

void dirty_ram_mark_executable_range(uint32_t addr, uint32_t len);
int dirty_ram_text_native_ok(uint32_t addr);
// Read-only: 1 when the word at a cached guest address is compiled game text
// whose RAM bytes still equal the bytes it was compiled from (the word
// interpreted there stands for native code); 0 under PSX_FORCE_INTERP, for
// uncached, foreign, diverged or rewritten words and code outside the text.
// Changes no book.
int dirty_ram_text_pristine(uint32_t pc);
// Nonzero while interpreted words can be pristine compiled text at all (a
// reference image is registered and PSX_FORCE_INTERP is off).
extern int g_psx_text_as_compiled_live;
// Ranges are {address, length} pairs, read until count pairs or length 0.
int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count);
int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count, uint32_t ignored);
// Guest addresses (any segment; sorted after masking to 29 bits) whose
// compiled functions are to run interpreted: every function whose code
// ranges hold one is refused by the range checks above and by
// dirty_ram_text_ranges_pristine (and so by every dispatch and direct call)
// until the next call; null or 0 releases them. A function running natively
// when this is called finishes natively.
void dirty_ram_set_interp_sites(const uint32_t* addresses, uint32_t count);
void dirty_ram_clear_image_baseline(void);
void dirty_ram_register_text_image(uint32_t addr, const void* data, uint32_t size);
// Marks the pages where the executable on the disc differs from the
// compiled text; returns the number of foreign pages.
uint32_t dirty_ram_text_note_source_image(const void* data, uint32_t len, uint32_t addr,
                                          const uint32_t* page_crcs, uint32_t page_count,
                                          uint32_t text_addr, uint32_t text_len,
                                          uint32_t* first_page_out);
void dirty_ram_text_bless(uint32_t addr, const void* data, uint32_t len);
void overlay_watch_set_range(uint32_t addr, uint32_t len);
void overlay_watch_clear_range(uint32_t addr, uint32_t len);
uint32_t overlay_watch_pagegen_sum(uint32_t addr, uint32_t len);
uint64_t overlay_watch_pagegen_sum64(uint32_t addr, uint32_t len);
uint32_t overlay_watch_page_gen(uint32_t page);
void overlay_watch_invalidate_after_ram_restore(void);
void dirty_ram_text_guard_resync_after_restore(void);
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n);
// PSX_FORCE_INTERP as read once; the setter replaces the reading (tests).
int dirty_ram_force_interp(void);
void dirty_ram_set_force_interp(int on);
typedef struct PsxTextMismatchRecord {
  uint32_t range_start, range_length, mismatch_address, live_byte, reference_byte;
} PsxTextMismatchRecord;
uint32_t dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word(uint32_t i);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i);
uint32_t dirty_ram_text_foreign_bitmap_word(uint32_t i);
uint32_t dirty_ram_get_bitmap_word_count(void);
uint64_t dirty_ram_text_validation_revision(void);
uint64_t dirty_ram_text_compare_calls(void);
int dirty_ram_text_image_registered(void);
int dirty_ram_text_image_range(uint32_t* lo, uint32_t* hi);
uint32_t dirty_ram_text_foreign_pages(void);
uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_diverged_pages(void);
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, PsxTextMismatchRecord* rec);
// Kernel verdicts: a store at a kernel-window offset, a range note, a restore.
void psx_kernel_bless_note_store(uint32_t off);
// The 4 KB pages of the low 64 KB (bit n: page n) where a store may send a
// verdict back: the window's while kernel bless is on, else none. Each
// change of the answer calls dirty_ram_store_note_pages_changed.
uint32_t psx_kernel_bless_store_pages(void);
void dirty_ram_store_note_pages_changed(void);
void psx_kernel_bless_note_range(uint32_t addr, uint32_t len);
void psx_kernel_bless_forget_verdicts(void);
int psx_kernel_patch_range_ends_at(uint32_t addr);
void psx_kernel_bless_resync_after_restore(void);
int psx_kernel_bless_state(void);  // -1 undecided, 0 off, 1 on
int psx_kernel_bless_table_fits(uint32_t* count, uint32_t* capacity);
// Eight u64: body count, clean, mismatch, native hits, verifies,
// invalidations, patch range count, patch ranges skipped.
void psx_kernel_bless_stats(uint64_t* out);
// Five u64: paranoid flag, checks, bytes compared, stale clean, stale mismatch.
void psx_kernel_bless_paranoid_stats(uint64_t* out);

// ---- Game dispatch tables and compiled-code validity ----
int psx_game_is_function_entry(uint32_t address);
int psx_game_text_native_ok_full(uint32_t address);
// Runs the compiled code for the address; 1 handled (next PC in cpu->pc), 0 declined.
int psx_dispatch_game_compiled(CPUState* cpu, uint32_t address);
extern uint64_t g_game_compiled_dispatches;  // rows run by psx_dispatch_game_compiled
const uint32_t* psx_game_source_page_crc32(uint32_t* count, uint32_t* base, uint32_t* size);
uint32_t psx_text_source_mismatch(const uint8_t* src, uint32_t src_addr, uint32_t src_len,
                                  const uint32_t* page_crcs, uint32_t page_count, uint32_t text_addr,
                                  uint32_t text_len, uint32_t* bitmap, uint32_t bitmap_words,
                                  uint32_t* first_page_out);
typedef struct PsxStaticCallCache {
  const uint32_t* ranges;
  uint32_t count;
  uint64_t revision;
  uint64_t pagegen_sum;
  uint32_t ram_mask;
  int verdict;
} PsxStaticCallCache;
typedef struct PsxStaticCallStats {
  uint64_t checks, cache_hits, full_checks, entries_kind_nonzero, entries_kind_zero;
} PsxStaticCallStats;
int psx_static_code_valid(PsxStaticCallCache* cache, const uint32_t* ranges, uint32_t count, uint32_t address);
void psx_static_call_note_entry(int kind);
void psx_static_call_get_stats(PsxStaticCallStats* out);
// 1 when the program links a translated game (its dispatch rows).
int psx_game_translation_linked(void);
typedef struct PsxKernelPatchRange PsxKernelPatchRange;
int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t n, const uint8_t* ram, const uint8_t* rom,
                         uint32_t ram_base, uint32_t rom_off, uint32_t start, uint32_t end, uint64_t* skipped);
int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t n, uint32_t address);

// ---- Segment-miss recorder ----
typedef struct PsxSegmentMissRecord {
  uint64_t sequence;
  uint32_t requested, resolved, ra, sp, frame, kind;
} PsxSegmentMissRecord;
void psx_segment_miss_record(uint32_t requested, uint32_t resolved, uint32_t ra, uint32_t sp, uint32_t frame);
uint32_t psx_segment_miss_home(uint32_t address, int (*pred)(uint32_t));
uint32_t psx_segment_miss_note(uint32_t address, int (*pred)(uint32_t), uint32_t ra, uint32_t sp, uint32_t frame);
uint64_t psx_segment_miss_total(void);
uint32_t psx_segment_miss_unique(void);
PsxSegmentMissRecord* psx_segment_miss_get(PsxSegmentMissRecord* out, uint32_t n);
const char* psx_segment_miss_kind_name(uint32_t kind);
uint32_t psx_segment_miss_summary(uint32_t* addresses, uint32_t* resolved, uint64_t* counts, uint32_t* kinds,
                                  uint32_t max);
void psx_segment_miss_reset(void);
// -1: this build selects no idle-wait family.
int psx_build_idle_wait_configure(void);

// ---- Dirty-RAM dispatch, interpreter boundary, span runner ----
int dirty_ram_interp_is_active(void);
int psx_exec_phase(void);
extern int g_dirty_interp_active;
extern int g_exec_phase;
extern int g_mixed_depth;
extern int g_nl_exit_code;
extern uint32_t g_dirty_interp_chain_target;
extern uint64_t g_dirty_ram_blocks_run;
extern uint64_t g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_ram_guard_yields;
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint64_t g_dirty_window_dispatches;
extern uint64_t g_pczero_count;
extern uint64_t g_async_rfe_fire_count;
// Read by the freeze watchdog and freeze_check: the interrupt pump's
// count and widest gap, RAM-code runs that reached the sentinel, and the
// first jump to address 0 (where, from where, in an exception, the resume
// latches then).
extern uint64_t g_dirty_pump_count;
extern uint64_t g_dirty_pump_max_gap_insns;
extern uint64_t g_sentinel_reach_dirty;
extern uint32_t g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe;
extern const char* g_dirty_ram_last_unsupported_reason;
extern uint32_t g_dirty_ram_last_unsupported_pc;
extern uint32_t g_dirty_ram_last_unsupported_insn;
typedef struct PsxDirtyPcEntry {
  uint32_t entry_pc;
  uint64_t dispatches, insns, entries;
  uint32_t resident_crc;
  uint8_t resident_crc_valid;
  uint32_t last_entry_ra;
} PsxDirtyPcEntry;
#define PSX_DIRTY_PC_TABLE_ENTRIES 0x40000u
extern PsxDirtyPcEntry g_dirty_ram_pc_table[PSX_DIRTY_PC_TABLE_ENTRIES];
// The slot of a physical address (claimed when free), or null when 128
// probes find neither.
PsxDirtyPcEntry* dirty_ram_pc_table_slot(uint32_t phys);
// The slot of a physical address without claiming one; null when absent.
const PsxDirtyPcEntry* dirty_ram_pc_table_find(uint32_t phys);
int dirty_ram_dispatch_game_direct(void);
// Per-frame entry counters of fixed guest addresses.
typedef struct PsxSiteFrame {
  uint32_t frame, count;
  uint64_t cycle;  // at the frame change
} PsxSiteFrame;
typedef struct PsxSiteCounter {
  PsxSiteFrame history[32];
  uint64_t history_count;
  uint32_t cur_count;
  uint32_t cur_frame;  // 0xFFFFFFFF before the first entry
  uint32_t max_per_frame;
} PsxSiteCounter;
extern PsxSiteCounter g_site_dd954, g_site_dd264, g_site_interp;
void psx_site_counter_note(PsxSiteCounter* c);
// The three counters as JSON members (crash report); returns the length.
uint32_t dirty_ram_re954_json(char* buf, uint32_t size);
// The recursion limit (PSX_RECURSION_LIMIT, default 256, at least 32).
int dirty_ram_recursion_limit(void);

int interp_enter_compiled(CPUState* cpu, uint32_t target);
// Host stack bytes in use on the emulation thread (0 when unknown).
uint32_t interp_host_stack_in_use(void);
int psx_call_contract(CPUState* cpu, uint32_t ret, uint32_t sp_before);
int dirty_ram_pump_boundary(CPUState* cpu, uint32_t pc, uint32_t site);
int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t ret, uint32_t* next_out);
// Host-stack limit of nested compiled calls in bytes (PSX_MIXED_STACK_KB).
uint32_t interp_mixed_stack_limit(void);
// Remembers the caller's stack position as the base of nested calls (done
// by dirty-RAM dispatch when entered from the outermost dispatcher level).
void interp_note_outer_frame(void);
// Call-return ring: 64 records of 24 words for the JALRs whose PC lies in
// [g_callret_lo, g_callret_hi) (armed by the debug server).
extern uint32_t g_callret_ring[64][24];
extern uint64_t g_callret_seq;
extern uint32_t g_callret_lo, g_callret_hi;
int callret_armed(void);
// Installs the call path into the interpreter (done by the first dispatch).
void interp_boundary_install(void);

typedef struct PsxSpanFailure {
  uint32_t reason, pc, entry, end, ra, detail;
  uint64_t insns;
} PsxSpanFailure;
int dirty_ram_run_span(CPUState* cpu, uint32_t lo, uint32_t hi, uint64_t budget);
void dirty_ram_span_get(uint32_t* lo_out, uint32_t* hi_out);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
void dirty_ram_span_last_failure(PsxSpanFailure* out);
// 1 when a span is active and the physical address lies in it.
int dirty_ram_span_contains(uint32_t phys);

// Starvation diagnostics.
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);
void starvation_ring_reset(void);

#ifdef __cplusplus
}
#endif
