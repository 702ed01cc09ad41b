// Dirty-RAM dispatch and the RAM-code interpreter's entry points that the
// dispatcher and the clock call. With no interpreter present the dispatch
// declines every target and no page is marked written.
#include "psx_core_seams.h"

extern "C" {

int dirty_ram_is_dirty(uint32_t phys) {
  (void)phys;
  return 0;
}

int dirty_ram_dispatch(CPUState* cpu, uint32_t target, uint32_t ret) {
  (void)cpu;
  (void)target;
  (void)ret;
  return 0;
}

void dirty_ram_reset_for_boot(void) {}
void dirty_ram_ld_delay_discard(void) {}
void dirty_ram_irq_ambient_resync_after_restore(void) {}

}  // extern "C"

uint32_t g_psx_text_write_lo = 0;
uint32_t g_psx_text_write_hi = 0;
uint32_t g_psx_overlay_watch_bitmap[64] = {};
uint32_t g_dirty_ram_exec_page_bitmap[64] = {};
