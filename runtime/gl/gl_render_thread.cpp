// The OpenGL renderer on its render thread: the threaded backend table the
// GPU core gets while the thread runs, the records it writes into the
// render ring, the executor that replays them into the direct renderer, and
// the thread's lifecycle (start, the frame boundary, takes, stop).
//
// While the render thread runs it owns the context and draws into a private
// 1 MiB copy of VRAM; the GPU core's buffer (the public copy) is brought up
// to date whenever the emulation thread takes the renderer and at stop. A
// take lasts until the next frame boundary, so a frame that reads VRAM pays
// one drain and one park.
#include "gl/gl_render_thread.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "config/env_switches.h"
#include "gl/gl_renderer.h"
#include "gl/render_ring.h"
#include "gl_hd_textures.h"
#include "gl_internal.h"
#include "gl_wide_internal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"
#include "core/netplay_hooks.h"

namespace {

constexpr uint64_t kRingBytes = 32ull << 20;
constexpr size_t kVramWords = 1024 * 512;

enum Op : int16_t {
  kOpSemi = 1,
  kOpMask = 2,
  kOpTexWindow = 3,
  kOpModulation = 4,
  kOpPrecise = 5,
  kOpPerspective = 6,
  kOpFill = 7,
  kOpCopy = 8,
  kOpFlatTri = 9,
  kOpGouraudTri = 10,
  kOpTexTri = 11,
  kOpShadedTexTri = 12,
  kOpFlatRect = 13,
  kOpTexRect = 14,
  kOpTexRectScaled = 15,
  kOpLine = 16,
  kOpShadedLine = 17,
  kOpVramWrite = 18,
  kOpTransferIn = 19,
  kOpDrawArea = 20,
  kOpDrawOffset = 21,
  kOpPresentVram = 31,
  kOpPeek = 34,
  kOpScaleStep = 36,
  kOpFrameBoundary = 37,
  kOpDither = 41,
  kOpPresentBlank = 45,
  kOpOverlay = 46,
  kOpSwap = 47,
  kOpUploadOpen = 48,
  kOpDepth = 49,
  kOpWideConfigure = 50,
  kOpWideView = 51,
  kOpWideTarget = 52,
  kOpWideDisable = 53,
  kOpWideClear = 54,
  kOpWideClearMargins = 55,
  kOpWideFeedback = 56,
  kOpPresentWide = 57,
  kOpBackdropAsk = 58,
  kOpHdNote = 59,
  kOpFmvFilter = 60,
  kOpLast = 60,
};

struct State {
  int on = 0;    // the render thread runs
  int hold = 0;  // the emulation thread holds the renderer (its own view)
  uint16_t* pub = nullptr;   // the GPU core's buffer
  uint16_t* priv = nullptr;  // the render thread's copy
  // Emulation-side mirrors.
  int m_scale = 1;
  int m_area[4] = {0, 0, 1023, 511};
  int m_tex_filter = 0;
  int m_wide_w = 0;  // the wide surfaces' width as last configured
  int m_stretch_on = -1;  // the stretch switch last recorded (-1: none yet)
  // Render-thread side.
  uint32_t ask_sequence = 0xFFFFFFFFu;  // the record holding the last backdrop answer
  int prev_skipped = 0;
  int skipping = 0;
  std::atomic<uint64_t> presents{0}, presents_stale{0}, refused{0};
  // Frame-cost measurement (CPU time only: the render thread's busy time
  // from the first record of a frame to its boundary, less idle time).
  std::atomic<int> want{0};
  int f_open = 0;
  uint64_t f_t0 = 0, f_idle0 = 0;
  std::atomic<uint64_t> c_frames{0}, c_cost{0}, c_cpu{0}, c_dropped{0};
  int f_taint = 0;
};

State r;

const GpuBackendOps& D() { return *tav_gl::direct_backend(); }

void rebind(uint16_t* v) {
  tav_gl::bind_cpu_vram(v);
  tav_gl::hd_bind_vram(v);  // texture replacement reads the buffer that now holds VRAM
}

// Copies the private copy over the public one, except the rectangle of a
// CPU-to-VRAM transfer still open: the GPU core has been writing its pixels
// into the public copy as they arrived.
void private_to_public() {
  if (!r.pub || !r.priv) return;
  int ux = 0, uy = 0, uw = 0, uh = 0;
  if (!gpu_vram_upload_rect(&ux, &uy, &uw, &uh) || uw <= 0 || uh <= 0) {
    std::memcpy(r.pub, r.priv, kVramWords * 2);
    return;
  }
  uw = std::min(uw, 1024), uh = std::min(uh, 512);
  for (int y = 0; y < 512; ++y) {
    uint16_t* d = r.pub + y * 1024;
    const uint16_t* s = r.priv + y * 1024;
    if (((y - uy) & 511) >= uh) {
      std::memcpy(d, s, 1024 * 2);
      continue;
    }
    for (int x = 0; x < 1024; ++x)
      if (((x - ux) & 1023) >= uw) d[x] = s[x];
  }
}

void refresh_mirrors() {
  r.m_scale = tav_gl::out_scale();
  sw_get_draw_area(&r.m_area[0], &r.m_area[1], &r.m_area[2], &r.m_area[3]);
  r.m_wide_w = tav_gl::wide_state().w;
  r.m_stretch_on = -1;
}

// The render thread runs only while the renderer draws on the GPU alone,
// the display is not 24-bit (drawn from the CPU copy) and no netplay
// session replays frames.
bool eligible() {
  return tav_gl::raster_ok() && tav_gl::context() && !tav_gl::cpu_auth_dual() && !gpu_display_is_depth24() &&
         gr_backend() == 1 && !psx_netplay_active();
}

// Recording would be allowed (no side effects): the mirrors answer then.
bool threaded_now() { return r.on && !r.hold && !rt_on_render_thread() && !rt_held(); }

bool recording() {
  if (!r.on || r.hold || rt_on_render_thread()) return false;
  if (rt_held()) {
    // The ring gave the renderer back by itself: the render thread is gone.
    tav_gl::rth_take("render_thread_lost");
    return false;
  }
  if (gpu_display_is_depth24()) {
    tav_gl::rth_take("depth24");
    return false;
  }
  return true;
}

// Opens a record; a refusal takes the renderer so the caller runs the
// operation directly (nothing is dropped).
void* begin(int16_t op, uint32_t bytes) {
  void* p = rt_cmd_begin(op, 0, bytes);
  if (!p) {
    r.refused.fetch_add(1, std::memory_order_relaxed);
    tav_gl::rth_take("ring_refused");
  }
  return p;
}

template <size_t N>
bool record_cells(int16_t op, const int32_t (&cells)[N]) {
  if (!recording()) return false;
  void* p = begin(op, sizeof cells);
  if (!p) return false;
  std::memcpy(p, cells, sizeof cells);
  rt_cmd_commit();
  return true;
}

int32_t f2i(float f) {
  int32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}
float i2f(int32_t v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// --- the threaded table ----------------------------------------------------

void rtb_init(uint16_t* vram) {
  // A reset of the GPU core has just cleared its buffer: the take keeps it
  // (no copy from the render thread's VRAM).
  if (r.on && !rt_on_render_thread()) {
    tav_gl::rth_take_keeping_public("init");
    r.pub = vram;
  }
  D().init(vram);
}

int rtb_set_scale(int n) {
  tav_gl::rth_take("set_scale");
  return D().set_scale(n);
}
int rtb_scale(void) { return threaded_now() ? r.m_scale : D().scale(); }
int rtb_set_texture_filter(int on) {
  tav_gl::rth_take("texture_filter");
  const int v = D().set_texture_filter(on);
  r.m_tex_filter = D().texture_filter();
  return v;
}
int rtb_texture_filter(void) { return threaded_now() ? r.m_tex_filter : D().texture_filter(); }

void rtb_set_semi_transparency(int enabled, int mode) {
  if (!record_cells(kOpSemi, {enabled, mode})) D().set_semi_transparency(enabled, mode);
}
void rtb_set_mask_bits(int set_bit, int check_bit) {
  if (!record_cells(kOpMask, {set_bit, check_bit})) D().set_mask_bits(set_bit, check_bit);
}
// Texture replacement's VRAM events travel in the command stream, so that
// its tracking sees VRAM as the commands before them left it.
void rtb_hd_texture_note(int kind, int x, int y, int w, int h, int src_x, int src_y) {
  if (!record_cells(kOpHdNote, {kind, x, y, w, h, src_x, src_y})) tav_gl::hd_note(kind, x, y, w, h, src_x, src_y);
}
void rtb_set_texture_window(uint32_t word) {
  if (!record_cells(kOpTexWindow, {static_cast<int32_t>(word)})) D().set_texture_window(word);
}
void rtb_set_color_modulation(int rr, int gg, int bb, int raw) {
  if (!record_cells(kOpModulation, {rr, gg, bb, raw})) D().set_color_modulation(rr, gg, bb, raw);
}
void rtb_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
  if (!record_cells(kOpPrecise, {valid, x0, y0, x1, y1, x2, y2})) D().set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
void rtb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  if (!record_cells(kOpPerspective, {valid, f2i(q0), f2i(q1), f2i(q2)})) D().set_perspective_triangle(valid, q0, q1, q2);
}
void rtb_set_depth_triangle(int valid, float z0, float z1, float z2) {
  if (!record_cells(kOpDepth, {valid, f2i(z0), f2i(z1), f2i(z2)})) D().set_depth_triangle(valid, z0, z1, z2);
}
void rtb_set_dither(int on) {
  if (!record_cells(kOpDither, {on})) D().set_dither(on);
}
void rtb_fill_rect(int x, int y, int w, int h, uint16_t c) {
  if (!record_cells(kOpFill, {x, y, w, h, c})) D().fill_rect(x, y, w, h, c);
}
void rtb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (!record_cells(kOpCopy, {sx, sy, dx, dy, w, h})) D().copy_rect(sx, sy, dx, dy, w, h);
}
// The engine's backdrop answer belongs to the command being decoded: it is
// taken here, on the emulation thread, and recorded just before the
// primitive it answers for (nothing while no wide surface is configured or
// the answer is no backdrop); the executor hands it to that primitive.
// The record also carries the stretch switch, which decides on the render
// thread whether the centre may be left to VRAM: it is recorded whenever
// it differs from what the render thread last got.
void record_backdrop_ask(bool textured) {
  if (!threaded_now() || r.m_wide_w <= 0) return;
  const GpuWsBackdropAsk a = gpu_ws_backdrop_ask(textured ? 1 : 0);
  const int on = g_ws_bd_stretch_on != 0;
  if (!a.gate && on == r.m_stretch_on) return;
  if (record_cells(kOpBackdropAsk, {a.gate, a.edges, a.pct, a.thresh, a.edge_pct, static_cast<int32_t>(a.src), on}))
    r.m_stretch_on = on;
}
void rtb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  record_backdrop_ask(false);
  if (!record_cells(kOpFlatTri, {x0, y0, x1, y1, x2, y2, c})) D().draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}
