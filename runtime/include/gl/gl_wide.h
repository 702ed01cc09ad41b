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

#ifdef __cplusplus
}
#endif
