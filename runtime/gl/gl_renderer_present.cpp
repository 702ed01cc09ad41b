// The OpenGL renderer's presentation: the present thread's side (its
// framebuffer redirection and callbacks), drawing VRAM, the wide surface,
// CPU pictures and overlays to the window, window readback, and the swap.
#include "gl_renderer_internal.h"

using namespace tav_gl;
using namespace gl_renderer_internal;

namespace {

// --- the present thread's side of the renderer -------------------------------------
//
// With the present thread on, the window's picture is drawn into the
// current slot: every bind of framebuffer 0 on the rendering thread lands
// on it. The present thread copies the slot to the window on its own
// context and swaps; fences order the two contexts.

struct PresentSide {
  // want is the request, read at the next present_thread_begin. on is set once the thread has
  // started and is what turns the redirection of framebuffer 0 on.
  int want = 0, slots = 3, on = 0;
  SDL_GLContext ctx = nullptr;
  GLenum format = GL_RGBA8;
  GLuint fbo[4] = {}, tex[4] = {}, rb[4] = {};
  // w and h are the size a slot was last made at. gen goes up by one each time its objects are
  // remade and is not reset when they are freed.
  int w[4] = {}, h[4] = {}, gen[4] = {};
  int bad[4] = {};  // the slot's framebuffer is incomplete: swap directly
  // Framebuffer objects are not shared between GL contexts, textures are, so the present context
  // needs its own framebuffers around the same slot textures. pgen holds the gen that each was
  // attached at.
  GLuint pfbo[4] = {};
  int pgen[4] = {};
  // The interval asked for; with the present thread on it is only stored, and pt_cb_present
  // applies it when applied_interval differs.
  int interval = 1;
  int applied_interval = 0;
};
PresentSide pts;
// The driver's own entry point. Code that must reach the real window, or the slot's framebuffer
// itself, calls it directly; it is null until install_bind_redirect has run.
PFNGLBINDFRAMEBUFFERPROC s_real_bind = nullptr;
thread_local int t_present_thread = 0;

GLuint pt_target_fbo();

// Stands in for glBindFramebuffer, so drawing code can go on binding 0 for the window. A read
// binding of 0 is redirected as well, and when pt_target_fbo has no usable slot it returns 0 and
// the real window is bound.
void APIENTRY bind_redirect(GLenum target, GLuint fbo) {
  if (fbo == 0 && pts.on && !t_present_thread) fbo = pt_target_fbo();
  s_real_bind(target, fbo);
}

}  // namespace

namespace gl_renderer_internal {

void install_bind_redirect() {
  // Without this test a second install would save bind_redirect as the real function, and the next
  // bind would call itself without end.
  if (p_glBindFramebuffer != bind_redirect) s_real_bind = p_glBindFramebuffer;
  p_glBindFramebuffer = bind_redirect;
}

}  // namespace gl_renderer_internal

namespace {

// Never below 1 x 1, even without a window, because the result sizes texture and renderbuffer
// storage.
void window_pixels(int* w, int* h) {
  int ww = 0, hh = 0;
  if (g.win) SDL_GL_GetDrawableSize(g.win, &ww, &hh);
  *w = std::max(ww, 1), *h = std::max(hh, 1);
}

// The current slot's framebuffer, made at the window's size; 0 (the real
// window) when there is no slot or it could not be completed.
GLuint pt_target_fbo() {
  const int slot = pt_current();
  if (slot < 0) return 0;
  int w = 0, h = 0;
  window_pixels(&w, &h);
  // A slot that failed keeps its framebuffer name and size, so it answers 0 here at once. It is
  // tried again, and logged again, only when the window size changes or the slots are freed.
  if (pts.fbo[slot] && pts.w[slot] == w && pts.h[slot] == h) return pts.bad[slot] ? 0 : pts.fbo[slot];
  // This can run inside a plain framebuffer bind in the middle of a draw's set-up, so the texture
  // binding is put back at the end. draw_overlay_direct depends on it: it binds its texture before
  // it binds framebuffer 0.
  GLint old_tex = 0;
  p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_tex);
  if (pts.fbo[slot]) p_glDeleteFramebuffers(1, &pts.fbo[slot]);
  if (pts.rb[slot]) p_glDeleteRenderbuffers(1, &pts.rb[slot]);
  if (pts.tex[slot]) p_glDeleteTextures(1, &pts.tex[slot]);
  p_glGenTextures(1, &pts.tex[slot]);
  p_glBindTexture(GL_TEXTURE_2D, pts.tex[slot]);
  p_glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(pts.format), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  p_glGenRenderbuffers(1, &pts.rb[slot]);
  p_glBindRenderbuffer(GL_RENDERBUFFER, pts.rb[slot]);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  p_glGenFramebuffers(1, &pts.fbo[slot]);
  // Must be the real bind: going through the redirect is for framebuffer 0 only, and the caller
  // binds whatever this function returns afterwards.
  s_real_bind(GL_FRAMEBUFFER, pts.fbo[slot]);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pts.tex[slot], 0);
  p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, pts.rb[slot]);
  pts.bad[slot] = p_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE;
  if (pts.bad[slot]) psx_log_progress("tavrun: present thread: slot FBO incomplete; this slot swaps directly");
  p_glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(old_tex));
  pts.w[slot] = w, pts.h[slot] = h;
  // GL may hand out the same texture name again after a delete, so the present context compares
  // this counter, not names, to see that it must attach again.
  ++pts.gen[slot];
  return pts.bad[slot] ? 0 : pts.fbo[slot];
}

