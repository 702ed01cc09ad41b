// The debug floor's recorders on the guest memory bus: every guest store to
// RAM and the scratchpad, every device-register store and load, and the
// RAM read watch. They feed the frame fingerprints, the one-frame access
// record and the write and device rings. The bus calls them through the
// core's hook table (psx_debug.h) only while something is armed
// (g_debug_write_check_armed, g_ram_read_watch_active), so a run without
// the debug server pays one flag test per store.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The hooks (RAM stores arrive as RAM offsets, scratchpad stores as
// 0x1F800000 plus the offset; widths in bytes).
void debug_trace_write_check(uint32_t address, uint32_t old_value, uint32_t new_value, int width);
void debug_trace_write_optional(uint32_t address, uint32_t old_value, uint32_t new_value, int width,
                                uint32_t interest);
void debug_trace_mmio_write(uint32_t address, uint32_t value, int width);
void debug_trace_mmio_read(uint32_t address, uint32_t value, int width);
// The device-register hooks for the bus's own widths (1, 2, 4 bytes).
void debug_trace_mmio_write8(uint32_t address, uint32_t value);
void debug_trace_mmio_write16(uint32_t address, uint32_t value);
void debug_trace_mmio_write32(uint32_t address, uint32_t value);
void debug_trace_mmio_read8(uint32_t address, uint32_t value);
void debug_trace_mmio_read16(uint32_t address, uint32_t value);
void debug_trace_mmio_read32(uint32_t address, uint32_t value);
void debug_trace_ram_read_watch(uint32_t ram_offset, uint32_t value);

// The frame counter s_frame_count moved: the next store the all-writes
// ring takes starts the new frame's row (the bus and generated code append
// the common store themselves and do not look at the counter). Whoever
// changes the counter calls this after; the host frame's advance does
// (debug_server_record_frame).
void debug_trace_frame_moved(void);

// The server's switch: while it listens every store is traced.
void debug_trace_set_server_on(int on);
// Sets the bus's write-check flag from what is armed now.
void debug_trace_rearm(void);

// Start-up of the server: the boot-time switches (PSX_DEBUG_INITIAL_PAD_TYPE,
// PSX_RECORD_FRAME, PSX_READ_WATCH, PSX_CYC_WATCH...), and the rings with
// their default ranges, allocated once and kept across restarts.
void debug_boot_switches(void);
void debug_rings_init(void);
void debug_server_history_init(void);

// Ranges: "lo,hi;lo,hi" with automatic base, bounds masked to 29 bits, lo
// below hi. The count, -1 on a syntax error, -2 when more than capacity.
typedef struct PsxTraceRange {
  uint32_t lo, hi;
} PsxTraceRange;
int psx_debug_parse_trace_ranges(const char* text, PsxTraceRange* out, int capacity);
// PSX_WTRACE_BOOT_RANGES: up to 8 "lo-hi" hexadecimal ranges separated by
// commas. The count, or -1 with the reason in why (96 bytes).
int psx_debug_parse_boot_ranges(const char* text, PsxTraceRange* out, char why[96]);

// The write-interest map (one byte per 4 KiB RAM page of 8 MiB, one for the
// scratchpad): bit 1 transition ring, 2 boot ring, 4 ranged write ring.
void debug_server_write_interest_add(uint32_t lo, uint32_t hi, uint8_t bit);
void debug_server_write_interest_rebuild(void);

#ifdef __cplusplus
}
#endif
