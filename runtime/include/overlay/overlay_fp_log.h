// The register fingerprint log of the overlay loader: with PSX_OVERLAY_FP_LOG
// set (read on first use), every native overlay call a call unit runs is
// logged with the registers it began and ended with and their
// fingerprints, into a ring of the newest 65536 records, written out as
// JSON on request. A fingerprint is the complemented CRC-32 of the 33 words
// r1 to r31, HI and LO (little-endian). Emulation thread only.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OVERLAY_FP_REGS 34  // r0 to r31, HI, LO
#define OVERLAY_FP_RING 65536u

int overlay_fp_enabled(void);
// Switches the log (tests and the debug server); the environment is then
// no longer consulted.
void overlay_fp_set_enabled(int on);
void overlay_regs_snap(uint32_t* dst, const CPUState* cpu);
uint32_t overlay_regs_crc(const CPUState* cpu);
// Appends a record (out registers from cpu); returns the out fingerprint.
uint32_t overlay_fp_log(uint32_t target, const uint32_t* in_regs, const CPUState* cpu, int native);
uint64_t overlay_fp_count(void);
// Writes the log as a JSON array; the records written, or all ones when the
// file cannot be written.
uint32_t overlay_loader_write_fp_file(const char* path);

#ifdef __cplusplus
}
#endif
