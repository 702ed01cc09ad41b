// The OpenGL renderer's native-wide surfaces.
//
// Up to four surfaces, one for each display buffer the game draws into,
// each as tall as VRAM and as wide as the widened display with its two
// margins, at the output scale. While one is the current target the
// renderer scan-converts every primitive a second time for it (the wide
// emit of gl_renderer.cpp), translated so that the display buffer's first
// column lands just after the left margin and clipped to the surface
// instead of the drawing area's columns. The rules are the software
// renderer's, so that both draw the same wide picture:
// - the fast path (the switch on, VRAM at the output scale, no view shift
//   or pads, no backdrop stretch): the centre is the VRAM surface's
//   picture, so primitives are drawn into the two margins only and the
//   centre is copied from VRAM when the surface is read (the software
//   renderer takes this path at 1x only, where its VRAM is at the scale);
// - otherwise every primitive is drawn whole (the view's pads excluded).
// Presentation draws the surface's texture into the window; reads convert
// its pixels as the software display conversion does.
#include "gl/gl_wide.h"

#include <algorithm>
#include <vector>

#include "base/log.h"
#include "gl/render_ring.h"
#include "gl_funcs.h"
#include "gl_internal.h"
#include "gl_wide_internal.h"
#include "gpu/sw_renderer.h"
#include "gpu/widescreen.h"

