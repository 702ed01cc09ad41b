// The OpenGL renderer's drawing: the backend table the GPU core calls, the
// per-primitive set-up, the row spans of triangles, rectangles and lines,
// their batching by shared state, and drawing a batch on the VRAM surface,
// the window tiles and the wide surface. The hot path (a primitive's push,
// its spans and vertex records) stays in this one file with its callees so
// that they inline.
#include "gl_renderer_internal.h"

using namespace tav_gl;
using namespace gl_renderer_internal;

namespace {

// Rows a primitive's quad takes at most: a triangle's box holds about as
// many pixels outside it as inside, bands of eight rows few (the pixels
// outside cost a fragment each, a band a little set-up).
constexpr size_t kBandRows = 8;
uint64_t g_walk = 0;  // the row walk under way (triangle_spans), 0 none
uint64_t g_walks = 0;

// What a span's flags ask of the draw program.
int span_features(int f) {
  static const int kKind[8] = {tav_gl::kFeatFlat, tav_gl::kFeatGouraud, tav_gl::kFeatTexTri,
                               tav_gl::kFeatTexTri | tav_gl::kFeatShadedTex, tav_gl::kFeatTexRect, 0, 0, 0};
  int m = kKind[f & 7];
  if (f & 1024) {
    const int mode = (f >> 13) & 3;
    m |= mode == 1 ? tav_gl::kFeatStable : mode == 2 ? tav_gl::kFeatEdge : tav_gl::kFeatBilinear;
  }
  if (f & 32) m |= tav_gl::kFeatPersp;
  if (f & 32768) m |= tav_gl::kFeatDither;
  if (f & 2048) m |= tav_gl::kFeatColPersp;
  if (f & kLod) m |= tav_gl::kFeatLod;
  return m;
}

}  // namespace

namespace gl_renderer_internal {

// Stencil operation of a write whose mask bit is `ref` for every pixel,
// with or without the mask test (stencil bit 0 = the pixel's mask bit).
void stencil_write(int ref, int check) {
  cap_stencil(true);
  p_glStencilMask(1);
  p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  if (!check) p_glStencilFunc(GL_ALWAYS, ref, 1);
  else if (ref) p_glStencilFunc(GL_NOTEQUAL, 1, 1);  // passes on stencil 0, writes 1
  else p_glStencilFunc(GL_EQUAL, 0, 1);
}

}  // namespace gl_renderer_internal

namespace {

// The mask test alone, stencil left as it is.
void stencil_test_only(int check) {
  cap_stencil(true);
  p_glStencilMask(0);
  p_glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  if (check) p_glStencilFunc(GL_EQUAL, 0, 1);
  else p_glStencilFunc(GL_ALWAYS, 0, 1);
}

Rect g_batch_box;
// What the batch's depth triangles cover (native, with a margin): a depth
// triangle that meets it starts a new batch, so that its colour pass is
// tested against their depths.
Rect g_depth_box;

// Stencil bit 1 marks the pixels the bloom glows from: a primitive that
// blends additively marks what it covers, precise 3D geometry marks all it
// draws, one drawn opaque clears the mark, the other blends leave it. Made
// before the colour passes, under the same mask and depth tests, so that
// it sees what the colour draw sees.
void bloom_marks(const DrawProg& dp, const BatchKey& k, GLsizei n) {
  p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  cap_blend(false);
  cap_stencil(true);
  p_glStencilMask(2);
  p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  p_glUniform1i(dp.pass, 0);
  // Bit 0 of ref is 0: the test passes on unmasked pixels.
  if (k.mark == 3) {
    // Every drawn fragment (transparent texels still discard).
    p_glStencilFunc(k.mask_check ? GL_EQUAL : GL_ALWAYS, 2, 1);
    p_glDrawArrays(GL_TRIANGLES, 0, n);
  }
  for (int pass = 2; k.mark != 3 && pass >= (k.mark == 1 ? 1 : 2); --pass) {
    const int ref = pass == 1 ? 2 : 0;
    p_glStencilFunc(k.mask_check ? GL_EQUAL : GL_ALWAYS, ref, 1);
    p_glUniform1i(dp.mark, pass);
    p_glDrawArrays(GL_TRIANGLES, 0, n);
  }
  p_glUniform1i(dp.mark, 0);
  p_glStencilMask(0xFF);
  p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void draw_spans(const SpanBatch& b, const BatchKey& k, const Target& t) {
  bind_target(t.fbo, t.w, t.h);
  const DrawProg& dp = draw_program(g.batch_feats);
  p_glUseProgram(dp.prog);
  tav_gl::hd_bind_uniforms(dp.prog);
  tav_gl::bank_bind_uniforms(dp.prog, k.bank, g.raw_tex);
  p_glUniform2f(dp.size, static_cast<float>(t.w), static_cast<float>(t.h));
  p_glUniform2i(dp.origin, t.ox, 0);
  p_glUniform1f(dp.aoff, sw_filter_sample_offset(t.scale));
  p_glUniform1i(dp.dither, g.dither_mode);
  p_glUniform1i(dp.dscale, t.scale);
  p_glUniform1i(dp.aniso, g.tex_aniso);
  p_glActiveTexture(GL_TEXTURE1);
  p_glBindBuffer(GL_TEXTURE_BUFFER, g.row_buf);
  stream_data(GL_TEXTURE_BUFFER, b.rows.size() * sizeof(RowRec), b.rows.data());
  p_glBindTexture(GL_TEXTURE_BUFFER, g.row_tex);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, g.raw_tex);
  // Six plain vertices a primitive (llvmpipe runs an instanced draw
  // instance by instance).
  g.quad_verts.resize(b.prims.size() * 6);
  for (size_t i = 0; i < b.prims.size(); ++i)
    for (size_t j = 0; j < 6; ++j) g.quad_verts[6 * i + j] = b.prims[i];
  p_glBindVertexArray(g.draw_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, g.draw_vbo);
  stream_data(GL_ARRAY_BUFFER, g.quad_verts.size() * sizeof(Prim), g.quad_verts.data());
  const GLsizei n = static_cast<GLsizei>(g.quad_verts.size());
  if (k.depth) {
    // Colour pass: tested against the depth of earlier batches, placed a
    // little nearer so that a triangle on or just behind its neighbours'
    // depth still passes; the depths are written afterwards.
    p_glEnable(GL_DEPTH_TEST);
    p_glEnable(GL_DEPTH_CLAMP);
    p_glDepthFunc(GL_LEQUAL);
    p_glDepthMask(GL_FALSE);
    p_glUniform1f(dp.zbias, tav_gl::pgxp_depth_tol());
  }
  // Marks under the colour pass's depth test. (Untextured blends other
  // than the additive ones leave them.)
  if (k.mark == 0 || k.mark == 1 || k.mark == 3 || (k.mark == 2 && k.textured)) bloom_marks(dp, k, n);
  if (k.mask_set) stencil_write(1, k.mask_check);
  else if (!k.textured) stencil_write(0, k.mask_check);
  else stencil_test_only(k.mask_check);
  if (k.subtract) {
    if (k.textured) {
      cap_blend(false);
      p_glUniform1i(dp.pass, 1);
      p_glDrawArrays(GL_TRIANGLES, 0, n);
    }
    cap_blend(true);
    p_glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
    p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
    p_glUniform1i(dp.pass, 2);
    p_glDrawArrays(GL_TRIANGLES, 0, n);
  } else {
    // A batch without semi-transparency keeps nothing of what it covers
    // (its factor is 0): blending, which reads every pixel back, is off.
    cap_blend(g.batch_semi != 0);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glBlendFuncSeparate(GL_ONE, GL_SRC1_COLOR, GL_ONE, GL_ZERO);
    p_glUniform1i(dp.pass, 0);
    p_glDrawArrays(GL_TRIANGLES, 0, n);
  }
  cap_blend(false);
  stencil_off();
  if (k.depth) {
    // Depth pass: the same spans again, depths only (transparent texels
    // discard and leave theirs).
    p_glUniform1f(dp.zbias, 0.0f);
    p_glUniform1i(dp.pass, 0);
    p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    p_glDepthMask(GL_TRUE);
    p_glDrawArrays(GL_TRIANGLES, 0, n);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glDisable(GL_DEPTH_CLAMP);
    p_glDisable(GL_DEPTH_TEST);
  }
}

// The wide copy of a batch into the current wide surface, at the output
// scale in surface pixels. Measuring levels: 2 enters the target and draws
// nothing, 3 draws into the VRAM surface instead.
void draw_wide_batch(const BatchKey& k) {
  const tav_gl::WideState& w = tav_gl::wide_state();
  const GLuint fbo = tav_gl::wide_batch_fbo();
  if (!fbo || w.w <= 0) return;
  const int s = g.out_scale, level = tav_gl::wide_ablate();
  if (level == 2) {
    bind_target(fbo, w.w * s, 512 * s);
    p_glBindFramebuffer(GL_FRAMEBUFFER, g.hr_fbo);
    return;
  }
  if (level == 3) {
    const int cols = std::min(w.w * s, surf_w()) / g.hr_scale;
    draw_spans(g.wide_batch, k, Target{g.hr_fbo, w.w * s, 512 * s, 0, s});
    note_gpu_write(0, 0, std::max(cols - 1, 0), 511);
    return;
  }
  if (k.mask_check) tav_gl::wide_stencil_ready();
  draw_spans(g.wide_batch, k, Target{fbo, w.w * s, 512 * s, 0, s});
  tav_gl::wide_batch_drawn(k.textured == 1, k.mask_set != 0);
}

}  // namespace

