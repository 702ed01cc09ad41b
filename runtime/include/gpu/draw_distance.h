// Draw-distance clamp sites: per-game guest instructions whose register
// input must not exceed a maximum once the view is widened. Start-up
// installs game.toml's [[draw_distance.clamp]] table; a mod switches the
// clamp on. The interpreter asks psx_draw_distance_clamp_find (through the
// core's widescreen hook table) while g_psx_draw_distance_clamp_live is set.
#pragma once
#include <stdint.h>

#include "core/enhancements.h"

#ifdef __cplusplus
extern "C" {
#endif

// Installs the table (addresses masked with 0x1FFFFFFF, sorted by address;
// at most 256 are kept); the count stored.
int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClampSite* sites, int count);
// The site at the masked address whose expected word is word, else null
// (the core reaches it as psx_draw_distance_clamp_find, through its hook
// table).
const PsxDrawDistanceClampSite* gpu_draw_distance_clamp_find(uint32_t address, uint32_t word);
// The requested state; the clamp is live while it is on and a site is
// installed. Returns whether any site is installed.
int psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled(void);
int psx_draw_distance_clamp_site_count(void);

#ifdef __cplusplus
}
#endif
