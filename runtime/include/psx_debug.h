// Diagnostics that the execution core reports to and reads from: the
// dispatch trace, store and device-access trace hooks, the event and device
// rings and the shared diagnostic words. No debug server is attached here;
// every hook records nothing while its flag is clear.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

extern uint64_t s_frame_count;              // host frames
extern uint32_t g_debug_current_func_addr;  // key of the last table row dispatched
extern uint32_t g_psx_last_block;           // never written
extern uint64_t g_dispatch_static_hits;
extern CPUState* debug_cpu_ptr;
extern int g_ram_read_watch_active;
extern int g_parity_trace_armed;
extern int g_card_data_write_armed;
// Set while the debug server watches stores (write breakpoints, memory-card
// data areas); the bus calls debug_server_trace_write_check only then.
extern int g_debug_write_check_armed;

void debug_server_set_cpu(CPUState* cpu);
void debug_server_poll(void);
void debug_server_wait_if_paused(void);

void fntrace_record(CPUState* cpu, uint32_t target);
int fntrace_is_game_started(void);
void fntrace_mark_game_started(void);
// Test and restore hook: sets the game-started mark without its actions.
void fntrace_set_game_started(int started);

void debug_server_trace_write_check(uint32_t address, uint32_t old_value, uint32_t new_value,
                                    int width);
void debug_server_trace_ram_read_watch(uint32_t ram_offset, uint32_t value);
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, int width);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, int width);
void debug_server_trace_dispatch(uint32_t key);
void parity_trace_note_write(uint32_t ram_offset, int width, uint32_t pc);
int parity_trace_is_armed(void);
void card_data_writes_check(uint32_t ram_offset, uint32_t value, int width);

void event_ring_record(int kind, uint32_t value);
void event_ring_record_aux(int kind, uint32_t tag, uint32_t value);
int device_trace_note(int source, int arg);
// Dispatch histories. A dispatch nothing could run: the target as
// dispatched, its physical form, ra, a0, a1 and the frame, in a 65536-entry
// ring, counted per physical address (1024 slots; address 0 marks empty
// ones and is never counted as distinct).
typedef struct PsxUnknownDispatchRecord {
  uint64_t seq;
  uint32_t addr, phys, ra, a0, a1, frame;
} PsxUnknownDispatchRecord;
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t psx_unknown_dispatch_count(void);  // records ever written
uint64_t crash_trace_unknown_seq_get(void);
uint32_t psx_unknown_dispatch_unique_count(void);
uint64_t psx_unknown_dispatch_count_of(uint32_t phys);
// Copies the record in slot index & 0xFFFF into out and returns out.
PsxUnknownDispatchRecord* crash_trace_unknown_get(PsxUnknownDispatchRecord* out, uint64_t index);
// The recent-dispatch ring has no writer: its count is always 0.
uint32_t crash_trace_dispatch_seq_get(void);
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

// Guest TTY: the bytes of the expansion-2 serial transmit register
// (0x1F802023). putchar keeps each byte in a 64 KiB ring and prints whole
// lines on standard error as "tty: ...". snapshot copies the newest
// min(size, 65536, total) bytes, oldest first (buf may be null), stores
// the total ever put, and returns the count.
void psx_guest_tty_putchar(int ch);
uint32_t psx_guest_tty_snapshot(uint8_t* buf, uint32_t size, uint64_t* total_out);
void psx_guest_tty_reset(void);

#ifdef __cplusplus
}
#endif
