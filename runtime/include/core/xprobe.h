// Boundary-crossing probe. Native overlay code calls back into the
// dispatcher through its service table; each such call crosses between
// native code and the dispatcher and may nest interpreted and compiled
// frames on the host stack. For a list of watched guest targets the probe
// keeps per-frame summaries and a detail ring and can stop the emulation
// when the crossings of a frame or the host stack pass armed thresholds, so
// that a runaway alternation is caught at its onset. Emulation thread only.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_XPROBE_WATCH_MAX 32
#define PSX_XPROBE_SUMMARY_RING 512u
#define PSX_XPROBE_DETAIL_RING 16384u

// Before (after = 0) and after (after = 1) a probed dispatch call.
void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t ret, int after);
// Clears the tripped flag and sets the thresholds (0 or less: off).
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup);
// Replaces the watch list by the addresses in text (null empties it); the
// environment (PSX_XPROBE_WATCH) is no longer consulted.
void dirty_ram_xprobe_watch_set(const char* text);
int dirty_ram_xprobe_watch_get(int index, uint32_t* out);
int dirty_ram_xprobe_watch_count(void);
// The probe's JSON object; the length written.
int dirty_ram_xprobe_json(char* buf, int size);
int dirty_ram_xprobe_tripped(void);

typedef struct PsxXprobeSummary {
  uint32_t frame, crossings, crossings_a954;
  int32_t depth_max;
  uint32_t stack_max_kb;
  uint64_t cycles;
} PsxXprobeSummary;
// The summary ring: records pushed so far, and record i (0 = oldest kept).
uint64_t dirty_ram_xprobe_summary_seq(void);
int dirty_ram_xprobe_summary_at(uint32_t i, PsxXprobeSummary* out);
uint64_t dirty_ram_xprobe_detail_seq(void);

#ifdef __cplusplus
}
#endif
