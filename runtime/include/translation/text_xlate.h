// Text translation while the game runs. Translation tables (every ".toml"
// file of the install's "translations" folder) name the game's Shift-JIS
// records and their translations; the dispatch hook sees the four argument
// registers of every guest call and, where one points at a known record,
// hands the callee a full-width copy of the translation instead. Fixed
// labels, messages and separators are rewritten in RAM every 512th call,
// and pre-drawn text in VRAM after the CPU-to-VRAM uploads that bring its
// pixels. Everything runs on the emulation thread under one mutex; the two
// switches the hook reads first are single bytes read without it.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Start-up: the install root (its "translations" folder; null or empty
// keeps the folder) and the configured language (null or empty keeps
// "en"); PSX_LANG overrides the language, PSX_XLATE_CAPTURE the capture
// switch. Loads every table and writes the "[xlate] loaded" line.
void text_xlate_init(const char* base, const char* lang);
// The language chosen after the launcher (null: empty); reloads when it
// changed.
void text_xlate_set_language(const char* lang);

// The dispatch hook: capture and replacement on a0..a3, and the in-place
// passes every 512th call.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc);
// Nonzero while the hook has work (capture on or replacement armed): every
// guest call must then pass through the dispatcher to be seen.
int text_xlate_wants_dispatch(void);
// The GPU's CPU-to-VRAM commit: the uploaded rectangle in VRAM pixels.
void text_xlate_vram_upload(int x, int y, int w, int h);
// The diagnostics command: "stats" (also for null), "reload", "vpatch",
// "glyph", "todo" (the captured texts no table translates yet), anything
// else lists every captured text. The characters
// written (no NUL); 0 for a null buffer or a size that is not positive.
int text_xlate_debug_json(const char* sub, char* buf, int size);

// A reserved RAM window for replaced text in place of the area 0x900 bytes
// below the guest stack pointer, whose use a callee frame larger than
// 2,304 bytes can overwrite (PSX_XLATE_SCRATCH "addr,size" in hex sets it
// at start-up). size 0 returns to the stack area. 1 when taken; 0 for a
// window outside RAM or smaller than 520 bytes.
int text_xlate_set_scratch_window(uint32_t addr, uint32_t size);

// Tests: forgets every table, the capture map, the counters, the scratch
// ring and the switches read at first use (the language returns to "en",
// the folder to none).
void text_xlate_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