namespace tav_gl {
namespace {

WideState s_w;
int s_wide_fast = 1;
int s_ws_ablate = 0;

int inner_w() { return s_w.w - 2 * s_w.off; }

void free_slot(WideSlot& s) {
  if (s.fbo) p_glDeleteFramebuffers(1, &s.fbo);
  if (s.rb) p_glDeleteRenderbuffers(1, &s.rb);
  if (s.tex) p_glDeleteTextures(1, &s.tex);
  s = WideSlot{};
}

void free_all() {
  if (context())
    for (WideSlot& s : s_w.slot) free_slot(s);
  for (WideSlot& s : s_w.slot) s = WideSlot{};
  s_w.cur = -1;
}

// One surface at scale k for the current width, cleared to transparent
// black and stencil 0; false (nothing kept) when the GPU refuses it.
bool alloc_slot(WideSlot& s, int k) {
  const int W = s_w.w * k, H = 512 * k;
  while (p_glGetError() != GL_NO_ERROR) {
  }
  p_glGenTextures(1, &s.tex);
  p_glBindTexture(GL_TEXTURE_2D, s.tex);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glGenRenderbuffers(1, &s.rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, s.rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  perf_note_fbo();
  p_glGenFramebuffers(1, &s.fbo);
  p_glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.tex, 0);
  p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s.rb);
  const bool ok = p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && p_glGetError() == GL_NO_ERROR;
  if (ok) {
    p_glViewport(0, 0, W, H);
    p_glDisable(GL_SCISSOR_TEST);
    p_glClearColor(0, 0, 0, 0);
    p_glClearStencil(0);
    p_glStencilMask(0xFF);
    p_glDepthMask(GL_TRUE);
    p_glClearDepth(1.0);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!ok) {
    free_slot(s);
    return false;
  }
  s.scale = k;
  return true;
}

// The slot serving the display buffer at base, made when create is set:
// -1 when there is none (no width, four slots taken, beyond the GPU's
// limit, refused). A slot made at another scale is made anew.
int lookup(int base, bool create) {
  if (s_w.w <= 0 || !raster_ok()) return -1;
  const int k = out_scale();
  for (int i = 0; i < 4; ++i) {
    WideSlot& s = s_w.slot[i];
    if (!s.fbo || s.base != base) continue;
    if (s.scale == k) return i;
    free_slot(s);  // a scale step: the game draws it again
    if (s_w.cur == i) s_w.cur = -1;
  }
  if (!create) return -1;
  const int lim = gl_max_dim();
  if (lim > 0 && (s_w.w * k > lim || 512 * k > lim)) {
    if (!s_w.refused_logged)
      psx_log_problem("tavrun: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3",
                      s_w.w * k, 512 * k, k, lim);
    s_w.refused_logged = 1;
    return -1;
  }
  for (int i = 0; i < 4; ++i) {
    WideSlot& s = s_w.slot[i];
    if (s.fbo) continue;
    if (!alloc_slot(s, k)) return -1;
    s.base = base;
    return i;
  }
  return -1;
}

// The VRAM surface's columns [base, base + inner) (wrapping at 1024) into
// the slot's centre, every row, when the slot was drawn margins-only.
void copy_centre(WideSlot& s) {
  if (!s.centre_stale) return;
  s.centre_stale = false;
  const int inner = inner_w();
  if (inner <= 0 || s.base < 0) return;
  const int hs = vram_scale(), k = s.scale;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, vram_fbo());
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo);
  p_glDisable(GL_SCISSOR_TEST);
  for (int c = 0; c < inner;) {
    const int x = (s.base + c) & 1023;
    const int n = std::min(inner - c, 1024 - x);
    p_glBlitFramebuffer(x * hs, 0, (x + n) * hs, 512 * hs, (s_w.off + c) * k, 0, (s_w.off + c + n) * k, 512 * k,
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
    c += n;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  s.stencil_stale = true;
}

// Clears rows [y, y + h) (1x) of a slot's columns [x0, x1) (surface
// pixels) to a 15-bit colour, its mask bit into alpha and stencil.
void clear_rows(const WideSlot& s, int y, int h, int x0, int x1, uint16_t colour) {
  const int k = s.scale;
  const int r0 = std::max(y * k, 0), r1 = std::min((y + h) * k, 512 * k);
  if (r0 >= r1 || x0 >= x1) return;
  p_glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
  p_glViewport(0, 0, s_w.w * k, 512 * k);
  p_glEnable(GL_SCISSOR_TEST);
  p_glScissor(x0, r0, x1 - x0, r1 - r0);
  p_glClearColor(static_cast<float>((colour & 31) << 3) / 255.0f, static_cast<float>(((colour >> 5) & 31) << 3) / 255.0f,
                 static_cast<float>(((colour >> 10) & 31) << 3) / 255.0f, (colour & 0x8000) ? 1.0f : 0.0f);
  p_glClearStencil((colour & 0x8000) ? 1 : 0);
  p_glStencilMask(3);  // the mask bit, and no light-source mark
  p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glStencilMask(0xFF);
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Rows [y0, y0 + n) of a slot (surface pixels) as RGBA bytes.
std::vector<uint8_t> read_rows(const WideSlot& s, int y0, int n) {
  const int W = s_w.w * s.scale;
  std::vector<uint8_t> rgba(static_cast<size_t>(W) * n * 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s.fbo);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glReadPixels(0, y0, W, n, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return rgba;
}

// A surface pixel as the 15-bit word it holds, and back.
inline uint16_t word_of(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] >> 3) | (p[1] >> 3) << 5 | (p[2] >> 3) << 10 | (p[3] >= 128 ? 0x8000 : 0));
}
inline void put_word(uint8_t* p, uint16_t c) {
  p[0] = static_cast<uint8_t>((c & 31) << 3);
  p[1] = static_cast<uint8_t>(((c >> 5) & 31) << 3);
  p[2] = static_cast<uint8_t>(((c >> 10) & 31) << 3);
  p[3] = (c & 0x8000) ? 255 : 0;
}
// The display conversion of a 15-bit word (k << 3 | k >> 2).
inline uint32_t argb_of(const uint8_t* p) {
  uint32_t r = p[0] >> 3, g = p[1] >> 3, b = p[2] >> 3;
  r = r << 3 | r >> 2, g = g << 3 | g >> 2, b = b << 3 | b >> 2;
  return 0xFF000000u | r << 16 | g << 8 | b;
}

std::vector<uint16_t> words_of(const std::vector<uint8_t>& rgba) {
  std::vector<uint16_t> w(rgba.size() / 4);
  for (size_t i = 0; i < w.size(); ++i) w[i] = word_of(rgba.data() + i * 4);
  return w;
}

}  // namespace

