// What the save states, rewind and the self-check need of the floors above
// and beside them: the mod runtime's state, the texture-replacement
// residency, the front end's notices and after-load work, the on-screen
// display and the host's pads. Start-up installs one table; every slot takes
// the user pointer first and an empty slot (or no table) means "not
// offered", with the fallback given beside it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SavesHostServices {
  void* user;
  // The mod runtime's snapshot ("MSNP" container) and its netplay profile.
  int (*mod_snapshot_ready)(void* user);                                 // none: 1
  int (*mod_snapshot_capture)(void* user, void** out, size_t* len);      // none: 1, length 0
  uint32_t (*mod_snapshot_layout_cookie)(void* user);                    // none: 0
  int (*mod_snapshot_layout_cookie_matches)(void* user, uint32_t c);     // none: c == 0
  int (*mod_snapshot_validate)(void* user, const void* buf, size_t len);  // none: 0
  int (*mod_snapshot_read)(void* user, const void* buf, size_t len);     // none: 0
  void (*mod_snapshot_notify_loaded)(void* user, const void* image, size_t size);  // none: nothing
  int (*mod_savestates_supported)(void* user);                           // none: 1
  int (*mod_state_digest)(void* user, uint32_t* out);                    // none: 0 (no digest)
  // Texture-replacement residency (a new heap buffer the caller frees).
  int (*residency_save)(void* user, void** out, uint64_t* len);          // none: 0
  int (*residency_load)(void* user, const void* buf, size_t len);        // none: 0
  // The save-state front end: op 0 save, 1 load; ok 1 or 0.
  void (*notify)(void* user, int op, int slot, int ok);                  // none: nothing
  void (*refused)(void* user, int op, int slot, const char* reason);     // none: nothing
  void (*state_loaded)(void* user);      // renderers re-stage VRAM, mods are told; none: nothing
  // A renderer that draws on the host's GPU makes the CPU copy of VRAM
  // current before a state or a digest reads it.
  void (*vram_sync)(void* user);         // none: nothing (the CPU copy is the truth)
  void (*rb_snap_loaded)(void* user);    // after a self-check reload; none: nothing
  void (*slots_changed)(void* user);     // the slot menu reloads its list; none: nothing
  // The debug floor's game-started mark with its game-load hook.
  void (*restore_game_started)(void* user, int started);  // none: the core's mark alone
  // The on-screen display and the host's keys and pads.
  void (*osd_push)(void* user, const char* text, uint32_t ms);           // none: nothing
  int (*hotkey_label)(void* user, int action, char* out, size_t size);   // none: 0
  void (*pad_apply)(void* user, int port, uint16_t buttons, const uint8_t sticks[4], uint8_t pad_type);
} SavesHostServices;

// The table must outlive its installation; null removes it.
void saves_set_host_services(const SavesHostServices* services);
const SavesHostServices* saves_host_services(void);
// Asks the installed renderer to make the CPU copy of VRAM current.
void saves_vram_sync(void);

// Installs the saves floor's tables in the floors below it: the safe-point
// polls of the core and the CD-ROM drive's services.
void saves_install(void);

#ifdef __cplusplus
}
#endif
