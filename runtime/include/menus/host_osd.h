// The on-screen display's messages and status line, and the host output
// volume, as the host frame uses them.
#pragma once

#include <stdint.h>

typedef struct SDL_Renderer SDL_Renderer;

#ifdef __cplusplus
extern "C" {
#endif

// Shows text for ms milliseconds (2000 when 0 or less); empty texts are
// ignored, longer ones are cut to 255 characters.
void host_osd_push(const char* text, int ms);
// Sets the status line (at most 255 characters); null clears it.
void host_osd_set_status(const char* text);
// The newest message still shown ("" when none) and the status line.
const char* host_osd_message(void);
const char* host_osd_status(void);
// Drops every message (a new session).
void host_osd_clear(void);
// Draws the messages and the status line with the SDL renderer.
void host_osd_draw_sdl(SDL_Renderer* renderer);
// The same as one image of 0xAARRGGBB words (rows top to bottom, placed at
// the window's top-left corner): 1 while something is shown, else 0 with a
// null pointer and zero sizes. The image stays valid until the next call.
int host_osd_image(uint32_t** pixels, int* w, int* h);

int host_volume_get(void);
void host_volume_set(int volume);     // clamped to 0..100
void host_volume_adjust(int delta);   // and shows the volume for 2 s

#ifdef __cplusplus
}
#endif
