// Operations of the guest execution core that the clock, the bus and the
// dispatcher call, owned by the code-integrity books, the RAM-code
// interpreter, the instruction-cache model, exception entry and the
// segment-miss recorder. Each answers here the way it answers when its
// feature is idle; the modules grow them in place.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Code integrity.
int dirty_ram_is_dirty(uint32_t phys);                        // 0: no page marked written
int psx_kernel_bless_dispatchable(uint32_t key);              // kernel body at key equals the ROM
void dirty_ram_reset_for_boot(void);
// Compiled game text write window and the page bitmaps (one bit per 4 KB
// page of the 8 MB RAM array).
extern uint32_t g_psx_text_write_lo;
extern uint32_t g_psx_text_write_hi;
extern uint32_t g_psx_overlay_watch_bitmap[64];
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
void psx_kernel_bless_reset_for_boot(void);

// RAM-code interpreter and dirty-RAM dispatch.
int dirty_ram_dispatch(CPUState* cpu, uint32_t target, uint32_t ret);  // 0: declined
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);

// Game dispatch tables.
int psx_game_address_in_text(uint32_t address);

// Segment-miss recorder.
void psx_segment_miss_record_kind(uint32_t requested, uint32_t resolved, uint32_t ra,
                                  uint32_t sp, uint32_t frame, uint32_t kind);
uint64_t psx_segment_miss_count(void);
uint32_t psx_segment_miss_last_resolved(void);

// Instruction-cache model.
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value);

// Exception entry and escapes.
void psx_rfe_escape_check(CPUState* cpu);

// Starvation diagnostics.
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);
void starvation_ring_reset(void);

#ifdef __cplusplus
}
#endif
