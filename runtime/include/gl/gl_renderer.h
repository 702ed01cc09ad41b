// The OpenGL renderer: VRAM drawn on the GPU at an internal scale of 1 to 32
// on an OpenGL 3.3 core context, kept coherent with the CPU copy of VRAM
// (the GPU core's buffer), and the displayed picture presented into the game
// window. The GPU core drives it through the backend table gl_backend_get
// returns; when the context cannot start, the session keeps the software
// backend.
//
// The colour surface holds each VRAM pixel as an S x S block of RGBA8: the
// 5-bit components as k * 8, alpha 255 for the mask bit; stencil bit 0
// mirrors the mask bit. A R16UI texture of 1024 x 512 holds the 16-bit words
// that textured draws sample and that readbacks return.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct SDL_Window SDL_Window;
struct GpuBackendOps;

#ifdef __cplusplus
extern "C" {
#endif

// The OpenGL backend table ("opengl").
const struct GpuBackendOps* gl_backend_get(void);

// Sets the SDL OpenGL attributes the game window needs (core profile 3.3,
// double buffering, 8 stencil bits); called before the window is created.
void configure_core_gl_context_attributes(void);

// Creates the context on the window and every surface and program. 1 ready;
// 0 when the pipeline cannot start (the reason is logged and the caller
// keeps the software backend).
int gl_renderer_init_context(SDL_Window* window);
// Releases everything, bringing the CPU copy up to date first so that the
// software backend continues with the last picture; safe without a context.
void gl_renderer_shutdown(void);
// 1 while the GL pipeline draws.
int gl_renderer_ready(void);
int gl_renderer_vendor_is_nvidia(void);

// Internal resolution. The requested scale (1..32) takes effect at the next
// context start; out-of-range values are clamped. gl_renderer_scale answers
// the scale of the displayed picture.
int gl_renderer_scale(void);
// Why the last start lowered the requested scale: bit 1 texture limit, bit 2
// memory budget, bit 4 the ceiling of 32.
int gl_renderer_scale_clamp_reason(void);

// The present thread: wanted or not, and its slot count (2..4); it starts
// with the render thread.
void gl_renderer_set_present_thread(int on, int slots);
int gl_renderer_present_thread_active(void);
int gl_renderer_present_thread_json(char* buf, size_t size);

// Dynamic and live internal resolution. Switching on arms the renderer with
// its current scale (at least 2) as the ceiling and returns it (0: cannot);
// switching off posts a step back to the ceiling.
int gl_renderer_set_dynamic_resolution(int on);
// The ceiling while dynamic resolution is on, else 0.
int gl_renderer_dynamic_resolution_ceiling(void);
int gl_renderer_internal_scale_live_capable(void);
// Changes the internal scale now (clamped to what the GPU and the memory
// budget allow); the displayed and drawing areas keep their detail. The
// new scale, or 0.
int gl_renderer_set_internal_scale_live(int scale);
// One dynamic-resolution step to a scale in 1..ceiling: 1 when made or
// handed to the render thread.
int gl_renderer_step_internal_scale_now(int scale);
// The same step posted for the next present (0 when it is the current
// scale or cannot be made; 1 posted or handed to the render thread).
int gl_renderer_request_internal_scale(int scale);
typedef struct GlDynresStats {
  int scale, ceiling, pending;
  uint64_t steps, deferred, refused;
  int last_from, last_to;
  double last_ms, last_prep_ms, last_seed_ms, last_rects_ms, last_wide_ms;
  int last_rects;
  uint64_t hr_reallocs, wide_reallocs;
} GlDynresStats;
void gl_renderer_dynres_stats(GlDynresStats* out);
// Host-side figures: performance-counter ticks spent in buffer swaps while
// dynamic resolution is on, and their count.
typedef struct GlHostLedger {
  uint64_t swap_wait_ticks, swaps;
} GlHostLedger;
void gl_renderer_host_ledger(GlHostLedger* out);

// Brings the CPU copy of VRAM up to date from the GPU surfaces (save states,
// captures, anything that reads the GPU core's buffer directly).
void gl_renderer_sync_cpu(void);
// Re-seeds the GPU surfaces (colour, mask stencil, words) from the CPU copy,
// after a state load wrote the GPU core's buffer.
void gl_renderer_restage_vram_after_savestate(void);
// Dual raster: the software rasteriser draws every primitive into the CPU
// copy as well, which stays the authority; no readback.
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);

