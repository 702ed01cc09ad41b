// The renderer's native-wide surfaces (gl_wide.cpp) as its backend table
// and drawing code use them, and the few renderer services they call
// (gl_renderer.cpp).
#pragma once
#include <GL/glcorearb.h>
#include <cstdint>

namespace tav_gl {

// One surface: colour (RGBA8, alpha the mask bit) and depth-stencil
// (stencil bit 0 the mask bit), width x scale by 512 x scale.
struct WideSlot {
  GLuint tex = 0, rb = 0, fbo = 0;
  int base = -1;   // VRAM x of the display buffer it serves
  int scale = 0;   // the scale it was made at
  // Drawn margins-only since the last centre copy: the centre is VRAM's.
  bool centre_stale = false;
  // The colour's alpha changed where the stencil did not follow.
  bool stencil_stale = false;
};

struct WideState {
  int w = 0, off = 0;  // surface width and margin, 1x pixels (0: none)
  int view_en = 0, shift = 0, pad_l = 0, pad_r = 0;
  int cur = -1;        // slot of the current target, -1 for none
  int cur_base = -1;
  WideSlot slot[4];
  GLuint scratch_tex = 0, scratch_fbo = 0;
  int scratch_w = 0, scratch_h = 0;
  int refused_logged = 0;
};

WideState& wide_state();

// The measuring switch: 0 normal, 1 nothing drawn or cleared in the wide
// surfaces, 2 targets entered but nothing drawn, 3 the wide drawing lands
// in the VRAM surface.
int wide_ablate();

// The primitive being drawn gets a wide copy (a target is current).
bool wide_emit_wanted();
// The centre of the current target is VRAM's: primitives are drawn into
// the margins only, and the centre is copied when the surface is read.
bool wide_margins_only();
// Called before a primitive is queued (nothing of it queued yet).
void wide_before_primitive();
// Called after a primitive's wide copy was scan-converted.
void wide_note_emit();
// VRAM x to surface x at 1x: view shift + margin - current base.
inline int wide_shift() {
  const WideState& w = wide_state();
  return w.shift + w.off - w.cur_base;
}

// The backdrop stretch of the primitive being drawn (factor f about
// centre c, VRAM x), by the engine's rule as the software renderer asks it,
// with the primitive's vertex x values xs[n] (a rectangle's two edges).
struct WideStretch {
  bool on = false;
  float f = 1.0f, c = 0.0f;
};
WideStretch wide_stretch(const int* xs, int n);
inline int wide_half_round(float t) { return t >= 0 ? static_cast<int>(t + 0.5f) : static_cast<int>(t - 0.5f); }

// The current target's framebuffer for a batch flush (0: none), and the
// bookkeeping after a batch was drawn there.
GLuint wide_batch_fbo();
void wide_batch_drawn(bool textured, bool mask_set);
// Before a batch tested against the mask is drawn into the current target:
// the stencil follows the colour's alpha again.
void wide_stencil_ready();

// Context lifecycle: every object went with the context.
void wide_context_lost();

// The centre copy (when due), then the slot's texture for presentation:
// 0 when no surface serves base.
GLuint wide_present_texture(int base, int* width, int* height, GLuint* fbo, GLuint* rb);

// Backend slots.
void glw_wide_configure(int width, int margin);
int glw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void* glw_wide_set_target(int display_x);
void glw_wide_disable_target(void);
void glw_wide_clear(int display_x, int y, int h, uint16_t colour);
void glw_wide_clear_margins(int display_x, int y, int h, uint16_t colour, int sides);
int glw_render_wide_display(uint32_t* out, int pitch, int display_x, int y, int h);
int glw_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int display_x);
void glw_wide_feedback_rect(int src_display_x, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                            int b, int raw, int semi_mode);

// --- renderer services (gl_renderer.cpp) -----------------------------------
// Draws the pending batches (the wide one included).
void wide_flush_batches();
// Applies the queued CPU writes to the VRAM surface.
void wide_flush_uploads();
// The VRAM surface: framebuffer and scale; whether the window mode is on
// (VRAM at 1x, displayed columns in tiles).
GLuint vram_fbo();
int vram_scale();
int window_mode();
int gl_max_dim();
// The drawing area's rows (inclusive).
void draw_area_rows(int* y1, int* y2);
int mask_check_on();
// Stencil bit 0 from the alpha of tex (read at the same place) over the
// rectangle of the bound target.
void stencil_from_alpha(GLuint tex, int x, int y, int w, int h);

}  // namespace tav_gl
