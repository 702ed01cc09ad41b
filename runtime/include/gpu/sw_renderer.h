// The software rasteriser: SW_BACKEND's operations, also called directly by
// the OpenGL and Vulkan backends to keep the CPU copy of VRAM exact.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void sw_renderer_init(uint16_t* vram);
void sw_renderer_rebind_vram(uint16_t* vram);
int sw_renderer_set_scale(int n);
int sw_renderer_scale(void);
// 256-bit lanes for affine rows where the host has them (on by default);
// off holds back to 128-bit lanes, which draw the same pixels. Returns
// whether the wide lanes are in use.
int sw_set_wide_lanes(int on);
int sw_set_texture_filter(int on);
int sw_texture_filter(void);
int sw_set_faithful_authority(int on);
int sw_faithful_authority(void);
uint32_t sw_perspective_triangle_count(void);
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_bit, int check_bit);
void sw_set_texture_window(uint32_t word);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void sw_set_draw_offset(int x, int y);

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                               int texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int texpage, int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           int texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  int clut_x, int clut_y, int texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void sw_vram_write(int x, int y, uint16_t value);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
int sw_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);

void sw_wide_configure(int width, int margin);
int sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void* sw_wide_set_target(int display_x);
void sw_wide_disable_target(void);
void sw_wide_clear(int display_x, int y, int h, uint16_t colour);
void sw_wide_clear_margins(int display_x, int y, int h, uint16_t colour, int sides);
void sw_wide_feedback_rect(int src_display_x, int src_x, int src_y, int dst_x, int dst_y, int w,
                           int h, int r, int g, int b, int raw, int semi_mode);
// The feedback copy's pixel rule over two 15-bit wide surfaces of one size
// (surface pixels): texel 0 is transparent, the rest is modulated (mod_r
// < 0: raw), blended when semi_mode >= 0, and written with the mask bit,
// inside the clip and not over a masked pixel when mask_check is on.
// Returns the pixels written. The OpenGL renderer applies it to its own
// surfaces' pixels.
typedef struct SwWideFeedback {
  int scale, surf_w, surf_h;
  int src_x, src_y, dst_x, dst_y, w, h;
  int clip_x1, clip_x2, clip_y1, clip_y2;  // inclusive
  int mod_r, mod_g, mod_b;                 // 5-bit, 16 neutral
  int semi_mode, mask_check;
} SwWideFeedback;
int sw_wide_feedback_pixels(const uint16_t* src, uint16_t* dst, const SwWideFeedback* f);
int sw_render_wide_display(uint32_t* out, int pitch, int display_x, int y, int h);
int sw_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int display_x);
int sw_wide_width(void);
// Texture filtering: the texel range a textured primitive's samples are
// clamped to (min u, min v, max u, max v), and the sampling offset of a
// surface scale.
void sw_triangle_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3], int perspective,
                           int out[4]);
void sw_rect_uv_limits(int u0, int u1, int extent_u, int v0, int v1, int extent_v, int out[4]);
float sw_filter_sample_offset(int scale);
// One 16 x 16 textured tile into the current wide surface only, clipped to
// the 240 rows of the band starting at band_y; leaves the modulation, raw
// flag and semi-transparency set.
void sw_wide_emit_tile(int band_y, int x, int y, int u, int v, int clut_x, int clut_y, int texpage,
                       uint32_t colour, int semi, int semi_mode, int raw);

// Backdrop stretch of the wide surface (set by the widescreen engine).
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;

#ifdef __cplusplus
}
#endif