WideState& wide_state() { return s_w; }
int wide_ablate() { return s_ws_ablate; }

// A scale step leaves the current slot at the old scale until the engine
// selects its target again (the slot is made anew then): nothing is drawn
// into it meanwhile.
bool wide_emit_wanted() {
  return s_w.cur >= 0 && s_w.w > 0 && s_ws_ablate != 1 && s_w.slot[s_w.cur].scale == out_scale();
}

bool wide_margins_only() {
  if (!s_wide_fast || window_mode() || g_ws_bd_stretch_on) return false;
  if (s_w.view_en && (s_w.shift || s_w.pad_l || s_w.pad_r)) return false;
  return inner_w() > 0;
}

void wide_before_primitive() {
  if (!wide_emit_wanted() || wide_margins_only()) return;
  WideSlot& s = s_w.slot[s_w.cur];
  if (!s.centre_stale) return;
  // Drawn whole from here on: the centre becomes the surface's own again,
  // taken from VRAM first so that what is drawn over it lands on the
  // picture (a later read would otherwise replace it with VRAM's).
  wide_flush_batches();
  wide_flush_uploads();
  copy_centre(s);
}

void wide_note_emit() {
  if (s_w.cur >= 0 && wide_margins_only()) s_w.slot[s_w.cur].centre_stale = true;
}

WideStretch wide_stretch(const int* xs, int n) {
  WideStretch st;
  // The engine's verdict belongs to the command being decoded: the render
  // thread, replaying later, draws without the stretch.
  if (s_w.cur < 0 || rt_on_render_thread()) return st;
  const GpuWsStretch e =
      gpu_ws_backdrop_stretch(xs, n, static_cast<int>(s_w.slot[s_w.cur].fbo), s_w.cur_base, s_w.w, s_w.off);
  st.on = e.on != 0, st.f = e.f, st.c = e.c;
  return st;
}

GLuint wide_batch_fbo() {
  return s_w.cur >= 0 && s_w.slot[s_w.cur].scale == out_scale() ? s_w.slot[s_w.cur].fbo : 0;
}

void wide_batch_drawn(bool textured, bool mask_set) {
  if (s_w.cur < 0 || s_ws_ablate != 0) return;
  // Textured writes carry each texel's mask bit, which the stencil does
  // not follow.
  if (textured && !mask_set) s_w.slot[s_w.cur].stencil_stale = true;
}

void wide_stencil_ready() {
  if (s_w.cur < 0) return;
  WideSlot& s = s_w.slot[s_w.cur];
  if (!s.stencil_stale) return;
  const int W = s_w.w * s.scale, H = 512 * s.scale;
  if (s_w.scratch_w != W || s_w.scratch_h != H) {
    if (s_w.scratch_fbo) p_glDeleteFramebuffers(1, &s_w.scratch_fbo);
    if (s_w.scratch_tex) p_glDeleteTextures(1, &s_w.scratch_tex);
    s_w.scratch_fbo = s_w.scratch_tex = 0;
    s_w.scratch_w = s_w.scratch_h = 0;
    p_glGenTextures(1, &s_w.scratch_tex);
    p_glBindTexture(GL_TEXTURE_2D, s_w.scratch_tex);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glBindTexture(GL_TEXTURE_2D, 0);
    perf_note_fbo();
    p_glGenFramebuffers(1, &s_w.scratch_fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_w.scratch_fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_w.scratch_tex, 0);
    const bool ok = p_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!ok) return;  // the stencil stays as it is; the next batch asks again
    s_w.scratch_w = W, s_w.scratch_h = H;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s.fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_w.scratch_fbo);
  p_glDisable(GL_SCISSOR_TEST);
  p_glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
  p_glViewport(0, 0, W, H);
  stencil_from_alpha(s_w.scratch_tex, 0, 0, W, H);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  s.stencil_stale = false;
}

void wide_context_lost() {
  for (WideSlot& s : s_w.slot) s = WideSlot{};
  s_w.cur = -1;
  s_w.scratch_tex = s_w.scratch_fbo = 0;
  s_w.scratch_w = s_w.scratch_h = 0;
}

