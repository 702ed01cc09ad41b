// Dispatch histories of the debug floor: the ring of dispatch targets
// nothing could run (fed by the core's psx_unknown_dispatch_record through
// the debug hook table) and the ring of BIOS calls. Rings keep a 64-bit
// count of records ever written; record n is in slot n modulo the capacity.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A dispatch nothing could run: the target as dispatched, its physical
// form, ra, a0, a1 and the frame, in a 65536-entry ring, counted per
// physical address (1024 slots; address 0 marks empty ones and is never
// counted as distinct).
typedef struct PsxUnknownDispatchRecord {
  uint64_t seq;
  uint32_t addr, phys, ra, a0, a1, frame;
} PsxUnknownDispatchRecord;
// The recorder and the count the debug floor offers the core.
void dispatch_history_unknown_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t dispatch_history_unknown_count(void);
uint64_t crash_trace_unknown_seq_get(void);
uint32_t psx_unknown_dispatch_unique_count(void);
uint64_t psx_unknown_dispatch_count_of(uint32_t phys);
// Copies the record in slot index & 0xFFFF into out and returns out.
PsxUnknownDispatchRecord* crash_trace_unknown_get(PsxUnknownDispatchRecord* out, uint64_t index);

// BIOS calls: table and number, the function, the arguments, ra, the
// dispatch key running and whether an exception is being handled, in a
// 65536-entry ring, counted per table and number (2048 slots). The record
// returns the count slot (the last one probed when the table is full).
typedef struct PsxBiosCallRecord {
  uint64_t seq;
  uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
  uint8_t in_exc;
} PsxBiosCallRecord;
uint32_t psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                             uint32_t a3, uint32_t ra);
uint64_t psx_bioscall_seq_get(void);
uint32_t psx_bioscall_unique_count(void);
uint64_t psx_bioscall_count(uint32_t table, uint32_t index);
// The record with sequence n, or null when it is not (or no longer) held.
const PsxBiosCallRecord* psx_bioscall_get(uint64_t n);

#ifdef __cplusplus
}
#endif
