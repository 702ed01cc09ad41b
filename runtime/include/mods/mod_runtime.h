// The mod runtime as plugins reach it. No plugins are loaded in this build;
// the allocation entries hand out the mod memory arenas.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment);
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);

#ifdef __cplusplus
}
#endif