namespace gl_renderer_internal {

void flush_batch() {
  if (g.batch.empty() && g.tile_batch.empty() && g.wide_batch.empty()) return;
  g.batches.fetch_add(1, std::memory_order_relaxed);
  tav_gl::pass_note_draw();
  const uint64_t t0 = perf_timing() ? SDL_GetPerformanceCounter() : 0;
  const BatchKey k = g.key;
  if (!g.batch.empty()) draw_spans(g.batch, k, main_target());
  if (!g.tile_batch.empty())
    for (int i = 0; i < g.ntiles; ++i) draw_spans(g.tile_batch, k, tile_target(g.tiles[i]));
  if (!g.wide_batch.empty()) draw_wide_batch(k);
  p_glBindVertexArray(0);
  // Textured writes carry each texel's mask bit, which the stencil does not
  // follow: it is rebuilt from the colour surface before the next test.
  if (k.textured && !k.mask_set && g_batch_box.valid)
    rect_add(g.stencil_stale, g_batch_box.x0, g_batch_box.y0, g_batch_box.x1, g_batch_box.y1);
  g.batch.clear();
  g.tile_batch.clear();
  g.wide_batch.clear();
  g_batch_box = Rect{};
  g_depth_box = Rect{};
  g.key = BatchKey{};
  g.batch_feats = 0;
  g.batch_semi = 0;
  if (t0) perf_note_batch(SDL_GetPerformanceCounter() - t0);
}

}  // namespace gl_renderer_internal

