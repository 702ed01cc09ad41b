// The points where the execution core, the GPU and the SPU call into the
// mod runtime during play, and the hook context that tells the mod function
// interface which plugin runs and on which CPU state.
//
// Every lookup masks the guest address with 0x1FFFFFFF, so the KUSEG, KSEG0
// and KSEG1 views of one address meet. The core tests the published counts
// (psx_mods.h) before it calls the entries declared there, which forward
// to this runtime's table; these test the counts again.
//
// A plugin callback that throws never unwinds into the caller (C code of
// the core, the GPU or the SPU): the exception is caught, the CPU state and
// the hook context are put back, the plugin is disabled for the rest of the
// session and a line naming it is logged.
#pragma once

#include <stdint.h>

#include "mods/mod_registry.h"
#include "mods/mod_resolution.h"
#include "psx_cpu.h"
#include "psx_mods.h"

namespace TavrunV4 {

// The hook context saved around a nested callback.
struct RODAreHookContext {
  int32_t entry_depth = 0;
  int32_t replacement_depth = 0;
  const ModResolution::Plugin* plugin = nullptr;
  CPUState* cpu = nullptr;
  int32_t finish_requested = 0;
};
void mod_runtime_function_entry_context_save(RODAreHookContext& context);
void mod_runtime_function_entry_context_restore(const RODAreHookContext& context);

// Whether a callback of the plugin threw this session (its hooks are
// skipped until the next activation).
bool mod_plugin_disabled(const ModResolution::Plugin* plugin);

}  // namespace TavrunV4

extern "C" {

// Only the function-entry hook that got this CPU state can end its guest
// function: 1 when accepted.
int psx_mod_finish_function(CPUState* cpu);
int psx_mod_instruction_range_has_hook(uint32_t start, uint32_t end);
typedef struct PsxModHandledHook {
  uint32_t address;
  uint32_t instruction;
  void (*callback)(CPUState* cpu, uint32_t address);
} PsxModHandledHook;
int psx_mod_instruction_range_has_unhandled_hook(uint32_t start, uint32_t end, const PsxModHandledHook* handled,
                                                 uint32_t count);

void mod_runtime_on_vblank(void);
void mix_plugin_pcm(int16_t* frames, uint32_t frame_count);
// Vblanks seen by the runtime.
uint64_t mod_runtime_vblanks(void);

// The game's own netplay hooks, independent of mods (run while netplay is
// active, or offline when PSX_GAME_FILTER_OFFLINE_PROBE is exactly "1").
int psx_game_register_netplay_function_entry(uint32_t address, void (*entry)(CPUState* cpu, uint32_t address));
int psx_game_register_netplay_function_filter(uint32_t address, int (*filter)(CPUState* cpu, uint32_t address));

// Registration forwarders of the mod function interface; registrations
// take effect at the next activation.
int psx_mod_register_function_entry_plugin(const char* id, uint32_t address,
                                           void (*entry)(CPUState* cpu, uint32_t address));
int psx_mod_register_function_filter_plugin(const char* id, uint32_t address,
                                            int (*filter)(CPUState* cpu, uint32_t address));
int psx_mod_register_guest_function_plugin(const char* id, uint32_t address,
                                           void (*function)(CPUState* cpu, uint32_t address));
int psx_mod_register_instruction_plugin(const char* id, uint32_t address, uint32_t word,
                                        void (*callback)(CPUState* cpu, uint32_t address));
int psx_mod_register_memory_address_plugin(const char* id, uint32_t address, uint32_t word,
                                           uint32_t (*callback)(const CPUState* cpu, uint32_t address, uint32_t word,
                                                                uint32_t effective_address));

}  // extern "C"