void rtb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
  record_backdrop_ask(false);
  if (!record_cells(kOpGouraudTri, {x0, y0, c0, x1, y1, c1, x2, y2, c2}))
    D().draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void rtb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, int cx, int cy, int tp) {
  record_backdrop_ask(true);
  if (!record_cells(kOpTexTri, {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp}))
    D().draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
}
void rtb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int cx, int cy, int tp,
                                       int raw) {
  record_backdrop_ask(true);
  if (!record_cells(kOpShadedTexTri,
                    {x0, y0, u0, v0, static_cast<int32_t>(c0), x1, y1, u1, v1, static_cast<int32_t>(c1), x2, y2, u2,
                     v2, static_cast<int32_t>(c2), cx, cy, tp, raw}))
    D().draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw);
}
void rtb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
  record_backdrop_ask(false);
  if (!record_cells(kOpFlatRect, {x, y, w, h, c})) D().draw_flat_rect(x, y, w, h, c);
}
void rtb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, int tp) {
  record_backdrop_ask(true);
  if (!record_cells(kOpTexRect, {x, y, w, h, u, v, cx, cy, tp})) D().draw_textured_rect(x, y, w, h, u, v, cx, cy, tp);
}
void rtb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy, int tp) {
  record_backdrop_ask(true);
  if (!record_cells(kOpTexRectScaled, {x, y, w, h, u0, v0, u1, v1, cx, cy, tp}))
    D().draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}
