// The OpenGL renderer: loading the entry points, the context and its
// surfaces, start-up and shutdown, the choice of internal scale, the
// player's settings, and the accessors the other OpenGL files reach the
// renderer through. The renderer's other parts are the files beside it:
// gl_renderer_programs.cpp, gl_renderer_batch.cpp, gl_renderer_vram.cpp,
// gl_renderer_hires.cpp and gl_renderer_present.cpp; what they share is in
// gl_renderer_internal.h.
//
// Authority: the GPU surfaces hold the truth for everything drawn, filled or
// copied on them; the CPU copy holds the truth for what the CPU wrote until
// the upload queue applies it. Every GPU-side write grows the readback
// rectangle; anything that reads the CPU copy reads it back first. In dual
// raster the software rasteriser also draws every primitive into the CPU
// copy, which then stays the authority and nothing is read back.
#include <cmath>

#include "gl_renderer_internal.h"

namespace tav_gl {
// Each pointer starts null and stays so until load_entry_points() runs, so a call through one
// before that jumps to address zero.
#define TAV_GL_DECLARE(type, name) type p_##name = nullptr;
TAV_GL_FUNCS(TAV_GL_DECLARE)
TAV_GL_OPTIONAL_FUNCS(TAV_GL_DECLARE)
#undef TAV_GL_DECLARE
}  // namespace tav_gl

using namespace tav_gl;
using namespace gl_renderer_internal;

