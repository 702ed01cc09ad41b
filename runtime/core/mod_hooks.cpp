// The core's side of the mod runtime (psx_mods.h): the live counts and the
// entries that forward to the mod floor's hook table.
#include "psx_mods.h"

// Lets the core call mods through a table of function pointers that may be absent or partly
// filled. The forwarding entries test the table pointer first and then the one slot they need.
// When either is null they give a neutral answer: 0 from the int entries, and the unchanged input
// from the word and address entries. The counts start at zero and the entries do not consult them.
int g_psx_mod_guest_functions = 0;
int g_psx_mod_instruction_hooks = 0;
int g_psx_mod_immediate_live = 0;
uint32_t g_psx_mod_immediate_pages[PSX_MOD_IMMEDIATE_PAGE_WORDS] = {};
int g_psx_mod_immediate_far = 0;
int g_psx_mod_function_entry_hooks = 0;

namespace {
// Borrowed pointer to the installed table, which must stay valid while it is installed. Null means
// no hooks.
const PsxModHooks* s_hooks = nullptr;
}  // namespace

extern "C" {

// Replaces the whole table at once; passing null returns the entries to their neutral answers.
void psx_set_mod_hooks(const PsxModHooks* hooks) { s_hooks = hooks; }

int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t target) {
  return s_hooks && s_hooks->dispatch_guest_function ? s_hooks->dispatch_guest_function(cpu, target) : 0;
}

void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word) {
  if (s_hooks && s_hooks->instruction) s_hooks->instruction(cpu, pc, word);
}

// Falls back to word itself, so the caller can use the result without asking whether a hook ran.
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word) {
  return s_hooks && s_hooks->immediate_patch ? s_hooks->immediate_patch(pc, word) : word;
}

uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address) {
  return s_hooks && s_hooks->memory_address ? s_hooks->memory_address(cpu, pc, word, address) : address;
}

int psx_mod_function_entry(CPUState* cpu, uint32_t target) {
  return s_hooks && s_hooks->function_entry ? s_hooks->function_entry(cpu, target) : 0;
}

int psx_mod_function_entry_has_hook(uint32_t phys) {
  return s_hooks && s_hooks->function_entry_has_hook ? s_hooks->function_entry_has_hook(phys) : 0;
}

int psx_mod_try_function_replacement(CPUState* cpu, uint32_t target) {
  return s_hooks && s_hooks->try_function_replacement ? s_hooks->try_function_replacement(cpu, target) : 0;
}

int psx_mod_function_entry_active(void) {
  return s_hooks && s_hooks->function_entry_active ? s_hooks->function_entry_active() : 0;
}

int psx_mod_host_output_scope(void) {
  return s_hooks && s_hooks->host_output_scope ? s_hooks->host_output_scope() : 0;
}

}  // extern "C"