GLuint wide_present_texture(int base, int* width, int* height, GLuint* fbo, GLuint* rb) {
  const int i = lookup(base, false);
  if (i < 0) return 0;
  wide_flush_batches();
  wide_flush_uploads();
  WideSlot& s = s_w.slot[i];
  copy_centre(s);
  if (width) *width = s_w.w * s.scale;
  if (height) *height = 512 * s.scale;
  if (fbo) *fbo = s.fbo;
  if (rb) *rb = s.rb;
  return s.tex;
}

// --- backend slots ------------------------------------------------------------

void glw_wide_configure(int width, int margin) {
  if (raster_ok()) wide_flush_batches();
  if (width < 1) {
    free_all();
    s_w.w = s_w.off = 0;
    return;
  }
  if (width != s_w.w) {
    free_all();
    s_w.refused_logged = 0;
  }
  s_w.w = width;
  s_w.off = std::max(margin, 0);
}

int glw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  if (!enabled) shift = pad_left = pad_right = 0;
  const int en = enabled != 0;
  if (en == s_w.view_en && shift == s_w.shift && pad_left == s_w.pad_l && pad_right == s_w.pad_r) return s_w.shift;
  if (raster_ok()) wide_flush_batches();
  s_w.view_en = en, s_w.shift = shift, s_w.pad_l = pad_left, s_w.pad_r = pad_right;
  return s_w.shift;
}

void* glw_wide_set_target(int display_x) {
  if (!raster_ok()) {
    s_w.cur = -1;
    return nullptr;
  }
  wide_flush_batches();
  s_w.cur = lookup(display_x, true);
  s_w.cur_base = display_x;
  return s_w.cur >= 0 ? &s_w.slot[s_w.cur] : nullptr;
}

void glw_wide_disable_target(void) {
  if (raster_ok()) wide_flush_batches();
  s_w.cur = -1;
}

void glw_wide_clear(int display_x, int y, int h, uint16_t colour) {
  if (s_ws_ablate == 1 || !raster_ok()) return;
  wide_flush_batches();
  const int i = lookup(display_x, true);
  if (i < 0) return;
  const WideSlot& s = s_w.slot[i];
  clear_rows(s, y, h, 0, s_w.w * s.scale, colour);
}

void glw_wide_clear_margins(int display_x, int y, int h, uint16_t colour, int sides) {
  if (s_ws_ablate == 1 || !raster_ok() || s_w.off < 1) return;
  wide_flush_batches();
  const int i = lookup(display_x, true);
  if (i < 0) return;
  const WideSlot& s = s_w.slot[i];
  const int k = s.scale, E = s_w.off * k, G = s_w.w * k;
  if (!(2 * E < G)) return;
  if (sides & 1) clear_rows(s, y, h, 0, E, colour);
  if (sides & 2) clear_rows(s, y, h, G - E, G, colour);
}

int glw_render_wide_display(uint32_t* out, int pitch, int display_x, int y, int h) {
  if (!out || !raster_ok() || s_w.w <= 0 || h <= 0) return 0;
  const int i = lookup(display_x, false);
  if (i < 0) return 0;
  wide_flush_batches();
  wide_flush_uploads();
  WideSlot& s = s_w.slot[i];
  copy_centre(s);
  const int k = s.scale, W = s_w.w * k;
  // Rows outside the surface repeat its edge rows, as the software
  // renderer's reads do.
  const int r0 = std::clamp(k * y, 0, 512 * k - 1), r1 = std::clamp(k * (y + h), r0 + 1, 512 * k);
  const std::vector<uint8_t> rgba = read_rows(s, r0, r1 - r0);
  for (int r = 0; r < k * h; ++r) {
    const int sr = std::clamp(k * y + r, r0, r1 - 1) - r0;
    const uint8_t* in = rgba.data() + static_cast<size_t>(sr) * W * 4;
    uint32_t* o = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + static_cast<int64_t>(r) * pitch);
    for (int c = 0; c < W; ++c) o[c] = argb_of(in + static_cast<size_t>(c) * 4);
  }
  return W * k * h;
}

