// Diagnostics as the machine reports them: the words the debug server arms
// and reads, and the entry points the execution core, the devices and
// generated code call (the dispatch trace, store and device-access traces,
// the event and device rings, the card and thread logs, the unknown-dispatch
// ring, the guest's TTY). The core owns the words and the entry points; each entry forwards
// to the debug floor's hook table, which the debug floor installs with
// psx_set_debug_hooks. An empty slot (or no table) means the service is not
// offered: the entry records nothing and answers 0.
//
// Nothing here decides what the machine does: emulation reads only the
// core's own state, the debug server observes through these hooks.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Words owned by the core ----
// Host frames, advanced once per presented frame by the debug server's frame
// record (debug_server_record_frame); device records keep its low 32 bits.
extern uint64_t s_frame_count;
extern uint32_t g_debug_current_func_addr;  // key of the last table row dispatched
extern uint32_t g_psx_last_block;           // never written
extern uint64_t g_dispatch_static_hits;
// The CPU record kept for diagnostics (transfer histories, the debug server).
extern CPUState* debug_cpu_ptr;
// Armed by the debug server; while clear the matching hook is not called.
extern int g_ram_read_watch_active;
extern int g_parity_trace_armed;
extern int g_card_data_write_armed;
// Set while the debug server watches stores (write breakpoints, memory-card
// data areas); the bus calls debug_server_trace_write_check only then.
extern int g_debug_write_check_armed;
// Set while a debugger asked to see every guest store and device access
// one by one (a frame's access record): the wait skip then runs each pass.
// The histories the listening server keeps for the whole run do not ask
// that; a skipped pass only rewrites what memory held.
extern int g_debug_store_watch_exact;
// Set while the debug server records device-register accesses; the bus
// calls g_psx_mmio_write_trace only then (loads: g_psx_mmio_read_gate).
extern int g_debug_mmio_trace_armed;
// Set while the function trace wants every guest call and return: code
// that calls, jumps or returns without the dispatcher reports through
// debug_server_log_call_entry_cpu and debug_server_log_transfer_cpu only
// then.
extern int g_debug_call_entry_armed;

