// The OpenGL renderer's VRAM coherence: packing the GPU surfaces back into
// the CPU copy, the queue of CPU writes and its upload onto the surfaces,
// the mask stencil rebuilt from VRAM, the 24-bit display staging, restaging
// after a saved state, and the peeks, diffs and diagnostics over VRAM.
#include "gl_renderer_internal.h"

using namespace tav_gl;
using namespace gl_renderer_internal;

namespace gl_renderer_internal {

// Copies a native rectangle of the colour surface into the scratch surface
// at the same place.
void snapshot_to_scratch(int x, int y, int w, int h) {
  const int s = g.hr_scale;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g.hr_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
  p_glBlitFramebuffer(x * s, y * s, (x + w) * s, (y + h) * s, x * s, y * s, (x + w) * s, (y + h) * s,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Stencil bit 0 from the colour alpha of the scratch copy (same place) over
// the scissored part of the bound target.
void stencil_from_scratch(GLuint scratch, int sx, int sy, int sw, int sh) {
  p_glEnable(GL_SCISSOR_TEST);
  p_glScissor(sx, sy, sw, sh);
  p_glStencilMask(1);
  p_glClearStencil(0);
  p_glClear(GL_STENCIL_BUFFER_BIT);
  cap_stencil(true);
  p_glStencilFunc(GL_ALWAYS, 1, 1);
  p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  p_glUseProgram(g.stencil_prog);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, scratch);
  p_glBindVertexArray(g.empty_vao);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  p_glDisable(GL_SCISSOR_TEST);
  stencil_off();
  p_glBindVertexArray(0);
}

// Rebuilds stencil bit 0 from the colour surface's alpha over the stale area
// (the window tiles' stencils with it).
void rebuild_stencil() {
  if (!g.stencil_stale.valid) return;
  flush_batch();
  const Rect r = g.stencil_stale;
  const int s = g.hr_scale;
  snapshot_to_scratch(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
  bind_target(g.hr_fbo, surf_w(), surf_h());
  stencil_from_scratch(g.scratch_tex, r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
  for (int i = 0; i < g.ntiles; ++i) {
    Tile& t = g.tiles[i];
    const int c0 = std::max(r.x0, t.x0), c1 = std::min(r.x1 + 1, t.x1);
    if (c0 >= c1 || !tile_scratch(t)) continue;
    tile_snapshot(t, c0, r.y0, c1, r.y1 + 1);
    const Target tt = tile_target(t);
    bind_target(tt.fbo, tt.w, tt.h);
    const int k = g.out_scale;
    stencil_from_scratch(t.stex, (c0 - t.x0) * k, r.y0 * k, (c1 - c0) * k, (r.y1 - r.y0 + 1) * k);
  }
  g.stencil_stale = Rect{};
}

// Packs the changed part of the colour surface into the 16-bit words.
void pack() {
  flush_batch();
  if (!g.pack_dirty.valid) return;
  ++g_raw_epoch;
  const Rect r = g.pack_dirty;
  if (g.hd_native && g.vram) {
    // The CPU copy holds the exact words: they are what textures sample.
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, g.raw_tex);
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER,
                      GL_UNSIGNED_SHORT, g.vram + r.y0 * 1024 + r.x0);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    g.pack_dirty = Rect{};
    coh_record(6, r.x0, r.y0, r.x1, r.y1);
    return;
  }
  bind_target(g.raw_fbo, 1024, 512);
  p_glEnable(GL_SCISSOR_TEST);
  p_glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
  p_glUseProgram(g.pack_prog);
  p_glUniform1i(g.k_scale, g.hr_scale);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, g.hr_tex);
  p_glBindVertexArray(g.empty_vao);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindVertexArray(0);
  g.pack_dirty = Rect{};
  coh_record(6, r.x0, r.y0, r.x1, r.y1);
}

// Draws src (bound to unit 0) into the colour surface over the target
// rectangle in two passes split by the source's mask bit, so that stencil
// bit 0 follows what is written.
void blit_into(const Target& t, GLuint src, int div, int dst_x, int dst_y, int src_x, int src_y, int x0, int y0, int x1,
               int y1, int mask_set, int mask_check) {
  bind_target(t.fbo, t.w, t.h);
  p_glUseProgram(g.blit_prog);
  p_glUniform2f(g.b_size, static_cast<float>(t.w), static_cast<float>(t.h));
  p_glUniform2i(g.b_origin, t.ox, 0);
  p_glUniform4f(g.b_rect, static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
                static_cast<float>(y1));
  p_glUniform2i(g.b_dst, dst_x, dst_y);
  p_glUniform2i(g.b_srcxy, src_x, src_y);
  p_glUniform1i(g.b_div, div);
  p_glUniform1i(g.b_maskset, mask_set);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, src);
  p_glBindVertexArray(g.empty_vao);
  for (int pass = 1; pass <= 2; ++pass) {
    stencil_write(pass == 2 || mask_set ? 1 : 0, mask_check);
    p_glStencilMask(3);  // copied pictures are no light sources: their marks go
    p_glUniform1i(g.b_stp, pass);
    p_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  stencil_off();
  p_glBindVertexArray(0);
}

// Applies the queued CPU writes: the words into the word texture, then from
// it the colour surface and the mask stencil.
void flush_uploads() {
  if (g.uploads.empty()) return;
  ++g_raw_epoch;
  flush_batch();
  std::vector<Rect> rects;
  rects.swap(g.uploads);
  // The words, rectangle after rectangle, into the word surface (by a
  // texture upload when the buffer texture cannot hold them).
  g.words.clear();
  for (const Rect& r : rects)
    for (int y = r.y0; y <= r.y1; ++y)
      g.words.insert(g.words.end(), g.vram + y * 1024 + r.x0, g.vram + y * 1024 + r.x1 + 1);
  if (g.words.size() > g.max_texels) {
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, g.raw_tex);
    for (const Rect& r : rects)
      p_glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER,
                        GL_UNSIGNED_SHORT, g.vram + r.y0 * 1024 + r.x0);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  } else {
    p_glBindBuffer(GL_TEXTURE_BUFFER, g.words_buf);
    stream_data(GL_TEXTURE_BUFFER, g.words.size() * sizeof(uint16_t), g.words.data());
    p_glBindBuffer(GL_TEXTURE_BUFFER, 0);
    p_glActiveTexture(GL_TEXTURE1);
    p_glBindTexture(GL_TEXTURE_BUFFER, g.words_tex);
    p_glActiveTexture(GL_TEXTURE0);
    bind_target(g.raw_fbo, 1024, 512);
    cap_blend(false);
    p_glUseProgram(g.words_prog);
    p_glUniform2f(g.w_size, 1024.0f, 512.0f);
    p_glBindVertexArray(g.empty_vao);
    int first = 0;
    for (const Rect& r : rects) {
      const int w = r.x1 - r.x0 + 1;
      p_glUniform4f(g.w_rect, static_cast<float>(r.x0), static_cast<float>(r.y0), static_cast<float>(r.x1 + 1),
                    static_cast<float>(r.y1 + 1));
      p_glUniform4i(g.w_at, r.x0, r.y0, w, first);
      p_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      first += w * (r.y1 - r.y0 + 1);
    }
  }
  // The words widened into the VRAM surface and into every window tile
  // they reach (each word an S x S block there).
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, g.raw_tex);
  for (int ti = -1; ti < g.ntiles; ++ti) {
    const Target t = ti < 0 ? main_target() : tile_target(g.tiles[ti]);
    const int k = t.scale;
    bind_target(t.fbo, t.w, t.h);
    p_glUseProgram(g.upload_prog);
    p_glUniform2f(g.u_size, static_cast<float>(t.w), static_cast<float>(t.h));
    p_glUniform2i(g.u_origin, t.ox, 0);
    p_glUniform1i(g.u_div, k);
    p_glBindVertexArray(g.empty_vao);
    for (const Rect& r : rects) {
      if (ti >= 0 && (r.x1 < g.tiles[ti].x0 || r.x0 >= g.tiles[ti].x1)) continue;
      p_glUniform4f(g.u_rect, static_cast<float>(r.x0 * k), static_cast<float>(r.y0 * k),
                    static_cast<float>((r.x1 + 1) * k), static_cast<float>((r.y1 + 1) * k));
      for (int pass = 1; pass <= 2; ++pass) {
        stencil_write(pass == 2 ? 1 : 0, 0);
        p_glStencilMask(3);  // uploaded pictures are no light sources: their marks go
        p_glUniform1i(g.u_stp, pass);
        p_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      }
      if (ti < 0) coh_record(1, r.x0, r.y0, r.x1, r.y1);
    }
    stencil_off();
    p_glBindVertexArray(0);
  }
}

}  // namespace gl_renderer_internal

