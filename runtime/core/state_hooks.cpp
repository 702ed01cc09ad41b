// The core's side of save states, rewind and the self-check
// (core/state_hooks.h): the loader's words and the safe-point entries that
// forward to the saves floor's hook table.
#include "core/state_hooks.h"

int g_boot_state_cpu_timing_restored = 0;
int32_t g_psx_savestate_pending = 0;

namespace {
const PsxStateHooks* s_hooks = nullptr;
}  // namespace

extern "C" {

void psx_set_state_hooks(const PsxStateHooks* hooks) { s_hooks = hooks; }

void savestate_poll(CPUState* cpu, uint32_t resume_pc) {
  if (s_hooks && s_hooks->savestate_poll) s_hooks->savestate_poll(cpu, resume_pc);
}

void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc) {
  if (s_hooks && s_hooks->rewind_poll) s_hooks->rewind_poll(cpu, resume_pc);
}

void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc) {
  if (s_hooks && s_hooks->selfcheck_poll) s_hooks->selfcheck_poll(cpu, resume_pc);
}

int psx_selfcheck_enabled(void) {
  return s_hooks && s_hooks->selfcheck_enabled ? s_hooks->selfcheck_enabled() : 0;
}

int psx_selfcheck_resim_active(void) {
  return s_hooks && s_hooks->selfcheck_resim_active ? s_hooks->selfcheck_resim_active() : 0;
}

}  // extern "C"
