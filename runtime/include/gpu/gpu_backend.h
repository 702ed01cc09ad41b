// The renderer seam: one constant table of backend operations is current,
// and the flat gr_ forwarders call through it. Coordinates reaching the
// drawing slots are VRAM pixels with the drawing offset already added.
// 15-bit colours are VRAM pixels; 24-bit colours are 0xBBGGRR.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Joins the emulated drawing commands to a renderer chosen at run time. gr_set_backend selects a
// table by kind, and the gr_ calls then go to that table's function pointers. Drawing relies on
// state left by earlier set_ calls, such as modulation, blending, mask bits and the draw area, so
// that state has to be in place before the primitive it should affect. The wide_ slots work on
// surfaces broader than the display, told apart by the display buffer's VRAM x. Slot order matters
// too: inserting a slot in the middle shifts the later entries of a table initialised by position.
typedef struct GpuBackendOps {
  const char* name;
  // The drawing slots take no VRAM pointer, so the buffer handed over here must stay valid for as
  // long as the backend draws into it.
  void (*init)(uint16_t* vram);                                           // 1
  int (*set_scale)(int n);                                                // 2
  int (*scale)(void);                                                     // 3
  int (*set_texture_filter)(int on);                                      // 4
  int (*texture_filter)(void);                                            // 5
  void (*set_semi_transparency)(int enabled, int mode);                   // 6
  // The mask is bit 15 of a VRAM pixel. With set_bit on, 0x001F is stored as 0x801F; with
  // check_bit on, a pixel already holding 0x801F is left as it is.
  void (*set_mask_bits)(int set_bit, int check_bit);                      // 7
  void (*set_texture_window)(uint32_t word);                              // 8
  void (*set_color_modulation)(int r, int g, int b, int raw);             // 9
  void (*set_precise_triangle)(int valid, int x0, int y0, int x1, int y1, int x2,
                               int y2);                                   // 10 optional
  // The triangle slots have no q parameter, so the three values travel as state set ahead of the
  // draw, in the same vertex order as its corners.
  void (*set_perspective_triangle)(int valid, float q0, float q1, float q2);  // 11 optional
  void (*set_dither)(int on);                                             // 12 optional
  void (*fill_rect)(int x, int y, int w, int h, uint16_t colour);         // 13
  void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);        // 14
  // The shared triangle walk leaves out the bottom row and the right end of a span. Corners at y
  // 10, 20 and 30 cover rows 10 to 29, and a triangle whose corners share one y draws nothing. A
  // fractional edge rounds up: 10.5 starts at pixel 11, while 10 stays at 10.
  void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2,
                             uint16_t colour);                            // 15
  // The walk truncates the colour change along an edge toward zero. From 31 down to 0 over ten
  // rows, row 1 gives 31 + trunc(-3.1) = 28; rounding in another way would make renderers
  // disagree.
  void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1,
                                int x2, int y2, uint16_t c2);             // 16
  // No colour or raw flag is passed, so the texels are modulated by whatever set_color_modulation
  // left behind.
  void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1,
                                 int v1, int x2, int y2, int u2, int v2, int clut_x,
                                 int clut_y, int texpage);                // 17
  // The corner colours are 24-bit here, unlike the Gouraud slot's VRAM pixels: full red is
  // 0x0000FF, not 0x001F. The raw flag comes with the call.
  void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1,
                                        int y1, int u1, int v1, uint32_t c1, int x2, int y2,
                                        int u2, int v2, uint32_t c2, int clut_x, int clut_y,
                                        int texpage, int raw);            // 18
  void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour);    // 19
  // Gives just the starting texel, so it cannot express stretching; the scaled slot below names
  // both ends of the texture range.
  void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                             int texpage);                                // 20
  void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                    int clut_x, int clut_y, int texpage);  // 21
  void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t colour);     // 22
  void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);  // 23
  int (*render_display)(uint32_t* out, int pitch, int x, int y, int w, int h);         // 24
  int (*render_display_hires)(uint32_t* out, int pitch, int x, int y, int w, int h);   // 25
  void (*vram_write)(int x, int y, uint16_t value);                       // 26
  uint16_t (*vram_read)(int x, int y);                                    // 27
  void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* src);  // 28
  void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* dst);   // 29
  // The corners are inclusive: 0, 0, 319, 239 admits 320 by 240 pixels.
  void (*set_draw_area)(int x1, int y1, int x2, int y2);                  // 30
  void (*get_draw_area)(int* x1, int* y1, int* x2, int* y2);              // 31
  // Drawing coordinates arrive with the offset already applied. With an x offset of 320, a vertex
  // at 10 comes in as 330, and adding the offset again would put it at 650.
  void (*set_draw_offset)(int x, int y);                                  // 32
  // The margin is the room beside the game's picture: 320 pixels centred on a surface 426 wide
  // leave (426 - 320) / 2 = 53 on a side.
  void (*wide_configure)(int width, int margin);                          // 33 optional
  // ws_view_current lists shift, left padding and right padding as its third to fifth values,
  // after the two reveals, so its array does not line up with these arguments from index 0.
  int (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);  // 34 optional
  void* (*wide_set_target)(int display_x);                                // 35 optional
  void (*wide_disable_target)(void);                                      // 36 optional
  // Takes no x or width because it clears whole surface rows; wide_clear_margins leaves the game's
  // picture between the margins alone.
  void (*wide_clear)(int display_x, int y, int h, uint16_t colour);       // 37 optional
  void (*wide_clear_margins)(int display_x, int y, int h, uint16_t colour, int sides);  // 38
  // No width is passed: a row is as long as the wide picture, so out must be sized for that and
  // not for the display width.
  int (*render_wide_display)(uint32_t* out, int pitch, int display_x, int y, int h);   // 39
  // The caller cannot know the surface size beforehand, so it states the room in out as capacity
  // and gets the dimensions back through out_w and out_h.
  int (*wide_dump_full)(uint32_t* out, int capacity, int* out_w, int* out_h,
                        int display_x);                                   // 40 optional
  void (*set_depth_triangle)(int valid, float z0, float z1, float z2);    // 41 optional
  void (*hd_texture_note)(int kind, int x, int y, int w, int h, int src_x, int src_y);  // 42
  void (*vram_upload_open)(int open);                                     // 43 optional
  // The source and destination may lie in different display buffers, hence the separate
  // src_display_x. In the shared pixel rule a negative semi_mode means no blending.
  void (*wide_feedback_rect)(int src_display_x, int src_x, int src_y, int dst_x, int dst_y,
                             int w, int h, int r, int g, int b, int raw, int semi_mode);  // 44
  void (*display_mode_changed)(void);                                     // 45 optional
} GpuBackendOps;

