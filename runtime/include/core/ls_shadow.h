// Load/store shadow (lockstep recording and replay) and data-shard
// recording, as the bus calls them.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// g_ls_mode (1 recording, 2 replaying), g_ls_replay_active and
// g_ds_recording are declared in psx_cpu.h.
extern int g_ls_suppress_record;

// Replay: returns the recorded value of the read; recording: notes the
// value read.
uint32_t ls_read_hook(uint32_t address, int width, uint32_t value);
void ls_write_hook(uint32_t address, int width, uint32_t value);
void ls_shadow_record_unreplayable(void);
void ls_suppress_begin(void);
void ls_suppress_end(void);
// An exception was entered: a recording that saw one cannot be replayed.
void ls_note_exception_entry(void);
void ls_set_current_pc(uint32_t pc);

// The overlay shadow: record the interpreted run, then replay the native
// one against the trace. Each begin refuses (0) while another user holds
// the trace. record_end: 1 when the trace is complete (no overflow, no store
// that bypassed the hooks). replay_end: 1 when the replay matched and used
// the whole trace; the first mismatch's kind (1 read address, 2 write
// address or kind, 3 write value), pc, address, expected and actual values.
int ls_shadow_record_begin(void);
int ls_shadow_record_end(uint32_t* count, int* saw_exception);
int ls_shadow_replay_begin(void);
int ls_shadow_replay_end(uint32_t* index, int* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual);
void ls_shadow_abort(void);

// ---- Block and function lockstep ----
// Bit 2 (value 4) is set while a block window is set or a function
// lockstep is armed.
extern uint32_t g_psx_debug_block_interest;

// The first divergence the block lockstep found (sticky). kind: 4
// "write-val", 5 "read-addr", 6 "write-addr" (the names of the JSON).
// expected is the interpreter's value (its address for the address kinds),
// actual the compiled code's.
typedef struct LsBlockDivergence {
  uint32_t found, kind, frame, block, pc, addr, expected, actual, reg;
  uint64_t blocks_checked;
} LsBlockDivergence;

// The first divergence the function lockstep found (sticky), and its
// counters. kind: 1 "gpr" (reg names it), 2 "hi", 3 "lo", 4 "pc",
// 5 "write-val", 6 "read-addr", 7 "write-addr", 8 "trace-exhausted",
// 9 "trace-leftover", 10 "path-cap", 11 "unsupported".
typedef struct LsFuncDivergence {
  uint32_t found, kind, frame, entry, pc, addr, expected, actual, reg;
  uint64_t checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
  uint32_t trace_ops, replay_ops, steps;
} LsFuncDivergence;

// The block window in host frames [lo, hi] (hi 0: off); returns the
// block-interest word.
uint32_t ls_set_window(uint32_t lo, uint32_t hi);
void ls_set_record_only(int on);
void ls_func_set_window(uint32_t lo, uint32_t hi);
void ls_func_set_record_only(int on);
// The block-leader hook (called at every block start of compiled code
// while the lockstep wants it); returns cpu.
CPUState* ls_at_leader(uint32_t pc, CPUState* cpu);
// Around a compiled call from interpreted code; ran: the compiled code ran.
void ls_func_enter(uint32_t target, CPUState* cpu);
void ls_func_exit(uint32_t target, CPUState* cpu, int ran);
void ls_get_block_divergence(LsBlockDivergence* out);
void ls_get_func_divergence(LsFuncDivergence* out);
// The records as JSON objects; the length written.
int ls_get_diverge_json(char* buf, int size);
int ls_get_func_json(char* buf, int size);

void ds_note_read(uint32_t address, int width);
void ds_note_write(uint32_t address, int width);
void ds_note_dma_write(void);

#ifdef __cplusplus
}
#endif