// Called with take set to make the shared context current on the calling thread, and with take 0
// to let it go. The thread flag is raised first, so that binds of 0 made there are not redirected.
int pt_cb_ctx(void*, int take) {
  if (take) {
    t_present_thread = 1;
    if (SDL_GL_MakeCurrent(g.win, pts.ctx) != 0) return 0;
    // Differs from the usual intervals (0, 1, -1), so the first present sets the interval with
    // this context current.
    pts.applied_interval = -100;
    return 1;
  }
  // These framebuffers belong to this context alone and have to be deleted while it is still
  // current. Clearing pgen makes a later start attach the textures anew. After glFinish the
  // context is released, so that present_thread_end can delete it from the other thread.
  for (int i = 0; i < 4; ++i) {
    if (pts.pfbo[i]) p_glDeleteFramebuffers(1, &pts.pfbo[i]);
    pts.pfbo[i] = 0, pts.pgen[i] = 0;
  }
  p_glFinish();
  SDL_GL_MakeCurrent(g.win, nullptr);
  t_present_thread = 0;
  return 1;
}

// Copies one finished slot to the window and swaps. It takes ownership of the incoming fence and
// returns a new one, cast to an integer, for the picture's read of the slot.
uint64_t pt_cb_present(void*, uint32_t slot, uint64_t fence) {
  if (pts.applied_interval != pts.interval) {
    // Noted before the attempt, so a refused interval is not retried on each frame. A negative
    // interval (adaptive vsync) that the driver refuses becomes plain vsync, 1.
    pts.applied_interval = pts.interval;
    if (SDL_GL_SetSwapInterval(pts.interval) != 0 && pts.interval < 0) SDL_GL_SetSwapInterval(1);
  }
  if (fence) {
    GLsync f = reinterpret_cast<GLsync>(fence);
    // The wait is queued on the GPU and does not block this thread; it keeps the copy from reading
    // a slot whose drawing is not finished. The sync may be deleted straight after, since GL keeps
    // it until the wait is over.
    p_glWaitSync(f, 0, GL_TIMEOUT_IGNORED);
    p_glDeleteSync(f);
  }
  if (!pts.pfbo[slot]) p_glGenFramebuffers(1, &pts.pfbo[slot]);
  s_real_bind(GL_READ_FRAMEBUFFER, pts.pfbo[slot]);
  // A slot made for the first time has gen 1 against pgen 0 and is attached here; after a resize
  // it is 2 against 1 and is attached again. Otherwise the attachment is kept.
  if (pts.pgen[slot] != pts.gen[slot]) {
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pts.tex[slot], 0);
    pts.pgen[slot] = pts.gen[slot];
  }
  int w = 0, h = 0;
  window_pixels(&w, &h);
  s_real_bind(GL_DRAW_FRAMEBUFFER, 0);
  p_glDisable(GL_SCISSOR_TEST);
  // The window may have been resized since the slot was drawn. At equal size the copy is exact;
  // otherwise the old picture is stretched over the new size for that frame.
  if (w == pts.w[slot] && h == pts.h[slot]) {
    p_glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  } else {
    p_glViewport(0, 0, w, h);
    p_glClearColor(0, 0, 0, 1);
    p_glClear(GL_COLOR_BUFFER_BIT);
    p_glBlitFramebuffer(0, 0, pts.w[slot], pts.h[slot], 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  }
  // Placed after the blit and before the swap, so it signals when the slot has been read and may
  // be drawn on again.
  const GLsync done = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  SDL_GL_SwapWindow(g.win);
  g.swaps.fetch_add(1);
  return reinterpret_cast<uint64_t>(done);
}

// Frees a fence returned by pt_cb_present that nobody will wait on; 0 stands for no fence.
void pt_cb_dispose(void*, uint64_t result) {
  if (result) p_glDeleteSync(reinterpret_cast<GLsync>(result));
}

// Needs the rendering context current, as the fbo names are its own, and no present thread
// running. Zeroed names and sizes make pt_target_fbo build each slot again on next use.
void free_slot_objects() {
  for (int i = 0; i < 4; ++i) {
    if (pts.fbo[i]) p_glDeleteFramebuffers(1, &pts.fbo[i]);
    if (pts.rb[i]) p_glDeleteRenderbuffers(1, &pts.rb[i]);
    if (pts.tex[i]) p_glDeleteTextures(1, &pts.tex[i]);
    pts.fbo[i] = pts.rb[i] = pts.tex[i] = 0;
    pts.w[i] = pts.h[i] = 0;
    pts.bad[i] = 0;
  }
}

}  // namespace

