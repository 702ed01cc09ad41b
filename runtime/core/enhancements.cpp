// The enhancements' hook tables as the core holds them (core/enhancements.h).
#include "core/enhancements.h"

// Keeps the installed hook tables by pointer and routes widescreen sites through them: each
// wrapper returns its callback's answer, or the value passed in when the table or that callback is
// null.
const PsxPrecisionHooks* g_psx_precision_hooks = nullptr;
const PsxWidescreenHooks* g_psx_widescreen_hooks = nullptr;
int g_psx_ws_backdrop_live = 0;
int g_psx_draw_distance_clamp_live = 0;
int g_psx_ws_sites_live = 0;
uint32_t g_psx_ws_site_filter[2048];

extern "C" {

// The pointer is stored first, so psx_native_gates_changed already runs with the new table in
// place; the table is not copied and must outlive its use.
void psx_set_precision_hooks(const PsxPrecisionHooks* hooks) {
  g_psx_precision_hooks = hooks;
  psx_native_gates_changed();
}
void psx_set_widescreen_hooks(const PsxWidescreenHooks* hooks) { g_psx_widescreen_hooks = hooks; }

uint32_t psx_ws_hook_compare(uint32_t pc, uint32_t word, uint32_t a, uint32_t b, uint32_t r) {
  const PsxWidescreenHooks* h = g_psx_widescreen_hooks;
  return h && h->site_compare ? h->site_compare(pc, word, a, b, r) : r;
}
// Without a callback the branch keeps its decision: taken = 1 comes back as 1.
int psx_ws_hook_branch(uint32_t pc, uint32_t word, uint32_t v, int taken) {
  const PsxWidescreenHooks* h = g_psx_widescreen_hooks;
  return h && h->site_branch ? h->site_branch(pc, word, v, taken) : taken;
}
uint32_t psx_ws_hook_value(uint32_t pc, uint32_t word, uint32_t a, uint32_t b, uint32_t r) {
  const PsxWidescreenHooks* h = g_psx_widescreen_hooks;
  return h && h->site_value ? h->site_value(pc, word, a, b, r) : r;
}
// A store has no separate result, so v is both the input and the fallback.
uint32_t psx_ws_hook_store(uint32_t pc, uint32_t word, uint32_t v) {
  const PsxWidescreenHooks* h = g_psx_widescreen_hooks;
  return h && h->site_store ? h->site_store(pc, word, v) : v;
}

}  // extern "C"
