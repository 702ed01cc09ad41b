// The fallback in-game menu, always available without Dear ImGui: disc,
// display, audio and resume rows on the runtime menu model, drawn by the
// software renderer into a 640 x 480 image that every present path lays
// over the game. The shell registers the settings behind the display and
// audio rows; the disc rows talk to the disc tray. Emulation thread only
// (the present paths that fetch the image run there too).
#pragma once

#include <stdint.h>

#include "menus/runtime_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_RUNTIME_MENU_W 640
#define PSX_RUNTIME_MENU_H 480

// Settings 0 fullscreen mode, 1 window scale, 2 volume.
typedef struct PsxRuntimeMenuHost {
  void* user;
  int (*get)(void* user, int index, int* out);
  int (*set)(void* user, int index, int value);
  int (*enabled)(void* user, int index);  // optional
} PsxRuntimeMenuHost;

// Registers a copy when get and set are given; anything else unregisters.
void psx_runtime_menu_set_host(const PsxRuntimeMenuHost* host);
// (Re)builds the menu once the disc tray and the host are set up.
void psx_runtime_menu_init(void);
int psx_runtime_menu_open(void);  // 0 when refused
void psx_runtime_menu_close(void);
int psx_runtime_menu_is_open(void);
// Codes 0..6 as the menu model's inputs, pressed.
void psx_runtime_menu_input(int code, int repeat);
int psx_runtime_menu_select_disc(int disc);
int psx_runtime_menu_selected_disc(void);
int psx_runtime_menu_insert(void);
KelvaneRuntimeUi* psx_runtime_menu_model(void);
// Forbidding also closes the menu.
void psx_runtime_menu_set_fallback_enabled(int on);
// 1 with the freshly drawn picture while open; valid until the next call.
int psx_runtime_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// What the present paths show: this menu when open, else the slot menu.
int psx_host_menu_overlay_image(const uint32_t** pixels, int* width, int* height);

#ifdef __cplusplus
}
#endif