extern "C" {

// Unlike window_pixels this reports 0 x 0 when there is no window, which callers can test for.
// Either pointer may be null.
void gl_renderer_window_size(int* w, int* h) {
  int ww = 0, hh = 0;
  if (g.win) SDL_GL_GetDrawableSize(g.win, &ww, &hh);
  if (w) *w = ww;
  if (h) *h = hh;
}

namespace {

// Draws a texture region over the destination rectangle (window pixels,
// top-left origin) after clearing the window to black; framed, the bezel
// artwork fills the window first wherever the picture leaves bars.
void present_texture(GLuint tex, float u0, float v0, float u1, float v1, int dst_x, int dst_y, int dst_w, int dst_h,
                     int smooth, int expand, int sharp = 0, int src_w = 0, int src_h = 0, bool framed = false,
                     int scan_lines = 0, int scan_src_h = 0) {
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glViewport(0, 0, ww, wh);
  p_glDisable(GL_SCISSOR_TEST);
  p_glClearColor(0, 0, 0, 1);
  p_glClear(GL_COLOR_BUFFER_BIT);
  // In a 1920 x 1080 window a picture at x 240, 1440 wide, ends at 1680 and leaves bars, so the
  // bezel is drawn. A picture that reaches or passes all four edges would hide it, and the draw is
  // saved.
  const bool fills = dst_x <= 0 && dst_y <= 0 && dst_x + dst_w >= ww && dst_y + dst_h >= wh;
  if (framed && g.bezel_tex && !fills) tav_gl::draw_texture_rect(g.bezel_tex, 0, 0, 1, 1, 0, 0, ww, wh, 1, 0);
  tav_gl::draw_texture_rect(tex, u0, v0, u1, v1, dst_x, dst_y, dst_w, dst_h, smooth, expand, sharp, src_w, src_h,
                            scan_lines, scan_src_h);
}

// The wide surface of display buffer display_x over the rectangle. Without
// one: 0, or with fallback the display's 4:3 columns from VRAM over the
// same rectangle (the render thread, whose caller has moved on).
int present_wide_impl(int display_x, int y, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth,
                      bool fallback) {
  if (!g.raster_ok || h <= 0) return 0;
  {
    const tav_gl::WideState& ws = tav_gl::wide_state();
    // off columns on each side are margin, so the width handed over is the inner picture: with w
    // 432 and off 56 it is 320. A non-zero answer means the frame has been dealt with and nothing
    // more is drawn here.
    if (tav_gl::stereo_present(ws.w - 2 * ws.off, h)) return 1;
  }
  int tw = 0, th = 0;
  GLuint fbo = 0, rb = 0;
  const GLuint tex = tav_gl::wide_present_texture(display_x, &tw, &th, &fbo, &rb);
  if (!tex) {
    if (!fallback) return 0;
    const tav_gl::WideState& w = tav_gl::wide_state();
    // The same inner width, now used to show plain VRAM. If nothing is left between the margins
    // the window is blanked, so that a recorded present still produces a frame.
    const int inner = w.w - 2 * w.off;
    if (inner <= 0) return tav_gl::present_blank_direct();
    return tav_gl::present_vram_direct(display_x, y, inner, h, dst_x, dst_y, dst_w, dst_h, smooth);
  }
  perf_present_enter();
  gpu_fmv_hd_reset_tracking();
  tav_gl::depth_request_clear(4, true);
  // The surface's scale, from its height over VRAM's 512 lines: 2048 gives 4. The floor of 1 keeps
  // the division by k below valid.
  const int k = std::max(th / 512, 1);
  // y is clamped first because the height depends on it: y 500 with h 240 leaves 12 lines.
  y = std::clamp(y, 0, 511), h = std::min(h, 512 - y);
  present_texture(tex, 0.0f, static_cast<float>(y) / 512.0f, 1.0f, static_cast<float>(y + h) / 512.0f, dst_x, dst_y,
                  dst_w, dst_h, smooth, 1, 0, 0, 0, false, 512, h);
  tav_gl::postfx_note_source(fbo, rb, tw, th, 0, y * k, tw, (y + h) * k);
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  // Window rectangles come in with a top-left origin while GL counts rows from the bottom. In a
  // window 1080 high, dst_y 100 and dst_h 800 give a bottom row of 180.
  tav_gl::postfx_present(dst_x, wh - dst_y - dst_h, dst_w, dst_h);
  pres_record(0, display_x, y, tw / k, h, dst_x, wh - dst_y - dst_h, dst_w, dst_h, fbo, tw / 2, (y + h / 2) * k);
  int lx = dst_x, ly = wh - dst_y - dst_h, lw = dst_w, lh = dst_h;
  // The rectangle goes in by pointer and may come back changed, so the note to xr follows this
  // call and uses the result.
  tav_gl::local_pair_present_shared(&lx, &ly, &lw, &lh);
  tav_gl::xr_note_presented(lx, ly, lw, lh);
  perf_present_exit(1);
  return 1;
}

}  // namespace

// A return of 1 means drawn or recorded for the render thread, which then goes through
// present_vram_direct.
int gl_renderer_present_vram(int x, int y, int w, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth) {
  if (!g.raster_ok || w <= 0 || h <= 0) return 0;
  if (tav_gl::rth_record_present_vram(x, y, w, h, dst_x, dst_y, dst_w, dst_h, smooth)) return 1;
  return tav_gl::present_vram_direct(x, y, w, h, dst_x, dst_y, dst_w, dst_h, smooth);
}

// Called directly, a missing wide surface gives 0 and the caller can choose another present. Once
// recorded the answer is already 1, so the replay through present_wide_direct falls back by
// itself.
int gl_renderer_present_wide(int display_x, int y, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth) {
  if (!g.raster_ok || h <= 0) return 0;
  if (tav_gl::rth_record_present_wide(display_x, y, h, dst_x, dst_y, dst_w, dst_h, smooth)) return 1;
  return present_wide_impl(display_x, y, h, dst_x, dst_y, dst_w, dst_h, smooth, false);
}

}  // extern "C"

