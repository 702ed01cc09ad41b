// The OpenGL renderer's native-wide surfaces.
//
// The wide surfaces are kept by the software rasteriser on the CPU, at 1x:
// while a wide target is current the renderer has the rasteriser draw
// every primitive as well (into the CPU copy of VRAM and the target), so
// the wide picture is the software renderer's, pixel for pixel, and the
// presentation uploads it like any CPU picture.
#include "gl/gl_wide.h"

#include "gl_wide_internal.h"
#include "gpu/sw_renderer.h"

namespace {
int s_wide_fast = 1;
int s_wide_target = 0;  // a wide target is current
}  // namespace

namespace tav_gl {

bool wide_cpu_drawing() { return s_wide_target != 0; }

void glw_wide_configure(int width, int margin) {
  sw_wide_configure(width, margin);
  if (width <= 0) s_wide_target = 0;
}
int glw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  return sw_wide_set_view(enabled, shift, pad_left, pad_right);
}
void* glw_wide_set_target(int display_x) {
  void* t = sw_wide_set_target(display_x);
  s_wide_target = t != nullptr;
  return t;
}
void glw_wide_disable_target(void) {
  sw_wide_disable_target();
  s_wide_target = 0;
}
void glw_wide_clear(int display_x, int y, int h, uint16_t colour) { sw_wide_clear(display_x, y, h, colour); }
void glw_wide_clear_margins(int display_x, int y, int h, uint16_t colour, int sides) {
  sw_wide_clear_margins(display_x, y, h, colour, sides);
}
int glw_render_wide_display(uint32_t* out, int pitch, int display_x, int y, int h) {
  return sw_render_wide_display(out, pitch, display_x, y, h);
}
int glw_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int display_x) {
  return sw_wide_dump_full(out, capacity, out_w, out_h, display_x);
}
void glw_wide_feedback_rect(int src_display_x, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                            int b, int raw, int semi_mode) {
  sw_wide_feedback_rect(src_display_x, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, semi_mode);
}

}  // namespace tav_gl

extern "C" {

int gl_renderer_set_wide_fast(int on) {
  s_wide_fast = on != 0;
  return s_wide_fast;
}
int gl_renderer_get_wide_fast(void) { return s_wide_fast; }

}  // extern "C"
