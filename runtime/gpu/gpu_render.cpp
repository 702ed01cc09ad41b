// The renderer seam: the current backend table and the gr_ forwarders.
#include <algorithm>
#include <cstdio>

#include "gpu_internal.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"

namespace {

// The gr_ drawing and VRAM calls go through this table. It starts at the software renderer and is
// replaced only by a table already checked for null, so the forwarders use g_b without a check.
// Entries that a backend may leave out are tested one by one before the call.
const GpuBackendOps* g_b = &SW_BACKEND;
// The kind in use, not the kind requested: 0 software, 1 OpenGL, 2 Vulkan. It must change together
// with g_b, because the texture replacement code picks its path from this number while calling
// through that table.
int g_effective = 0;

// Remembered for texture replacement.
uint32_t s_texture_window = 0;
// Only the enabled flag is kept. The blend mode goes to the backend and is not remembered.
int s_semi_enabled = 0;
// Holds for one triangle: gr_set_perspective_triangle sets it, and every triangle draw clears it
// once the draw has been observed. Rectangles and lines leave it alone.
int s_perspective = 0;

// Looks a table up without touching g_b or g_effective, so a caller that gets null can keep what
// it has. Null covers three cases: no hooks installed, no getter for that kind, and a kind other
// than 1 or 2.
const GpuBackendOps* fetch(int kind) {
  const GpuHostHooks* h = tav_gpu::g_hooks;
  if (!h) return nullptr;
  if (kind == 1) return h->gl_backend_get ? h->gl_backend_get() : nullptr;
  if (kind == 2) return h->vk_backend_get ? h->vk_backend_get() : nullptr;
  return nullptr;
}

// --- texture replacement --------------------------------------------------
// A session learns what reached VRAM only from the seam: every upload, copy
// and write is reported while it is active, through the backend's note slot
// when it keeps the order itself (the render-thread OpenGL table), else
// straight to the session's hooks.

enum HdNote { kHdWritten = 0, kHdUploaded = 1, kHdUploadBegins = 2, kHdCopyBegins = 3, kHdCopyEnds = 4 };

// A true result also proves that g_hooks is not null. hd_written, hd_uploaded and gr_copy_rect
// depend on that when they use the hooks directly.
bool hd_active() {
  const GpuHostHooks* h = tav_gpu::g_hooks;
  return h && h->hd_textures_active && h->hd_textures_active();
}

// OpenGL draws are not observed from here. The observe hook is checked as well as the dump switch,
// since hd_observe calls it without a test of its own.
bool hd_dumping() {
  const GpuHostHooks* h = tav_gpu::g_hooks;
  return g_effective != 1 && h && h->hd_textures_dump_enabled && h->hd_textures_observe_draw &&
         h->hd_textures_dump_enabled();
}

// Call only after hd_active has returned true. The box is a corner and a size, not two corners.
void hd_written(int x, int y, int w, int h) {
  if (g_b->hd_texture_note) {
    g_b->hd_texture_note(kHdWritten, x, y, w, h, 0, 0);
  } else if (tav_gpu::g_hooks->hd_textures_invalidate) {
    tav_gpu::g_hooks->hd_textures_invalidate(static_cast<unsigned>(x), static_cast<unsigned>(y), w, h);
  }
}

// The inclusive box of a drawn primitive, clipped to the drawing area.
void hd_invalidate_draw(int x1, int y1, int x2, int y2) {
  // Pixels outside the drawing area are not changed by a draw, so they are cut off before the
  // report. With an area of 0 to 319, a box from x = -5 to 10 becomes 0 to 10 and is reported with
  // width 11. A box wholly outside ends up with its corners crossed and is dropped.
  if (!hd_active()) return;
  int ax1 = 0, ay1 = 0, ax2 = 0, ay2 = 0;
  g_b->get_draw_area(&ax1, &ay1, &ax2, &ay2);
  x1 = std::max(x1, ax1), y1 = std::max(y1, ay1);
  x2 = std::min(x2, ax2), y2 = std::min(y2, ay2);
  if (x1 > x2 || y1 > y2) return;
  hd_written(x1, y1, x2 - x1 + 1, y2 - y1 + 1);
}

// Reports the bounding box of the points, which may cover more than the pixels drawn: (10,20),
// (30,20), (10,50) gives x 10 to 30 and y 20 to 50, reported as 21 by 31. n must be at least 1, as
// the results of the searches are dereferenced.
void hd_invalidate_points(const int* x, const int* y, int n) {
  hd_invalidate_draw(*std::min_element(x, x + n), *std::min_element(y, y + n), *std::max_element(x, x + n),
                     *std::max_element(y, y + n));
}

// The Vulkan backend brings its CPU copy of VRAM up to date on a read.
void hd_sync_cpu_vram() {
  // The value read is thrown away; the call is made for its side effect alone.
  if (g_effective == 2) g_b->vram_read(0, 0);
}

// The pixels of an upload are in VRAM now: the session reads them there.
void hd_uploaded(int x, int y, int w, int h) {
  if (!hd_active()) return;
  if (g_b->hd_texture_note) {
    g_b->hd_texture_note(kHdUploaded, x, y, w, h, 0, 0);
  } else if (tav_gpu::g_hooks->hd_textures_track_upload) {
    tav_gpu::g_hooks->hd_textures_track_upload(static_cast<unsigned>(x), static_cast<unsigned>(y),
                                               static_cast<unsigned>(w), static_cast<unsigned>(h));
  }
}

// Reached only behind hd_dumping, which has checked the hook. The texture window and blend flag
// come from the remembered copies, so these must be set through the gr_ setters before the draw.
void hd_observe(const int* lim, int clut_x, int clut_y, int texpage) {
  tav_gpu::g_hooks->hd_textures_observe_draw(static_cast<unsigned>(texpage), static_cast<unsigned>(clut_x),
                                             static_cast<unsigned>(clut_y), lim,
                                             static_cast<int>(s_texture_window), s_semi_enabled);
}

void hd_observe_triangle(const int* x, const int* y, const int* u, const int* v, int clut_x, int clut_y,
                         int texpage) {
  // Must run before the backend draws. The triangle may cover its own texture or palette in VRAM,
  // and s_perspective, which the limits depend on, is cleared after the draw.
  hd_sync_cpu_vram();
  int t[4];
  sw_triangle_uv_limits(x, y, u, v, s_perspective, t);
  const int lim[4] = {t[0], t[1], t[2], t[3]};
  hd_observe(lim, clut_x, clut_y, texpage);
}

void hd_observe_rect(int u, int v, int u_end, int v_end, int clut_x, int clut_y, int texpage) {
  hd_sync_cpu_vram();
  int t[4];
  // The end coordinates lie one past the last texel for an unscaled rectangle: u = 16 with w = 32
  // passes 16, 48 and extent 32. A mirrored scaled rectangle gives a negative extent, for example
  // 48 to 16 gives -32.
  sw_rect_uv_limits(u, u_end, u_end - u, v, v_end, v_end - v, t);
  hd_observe(t, clut_x, clut_y, texpage);
}

}  // namespace

