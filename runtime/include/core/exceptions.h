// Exception entry and return, escapes out of native frames, and the state
// the interrupt layer shares with them.
//
// A delivered interrupt runs the guest's handler to completion on the host
// stack: the entry snapshots the registers, arms a jump buffer and
// dispatches the handler; RFE (or a jump to the sentinel) comes back by a
// long jump. Escape codes: 1 the handler ended, 2 a state was restored and
// the new pending PC is dispatched inside the same exception.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// EPC used when no resumable PC exists; the word there is set to 0 (NOP).
#define PSX_EXC_SENTINEL 0x80000048u

// Layer state shared by the safe point and the exception entry.
extern int32_t g_psx_in_exception;
extern int32_t g_psx_exception_nest_depth;
extern uint64_t g_psx_post_exception_cooldown_until;  // 0 = none
extern int32_t g_exc_escape_reason;   // 0 none, 1 RFE, 2 thread switch, 3 sentinel entry
extern int32_t g_rfe_escape_pending;
extern uint32_t g_exception_real_epc;
extern uint64_t g_exc_setjmp_epoch;
extern int32_t g_pending_exception_longjmp;
extern uint64_t g_exception_entries_total;
extern uint64_t g_exception_reentry_blocks;
extern uint64_t g_exc_exits_total;
extern uint64_t g_exc_cycles_total;
extern uint64_t g_exc_src_deliveries[12];
extern uint64_t g_exc_src_cycles[12];
extern uint64_t g_psx_bail_anomaly;
// A thread switch decided inside a handler while the interrupted code was
// nested, completed by the next safe point outside an exception.
extern int32_t psx_defer_switch_pending;
extern uint32_t s_defer_switch_from;
extern uint32_t s_defer_switch_target;
int psx_deferred_switch_is_pending(void);

// Interrupt context ring: 4096 records of 120 bytes, written per delivery.
#define PSX_IRQCTX_RING_SIZE 4096u
#define PSX_IRQCTX_RECORD_BYTES 120u
extern uint8_t g_irqctx_ring[PSX_IRQCTX_RING_SIZE][PSX_IRQCTX_RECORD_BYTES];
extern uint64_t g_irqctx_seq;

// State of the RAM-code interpreter and of native overlay calls that the
// safe point, the exception entry and the traps read and reset. Their
// owners define them; until those are linked, weak zero definitions in the
// safe point stand in.
extern uint32_t g_dirty_safe_resume_pc;  // interpreter's resume latch (core/interpreter.h)
extern int g_dirty_interp_active;        // the interpreter is running
extern int g_cosim_dirty_pump_site;      // interpreter pump site, 0 none
extern int g_exec_phase;                 // 0 outside, 1 interpreting, 2 overlay, 3 compiled/nested
extern int g_call_unit_depth;            // native overlay call units in progress
extern uint32_t g_async_rfe_resume_pc;   // interpreter's asynchronous-RFE resume PC

// Event logs of the debug server (psx_debug.h). Thread-event kinds: 1
// context saved, 2 restored, 3-9 ChangeThread steps, 10-13 and 26 fiber
// entry and end, 0x14/0x18 ChangeThread outside/inside a handler, 0x1E/0x1F
// a handler's switch done at once/deferred, 0x20/0x21 a deferred switch
// done/dropped, 0x22 ChangeThread switched inside a handler. Restore events
// 1-4: an escape raised with code 2 or 1, and the entry receiving code 2 or 1.

// Enters the exception for a delivered interrupt and returns after the
// handler (the safe point's delivery step). resume_pc is the resume
// candidate (interpreter latch, else compiled resume PC; 0 = none).
void psx_exception_deliver(CPUState* cpu, uint32_t resume_pc);

[[noreturn]] void psx_exception_longjmp(void);
[[noreturn]] void deferred_exception_longjmp(int code);
uint64_t psx_exception_setjmp_epoch(void);
int psx_exception_nest_depth(void);
void psx_note_changethread_in_handler_switch(void);
int psx_changethread_in_handler_switch(void);

void psx_snapshot_host_call_begin(void);
void psx_snapshot_host_call_end(void);
int psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(int depth);
void psx_snapshot_host_call_reset(void);

// Whether a state snapshot resumed at pc is safe (save states, rewind).
int psx_irq_resume_context_snapshot_site(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe(void);

// Clears the escape state (boot and after a state restore).
void psx_exceptions_reset(void);

// Restore mode of PSX_SAME_THREAD_RESTORE after resolution (-1 = unresolved
// default chosen at first use); tests may force it, -2 re-reads the switch.
void psx_exceptions_force_restore_mode(int mode);

void interrupts_log_last_vblank_irqctx(const char* label);

#ifdef __cplusplus
}
#endif
