// Mod runtime with no plugin active: nothing is registered with the core
// (psx_mods.h), so no guest function is replaced and no hook or immediate
// site runs; the allocation entries forward to the mod memory arenas.
#include "mods/mod_runtime.h"

#include "core/mod_memory.h"

extern "C" {

uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment) {
  return psx_mod_memory_alloc(length, alignment);
}

uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment) {
  return psx_mod_gpu_dma_memory_alloc(length, alignment);
}

uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment) {
  return psx_mod_gpu_dma_memory_alloc(length, alignment);
}

}  // extern "C"