extern "C" {

// Switches the table only. It neither initialises the new backend nor hands over drawing state
// such as the area, offset or texture window.
void gr_set_backend(int kind) {
  if (kind == 1 || kind == 2) {
    const char* label = kind == 1 ? "opengl" : "vulkan";
    if (const GpuBackendOps* t = fetch(kind)) {
      g_b = t;
      g_effective = kind;
      std::printf("tavrun: renderer = %s (%s)\n", label, t->name ? t->name : "");
      std::fflush(stdout);
      return;
    }
    std::printf("tavrun: renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n",
                label);
    std::fflush(stdout);
  }
  // A failed request arrives here after its message; any kind other than 1 or 2 arrives here
  // silently.
  g_b = &SW_BACKEND;
  g_effective = 0;
}

int gr_backend(void) { return g_effective; }

// Fetches the OpenGL table again in case the getter now returns a different one. If it returns
// null the current table stays in place, and for the other renderers nothing happens.
void gr_refresh_backend(void) {
  if (g_effective != 1) return;
  if (const GpuBackendOps* t = fetch(1)) g_b = t;
}

const GpuBackendOps* gr_current_table(void) { return g_b; }

void gr_init(uint16_t* vram) {
  const GpuHostHooks* h = tav_gpu::g_hooks;
  if (h && h->hd_textures_set_vram) h->hd_textures_set_vram(vram);
  g_b->init(vram);
  // Only the remembered copies are cleared here; the backend's setters are not called.
  s_texture_window = 0;
  s_perspective = 0;
  s_semi_enabled = 0;
}

int gr_set_scale(int n) { return g_b->set_scale(n); }
int gr_scale(void) { return g_b->scale(); }
int gr_set_texture_filter(int on) { return g_b->set_texture_filter(on); }
int gr_texture_filter(void) { return g_b->texture_filter(); }

void gr_set_semi_transparency(int enabled, int mode) {
  g_b->set_semi_transparency(enabled, mode);
  s_semi_enabled = enabled;
}
void gr_set_mask_bits(int set_bit, int check_bit) { g_b->set_mask_bits(set_bit, check_bit); }
void gr_set_texture_window(uint32_t word) {
  g_b->set_texture_window(word);
  s_texture_window = word;
}
void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }

