// The enhancements' hook tables as the core holds them (core/enhancements.h).
#include "core/enhancements.h"

const PsxPrecisionHooks* g_psx_precision_hooks = nullptr;
const PsxWidescreenHooks* g_psx_widescreen_hooks = nullptr;
int g_psx_draw_distance_clamp_live = 0;

extern "C" {

void psx_set_precision_hooks(const PsxPrecisionHooks* hooks) { g_psx_precision_hooks = hooks; }
void psx_set_widescreen_hooks(const PsxWidescreenHooks* hooks) { g_psx_widescreen_hooks = hooks; }

}  // extern "C"
