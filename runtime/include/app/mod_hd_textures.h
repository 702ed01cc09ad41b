// The HD texture-pack settings of the mod interface, over the texture
// session: a plugin opens a pack from one of its own resources, switches
// dumping and reloads the pack. Emulation thread only.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the session was configured from the running plugin's resource.
int psx_mod_set_hd_texture_pack(const char* resource_id, int replacements, int dump);
// 1 when a pack folder is open and dumping was switched.
int psx_mod_set_hd_texture_dump(int enabled);
// The reload's own non-zero result, 0 on failure.
int psx_mod_reload_hd_texture_pack(void);

#ifdef __cplusplus
}
#endif