void rtb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
  if (!record_cells(kOpLine, {x0, y0, x1, y1, c})) D().draw_line(x0, y0, x1, y1, c);
}
void rtb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  if (!record_cells(kOpShadedLine, {x0, y0, c0, x1, y1, c1})) D().draw_shaded_line(x0, y0, c0, x1, y1, c1);
}
int rtb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
  tav_gl::rth_take("render_display");
  return D().render_display(out, pitch, x, y, w, h);
}
int rtb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
  tav_gl::rth_take("render_display_hires");
  return D().render_display_hires(out, pitch, x, y, w, h);
}
void rtb_vram_write(int x, int y, uint16_t value) {
  if (!record_cells(kOpVramWrite, {x, y, value})) D().vram_write(x, y, value);
}
// A display mode change decides the movie staging on the renderer's side.
// Entering a 24-bit display takes the renderer so the decision sees every
// earlier write; any other change is left to the render thread, whose next
// executed call ends a staging still on.
void rtb_display_mode_changed() {
  if (threaded_now() && !gpu_display_is_depth24()) return;
  tav_gl::rth_take("display_mode_changed");
  if (D().display_mode_changed) D().display_mode_changed();
}
uint16_t rtb_vram_read(int x, int y) {
  tav_gl::rth_take("vram_read");
  return D().vram_read(x, y);
}
void rtb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (recording()) {
    const uint64_t px = w > 0 && h > 0 && src ? static_cast<uint64_t>(w) * static_cast<uint64_t>(h) : 0;
    // Products in 64 bits, checked before they reach the ring's 32-bit size.
    if (px <= (8ull << 20)) {
      const uint64_t bytes = 16 + px * 2;
      if (void* p = begin(kOpTransferIn, static_cast<uint32_t>(bytes))) {
        const int32_t cells[4] = {x, y, px ? w : 0, px ? h : 0};
        std::memcpy(p, cells, 16);
        if (px) std::memcpy(static_cast<uint8_t*>(p) + 16, src, px * 2);
        rt_cmd_commit();
        return;
      }
    } else {
      tav_gl::rth_take("oversize_upload");
    }
  }
  D().vram_transfer_in(x, y, w, h, src);
}
void rtb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  if (w <= 0 || h <= 0 || !dst) return;
  tav_gl::rth_take("vram_transfer_out");
  D().vram_transfer_out(x, y, w, h, dst);
}
void rtb_set_draw_area(int x1, int y1, int x2, int y2) {
  if (record_cells(kOpDrawArea, {x1, y1, x2, y2})) {
    r.m_area[0] = std::clamp(x1, 0, 1023), r.m_area[1] = std::clamp(y1, 0, 511);
    r.m_area[2] = std::clamp(x2, 0, 1023), r.m_area[3] = std::clamp(y2, 0, 511);
    return;
  }
  D().set_draw_area(x1, y1, x2, y2);
}
void rtb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  if (threaded_now()) {
    if (x1) *x1 = r.m_area[0];
    if (y1) *y1 = r.m_area[1];
    if (x2) *x2 = r.m_area[2];
    if (y2) *y2 = r.m_area[3];
    return;
  }
  D().get_draw_area(x1, y1, x2, y2);
}
void rtb_set_draw_offset(int x, int y) {
  if (!record_cells(kOpDrawOffset, {x, y})) D().set_draw_offset(x, y);
}
// A CPU-to-VRAM transfer opening: the render thread brings its CPU copy up
// to date first, as the direct slot does, so a later readback cannot
// overwrite the transfer's pixels.
void rtb_vram_upload_open(int open) {
  if (!open) return;
  if (!record_cells(kOpUploadOpen, {open})) D().vram_upload_open(open);
}

