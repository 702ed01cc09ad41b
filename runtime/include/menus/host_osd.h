// The on-screen display: a timed toast, a status line, two diagnostics
// lines and a volume bar over the game, whatever renders it, and the host
// output volume (0..100) that the audio output applies. The state is set on
// the emulation thread; the images are asked for (and drawn) by the thread
// that presents. Texts are kept under a lock, the shown flags and expiry
// times are atomics. Time is the menus' host clock in milliseconds; expiry
// compares the signed 32-bit difference, so it survives the counter
// wrapping.
#pragma once

#include <stdint.h>

typedef struct SDL_Renderer SDL_Renderer;

#ifdef __cplusplus
extern "C" {
#endif

// Shows text for duration_ms (2000 when 0 or less); null or empty texts
// change nothing; at most 255 characters are kept.
void host_osd_push(const char* text, int duration_ms);
// Non-empty: sets and shows the status line, result its length. Null or
// empty: hides it, result whether it was shown.
int host_osd_set_status(const char* text);
// Two diagnostics lines of at most 63 characters (null is empty). 0 when
// both equal the current lines; else non-zero when either is non-empty.
int host_osd_set_diagnostics(const char* line1, const char* line2);
// The volume bar at clamp(percent, 0, 100) for duration_ms (2000 when 0 or
// less).
void host_osd_show_volume(int percent, int duration_ms);
int host_volume_get(void);
void host_volume_set(int volume);  // clamped to 0..100, no bar
int host_volume_adjust(int delta);  // clamped, bar for 2000 ms; the new volume
// 1 while something must stay or become visible (one more present after
// the last thing disappeared).
int host_osd_needs_present(void);
// The text image (toast or status line, and the diagnostics): 1 while one
// is shown, else 0 with null and zero sizes. Opaque 0xAARRGGBB rows, valid
// until the next call.
int host_osd_image(const uint32_t** pixels, int* width, int* height);
// The 32 x 240 volume image while the bar is shown.
int host_osd_volume_image(const uint32_t** pixels, int* width, int* height);
// A frame with the display was presented; the result is whether anything
// is shown.
int host_osd_present_done(void);
// Composes the text and volume images, the rewind strip and the menu
// picture with an SDL renderer.
void host_osd_draw_sdl(SDL_Renderer* renderer);
// Frees the textures of the SDL composition; the host calls it before it
// destroys the renderer they belong to.
void host_osd_release_sdl(void);

// For tests and diagnostics: the toast while it is shown ("" otherwise), the
// status line, and a reset that hides everything.
const char* host_osd_message(void);
const char* host_osd_status(void);
void host_osd_clear(void);

#ifdef __cplusplus
}
#endif
