// What the execution core asks of the mod runtime. No plugins are loaded
// here: every lookup answers "nothing registered".
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int g_psx_mod_guest_functions;
extern int g_psx_mod_instruction_hooks;
extern int g_psx_mod_immediate_live;
extern int g_psx_mod_function_entry_hooks;

int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t target);
void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word);
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
int psx_mod_function_entry(CPUState* cpu, uint32_t target);
int psx_mod_function_entry_has_hook(uint32_t phys);
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t target);
int psx_mod_function_entry_active(void);
int psx_mod_host_output_scope(void);
uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment);
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);

#ifdef __cplusplus
}
#endif