// The wide surfaces' slots: the changes are recorded like any drawing
// state; the reads take the renderer.
void rtb_wide_configure(int width, int margin) {
  if (!record_cells(kOpWideConfigure, {width, margin})) tav_gl::glw_wide_configure(width, margin);
  r.m_wide_w = width > 0 ? width : 0;
}
int rtb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  if (record_cells(kOpWideView, {enabled, shift, pad_left, pad_right})) return enabled ? shift : 0;
  return tav_gl::glw_wide_set_view(enabled, shift, pad_left, pad_right);
}
// Recorded, the answer cannot tell whether a surface will be had: the
// marker says a target was asked for.
int s_target_marker = 0;
void* rtb_wide_set_target(int display_x) {
  if (record_cells(kOpWideTarget, {display_x})) return &s_target_marker;
  return tav_gl::glw_wide_set_target(display_x);
}
void rtb_wide_disable_target(void) {
  if (!record_cells(kOpWideDisable, {0})) tav_gl::glw_wide_disable_target();
}
void rtb_wide_clear(int display_x, int y, int h, uint16_t colour) {
  if (!record_cells(kOpWideClear, {display_x, y, h, colour})) tav_gl::glw_wide_clear(display_x, y, h, colour);
}
void rtb_wide_clear_margins(int display_x, int y, int h, uint16_t colour, int sides) {
  if (!record_cells(kOpWideClearMargins, {display_x, y, h, colour, sides}))
    tav_gl::glw_wide_clear_margins(display_x, y, h, colour, sides);
}
int rtb_render_wide_display(uint32_t* out, int pitch, int display_x, int y, int h) {
  tav_gl::rth_take("render_wide_display");
  return tav_gl::glw_render_wide_display(out, pitch, display_x, y, h);
}
int rtb_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int display_x) {
  tav_gl::rth_take("wide_dump_full");
  return tav_gl::glw_wide_dump_full(out, capacity, out_w, out_h, display_x);
}
void rtb_wide_feedback_rect(int src_display_x, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int rr, int gg,
                            int bb, int raw, int semi_mode) {
  if (!record_cells(kOpWideFeedback, {src_display_x, src_x, src_y, dst_x, dst_y, w, h, rr, gg, bb, raw, semi_mode}))
    tav_gl::glw_wide_feedback_rect(src_display_x, src_x, src_y, dst_x, dst_y, w, h, rr, gg, bb, raw, semi_mode);
}

