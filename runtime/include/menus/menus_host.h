// What the in-game menus and the on-screen display need of the floors
// beside and above them: the save-state slot files, the disc tray, the
// rewind strip, the host's hotkey labels and its millisecond clock. The
// application installs one table; every slot takes the user pointer first
// and an empty slot (or no table) means "not offered", with the answer
// given beside it. The slots may be called from the presenting thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MenusHostServices {
  void* user;
  // Save-state slots 0..11: the thumbnail scaled to width x height
  // (0xAARRGGBB), the file's modification time in seconds since the epoch,
  // the disc it was saved on (0 when unknown), and the current disc scope.
  int (*slot_thumb)(void* user, int slot, uint32_t* argb, int width, int height);  // none: 0
  int (*slot_mtime)(void* user, int slot, int64_t* mtime_out);                     // none: 0
  int (*slot_disc)(void* user, int slot);                                          // none: 0
  int (*disc_scope)(void* user);                                                   // none: 0
  // The first binding of a host hotkey as text.
  int (*hotkey_label)(void* user, int action, char* out, size_t size);  // none: 0
  // The disc tray: the roster's disc count (0 for single-disc games), the
  // mounted 1-based disc, and a disc change with its result code.
  int (*disc_count)(void* user);                      // none: 0
  int (*disc_mounted)(void* user);                    // none: 0
  int (*disc_cycle)(void* user, int disc, int origin);  // none: 1 (no roster)
  // The rewind strip: its image, how far it has slid in, whether it needs
  // frames presented.
  int (*rewind_image)(void* user, const uint32_t** pixels, int* width, int* height);  // none: 0
  float (*rewind_slide)(void* user);                                                 // none: 0
  int (*rewind_needs_present)(void* user);                                           // none: 0
  // Milliseconds of the host clock (wraps at 32 bits).
  uint32_t (*ticks_ms)(void* user);  // none: the monotonic clock
} MenusHostServices;

// The table must outlive its installation; null removes it.
void menus_set_host_services(const MenusHostServices* services);
const MenusHostServices* menus_host_services(void);
// The host clock's milliseconds as the menus read them.
uint32_t menus_ticks_ms(void);

#ifdef __cplusplus
}
#endif
