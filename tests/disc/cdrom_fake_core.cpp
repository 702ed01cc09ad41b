/*
 * Supplies the clock, interrupt and logging symbols the drive calls, with state a test can read
 * and set. Each raise is appended with the psx_cycle_count of that moment, while the event-ring
 * and audio-pump hooks do nothing. Nothing here empties the log or resets the DMA switch, so they
 * carry over between tests.
 */
#include "cdrom_fake_core.h"

#include <cstdarg>
#include <cstdio>

#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_irq.h"

std::vector<FakeRaise> g_fake_raises;
int g_fake_dma_cdrom_active;

extern "C" {
uint64_t s_frame_count = 0;
uint32_t g_debug_current_func_addr = 0;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_psx_i_stat = 0;
uint64_t psx_get_cycle_count(void) { return psx_cycle_count; }
int psx_irq_raise(int line, int detail) {
  g_fake_raises.push_back({line, detail, psx_cycle_count});
  return 0;
}
int dma_cdrom_transfer_active(void) { return g_fake_dma_cdrom_active; }
void event_ring_record(int, uint32_t) {}
void event_ring_record_aux(int, uint32_t, uint32_t) {}
void psx_set_midframe_audio_pump(void (*)(void)) {}
void psx_log_problem(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}
void psx_log_progress(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  std::fputc('\n', stdout);
}
}