namespace {

// Queues a CPU write of VRAM (wrapping at the edges) for the GPU surfaces.
// The pieces of a VRAM rectangle that wraps at the edges, each inside VRAM.
template <class F>
void wrapped_pieces(int x, int y, int w, int h, F&& piece) {
  w = std::min(w, 1024), h = std::min(h, 512);
  x &= 1023, y &= 511;
  for (int r = 0; r < h;) {
    const int rows = std::min(h - r, 512 - ((y + r) & 511));
    for (int c = 0; c < w;) {
      const int cols = std::min(w - c, 1024 - ((x + c) & 1023));
      const int px = (x + c) & 1023, py = (y + r) & 511;
      piece(Rect{px, py, px + cols - 1, py + rows - 1, true});
      c += cols;
    }
    r += rows;
  }
}

}  // namespace

namespace gl_renderer_internal {

void queue_upload(int x, int y, int w, int h) {
  if (!g.raster_ok || w <= 0 || h <= 0) return;
  coh_record(9, x, y, x + w - 1, y + h - 1);
  wrapped_pieces(x, y, w, h, [](const Rect& r) {
    if (g.uploads.size() >= kMaxQueuedUploads) flush_uploads();
    g.uploads.push_back(r);
  });
}

// Brings the CPU copy up to date from the GPU surfaces.
void ensure_cpu() {
  if (!g.raster_ok || !g.gpu_dirty) return;
  if (cpu_authority()) {
    g.gpu_dirty = 0;
    g.cpu_dirty.valid = false;
    return;
  }
  flush_batch();
  flush_uploads();
  pack();
  Rect r = g.cpu_dirty.valid ? g.cpu_dirty : Rect{0, 0, 1023, 511, true};
  // A CPU-to-VRAM transfer under way has put its words so far into the
  // CPU copy only (it opened without a read-back when no mask test needs
  // the old words): they are kept, and its rectangle is read again once
  // the transfer has reached the GPU's copy.
  Rect kept[4];
  int nkept = 0;
  g.kept_words.clear();
  int ux = 0, uy = 0, uw = 0, uh = 0;
  if (g.upload_open && gpu_vram_upload_rect(&ux, &uy, &uw, &uh))
    wrapped_pieces(ux, uy, uw, uh, [&](const Rect& k) {
      kept[nkept++] = k;
      for (int y = k.y0; y <= k.y1; ++y)
        g.kept_words.insert(g.kept_words.end(), g.vram + y * 1024 + k.x0, g.vram + y * 1024 + k.x1 + 1);
    });
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g.raw_fbo);
  p_glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
  p_glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                 g.vram + r.y0 * 1024 + r.x0);
  p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  g.gpu_dirty = 0;
  g.cpu_dirty.valid = false;
  coh_record(7, r.x0, r.y0, r.x1, r.y1);
  const uint16_t* from = g.kept_words.data();
  for (int i = 0; i < nkept; ++i) {
    const Rect& k = kept[i];
    const int w = k.x1 - k.x0 + 1;
    for (int y = k.y0; y <= k.y1; ++y, from += w) std::memcpy(g.vram + y * 1024 + k.x0, from, w * sizeof(uint16_t));
    rect_add(g.cpu_dirty, k.x0, k.y0, k.x1, k.y1);
    g.gpu_dirty = 1;
  }
}

}  // namespace gl_renderer_internal

