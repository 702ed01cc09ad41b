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

// The function-entry trace: every dispatched target passes through
// fntrace_record before its native code is looked up.
void fntrace_record(CPUState* cpu, uint32_t target);
// The game's entry (masked to 0x1FFFFFFF; 0 = not configured); the game
// counts as not started afterwards. size is not used.
void fntrace_set_game_range(uint32_t entry, uint32_t size);
int fntrace_is_game_started(void);
// The start test and transition: the game starts when the target is its
// entry, or compiled game text that may run natively is entered. The
// transition runs once per boot, in order: the mark, the game-entry hook,
// the image baseline and low boot scratch cleared, the game-load hook, the
// drive switched to the game's speed.
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t target);
// The transition without the address test.
void fntrace_mark_game_started(CPUState* cpu);
// After a state load: the saved mark; a change to started runs the
// game-load hook only.
void fntrace_restore_game_started(int started);
// Test hook: sets the mark without its actions.
void fntrace_set_game_started(int started);
// Installed by others: the BIOS phase report's entry note and the
// interpreter's preload close-out (null: nothing).
extern void (*g_fntrace_game_entry_hook)(void);
extern void (*g_fntrace_game_load_hook)(void);
// Records written to the armed-function log (0 until its rings exist).
extern uint64_t g_fntrace_seq;
typedef struct FntraceRecord {
  uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
} FntraceRecord;
// Record n of the armed-function log; 0 when it is not held.
int fntrace_ring_get(uint64_t n, FntraceRecord* out);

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
void psx_unknown_dispatch_record(uint32_t target, uint32_t key, uint32_t ra, uint32_t a0,
                                 uint32_t a1);
uint64_t psx_unknown_dispatch_count(void);
uint32_t crash_trace_dispatch_seq_get(void);

#ifdef __cplusplus
}
#endif
