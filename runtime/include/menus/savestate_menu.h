// The save-state slot menu's picture: a 640 x 480 ARGB image with a header,
// three slot cards (number, thumbnail, date, disc) around the selected slot
// and a footer of button hints. This module holds only what the picture
// shows and draws it on request; the input loop lives with the host frame.
// The emulation thread sets the state and the presenting thread asks for
// the picture (and thereby redraws it); both go through one lock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_SAVESTATE_MENU_W 640
#define PSX_SAVESTATE_MENU_H 480
#define PSX_SAVESTATE_MENU_SLOTS 12

// Slot clamped to 0..11; the picture is marked for a redraw when the open
// flag or the slot changes. Returns whether open.
int psx_savestate_menu_set_state(int open, int slot);
// The text shown when save states cannot be used now (null: none, at most
// 95 characters kept). 0 when it equals the stored text, else its length.
int psx_savestate_menu_set_unavailable(const char* text);
void psx_savestate_menu_get_state(int* open_out, int* slot_out, int* unavailable_out);
// A slot was written, the disc changed or a state was loaded.
void psx_savestate_menu_note_slots_changed(void);
int psx_savestate_menu_needs_present(void);
// Closed: 0 with null and zero sizes. Open: 1 with the picture (redrawn
// first when something changed), valid until the next call.
int psx_savestate_menu_overlay_image(const uint32_t** pixels_out, int* width_out, int* height_out);

#ifdef __cplusplus
}
#endif