const GpuBackendOps kThreaded = {
    "opengl-thread",
    rtb_init,
    rtb_set_scale,
    rtb_scale,
    rtb_set_texture_filter,
    rtb_texture_filter,
    rtb_set_semi_transparency,
    rtb_set_mask_bits,
    rtb_set_texture_window,
    rtb_set_color_modulation,
    rtb_set_precise_triangle,
    rtb_set_perspective_triangle,
    rtb_set_dither,
    rtb_fill_rect,
    rtb_copy_rect,
    rtb_draw_flat_triangle,
    rtb_draw_gouraud_triangle,
    rtb_draw_textured_triangle,
    rtb_draw_shaded_textured_triangle,
    rtb_draw_flat_rect,
    rtb_draw_textured_rect,
    rtb_draw_textured_rect_scaled,
    rtb_draw_line,
    rtb_draw_shaded_line,
    rtb_render_display,
    rtb_render_display_hires,
    rtb_vram_write,
    rtb_vram_read,
    rtb_vram_transfer_in,
    rtb_vram_transfer_out,
    rtb_set_draw_area,
    rtb_get_draw_area,
    rtb_set_draw_offset,
    rtb_wide_configure,
    rtb_wide_set_view,
    rtb_wide_set_target,
    rtb_wide_disable_target,
    rtb_wide_clear,
    rtb_wide_clear_margins,
    rtb_render_wide_display,
    rtb_wide_dump_full,
    rtb_set_depth_triangle,
    rtb_hd_texture_note,
    rtb_vram_upload_open,
    rtb_wide_feedback_rect,
    rtb_display_mode_changed,
};

// --- the executor (render thread) -----------------------------------------

void frame_open() {
  if (!r.want.load(std::memory_order_relaxed) || r.f_open) return;
  r.f_open = 1;
  r.f_taint = 0;
  r.f_t0 = rt_now_ns();
  r.f_idle0 = rt_render_idle_ns();
}

void frame_close() {
  if (!r.f_open) return;
  r.f_open = 0;
  if (r.f_taint) {
    r.c_dropped.fetch_add(1);
    return;
  }
  const uint64_t t = rt_now_ns() - r.f_t0;
  const uint64_t idle = rt_render_idle_ns() - r.f_idle0;
  const uint64_t cpu = t > idle ? t - idle : 0;
  r.c_cpu.fetch_add(cpu);
  r.c_cost.fetch_add(cpu);
  r.c_frames.fetch_add(1);
}

