// The high-level BIOS thread scheduler: the outermost guest loop, guest
// thread switches (ChangeThread) in scheduler mode or on host fibers, and
// the context copies between the CPU record and the BIOS's TCBs.
//
// Guest kernel data: 0x108 points to the process control block (its first
// word is the current TCB), 0x110 is the TCB array, 0x114 its size. TCBs
// are 192 bytes: +0 status (0x4000 in use, 0x1000 free), +0x08 + 4*i
// register i, +0x88 resume PC, +0x8C hi, +0x90 lo, +0x94 SR (KU/IE stack
// pushed), +0x98 CAUSE.
//
// Scheduler mode runs every thread on the host stack of the loop and
// switches by a jump into the loop; fiber mode gives each guest thread a
// host fiber. Both leave the guest the same state.
#pragma once

#include <stdint.h>

#include <stddef.h>

#include "psx_cpu.h"
#include "platform/fiber.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_TCB_SIZE 192u
#define PSX_TCB_ACTIVE 0x4000u
#define PSX_TCB_FREE 0x1000u

// Escape kinds of the loop.
enum PsxSchedEscapeKind {
  PSX_SCHED_ESC_START = 0,
  PSX_SCHED_ESC_SWITCH = 1,
  PSX_SCHED_ESC_RESUME = 2,
  PSX_SCHED_ESC_NO_THREAD = 3,
  PSX_SCHED_ESC_LOBBY = 4,
  PSX_SCHED_ESC_FATAL = 5,
};
typedef struct PsxSchedEscape {
  uint32_t kind, tcb, resume_pc;
} PsxSchedEscape;
extern PsxSchedEscape g_sched_escape;

// Diagnostic rings: 256 records of 36 bytes each.
#define PSX_SCHED_RING_SIZE 256u
extern uint8_t g_thread_ctx_ring[PSX_SCHED_RING_SIZE][36];
extern uint64_t g_thread_ctx_ring_seq;
extern uint8_t g_sched_escape_ring[PSX_SCHED_RING_SIZE][36];
extern uint64_t g_sched_escape_seq;

void psx_scheduler_run(CPUState* cpu);
// 1 while the loop runs (only then may anything jump into it).
int psx_scheduler_running(void);
void psx_hle_scheduler_set_default(int on);
int psx_hle_scheduler_enabled(void);
// Tests: forget the resolved mode so the next query resolves it again.
void psx_hle_scheduler_reset_mode(void);
int psx_scheduler_can_resume_at(uint32_t pc);
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);
int psx_scheduler_arm_resume(uint32_t pc);
[[noreturn]] void psx_scheduler_rfe_resume(CPUState* cpu, uint32_t pc, uint32_t tcb);
[[noreturn]] void psx_scheduler_jump(void);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
uint32_t psx_scheduler_return_tcb(void);
void psx_scheduler_set_return_tcb(uint32_t tcb);

uint32_t psx_sched_current_tcb(CPUState* cpu);
void psx_sched_set_current_tcb(CPUState* cpu, uint32_t tcb);
int psx_sched_tcb_valid(CPUState* cpu, uint32_t tcb);
void psx_sched_save_context(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
void psx_save_context_to_tcb(CPUState* cpu, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(CPUState* cpu, uint32_t tcb);
int psx_is_dispatchable(uint32_t pc);

// ChangeThread (system call 3); the result is the system call's.
int psx_sched_change_thread(CPUState* cpu, uint32_t target);
// Returns through the current TCB's saved context; inside an exception it
// escapes to the exception entry. Result 1 (control flow moved).
int psx_sched_return_through_tcb(CPUState* cpu);

void psx_request_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* unique);
// The first bail recorded: site ra, wild pc, site sp, guest sp, frame,
// in exception (all 0 before one).
void psx_bail_first_get(uint32_t out[6]);
void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site);
extern uint32_t g_ra_tw_latched, g_ra_tw_site, g_ra_tw_prev_ra, g_ra_tw_pc, g_ra_tw_frame, g_ra_tw_in_exc,
    g_ra_tw_sp;
void psx_changethread_in_handler_stats(uint32_t* out6);

// Host fibers of fiber mode: thin wrappers over the platform's. Converting
// a thread that already is a fiber returns its current fiber.
PlatFiber* psx_fiber_convert_thread(void);
PlatFiber* psx_fiber_current(void);
PlatFiber* psx_fiber_create(size_t stack_bytes, void (*entry)(void*), void* arg);
void psx_fiber_switch(PlatFiber* fiber);
void psx_fiber_destroy(PlatFiber* fiber);
// Entry of every created BIOS-thread fiber; the argument is its slot.
void psx_thread_fiber_entry(void* slot);
// Reads a guest word through the CPU record (the parity trace's reader).
uint32_t traps_parity_rw(CPUState* cpu, uint32_t address);

#ifdef __cplusplus
}
#endif