namespace {

// --- 24-bit display staging -----------------------------------------------------------

// The display's scan-out band in VRAM halfwords (a 24-bit pixel is one and
// a half of them).
Rect d24_display_band() {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const int x0 = static_cast<int>(d.display_x & 1023), y0 = static_cast<int>(d.display_y & 511);
  const int bw = std::max(8, static_cast<int>((3u * d.width + 1u) / 2u));
  const int bh = std::max(1, static_cast<int>(d.height));
  Rect r;
  rect_add(r, x0, y0, std::min(x0 + bw - 1, 1023), std::min(y0 + bh - 1, 511));
  return r;
}

}  // namespace

namespace gl_renderer_internal {

// Re-evaluated by every write slot and the display slots: entering a 24-bit
// display reads the GPU picture back and stops uploading frames; leaving it
// uploads the band the skipped frames covered (the CPU copy holds them).
int depth24_policy() {
  if (!g.raster_ok) return 0;
  if (!rt_on_render_thread() && gpu_display_is_depth24()) {
    if (!g.d24_skip) {
      ensure_cpu();
      g.uploads.clear();
      g.d24_band = Rect{};
    }
    g.d24_skip = 1;
    return 1;
  }
  if (!g.d24_skip) return 0;
  g.d24_skip = 0;
  if (g.d24_band.valid) {
    const Rect b = g.d24_band;
    g.d24_band = Rect{};
    queue_upload(b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
  }
  flush_uploads();
  gpu_depth24_upload_span_reset();
  return 0;
}

// A CPU-to-VRAM transfer that is a movie frame of the 24-bit display: it
// reaches only the CPU copy, and its band is noted for the upload on
// leaving.
bool d24_skips_transfer(int x, int y, int w, int h) {
  if (!g.d24_skip || rt_on_render_thread() || !gpu_display_is_depth24() || w <= 0 || h <= 0) return false;
  if (w <= 256 && h <= 256) return false;
  const Rect b = d24_display_band();
  if (!b.valid) return false;
  const int bx = b.x0, by = b.y0, bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
  const int tx = x & 1023, ty = y & 511;
  if (!(bx < tx + w && tx < bx + bw && by < ty + h && ty < by + bh)) return false;
  const bool frame_like =
      (h >= bh - 8 && h <= bh + 16 && w >= (3 * bw) >> 2) || static_cast<int64_t>(w) * h >= (static_cast<int64_t>(bw) * bh) >> 1;
  if (!frame_like) return false;
  if (w >= 1024 && h >= 512) {
    g.d24_band = Rect{};
    rect_add(g.d24_band, b.x0, b.y0, b.x1, b.y1);
    return false;  // a whole-VRAM transfer is uploaded all the same
  }
  rect_add(g.d24_band, b.x0, b.y0, b.x1, b.y1);
  return true;
}

}  // namespace gl_renderer_internal

extern "C" {

void gl_renderer_sync_cpu(void) {
  tav_gl::rth_take("sync_cpu");
  ensure_cpu();
}

void gl_renderer_restage_vram_after_savestate(void) {
  // The state was loaded into the public copy: it is the newer one.
  tav_gl::rth_take_keeping_public("restage_vram");
  if (!g.raster_ok || !g.vram) return;
  g.batch.clear();
  g.tile_batch.clear();
  g.wide_batch.clear();
  g.key = BatchKey{};
  g.uploads.clear();
  g.d24_band = Rect{};
  g.d24_skip = 0;
  queue_upload(0, 0, 1024, 512);
  flush_uploads();
  g.pack_dirty = g.stencil_stale = Rect{};
  // A state saved during a movie: its frames keep reaching only the CPU copy.
  if (!rt_on_render_thread() && gpu_display_is_depth24()) {
    g.d24_skip = 1;
    g.d24_band = d24_display_band();
  }
  if (cpu_authority()) {
    g.gpu_dirty = 0;
    g.cpu_dirty.valid = false;
  }
}

void gl_renderer_set_cpu_auth_dual(int on) {
  tav_gl::rth_take("set_cpu_auth_dual");
  g.cpu_auth_dual = on != 0;
  if (g.cpu_auth_dual) {
    g.gpu_dirty = 0;
    g.cpu_dirty.valid = false;
  }
}
int gl_renderer_cpu_auth_dual(void) { return g.cpu_auth_dual; }

void gl_renderer_set_hd_texture_mode(int mode) {
  tav_gl::rth_take("set_hd_texture_mode");
  const int on = mode != 0;
  if (on) tav_gl::bank_clear_selection();
  if (on == g.hd_native) return;
  if (!g.raster_ok) {
    g.hd_native = on;
    g.gpu_dirty = 0;
    g.cpu_dirty.valid = false;
    return;
  }
  flush_batch();
  flush_uploads();
  if (on) {
    ensure_cpu();  // the CPU copy takes over the GPU's picture
    g.hd_native = 1;
    g.gpu_dirty = 0;
    g.cpu_dirty.valid = false;
    return;
  }
  g.hd_native = 0;
  gl_renderer_restage_vram_after_savestate();  // the GPU copy takes over the CPU's
  g.gpu_dirty = 0;
  g.cpu_dirty.valid = false;
}
int gl_renderer_hd_texture_mode(void) { return g.hd_native; }

uint64_t gl_renderer_coh_total(void) { return g.coh_seq; }
int gl_renderer_coh_get(uint64_t seq, GlCoherenceEvent* out) {
  if (!out || seq >= g.coh_seq || g.coh_seq - seq > kCohRing) return 0;
  *out = g.coh_ring[seq % kCohRing];
  return 1;
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
  tav_gl::rth_take("fbo_peek");
  if (!g.raster_ok || !out || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512) return 0;
  flush_uploads();
  rect_add(g.pack_dirty, x, y, x + w - 1, y + h - 1);
  pack();
  coh_record(10, x, y, x + w - 1, y + h - 1);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g.raw_fbo);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
  p_glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return 1;
}

}  // extern "C"