void exec(void*, const RenderRingRecord* rec, const void* payload) {
  const int16_t op = rec->opcode;
  if (op == kOpFrameBoundary) {
    frame_close();
    return;
  }
  if (op <= 0 || op > kOpLast) return;
  frame_open();
  int32_t c[20] = {};
  std::memcpy(c, payload, std::min<size_t>(rec->payload, sizeof c));
  if (op == kOpBackdropAsk) {
    const GpuWsBackdropAsk a{c[0], c[1], c[2], c[3], c[4], static_cast<uint32_t>(c[5])};
    tav_gl::wide_set_recorded_ask(a.gate ? &a : nullptr, c[6]);
    r.ask_sequence = rec->sequence;
    return;
  }
  // The recorded answer is the next record's only: not a later one's when
  // its primitive was refused by the ring and drawn directly instead.
  if (rec->sequence != r.ask_sequence + 1) tav_gl::wide_set_recorded_ask(nullptr, -1);
  struct AskEnds {
    ~AskEnds() { tav_gl::wide_set_recorded_ask(nullptr, -1); }
  } ask_ends;
  const GpuBackendOps& d = D();
  switch (op) {
    case kOpSemi: d.set_semi_transparency(c[0], c[1]); break;
    case kOpMask: d.set_mask_bits(c[0], c[1]); break;
    case kOpTexWindow: d.set_texture_window(static_cast<uint32_t>(c[0])); break;
    case kOpHdNote: tav_gl::hd_note(c[0], c[1], c[2], c[3], c[4], c[5], c[6]); break;
    case kOpModulation: d.set_color_modulation(c[0], c[1], c[2], c[3]); break;
    case kOpPrecise: d.set_precise_triangle(c[0], c[1], c[2], c[3], c[4], c[5], c[6]); break;
    case kOpPerspective: d.set_perspective_triangle(c[0], i2f(c[1]), i2f(c[2]), i2f(c[3])); break;
    case kOpDepth: d.set_depth_triangle(c[0], i2f(c[1]), i2f(c[2]), i2f(c[3])); break;
    case kOpDither: d.set_dither(c[0]); break;
    case kOpFill: d.fill_rect(c[0], c[1], c[2], c[3], static_cast<uint16_t>(c[4])); break;
    case kOpCopy: d.copy_rect(c[0], c[1], c[2], c[3], c[4], c[5]); break;
    case kOpFlatTri: d.draw_flat_triangle(c[0], c[1], c[2], c[3], c[4], c[5], static_cast<uint16_t>(c[6])); break;
    case kOpGouraudTri:
      d.draw_gouraud_triangle(c[0], c[1], static_cast<uint16_t>(c[2]), c[3], c[4], static_cast<uint16_t>(c[5]), c[6],
                              c[7], static_cast<uint16_t>(c[8]));
      break;
    case kOpTexTri:
      d.draw_textured_triangle(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13],
                               c[14]);
      break;
    case kOpShadedTexTri:
      d.draw_shaded_textured_triangle(c[0], c[1], c[2], c[3], static_cast<uint32_t>(c[4]), c[5], c[6], c[7], c[8],
                                      static_cast<uint32_t>(c[9]), c[10], c[11], c[12], c[13],
                                      static_cast<uint32_t>(c[14]), c[15], c[16], c[17], c[18]);
      break;
    case kOpFlatRect: d.draw_flat_rect(c[0], c[1], c[2], c[3], static_cast<uint16_t>(c[4])); break;
    case kOpTexRect: d.draw_textured_rect(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]); break;
    case kOpTexRectScaled:
      d.draw_textured_rect_scaled(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10]);
      break;
    case kOpLine: d.draw_line(c[0], c[1], c[2], c[3], static_cast<uint16_t>(c[4])); break;
    case kOpShadedLine:
      d.draw_shaded_line(c[0], c[1], static_cast<uint16_t>(c[2]), c[3], c[4], static_cast<uint16_t>(c[5]));
      break;
    case kOpVramWrite: d.vram_write(c[0], c[1], static_cast<uint16_t>(c[2])); break;
    case kOpTransferIn:
      if (c[2] > 0 && c[3] > 0)
        d.vram_transfer_in(c[0], c[1], c[2], c[3],
                           reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(payload) + 16));
      break;
    case kOpDrawArea: d.set_draw_area(c[0], c[1], c[2], c[3]); break;
    case kOpDrawOffset: d.set_draw_offset(c[0], c[1]); break;
    case kOpUploadOpen: d.vram_upload_open(c[0]); break;
    case kOpWideConfigure: tav_gl::glw_wide_configure(c[0], c[1]); break;
    case kOpWideView: tav_gl::glw_wide_set_view(c[0], c[1], c[2], c[3]); break;
    case kOpWideTarget: tav_gl::glw_wide_set_target(c[0]); break;
    case kOpWideDisable: tav_gl::glw_wide_disable_target(); break;
    case kOpWideClear: tav_gl::glw_wide_clear(c[0], c[1], c[2], static_cast<uint16_t>(c[3])); break;
    case kOpWideClearMargins:
      tav_gl::glw_wide_clear_margins(c[0], c[1], c[2], static_cast<uint16_t>(c[3]), c[4]);
      break;
    case kOpWideFeedback:
      tav_gl::glw_wide_feedback_rect(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
      break;
    case kOpScaleStep: tav_gl::scale_step_direct(c[0], &c[1]); break;
    case kOpFmvFilter: tav_gl::set_fmv_filter_direct(c[0]); break;
    case kOpPeek: tav_gl::peek_into_slot(static_cast<uint32_t>(c[0]) | static_cast<uint64_t>(static_cast<uint32_t>(c[1])) << 32, c[2], c[3], c[4], c[5]); break;
    case kOpPresentVram:
    case kOpPresentWide:
    case kOpPresentBlank:
      // A present with two whole frames queued behind it is skipped, never
      // two in a row: the emulation keeps its pace and the window still
      // moves on.
      if (rt_frames_ahead() > 1 && !r.prev_skipped) {
        r.prev_skipped = 1;
        r.skipping = 1;
        r.presents_stale.fetch_add(1);
        break;
      }
      r.prev_skipped = 0;
      r.skipping = 0;
      if (op == kOpPresentBlank) tav_gl::present_blank_direct();
      else if (op == kOpPresentWide) tav_gl::present_wide_direct(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
      else tav_gl::present_vram_direct(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]);
      break;
    case kOpOverlay:
      if (!r.skipping)
        tav_gl::draw_overlay_direct(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(payload) + 16), c[0],
                                    c[1], c[2], c[3]);
      break;
    case kOpSwap:
      if (!r.skipping) tav_gl::swap_direct();
      r.skipping = 0;
      break;
    default: break;
  }
}

void ctx(void*, int take) {
  SDL_Window* w = tav_gl::window();
  if (take) {
    SDL_GL_MakeCurrent(w, tav_gl::context());
    return;
  }
  tav_gl::flush_pending();
  tav_gl::gl_flush();
  SDL_GL_MakeCurrent(w, nullptr);
  if (rt_on_render_thread() && r.f_open) r.f_taint = 1;
}

}  // namespace

