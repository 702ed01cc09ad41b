// The function-entry trace and the game-start transition. Every dispatched
// guest target reaches fntrace_record_dispatch through the core's
// fntrace_record (the debug floor's hook table); the core keeps the
// game-started mark itself (psx_debug.h).
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// The recorder the debug floor installs for fntrace_record.
void fntrace_record_dispatch(CPUState* cpu, uint32_t target);
// Nonzero while fntrace_record_dispatch does nothing for a dispatch of
// compiled game code; the core's direct calls between game functions rest
// on it (every change of the answer bumps psx_native_epoch_bump).
int fntrace_dispatch_quiet_impl(void);
// The game's entry (masked to 0x1FFFFFFF; 0 = not configured); the game
// counts as not started afterwards. size is not used.
void fntrace_set_game_range(uint32_t entry, uint32_t size);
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
// Installed by others: the BIOS phase report's entry note, the
// interpreter's preload close-out, and the observer of every dispatched
// target (the mod runtime's first-dispatch hook). Null: nothing.
extern void (*g_fntrace_game_entry_hook)(void);
extern void (*g_fntrace_game_load_hook)(void);
extern void (*g_fntrace_dispatch_observer)(uint32_t target);
// The text translator's view of every dispatch, installed by start-up:
// on_dispatch sees the call with its registers (and may point an argument
// register at a translated copy); while wants_dispatch answers nonzero the
// trace is not quiet, so compiled functions stop calling each other
// directly and every call passes here. With watch_calls set, compiled game
// functions keep calling each other directly instead and show each such
// call to on_dispatch through g_psx_call_watch (psx_cpu.h), which the
// trace sets while the translator alone wants the calls (the trace still
// answers not quiet, so that every other transfer, the overlays' calls
// among them, passes here). Null: none.
typedef struct FntraceTextHooks {
  void (*on_dispatch)(CPUState* cpu, uint32_t target);
  int (*wants_dispatch)(void);
  int watch_calls;
} FntraceTextHooks;
void fntrace_set_text_hooks(const FntraceTextHooks* hooks);
// Records written to the armed-function log (0 until its rings exist).
extern uint64_t g_fntrace_seq;
// Dispatches seen by the function-entry recorder.
extern uint64_t g_disp_tail_seq;
typedef struct FntraceRecord {
  uint32_t frame, target, ra, a0, a1, a2, a3, s3, sp;
} FntraceRecord;
// Record n of the armed-function log; 0 when it is not held.
int fntrace_ring_get(uint64_t n, FntraceRecord* out);
// The arm list: 0 empties it (and ends record-all), 0xFFFFFFFF records
// every target, any other target is added unless listed or 32 are. 0 when
// the log's ring cannot be allocated.
int fntrace_arm(uint32_t target);
void fntrace_arm_clear(void);
int fntrace_arm_count(void);
uint32_t fntrace_arm_get(int i);
int fntrace_record_all(void);
// Rewinds the log's count; the records stay.
void fntrace_clear(void);
// Arms from a list (null: nothing): targets (automatic base) and ALL,
// separated by blanks, commas or semicolons; words without digits are
// skipped.
void fntrace_arm_list(const char* text);

// Two rings fed by every dispatch: the last 128 targets, and a record each
// time the stack pointer moved to another 64 KiB window (the thread word
// is the current thread's control block as the BIOS's process pointer at
// 0x108 names it, 0 when that pointer is 0).
#define FNTRACE_DISP_TAIL 128u
#define FNTRACE_SPDOM_RING 512u
typedef struct FntraceDispRecord {
  uint64_t cycle;
  uint32_t target, ra, sp;
} FntraceDispRecord;
typedef struct FntraceSpdomRecord {
  uint64_t seq, cycle;
  uint32_t prev_sp, new_sp, target, ra, tcb, frame;
} FntraceSpdomRecord;
extern FntraceDispRecord g_disp_tail[FNTRACE_DISP_TAIL];
extern uint64_t g_disp_tail_seq;
extern FntraceSpdomRecord g_spdom_ring[FNTRACE_SPDOM_RING];
extern uint64_t g_spdom_seq;

#ifdef __cplusplus
}
#endif
