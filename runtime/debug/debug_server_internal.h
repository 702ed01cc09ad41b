// What the debug server's own files share: the reply buffer behind the
// writers, the running-command flag, guest memory as the commands see it
// and the host services start-up installs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "debug/debug_host.h"
#include "psx_cpu.h"

// ---- The command table (debug_commands.cpp): every family, null-ended ----
struct DebugCommand;
extern const DebugCommand* const s_command_families[];

// ---- Reply buffer (debug_protocol.cpp) ----
void debug_reply_begin();
void debug_reply_end();
void debug_run_request(const char* line);
const char* debug_reply_data(size_t* length);
void debug_reply_release();
bool debug_reply_reserve_start();
void debug_reply_spoil();

// ---- Server state (debug_server.cpp) ----
int debug_server_in_command();
void debug_server_set_in_command(int on);
// 1 while the server listens.
int debug_server_listening();
// Asks the server to end the process once the reply of the running
// command has reached its client (the quit command).
void debug_server_quit_after_reply();

// ---- Guest memory for the commands (debug_commands.cpp) ----
// Guest memory read without side effects: RAM (with its mirrors), the
// scratchpad and the BIOS ROM as stored; device registers and everything
// else read 0.
uint8_t debug_peek_byte(uint32_t address);
uint32_t debug_peek_word(uint32_t address);
// len bytes from address as two lower-case hexadecimal digits each.
class DebugText;
void debug_peek_hex(uint32_t address, uint32_t len, DebugText* out);
// write_bulk's strict parse and store: null when written, else the error
// text; nothing is written unless every check passes.
const char* debug_bulk_write(const char* line);
// The CPU record the server reads (debug_cpu_ptr), or null.
CPUState* debug_cpu();

// ---- Host services (debug_server.cpp) ----
const DebugHostHooks* debug_host();

// ---- Input (debug_input.cpp) ----
// A route waiting for a state load starts from its first step.
void debug_input_route_release_load();
// PSX_DEBUG_INITIAL_PAD_TYPE at server start.
void debug_input_set_initial_pad_type(int type);

// ---- EvCB walk ring (irq_commands.cpp) ----
// A snapshot of the BIOS's event table at the entry (exit 0) or the
// return (exit 1) of a call of its event functions; fn_entry_seq is the
// call's record in the function entry ring. unwound: a call noted at its
// entry ended without a return seen.
void evcb_walk_note(const CPUState* cpu, uint64_t fn_entry_seq, int exit);
void evcb_walk_unwound();

// ---- Function-entry trace (fntrace_commands.cpp) ----
// PSX_FN_FILTER and PSX_FNTRACE_ARM at server start.
void debug_fntrace_boot();

// ---- Event ring and device trace (event_ring.cpp) ----
void debug_device_trace_boot();
void event_ring_record_impl(int kind, uint32_t detail);
void event_ring_record_aux_impl(int kind, uint32_t detail, uint32_t aux);
int device_trace_note_impl(int source, int detail);

// ---- Device-register traces (device_access_trace.cpp) ----
// PSX_READ_WATCH at server start.
void debug_read_watch_boot();

// ---- Display ring (display_ring.cpp): once per host frame ----
void debug_server_record_display_frame();

// ---- Memory-card recorders (card_commands.cpp) ----
void debug_card_trace_note(uint32_t addr, uint32_t old_word, uint32_t new_word, int width);
void debug_card_read_summary_record(uint32_t slot, uint8_t cmd, uint32_t sector, uint8_t checksum,
                                    uint32_t data_idx, const uint8_t* data);
void debug_card_data_writes_arm(uint8_t value, uint32_t state, uint32_t idx, uint32_t slot);
void debug_card_data_writes_check(uint32_t addr, uint32_t value, int width);
// ---- Parity trace (parity_trace.cpp) ----
void parity_trace_dispatch(const CPUState* cpu, uint32_t target);
extern "C" void parity_trace_note_write_impl(uint32_t addr, int size, uint32_t pc);
// PSX_PARITY_TRACE at start-up.
void debug_parity_boot();

// ---- Dirty break (capture_commands.cpp) ----
int debug_server_dirty_break_maybe_pause(uint32_t target, const CPUState* cpu);

// ---- The call-entry profile ----
// It has no producer in this build; the command and the run report give
// its constant form.
inline constexpr char kDebugCeProfileJson[] =
    "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,\"base\":"
    "\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";

// ---- Output files ----
// The folder that holds every file a client names ("debug_dumps" in the
// working folder); a name must stay below it (plat_path_stays_below).
inline const char* debug_dumps_folder() { return "debug_dumps"; }

// ---- Text helpers ----
// "0x%08X"-style hexadecimal of n digits, lower or upper case, into out.
void debug_hex_bytes(char* out, const uint8_t* data, size_t n);

// ---- Byte records of the core's rings ----
inline uint32_t debug_rec32(const uint8_t* rec, unsigned off) {
  uint32_t v;
  __builtin_memcpy(&v, rec + off, 4);
  return v;
}
inline uint64_t debug_rec64(const uint8_t* rec, unsigned off) {
  uint64_t v;
  __builtin_memcpy(&v, rec + off, 8);
  return v;
}

// ---- Device rings (the device command families) ----
// The oldest sequence a ring of size slots still holds after total records.
inline uint64_t debug_ring_oldest(uint64_t total, uint64_t size) { return total >= size ? total - size : 0; }
// A record's frame against a request's bounds: only a bound >= 0 limits.
inline bool debug_frame_in_bounds(int64_t frame, int lo, int hi) {
  return (lo < 0 || frame >= lo) && (hi < 0 || frame <= hi);
}