// Texture replacement: on, the CPU copy holds authority with the console's
// exact pixels (no readback) and the GPU surfaces follow it; off, the GPU
// surfaces are restaged from the CPU copy.
void gl_renderer_set_hd_texture_mode(int mode);
int gl_renderer_hd_texture_mode(void);
// The replacement-texture cache: 1 and the stored size when an image is
// cached; the clear empties it.
int gl_renderer_hd_texture_cached(uint64_t key0, uint64_t key1, int* width, int* height);
// Texture replacement as the renderer sees it: a replacement image for one
// textured draw (pixels by reference, valid until released) and the table
// through which it asks for one. Installed by start-up; empty: no
// replacements are drawn.
typedef struct GlHdImageView {
  const uint8_t* rgba;     // RGBA8; null when the cache already holds (key, generation)
  uint32_t width, height;  // pixels
  int32_t stride;          // width x 4
  uint64_t key, generation;
  int32_t source_u, source_v, source_width, source_height;  // texels the image covers
  int32_t mode;            // 1 holes at alpha 0, native semi bit; 5 red is a palette index
  void* handle;            // the supplier's, handed back at release
} GlHdImageView;
typedef struct GlHdTextureHooks {
  int (*acquire)(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv_rect, int texture_window,
                 int semi_transparent, GlHdImageView* out);  // 1 with a replacement
  void (*release)(GlHdImageView* image);
  void (*note_applied)(void);
  void (*note_gl_cache)(int evicted);  // 0 a texture was uploaded, 1 one was deleted
  // The seam's VRAM events in command order (the render thread's table
  // records them; kinds as the backend slot hd_texture_note has them), and
  // the buffer that now holds the CPU copy of VRAM.
  void (*note)(int kind, int x, int y, int w, int h, int src_x, int src_y);
  void (*bind_vram)(void* vram);
} GlHdTextureHooks;
void gl_renderer_set_hd_texture_hooks(const GlHdTextureHooks* hooks);
void gl_renderer_clear_hd_texture_cache(void);
// Texture banks of mods: whether they can be used now, selection (bank 0 =
// none; 1 selected, 0 refused) and forgetting a range of banks.
int gl_renderer_texture_banks_supported(void);
int gl_renderer_select_texture_bank(int bank);
int gl_renderer_select_texture_bank_live_clut(int bank);
void gl_renderer_forget_texture_bank_range(uint32_t first, uint32_t count);
// Where the banks' pixels come from (the mod runtime, installed by the
// session): a bank's width x height 16-bit values, rows as VRAM rows, or
// null; and whether a draw with a bank selected may join a batch.
typedef struct GlTextureBankSource {
  const uint16_t* (*pixels)(uint32_t bank, uint32_t* width, uint32_t* height);
  int (*batchable)(int bank_selected, int mask_check, uint32_t semi_mode);
} GlTextureBankSource;
void gl_renderer_set_texture_bank_source(const GlTextureBankSource* source);

// Coherence events, for the debug server.
typedef struct GlCoherenceEvent {
  uint32_t frame;
  uint8_t kind;  // 1 flush 2 fill 3 copy_src 4 copy 5 draw 6 pack 7 ensure 9 upload 10 peek 11 diff
  int16_t x0, y0, x1, y1;
} GlCoherenceEvent;
uint64_t gl_renderer_coh_total(void);
int gl_renderer_coh_get(uint64_t seq, GlCoherenceEvent* out);