namespace {

// The present program's filter: mode 1 sharp bilinear, 2 bicubic over a
// src_w x src_h picture drawn dst_w x dst_h; anything else one sample.
void present_set_sharp(int mode, int src_w, int src_h, int dst_w, int dst_h) {
  // A location of -1 means this build of the program has no such uniform, and there is nothing to
  // set.
  if (g.pres->sharp < 0) return;
  if (mode <= 0 || src_w <= 0 || src_h <= 0) {
    // Uniform values stay with the program between draws, so switching the filter off needs an
    // explicit 0.
    p_glUniform1i(g.pres->sharp, 0);
    return;
  }
  p_glUniform1i(g.pres->sharp, mode);
  p_glUniform2f(g.pres->tex_size, static_cast<float>(src_w), static_cast<float>(src_h));
  // Window pixels per source pixel on each axis: 320 x 240 drawn 1280 x 960 gives 4 and 4.
  p_glUniform2f(g.pres->sharp_scale, static_cast<float>(dst_w) / static_cast<float>(src_w),
                static_cast<float>(dst_h) / static_cast<float>(src_h));
}

// The scanline beam: lines source lines over the texture's height, src_h
// of them drawn dst_h rows high; off with the switch or without a size.
void present_set_scanline(int lines, int src_h, int dst_h) {
  if (g.pres->scanline < 0) return;
  if (!g.scanline_on || lines <= 0 || src_h <= 0 || dst_h <= 0) {
    p_glUniform1i(g.pres->scanline, 0);
    return;
  }
  p_glUniform1i(g.pres->scanline, 1);
  p_glUniform1f(g.pres->scanline_strength, g.scanline_strength);
  // lines counts over the whole texture and src_h over the part shown. VRAM passes 512 lines with,
  // say, 240 shown; drawn 960 rows high, the scale is 4 rows to a line.
  p_glUniform1f(g.pres->scanline_lines, static_cast<float>(lines));
  p_glUniform1f(g.pres->scanline_scale, static_cast<float>(dst_h) / static_cast<float>(src_h));
}

}  // namespace

void tav_gl::draw_texture_rect(GLuint tex, float u0, float v0, float u1, float v1, int dst_x, int dst_y, int dst_w,
                               int dst_h, int smooth, int expand, int sharp, int src_w, int src_h, int scan_lines,
                               int scan_src_h) {
  if (dst_w <= 0 || dst_h <= 0) return;
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glDisable(GL_SCISSOR_TEST);
  // The viewport alone places the picture: the three vertices carry no rectangle, and what falls
  // outside the viewport is clipped.
  p_glViewport(dst_x, wh - dst_y - dst_h, dst_w, dst_h);
  p_glUseProgram(g.pres->prog);
  p_glUniform4f(g.pres->uv, u0, v0, u1, v1);
  p_glUniform1i(g.pres->expand, expand);
  p_glUniform1i(g.pres->keep_alpha, 0);
  present_set_sharp(sharp, src_w, src_h, dst_w, dst_h);
  present_set_scanline(scan_lines, scan_src_h, dst_h);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, tex);
  const GLint filter = smooth ? GL_LINEAR : GL_NEAREST;
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  // The core profile refuses to draw without a vertex array bound, even when no attributes are
  // read.
  p_glBindVertexArray(g.empty_vao);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  // Filtering is state of the texture object, and tex can be the VRAM surface or a tile that other
  // passes sample, so it goes back to nearest.
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // Overlays use the same program and do not set the sharp filter themselves; left on, it would
  // carry over into draw_overlay_direct.
  present_set_sharp(0, 0, 0, 0, 0);
  present_set_scanline(0, 0, 0);
  p_glUseProgram(0);
}

int tav_gl::present_wide_direct(int display_x, int y, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth) {
  return present_wide_impl(display_x, y, h, dst_x, dst_y, dst_w, dst_h, smooth, true);
}