namespace {

// --- drawing ------------------------------------------------------------------------

// True when the GPU draws this write; false leaves it to the software
// rasteriser alone (no pipeline).
bool gpu_draws() { return g.raster_ok != 0; }

// Whether the software rasteriser draws into the CPU copy too.
bool sw_draws() { return !g.raster_ok || cpu_authority(); }

// The native area a textured primitive samples: its texture page and CLUT
// (with the edge wrap).
bool samples_dirty(int texpage, int clut_x, int clut_y, bool page = true) {
  const Rect& d = g.pack_dirty;
  if (!d.valid) return false;
  const int px = (texpage & 15) * 64, py = (texpage & 16) ? 256 : 0;
  const int depth = (texpage >> 7) & 3;
  const int words = depth == 0 ? 64 : depth == 1 ? 128 : 256;
  auto meets_span = [&](int x, int w, int y0, int y1) {
    if (x + w <= 1024) return rects_meet(d, x, y0, x + w - 1, y1);
    return rects_meet(d, x, y0, 1023, y1) || rects_meet(d, 0, y0, x + w - 1024 - 1, y1);
  };
  if (page && meets_span(px, words, py, py + 255)) return true;
  if (depth < 2) {
    const int cx = clut_x & 1023, cy = clut_y & 511;
    if (meets_span(cx, depth == 0 ? 16 : 256, cy, cy)) return true;
  }
  return false;
}

// Precise geometry of the triangle being drawn: whether its vertices carry
// their depths (precise and depth data both valid) and whether it is drawn
// against the depth buffer, with perspective colour, with seams closed.
struct TriDepth {
  int mode = 0;
  int carries = 0;
  int cpersp = 0;
  float w[3] = {};    // 1 / SZ per vertex
  float seam = 0.0f;  // seam width, native pixels
  Rect box;           // native pixels the triangle may cover (depth mode 1)
};
TriDepth g_tri;

TriDepth tri_depth() {
  TriDepth t;
  t.carries = g.precise_valid && g.depth_valid;
  if (!t.carries) return t;
  const int semi = g.semi_en ? g.semi_mode : -1;
  t.mode = tav_gl::pgxp_tri_depth_mode(semi, g.precise_valid, g.depth_valid, g.depth_sz);
  t.cpersp = tav_gl::pgxp_render().cpersp;
  for (int i = 0; i < 3; ++i) t.w[i] = 1.0f / g.depth_sz[i];
  if (t.mode == 1) {
    t.seam = tav_gl::pgxp_seam_width(tav_gl::pgxp_render().seam, tav_gl::pgxp_seam_px(), g.out_scale);
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (int i = 0; i < 3; ++i) {
      x0 = std::min(x0, g.precise_x16[i] >> 16), x1 = std::max(x1, g.precise_x16[i] >> 16);
      y0 = std::min(y0, g.precise_y16[i] >> 16), y1 = std::max(y1, g.precise_y16[i] >> 16);
    }
    rect_add(t.box, x0 - 2, y0 - 2, x1 + 2, y1 + 2);
  }
  return t;
}

// Clears the depth buffer over the drawing area's rows on the VRAM surface
// and the window tiles.
void clear_depth() {
  const int y1 = g.area_y1, y2 = g.area_y2;
  auto clear_on = [&](GLuint fbo, int w, int h, int s) {
    bind_target(fbo, w, h);
    p_glEnable(GL_SCISSOR_TEST);
    p_glScissor(0, y1 * s, w, (y2 - y1 + 1) * s);
    p_glDepthMask(GL_TRUE);
    p_glClearDepth(1.0);
    p_glClear(GL_DEPTH_BUFFER_BIT);
    p_glDisable(GL_SCISSOR_TEST);
  };
  clear_on(g.hr_fbo, surf_w(), surf_h(), g.hr_scale);
  for (int i = 0; i < g.ntiles; ++i) {
    const Target t = tile_target(g.tiles[i]);
    clear_on(t.fbo, t.w, t.h, t.scale);
  }
  if (const GLuint wf = tav_gl::wide_batch_fbo())
    clear_on(wf, tav_gl::wide_state().w * g.out_scale, 512 * g.out_scale, g.out_scale);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Makes the queue ready for one more primitive of the given kind; a depth
// triangle (depth 1) first clears the depth buffer when a clear is due.
void begin_primitive(bool textured, int texpage, int clut_x, int clut_y, int depth = 0) {
  perf_note_prim(textured);
  tav_gl::wide_before_primitive();
  flush_uploads();
  // Room in the row table for one more primitive on every target: a row
  // or a line point each (at most 512 rows or 2048 points at 1x), twice
  // over where the wide margins split them.
  const size_t room = static_cast<size_t>(2 * std::max(512 * std::max(g.out_scale, g.hr_scale), 2048));
  if (std::max({g.batch.rows.size(), g.tile_batch.rows.size(), g.wide_batch.rows.size()}) + room > g.max_rows)
    flush_batch();
  BatchKey k;
  k.textured = textured ? 1 : 0;
  k.subtract = g.semi_en && g.semi_mode == 2;
  k.mask_set = g.mask_set;
  k.mask_check = g.mask_check;
  k.depth = depth;
  if (textured) k.bank = tav_gl::bank_selected();
  if (tav_gl::postfx_marks_wanted())
    k.mark = g_tri.carries ? 3 : !g.semi_en ? 0 : g.semi_mode == 1 || g.semi_mode == 3 ? 1 : 2;
  if (!(k == g.key)) flush_batch();
  if (depth) {
    const Rect& b = g_tri.box;
    if (rects_meet(g_depth_box, b.x0, b.y0, b.x1, b.y1)) flush_batch();
    if (tav_gl::depth_before_tri(g.depth_sz, tav_gl::pgxp_render().threshold)) {
      flush_batch();
      clear_depth();
    }
    if (b.valid) rect_add(g_depth_box, b.x0, b.y0, b.x1, b.y1);
  }
  if (g.mask_check && g.stencil_stale.valid) rebuild_stencil();
  // A bank stands in for the page; its palette too unless it reads the
  // live CLUT.
  if (textured && (!k.bank.tex || k.bank.live_clut) &&
      samples_dirty(texpage, clut_x, clut_y, !k.bank.tex))
    pack();
  g.key = k;
}

// After a primitive: the cases whose passes or stencil cannot share a batch.
void end_primitive(bool textured, const Rect& box) {
  if (box.valid) {
    note_gpu_write(box.x0, box.y0, box.x1, box.y1);
    rect_add(g_batch_box, box.x0, box.y0, box.x1, box.y1);
    coh_record(5, box.x0, box.y0, box.x1, box.y1);
  }
  if (textured && ((g.semi_en && g.semi_mode == 2) || (g.mask_check && !g.mask_set))) flush_batch();
  // A semi-transparent bank draw joins a batch only when the mod runtime
  // lets it.
  else if (textured && g.key.bank.tex && g.semi_en && !tav_gl::bank_batchable(g.mask_check, 1, g.semi_mode))
    flush_batch();
}

int base_flags(int kind) {
  int f = kind;
  if (g.semi_en) f |= kSemi;
  if (g.mask_set) f |= kMaskSet;
  f |= (g.semi_mode & 3) << 8;
  return f;
}

// Dithered: the setting and the GPU's dither bit on, for a shaded
// primitive (Gouraud colours, or a texture modulated by a colour).
bool dither_eligible() { return g.dither_mode != 0 && g.dither_bit != 0; }

Span make_span() {
  Span s;
  std::memset(&s, 0, sizeof s);
  s.info[2] = 1;
  s.rect[2] = s.rect[3] = 1;
  s.mod[0] = g.mod_r, s.mod[1] = g.mod_g, s.mod[2] = g.mod_b;
  s.mod[3] = static_cast<int32_t>(g.tw_word);
  return s;
}

void set_tex(Span& s, int texpage, int clut_x, int clut_y) {
  s.tex[0] = (texpage & 15) * 64;
  s.tex[1] = (texpage & 16) ? 256 : 0;
  s.tex[2] = std::min((texpage >> 7) & 3, 2);
  s.tex[3] = (clut_x & 1023) | (clut_y & 511) << 16;
}

// Where the primitive being scan-converted goes: the VRAM surface at its
// scale (the batch, whose box tracks what it writes), or the window tiles
// at the output scale (the tile batch, in whole-surface pixels).
struct Emit {
  int k = 1;
  bool main = true;
  bool wide = false;  // the current wide surface, in its own pixels
};
Emit g_emit;
int ek() { return g_emit.k; }

bool tiles_meet_area() {
  for (int i = 0; i < g.ntiles; ++i)
    if (g.area_x1 < g.tiles[i].x1 && g.area_x2 >= g.tiles[i].x0) return true;
  return false;
}

// Runs the primitive's scan conversion for the VRAM surface, then again at
// the tiles' scale when the drawing area reaches a tile.
template <class F>
void emit_targets(F&& f) {
  g_emit = Emit{g.hr_scale, true};
  f();
  if (g.ntiles > 0 && tiles_meet_area()) {
    g_emit = Emit{g.out_scale, false};
    f();
  }
  if (tav_gl::wide_emit_wanted()) {
    g_emit = Emit{g.out_scale, false, true};
    f();
    tav_gl::wide_note_emit();
  }
  g_emit = Emit{g.hr_scale, true};
}

// Surface x of VRAM x 0 in the wide emit (target pixels), else 0.
int wide_xo() { return g_emit.wide ? ek() * tav_gl::wide_shift() : 0; }
tav_gl::WideStretch emit_stretch(const int* xs, int n, bool textured) {
  return g_emit.wide ? tav_gl::wide_stretch(xs, n, textured) : tav_gl::WideStretch{};
}
tav_gl::WideStretch emit_stretch(int x, int w, bool textured) {
  const int xs[2] = {x, x + w};
  return emit_stretch(xs, 2, textured);
}
// A VRAM x under the backdrop stretch (1x, before the shift).
int stretched_x(const tav_gl::WideStretch& st, int x) {
  return st.on ? tav_gl::wide_half_round(tav_gl::wide_stretch_x(st, static_cast<float>(x))) : x;
}

// Clip rectangle of the drawing area on the surface (inclusive).
struct Clip {
  int x1, y1, x2, y2;
};
Clip surface_clip() {
  const int k = ek();
  if (g_emit.wide) {
    // The wide surface clips columns at its own edges (less the view's
    // pads), rows at the drawing area.
    const tav_gl::WideState& w = tav_gl::wide_state();
    return {k * w.pad_l, k * g.area_y1, k * (w.w - w.pad_r) - 1, k * (g.area_y2 + 1) - 1};
  }
  return {k * g.area_x1, k * g.area_y1, k * (g.area_x2 + 1) - 1, k * (g.area_y2 + 1) - 1};
}

void batch_add(SpanBatch& b, const Span& s) {
  RowRec r;
  r.span[0] = s.span[0], r.span[1] = s.span[1], r.span[2] = s.info[1], r.span[3] = s.info[2];
  std::memcpy(r.lv0, s.lv0, sizeof r.lv0);
  std::memcpy(r.lv1, s.lv1, sizeof r.lv1);
  std::memcpy(r.dv0, s.dv0, sizeof r.dv0);
  std::memcpy(r.dv1, s.dv1, sizeof r.dv1);
  r.dep[0] = s.dep[2], r.dep[1] = r.dep[2] = r.dep[3] = 0.0f;
  if (g_walk != 0 && b.open == g_walk && b.next_row == s.span[2] &&
      b.rows.size() - static_cast<size_t>(b.prims.back().info[1]) < kBandRows) {
    Prim& p = b.prims.back();
    p.box[0] = std::min(p.box[0], s.span[0]);
    p.box[1] = std::max(p.box[1], s.span[1]);
    p.box[3] = s.span[3];
    b.next_row = s.span[3];
    b.rows.push_back(r);
    return;
  }
  Prim p;
  std::memcpy(p.box, s.span, sizeof p.box);
  p.info[0] = s.info[0];
  p.info[1] = static_cast<int32_t>(b.rows.size());
  p.info[2] = g_walk != 0 ? 1 : 0;
  p.info[3] = s.info[3];
  std::memcpy(p.tex, s.tex, sizeof p.tex);
  std::memcpy(p.rect, s.rect, sizeof p.rect);
  std::memcpy(p.rectuv, s.rectuv, sizeof p.rectuv);
  std::memcpy(p.mod, s.mod, sizeof p.mod);
  std::memcpy(p.lim, s.lim, sizeof p.lim);
  std::memcpy(p.dep, s.dep, sizeof p.dep);
  p.ref[0] = s.info[1], p.ref[1] = s.span[2], p.ref[2] = p.ref[3] = 0;
  b.prims.push_back(p);
  b.rows.push_back(r);
  b.open = g_walk;
  b.next_row = s.span[3];
}

void push_span(const Span& s, Rect& box) {
  g.batch_feats |= span_features(s.info[0]);
  g.batch_semi |= s.info[0] & kSemi;
  if (g_emit.wide) {
    if (!tav_gl::wide_margins_only()) {
      batch_add(g.wide_batch, s);
      return;
    }
    // The centre is VRAM's: only the parts in the margins are drawn.
    const tav_gl::WideState& w = tav_gl::wide_state();
    const int k = ek(), e0 = k * w.off, e1 = k * (w.w - w.off);
    if (s.span[0] < e0) {
      Span l = s;
      l.span[1] = std::min(s.span[1], e0);
      batch_add(g.wide_batch, l);
    }
    if (s.span[1] > e1) {
      Span r = s;
      r.span[0] = std::max(s.span[0], e1);
      batch_add(g.wide_batch, r);
    }
    return;
  }
  if (!g_emit.main) {
    batch_add(g.tile_batch, s);
    return;
  }
  batch_add(g.batch, s);
  const int k = ek();
  rect_add(box, s.span[0] / k, s.span[2] / k, (s.span[1] - 1) / k, (s.span[3] - 1) / k);
}

// 16.16 fixed point to the nearest integer, halves away from zero.
inline int round16(int64_t p) {
  return p >= 0 ? static_cast<int>((p + 32768) >> 16) : -static_cast<int>((32768 - p) >> 16);
}

// Scan conversion with the software rasteriser's edge walk: each covered row
// becomes one span carrying the row's attributes.
void triangle_spans(const int* nx, const int* ny, const float (*attr)[8], int na, bool trunc_attrs, const Span& tmpl,
                    Rect& box) {
  const int k = ek();
  const TriDepth& td = g_tri;
  if (g.precise_valid && g_emit.main && tav_gl::pgxp_tri_log()) {
    tav_gl::pgxp_tri_log_line(na == 8 ? 'T' : 'G', td.mode, g.semi_en ? g.semi_mode : -1, td.carries, g.precise_x16,
                              g.precise_y16, g.depth_sz, g.area_x1, g.area_y1, g.area_x2, g.area_y2);
  }
  static const float kNone[3][8] = {};
  float a[3][8];
  std::memcpy(a, attr ? attr : kNone, sizeof a);
  int x[3], y[3];
  // Target positions of the vertices as the walk sees them (before seams).
  double fx[3], fy[3];
  // The wide copy places sub-pixel vertices at every scale, as the
  // software renderer's wide surfaces do.
  const bool precise = (k > 1 || g_emit.wide) && g.precise_valid;
  const int xo = wide_xo();
  const tav_gl::WideStretch st = precise ? tav_gl::WideStretch{} : emit_stretch(nx, 3, na == 8);
  for (int i = 0; i < 3; ++i) {
    if (precise) {
      x[i] = xo + round16(static_cast<int64_t>(k) * g.precise_x16[i]);
      y[i] = round16(static_cast<int64_t>(k) * g.precise_y16[i]);
      fx[i] = xo + k * (g.precise_x16[i] / 65536.0), fy[i] = k * (g.precise_y16[i] / 65536.0);
    } else {
      x[i] = xo + k * stretched_x(st, nx[i]), y[i] = k * ny[i];
      fx[i] = x[i], fy[i] = y[i];
    }
  }
  if (precise && td.mode == 1 && td.seam > 0) {
    // Seams: each vertex moved outward, its attributes taken anew there.
    float sx[3], sy[3], bary[9];
    for (int i = 0; i < 3; ++i) sx[i] = g.precise_x16[i] / 65536.0f, sy[i] = g.precise_y16[i] / 65536.0f;
    if (tav_gl::seam_expand(sx, sy, td.seam, bary)) {
      if (g_emit.main) ++tav_gl::depth_book().seam_tris;
      tav_gl::seam_attr(bary, a, 0, na);
      for (int i = 0; i < 3; ++i) {
        x[i] = xo + static_cast<int>(std::lround(static_cast<double>(k) * sx[i]));
        y[i] = static_cast<int>(std::lround(static_cast<double>(k) * sy[i]));
      }
    }
  }
  // The plane of 1/SZ over the target: affine on the screen.
  double pa = 0, pb = 0, pc = 0;
  if (td.carries) {
    const double det = (fx[1] - fx[0]) * (fy[2] - fy[0]) - (fx[2] - fx[0]) * (fy[1] - fy[0]);
    const double w0 = td.w[0], w1 = td.w[1], w2 = td.w[2];
    if (std::fabs(det) > 1e-9) {
      pa = ((w1 - w0) * (fy[2] - fy[0]) - (w2 - w0) * (fy[1] - fy[0])) / det;
      pb = ((fx[1] - fx[0]) * (w2 - w0) - (fx[2] - fx[0]) * (w1 - w0)) / det;
    }
    pc = w0 - pa * fx[0] - pb * fy[0];
    if (std::fabs(det) <= 1e-9) pc = (w0 + w1 + w2) / 3.0;
  }
  const float dscale = 0.5f * std::max(tav_gl::pgxp_depth_near(), 1.0f);
  const Clip c = surface_clip();
  // The rows of one walk form one primitive.
  g_walk = ++g_walks;
  struct EndWalk {
    ~EndWalk() { g_walk = 0; }
  } end_walk;
  tav_gpu::walk_triangle_rows(x, y, a, na, trunc_attrs, c.y1, c.y2,
                              [&](int row, int left, int right, const float* lv, const float* rv) {
                                const int px0 = std::max(left, c.x1), px1 = std::min(right, c.x2 + 1);
                                if (px0 >= px1) return;
                                Span s = tmpl;
                                s.span[0] = px0, s.span[1] = px1, s.span[2] = row, s.span[3] = row + 1;
                                s.info[1] = left;
                                s.info[2] = std::max(right - left, 1);
                                for (int a = 0; a < 4; ++a) {
                                  s.lv0[a] = lv[a], s.lv1[a] = lv[a + 4];
                                  s.dv0[a] = rv[a] - lv[a], s.dv1[a] = rv[a + 4] - lv[a + 4];
                                }
                                if (td.carries) {
                                  s.dep[0] = static_cast<float>(pa);
                                  s.dep[1] = static_cast<float>(pb);
                                  s.dep[2] = static_cast<float>(pa * left + pb * row + pc);
                                  s.dep[3] = dscale;
                                }
                                push_span(s, box);
                              });
}

void rect_span(int x, int y, int w, int h, Span s, Rect& box) {
  const Clip c = surface_clip();
  const int x0 = std::max(x, c.x1), x1 = std::min(x + w - 1, c.x2);
  const int y0 = std::max(y, c.y1), y1 = std::min(y + h - 1, c.y2);
  if (x0 > x1 || y0 > y1) return;
  s.span[0] = x0, s.span[1] = x1 + 1, s.span[2] = y0, s.span[3] = y1 + 1;
  push_span(s, box);
}

// A replacement texture for a textured primitive (texture replacement):
// drawn in a batch of its own.
bool hd_begin(int texpage, int clut_x, int clut_y, const int* lim) {
  return g.hd_native && tav_gl::hd_draw_begin(texpage, clut_x, clut_y, lim, static_cast<int>(g.tw_word), g.semi_en,
                                              flush_batch);
}
void hd_end(bool hd) {
  if (!hd) return;
  flush_batch();
  tav_gl::hd_draw_end();
}

void textured_triangle(const int* x, const int* y, const int* u, const int* v, const uint32_t* colours, bool shaded,
                       int raw, int clut_x, int clut_y, int texpage) {
  int hd_lim[4];
  sw_triangle_uv_limits(x, y, u, v, g.persp_valid != 0, hd_lim);
  const bool hd = hd_begin(texpage, clut_x, clut_y, hd_lim);
  g_tri = tri_depth();
  begin_primitive(true, texpage, clut_x, clut_y, g_tri.mode);
  const bool persp = g.persp_valid != 0;
  const bool cpersp = shaded && g_tri.cpersp;
  const bool dith = dither_eligible() && !raw;
  // Dithered shaded texels are modulated by the 8-bit colours.
  const int cshift = dith ? 0 : 3;
  float attr[3][8] = {};
  for (int i = 0; i < 3; ++i) {
    const float q = persp ? g.persp_q[i] : 1.0f;
    const float fu = g.proj_uv_valid ? g.proj_u[i] : static_cast<float>(u[i]);
    const float fv = g.proj_uv_valid ? g.proj_v[i] : static_cast<float>(v[i]);
    attr[i][0] = persp ? fu * q : fu;
    attr[i][1] = persp ? fv * q : fv;
    attr[i][2] = q;
    if (shaded) {
      const float cw = cpersp ? g_tri.w[i] : 1.0f;
      const uint32_t m = (255u >> cshift);
      attr[i][3] = static_cast<float>((colours[i] >> cshift) & m) * cw;
      attr[i][4] = static_cast<float>((colours[i] >> (8 + cshift)) & m) * cw;
      attr[i][5] = static_cast<float>((colours[i] >> (16 + cshift)) & m) * cw;
    }
    attr[i][6] = fu;
    attr[i][7] = fv;
  }
  Span s = make_span();
  s.info[0] = base_flags(shaded ? kShadedTex : kTex) | (raw ? kRaw : 0) | (persp ? kPersp : 0) |
              (cpersp ? kColPersp : 0) | (g_tri.mode == 1 ? kDepthTest : 0) | (dith ? kDither : 0);
  set_tex(s, texpage, clut_x, clut_y);
  // A bank's texels are drawn unfiltered.
  if (sw_texture_filter() && !g.key.bank.tex) {
    s.info[0] |= kFilter | (g.tex_filter == 2 ? kStable : g.tex_filter == 3 ? kEdge : 0);
    sw_triangle_uv_limits(x, y, u, v, persp ? 1 : 0, s.lim);
  }
  // Level of detail: the footprint stays within the triangle's texels.
  if (g.tex_lod && !hd) {
    if (!(s.info[0] & kFilter)) sw_triangle_uv_limits(x, y, u, v, persp ? 1 : 0, s.lim);
    s.info[0] |= kLod;
  }
  Rect box;
  emit_targets([&] { triangle_spans(x, y, attr, 8, false, s, box); });
  end_primitive(true, box);
  hd_end(hd);
}

int64_t area2(int x0, int y0, int x1, int y1, int x2, int y2) {
  return (static_cast<int64_t>(x1) - x0) * (static_cast<int64_t>(y2) - y0) -
         (static_cast<int64_t>(x2) - x0) * (static_cast<int64_t>(y1) - y0);
}

template <bool Shaded>
void line_spans(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, Rect& box);

template <bool Shaded>
void line_impl(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  begin_primitive(false, 0, 0, 0);
  Rect box;
  emit_targets([&] { line_spans<Shaded>(x0, y0, c0, x1, y1, c1, box); });
  end_primitive(false, box);
}

template <bool Shaded>
void line_spans(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, Rect& box) {
  const int k = ek();
  const Clip clip = surface_clip();
  const int xo = wide_xo();
  const int xmax = (g_emit.wide ? tav_gl::wide_state().w : 1024) * k - 1;
  Span tmpl = make_span();
  tmpl.info[0] = base_flags(kFlat);
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  const int L = std::max({dx, dy, 1});
  // A dithered shaded line carries each point's exact colour (a Gouraud
  // span without a gradient) for the dither stage.
  const bool dith = Shaded && dither_eligible();
  if (dith) tmpl.info[0] = base_flags(kGouraud) | kDither;
  int e = dx - dy, x = x0, y = y0;
  for (int n = 0;; ++n) {
    uint16_t c = c0;
    float exact[3] = {};
    if (Shaded) {
      int ch[3];
      for (int i = 0; i < 3; ++i) {
        const int a = (c0 >> (5 * i)) & 31, b = (c1 >> (5 * i)) & 31;
        ch[i] = a + (n * (b - a)) / L;
        exact[i] = static_cast<float>(a) + static_cast<float>(n * (b - a)) / static_cast<float>(L);
      }
      c = static_cast<uint16_t>(ch[0] | ch[1] << 5 | ch[2] << 10);
    }
    const int bx0 = std::max({xo + k * x, clip.x1, 0}), bx1 = std::min({xo + k * x + k - 1, clip.x2, xmax});
    const int by0 = std::max({k * y, clip.y1, 0}), by1 = std::min({k * y + k - 1, clip.y2, 512 * k - 1});
    if (bx0 <= bx1 && by0 <= by1) {
      Span s = tmpl;
      s.info[3] = c;
      if (dith) s.lv0[0] = exact[0], s.lv0[1] = exact[1], s.lv0[2] = exact[2];
      s.span[0] = bx0, s.span[1] = bx1 + 1, s.span[2] = by0, s.span[3] = by1 + 1;
      push_span(s, box);
    }
    if (x == x1 && y == y1) break;
    const int d = 2 * e;
    if (d >= -dy) e -= dy, x += sx;
    if (d <= dx) e += dx, y += sy;
  }
}

// The sub-pixel and perspective set-ups apply to one triangle. The software
// rasteriser, which receives them too, disarms them only when it draws.
void disarm_triangle() {
  g.proj_uv_valid = 0;
  g.persp_valid = 0;
  g.precise_valid = 0;
  g.depth_valid = 0;
  g_tri = TriDepth{};
  if (!sw_draws()) {
    sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    sw_set_perspective_triangle(0, 0, 0, 0);
  }
}

// --- backend slots --------------------------------------------------------------------

void glb_init(uint16_t* vram) {
  g.vram = vram;
  sw_renderer_init(vram);
}

int glb_set_scale(int n) {
  g.req_scale = std::clamp(n, 1, 32);
  return sw_renderer_set_scale(1);
}
int glb_scale(void) { return g.out_scale; }

int glb_set_texture_filter(int on) {
  g.tex_filter = on >= 0 && on <= 3 ? on : 0;
  return sw_set_texture_filter(on != 0);
}
int glb_texture_filter(void) { return g.tex_filter; }

void glb_set_semi_transparency(int enabled, int mode) {
  g.semi_en = enabled != 0;
  g.semi_mode = mode & 3;
  sw_set_semi_transparency(enabled, mode);
}

void glb_set_mask_bits(int set_bit, int check_bit) {
  g.mask_set = set_bit != 0;
  g.mask_check = check_bit != 0;
  sw_set_mask_bits(set_bit, check_bit);
}

void glb_set_texture_window(uint32_t word) {
  if (!g.texwin_batching && (word & 0xFFFFF) != g.tw_word) flush_batch();
  g.tw_word = word & 0xFFFFF;
  sw_set_texture_window(word);
}

void glb_set_color_modulation(int r, int gg, int b, int raw) {
  g.mod_r = r & 255, g.mod_g = gg & 255, g.mod_b = b & 255;
  g.mod_raw = raw != 0;
  sw_set_color_modulation(r, gg, b, raw);
}

// Sub-pixel vertices (16.16) of the next triangle: above 1x it is placed
// with them, as the software rasteriser's high-resolution surface does;
// VRAM at 1x keeps the integer vertices.
void glb_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
  g.precise_x16[0] = x0, g.precise_y16[0] = y0;
  g.precise_x16[1] = x1, g.precise_y16[1] = y1;
  g.precise_x16[2] = x2, g.precise_y16[2] = y2;
  g.precise_valid = valid && !sw_faithful_authority();
  sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  g.persp_q[0] = q0, g.persp_q[1] = q1, g.persp_q[2] = q2;
  g.persp_valid = valid && q0 > 0 && q1 > 0 && q2 > 0 && !sw_faithful_authority();
  sw_set_perspective_triangle(valid, q0, q1, q2);
}

// Screen depths (SZ) of the next precise triangle's vertices.
void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
  g.depth_sz[0] = z0, g.depth_sz[1] = z1, g.depth_sz[2] = z2;
  g.depth_valid = valid && z0 > 0 && z1 > 0 && z2 > 0 && !sw_faithful_authority();
}