// 0 software, 1 OpenGL, 2 Vulkan.
typedef int GpuBackendKind;

extern const GpuBackendOps SW_BACKEND;

void gr_set_backend(int kind);
int gr_backend(void);
void gr_refresh_backend(void);
// The pointer names the table current at the time of the call; fetch it again after a backend
// switch instead of keeping it.
const GpuBackendOps* gr_current_table(void);
void gr_init(uint16_t* vram);

int gr_set_scale(int n);
int gr_scale(void);
int gr_set_texture_filter(int on);
int gr_texture_filter(void);
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_bit, int check_bit);
void gr_set_texture_window(uint32_t word);
void gr_set_color_modulation(int r, int g, int b, int raw);
// The slot returns nothing, so the int result originates in the forwarder and not in the backend.
// The same holds for the dither, depth and perspective setters.
int gr_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
int gr_set_perspective_triangle(int valid, float q0, float q1, float q2);
int gr_set_dither(int on);
int gr_set_depth_triangle(int valid, float z0, float z1, float z2);
void gr_fill_rect(int x, int y, int w, int h, uint32_t colour);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint32_t colour);
void gr_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2,
                              int y2, uint32_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                               int texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int texpage, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint32_t colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           int texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  int clut_x, int clut_y, int texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint32_t colour);
void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
int gr_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);
// The slot takes a uint16_t, so nothing above bit 15 of value can reach VRAM.
void gr_vram_write(int x, int y, uint32_t value);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void gr_vram_upload_begin(int x, int y, int w, int h);
// Takes the same rectangle as gr_vram_upload_begin, but the pixels arrive only here, once the
// upload's data is complete.
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels);
int gr_vram_upload_set_open(int open);
void gr_set_draw_area(int x1, int y1, int x2, int y2);
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void gr_set_draw_offset(int x, int y);
int gr_wide_configure(int width, int margin);
int gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void* gr_wide_set_target(int display_x);
int gr_wide_disable_target(void);
int gr_wide_clear(int display_x, int y, int h, uint32_t colour);
int gr_wide_clear_margins(int display_x, int y, int h, uint32_t colour, int sides);
int gr_wide_feedback_rect(int src_display_x, int src_x, int src_y, int dst_x, int dst_y, int w,
                          int h, int r, int g, int b, int raw, int semi_mode);
int gr_render_wide_display(uint32_t* out, int pitch, int display_x, int y, int h);
int gr_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int display_x);
int gr_display_mode_changed(void);
int gr_wide_supported(void);
// Remembered state for texture replacement.
uint32_t gr_remembered_texture_window(void);
// The table has a setter for blending but no slot to read it back, so this answer has to come from
// a copy kept outside the backend.
int gr_remembered_semi_transparency(void);
int gr_remembered_perspective(void);

#ifdef __cplusplus
}
#endif