int tav_gl::present_vram_direct(int x, int y, int w, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth) {
  if (!g.raster_ok || w <= 0 || h <= 0) return 0;
  if (tav_gl::stereo_present(w, h)) return 1;
  perf_present_enter();
  gpu_fmv_hd_reset_tracking();
  // Queued primitives and then queued CPU writes have to reach the surface before it is sampled,
  // or the picture would lack the newest drawing.
  flush_batch();
  tav_gl::depth_request_clear(4, true);
  flush_uploads();
  // The origin wraps, the size is cut at the edge: x 1100 becomes 76, while x 900 with w 320 keeps
  // 124 columns and does not continue at column 0.
  x &= 1023, y &= 511;
  w = std::min(w, 1024 - x), h = std::min(h, 512 - y);
  coh_record(8, x, y, x + w - 1, y + h - 1);
  // In the window mode the displayed columns come from their tile (the 1x
  // surface when none can be had).
  if (tav_gl::pgpu_present(x, y, w, h, dst_x, dst_y, dst_w, dst_h, smooth)) {
    int ww = 0, wh = 0;
    gl_renderer_window_size(&ww, &wh);
    pres_record(0, x, y, w, h, dst_x, wh - dst_y - dst_h, dst_w, dst_h, 0, 0, 0);
    perf_present_exit(0);
    return 1;
  }
  const Tile* t = hiw_ensure(x, x + w);
  GLuint probe_fbo = g.hr_fbo;
  // The centre of the picture in the pixels of the surface it comes from. For a tile the column
  // counts from its own left edge: x 320, w 320, tile start 320 and scale 4 give 640.
  int probe_x = (w / 2 + x) * g.hr_scale, probe_y = (h / 2 + y) * g.hr_scale;
  if (t) {
    probe_fbo = t->fbo;
    probe_x = (w / 2 + x - t->x0) * g.out_scale, probe_y = (h / 2 + y) * g.out_scale;
    g.hiw_last_x0 = x, g.hiw_last_x1 = x + w;
    // Texture coordinates are relative to the tile's width: columns 320 to 640 of a tile spanning
    // 320 to 704 run from 0 to 320/384, about 0.83.
    const float tw = static_cast<float>(t->x1 - t->x0);
    present_texture(t->tex, static_cast<float>(x - t->x0) / tw, static_cast<float>(y) / 512.0f,
                    static_cast<float>(x + w - t->x0) / tw, static_cast<float>(y + h) / 512.0f, dst_x, dst_y, dst_w,
                    dst_h, smooth, 1, 0, 0, 0, true, 512, h);
  } else {
    present_texture(g.hr_tex, static_cast<float>(x) / 1024.0f, static_cast<float>(y) / 512.0f,
                    static_cast<float>(x + w) / 1024.0f, static_cast<float>(y + h) / 512.0f, dst_x, dst_y, dst_w,
                    dst_h, smooth, 1, 0, 0, 0, true, 512, h);
  }
  if (t)
    tav_gl::postfx_note_source(t->fbo, t->rb, (t->x1 - t->x0) * g.out_scale, 512 * g.out_scale,
                               (x - t->x0) * g.out_scale, y * g.out_scale, (x + w - t->x0) * g.out_scale,
                               (y + h) * g.out_scale);
  else
    tav_gl::postfx_note_source(g.hr_fbo, g.hr_rb, surf_w(), surf_h(), x * g.hr_scale, y * g.hr_scale,
                               (x + w) * g.hr_scale, (y + h) * g.hr_scale);
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  tav_gl::postfx_present(dst_x, wh - dst_y - dst_h, dst_w, dst_h);
  pres_record(0, x, y, w, h, dst_x, wh - dst_y - dst_h, dst_w, dst_h, probe_fbo, probe_x, probe_y);
  int lx = dst_x, ly = wh - dst_y - dst_h, lw = dst_w, lh = dst_h;
  tav_gl::local_pair_present_shared(&lx, &ly, &lw, &lh);
  tav_gl::xr_note_presented(lx, ly, lw, lh);
  perf_present_exit(0);
  // A scale step waits until the picture has been drawn from the present surfaces. It runs only
  // where GL work belongs, with the render thread off or on that thread itself; otherwise, and
  // after the early returns above, it stays pending. It is cleared before the call so that it is
  // taken once.
  if (g.dyn_pending && (!tav_gl::rth_on() || rt_on_render_thread())) {
    const int step = g.dyn_pending;
    g.dyn_pending = 0;
    tav_gl::scale_step_direct(step, nullptr);
  }
  return 1;
}

extern "C" {

namespace {

// The present record of a picture that is not VRAM (window rectangle given
// with a top-left origin).
void record_window_present(int kind, int w, int h, int dst_x, int dst_y, int dst_w, int dst_h) {
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  pres_record(kind, 0, 0, w, h, dst_x, wh - dst_y - dst_h, dst_w, dst_h, 0, 0, 0);
}

// A CPU picture (0xAARRGGBB words) into a texture, reallocated when its
// size changes.
void upload_picture(GLuint tex, int& tex_w, int& tex_h, const uint32_t* pixels, int w, int h,
                    GLenum format = GL_BGRA) {
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, tex);
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (w != tex_w || h != tex_h) {
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
    tex_w = w, tex_h = h;
  } else {
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, pixels);
  }
}

}  // namespace