void glb_set_dither(int on) { g.dither_bit = on != 0; }

void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
  if (tav_gl::pass_refuse_write("fill", x, y, w, h)) return;
  depth24_policy();
  if (sw_draws()) Faithful{}, sw_fill_rect(x, y, w, h, colour);
  if (!gpu_draws() || w <= 0 || h <= 0) return;
  flush_batch();
  flush_uploads();
  tav_gl::depth_request_clear(2, true);
  coh_record(2, x, y, x + w - 1, y + h - 1);
  w = std::min(w, 1024), h = std::min(h, 512);
  x &= 1023, y &= 511;
  const int s = g.hr_scale;
  bind_target(g.hr_fbo, surf_w(), surf_h());
  p_glEnable(GL_SCISSOR_TEST);
  p_glClearColor(static_cast<float>((colour & 31) << 3) / 255.0f, static_cast<float>(((colour >> 5) & 31) << 3) / 255.0f,
                 static_cast<float>(((colour >> 10) & 31) << 3) / 255.0f, (colour & 0x8000) ? 1.0f : 0.0f);
  p_glClearStencil((colour & 0x8000) ? 1 : 0);
  p_glStencilMask(3);  // the mask bit, and no light-source mark
  for (int r = 0; r < h;) {
    const int rows = std::min(h - r, 512 - ((y + r) & 511));
    for (int c = 0; c < w;) {
      const int cols = std::min(w - c, 1024 - ((x + c) & 1023));
      const int px = (x + c) & 1023, py = (y + r) & 511;
      bind_target(g.hr_fbo, surf_w(), surf_h());
      p_glScissor(px * s, py * s, cols * s, rows * s);
      p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
      fill_tiles(px, py, cols, rows);
      note_gpu_write(px, py, px + cols - 1, py + rows - 1);
      c += cols;
    }
    r += rows;
  }
  p_glStencilMask(0xFF);
  p_glDisable(GL_SCISSOR_TEST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// One copy pass over the rows [r0, r1) of the copy: the source is taken
// whole into the scratch surface first, then drawn at the destination.
void copy_rows(int sx, int sy, int dx, int dy, int w, int r0, int r1) {
  CopyPiece pieces[16];
  int n = 0;
  for (int r = r0; r < r1;) {
    const int rows = std::min({r1 - r, 512 - ((sy + r) & 511), 512 - ((dy + r) & 511)});
    for (int c = 0; c < w;) {
      const int cols = std::min({w - c, 1024 - ((sx + c) & 1023), 1024 - ((dx + c) & 1023)});
      if (n < 16)
        pieces[n++] = CopyPiece{(sx + c) & 1023, (sy + r) & 511, (dx + c) & 1023, (dy + r) & 511, cols, rows};
      c += cols;
    }
    r += rows;
  }
  for (int i = 0; i < n; ++i) snapshot_to_scratch(pieces[i].sx, pieces[i].sy, pieces[i].w, pieces[i].h);
  const int s = g.hr_scale;
  for (int i = 0; i < n; ++i) {
    const CopyPiece& p = pieces[i];
    blit_into_surface(g.scratch_tex, 1, p.dx * s, p.dy * s, p.sx * s, p.sy * s, p.dx * s, p.dy * s, (p.dx + p.w) * s,
                      (p.dy + p.h) * s, g.mask_set, g.mask_check);
    note_gpu_write(p.dx, p.dy, p.dx + p.w - 1, p.dy + p.h - 1);
  }
  if (g.ntiles) copy_tiles(pieces, n);
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (tav_gl::pass_refuse_write("copy", dx, dy, w, h)) return;
  depth24_policy();
  if (sw_draws()) Faithful{}, sw_copy_rect(sx, sy, dx, dy, w, h);
  if (!gpu_draws() || w <= 0 || h <= 0) return;
  w = std::min(w, 1024);
  flush_batch();
  flush_uploads();
  if (g.mask_check) rebuild_stencil();
  coh_record(3, sx, sy, sx + w - 1, sy + h - 1);
  coh_record(4, dx, dy, dx + w - 1, dy + h - 1);
  sx &= 1023, sy &= 511, dx &= 1023, dy &= 511;
  // Rows are copied in order, each read before it is written: when a later
  // source row is an earlier destination row (an overlapping copy downward,
  // also through the wrap), the copy goes row by row.
  const int cdist = (dx - sx) & 1023;
  const bool cols_meet = cdist < w || ((sx - dx) & 1023) < w;
  const int rd = (sy - dy) & 511;
  const bool rows_chain = rd == 0 ? h > 512 : h > 512 - rd;
  if (cols_meet && rows_chain) {
    for (int r = 0; r < h; ++r) copy_rows(sx, sy, dx, dy, w, r, r + 1);
  } else {
    for (int r = 0; r < h; r += 512) copy_rows(sx, sy, dx, dy, w, r, std::min(h, r + 512));
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
  if (sw_draws()) Faithful{}, sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
  if (!gpu_draws()) return disarm_triangle();
  g_tri = tri_depth();
  begin_primitive(false, 0, 0, 0, g_tri.mode);
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  Span s = make_span();
  s.info[0] = base_flags(kFlat) | (g_tri.mode == 1 ? kDepthTest : 0);
  s.info[3] = colour;
  Rect box;
  emit_targets([&] { triangle_spans(x, y, nullptr, 0, false, s, box); });
  end_primitive(false, box);
  disarm_triangle();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
  if (sw_draws()) Faithful{}, sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  if (!gpu_draws()) return disarm_triangle();
  g_tri = tri_depth();
  begin_primitive(false, 0, 0, 0, g_tri.mode);
  const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
  const uint16_t c[3] = {c0, c1, c2};
  // Perspective colour: the channels multiplied by 1/SZ, divided again per
  // pixel (not truncated along the edges).
  const bool cpersp = g_tri.cpersp != 0;
  const bool dith = dither_eligible();
  float attr[3][8] = {};
  for (int i = 0; i < 3; ++i) {
    const float cw = cpersp ? g_tri.w[i] : 1.0f;
    attr[i][0] = static_cast<float>(c[i] & 31) * cw;
    attr[i][1] = static_cast<float>((c[i] >> 5) & 31) * cw;
    attr[i][2] = static_cast<float>((c[i] >> 10) & 31) * cw;
  }
  Span s = make_span();
  s.info[0] = base_flags(kGouraud) | (cpersp ? kColPersp : 0) | (g_tri.mode == 1 ? kDepthTest : 0) |
              (dith ? kDither : 0);
  // Dithered colours keep their fractions along the edges: the dither
  // stage cuts them to 5 bits per pixel.
  Rect box;
  emit_targets([&] { triangle_spans(x, y, attr, 3, !cpersp && !dith, s, box); });
  end_primitive(false, box);
  disarm_triangle();
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, int clut_x, int clut_y, int texpage) {
  if (sw_draws()) Faithful{}, sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
  if (gpu_draws() && area2(x0, y0, x1, y1, x2, y2) != 0) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    textured_triangle(x, y, u, v, nullptr, false, g.mod_raw, clut_x, clut_y, texpage);
  }
  disarm_triangle();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int clut_x,
                                       int clut_y, int texpage, int raw) {
  if (sw_draws())
    Faithful{}, sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                     texpage, raw);
  if (gpu_draws() && area2(x0, y0, x1, y1, x2, y2) != 0) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    const uint32_t c[3] = {c0, c1, c2};
    textured_triangle(x, y, u, v, c, true, raw, clut_x, clut_y, texpage);
  }
  disarm_triangle();
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
  if (sw_draws()) Faithful{}, sw_draw_flat_rect(x, y, w, h, colour);
  if (!gpu_draws()) return;
  begin_primitive(false, 0, 0, 0);
  Span s = make_span();
  s.info[0] = base_flags(kFlat);
  s.info[3] = colour;
  Rect box;
  emit_targets([&] {
    const int k = ek();
    if (!g_emit.wide) return rect_span(k * x, k * y, k * w, k * h, s, box);
    // A rectangle covering the whole centre fills the whole wide width
    // (asked for its stretch all the same, as the software renderer does).
    const tav_gl::WideStretch st = emit_stretch(x, w, false);
    const tav_gl::WideState& ws = tav_gl::wide_state();
    const int inner = ws.w - 2 * ws.off;
    if (x <= ws.cur_base && inner > 0 && x + w - ws.cur_base >= inner)
      return rect_span(0, k * y, k * ws.w, k * h, s, box);
    const int L = stretched_x(st, x), R = stretched_x(st, x + w);
    rect_span(wide_xo() + k * L, k * y, k * (R - L), k * h, s, box);
  });
  end_primitive(false, box);
}