namespace {

// Deferred peeks land in the renderer's own buffers, never in a caller's
// pointer that might be gone by the time the render thread gets to them.
// Each slot holds the ticket it was asked for and the one it last served;
// its lock keeps a collection from reading a buffer being written.
constexpr int kPeekSlots = 64;
struct PeekSlot {
  std::mutex m;
  std::vector<uint16_t> px;
  uint64_t asked = 0, served = 0;
  int w = 0, h = 0, ok = 0;
};
PeekSlot s_peek[kPeekSlots];
std::atomic<uint64_t> s_peek_ticket{0};

bool peek_rect_ok(int x, int y, int w, int h) {
  return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= 1024 && y + h <= 512;
}

}  // namespace

void tav_gl::peek_into_slot(uint64_t ticket, int x, int y, int w, int h) {
  PeekSlot& sl = s_peek[ticket % kPeekSlots];
  std::lock_guard<std::mutex> lock(sl.m);
  if (sl.asked != ticket) return;  // a later request took the slot
  if (sl.px.size() < 1024u * 512u) sl.px.assign(1024u * 512u, 0);
  sl.ok = gl_renderer_fbo_peek(x, y, w, h, sl.px.data());
  sl.w = w, sl.h = h;
  sl.served = ticket;
}

extern "C" {

uint64_t gl_renderer_fbo_peek_deferred(int x, int y, int w, int h) {
  if (!g.raster_ok || !g.ctx || !peek_rect_ok(x, y, w, h)) return 0;
  const uint64_t t = s_peek_ticket.fetch_add(1) + 1;
  {
    PeekSlot& sl = s_peek[t % kPeekSlots];
    std::lock_guard<std::mutex> lock(sl.m);
    sl.asked = t;
    sl.ok = 0;
  }
  const bool other = tav_gl::rth_on() && !rt_on_render_thread() && !gl_renderer_render_thread_held();
  if (!other || !tav_gl::rth_record_peek(t, x, y, w, h)) tav_gl::peek_into_slot(t, x, y, w, h);
  return t;
}

int gl_renderer_fbo_peek_collect(uint64_t ticket, uint16_t* out, size_t capacity_words) {
  if (!ticket || !out) return -1;
  PeekSlot& sl = s_peek[ticket % kPeekSlots];
  std::lock_guard<std::mutex> lock(sl.m);
  if (sl.asked != ticket) return -1;
  if (sl.served != ticket) return 0;
  const size_t n = static_cast<size_t>(sl.w) * static_cast<size_t>(sl.h);
  if (!sl.ok || n > capacity_words) return -1;
  std::memcpy(out, sl.px.data(), n * sizeof(uint16_t));
  return 1;
}

int gl_renderer_vram_diff(int* out_count, int out_bbox[4], int out_xy[16], uint32_t out_values[8]) {
  tav_gl::rth_take("vram_diff");
  if (!g.raster_ok || !g.vram) return 0;
  std::vector<uint16_t> gpu(1024 * 512);
  flush_uploads();
  rect_add(g.pack_dirty, 0, 0, 1023, 511);
  pack();
  coh_record(11, 0, 0, 1023, 511);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g.raw_fbo);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
  p_glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gpu.data());
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  int count = 0, samples = 0;
  int box[4] = {1024, 512, -1, -1};
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      const uint16_t c = g.vram[y * 1024 + x], v = gpu[y * 1024 + x];
      if (c == v) continue;
      box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
      box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
      if (samples < 8 && count % 977 == 0) {
        if (out_xy) out_xy[2 * samples] = x, out_xy[2 * samples + 1] = y;
        if (out_values) out_values[samples] = static_cast<uint32_t>(c) << 16 | v;
        ++samples;
      }
      ++count;
    }
  if (out_count) *out_count = count;
  if (out_bbox) std::memcpy(out_bbox, box, sizeof box);
  return samples + 1;
}

void gl_renderer_diag(int* out_gpu_dirty, GlUploadDiag* out_pending, GlUploadDiag* out_pack) {
  tav_gl::rth_take("diag");
  if (out_gpu_dirty) *out_gpu_dirty = g.gpu_dirty;
  if (out_pending) {
    *out_pending = GlUploadDiag{0, 0, 0, 0, 0};
    Rect b;
    for (const Rect& r : g.uploads) rect_add(b, r.x0, r.y0, r.x1, r.y1);
    if (!g.uploads.empty()) *out_pending = GlUploadDiag{static_cast<int32_t>(g.uploads.size()), b.x0, b.y0, b.x1, b.y1};
  }
  if (out_pack)
    *out_pack = GlUploadDiag{g.pack_dirty.valid ? 1 : 0, g.pack_dirty.x0, g.pack_dirty.y0, g.pack_dirty.x1,
                             g.pack_dirty.y1};
}

}  // extern "C"
