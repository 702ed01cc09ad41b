// The freeze dump's sections, each written by the module that owns its
// ring. A writer runs on the watchdog's (or a crashing) thread while the
// emulation goes on, reads every field on its own without a lock, and
// prints one JSON array ("[]" when there is nothing) of at most limit rows,
// oldest first. A null stream prints nothing.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

void debug_server_freeze_dump_wtrace_all_json(FILE* f, uint32_t limit);
void debug_server_freeze_dump_wtrace_json(FILE* f, uint32_t limit);
void debug_server_freeze_dump_frame_history_json(FILE* f, uint32_t limit);
void debug_server_freeze_dump_sio_pc_json(FILE* f, uint32_t limit);
void debug_server_freeze_dump_thread_trace_json(FILE* f, uint32_t limit);
void debug_server_freeze_dump_restore_trace_json(FILE* f, uint32_t limit);
void debug_server_freeze_dump_fn_entry_json(FILE* f, uint32_t limit);
void debug_server_freeze_dump_dirty_block_json(FILE* f, uint32_t limit);

#ifdef __cplusplus
}
#endif

// A word of emulation state read from another thread: whole, never torn,
// but not ordered against its neighbours.
template <typename T>
inline T dbg_load(const T& v) {
  return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
