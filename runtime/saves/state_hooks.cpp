// The save-state, rewind and self-check work at the safe point (no request
// is ever pending here), and the loader's timing flag.
#include "saves/state_hooks.h"

int g_boot_state_cpu_timing_restored = 0;
int32_t g_psx_savestate_pending = 0;

extern "C" {
void savestate_poll(CPUState*, uint32_t) {}
void psx_rewind_poll(CPUState*, uint32_t) {}
void psx_selfcheck_poll(CPUState*, uint32_t) {}
int psx_selfcheck_enabled(void) { return 0; }
}
