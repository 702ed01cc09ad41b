// What the execution core asks of the mod runtime. The core owns the live
// counts and the entry points; each entry forwards to the mod floor's hook
// table, which the mod runtime installs with psx_set_mod_hooks. With no
// table or an empty slot every lookup answers "nothing registered": no
// guest function replaced, no hook, the guest's own words and addresses.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Counts the mod runtime keeps while it has that kind of work registered.
extern int g_psx_mod_guest_functions;
extern int g_psx_mod_instruction_hooks;
extern int g_psx_mod_immediate_live;
// One bit per 4 KiB page of the first 8 MiB of physical memory that holds
// an immediate site of a selected group, and whether any such site lies
// beyond them: the interpreter asks for patches only on those pages.
#define PSX_MOD_IMMEDIATE_PAGE_WORDS 64
extern uint32_t g_psx_mod_immediate_pages[PSX_MOD_IMMEDIATE_PAGE_WORDS];
extern int g_psx_mod_immediate_far;
extern int g_psx_mod_function_entry_hooks;

typedef struct PsxModHooks {
  int (*dispatch_guest_function)(CPUState* cpu, uint32_t target);
  void (*instruction)(CPUState* cpu, uint32_t pc, uint32_t word);
  uint32_t (*immediate_patch)(uint32_t pc, uint32_t word);
  uint32_t (*memory_address)(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
  int (*function_entry)(CPUState* cpu, uint32_t target);
  int (*function_entry_has_hook)(uint32_t phys);
  int (*try_function_replacement)(CPUState* cpu, uint32_t target);
  int (*function_entry_active)(void);
  int (*host_output_scope)(void);
} PsxModHooks;
// Installs the table (null: none). The table must outlive its use.
void psx_set_mod_hooks(const PsxModHooks* hooks);

int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t target);
void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word);
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
int psx_mod_function_entry(CPUState* cpu, uint32_t target);
int psx_mod_function_entry_has_hook(uint32_t phys);
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t target);
int psx_mod_function_entry_active(void);
int psx_mod_host_output_scope(void);

#ifdef __cplusplus
}
#endif
