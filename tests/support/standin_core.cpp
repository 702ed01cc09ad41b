#include "standin_core.h"

#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_irq.h"

std::vector<FakeIrq> g_fake_irqs;
void (*g_fake_pump)(void);
GteFakeTiming g_gte_fake_timing;

extern "C" {

uint64_t psx_cycle_count = 0;
uint32_t g_psx_i_stat = 0;
uint32_t g_debug_current_func_addr = 0;
uint32_t g_debug_last_store_pc = 0;
int g_psx_wait_watch = 0;  // no wait skip watches the devices here

uint64_t psx_get_cycle_count(void) { return psx_cycle_count; }

int psx_irq_raise(int line, int detail) {
  g_fake_irqs.push_back({line, detail, psx_cycle_count});
  return 0;
}

void psx_set_midframe_audio_pump(void (*pump)(void)) { g_fake_pump = pump; }

// The safe points' summary of the interrupt lines: there are no safe points here.
void psx_sp_wake_refresh(void) {}

uint32_t psx_gte_cmd_latency(uint32_t command) { return 100u + (command & 0x3Fu); }

void psx_gte_set(CPUState*, uint32_t latency) {
  g_gte_fake_timing.set_calls++;
  g_gte_fake_timing.last_latency = latency;
}

}  // extern "C"

uint64_t& g_fake_cycles = psx_cycle_count;