// Reads w x h native pixels of the GPU copy (tightly packed rows); 1 done.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out);
// The same without stopping the render thread: the request is queued
// behind what the emulation has recorded and the pixels land in one of
// the renderer's own 64 buffers, collected later with the ticket. Without
// the render thread the peek is made at once. The ticket, 0 refused.
uint64_t gl_renderer_fbo_peek_deferred(int x, int y, int w, int h);
// Copies a deferred peek's pixels (w x h words) out: 1 copied, 0 not done
// yet, -1 unknown ticket, overwritten by a later one, or failed.
int gl_renderer_fbo_peek_collect(uint64_t ticket, uint16_t* out, size_t capacity_words);
// Compares the whole GPU copy with the CPU copy: the number of differing
// pixels, their bounding box (x0, y0, x1, y1; 1024, 512, -1, -1 when none),
// up to 8 samples (x, y pairs and CPU << 16 | GPU values). Returns the
// number of samples + 1, or 0 without a pipeline.
int gl_renderer_vram_diff(int* out_count, int out_bbox[4], int out_xy[16], uint32_t out_values[8]);
typedef struct GlUploadDiag {
  int32_t count_or_valid, x0, y0, x1, y1;
} GlUploadDiag;
void gl_renderer_diag(int* out_gpu_dirty, GlUploadDiag* out_pending, GlUploadDiag* out_pack);
// Reads the VRAM area at the internal scale as 0xFFRRGGBB pixels, rows from
// the lowest VRAM row; the number of pixels written (0 refused).
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int capacity, int* out_w,
                                   int* out_h);

// Render settings.
void gl_renderer_set_accurate_blending(int enable);
int gl_renderer_accurate_blending(void);
void gl_renderer_set_dithering(int mode);
int gl_renderer_dithering(void);
// Texture level of detail: minified textures averaged over each pixel's
// footprint, with up to `anisotropy` samples (clamped to 1..16) along its
// long axis. Without a context only stored.
void gl_renderer_set_texture_lod(int enable, int anisotropy);
int gl_renderer_texture_lod(void);
int gl_renderer_anisotropy(void);
// Whether primitives share a batch across texture-window changes (on by
// default; off, every change of the window ends the batch). Returns the flag.
int gl_renderer_set_texture_window_batching(int on);
int gl_renderer_texture_window_batching(void);
// Batches drawn since the process started.
uint64_t gl_renderer_batch_count(void);
// Chroma smoothing of 24-bit (movie) pictures: their colour averaged over
// the 3 x 3 texels around each sample, the luma kept; the frames drawn so.
void gl_renderer_set_fmv_chroma(int on);
int gl_renderer_fmv_chroma(void);
uint64_t gl_renderer_fmv_chroma_frames(void);
// The CRT scanlines over the console's picture: on, and how dark the gaps
// between its lines are (clamped to 0..1). Returns whether they are on.
int gl_renderer_set_scanlines(int on, float strength);
int gl_renderer_get_scanlines(float* strength);
// Artwork (RGBA rows, top to bottom) drawn over the whole window behind a
// VRAM picture that leaves bars. A size of 0 or no pixels removes it (1);
// 0 without a context or when no texture could be made.
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h);
int gl_renderer_has_bezel(void);

// The internal-resolution report: requested and effective scale, the
// highest selectable scale, the GPU limit, clamp reason, allocation
// retries, budget (MiB), surface size, window size, current surface scale,
// the window mode with its tile over the last presented columns (first
// column, columns, pixel width and height), tile growths and count, tile
// memory (MiB) and the dynamic-resolution ceiling. Every tile field is 0
// without tiles.
typedef struct GlRendererScaleInfo {
  int32_t req_scale, out_scale, max_selectable, max_dim, clamp_reason, alloc_retries, budget_mib;
  int32_t surface_w, surface_h, window_w, window_h, hr_scale, hiw;
  int32_t tile_x0, tile_cols, tile_w, tile_h, tile_grows, tile_count, tile_mib, alloc_scale;
} GlRendererScaleInfo;
// 0 for a null pointer; fills the report; 1 while the GL pipeline draws.
int gl_renderer_scale_info(GlRendererScaleInfo* out);
// The window tiles as VRAM columns [x0, x1) in creation order; the count.
int gl_renderer_hires_tiles(int* x0, int* x1, int max);