int gl_renderer_present_pixels(const uint32_t* pixels, int w, int h, int dst_x, int dst_y, int dst_w, int dst_h,
                               int smooth) {
  // Pictures over 4096 on a side are refused, not scaled. Past this point the drawing is done
  // within the call and is not recorded, unlike a VRAM present.
  if (!g.raster_ok || !pixels || w <= 0 || h <= 0 || w > 4096 || h > 4096) return 0;
  tav_gl::rth_take("present_pixels");
  flush_batch();
  // A movie frame of a 24-bit display may have a high-definition
  // replacement installed.
  if (gpu_display_is_depth24()) {
    // The drive's stream: where it was started (the movie's first sector),
    // the sector last delivered, and a generation that changes with every
    // new stream, which breaks the tracking of the last one.
    const auto lba = [](int32_t v) { return v > 0 ? static_cast<uint32_t>(v) : 0u; };
    const FmvHdContext c{psx_cycle_count,
                         ++g.picture_presents,
                         0,
                         cdrom_get_stream_generation(),
                         lba(cdrom_get_stream_start_lba()),
                         lba(cdrom_get_delivered_lba()),
                         mdec_get_decode_count()};
    FmvHdFrame hd{};
    // A replacement larger than the driver's texture limit is passed over and the original frame
    // is shown. While the limit is unknown (0), gl_max_dim_or_any lets any size through.
    if (gpu_fmv_hd_lookup(pixels, w, h, w, &c, &hd) && hd.width <= g.gl_max_dim_or_any() && hd.height <= g.gl_max_dim_or_any()) {
      // Replacement pixels are in RGBA byte order, the console's picture in BGRA. Both share
      // present_tex, whose storage is remade when the size changes between them.
      upload_picture(g.present_tex, g.present_tex_w, g.present_tex_h, hd.pixels, hd.width, hd.height, GL_RGBA);
      present_texture(g.present_tex, 0, 0, 1, 1, dst_x, dst_y, dst_w, dst_h, 1, 0, 0, 0, 0, false, hd.height,
                      hd.height);
      record_window_present(2, hd.width, hd.height, dst_x, dst_y, dst_w, dst_h);
      return 1;
    }
  }
  // Smoothing asked: "bilinear" is the texture's linear filtering, "sharp"
  // and "bicubic" the present program's own filters over it; "nearest", or
  // no smoothing, keeps every pixel hard.
  const int filter = smooth ? g.fmv_filter_cfg : 0;
  upload_picture(g.present_tex, g.present_tex_w, g.present_tex_h, pixels, w, h);
  const bool chroma = g.fmv_chroma && gpu_display_is_depth24();
  if (chroma) {
    // Swapped in for this one draw. It is put back after present_texture, as overlays and later
    // presents also draw through g.pres.
    g.pres = &g.present_chroma;
    ++g.fmv_chroma_frames;
  }
  // The setting splits into two arguments: 0 gives nearest and mode -1 (off), 1 linear and mode 0,
  // 2 linear and mode 1 (sharp bilinear), 3 linear and mode 2 (bicubic).
  present_texture(g.present_tex, 0, 0, 1, 1, dst_x, dst_y, dst_w, dst_h, filter >= 1, 0, filter - 1, w, h, false, h,
                  h);
  g.pres = &g.present_plain;
  record_window_present(2, w, h, dst_x, dst_y, dst_w, dst_h);
  return 1;
}

void gl_renderer_set_fmv_filter(int filter) {
  // Values outside 0 to 3 are dropped and the current filter stays.
  if (filter < 0 || filter > 3) return;
  if (tav_gl::rth_record_fmv_filter(filter)) return;
  tav_gl::set_fmv_filter_direct(filter);
}

// Call after the frame's picture: a present clears the window first. 1 means drawn or recorded.
int gl_renderer_draw_overlay(const uint32_t* pixels, int w, int h, int x, int y) {
  if (!g.raster_ok || !pixels || w <= 0 || h <= 0 || w > 4096 || h > 4096) return 0;
  if (tav_gl::rth_record_overlay(pixels, w, h, x, y)) return 1;
  return tav_gl::draw_overlay_direct(pixels, w, h, x, y);
}

}  // extern "C"

void tav_gl::set_fmv_filter_direct(int filter) {
  if (filter >= 0 && filter <= 3) g.fmv_filter_cfg = filter;
}

int tav_gl::draw_overlay_direct(const uint32_t* pixels, int w, int h, int x, int y) {
  if (!g.raster_ok || !pixels || w <= 0 || h <= 0 || w > 4096 || h > 4096) return 0;
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  upload_picture(g.overlay_tex, g.overlay_w, g.overlay_h, pixels, w, h);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The overlay is drawn at its own size, one picture pixel to a window pixel, with y counted from
  // the top and turned over for GL.
  p_glViewport(x, wh - y - h, w, h);
  p_glUseProgram(g.pres->prog);
  p_glUniform4f(g.pres->uv, 0, 0, 1, 1);
  p_glUniform1i(g.pres->expand, 0);
  p_glUniform1i(g.pres->keep_alpha, 1);
  present_set_scanline(0, 0, 0);
  cap_blend(true);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  // Colour is mixed by the picture's alpha, while the window's own alpha is left as it was (source
  // times 0, destination times 1).
  p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  p_glBindVertexArray(g.empty_vao);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  cap_blend(false);
  p_glUniform1i(g.pres->keep_alpha, 0);
  p_glUseProgram(0);
  return 1;
}

