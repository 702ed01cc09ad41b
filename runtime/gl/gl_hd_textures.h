// The OpenGL renderer's side of texture replacement (gl_hd_textures.cpp):
// the replacement asked for each textured draw, the cache of replacement
// textures on the GPU, and the draw program's uniforms while one is drawn.
#pragma once

#include <GL/glcorearb.h>

namespace tav_gl {

// Before a textured primitive: 1 when a replacement is bound for it, after
// flush() drew the open batch without it; the caller flushes again after
// the primitive and calls hd_draw_end.
int hd_draw_begin(int texpage, int clut_x, int clut_y, const int* uv_limits, int texture_window, int semi,
                  void (*flush)());
void hd_draw_end();
// Whether a replacement is bound (the open batch must not mix with it).
bool hd_draw_open();
// Sets the draw program's replacement uniforms (off unless one is bound).
void hd_bind_uniforms(GLuint program);
// A VRAM event of the seam, run in command order; the CPU copy of VRAM
// moved to another buffer.
void hd_note(int kind, int x, int y, int w, int h, int src_x, int src_y);
void hd_bind_vram(void* vram);
// Forgets every texture (the context is going).
void hd_context_lost();

}  // namespace tav_gl