// ---- The debug floor's hook table ----
typedef struct PsxDebugHooks {
  void (*server_poll)(void);
  void (*server_wait_if_paused)(void);
  // Nonzero while server_poll may act (the server runs); it starts and
  // stops on the emulation thread.
  int (*server_running)(void);
  void (*fntrace_record)(CPUState* cpu, uint32_t target);
  // Nonzero while fntrace_record would do nothing with a dispatch of
  // compiled game code (no observer, nothing armed, the game started).
  int (*fntrace_quiet)(void);
  void (*trace_dispatch)(uint32_t key);
  void (*trace_write_check)(uint32_t address, uint32_t old_value, uint32_t new_value, int width);
  void (*trace_ram_read_watch)(uint32_t ram_offset, uint32_t value);
  void (*trace_mmio_read)(uint32_t address, uint32_t value, int width);
  void (*trace_mmio_write)(uint32_t address, uint32_t value, int width);
  // The same for one access width each, 1, 2 and 4 bytes in slots 0, 1
  // and 2 (the bus's own); an empty slot falls back to the call above.
  void (*trace_mmio_read_sized[3])(uint32_t address, uint32_t value);
  void (*trace_mmio_write_sized[3])(uint32_t address, uint32_t value);
  void (*parity_trace_note_write)(uint32_t ram_offset, int width, uint32_t pc);
  void (*card_data_writes_check)(uint32_t ram_offset, uint32_t value, int width);
  void (*card_data_writes_arm)(uint8_t byte, uint32_t card_state, uint32_t data_index, uint32_t slot);
  void (*card_read_summary_record)(uint32_t slot, uint8_t command, uint32_t frame, uint8_t checksum,
                                   uint32_t data_index, const uint8_t* frame_buffer);
  void (*log_sio_write)(uint32_t address, uint32_t value, int size);
  void (*log_thread_event)(int kind, CPUState* cpu, uint32_t a, uint32_t b, uint32_t pc);
  void (*log_restore_event)(int kind, uint32_t pc, int code);
  void (*event_ring_record)(int kind, uint32_t value);
  void (*event_ring_record_aux)(int kind, uint32_t tag, uint32_t value);
  int (*device_trace_note)(int source, int arg);
  void (*gpu_timeline_note)(int kind, uint32_t a, uint32_t b);
  void (*unknown_dispatch_record)(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
  uint64_t (*unknown_dispatch_count)(void);
  uint32_t (*crash_trace_dispatch_seq)(void);
  uint32_t (*crash_trace_dispatch_ring)(uint32_t index);
  uint64_t (*host_clock_ns)(void);
  void (*guest_tty_putchar)(int ch);
  // A guest call made without the dispatcher (interpreted code's JAL and
  // JALR), reported by the code that makes it while g_debug_call_entry_armed.
  void (*log_call_entry)(CPUState* cpu, uint32_t func);
  // A transfer to target made without the dispatcher that may end a call
  // (see debug_server_log_transfer_cpu).
  void (*log_transfer)(CPUState* cpu, uint32_t target, int returned);
} PsxDebugHooks;

// Installs the table (null: none). The table must outlive its use.
void psx_set_debug_hooks(const PsxDebugHooks* hooks);
// The table installed (null: none).
const PsxDebugHooks* psx_debug_hooks(void);

// ---- Entry points (each forwards to its slot) ----
// Sets debug_cpu_ptr and installs the guest cycle profile (null: removes
// the profile's sample hook).
void debug_server_set_cpu(CPUState* cpu);
void debug_server_poll(void);
void debug_server_wait_if_paused(void);
// Nonzero while debug_server_poll and debug_server_wait_if_paused would do
// nothing (no server, or one that does not run); it changes only in calls
// made on the emulation thread.
int debug_server_poll_idle(void);

void fntrace_record(CPUState* cpu, uint32_t target);
// The table's fntrace_record and trace_dispatch slots as installed (null:
// none), for the dispatcher, which calls them without the entry points'
// look into the table (the table is read at install, as for the traces
// of device registers below).
extern void (*g_psx_fntrace_record)(CPUState* cpu, uint32_t target);
extern void (*g_psx_trace_dispatch)(uint32_t key);
// A call of func about to run without the dispatcher (see
// g_debug_call_entry_armed).
void debug_server_log_call_entry_cpu(CPUState* cpu, uint32_t func);
// A transfer to target made without the dispatcher (see
// g_debug_call_entry_armed), the registers as the code at target finds
// them: returned 0, a jump (interpreted code's J and JR), which the trace
// takes as the dispatcher would take a dispatch of target (a return when
// target is the return address register, a tail call when it enters a
// function); returned 1, the call made with return address target has come
// back there (a nested dispatch or the interpreter's call hook saw it
// complete).
void debug_server_log_transfer_cpu(CPUState* cpu, uint32_t target, int returned);
// The game-started mark: set once the boot shell has handed over to the
// game. The core keeps it; the bus guards and the dispatcher read it.
int fntrace_is_game_started(void);
// The mark itself (0 or 1), for readers on the dispatch path; written
// only by fntrace_set_game_started.
extern int g_fntrace_game_started;
// Test and restore hook: sets the game-started mark without its actions.
void fntrace_set_game_started(int started);

void debug_server_trace_write_check(uint32_t address, uint32_t old_value, uint32_t new_value,
                                    int width);
void debug_server_trace_ram_read_watch(uint32_t ram_offset, uint32_t value);
// The device-register traces as the debug floor installed them (routines
// that do nothing without one), one per access width, 1, 2 and 4 bytes in
// slots 0, 1 and 2: the bus calls them through these pointers, one load
// and an indirect call.
extern void (*g_psx_mmio_read_trace[3])(uint32_t address, uint32_t value);
extern void (*g_psx_mmio_write_trace[3])(uint32_t address, uint32_t value);
// Which device-register loads the read trace wants to see: a byte per
// address of the device window (PSX_MMIO_GATE_BASE and the
// PSX_MMIO_GATE_BYTES after it) with bit 0, 1 or 2 set when a load of 1, 2
// or 4 bytes starting there is to be handed over; a load outside the window
// always is. Null while no load is traced (the bus's one test then); the
// debug floor sets it with g_debug_mmio_trace_armed.
#define PSX_MMIO_GATE_BASE 0x1F801000u
#define PSX_MMIO_GATE_BYTES 0x3000u
extern const uint8_t* g_psx_mmio_read_gate;
// The core's gate that hands over every load (the gate's first value).
const uint8_t* psx_mmio_read_gate_all(void);
void debug_server_trace_dispatch(uint32_t key);
void parity_trace_note_write(uint32_t ram_offset, int width, uint32_t pc);
int parity_trace_is_armed(void);
void card_data_writes_check(uint32_t ram_offset, uint32_t value, int width);
// Memory-card tracing hooks of the debug server.
void card_data_writes_arm(uint8_t byte, uint32_t card_state, uint32_t data_index, uint32_t slot);
void card_read_summary_record(uint32_t slot, uint8_t command, uint32_t frame, uint8_t checksum,
                              uint32_t data_index, const uint8_t* frame_buffer);
// SIO write hook of the debug server.
void debug_server_log_sio_write(uint32_t address, uint32_t value, int size);
void debug_server_log_thread_event(int kind, CPUState* cpu, uint32_t a, uint32_t b, uint32_t pc);
void debug_server_log_restore_event(int kind, uint32_t pc, int code);

void event_ring_record(int kind, uint32_t value);
void event_ring_record_aux(int kind, uint32_t tag, uint32_t value);
int device_trace_note(int source, int arg);
// GPU timeline ring (diagnostics): kind 4 list start, 5 list end.
void gpu_timeline_note(int kind, uint32_t a, uint32_t b);
// A dispatch nothing could run: the target as dispatched, its physical
// form, ra, a0 and a1 (the debug floor's dispatch histories keep them).
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t psx_unknown_dispatch_count(void);  // records ever written
// The recent-dispatch ring (no writer in this build: its count is 0).
uint32_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint32_t index);
// A byte the guest stored to the expansion-2 serial transmit register
// (0x1F802023): a character of the guest's TTY (debug/guest_tty.h).
void psx_guest_tty_putchar(int ch);
// The host's monotonic clock in nanoseconds for diagnostic records (burst
// and hold timings); 0 when the debug floor offers no clock. The machine
// never decides anything by it.
uint64_t debug_host_clock_ns(void);

#ifdef __cplusplus
}
#endif