void textured_rect(int x, int y, int w, int h, int u0, int v0, int du, int dv, int div_w, int div_h, int clut_x,
                   int clut_y, int texpage, const int lim[4]) {
  const bool hd = hd_begin(texpage, clut_x, clut_y, lim);
  begin_primitive(true, texpage, clut_x, clut_y);
  Span s = make_span();
  s.info[0] = base_flags(kTexRect) | (g.mod_raw ? kRaw : 0);
  set_tex(s, texpage, clut_x, clut_y);
  s.rectuv[0] = u0, s.rectuv[1] = v0, s.rectuv[2] = du, s.rectuv[3] = dv;
  if (sw_texture_filter()) {
    // Sprites are flat pictures drawn texel for texel: the stable filter,
    // made for surfaces drawn smaller or larger than their texture (quads
    // that reach here as scaled rectangles), leaves them at their texels.
    const bool sprite = du == 1 && dv == 1 && div_w == 1 && div_h == 1;
    if (g.tex_filter != 2 || !sprite)
      s.info[0] |= kFilter | (g.tex_filter == 2 ? kStable : g.tex_filter == 3 ? kEdge : 0);
    std::memcpy(s.lim, lim, sizeof s.lim);
  }
  if (g.tex_lod && !hd) {
    std::memcpy(s.lim, lim, sizeof s.lim);
    s.info[0] |= kLod;
  }
  Rect box;
  emit_targets([&] {
    const int k = ek();
    Span t = s;
    const tav_gl::WideStretch st = emit_stretch(x, w, true);
    if (st.on) {
      // Stretched over the margins: the texels across the rectangle spread
      // over its stretched width.
      const int L = stretched_x(st, x), R = stretched_x(st, x + w);
      if (k * (R - L) < 1) return;
      t.rect[0] = wide_xo() + k * L, t.rect[1] = k * y, t.rect[2] = k * (R - L), t.rect[3] = k * div_h;
      t.rectuv[2] = du * w / div_w;
      return rect_span(t.rect[0], k * y, k * (R - L), k * h, t, box);
    }
    t.rect[0] = wide_xo() + k * x, t.rect[1] = k * y, t.rect[2] = k * div_w, t.rect[3] = k * div_h;
    rect_span(wide_xo() + k * x, k * y, k * w, k * h, t, box);
  });
  end_primitive(true, box);
  hd_end(hd);
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage) {
  if (sw_draws()) Faithful{}, sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
  if (!gpu_draws()) return;
  int lim[4];
  sw_rect_uv_limits(u, u + w, w, v, v + h, h, lim);
  textured_rect(x, y, w, h, u, v, 1, 1, 1, 1, clut_x, clut_y, texpage, lim);
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                                   int texpage) {
  if (sw_draws()) Faithful{}, sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
  if (!gpu_draws() || w < 1 || h < 1) return;
  int lim[4];
  sw_rect_uv_limits(u0, u1, u1 - u0, v0, v1, v1 - v0, lim);
  textured_rect(x, y, w, h, u0, v0, u1 - u0, v1 - v0, w, h, clut_x, clut_y, texpage, lim);
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
  if (sw_draws()) Faithful{}, sw_draw_line(x0, y0, x1, y1, colour);
  if (gpu_draws()) line_impl<false>(x0, y0, colour, x1, y1, colour);
}

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  if (sw_draws()) Faithful{}, sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
  if (gpu_draws()) line_impl<true>(x0, y0, c0, x1, y1, c1);
}