namespace {

// Needs a current context, since the addresses are asked of the driver behind it. A missing
// required function doesn't end the walk: the rest are still tried, so the log names each one that
// is absent. Optional functions are loaded without a message and leave the result alone, so their
// pointers may be null after success.
bool load_entry_points() {
  bool ok = true;
#define TAV_GL_LOAD(type, name)                                                 \
  p_##name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));              \
  if (!p_##name) {                                                              \
    psx_log_problem("tavrun: GL entry point %s missing", #name);                \
    ok = false;                                                                 \
  }
  TAV_GL_FUNCS(TAV_GL_LOAD)
#undef TAV_GL_LOAD
#define TAV_GL_LOAD_OPTIONAL(type, name) p_##name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));
  TAV_GL_OPTIONAL_FUNCS(TAV_GL_LOAD_OPTIONAL)
#undef TAV_GL_LOAD_OPTIONAL
  return ok;
}

// --- context -----------------------------------------------------------------------------

uint64_t read_budget() {
  const char* v = psx_env_value(PSX_ENV_GL_VRAM_BUDGET_MB);
  constexpr uint64_t kDefault = 2048ull << 20;
  // Unset, empty or non-numeric text gives the 2048 MiB default, so "2g" or "-1" does not count as
  // a small budget. A plain "0" does pass through, and choose_scale() takes a budget of 0 as no
  // limit.
  if (!v || !*v) return kDefault;
  uint64_t n = 0;
  for (const char* p = v; *p; ++p) {
    if (*p < '0' || *p > '9') return kDefault;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    // Tested after each digit, so a long string of digits is rejected before the sum can overflow.
    // The largest value accepted still fits 64 bits after the shift below.
    if (n > 16777216ull) return kDefault;
  }
  // MiB to bytes: "512" gives 536870912.
  return n << 20;
}

// Undoes a start-up that failed after the context was made. With ctx null again, a later
// gl_renderer_init_context() starts from the beginning instead of returning early, and raster_ok
// at 0 leaves drawing to the software rasteriser.
void fail_context(const char* why) {
  psx_log_problem("tavrun: GL pipeline init: %s unavailable", why);
  psx_log_problem("tavrun: GL pipeline init failed \xE2\x80\x94 falling back to software renderer");
  SDL_GL_DeleteContext(g.ctx);
  g.ctx = nullptr;
  g.raster_ok = 0;
}

}  // namespace

namespace gl_renderer_internal {

// Makes the VRAM surface and its scratch copy at hr_scale, stepping the scale down by one until
// the driver accepts both. At 4x it asks for 4096x2048; if that fails it tries 3072x1536, and it
// gives up only when 1x fails too. Callers must read the scales again afterwards, as they may have
// dropped.
bool allocate_surfaces() {
  for (;;) {
    const int s = g.hr_scale;
    // An error left by an earlier call would otherwise be read below as a failed allocation and
    // cost a scale step for nothing.
    drain_errors();
    g.hr_tex = make_tex(1024 * s, 512 * s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    g.scratch_tex = make_tex(1024 * s, 512 * s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, &g.hr_rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, g.hr_rb);
    // Depth and stencil share this buffer: the stencil holds the mask bit and the bloom mark, the
    // depth serves precise triangles. The scratch surface gets none, as it only carries colour.
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * s, 512 * s);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    bool ok = p_glGetError() == GL_NO_ERROR;
    if (ok) ok = make_fbo(&g.hr_fbo, g.hr_tex, g.hr_rb) && make_fbo(&g.scratch_fbo, g.scratch_tex, 0);
    if (ok && p_glGetError() == GL_NO_ERROR) {
      tav_gl::depth_request_clear(0, false);  // a new surface's depths are undefined
      return true;
    }
    if (g.hr_fbo) p_glDeleteFramebuffers(1, &g.hr_fbo);
    if (g.scratch_fbo) p_glDeleteFramebuffers(1, &g.scratch_fbo);
    p_glDeleteRenderbuffers(1, &g.hr_rb);
    p_glDeleteTextures(1, &g.hr_tex);
    p_glDeleteTextures(1, &g.scratch_tex);
    // The next round tests the framebuffer names before deleting them. If it failed before making
    // the scratch framebuffer, a name left from this round would be deleted a second time.
    g.hr_fbo = g.scratch_fbo = g.hr_rb = g.hr_tex = g.scratch_tex = 0;
    if (s <= 1) return false;
    psx_log_problem("tavrun: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx", 1024 * s, 512 * s, s,
                    s - 1);
    ++g.scale_alloc_retries;
    // Both scales move together because this line is out of reach in window mode: there hr_scale
    // is 1 and the function has already returned.
    g.hr_scale = g.out_scale = s - 1;
  }
}

}  // namespace gl_renderer_internal

namespace {

// Settles two scales from the player's request: hr_scale for the whole VRAM surface and out_scale
// for the picture. They are equal unless the window mode is chosen. It needs the context and its
// entry points, and must run before allocate_surfaces().
void choose_scale() {
  GLint tex = 0, rb = 0, vp[2] = {0, 0};
  p_glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
  p_glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
  p_glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
  drain_errors();
  // Becomes the smallest limit the driver reports. Zero means that nothing usable was reported,
  // and the tests below then take it as no limit.
  int m = 0;
  for (GLint v : {tex, rb, vp[0], vp[1]})
    if (v > 0 && (m == 0 || v < m)) m = v;
  // The variable can lower the driver's limit but not raise it; zero, negative or non-numeric text
  // is ignored.
  if (const char* v = psx_env_value(PSX_ENV_GL_MAX_DIM)) {
    const int lim = std::atoi(v);
    if (lim > 0 && (m == 0 || lim < m)) m = lim;
  }
  g.gl_max_dim = m;
  g.vram_budget = read_budget();
  int reason = 0;
  int n = g.req_scale;
  if (n > 32) n = 32, reason |= 4;
  // Finds the largest scale within both limits, collecting each limit that turned one down. With a
  // request of 32, a 16384 texture limit and 2048 MiB, 32x fails both (32768 texels, 4096 MiB). At
  // 22x the memory fits (1936 MiB) but the width doesn't, and 16x passes with reason 3.
  while (n > 1) {
    const bool dim_ok = g.gl_max_dim == 0 || 1024 * n <= g.gl_max_dim;
    const bool mem_ok = g.vram_budget == 0 || static_cast<uint64_t>(n) * n * 4194304ull <= g.vram_budget;
    if (dim_ok && mem_ok) break;
    if (!dim_ok) reason |= 1;
    if (!mem_ok) reason |= 2;
    --n;
  }
  g.hr_scale = g.out_scale = n;
  g.clamp_reason = reason;
  // The window mode: VRAM at 1x and only the displayed columns at the
  // scale, when that goes further than the full surface (or is forced).
  g.hiw = 0;
  g.ntiles = 0;
  g.hiw_grows = 0;
  g.hiw_refused_logged = 0;
  g.hiw_last_x0 = g.hiw_last_x1 = 0;
  const char* hw = psx_env_value(PSX_ENV_GL_HIRES_WINDOW);
  // Only the first character counts: '1' forces the window mode, '0' forbids it, and anything else
  // leaves the choice to the comparison below. Forcing still needs a request above 1x and a scale
  // that fits.
  const bool forced = hw && hw[0] == '1', forbidden = hw && hw[0] == '0';
  if (g.req_scale > 1 && !forbidden) {
    int m = 0;
    // Counts down, so the first scale that fits is the largest, and m stays 0 when even 2x does
    // not fit. The width tested is 512 columns, not 1024, so this mode reaches further: with a
    // 16384 limit and 2048 MiB, 32x fits here (16384 texels, 1280 MiB) where the full surface
    // stops at 16x.
    for (int k = std::min(g.req_scale, 32); k >= 2 && !m; --k)
      if ((g.gl_max_dim == 0 || 512 * k <= g.gl_max_dim) &&
          (g.vram_budget == 0 || static_cast<uint64_t>(k) * k * 1310720ull <= g.vram_budget))
        m = k;
    if (m && (forced || m > g.out_scale)) {
      psx_log_progress("tavrun: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, "
                       "budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)",
                       g.req_scale, n, g.gl_max_dim, static_cast<unsigned long long>(g.vram_budget >> 20), m);
      g.hiw = 1;
      g.out_scale = m;
      g.hr_scale = 1;
      // Replaces the reason gathered for the full surface, which no longer applies: it is set only
      // if the window mode also falls short of the request.
      g.clamp_reason = g.req_scale > m ? 1 : 0;
      return;
    }
  }
  if (n != g.req_scale)
    psx_log_progress("tavrun: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)",
                     g.req_scale, n, (reason & 1) ? "texture limit " : "", (reason & 2) ? "memory budget " : "",
                     (reason & 4) ? "ceiling " : "", g.gl_max_dim,
                     static_cast<unsigned long long>(g.vram_budget >> 20));
}

}  // namespace

extern "C" {

// SDL reads these values when it creates the window and the context, so this has to be called
// before either exists; later changes do not reach a context already made.
void configure_core_gl_context_attributes(void) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

// Builds everything the pipeline needs and returns 1, or returns 0 with no context left behind. A
// second call while a context exists changes nothing and returns the current state, even if given
// another window. The scale is chosen before the surfaces that use it, and state is reset only
// once nothing can fail any more.
int gl_renderer_init_context(SDL_Window* window) {
  if (g.ctx) return g.raster_ok;
  g.win = window;
  if (!window) {
    psx_log_problem("tavrun: GL context creation failed (no window)");
    return 0;
  }
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  g.ctx = SDL_GL_CreateContext(window);
  if (!g.ctx) {
    psx_log_problem("tavrun: GL context creation failed (%s)", SDL_GetError());
    return 0;
  }
  if (SDL_GL_MakeCurrent(window, g.ctx) != 0) {
    psx_log_problem("tavrun: MakeCurrent failed (%s)", SDL_GetError());
    SDL_GL_DeleteContext(g.ctx);
    g.ctx = nullptr;
    return 0;
  }
  SDL_GL_SetSwapInterval(1);
  // Has to come before the first call through a p_ pointer, which all the set-up below makes.
  if (!load_entry_points()) {
    fail_context("entry points");
    return 0;
  }
  install_bind_redirect();
  cap_reset();
  p_glDisable(GL_DEPTH_TEST);
  p_glDisable(GL_CULL_FACE);
  // glGetString may return null; the "?" keeps a null pointer out of the log's format and out of
  // strstr.
  auto str = [](GLenum e) {
    const GLubyte* s = p_glGetString(e);
    return s ? reinterpret_cast<const char*>(s) : "?";
  };
  psx_log_progress("tavrun: OpenGL context created (%s; %s)", str(GL_VERSION), str(GL_RENDERER));
  g.vendor_nvidia = std::strstr(str(GL_VENDOR), "NVIDIA") != nullptr;
  GLint stencil_bits = 0;
  SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencil_bits);
  choose_scale();
  if (!build_programs()) {
    fail_context("programs");
    return 0;
  }
  // One integer texel per VRAM word, so its size stays 1024x512 at each internal scale. Textured
  // primitives fetch their texels and palettes from here, not from the scaled colour surface.
  g.raw_tex = make_tex(1024, 512, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
  g.present_tex = make_tex(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
  g.present_tex_w = g.present_tex_h = 1;
  g.overlay_tex = make_tex(1, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
  g.overlay_w = g.overlay_h = 1;
  if (!allocate_surfaces()) {
    fail_context("surfaces");
    return 0;
  }
  if (!make_fbo(&g.raw_fbo, g.raw_tex, 0)) {
    fail_context("raw surface");
    return 0;
  }
  build_vertex_arrays();
  perf_context_start();
  // raw_epoch() hands this counter out. It moves when a context is set up and again when it is
  // dropped, so a raw texture name held under an older value can be recognised as stale.
  ++g_raw_epoch;
  bind_target(g.hr_fbo, surf_w(), surf_h());
  // glClear obeys the scissor and the stencil mask, so both are opened first; otherwise part of
  // the new surface could keep undefined contents. Depth is not cleared here, as
  // allocate_surfaces() has already requested that.
  p_glDisable(GL_SCISSOR_TEST);
  p_glClearColor(0, 0, 0, 0);
  p_glClearStencil(0);
  p_glStencilMask(0xFF);
  p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Queued work and dirty rectangles from an earlier context describe surfaces that are gone. Left
  // in place, they could read undefined pixels back over the CPU's VRAM or draw old primitives.
  g.gpu_dirty = 0;
  g.cpu_dirty = g.pack_dirty = g.stencil_stale = Rect{};
  g.uploads.clear();
  g.batch.clear();
  g.tile_batch.clear();
  g.wide_batch.clear();
  tav_gl::wide_context_lost();
  g.key = BatchKey{};
  g.d24_skip = 0;
  g.d24_band = Rect{};
  g.raster_ok = 1;
  // Dynamic resolution starts over with the context: armed at the scale
  // just made when the player's switch is on.
  g.dyn_pending = 0;
  // Uses the scale after any retries in allocate_surfaces(). With the switch on, no dual raster,
  // no window mode and a surface at 4x this is 4; at 1x, or if one condition fails, it is 0.
  g.alloc_scale = g.dyn_on && !g.cpu_auth_dual && !g.hiw && g.hr_scale >= 2 ? g.hr_scale : 0;
  // The GPU core may have lent its buffer to the software backend before
  // this backend was selected: take it now, or the surfaces would start
  // empty and stay so until the core's next reset.
  if (!g.vram && gpu_get_vram()) {
    g.vram = gpu_get_vram();
    // Both rasterisers must work on the same buffer, since uploads and readbacks pass through the
    // CPU copy.
    sw_renderer_rebind_vram(g.vram);
  }
  // The GPU surfaces start as a copy of the CPU's VRAM.
  if (g.vram) queue_upload(0, 0, 1024, 512);
  psx_log_progress(cpu_authority()
                       ? "tavrun: GL GPU pipeline ready (dual-raster, internal scale %dx%s, SW@1x authority, no FBO "
                         "readback)"
                       : "tavrun: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                         "copy/upload)",
                   g.out_scale, g.hiw ? " windowed" : "");
  return 1;
}

// Ends the pipeline while keeping the picture: what was drawn on the GPU is read back before the
// context goes. The requested scale and the CPU buffer pointer are kept, so a later start picks
// its scale from the same request and uploads the same VRAM.
void gl_renderer_shutdown(void) {
  tav_gl::rth_shutdown();
  tav_gl::hd_context_lost();
  tav_gl::postfx_context_lost();
  if (g.ctx) {
    SDL_GL_MakeCurrent(g.win, g.ctx);
    tav_gl::banks_context_lost();
  }
  gpu_fmv_hd_shutdown();
  if (g.ctx) {
    // Made current again so that the readback does not depend on which context
    // gpu_fmv_hd_shutdown() left current.
    SDL_GL_MakeCurrent(g.win, g.ctx);
    // Must come before the context is deleted: drawing not yet read back exists only on its
    // surfaces and would be lost.
    ensure_cpu();
    tav_gl::pass_context_lost();
    tav_gl::xr_context_lost();
    tav_gl::pgpu_context_lost();
    ++g_raw_epoch;
    SDL_GL_DeleteContext(g.ctx);
  }
  g.ctx = nullptr;
  g.raster_ok = 0;
  perf_context_end();
  // The objects went with the context, so only their names are cleared. A stale name would pass
  // for a live object: gl_renderer_has_bezel(), for one, just tests for nonzero.
  g.hr_tex = g.hr_rb = g.hr_fbo = g.scratch_tex = g.scratch_fbo = g.raw_tex = g.raw_fbo = 0;
  tav_gl::wide_context_lost();
  g.wide_batch.clear();
  g.present_tex = g.overlay_tex = g.bezel_tex = 0;
  g.present_tex_w = g.present_tex_h = g.overlay_w = g.overlay_h = 0;
  g.draw_progs.clear();
  g.draw_prog = g.blit_prog = g.upload_prog = g.pack_prog = g.stencil_prog = 0;
  g.present_plain = g.present_chroma = PresentProg{};
  // Points at a program record that is now empty, so the pointer itself stays valid until programs
  // are built again.
  g.pres = &g.present_plain;
  g.resample_prog = g.words_prog = 0;
  g.draw_vao = g.draw_vbo = g.empty_vao = 0;
  g.row_buf = g.row_tex = g.words_buf = g.words_tex = 0;
  g.batch.clear();
  g.tile_batch.clear();
  g.uploads.clear();
  g.gpu_dirty = 0;
  g.cpu_dirty = g.pack_dirty = g.stencil_stale = Rect{};
  g.hr_scale = g.out_scale = 1;
  // The tiles went with the context.
  for (Tile& t : g.tiles) t = Tile{};
  g.ntiles = 0;
  g.hiw = 0;
  g.win = nullptr;
}

int gl_renderer_ready(void) { return g.raster_ok; }
int gl_renderer_vendor_is_nvidia(void) { return g.vendor_nvidia; }
// While rth_on() holds, the scale comes from its mirror, without the rth_take() call that the
// setters make.
int gl_renderer_scale(void) { return tav_gl::rth_on() ? tav_gl::rth_mirror_scale() : g.out_scale; }
int gl_renderer_scale_clamp_reason(void) { return g.clamp_reason; }

// Reads a display area at the output scale and returns the number of pixels written, or 0 when
// refused, leaving out_w and out_h untouched. Areas that would wrap round VRAM's edge are refused.
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int capacity, int* out_w, int* out_h) {
  tav_gl::rth_take("read_display_hires");
  if (!g.raster_ok || !out || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return 0;
  const int s = g.out_scale;
  const int64_t need = static_cast<int64_t>(w) * s * h * s;
  // Capacity counts pixels, not bytes: 320x240 at 4x needs 1280 * 960 = 1228800.
  if (capacity < need) return 0;
  const int n = read_hires(x, y, w, h, out, w * s);
  if (out_w) *out_w = w * s;
  if (out_h) *out_h = h * s;
  return n;
}

// Fills the record even when the pipeline is not running, with the scales and surface sizes at 0;
// the return value tells the two states apart.
int gl_renderer_scale_info(GlRendererScaleInfo* out) {
  if (!out) return 0;
  tav_gl::rth_take("scale_info");
  std::memset(out, 0, sizeof *out);
  const bool on = g.raster_ok != 0;
  out->req_scale = g.req_scale;
  out->out_scale = on ? g.out_scale : 0;
  out->max_selectable = gl_highest_selectable_scale(g.gl_max_dim, g.vram_budget);
  out->max_dim = g.gl_max_dim;
  out->clamp_reason = g.clamp_reason;
  out->alloc_retries = g.scale_alloc_retries;
  out->budget_mib = static_cast<int32_t>(g.vram_budget >> 20);
  out->surface_w = on ? 1024 * g.hr_scale : 0;
  out->surface_h = on ? 512 * g.hr_scale : 0;
  gl_renderer_window_size(&out->window_w, &out->window_h);
  out->hr_scale = on ? g.hr_scale : 0;
  out->hiw = g.hiw;
  if (g.ntiles > 0) {
    HiwSpan live[kHiwMaxTiles];
    for (int i = 0; i < g.ntiles; ++i) live[i] = tile_span(i);
    int i = hiw_find_covering(live, g.ntiles, g.hiw_last_x0, g.hiw_last_x1);
    // Reports the tile over the last displayed columns, or the first tile when none covers them or
    // nothing has been displayed yet.
    if (i < 0 || g.hiw_last_x1 <= g.hiw_last_x0) i = 0;
    const Tile& t = g.tiles[i];
    out->tile_x0 = t.x0;
    out->tile_cols = t.x1 - t.x0;
    out->tile_w = (t.x1 - t.x0) * g.out_scale;
    out->tile_h = 512 * g.out_scale;
    // Unlike the tile fields above, this sums over all the tiles. One of 320 columns at 8x adds
    // 320 * 64 * 4096 bytes, which is 80 MiB.
    uint64_t bytes = 0;
    for (int j = 0; j < g.ntiles; ++j)
      bytes += static_cast<uint64_t>(g.tiles[j].x1 - g.tiles[j].x0) * g.out_scale * g.out_scale * 4096u;
    out->tile_mib = static_cast<int32_t>(bytes >> 20);
  }
  out->tile_grows = static_cast<int32_t>(g.hiw_grows);
  out->tile_count = g.ntiles;
  out->alloc_scale = g.alloc_scale;
  return on ? 1 : 0;
}

// Writes at most max entries but returns the full tile count, so the caller must not read past max
// when the result is larger. Each x1 is one past the tile's last column, and either array may be
// null.
int gl_renderer_hires_tiles(int* x0, int* x1, int max) {
  tav_gl::rth_take("hires_tiles");
  for (int i = 0; i < g.ntiles && i < max; ++i) {
    if (x0) x0[i] = g.tiles[i].x0;
    if (x1) x1[i] = g.tiles[i].x1;
  }
  return g.ntiles;
}

void gl_renderer_set_accurate_blending(int enable) {
  tav_gl::rth_take("set_accurate_blending");
  // Primitives already queued are drawn first, so the change applies only to those that follow.
  flush_batch();
  g.accurate_blend = enable != 0;
}
int gl_renderer_accurate_blending(void) { return g.accurate_blend; }
// 0 off, 1 on the native pixel grid, 2 on the internal resolution's own
// pixels; anything else is off. The drawing program reads the mode per
// batch, so what is queued is drawn with the mode it was queued under.
void gl_renderer_set_dithering(int mode) {
  mode = mode == 1 || mode == 2 ? mode : 0;
  if (mode == g.dither_mode) return;
  tav_gl::rth_take("dithering");
  flush_batch();
  g.dither_mode = mode;
}
int gl_renderer_dithering(void) { return g.dither_mode; }

void gl_renderer_set_texture_lod(int enable, int anisotropy) {
  tav_gl::rth_take("texture_lod");
  anisotropy = std::clamp(anisotropy, 1, 16);
  // draw_spans() passes the anisotropy when a batch is drawn, not when it is queued; without the
  // flush, waiting primitives would take the new value.
  if (g.ctx) flush_batch();
  g.tex_lod = enable != 0;
  g.tex_aniso = anisotropy;
}
int gl_renderer_texture_lod(void) { return g.tex_lod; }
int gl_renderer_anisotropy(void) { return g.tex_aniso; }

int gl_renderer_set_texture_window_batching(int on) {
  tav_gl::rth_take("texture_window_batching");
  // No flush is needed: each span carries its own texture window word. The switch only decides
  // whether glb_set_texture_window() ends the batch when the window changes.
  g.texwin_batching = on != 0;
  return g.texwin_batching;
}
int gl_renderer_texture_window_batching(void) { return g.texwin_batching; }
// Relaxed order is enough for a statistic, as no other data is read on the strength of it.
uint64_t gl_renderer_batch_count(void) { return g.batches.load(std::memory_order_relaxed); }

void gl_renderer_set_fmv_chroma(int on) {
  tav_gl::rth_take("fmv_chroma");
  g.fmv_chroma = on != 0;
}
int gl_renderer_fmv_chroma(void) { return g.fmv_chroma; }

int gl_renderer_set_scanlines(int on, float strength) {
  tav_gl::rth_take("set_scanlines");
  g.scanline_on = on != 0;
  // NaN keeps the previous strength, because std::clamp would let it through: its comparisons are
  // all false. Other values are limited, so 1.5 becomes 1.
  if (!std::isnan(strength)) g.scanline_strength = std::clamp(strength, 0.0f, 1.0f);
  return g.scanline_on;
}

int gl_renderer_get_scanlines(float* strength) {
  if (strength) *strength = g.scanline_strength;
  return g.scanline_on;
}
uint64_t gl_renderer_fmv_chroma_frames(void) { return g.fmv_chroma_frames; }

// Replaces the bezel picture. The old one is removed first, so a failure (result 0) leaves no
// bezel. Null pixels or an empty size mean removal and count as success.
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h) {
  tav_gl::rth_take("bezel");
  if (g.bezel_tex && g.ctx) p_glDeleteTextures(1, &g.bezel_tex);
  g.bezel_tex = 0;
  if (w <= 0 || h <= 0 || !rgba) return 1;
  if (!g.ctx || !g.raster_ok) return 0;
  p_glGenTextures(1, &g.bezel_tex);
  if (!g.bezel_tex) return 0;
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, g.bezel_tex);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Only level 0 is uploaded. The default minifying filter expects mipmaps and would leave the
  // texture incomplete.
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // An earlier upload may have left a row length set; zero makes the rows follow each other at the
  // picture's own width.
  p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  return 1;
}
int gl_renderer_has_bezel(void) { return g.bezel_tex != 0; }

int gl_renderer_pgxp_render_wanted(void) { return tav_gl::pgxp_render().wanted; }

// Projected triangles need an open render pass; this build opens none, so
// the GPU core keeps its native path.
int gl_renderer_projective_supported(void) { return 0; }

// Queued triangles are drawn under the old setting, then a depth clear is requested so that new
// ones are not tested against old depths. The result is whether precise rendering is wanted as a
// whole, not this one switch.
int gl_renderer_set_pgxp_depth(int enable) {
  tav_gl::rth_take("set_pgxp_depth");
  flush_batch();
  tav_gl::depth_request_clear(0, false);
  tav_gl::pgxp_render().depth = enable != 0;
  // Drops depths already handed over for the next triangle, which belong to the previous setting.
  g.depth_valid = 0;
  // Runs after the switch is stored, since the result returned below is derived from it.
  tav_gl::pgxp_render_recompute();
  return tav_gl::pgxp_render().wanted;
}
int gl_renderer_get_pgxp_depth(void) { return tav_gl::pgxp_render().depth; }

int gl_renderer_set_pgxp_color_perspective(int enable) {
  tav_gl::rth_take("set_pgxp_color_perspective");
  flush_batch();
  tav_gl::pgxp_render().cpersp = enable != 0;
  tav_gl::pgxp_render_recompute();
  return tav_gl::pgxp_render().wanted;
}
int gl_renderer_get_pgxp_color_perspective(void) { return tav_gl::pgxp_render().cpersp; }

int gl_renderer_set_pgxp_seam(int mode) {
  tav_gl::rth_take("set_pgxp_seam");
  flush_batch();
  tav_gl::pgxp_render().seam = std::clamp(mode, 0, 2);
  tav_gl::pgxp_render_recompute();
  return tav_gl::pgxp_render().wanted;
}
int gl_renderer_get_pgxp_seam(void) { return tav_gl::pgxp_render().seam; }

void gl_renderer_set_pgxp_depth_threshold(float threshold) {
  tav_gl::rth_take("set_pgxp_depth_threshold");
  // No flush here: begin_primitive() reads the threshold as each depth triangle arrives, so
  // batches already queued do not depend on it.
  tav_gl::pgxp_render().threshold = threshold;
}

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
  tav_gl::rth_take("pgxp_depth_clear_reasons");
  if (!out) return;
  // The array parameter is only a pointer, so the caller must provide room for all five counts.
  for (int i = 0; i < 5; ++i) out[i] = tav_gl::depth_book().reason[i];
}

