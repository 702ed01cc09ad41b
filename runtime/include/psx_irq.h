// Interrupt lines, the interrupt controller's status and mask registers,
// the CAUSE IP2 mirror, the interrupt layer's scheduled events and the safe
// point that generated code calls at every branch, jump and call.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Interrupt line n is bit n of I_STAT and I_MASK.
enum PsxIrqLine {
  PSX_IRQ_VBLANK = 0,
  PSX_IRQ_GPU = 1,
  PSX_IRQ_CDROM = 2,
  PSX_IRQ_DMA = 3,
  PSX_IRQ_TIMER0 = 4,
  PSX_IRQ_TIMER1 = 5,
  PSX_IRQ_TIMER2 = 6,
  PSX_IRQ_SIO0 = 7,
  PSX_IRQ_SIO1 = 8,
  PSX_IRQ_SPU = 9,
  PSX_IRQ_LIGHTPEN = 10,
};

#define PSX_CAUSE_IP2 0x400u
#define PSX_IRQ_LINES_MASK 0x7FFu

// Sets bit (line mod 32) of I_STAT, refreshes CAUSE IP2 and records the
// raise in the device trace; returns what the trace returns.
int psx_irq_raise(int line, int detail);
// Sets CAUSE IP2 anew from I_STAT & I_MASK & 0x7FF.
void psx_irq_refresh_cause_ip2(void);
// Registers the CAUSE word of the CPU record and refreshes IP2 at once.
void psx_irq_set_cause_ptr(uint32_t* cause);

// The interrupt controller's two registers. The device routing writes them
// with its acknowledge and mask rules; these are plain accessors (the mask
// setter keeps the mask within 0x7FF).
extern uint32_t g_psx_i_stat;
extern uint32_t g_psx_i_mask;
static inline uint32_t interrupts_get_stat(void) { return g_psx_i_stat; }
void psx_sp_wake_refresh(void);
// The same, for a caller that has just read the lines pending under the
// mask (nonzero: some line is).
void psx_sp_wake_refresh_pending(uint32_t lines);
static inline void interrupts_set_stat(uint32_t value) {
  g_psx_i_stat = value;
  psx_sp_wake_refresh();
}
static inline uint32_t interrupts_get_mask(void) { return g_psx_i_mask; }
static inline void interrupts_set_mask(uint32_t value) {
  g_psx_i_mask = value & 0x7FFu;
  psx_sp_wake_refresh();
}

// What the interrupt layer asks of the machine's devices, installed by the
// system at power-on: the vertical-blank period of the GPU's video timing
// and the GPU's work at a vertical blank, the serial port's progress for the
// memory-card hold, and the SPU control register for the sample event. With
// no table or an empty slot: no vertical blank (period 0), nothing to tick
// or present, no card exchange, SPU interrupts disabled.
typedef struct PsxInterruptDevices {
  uint32_t (*vblank_period)(void);  // CPU cycles per field
  void (*vblank_tick)(void);        // the GPU's field flip and host frame
  // The GPU's deferred present at a safe point: 1 while it is still held.
  int (*vblank_flush_present)(void);
  void (*vblank_clear_deferred_present)(void);
  uint32_t (*sio_seq)(void);          // bytes the serial port routed so far
  int (*card_protocol_active)(void);  // a memory-card exchange in progress
  uint16_t (*spu_ctrl_read)(void);
} PsxInterruptDevices;
void interrupts_set_devices(const PsxInterruptDevices* devices);
// The GPU's deferred present, or 0 when the machine has no GPU.
int interrupts_flush_present(void);

// Scheduled events of the interrupt layer (part of the device deadline).
uint32_t interrupts_cycles_to_vblank(void);
// The same, but a blank that a memory-card exchange holds counts until the
// exchange's stall limit: the hold ends only there, at a step of the
// exchange (a device event of the serial port) or at a guest access. For
// the device service's steps between accesses; the deadline keeps taking a
// held blank as due.
uint32_t interrupts_cycles_to_vblank_release(void);
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events(void);
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);
void psx_set_midframe_audio_pump(void (*pump)(void));

