// Mod runtime as the execution core sees it with no plugin active: no guest
// function replacements, hooks or immediate sites; the allocation entries
// forward to the mod memory arenas.
#include "core/mod_memory.h"
#include "psx_mods.h"

int g_psx_mod_guest_functions = 0;
int g_psx_mod_instruction_hooks = 0;
int g_psx_mod_immediate_live = 0;
int g_psx_mod_function_entry_hooks = 0;

extern "C" {

int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t target) {
  (void)cpu;
  (void)target;
  return 0;
}

void psx_mod_instruction(CPUState*, uint32_t, uint32_t) {}

uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word) {
  (void)pc;
  return word;
}

uint32_t psx_mod_memory_address(CPUState*, uint32_t, uint32_t, uint32_t address) {
  return address;
}

int psx_mod_function_entry(CPUState*, uint32_t) { return 0; }
int psx_mod_function_entry_has_hook(uint32_t) { return 0; }
int psx_mod_try_function_replacement(CPUState*, uint32_t) { return 0; }
int psx_mod_function_entry_active(void) { return 0; }
int psx_mod_host_output_scope(void) { return 0; }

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