// The result is 0 whether or not the backend has this entry, so a caller cannot learn from it that
// the triangle was armed.
int gr_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
  if (!g_b->set_precise_triangle) return 0;
  g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
  return 0;
}
int gr_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  // Remembered as on only when all three values are positive. With valid = 1 and q of 0.5, 0 and
  // 0.25 it stays 0, yet the backend still receives valid = 1 and the values as given.
  s_perspective = valid && q0 > 0 && q1 > 0 && q2 > 0;
  if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, q0, q1, q2);
  return 0;
}
int gr_set_dither(int on) {
  if (g_b->set_dither) g_b->set_dither(on);
  return 0;
}
int gr_set_depth_triangle(int valid, float z0, float z1, float z2) {
  if (g_b->set_depth_triangle) g_b->set_depth_triangle(valid, z0, z1, z2);
  return 0;
}

void gr_fill_rect(int x, int y, int w, int h, uint32_t colour) {
  g_b->fill_rect(x, y, w, h, static_cast<uint16_t>(colour));
  // A fill is reported at its full size, without the clipping to the drawing area that drawn
  // primitives get.
  if (hd_active()) hd_written(x, y, w, h);
}
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!hd_active()) {
    g_b->copy_rect(sx, sy, dx, dy, w, h);
    return;
  }
  // The two notes must enclose the copy so that a backend that keeps the order itself sees begin,
  // copy, end in sequence. The destination comes first in the note and the source last, the
  // reverse of copy_rect.
  if (g_b->hd_texture_note) {
    g_b->hd_texture_note(kHdCopyBegins, dx, dy, w, h, sx, sy);
    g_b->copy_rect(sx, sy, dx, dy, w, h);
    g_b->hd_texture_note(kHdCopyEnds, 0, 0, 0, 0, 0, 0);
    return;
  }
  const GpuHostHooks* hk = tav_gpu::g_hooks;
  // The hooks may look at the CPU copy of VRAM, so it is brought up to date twice: before the copy
  // for the old pixels and after it for the new ones.
  hd_sync_cpu_vram();
  if (hk->hd_textures_begin_copy)
    hk->hd_textures_begin_copy(static_cast<unsigned>(sx), static_cast<unsigned>(sy), static_cast<unsigned>(dx),
                               static_cast<unsigned>(dy), static_cast<unsigned>(w), static_cast<unsigned>(h));
  g_b->copy_rect(sx, sy, dx, dy, w, h);
  hd_sync_cpu_vram();
  if (hk->hd_textures_end_copy) hk->hd_textures_end_copy();
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint32_t colour) {
  g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, static_cast<uint16_t>(colour));
  // Cleared for untextured triangles too, so that a perspective armed earlier cannot reach a later
  // textured triangle.
  s_perspective = 0;
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  hd_invalidate_points(xs, ys, 3);
}
void gr_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2,
                              int y2, uint32_t c2) {
  g_b->draw_gouraud_triangle(x0, y0, static_cast<uint16_t>(c0), x1, y1, static_cast<uint16_t>(c1),
                             x2, y2, static_cast<uint16_t>(c2));
  s_perspective = 0;
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  hd_invalidate_points(xs, ys, 3);
}
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                               int texpage) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  // The observation comes before the draw and the invalidation after it, so the session first sees
  // the texture as sampled and then learns which pixels changed.
  if (hd_dumping()) {
    const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    hd_observe_triangle(xs, ys, us, vs, clut_x, clut_y, texpage);
  }
  g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y,
                              texpage);
  s_perspective = 0;
  hd_invalidate_points(xs, ys, 3);
}
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, int clut_x, int clut_y, int texpage, int raw) {
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  if (hd_dumping()) {
    const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    hd_observe_triangle(xs, ys, us, vs, clut_x, clut_y, texpage);
  }
  // The colours pass through at full width here, whereas the gouraud call cuts them to 16 bits.
  g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                     clut_x, clut_y, texpage, raw);
  s_perspective = 0;
  hd_invalidate_points(xs, ys, 3);
}
void gr_draw_flat_rect(int x, int y, int w, int h, uint32_t colour) {
  g_b->draw_flat_rect(x, y, w, h, static_cast<uint16_t>(colour));
  // Turns a size into an inclusive corner: x = 100 and w = 16 cover 100 to 115. Empty rectangles
  // are not reported.
  if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                           int texpage) {
  if (hd_dumping()) hd_observe_rect(u, v, u + w, v + h, clut_x, clut_y, texpage);
  g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
  if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  int clut_x, int clut_y, int texpage) {
  // The texture ends are passed in rather than derived from w and h, because a scaled rectangle
  // does not step one texel per pixel.
  if (hd_dumping()) hd_observe_rect(u0, v0, u1, v1, clut_x, clut_y, texpage);
  g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
  if (w > 0 && h > 0) hd_invalidate_draw(x, y, x + w - 1, y + h - 1);
}
void gr_draw_line(int x0, int y0, int x1, int y1, uint32_t colour) {
  g_b->draw_line(x0, y0, x1, y1, static_cast<uint16_t>(colour));
  const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
  hd_invalidate_points(xs, ys, 2);
}
void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
  g_b->draw_shaded_line(x0, y0, static_cast<uint16_t>(c0), x1, y1, static_cast<uint16_t>(c1));
  const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
  hd_invalidate_points(xs, ys, 2);
}
int gr_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
  return g_b->render_display(out, pitch, x, y, w, h);
}
int gr_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
  return g_b->render_display_hires(out, pitch, x, y, w, h);
}
void gr_vram_write(int x, int y, uint32_t value) {
  g_b->vram_write(x, y, static_cast<uint16_t>(value));
  // Each pixel is a separate 1 by 1 report, not clipped to the drawing area.
  if (hd_active()) hd_written(x, y, 1, 1);
}
uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  g_b->vram_transfer_in(x, y, w, h, src);
  hd_uploaded(x, y, w, h);
}
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  g_b->vram_transfer_out(x, y, w, h, dst);
}
void gr_vram_upload_begin(int x, int y, int w, int h) {
  // The backend is told that an upload is open even when no texture session is active, hence the
  // call before the hd_active test. gr_vram_upload_commit closes it again.
  if (g_b->vram_upload_open) g_b->vram_upload_open(1);
  if (!hd_active()) return;
  if (g_b->hd_texture_note) {
    g_b->hd_texture_note(kHdUploadBegins, x, y, w, h, 0, 0);
  } else if (tav_gpu::g_hooks->hd_textures_begin_upload) {
    tav_gpu::g_hooks->hd_textures_begin_upload(static_cast<unsigned>(x), static_cast<unsigned>(y), w, h);
  }
}
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* pixels) {
  g_b->vram_transfer_in(x, y, w, h, pixels);
  // The order matters: the pixels go in first, then the session is told and may read them, and the
  // upload is closed last.
  hd_uploaded(x, y, w, h);
  if (g_b->vram_upload_open) g_b->vram_upload_open(0);
}
// Sets the open state without moving pixels or notifying the session. A snapshot load uses it to
// match the restored decoder state.
int gr_vram_upload_set_open(int open) {
  if (g_b->vram_upload_open) g_b->vram_upload_open(open != 0);
  return 0;
}
void gr_set_draw_area(int x1, int y1, int x2, int y2) { g_b->set_draw_area(x1, y1, x2, y2); }
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2) { g_b->get_draw_area(x1, y1, x2, y2); }
void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }

int gr_wide_configure(int width, int margin) {
  if (g_b->wide_configure) g_b->wide_configure(width, margin);
  return 0;
}
// Here 0 can mean either that the backend has no such entry or that it returned 0 itself.
int gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  return g_b->wide_set_view ? g_b->wide_set_view(enabled, shift, pad_left, pad_right) : 0;
}
void* gr_wide_set_target(int display_x) {
  return g_b->wide_set_target ? g_b->wide_set_target(display_x) : nullptr;
}
int gr_wide_disable_target(void) {
  if (g_b->wide_disable_target) g_b->wide_disable_target();
  return 0;
}
int gr_wide_clear(int display_x, int y, int h, uint32_t colour) {
  if (g_b->wide_clear) g_b->wide_clear(display_x, y, h, static_cast<uint16_t>(colour));
  return 0;
}
int gr_wide_clear_margins(int display_x, int y, int h, uint32_t colour, int sides) {
  if (g_b->wide_clear_margins)
    g_b->wide_clear_margins(display_x, y, h, static_cast<uint16_t>(colour), sides);
  return 0;
}
int gr_wide_feedback_rect(int src_display_x, int src_x, int src_y, int dst_x, int dst_y, int w,
                          int h, int r, int g, int b, int raw, int semi_mode) {
  if (g_b->wide_feedback_rect)
    g_b->wide_feedback_rect(src_display_x, src_x, src_y, dst_x, dst_y, w, h, r, g, b, raw, semi_mode);
  return 0;
}
int gr_render_wide_display(uint32_t* out, int pitch, int display_x, int y, int h) {
  return g_b->render_wide_display ? g_b->render_wide_display(out, pitch, display_x, y, h) : 0;
}
int gr_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int display_x) {
  // Without the backend entry, out_w and out_h are not written, so check the result before using
  // them.
  return g_b->wide_dump_full ? g_b->wide_dump_full(out, capacity, out_w, out_h, display_x) : 0;
}
int gr_display_mode_changed(void) {
  if (g_b->display_mode_changed) g_b->display_mode_changed();
  return 0;
}
// Wide support is judged by the display entry alone; the other wide entries are still tested
// separately at each call.
int gr_wide_supported(void) { return g_b->render_wide_display ? 1 : 0; }

uint32_t gr_remembered_texture_window(void) { return s_texture_window; }
int gr_remembered_semi_transparency(void) { return s_semi_enabled; }
// Nonzero only between arming a perspective triangle and the next triangle draw.
int gr_remembered_perspective(void) { return s_perspective; }

}  // extern "C"