extern "C" {

int gl_renderer_present_blank(void) {
  if (!g.raster_ok) return 0;
  if (tav_gl::rth_record_present_blank()) return 1;
  return tav_gl::present_blank_direct();
}

}  // extern "C"

int tav_gl::present_blank_direct() {
  if (!g.raster_ok) return 0;
  gpu_fmv_hd_reset_tracking();
  flush_batch();
  // With an empty rectangle draw_texture_rect returns at once, so texture 0 is never drawn and
  // only the clear to black remains.
  present_texture(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  pres_record(3, 0, 0, 0, 0, 0, 0, ww, wh, 0, 0, 0);
  return 1;
}

extern "C" {

int gl_renderer_read_window_rgb(uint8_t* rgb, int capacity, int* out_w, int* out_h) {
  int w = 0, h = 0;
  gl_renderer_window_size(&w, &h);
  // capacity is in bytes and must hold w * h * 3: 1920 x 1080 needs 6220800. The product is taken
  // in 64 bits so it cannot wrap, and on failure the outputs are left untouched.
  if (!g.raster_ok || !rgb || w <= 0 || h <= 0 || static_cast<int64_t>(w) * h * 3 > capacity) return 0;
  tav_gl::rth_take("read_window");
  std::vector<uint8_t> rows(static_cast<size_t>(w) * h * 3);
  // This bind goes through the redirect too, so with the present thread on the current slot is
  // read and not the window.
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // With the default alignment of 4 GL would pad rows whose length is not a multiple of 4: width
  // 1366 is 4098 bytes and would take 4100, overrunning the tightly sized buffer.
  p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
  p_glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // GL rows run bottom-up.
  for (int r = 0; r < h; ++r)
    std::memcpy(rgb + static_cast<size_t>(r) * w * 3, rows.data() + static_cast<size_t>(h - 1 - r) * w * 3,
                static_cast<size_t>(w) * 3);
  if (out_w) *out_w = w;
  if (out_h) *out_h = h;
  return 1;
}

void gl_renderer_swap(void) {
  if (!g.raster_ok || !g.win) return;
  if (tav_gl::rth_record_swap()) return;
  tav_gl::swap_direct();
}

uint64_t gl_renderer_swap_count(void) { return g.swaps.load(); }

// With vsync disabled for the session any request becomes 0. While the present thread runs the
// value is only stored for it; otherwise it is applied now, a refused negative value falling back
// to 1.
void gl_renderer_set_swap_interval(int n) {
  tav_gl::rth_take("set_swap_interval");
  if (psx_present_vsync_disabled()) n = 0;
  pts.interval = n;
  if (g.ctx && !pts.on && SDL_GL_SetSwapInterval(n) != 0 && n < 0) {
    SDL_GL_SetSwapInterval(1);
    pts.interval = 1;
  }
}

// Returns -2 without a context, which stays distinct from -1, adaptive vsync. With the present
// thread on it is the requested interval, not one read back from the driver.
int gl_renderer_get_swap_interval(void) {
  tav_gl::rth_take("get_swap_interval");
  if (!g.ctx) return -2;
  if (pts.on) return pts.interval;
  return SDL_GL_GetSwapInterval();
}

// Only notes the wish: a running thread is not changed, and present_thread_begin reads both
// values. The upper limit of 4 is the length of the slot arrays.
void gl_renderer_set_present_thread(int on, int slots) {
  pts.want = on != 0;
  pts.slots = std::clamp(slots, 2, 4);
}

int gl_renderer_present_thread_active(void) { return pts.on; }

// Writes a named member without enclosing braces, for a larger JSON object. The result is
// snprintf's: a value of size or more means the text was cut. The average is 0 before the first
// present; 120 presents in 240000000 ns give 2 ms.
int gl_renderer_present_thread_json(char* buf, size_t size) {
  PresentThreadStats st{};
  pt_get_stats(&st);
  return std::snprintf(buf, size,
                       "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,\"waits\":%llu,"
                       "\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,\"queued_high\":%d}",
                       pts.on, st.slots, (unsigned long long)st.submits, (unsigned long long)st.presents,
                       (unsigned long long)st.submit_waits, st.submit_wait_ns / 1e6,
                       st.presents ? static_cast<double>(st.present_ns_total) / static_cast<double>(st.presents) / 1e6 : 0.0,
                       st.present_ns_max / 1e6, st.queued_high);
}

}  // extern "C"

namespace tav_gl {

// Needs the rendering context current and the bind redirect installed. On failure it returns with
// on still 0, and swap_direct goes on swapping the window itself.
void present_thread_begin() {
  if (!pts.want || pts.on || !g.win || !g.ctx) return;
  s_real_bind(GL_FRAMEBUFFER, 0);
  // Old errors are cleared so that the check below sees only this query's. If the query fails, or
  // the window has alpha, slots get RGBA8, otherwise RGB8.
  drain_errors();
  GLint alpha = 8;
  p_glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
  pts.format = p_glGetError() != GL_NO_ERROR || alpha >= 1 ? GL_RGBA8 : GL_RGB8;
  // Read while the rendering context is still current, so the present thread carries on with the
  // same interval.
  pts.interval = SDL_GL_GetSwapInterval();
  // Sharing is with the context current at creation, here g.ctx; the attribute is reset so later
  // contexts are not shared by accident.
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  pts.ctx = SDL_GL_CreateContext(g.win);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  if (!pts.ctx) {
    psx_log_progress("tavrun: present thread: shared context failed (%s); swaps stay on the render thread",
                     SDL_GetError());
    SDL_GL_MakeCurrent(g.win, g.ctx);
    return;
  }
  // Creating a context makes it current on this thread, and a context can be current on one thread
  // only. It is released here so that the present thread can take it.
  SDL_GL_MakeCurrent(g.win, nullptr);
  SDL_GL_MakeCurrent(g.win, g.ctx);
  free_slot_objects();
  PresentThreadConfig c{};
  c.slots = pts.slots;
  c.context = pt_cb_ctx;
  c.present = pt_cb_present;
  c.dispose = pt_cb_dispose;
  if (!pt_start(&c)) {
    psx_log_progress("tavrun: present thread: start failed; swaps stay on the render thread");
    SDL_GL_DeleteContext(pts.ctx);
    pts.ctx = nullptr;
    SDL_GL_MakeCurrent(g.win, g.ctx);
    return;
  }
  // Set only after the start succeeded: from here on each bind of 0 on this thread asks for a
  // slot.
  pts.on = 1;
  psx_log_progress("tavrun: present thread on (%d slots)", pts.slots);
}

void present_thread_end() {
  // Tests the context and not on, because a lost present thread clears on in swap_direct while the
  // context and the slots still need freeing.
  if (!pts.ctx) return;
  p_glFlush();
  // The thread has to be stopped before the slots it reads and its context are deleted, and on
  // cleared before framebuffer 0 is bound again.
  pt_stop();
  pts.on = 0;
  SDL_GL_MakeCurrent(g.win, g.ctx);
  free_slot_objects();
  SDL_GL_DeleteContext(pts.ctx);
  pts.ctx = nullptr;
  SDL_GL_MakeCurrent(g.win, g.ctx);
  s_real_bind(GL_FRAMEBUFFER, 0);
}

void swap_direct() {
  if (!g.raster_ok || !g.win) return;
  tav_gl::pgxp_tri_log_frame();
  if (pts.on) {
    const int slot = pt_current();
    // pt_target_fbo also builds the slot if nothing has bound framebuffer 0 in it yet, or the
    // window size has changed.
    if (slot >= 0 && pt_target_fbo() && !pts.bad[slot]) {
      const GLsync fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      // A fence still sitting in this context's command queue may never signal for another
      // context, so it is flushed before it is handed over.
      p_glFlush();
      uint64_t prev = 0;
      if (pt_submit(reinterpret_cast<uint64_t>(fence), &prev, nullptr) >= 0) {
        if (prev) {
          // Makes the GPU hold back this context's further drawing until that earlier fence has
          // signalled; the CPU goes on. The fence is ours once handed back, so it is deleted here.
          p_glWaitSync(reinterpret_cast<GLsync>(prev), 0, GL_TIMEOUT_IGNORED);
          p_glDeleteSync(reinterpret_cast<GLsync>(prev));
        }
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);  // the redirect picks the new slot
        return;
      }
      // The present thread is gone: the window is drawn and swapped here
      // from now on.
      p_glDeleteSync(fence);
      pts.on = 0;
      psx_log_problem("tavrun: present thread lost; swaps back on the rendering thread");
    }
    // No usable slot, or no present thread any more: this frame is shown
    // by a direct swap (the slot's picture copied to the window first).
    if (slot >= 0 && pts.fbo[slot] && !pts.bad[slot]) {
      // Both binds use the real function: the redirect would turn the window's 0 back into the
      // slot.
      s_real_bind(GL_READ_FRAMEBUFFER, pts.fbo[slot]);
      s_real_bind(GL_DRAW_FRAMEBUFFER, 0);
      p_glDisable(GL_SCISSOR_TEST);
      p_glBlitFramebuffer(0, 0, pts.w[slot], pts.h[slot], 0, 0, pts.w[slot], pts.h[slot], GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
      s_real_bind(GL_FRAMEBUFFER, 0);
    }
  }
  // Only the swap itself is timed, as it may block on vsync. Dynamic resolution sums these ticks
  // while it is on.
  const uint64_t t0 = SDL_GetPerformanceCounter();
  SDL_GL_SwapWindow(g.win);
  const uint64_t t1 = SDL_GetPerformanceCounter(), f = SDL_GetPerformanceFrequency();
  g.swaps.fetch_add(1);
  if (g.dyn_on) {
    g.swap_ticks.fetch_add(t1 - t0);
    g.swap_n.fetch_add(1);
  }
  // A driver whose vsync keeps blocking the swap far beyond a frame: vsync
  // off for the session (the third such swap since start, once).
  if (gl_present_note_swap(t0, t1, f, SDL_GL_GetSwapInterval()) && SDL_GL_SetSwapInterval(0) == 0) {
    psx_present_disable_vsync();
    psx_log_problem("tavrun: OpenGL swap blocked repeatedly; disabled driver vsync");
  }
  gl_present_note_gap(SDL_GetPerformanceCounter(), f);
}

}  // namespace tav_gl