void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
  tav_gl::rth_take("pgxp_render_stats");
  const tav_gl::DepthBook& b = tav_gl::depth_book();
  if (depth_tris) *depth_tris = b.tris;
  if (depth_clears) *depth_clears = b.clears;
  if (seam_tris) *seam_tris = b.seam_tris;
}

}  // extern "C"

namespace tav_gl {

SDL_Window* window() { return g.win; }
SDL_GLContext context() { return g.ctx; }
int raster_ok() { return g.raster_ok; }
int out_scale() { return g.out_scale; }
int cpu_auth_dual() { return g.cpu_auth_dual; }
uint16_t* cpu_vram() { return g.vram; }

void bind_cpu_vram(uint16_t* vram) {
  g.vram = vram;
  // A null buffer leaves the software rasteriser on the one it had; gl_renderer_init_context()
  // then asks the GPU core for its buffer.
  if (vram) sw_renderer_rebind_vram(vram);
}

// --- render passes (gl_render_pass.cpp) ---
GLuint raw_fbo() { return g.raw_fbo; }
int hd_native_authority() { return g.hd_native; }
bool make_framebuffer(GLuint* fbo, GLuint tex, GLuint rb) { return make_fbo(fbo, tex, rb); }
GLuint make_texture(int w, int h, GLint internal, GLenum format, GLenum type) {
  const GLuint t = make_tex(w, h, internal, format, type);
  // Leaves no texture bound on the active unit, so that a caller's later texture calls cannot
  // alter the new one by accident.
  p_glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

namespace {

// A copy of the bookkeeping that says which side holds the newer pixels. There is one slot, so
// saves do not nest: a second save replaces the first.
struct SavedBook {
  int gpu_dirty = 0;
  Rect cpu_dirty, pack_dirty, stencil_stale;
  std::vector<Rect> uploads;
};
SavedBook s_book;

}  // namespace

void pass_book_save() { s_book = SavedBook{g.gpu_dirty, g.cpu_dirty, g.pack_dirty, g.stencil_stale, g.uploads}; }
void pass_book_restore() {
  g.gpu_dirty = s_book.gpu_dirty;
  g.cpu_dirty = s_book.cpu_dirty;
  g.pack_dirty = s_book.pack_dirty;
  g.stencil_stale = s_book.stencil_stale;
  g.uploads = s_book.uploads;
}

// Drawing goes before uploads because it is older: begin_primitive() applies waiting uploads
// before it queues, so uploads still pending arrived after the primitives in the batch. The other
// order would let them be drawn over newer data.
void flush_pending() {
  if (!g.raster_ok) return;
  flush_batch();
  flush_uploads();
}

void ensure_cpu_direct() { ensure_cpu(); }

void wide_flush_batches() { flush_batch(); }
void wide_flush_uploads() { flush_uploads(); }
GLuint vram_fbo() { return g.hr_fbo; }
int vram_scale() { return g.hr_scale; }
int window_mode() { return g.hiw; }
int gl_max_dim() { return g.gl_max_dim; }
// Both rows are inclusive, so an area holds y2 - y1 + 1 of them.
void draw_area_rows(int* y1, int* y2) { *y1 = g.area_y1, *y2 = g.area_y2; }
int mask_check_on() { return g.mask_check; }
void stencil_from_alpha(GLuint tex, int x, int y, int w, int h) { stencil_from_scratch(tex, x, y, w, h); }

GLuint link_program(const char* vs, const char* fs) { return link(vs, fs, false); }
GLuint empty_vao() { return g.empty_vao; }
uint64_t raw_epoch() { return g_raw_epoch; }
// Brings the raw texture up to date. pack() comes last, as it has to see the queued drawing and
// uploads on the surface first.
void raw_make_current() {
  flush_batch();
  flush_uploads();
  pack();
}
GLuint raw_texture() { return g.raw_tex; }
int d24_skipping() { return g.d24_skip; }

void gl_flush() {
  // May be called before any context exists, when the pointer is still null.
  if (p_glFlush) p_glFlush();
}

}  // namespace tav_gl