namespace tav_gl {

int rth_on() { return r.on; }
const GpuBackendOps* threaded_backend() { return &kThreaded; }

void rth_take(const char* reason) {
  if (!r.on || r.hold || rt_on_render_thread()) return;
  rt_acquire(reason);
  r.hold = 1;
  // The public copy is brought up to date at every take: save states,
  // captures and the GPU core read it directly.
  private_to_public();
  rebind(r.pub);
}

void rth_take_keeping_public(const char* reason) {
  if (!r.on || r.hold || rt_on_render_thread()) return;
  rt_acquire(reason);
  r.hold = 1;
  rebind(r.pub);
}

int rth_record_present_vram(int x, int y, int w, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth) {
  const int32_t c[9] = {x, y, w, h, dst_x, dst_y, dst_w, dst_h, smooth};
  if (!record_cells(kOpPresentVram, c)) return 0;
  r.presents.fetch_add(1);
  return 1;
}

int rth_record_present_wide(int display_x, int y, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth) {
  const int32_t c[8] = {display_x, y, h, dst_x, dst_y, dst_w, dst_h, smooth};
  if (!record_cells(kOpPresentWide, c)) return 0;
  r.presents.fetch_add(1);
  return 1;
}

int rth_record_present_blank() {
  if (!record_cells(kOpPresentBlank, {0})) return 0;
  r.presents.fetch_add(1);
  return 1;
}

int rth_record_overlay(const uint32_t* pixels, int w, int h, int x, int y) {
  if (!recording()) return 0;
  const uint64_t bytes = 16 + static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
  if (bytes > (32ull << 20)) {
    rth_take("overlay_oversize");
    return 0;
  }
  void* p = begin(kOpOverlay, static_cast<uint32_t>(bytes));
  if (!p) return 0;
  const int32_t c[4] = {w, h, x, y};
  std::memcpy(p, c, 16);
  std::memcpy(static_cast<uint8_t*>(p) + 16, pixels, bytes - 16);
  rt_cmd_commit();
  return 1;
}

int rth_record_swap() { return record_cells(kOpSwap, {0}) ? 1 : 0; }

// Queued behind what the emulation has recorded, so the setting is in force
// for the next CPU picture without parking the render thread.
int rth_record_fmv_filter(int filter) { return record_cells(kOpFmvFilter, {filter}) ? 1 : 0; }

int rth_record_scale_step(int level) {
  if (!recording()) return 0;
  if (level == r.m_scale) return 1;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  const int32_t c[6] = {level, info.disabled ? 1 : 0, static_cast<int32_t>(info.display_x),
                        static_cast<int32_t>(info.display_y), static_cast<int32_t>(info.width),
                        static_cast<int32_t>(info.height)};
  if (!record_cells(kOpScaleStep, c)) return 0;
  r.m_scale = level;
  return 1;
}

int rth_record_peek(uint64_t ticket, int x, int y, int w, int h) {
  if (!recording()) return 0;
  const int32_t c[6] = {static_cast<int32_t>(static_cast<uint32_t>(ticket)), static_cast<int32_t>(ticket >> 32), x, y, w, h};
  return record_cells(kOpPeek, c) ? 1 : 0;
}

int rth_mirror_scale() { return threaded_now() ? r.m_scale : tav_gl::out_scale(); }

void rth_shutdown() { gl_renderer_render_thread_stop(); }

}  // namespace tav_gl

