// The renderer's native-wide slots (gl_wide.cpp) as its backend table and
// drawing code use them.
#pragma once
#include <cstdint>

namespace tav_gl {

// True while a wide target is current: the software rasteriser then draws
// every primitive too.
bool wide_cpu_drawing();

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

}  // namespace tav_gl
