// Interrupt controller registers (I_STAT, I_MASK), the CAUSE IP2 mirror and
// the interrupt layer's scheduled events.
//
// I_STAT bit n = interrupt line n (0-10); I_MASK is kept within 0x7FF.
// CAUSE bit 10 (IP2) mirrors I_STAT & I_MASK & 0x7FF after every change.
//
// The vertical blank is not scheduled by this layer yet: its distance
// answers "nothing pending" and the cycles since the last one are counted.
#include "psx_irq.h"

#include "psx_debug.h"

uint32_t g_psx_i_stat = 0;
uint32_t g_psx_i_mask = 0;

namespace {

struct InterruptState {
  uint64_t cycles_since_vblank = 0;
};
InterruptState s_irq;

uint32_t* s_cause = nullptr;

void refresh_ip2(uint32_t stat, uint32_t mask) {
  if (!s_cause) return;
  if (stat & mask & PSX_IRQ_LINES_MASK) *s_cause |= PSX_CAUSE_IP2;
  else *s_cause &= ~PSX_CAUSE_IP2;
}

}  // namespace

extern "C" {

int psx_irq_raise(int line, int detail) {
  g_psx_i_stat |= 1u << (static_cast<unsigned>(line) & 31u);
  refresh_ip2(g_psx_i_stat, g_psx_i_mask);
  return device_trace_note(line, detail);
}

void psx_irq_refresh_cause_ip2(void) { refresh_ip2(g_psx_i_stat, g_psx_i_mask); }

void psx_irq_set_cause_ptr(uint32_t* cause) {
  s_cause = cause;
  psx_irq_refresh_cause_ip2();
}

uint32_t interrupts_cycles_to_vblank(void) { return 0xFFFFFFFFu; }

void interrupts_advance_cycles(uint32_t n) { s_irq.cycles_since_vblank += n; }

void interrupts_service_scheduled_events(void) {}

void interrupts_init(void) {
  s_irq = InterruptState{};
  g_psx_i_stat = 0;
  g_psx_i_mask = 0;
  psx_irq_refresh_cause_ip2();
}

int psx_get_in_exception(void) { return 0; }

}  // extern "C"
