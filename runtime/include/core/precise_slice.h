// Precise slice blocks and the block-leader hook.
//
// Generated code takes interrupts only at branch, jump and call sites and
// charges a basic block's cycles in one step, so an interrupt that becomes
// deliverable inside a block is seen a few cycles late. With slicing on,
// every block start asks psx_slice_block_impl (declared in psx_cpu.h)
// whether the block must run instruction by instruction in the interpreter:
// when an interrupt is deliverable now or the block would reach the next
// scheduled event. The interrupt is then taken at the exact instruction.
//
// The same call at every block start is the block-leader hook of the
// load/store lockstep: g_psx_precise_slice (psx_cpu.h), the word generated
// code tests before calling, is nonzero while slicing is on or while the
// lockstep wants to see block leaders.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 while a slice runs. The interpreter's call path follows calls itself in
// this mode; the idle-loop skip and the vsync-query fast path decline.
extern int g_precise_mode;

// Slice statistics and the latest slice's record (diagnostics).
extern uint64_t g_slice_fired;
extern uint64_t g_slice_irq_taken;
extern uint32_t g_slice_entry_deliverable;
extern uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
extern uint32_t g_slice_last_committed, g_slice_last_sr, g_slice_last_imask, g_slice_last_istat;
// 0 running, 1 resumable address reached, 2 unsupported instruction, 3 call
// bail, 4 iteration guard.
extern uint32_t g_slice_exit_reason;
extern uint32_t g_slice_exit_iter, g_slice_exit_pc, g_slice_exit_want, g_slice_exit_dispatchable;
extern uint32_t g_slice_exit_dirty, g_slice_exit_in_text;

// PSX_PRECISE_SLICE (on by the switch rule); returns the slicing switch and
// publishes it to generated code. Read once by start-up.
int psx_precise_slice_init_from_env(void);
// Switches slicing itself (tests and start-up); the leader hook is kept.
void psx_precise_slice_set(int on);
int psx_precise_slice_on(void);
// The lockstep asks for (1) or gives up (0) the block-leader calls.
void psx_block_leader_hook_want(int on);
// A scheduler escape abandoned every native frame, a running slice's too:
// its saved modes are put back.
void psx_precise_slice_reset_after_escape(void);

#ifdef __cplusplus
}
#endif
