// The OpenGL renderer's native-wide surfaces: the public switches and
// counters (the backend slots are in the renderer's table).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The fast path: batches inside the 4:3 centre are not mirrored into the
// wide surface; the centre is copied from the VRAM surface when the wide
// surface is read. Returns the stored 0/1.
int gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);

// Measuring switch of the wide drawing: 0 normal, 1 nothing drawn into or
// cleared in the wide surfaces, 2 the targets entered but nothing drawn, 3
// the wide drawing left in the VRAM surface. Other values become 0;
// returns 0.
int gl_renderer_set_ws_ablate(int level);
int gl_renderer_get_ws_ablate(void);

// Presents the wide surface of the display buffer at display_x, rows
// [y, y + h), over the window rectangle (top-left origin): 1 when
// presented, 0 when no wide surface serves that buffer (nothing drawn).
int gl_renderer_present_wide(int display_x, int y, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth);

#ifdef __cplusplus
}
#endif
