/*
 * Answers clock reads from a plain global and logs raised interrupts in call order.
 */
#include "fake_core.h"

uint64_t g_fake_cycles;
std::vector<FakeIrq> g_fake_irqs;
void (*g_fake_pump)(void);

extern "C" {
uint64_t psx_get_cycle_count(void) { return g_fake_cycles; }
int psx_irq_raise(int line, int detail) {
  g_fake_irqs.push_back({line, detail});
  return 0;
}
// Stored, not called; a later registration replaces it.
void psx_set_midframe_audio_pump(void (*pump)(void)) { g_fake_pump = pump; }
}

