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
static inline void interrupts_set_stat(uint32_t value) { g_psx_i_stat = value; }
static inline uint32_t interrupts_get_mask(void) { return g_psx_i_mask; }
static inline void interrupts_set_mask(uint32_t value) { g_psx_i_mask = value & 0x7FFu; }

// Scheduled events of the interrupt layer (part of the device deadline).
uint32_t interrupts_cycles_to_vblank(void);
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events(void);
uint32_t psx_spu_sample_event_cycles_to_next(void);
void psx_spu_sample_event_service(void);
void psx_set_midframe_audio_pump(void (*pump)(void));

void interrupts_init(void);
int psx_get_in_exception(void);

// The safe point.
void psx_check_interrupts(CPUState* cpu);
// psx_check_interrupts_at is declared in psx_cpu.h.

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
// Safe points taken through psx_check_interrupts_at, and the resume PC of
// the last one (diagnostics).
extern uint64_t psx_hr_interrupt_at_calls;
uint32_t psx_safepoint_last_check_pc(void);
#ifdef __cplusplus
}
#endif