extern "C" {

int gl_renderer_render_thread_eligible(void) { return eligible() ? 1 : 0; }

int gl_renderer_render_thread_start(int frames_ahead) {
  if (r.on) return 1;
  if (!tav_gl::context() || !tav_gl::raster_ok() || !tav_gl::cpu_vram() || !eligible()) return 0;
  auto* priv = static_cast<uint16_t*>(std::malloc(kVramWords * 2));
  if (!priv) return 0;
  tav_gl::flush_pending();
  uint16_t* pub = tav_gl::cpu_vram();
  std::memcpy(priv, pub, kVramWords * 2);
  refresh_mirrors();
  r.m_tex_filter = D().texture_filter();
  r.priv = priv;
  r.pub = pub;
  r.prev_skipped = r.skipping = 0;
  r.hold = 0;
  // The ring counts its records afresh; no backdrop answer is pending.
  r.ask_sequence = 0xFFFFFFFFu;
  tav_gl::wide_set_recorded_ask(nullptr, 1);
  rebind(priv);
  r.on = 1;
  RenderThreadConfig cfg{};
  cfg.ring_bytes = kRingBytes;
  cfg.frames_ahead = std::clamp(frames_ahead, 1, 8);
  cfg.execute = exec;
  cfg.context = ctx;
  tav_gl::present_thread_begin();
  if (!rt_start(&cfg)) {
    tav_gl::present_thread_end();
    r.on = 0;
    rebind(pub);
    std::free(priv);
    r.priv = nullptr;
    return 0;
  }
  gr_refresh_backend();
  psx_log_progress("tavrun: render thread on (OpenGL, %d frame(s) in flight)", cfg.frames_ahead);
  return 1;
}

void gl_renderer_render_thread_stop(void) {
  if (!r.on) return;
  const int held = r.hold || rt_held();
  rt_stop();
  tav_gl::present_thread_end();
  // The public copy holds the last picture for the direct renderer.
  if (!held) private_to_public();
  else if (!r.hold) private_to_public();  // lost thread: its copy is the newest there is
  r.on = 0;
  r.hold = 0;
  rebind(r.pub);
  std::free(r.priv);
  r.priv = nullptr;
  gr_refresh_backend();
}

int gl_renderer_render_thread_active(void) { return r.on; }
int gl_renderer_render_thread_held(void) { return r.on && (r.hold || rt_held()); }

void gl_renderer_render_thread_frame_boundary(void) {
  if (!r.on) return;
  if (r.hold) {
    if (eligible() && !rt_peer_lost()) {
      // The public copy may have changed under the hold (uploads in
      // progress, a loaded state): the render thread continues from it.
      std::memcpy(r.priv, r.pub, kVramWords * 2);
      refresh_mirrors();
      r.m_tex_filter = D().texture_filter();
      rebind(r.priv);
      rt_release();
      if (rt_held()) {
        rebind(r.pub);  // the render thread is gone: keep drawing directly
      } else {
        r.hold = 0;
      }
    }
  } else if (!eligible()) {
    tav_gl::rth_take("ineligible");
  } else if (rt_held()) {
    tav_gl::rth_take("render_thread_lost");
  }
  if (!r.hold && r.want.load()) record_cells(kOpFrameBoundary, {0});
  rt_frame_end();
}

void gl_renderer_render_thread_sync(const char* reason) { tav_gl::rth_take(reason ? reason : "sync"); }

int gl_renderer_render_thread_measure(int on) { return r.want.exchange(on != 0); }

void gl_renderer_render_thread_costs(GlRenderThreadCosts* out) {
  if (!out) return;
  out->frames = r.c_frames.load();
  out->cost_ns = r.c_cost.load();
  out->cpu_ns = r.c_cpu.load();
  out->gpu_ns = 0;
  out->gpu_frames = 0;
  out->dropped = r.c_dropped.load();
}

int gl_renderer_render_thread_json(char* buf, size_t size) {
  RenderThreadStats st{};
  rt_get_stats(&st);
  RenderThreadAcquireEvent ev[16];
  const int n = rt_acquire_events(ev, 16);
  int len = std::snprintf(
      buf, size,
      "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
      "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
      "\"oversize\":%llu,\"ring_refused\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,"
      "\"ring_full_waits\":%llu,\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,"
      "\"render_idle_ms\":%.3f,\"ring_high_water\":%llu,\"recent_acquires\":[",
      r.on, gl_renderer_render_thread_held(), st.frames_ahead_limit, (unsigned long long)st.records,
      (unsigned long long)st.bytes, (unsigned long long)st.frames_produced, (unsigned long long)st.frames_consumed,
      (unsigned long long)r.presents.load(), (unsigned long long)r.presents_stale.load(),
      (unsigned long long)st.acquires, (unsigned long long)st.releases, (unsigned long long)st.oversize,
      (unsigned long long)r.refused.load(), (unsigned long long)st.frame_waits, st.frame_wait_ns / 1e6,
      (unsigned long long)st.ring_full_waits, st.ring_full_wait_ns / 1e6, st.acquire_wait_ns / 1e6,
      st.render_busy_ns / 1e6, st.render_idle_ns / 1e6, (unsigned long long)st.peak_fill);
  for (int i = 0; i < n; ++i) {
    if (len <= 0 || static_cast<size_t>(len) >= size) break;
    len += std::snprintf(buf + len, size - static_cast<size_t>(len), "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}",
                         i ? "," : "", (unsigned long long)ev[i].frame, ev[i].wait_ns / 1000.0, ev[i].reason);
  }
  if (len > 0 && static_cast<size_t>(len) < size) len += std::snprintf(buf + len, size - static_cast<size_t>(len), "],");
  if (len > 0 && static_cast<size_t>(len) < size)
    len += gl_renderer_present_thread_json(buf + len, size - static_cast<size_t>(len));
  return len;
}

}  // extern "C"