int glw_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int display_x) {
  if (!out || !raster_ok() || s_w.w <= 0) return 0;
  const int i = lookup(display_x, false);
  if (i < 0) return 0;
  const int k = s_w.slot[i].scale, W = s_w.w * k, H = 512 * k;
  if (capacity < W * H) return 0;
  const int n = glw_render_wide_display(out, 4 * W, display_x, 0, 512);
  if (n != W * H) return 0;
  if (out_w) *out_w = W;
  if (out_h) *out_h = H;
  return n;
}

// One display buffer's wide picture drawn into another's (a frame-feedback
// effect reaching the display's edge): the copy fills the revealed margins
// with the same picture, texel 0 transparent, modulated unless raw, blended
// when a blend mode is given, every written pixel masked. Worked on the CPU
// from both surfaces' pixels with the software renderer's rule: the effect
// is rare, and so it follows the console's 15-bit arithmetic exactly.
void glw_wide_feedback_rect(int src_display_x, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int r, int g,
                            int b, int raw, int semi_mode) {
  if (!raster_ok() || s_w.w < 1 || w <= 0 || h <= 0 || s_w.cur < 0) return;
  const int si = lookup(src_display_x, false);
  if (si < 0 || si == s_w.cur) return;
  wide_flush_batches();
  wide_flush_uploads();
  WideSlot& src = s_w.slot[si];
  WideSlot& dst = s_w.slot[s_w.cur];
  // The source's centre is read, so it is made VRAM's; the destination's
  // stays as it is (left to VRAM, it is copied when the surface is read).
  copy_centre(src);
  const int k = dst.scale, W = s_w.w * k, H = 512 * k;
  if (src.scale != k) return;
  int ay1 = 0, ay2 = 511;
  draw_area_rows(&ay1, &ay2);
  const SwWideFeedback f{k,
                         W,
                         H,
                         k * (src_x + s_w.off + s_w.shift - src_display_x),
                         k * src_y,
                         k * (dst_x + s_w.off + s_w.shift - s_w.cur_base),
                         k * dst_y,
                         k * w,
                         k * h,
                         k * s_w.pad_l,
                         k * (s_w.w - s_w.pad_r) - 1,
                         k * ay1,
                         k * (ay2 + 1) - 1,
                         raw ? -1 : (r >> 3) & 31,
                         (g >> 3) & 31,
                         (b >> 3) & 31,
                         semi_mode >= 0 ? (semi_mode & 3) : -1,
                         mask_check_on()};
  std::vector<uint16_t> sw = words_of(read_rows(src, 0, H)), dw = words_of(read_rows(dst, 0, H));
  if (sw_wide_feedback_pixels(sw.data(), dw.data(), &f) == 0) return;
  std::vector<uint8_t> dp(dw.size() * 4);
  for (size_t i = 0; i < dw.size(); ++i) put_word(dp.data() + i * 4, dw[i]);
  p_glBindTexture(GL_TEXTURE_2D, dst.tex);
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, dp.data());
  p_glBindTexture(GL_TEXTURE_2D, 0);
  dst.stencil_stale = true;
}

}  // namespace tav_gl

extern "C" {

int gl_renderer_set_wide_fast(int on) {
  tav_gl::rth_take("set_wide_fast");
  if (tav_gl::raster_ok() && (on != 0) != (tav_gl::s_wide_fast != 0)) tav_gl::wide_flush_batches();
  tav_gl::s_wide_fast = on != 0;
  return tav_gl::s_wide_fast;
}
int gl_renderer_get_wide_fast(void) { return tav_gl::s_wide_fast; }

int gl_renderer_set_ws_ablate(int level) {
  tav_gl::rth_take("set_ws_ablate");
  const int v = level >= 0 && level <= 3 ? level : 0;
  if (tav_gl::raster_ok() && v != tav_gl::s_ws_ablate) tav_gl::wide_flush_batches();
  tav_gl::s_ws_ablate = v;
  return 0;
}
int gl_renderer_get_ws_ablate(void) { return tav_gl::s_ws_ablate; }

}  // extern "C"