// Calls the registered mid-frame audio pump, if any (vertical blanks).
void psx_spu_sample_event_run_pump(void);
uint32_t interrupts_get_cycles_since_vblank(void);
void interrupts_set_cycles_since_vblank(uint32_t n);
// Cycles from now until the next interrupt any device raises under I_MASK
// (the devices brought to the cycle first, psx_devices_to_now).
uint32_t cycles_to_next_event(void);
uint64_t interrupts_cosim_hash(uint64_t seed);
void interrupts_cosim_dump(uint32_t* cycles_since_vblank, uint32_t* in_exception);
extern uint64_t g_vblank_raise_count;
extern uint32_t g_psx_irq_dispatch_count;  // full-path checks since the last vertical blank

void interrupts_init(void);
int psx_get_in_exception(void);

// Resume timing a save state carries for the interrupt layer.
typedef struct InterruptsResumeTiming {
  uint64_t cooldown_until;
  uint32_t last_sio_seq;
  uint64_t last_sio_progress_cycle;
  uint32_t defer_from;
  uint32_t defer_target;
  uint32_t defer_pending;  // 0 or 1
} InterruptsResumeTiming;
void interrupts_resume_timing_get(InterruptsResumeTiming* out);
// Copies the record in and marks that the state carried resume timing.
void interrupts_resume_timing_set(const InterruptsResumeTiming* in);
// After a state was loaded: resets what interrupts_init resets except
// the dispatcher depth, I_STAT, I_MASK, the vertical-blank count and the
// entry counters, then puts the carried resume timing back.
void interrupts_resync_after_restore(void);

// The safe point.
void psx_check_interrupts(CPUState* cpu);
// psx_check_interrupts_at is declared in psx_cpu.h.
// A safe point at which no interrupt may be taken (native code whose
// checks a policy holds back): only the quiet checks' countdown, and the
// host's maintenance poll and requests when they are due.
void psx_check_interrupts_quiet(CPUState* cpu, uint32_t resume_pc);
// As psx_check_interrupts_at, but nothing happens when the safe point
// already ran at this cycle with the same PC.
void psx_check_interrupts_dispatch_entry(CPUState* cpu, uint32_t pc);
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
// 1 when a safe point now would deliver an interrupt (the delivery test).
int psx_interrupt_delivery_needed(CPUState* cpu);
uint32_t psx_last_irq_check_pc(void);
uint64_t psx_last_irq_check_cycle(void);
uint32_t psx_compiled_irq_resume_pc(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none,
                                 uint64_t* skip_sr, uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none,
                                   uint64_t* total, uint64_t* eval, uint64_t* delivered);
void psx_get_freeze_diag(uint64_t* total_checks, uint32_t* dispatch_count, uint32_t* in_exception,
                         uint32_t* cooldown_left, uint64_t* entries, uint64_t* reentry_blocks);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches(void);
void psx_irq_clear_compiled_resume_pc(void);
// Resets the safe point's latches and counters (part of interrupts_init).
void psx_safepoint_reset(void);
// The host's own requests (a stop of the run): while the flag is set, the
// next safe point outside an exception calls the service with the PC at
// which the guest resumes; the service clears the flag when it is done.
// The flag may be set from a signal handler.
extern volatile int g_psx_host_request_pending;
typedef void (*PsxHostRequestService)(CPUState* cpu, uint32_t resume_pc);
void psx_set_host_request_service(PsxHostRequestService service);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
// Safe points taken through psx_check_interrupts_at (diagnostics), those
// that generated code passed inline counted in; the resume PC of the last
// one that recorded its PC is psx_last_irq_check_pc.
uint64_t psx_interrupt_at_calls(void);
#define psx_hr_interrupt_at_calls (psx_interrupt_at_calls())
// Recomputes g_psx_sp_wake (psx_cpu.h) from the interrupt lines and the
// state it summarises; every writer of that state calls it.
void psx_sp_wake_refresh(void);
#ifdef __cplusplus
}
#endif
