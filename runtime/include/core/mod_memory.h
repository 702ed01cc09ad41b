// Mod memory arenas (1 MB at physical 0x1F000000, guest 0x9F000000; 8 MB
// GPU-DMA arena at physical 0x00800000, guest 0x80800000) and the store
// path used while a render pass is active.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_MOD_MEMORY_BYTES 0x100000u
#define PSX_MOD_GPU_DMA_BYTES 0x800000u

extern uint64_t g_render_pass_mod_pages;
extern uint64_t g_render_pass_dropped_writes[6];

uint32_t psx_mod_memory_alloc(uint32_t len, uint32_t align);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t len, uint32_t align);
uint32_t psx_mod_memory_used(void);
uint32_t psx_mod_gpu_dma_memory_used(void);
int psx_mod_gpu_dma_memory_contains(uint32_t addr, uint32_t len);
const uint8_t* psx_mod_gpu_dma_read_view(uint32_t addr, uint32_t len);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr);
uint32_t psx_gpu_packet_key(uint32_t addr);
int psx_mod_write_gpu_draw_memory(uint32_t addr, const void* src, uint32_t len);

uint32_t psx_mod_memory_snapshot_bytes(void);
int psx_mod_memory_snapshot_write(void* buf);
int psx_mod_memory_snapshot_validate(const void* buf, uint32_t size);
int psx_mod_memory_snapshot_read(const void* buf, uint32_t size);
uint32_t psx_mod_memory_layout_cookie(void);
int psx_mod_memory_begin_session(int flag);
int psx_mod_memory_reset_session(void);

// Bus access to the arenas by physical address; width 1, 2 or 4.
// Mod memory: reads beyond the used part give all ones; GPU-DMA: zeros.
uint32_t psx_mod_arena_read(uint32_t phys, int width);
void psx_mod_arena_write(uint32_t phys, uint32_t value, int width);

void render_pass_store(uint32_t addr, uint32_t value, int width);
void render_pass_mod_arenas_rollback(void);
uint64_t render_pass_mod_arenas_hash(void);

#ifdef __cplusplus
}
#endif
