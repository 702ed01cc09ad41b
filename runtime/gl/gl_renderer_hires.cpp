// The OpenGL renderer's high-resolution targets: the window tiles that draw
// the displayed columns at the output scale while VRAM stays at 1x, and the
// dynamic and live change of the internal scale.
#include "gl_renderer_internal.h"

using namespace tav_gl;
using namespace gl_renderer_internal;

namespace {

// --- high-resolution window tiles ----------------------------------------------------
//
// In the window mode the VRAM surface stays at 1x (the authority for every
// word read back or sampled) and the displayed columns are drawn a second
// time at the output scale into tiles, exactly as a full surface at that
// scale would hold them over those columns. Tiles are made on a present's
// request, seeded from what the 1x surface and older tiles hold, and merged
// when a request does not fit beside them.

void free_tile(Tile& t) {
  if (t.sfbo) p_glDeleteFramebuffers(1, &t.sfbo);
  if (t.stex) p_glDeleteTextures(1, &t.stex);
  if (t.fbo) p_glDeleteFramebuffers(1, &t.fbo);
  if (t.rb) p_glDeleteRenderbuffers(1, &t.rb);
  if (t.tex) p_glDeleteTextures(1, &t.tex);
  t = Tile{};
}

}  // namespace

namespace gl_renderer_internal {

// The tile's scratch, made at the tile's size on first need.
bool tile_scratch(Tile& t) {
  if (t.sfbo) return true;
  const int s = g.out_scale;
  drain_errors();
  t.stex = make_tex((t.x1 - t.x0) * s, 512 * s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
  if (p_glGetError() == GL_NO_ERROR && make_fbo(&t.sfbo, t.stex, 0)) return true;
  if (t.sfbo) p_glDeleteFramebuffers(1, &t.sfbo);
  p_glDeleteTextures(1, &t.stex);
  t.stex = t.sfbo = 0;
  return false;
}

// Copies columns [x0, x1), rows [y0, y1) (1x units) of the tile into its
// scratch at the same place.
void tile_snapshot(const Tile& t, int x0, int y0, int x1, int y1) {
  const int s = g.out_scale;
  const int a = (x0 - t.x0) * s, b = (x1 - t.x0) * s;
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.sfbo);
  p_glBlitFramebuffer(a, y0 * s, b, y1 * s, a, y0 * s, b, y1 * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace gl_renderer_internal

namespace {

// Makes the tile of a candidate: seeded from the 1x surface (each pixel an
// S x S block, the mask stencil from it), detail of the live tiles it
// overlaps carried over, the replaced tiles dropped. false when the GPU
// refuses the surfaces.
bool alloc_tile(const HiwCandidate& c) {
  const int s = g.out_scale;
  const int w = (c.x1 - c.x0) * s, h = 512 * s;
  Tile t;
  t.x0 = c.x0, t.x1 = c.x1;
  drain_errors();
  t.tex = make_tex(w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
  p_glGenRenderbuffers(1, &t.rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  const bool ok = p_glGetError() == GL_NO_ERROR && make_fbo(&t.fbo, t.tex, t.rb);
  if (ok) tav_gl::depth_request_clear(0, false);  // the tile's depths are undefined
  if (!ok) {
    free_tile(t);
    drain_errors();
    if (!g.hiw_refused_logged)
      psx_log_problem("tavrun: GL high-resolution window %dx%d failed to allocate; that display presents at 1x", w, h);
    g.hiw_refused_logged = 1;
    return false;
  }
  bind_target(t.fbo, w, h);
  p_glDisable(GL_SCISSOR_TEST);
  p_glClearColor(0, 0, 0, 0);
  p_glClearStencil(0);
  p_glStencilMask(0xFF);
  p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  const Target tt{t.fbo, w, h, t.x0 * s, s};
  blit_into(tt, g.hr_tex, s, 0, 0, 0, 0, c.x0 * s, 0, c.x1 * s, h, 0, 0);
  for (int i = 0; i < g.ntiles; ++i) {
    const Tile& o = g.tiles[i];
    const int a = std::max(o.x0, c.x0), b = std::min(o.x1, c.x1);
    if (a >= b) continue;
    blit_into(tt, o.tex, 1, o.x0 * s, 0, 0, 0, a * s, 0, b * s, h, 0, 0);
  }
  Tile kept[kHiwMaxTiles];
  int n = 0;
  for (int i = 0; i < g.ntiles; ++i) {
    if (c.replace_mask & (1u << i)) free_tile(g.tiles[i]);
    else kept[n++] = g.tiles[i];
  }
  for (int i = 0; i < n; ++i) g.tiles[i] = kept[i];
  g.tiles[n] = t;
  g.ntiles = n + 1;
  ++g.hiw_grows;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  psx_log_progress("tavrun: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)", c.x0, c.x1, s, w,
                   h, static_cast<unsigned long long>(hiw_tile_cost(c.x1 - c.x0, s) >> 20), g.ntiles,
                   g.ntiles == 1 ? "" : "s");
  return true;
}

}  // namespace

namespace gl_renderer_internal {

// The tile that covers columns [x0, x1), made or merged when none does;
// null when none can be had (that display shows the 1x surface).
const Tile* hiw_ensure(int x0, int x1) {
  x0 = std::max(x0, 0), x1 = std::min(x1, 1024);
  if (!g.hiw || x0 >= x1) return nullptr;
  flush_batch();
  HiwSpan live[kHiwMaxTiles];
  for (int i = 0; i < g.ntiles; ++i) live[i] = tile_span(i);
  const int found = hiw_find_covering(live, g.ntiles, x0, x1);
  if (found >= 0) return &g.tiles[found];
  HiwCandidate cand[3];
  const int n = hiw_candidates(live, g.ntiles, x0, x1, cand);
  for (int i = 0; i < n; ++i)
    if (hiw_fits(live, g.ntiles, &cand[i], g.out_scale, g.gl_max_dim, g.vram_budget) && alloc_tile(cand[i]))
      return &g.tiles[g.ntiles - 1];
  if (!g.hiw_refused_logged && n > 0) {
    const HiwCandidate& d = cand[n - 1];
    psx_log_problem("tavrun: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x",
                    d.x0, d.x1, g.out_scale, g.ntiles, g.ntiles == 1 ? "" : "s", g.gl_max_dim,
                    static_cast<unsigned long long>(g.vram_budget >> 20));
    g.hiw_refused_logged = 1;
  }
  return nullptr;
}

void fill_tiles(int px, int py, int cols, int rows) {
  const int s = g.out_scale;
  for (int i = 0; i < g.ntiles; ++i) {
    const Tile& t = g.tiles[i];
    const int a = std::max(px, t.x0), b = std::min(px + cols, t.x1);
    if (a >= b) continue;
    bind_target(t.fbo, (t.x1 - t.x0) * s, 512 * s);
    p_glScissor((a - t.x0) * s, py * s, (b - a) * s, rows * s);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }
}

// A copy's pieces into the tiles: each destination in a tile takes the
// source from the tile that holds all of its columns (its detail), else
// from the 1x snapshot in the VRAM scratch, enlarged. Every source is
// taken before anything is written.
void copy_tiles(const CopyPiece* pieces, int n) {
  const int s = g.out_scale;
  int from[16];
  for (int i = 0; i < n; ++i) {
    const CopyPiece& p = pieces[i];
    HiwSpan live[kHiwMaxTiles];
    for (int j = 0; j < g.ntiles; ++j) live[j] = tile_span(j);
    from[i] = hiw_find_covering(live, g.ntiles, p.sx, p.sx + p.w);
    if (from[i] >= 0 && !tile_scratch(g.tiles[from[i]])) from[i] = -1;
    if (from[i] >= 0) tile_snapshot(g.tiles[from[i]], p.sx, p.sy, p.sx + p.w, p.sy + p.h);
  }
  for (int i = 0; i < n; ++i) {
    const CopyPiece& p = pieces[i];
    for (int j = 0; j < g.ntiles; ++j) {
      const Tile& t = g.tiles[j];
      if (p.dx >= t.x1 || p.dx + p.w <= t.x0) continue;
      const Target tt = tile_target(t);
      if (from[i] >= 0) {
        const Tile& src = g.tiles[from[i]];
        blit_into(tt, src.stex, 1, p.dx * s, p.dy * s, (p.sx - src.x0) * s, p.sy * s, p.dx * s, p.dy * s,
                  (p.dx + p.w) * s, (p.dy + p.h) * s, g.mask_set, g.mask_check);
      } else {
        blit_into(tt, g.scratch_tex, s, p.dx * s, p.dy * s, p.sx, p.sy, p.dx * s, p.dy * s, (p.dx + p.w) * s,
                  (p.dy + p.h) * s, g.mask_set, g.mask_check);
      }
    }
  }
}

}  // namespace gl_renderer_internal

extern "C" {

int gl_renderer_set_dynamic_resolution(int on) {
  g.dyn_on = on != 0;
  if (!g.ctx) return g.dyn_on;
  tav_gl::rth_take("set_dynamic_resolution");
  if (!g.raster_ok) return 0;
  if (on) {
    if (!g.alloc_scale && !g.cpu_auth_dual && !g.hiw && g.hr_scale >= 2) g.alloc_scale = g.hr_scale;
    return g.alloc_scale;
  }
  if (g.alloc_scale) {
    g.dyn_pending = g.alloc_scale;
    return g.alloc_scale;
  }
  return 0;
}

int gl_renderer_dynamic_resolution_ceiling(void) { return g.dyn_on && g.raster_ok ? g.alloc_scale : 0; }

int gl_renderer_internal_scale_live_capable(void) {
  return g.ctx && g.raster_ok && !g.cpu_auth_dual && !g.hiw ? 1 : 0;
}

int gl_renderer_set_internal_scale_live(int scale) {
  tav_gl::rth_take("set_internal_scale_live");
  if (!gl_renderer_internal_scale_live_capable()) return 0;
  int n = scale < 2 ? 1 : std::min(scale, 32);
  while (n > 1) {
    const bool dim_ok = g.gl_max_dim <= 0 || (g.gl_max_dim >= 1024 * n && g.gl_max_dim >= 512 * n);
    const bool mem_ok = g.vram_budget == 0 || static_cast<uint64_t>(n) * n * 4194304ull <= g.vram_budget;
    if (dim_ok && mem_ok) break;
    --n;
  }
  const int prev_ceiling = g.alloc_scale, prev = g.hr_scale;
  g.alloc_scale = n;
  if (!tav_gl::scale_step_direct(n, nullptr) || g.hr_scale != n) {
    g.alloc_scale = prev_ceiling ? prev_ceiling : prev;
    return 0;
  }
  g.dyn_pending = 0;
  g.req_scale = n;
  return n;
}

int gl_renderer_step_internal_scale_now(int scale) {
  if (g.alloc_scale <= 0 || !g.raster_ok) return 0;
  const int t = std::clamp(scale, 1, g.alloc_scale);
  if (tav_gl::rth_on() && !rt_on_render_thread() && !gl_renderer_render_thread_held()) {
    if (tav_gl::rth_record_scale_step(t)) return 1;
    tav_gl::rth_take("dyn_step");
  }
  g.dyn_pending = 0;
  return tav_gl::scale_step_direct(t, nullptr) && g.hr_scale == t ? 1 : 0;
}

int gl_renderer_request_internal_scale(int scale) {
  if (g.alloc_scale <= 0 || !g.raster_ok) return 0;
  const int t = std::clamp(scale, 1, g.alloc_scale);
  if (tav_gl::rth_on() && !rt_on_render_thread() && !gl_renderer_render_thread_held()) {
    if (t == tav_gl::rth_mirror_scale()) return 0;
    if (tav_gl::rth_record_scale_step(t)) return 1;
    tav_gl::rth_take("dyn_request");
  }
  if (t == g.hr_scale) return 0;
  g.dyn_pending = t;
  return 1;
}

void gl_renderer_dynres_stats(GlDynresStats* out) {
  if (!out) return;
  *out = g.dyn_stats;
  const bool other = tav_gl::rth_on() && !rt_on_render_thread() && !gl_renderer_render_thread_held();
  out->scale = !g.raster_ok ? 0 : other ? tav_gl::rth_mirror_scale() : g.out_scale;
  out->ceiling = gl_renderer_dynamic_resolution_ceiling();
  out->pending = other ? 0 : g.dyn_pending;
}

void gl_renderer_host_ledger(GlHostLedger* out) {
  if (!out) return;
  *out = GlHostLedger{};
  out->swap_wait_ticks = g.swap_ticks.load();
  out->swaps = g.swap_n.load();
}

}  // extern "C"

namespace tav_gl {

// The scale step: the surfaces are re-made at the new scale and re-seeded
// from the 1x words; the displayed area and the drawing area keep their
// detail, re-sampled (nearest) from the old surface. The rest sharpens
// again as the game redraws it.
int scale_step_direct(int target, const int* disp) {
  if (!g.raster_ok || !g.ctx || g.alloc_scale <= 0) {
    ++g.dyn_stats.refused;
    return 0;
  }
  const int old = g.hr_scale;
  const int n = std::min(g.alloc_scale, std::max(target, 1));
  if (n == old) return 1;
  const uint64_t f = SDL_GetPerformanceFrequency();
  auto ms = [f](uint64_t a, uint64_t b) { return f ? static_cast<double>(b - a) * 1000.0 / static_cast<double>(f) : 0.0; };
  const uint64_t t0 = SDL_GetPerformanceCounter();
  flush_batch();
  flush_uploads();
  // The 1x words hold everything drawn so far.
  ensure_cpu();
  const uint64_t t1 = SDL_GetPerformanceCounter();
  // Kept rectangles: the display, then the drawing area when it lies
  // elsewhere.
  Rect keep[2];
  int nkeep = 0;
  int d[5] = {1, 0, 0, 0, 0};
  if (disp) {
    std::memcpy(d, disp, sizeof d);
  } else if (!rt_on_render_thread()) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    d[0] = info.disabled ? 1 : 0, d[1] = static_cast<int>(info.display_x), d[2] = static_cast<int>(info.display_y);
    d[3] = static_cast<int>(info.width), d[4] = static_cast<int>(info.height);
  }
  const bool area_ok = g.area_x2 - g.area_x1 > 0 && g.area_y2 - g.area_y1 > 0;
  const Rect area{g.area_x1, g.area_y1, g.area_x2, g.area_y2, true};
  if (!d[0] && d[3] > 0 && d[4] > 0) {
    keep[nkeep++] = Rect{d[1], d[2], d[1] + d[3] - 1, d[2] + d[4] - 1, true};
    const Rect& k = keep[0];
    const bool inside = area.x0 >= k.x0 && area.x1 <= k.x1 && area.y0 >= k.y0 && area.y1 <= k.y1;
    if (area_ok && !inside) keep[nkeep++] = area;
  } else if (area_ok) {
    keep[nkeep++] = area;
  }
  int nk = 0;
  for (int i = 0; i < nkeep; ++i) {
    Rect r = keep[i];
    r.x0 = std::max(r.x0, 0), r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, 1023), r.y1 = std::min(r.y1, 511);
    if (r.x1 < r.x0 || r.y1 < r.y0) continue;
    keep[nk++] = r;
  }
  // Side by side into the old scratch surface (full size at the old scale).
  int xoff[2] = {0, 0};
  int used = 0;
  for (int i = 0; i < nk; ++i) {
    const int w = (keep[i].x1 - keep[i].x0 + 1) * old;
    if (used + w > 1024 * old) {
      nk = i;
      break;
    }
    xoff[i] = used;
    used += w;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, g.hr_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
  p_glDisable(GL_SCISSOR_TEST);
  for (int i = 0; i < nk; ++i) {
    const Rect& r = keep[i];
    const int w = (r.x1 - r.x0 + 1) * old, h = (r.y1 - r.y0 + 1) * old;
    p_glBlitFramebuffer(r.x0 * old, r.y0 * old, r.x0 * old + w, r.y0 * old + h, xoff[i], 0, xoff[i] + w, h,
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // New surfaces; the old ones stay until the new ones exist.
  const GLuint o_tex = g.hr_tex, o_rb = g.hr_rb, o_fbo = g.hr_fbo, o_stex = g.scratch_tex, o_sfbo = g.scratch_fbo;
  g.hr_tex = g.hr_rb = g.hr_fbo = g.scratch_tex = g.scratch_fbo = 0;
  g.hr_scale = n;
  const int retries = g.scale_alloc_retries;
  const bool made = allocate_surfaces() && g.hr_scale == n;
  g.scale_alloc_retries = retries;
  if (!made) {
    if (g.hr_fbo) p_glDeleteFramebuffers(1, &g.hr_fbo);
    if (g.scratch_fbo) p_glDeleteFramebuffers(1, &g.scratch_fbo);
    if (g.hr_rb) p_glDeleteRenderbuffers(1, &g.hr_rb);
    if (g.hr_tex) p_glDeleteTextures(1, &g.hr_tex);
    if (g.scratch_tex) p_glDeleteTextures(1, &g.scratch_tex);
    g.hr_tex = o_tex, g.hr_rb = o_rb, g.hr_fbo = o_fbo, g.scratch_tex = o_stex, g.scratch_fbo = o_sfbo;
    g.hr_scale = g.out_scale = old;
    ++g.dyn_stats.refused;
    psx_log_problem("tavrun: dynamic resolution %dx -> %dx refused (the surface could not be allocated)", old, n);
    return 0;
  }
  ++g.dyn_stats.hr_reallocs;
  g.out_scale = n;
  bind_target(g.hr_fbo, surf_w(), surf_h());
  p_glClearStencil(0);
  p_glStencilMask(0xFF);
  p_glClear(GL_STENCIL_BUFFER_BIT);
  // Reseed from the 1x words (colour, mask stencil, words).
  queue_upload(0, 0, 1024, 512);
  flush_uploads();
  const uint64_t t3 = SDL_GetPerformanceCounter();
  if (nk && !g.resample_prog) {
    g.resample_prog = link(tav_gl::kFullVs, tav_gl::kResampleFs, false);
    if (g.resample_prog) {
      g.r_old = p_glGetUniformLocation(g.resample_prog, "u_old");
      g.r_new = p_glGetUniformLocation(g.resample_prog, "u_new");
      g.r_off = p_glGetUniformLocation(g.resample_prog, "u_off");
      g.r_src_off = p_glGetUniformLocation(g.resample_prog, "u_src_off");
      g.r_src = p_glGetUniformLocation(g.resample_prog, "u_src");
    }
  }
  if (nk && g.resample_prog) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, g.hr_fbo);
    p_glDisable(GL_SCISSOR_TEST);
    cap_blend(false);
    cap_stencil(false);
    p_glUseProgram(g.resample_prog);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, o_stex);
    p_glUniform1i(g.r_src, 0);
    p_glUniform1i(g.r_old, old);
    p_glUniform1i(g.r_new, n);
    p_glBindVertexArray(g.empty_vao);
    for (int i = 0; i < nk; ++i) {
      const Rect& r = keep[i];
      const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
      p_glViewport(r.x0 * n, r.y0 * n, w * n, h * n);
      p_glUniform2i(g.r_off, r.x0 * n, r.y0 * n);
      p_glUniform2i(g.r_src_off, xoff[i], 0);
      p_glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    p_glBindVertexArray(0);
    p_glUseProgram(0);
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  const uint64_t t4 = SDL_GetPerformanceCounter();
  p_glDeleteFramebuffers(1, &o_fbo);
  p_glDeleteFramebuffers(1, &o_sfbo);
  p_glDeleteRenderbuffers(1, &o_rb);
  p_glDeleteTextures(1, &o_tex);
  p_glDeleteTextures(1, &o_stex);
  g.gpu_dirty = 0;
  g.cpu_dirty = g.pack_dirty = g.stencil_stale = Rect{};
  const uint64_t t6 = SDL_GetPerformanceCounter();
  GlDynresStats& st = g.dyn_stats;
  ++st.steps;
  st.last_from = old, st.last_to = n;
  st.last_ms = ms(t0, t6), st.last_prep_ms = ms(t0, t1), st.last_seed_ms = ms(t1, t3);
  st.last_rects_ms = ms(t3, t4), st.last_wide_ms = 0, st.last_rects = nk;
  static const int timing = psx_env_flag(PSX_ENV_DYNRES_TIMING, 0);
  if (timing)
    psx_log_progress("tavrun: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, rects "
                     "back %.2f, wide %.2f)",
                     old, n, st.last_ms, st.last_prep_ms, 0.0, ms(t1, t3), st.last_rects_ms, 0.0);
  return 1;
}

}  // namespace tav_gl
