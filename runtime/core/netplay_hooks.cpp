// The core's side of netplay (core/netplay_hooks.h): entries that forward
// to the netplay floor's hook table.
#include "core/netplay_hooks.h"

#include "psx_irq.h"

namespace {
const PsxNetplayHooks* s_hooks = nullptr;
}  // namespace

extern "C" {

void psx_set_netplay_hooks(const PsxNetplayHooks* hooks) {
  s_hooks = hooks;
  psx_sp_wake_refresh();
}

int psx_netplay_hooked(void) { return s_hooks && s_hooks->active ? 1 : 0; }

int psx_netplay_active(void) { return s_hooks && s_hooks->active ? s_hooks->active() : 0; }

int psx_netplay_is_resimulating(void) {
  return s_hooks && s_hooks->is_resimulating ? s_hooks->is_resimulating() : 0;
}

void psx_netplay_poll_snap(CPUState* cpu, uint32_t pc) {
  if (s_hooks && s_hooks->poll_snap) s_hooks->poll_snap(cpu, pc);
}

int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc) {
  return s_hooks && s_hooks->rb_recover_null_pc ? s_hooks->rb_recover_null_pc(cpu, pc) : 0;
}

}  // extern "C"