int glb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
  depth24_policy();
  ensure_cpu();
  return sw_render_display(out, pitch, x, y, w, h);
}

}  // namespace

namespace gl_renderer_internal {

int read_hires(int x, int y, int w, int h, uint32_t* out, int pitch_pixels) {
  const int s = g.out_scale;
  flush_batch();
  flush_uploads();
  // The surface read: the VRAM surface at its scale, or in the window mode
  // the tile over the columns (the 1x surface, enlarged, when none).
  GLuint fbo = g.hr_fbo;
  int rx = x * g.hr_scale, rk = g.hr_scale;
  if (g.hiw) {
    if (const Tile* t = hiw_ensure(x, x + w)) fbo = t->fbo, rx = (x - t->x0) * s, rk = s;
  }
  const int rep = s / rk;
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * rk * h * rk * 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glReadPixels(rx, y * rk, w * rk, h * rk, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  for (int r = 0; r < h * s; ++r) {
    const uint8_t* row = rgba.data() + static_cast<size_t>(r / rep) * w * rk * 4;
    uint32_t* o = out + static_cast<size_t>(r) * pitch_pixels;
    for (int c = 0; c < w * s; ++c) {
      const uint8_t* in = row + static_cast<size_t>(c / rep) * 4;
      uint32_t rr = in[0] >> 3, gg = in[1] >> 3, bb = in[2] >> 3;
      rr = rr << 3 | rr >> 2, gg = gg << 3 | gg >> 2, bb = bb << 3 | bb >> 2;
      o[c] = 0xFF000000u | rr << 16 | gg << 8 | bb;
    }
  }
  return w * s * h * s;
}

}  // namespace gl_renderer_internal

namespace {

int glb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
  depth24_policy();
  if (!g.raster_ok || g.out_scale < 2 || !out || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512 ||
      pitch % 4 != 0 || pitch / 4 < w * g.out_scale) {
    ensure_cpu();
    return sw_render_display_hires(out, pitch, x, y, w, h);
  }
  return read_hires(x, y, w, h, out, pitch / 4);
}

void glb_vram_write(int x, int y, uint16_t value) {
  if (tav_gl::pass_refuse_write("poke", x & 1023, y & 511, 1, 1)) return;
  sw_vram_write(x, y, value);
  queue_upload(x & 1023, y & 511, 1, 1);
}

uint16_t glb_vram_read(int x, int y) {
  ensure_cpu();
  return sw_vram_read(x, y);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  if (!src || w <= 0 || h <= 0) return;
  if (tav_gl::pass_refuse_write("upload", x, y, w, h)) return;
  depth24_policy();
  sw_vram_transfer_in(x, y, w, h, src);
  if (d24_skips_transfer(x, y, w, h)) {
    coh_record(9, x, y, x + w - 1, y + h - 1);
    return;
  }
  queue_upload(x, y, w, h);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  ensure_cpu();
  sw_vram_transfer_out(x, y, w, h, dst);
}

// A CPU-to-VRAM transfer opening: the GPU core writes the transfer's
// pixels into the CPU copy as they arrive.
void glb_vram_upload_open(int open) {
  // The mask test reads the words the transfer lands on; without it the
  // transfer's words replace the old ones whatever they are, and the
  // drawing need not be read back (ensure_cpu keeps what the transfer
  // wrote should a read-back come while it is open).
  g.upload_open = open != 0 && !g.mask_check;
  if (open && g.mask_check) ensure_cpu();
}

void glb_set_draw_area(int x1, int y1, int x2, int y2) {
  flush_batch();
  const int ax1 = std::clamp(x1, 0, 1023), ay1 = std::clamp(y1, 0, 511);
  const int ax2 = std::clamp(x2, 0, 1023), ay2 = std::clamp(y2, 0, 511);
  // Another drawing area is another picture (a new buffer or a view): its
  // depths start afresh.
  if (ax1 != g.area_x1 || ay1 != g.area_y1 || ax2 != g.area_x2 || ay2 != g.area_y2) {
    tav_gl::depth_request_clear(1, true);
    // The last picture goes to the driver now: a software rasteriser draws
    // it while the emulation goes on (headless, no swap would hand it over).
    if (g.raster_ok) p_glFlush();
  }
  g.area_x1 = ax1, g.area_y1 = ay1, g.area_x2 = ax2, g.area_y2 = ay2;
  sw_set_draw_area(x1, y1, x2, y2);
}

void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

void glb_set_draw_offset(int x, int y) {
  flush_batch();
  sw_set_draw_offset(x, y);
}

// The widescreen slots are gl_wide.cpp's.
const GpuBackendOps kGlBackend = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_set_dither,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    tav_gl::glw_wide_configure,
    tav_gl::glw_wide_set_view,
    tav_gl::glw_wide_set_target,
    tav_gl::glw_wide_disable_target,
    tav_gl::glw_wide_clear,
    tav_gl::glw_wide_clear_margins,
    tav_gl::glw_render_wide_display,
    tav_gl::glw_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,  // hd_texture_note
    glb_vram_upload_open,
    tav_gl::glw_wide_feedback_rect,
    glb_display_mode_changed,
};

}  // namespace