// Presentation into the window. The area of VRAM (in native pixels) is
// drawn into the destination rectangle of the window (pixels, top-left
// origin) over black; smooth asks for bilinear scaling. 1 drawn.
int gl_renderer_present_vram(int x, int y, int w, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth);
// A CPU picture (0xAARRGGBB rows, top to bottom) drawn the same way; with
// smooth it is filtered as the FMV filter says.
int gl_renderer_present_pixels(const uint32_t* pixels, int w, int h, int dst_x, int dst_y, int dst_w, int dst_h,
                               int smooth);
// The filter of CPU pictures (movies) presented with smoothing: 0 nearest,
// 1 bilinear, 2 sharp bilinear, 3 bicubic; other values change nothing.
// Kept across context restarts; while the render thread runs it is queued
// behind what was recorded.
void gl_renderer_set_fmv_filter(int filter);
// Black over the whole window.
int gl_renderer_present_blank(void);
// An overlay image (0xAARRGGBB rows, top to bottom) blended over the
// composed window at (x, y), one image pixel per window pixel. 1 drawn.
int gl_renderer_draw_overlay(const uint32_t* pixels, int w, int h, int x, int y);
// The window's drawable size in pixels.
void gl_renderer_window_size(int* w, int* h);
// Reads the composed window (before the swap) as RGB rows, top to bottom;
// capacity in bytes. 1 done.
int gl_renderer_read_window_rgb(uint8_t* rgb, int capacity, int* out_w, int* out_h);
// The swap interval asked of the driver (-1 adaptive; forced to 0 once the
// driver's vsync was found blocking); the interval in force, -2 unknown.
void gl_renderer_set_swap_interval(int n);
int gl_renderer_get_swap_interval(void);
// Shows the composed picture; counts the swap.
void gl_renderer_swap(void);
uint64_t gl_renderer_swap_count(void);

// Precise geometry: whether the renderer wants per-vertex depths (any of
// the depth buffer, perspective colour or seams on); the GPU core asks
// before it hands them over. The triangle log (PSX_PGXP_TRI_LOG, switched
// by the marker file "<path>.on", looked at once a frame) records every
// precise triangle drawn.
int gl_renderer_pgxp_render_wanted(void);
// The depth buffer for precise 3D triangles: opaque triangles whose three
// screen depths are at least PSX_PGXP_DEPTH_NEAR (1024) occlude by depth.
// Every change clears the buffer. Returns the render-wanted flag.
int gl_renderer_set_pgxp_depth(int enable);
int gl_renderer_get_pgxp_depth(void);
// Perspective-correct vertex colour for triangles that carry depths.
int gl_renderer_set_pgxp_color_perspective(int enable);
int gl_renderer_get_pgxp_color_perspective(void);
// Seams between depth triangles closed above 1x: 0 off, 1 fine
// (PSX_PGXP_SEAM_PX target pixels), 2 half a native pixel.
int gl_renderer_set_pgxp_seam(int mode);
int gl_renderer_get_pgxp_seam(void);
// A mean depth this much farther than the last depth triangle's starts a
// new scene (the buffer is cleared); <= 0 never.
void gl_renderer_set_pgxp_depth_threshold(float threshold);
// Depth clears by reason: setting switched or start, drawing area changed,
// VRAM fill, depth jump, frame presented.
void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);
// Depth triangles drawn, depth clears, triangles whose seams were closed.
void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris);
// Projected triangles (homogeneous vertices X, Y, W, u, v, r, g, b, with X
// and Y in VRAM pixels times W, colours 0..1): whether the renderer draws
// them, and one drawn clipped to W >= 1 and the drawing area, as a fan of
// precise textured triangles (perspective-correct when asked); semi -1 is
// opaque.
int gl_renderer_projective_supported(void);
void gl_renderer_draw_projected_triangle(const double vertices[24], int texpage, int clut_x, int clut_y, int raw,
                                         int semi, int perspective);

#ifdef __cplusplus
}
#endif
