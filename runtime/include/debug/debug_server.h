// The debug floor: what it offers the machine, start-up and the host frame.
//
// The debug server listens on 127.0.0.1 only, and only when asked for
// (PSX_DEBUG_SERVER=1, or the request flag below). Each connection carries
// one request line and gets its reply lines; every command runs on the
// emulation thread inside debug_server_poll, which the host frame, the
// interpreter and the interrupt safe point call. The I/O thread
// "psx-dbg-io" answers {"cmd":"ping"} itself, also while emulation does
// not poll, and gives a request up after 30 seconds with the busy reply
// {"ok":false,"err":"emu busy or frozen"}. A connection whose request line
// is not finished within 30 seconds is closed, so that the next client is
// served.
//
// With PSX_DEBUG_TOKEN_FILE naming a file, the server writes a fresh random
// token there (mode 0600) when it starts, and answers only requests that
// carry it as "token":"...".
#pragma once

#include <stdint.h>

#include "debug/debug_host.h"

#ifdef __cplusplus
extern "C" {
#endif

// Installs the debug floor's hook table in the core (psx_debug.h) and the
// fatal stop's services (base/fatal.h).
void debug_install(void);

// ---- Enable policy ----
// Stores the request flag (on != 0) and returns it.
int debug_server_request(int on);
// PSX_DEBUG_SERVER "0" (exactly) says off and "1" says on; anything else
// leaves the decision to the request flag.
int debug_server_requested(void);
// Starts or stops the server by that decision. Start-up calls it once.
void debug_server_apply_request(int port);

// ---- Transport ----
// Starts the server on 127.0.0.1:port (a port of 0 or less keeps the
// previous one, 4370 at first). Logs "tavrun: debug server LISTENING on
// 127.0.0.1:%d". Nothing changes while it already listens.
void debug_server_init(int port);
// Stops it (ends the I/O thread, closes the socket). Returns 0.
int debug_server_shutdown(void);
// Each non-null pointer gets: listening, the port, the last start error.
void debug_server_get_status(int* listening, int* port, int* error);
int debug_server_is_connected(void);
uint64_t debug_server_get_tcp_stall_ms(void);
// Clients whose request line was not finished within 30 seconds of the
// connection: each was closed with a line on stderr.
int debug_server_get_tcp_drops(void);
// The I/O thread's clock (milliseconds) for that limit; null: the system's.
void debug_server_set_io_clock(uint64_t (*milliseconds)(void));
// The routine the quit command runs before the process ends.
void debug_server_set_shutdown_callback(void (*shutdown)(void));
// General registers 31 and 29 of the recorded CPU (0 without one).
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);
// Movie quiet: while a movie plays (and PSX_DEBUG_FMV_QUIET does not begin
// with "0"), the per-frame fingerprints and traces only count.
int debug_server_set_fmv_quiet(int movie_active);
int debug_server_fmv_quiet(void);

// ---- The host frame's records ----
// Once per vblank present, after the poll: records the frame history,
// advances the host frame counter s_frame_count by one, and writes the
// frame's fingerprint.
void debug_server_record_frame(void);
// The fingerprint ring's entry of the frame (debug_server_record_frame
// calls it; exposed for the host frame of later builds).
void debug_server_history_frame(void);
// After a save state was loaded: releases an input route waiting for it and
// restarts the fingerprints when that was armed. 1 when they restarted.
uint32_t debug_server_note_savestate_loaded(void);

// ---- Input override (read by the host frame) ----
// The port-1 / port-2 pad word the debug client injects this frame, or a
// negative value for none. Called once per host frame (timed overrides and
// routes count down here).
int32_t debug_server_get_input_override(void);
int32_t debug_server_get_input_override_port2(void);
int debug_server_input_override_active(void);
// The host controller layer: 0 when off, else 1 with the non-null outputs.
int debug_server_get_host_pad(uint16_t* buttons, uint8_t axes[4], uint8_t* lt, uint8_t* rt);
int debug_server_get_axis_override(uint8_t out[4]);
int debug_server_get_trigger_override(uint8_t* lt, uint8_t* rt);
int debug_server_get_pad_type_override(void);
int debug_server_get_pad_connected_override(int port_index);
int debug_server_turbo_enabled(void);

#ifdef __cplusplus
}
#endif