extern "C" {

const GpuBackendOps* gl_backend_get(void) { return tav_gl::rth_on() ? tav_gl::threaded_backend() : &kGlBackend; }

void gl_renderer_draw_projected_triangle(const double vertices[24], int texpage, int clut_x, int clut_y, int raw,
                                         int semi, int perspective) {
  if (!vertices || !g.raster_ok) return;
  tav_gl::rth_take("projected_triangle");
  tav_gl::ProjVertex in[3], poly[8];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 8; ++k) in[i].f[k] = vertices[8 * i + k];
  const int n = tav_gl::clip_projected(in, g.area_x1 - 1, g.area_x2 + 2, g.area_y1 - 1, g.area_y2 + 1, poly);
  if (n < 3) return;
  const int prev_semi_en = g.semi_en, prev_semi_mode = g.semi_mode;
  glb_set_semi_transparency(semi >= 0, semi >= 0 ? semi : 0);
  for (int t = 1; t + 1 < n; ++t) {
    const tav_gl::ProjVertex* v[3] = {&poly[0], &poly[t], &poly[t + 1]};
    int x[3], y[3], u[3], vv[3], x16[3], y16[3];
    uint32_t col[3];
    for (int i = 0; i < 3; ++i) {
      const double W = v[i]->f[2], sx = v[i]->f[0] / W, sy = v[i]->f[1] / W;
      x[i] = static_cast<int>(std::floor(sx)), y[i] = static_cast<int>(std::floor(sy));
      x16[i] = static_cast<int>(std::lround(sx * 65536.0)), y16[i] = static_cast<int>(std::lround(sy * 65536.0));
      u[i] = static_cast<int>(v[i]->f[3]), vv[i] = static_cast<int>(v[i]->f[4]);
      g.proj_u[i] = static_cast<float>(v[i]->f[3]), g.proj_v[i] = static_cast<float>(v[i]->f[4]);
      uint32_t c = 0;
      for (int k = 0; k < 3; ++k)
        c |= static_cast<uint32_t>(std::clamp(std::lround(v[i]->f[5 + k] * 255.0), 0l, 255l)) << (8 * k);
      col[i] = c;
    }
    glb_set_precise_triangle(1, x16[0], y16[0], x16[1], y16[1], x16[2], y16[2]);
    glb_set_perspective_triangle(perspective != 0, static_cast<float>(1.0 / v[0]->f[2]),
                                 static_cast<float>(1.0 / v[1]->f[2]), static_cast<float>(1.0 / v[2]->f[2]));
    g.proj_uv_valid = 1;
    glb_draw_shaded_textured_triangle(x[0], y[0], u[0], vv[0], col[0], x[1], y[1], u[1], vv[1], col[1], x[2], y[2], u[2],
                                      vv[2], col[2], clut_x, clut_y, texpage, raw);
    g.proj_uv_valid = 0;
  }
  glb_set_semi_transparency(prev_semi_en, prev_semi_mode);
}

}  // extern "C"

namespace tav_gl {

const GpuBackendOps* direct_backend() { return &kGlBackend; }

}  // namespace tav_gl
