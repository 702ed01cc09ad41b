// The local mouse policy's SDL binding: host state, window, events and the
// right-stick fold of player 1's pad frame.
#pragma once

#include <stdint.h>

typedef struct SDL_Window SDL_Window;
typedef union SDL_Event SDL_Event;

#ifdef __cplusplus
extern "C" {
#endif

int psx_local_mouse_installed(void);
// Per-frame start with the host frame's liveness.
void psx_local_mouse_begin(SDL_Window* window, int live);
// Offers one event; 1 when it was consumed.
int psx_local_mouse_event(const SDL_Event* event);
// Folds the mouse into player 1's pad frame (may replace the right stick).
void psx_local_mouse_pad(int device, int analog, uint16_t buttons, uint8_t* rx, uint8_t* ry);
// Input focus moves elsewhere: release, forget the device and analog state.
void psx_local_mouse_reset(void);
// A new session: release, drop the policy, forget the window.
void psx_local_mouse_clear(void);

#ifdef __cplusplus
}
#endif
