// What the OpenGL renderer's files share (gl_renderer.cpp and the
// gl_renderer_*.cpp beside it): the span, primitive and batch records, the
// window tiles, the renderer's one state object and its coherence
// bookkeeping, the small helpers every part uses, and the functions one
// part calls in another. Not for use outside the renderer.
#pragma once
#include "gl_wide_internal.h"
#include "gl/gl_renderer.h"
#include "gl/gl_render_thread.h"

#include <SDL2/SDL.h>
#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "config/env_switches.h"
#include "gl/render_ring.h"
#include "gl/present_thread.h"
#include "gl/gpu_fmv_hd.h"
#include "gl/hires_window.h"
#include "gl/gl_present_timing.h"
#include "gl/present_vsync.h"
#include "disc/cdrom.h"
#include "devices/mdec.h"
#include "psx_cpu.h"
#include "gl_funcs.h"
#include "gl_hd_textures.h"
#include "gl_internal.h"
#include "gl_pgxp.h"
#include "gl_programs.h"
#include "gl_texture_banks.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/triangle_walk.h"

// The program is one static link: the renderer's shared state and functions
// are reached PC-relative and stay inlinable within each file, rather than
// going through the address table a position-independent object uses.
namespace gl_renderer_internal __attribute__((visibility("hidden"))) {

using namespace tav_gl;

// --- state ----------------------------------------------------------------------

struct Rect {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool valid = false;
};

// Grows r by the rectangle clamped to VRAM; an empty result changes nothing.
inline void rect_add(Rect& r, int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, 1023), y1 = std::min(y1, 511);
  if (x0 > x1 || y0 > y1) return;
  if (!r.valid) {
    r = Rect{x0, y0, x1, y1, true};
    return;
  }
  r.x0 = std::min(r.x0, x0), r.y0 = std::min(r.y0, y0);
  r.x1 = std::max(r.x1, x1), r.y1 = std::max(r.y1, y1);
}

inline bool rects_meet(const Rect& r, int x0, int y0, int x1, int y1) {
  return r.valid && x0 <= r.x1 && r.x0 <= x1 && y0 <= r.y1 && r.y0 <= y1;
}

// What the producers hand over for one row (or rectangle, or line point):
// span px0, px1 (exclusive), y0, y1 (exclusive) in target pixels; info
// flags, row left, row width, flat colour; the rest as the draw program's
// records hold them (gl_programs.h).
struct Span {
  int32_t span[4];
  int32_t info[4];
  float lv0[4], lv1[4], dv0[4], dv1[4];
  int32_t tex[4];
  int32_t rect[4];
  int32_t rectuv[4];
  int32_t mod[4];
  int32_t lim[4];
  float dep[4];
};

// The draw program's vertex record: one primitive (its rows' box).
struct Prim {
  int32_t box[4];
  int32_t info[4];  // flags, first row record, row step, flat colour
  int32_t tex[4];
  int32_t rect[4];
  int32_t rectuv[4];
  int32_t mod[4];
  int32_t lim[4];
  float dep[4];     // d/dx, d/dy, value at ref, scale
  int32_t ref[4];
};
static_assert(sizeof(Prim) == 144, "vertex record");

// A row record of the buffer texture.
struct RowRec {
  int32_t span[4];  // px0, px1, row left, row width
  float lv0[4], lv1[4], dv0[4], dv1[4];
  float dep[4];     // the plane at (row left, row)
};
static_assert(sizeof(RowRec) == 16 * tav_gl::kRowTexels, "row record");

// The primitives of one target and their rows. A row span that follows
// the open primitive's last row joins it (one quad for up to kBandRows rows
// of the triangle); anything else starts a primitive of its own.
struct SpanBatch {
  std::vector<Prim> prims;
  std::vector<RowRec> rows;
  uint64_t open = 0;  // the walk whose rows the last primitive takes, 0 none
  int next_row = 0;
  bool empty() const { return prims.empty(); }
  void clear() {
    prims.clear();
    rows.clear();
    open = 0;
  }
};

enum : int { kFlat = 0, kGouraud = 1, kTex = 2, kShadedTex = 3, kTexRect = 4 };
enum : int {
  kRaw = 16, kPersp = 32, kSemi = 64, kMaskSet = 128, kFilter = 1024, kColPersp = 2048, kDepthTest = 4096,
  kStable = 8192, kEdge = 16384, kDither = 32768, kLod = 65536
};

// What a batch shares: primitives join the open batch only with equal keys.
struct BatchKey {
  int textured = -1;  // -1 no batch open
  int subtract = 0;   // semi mode 2: blending by reverse subtraction
  int mask_set = 0, mask_check = 0;
  int depth = 0;  // 1: precise 3D triangles drawn against the depth buffer
  // Light-source marks: -1 none wanted, 0 opaque (clears them), 1 additive
  // (marks what blends), 2 other blends (clears only what does not blend),
  // 3 precise 3D geometry (marks all it draws).
  // Batches of one class only: the passes would reorder mixed ones.
  int mark = -1;
  // The texture bank textured primitives sample instead of VRAM (tex 0
  // none): a change of bank breaks the batch.
  tav_gl::BankChoice bank;
  bool operator==(const BatchKey& o) const {
    return textured == o.textured && subtract == o.subtract && mask_set == o.mask_set && mask_check == o.mask_check &&
           depth == o.depth && mark == o.mark && bank.tex == o.bank.tex && bank.live_clut == o.bank.live_clut;
  }
};

// A window tile: VRAM columns [x0, x1) drawn at the output scale, with its
// depth-stencil (stencil bit 0 = mask bit) and a scratch of its size for
// copies and stencil rebuilds (made on first need).
struct Tile {
  int x0 = 0, x1 = 0;
  GLuint tex = 0, fbo = 0, rb = 0;
  GLuint stex = 0, sfbo = 0;
};

// A build of the present program and its uniforms.
struct PresentProg {
  GLuint prog = 0;
  GLint tex = -1, uv = -1, expand = -1, keep_alpha = -1, sharp = -1, tex_size = -1, sharp_scale = -1;
  GLint scanline = -1, scanline_strength = -1, scanline_lines = -1, scanline_scale = -1;
};

struct DrawProg {
  GLuint prog = 0;
  GLint size = -1, vram = -1, pass = -1, aoff = -1, origin = -1, zbias = -1, mark = -1, dither = -1, dscale = -1;
  GLint aniso = -1;
};

struct Gl {
  SDL_Window* win = nullptr;
  SDL_GLContext ctx = nullptr;
  int raster_ok = 0;
  int vendor_nvidia = 0;
  int req_scale = 1, hr_scale = 1, out_scale = 1;
  int gl_max_dim = 0;
  uint64_t vram_budget = 0;
  int clamp_reason = 0;
  int scale_alloc_retries = 0;
  // High-resolution window mode: VRAM at 1x, the displayed columns again
  // at out_scale in tiles.
  int hiw = 0;
  Tile tiles[kHiwMaxTiles];
  int ntiles = 0;
  uint64_t hiw_grows = 0;
  int hiw_refused_logged = 0;
  int hiw_last_x0 = 0, hiw_last_x1 = 0;

  GLuint hr_tex = 0, hr_rb = 0, hr_fbo = 0;
  GLuint scratch_tex = 0, scratch_fbo = 0;
  GLuint raw_tex = 0, raw_fbo = 0;
  GLuint present_tex = 0;
  int present_tex_w = 0, present_tex_h = 0;
  GLuint overlay_tex = 0;
  int overlay_w = 0, overlay_h = 0;
  // The draw program per feature set (gl_programs.h), made on first use;
  // draw_prog is the one with every feature, made with the pipeline.
  std::vector<DrawProg> draw_progs;
  int batch_feats = 0;  // the features of the spans queued
  int batch_semi = 0;   // whether any of them is semi-transparent
  GLuint draw_prog = 0, blit_prog = 0, upload_prog = 0, pack_prog = 0, stencil_prog = 0;
  // The present program, plain and with the chroma smoothing of movie
  // pictures; pres is the one the next present draws with.
  PresentProg present_plain, present_chroma;
  const PresentProg* pres = &present_plain;
  GLuint resample_prog = 0, words_prog = 0;
  GLint w_size = -1, w_rect = -1, w_at = -1, w_src = -1;
  GLint r_old = -1, r_new = -1, r_off = -1, r_src_off = -1, r_src = -1;
  GLuint draw_vao = 0, draw_vbo = 0, empty_vao = 0;
  // Uniform locations.
  GLint b_origin = -1, u_origin = -1;
  GLint b_size = -1, b_rect = -1, b_src = -1, b_dst = -1, b_srcxy = -1, b_div = -1, b_stp = -1, b_maskset = -1;
  GLint k_hr = -1, k_scale = -1;
  GLint u_size = -1, u_rect = -1, u_words = -1, u_div = -1, u_stp = -1;
  GLint s_src = -1;

  uint16_t* vram = nullptr;   // the CPU copy (the GPU core's buffer)

  // Draw state.
  int semi_en = 0, semi_mode = 0;
  int mask_set = 0, mask_check = 0;
  uint32_t tw_word = 0;
  int mod_r = 128, mod_g = 128, mod_b = 128, mod_raw = 0;  // 8-bit, 128 neutral
  int persp_valid = 0;
  float persp_q[3] = {};
  int precise_valid = 0;
  int precise_x16[3] = {}, precise_y16[3] = {};
  int depth_valid = 0;
  float depth_sz[3] = {};
  // Projected triangles: the exact texel coordinates of the next textured
  // triangle's vertices.
  int proj_uv_valid = 0;
  float proj_u[3] = {}, proj_v[3] = {};
  int dither_bit = 0;
  int tex_filter = 0;
  int area_x1 = 0, area_y1 = 0, area_x2 = 1023, area_y2 = 511;
  int accurate_blend = 1, dither_mode = 1;
  // The filter of CPU pictures (movies): 0 nearest, 1 bilinear, 2 sharp
  // bilinear, 3 bicubic; the last two only while smoothing is asked.
  int fmv_filter_cfg = 0;
  // Chroma smoothing of 24-bit movie frames, and the frames drawn with it.
  int fmv_chroma = 0;
  uint64_t fmv_chroma_frames = 0;
  // The CRT scanlines over the console's picture and their depth (0..1).
  int scanline_on = 0;
  float scanline_strength = 0.5f;
  // Texture level of detail and the samples along a footprint's long axis.
  int tex_lod = 0, tex_aniso = 1;
  // Batching across texture-window changes: the window travels with each
  // primitive, so a change need not end the batch; off, it does.
  int texwin_batching = 1;
  std::atomic<uint64_t> batches{0};  // batches drawn
  // The artwork drawn around the VRAM picture (0 none).
  GLuint bezel_tex = 0;

  // Coherence.
  int gpu_dirty = 0;
  Rect cpu_dirty, pack_dirty, stencil_stale;
  int cpu_auth_dual = 0;
  // Texture replacement holds authority: the CPU copy gets the console's
  // exact pixels (the software rasteriser in its faithful mode) and the
  // words textures sample come from it.
  int hd_native = 0;
  // A 24-bit (movie) display: its frames reach only the CPU copy, which is
  // the authority meanwhile; the band they covered is uploaded when the
  // display leaves 24-bit.
  int d24_skip = 0;
  Rect d24_band;
  std::vector<Rect> uploads;

  // Batch.
  BatchKey key;
  SpanBatch batch;
  SpanBatch tile_batch;  // the same primitives at the tiles' scale
  SpanBatch wide_batch;  // and translated into the current wide surface
  std::vector<Prim> quad_verts;  // a batch's primitives as six vertices each
  GLuint row_buf = 0, row_tex = 0;
  GLuint words_buf = 0, words_tex = 0;  // the queued CPU writes' words
  std::vector<uint16_t> words;
  int upload_open = 0;  // a CPU-to-VRAM transfer under way opened without a read-back
  std::vector<uint16_t> kept_words;
  size_t max_texels = 0;  // texels a buffer texture can address
  size_t max_rows = 0;    // row records the row table can hold

  std::atomic<uint64_t> swaps{0};  // counted on the thread that swaps
  uint64_t coh_seq = 0;
  std::vector<GlCoherenceEvent> coh_ring;

  // Dynamic and live internal resolution.
  int dyn_on = 0;       // the player's switch
  int alloc_scale = 0;  // the ceiling; 0 while not armed
  int dyn_pending = 0;  // a step waiting for the next present
  GlDynresStats dyn_stats{};
  std::atomic<uint64_t> swap_ticks{0}, swap_n{0};
  uint64_t picture_presents = 0;
  int gl_max_dim_or_any() const { return gl_max_dim > 0 ? gl_max_dim : 1 << 30; }
};

inline Gl g;

constexpr size_t kCohRing = 65536;
constexpr size_t kMaxQueuedUploads = 64;

inline void coh_record(int kind, int x0, int y0, int x1, int y1) {
  if (g.coh_ring.empty()) g.coh_ring.resize(kCohRing);
  GlCoherenceEvent& e = g.coh_ring[g.coh_seq % kCohRing];
  e.frame = host_frame_now();
  e.kind = static_cast<uint8_t>(kind);
  e.x0 = static_cast<int16_t>(x0), e.y0 = static_cast<int16_t>(y0);
  e.x1 = static_cast<int16_t>(x1), e.y1 = static_cast<int16_t>(y1);
  ++g.coh_seq;
}

inline bool cpu_authority() { return g.cpu_auth_dual != 0 || g.hd_native != 0 || g.d24_skip != 0; }

// Around a software call: under texture-replacement authority the software
// rasteriser ignores sub-pixel, perspective and filter set-ups.
struct Faithful {
  int prev = -1;
  Faithful() {
    if (!g.hd_native) return;
    prev = sw_faithful_authority();
    sw_set_faithful_authority(1);
  }
  ~Faithful() {
    if (prev >= 0) sw_set_faithful_authority(prev);
  }
};

// A write on the GPU surfaces over the native rectangle (inclusive).
inline void note_gpu_write(int x0, int y0, int x1, int y1) {
  rect_add(g.pack_dirty, x0, y0, x1, y1);
  if (cpu_authority()) return;
  rect_add(g.cpu_dirty, x0, y0, x1, y1);
  g.gpu_dirty = 1;
}

GLuint link(const char* vs_text, const char* fs_text, bool dual_source, const char* fs_head = nullptr);
GLuint make_tex(int w, int h, GLint internal, GLenum format, GLenum type);
bool make_fbo(GLuint* fbo, GLuint tex, GLuint rb);
const DrawProg& draw_program(int feats);

inline void drain_errors() {
  for (int i = 0; i < 32 && p_glGetError() != GL_NO_ERROR; ++i) {
  }
}

void stream_data(GLenum target, size_t bytes, const void* data);

inline int surf_w() { return 1024 * g.hr_scale; }
inline int surf_h() { return 512 * g.hr_scale; }

inline void bind_target(GLuint fbo, int w, int h) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  p_glViewport(0, 0, w, h);
}

void stencil_write(int ref, int check);

inline void stencil_off() {
  p_glStencilMask(0xFF);
  cap_stencil(false);
}

// A surface drawn on: the VRAM surface, or one window tile. Spans and
// rectangles are given in whole-surface pixels at `scale`; the target's
// first column is column ox of that whole surface.
struct Target {
  GLuint fbo;
  int w, h, ox, scale;
};
inline Target main_target() { return Target{g.hr_fbo, surf_w(), surf_h(), 0, g.hr_scale}; }
inline Target tile_target(const Tile& t) {
  const int s = g.out_scale;
  return Target{t.fbo, (t.x1 - t.x0) * s, 512 * s, t.x0 * s, s};
}

void flush_batch();
void snapshot_to_scratch(int x, int y, int w, int h);
void stencil_from_scratch(GLuint scratch, int sx, int sy, int sw, int sh);
void rebuild_stencil();

// Advanced whenever the 16-bit words target changes (queued CPU words
// written, drawing packed): snapshots with one epoch hold the same words.
inline uint64_t g_raw_epoch = 1;

void pack();

void blit_into(const Target& t, GLuint src, int div, int dst_x, int dst_y, int src_x, int src_y, int x0, int y0, int x1,
               int y1, int mask_set, int mask_check);

inline void blit_into_surface(GLuint src, int div, int dst_x, int dst_y, int src_x, int src_y, int x0, int y0, int x1,
                              int y1, int mask_set, int mask_check) {
  blit_into(main_target(), src, div, dst_x, dst_y, src_x, src_y, x0, y0, x1, y1, mask_set, mask_check);
}

bool tile_scratch(Tile& t);
void tile_snapshot(const Tile& t, int x0, int y0, int x1, int y1);

inline HiwSpan tile_span(int i) { return HiwSpan{g.tiles[i].x0, g.tiles[i].x1}; }

const Tile* hiw_ensure(int x0, int x1);
void fill_tiles(int px, int py, int cols, int rows);

struct CopyPiece {
  int sx, sy, dx, dy, w, h;
};

void copy_tiles(const CopyPiece* pieces, int n);
void flush_uploads();
void queue_upload(int x, int y, int w, int h);
void ensure_cpu();
int depth24_policy();

inline void glb_display_mode_changed() { depth24_policy(); }

bool d24_skips_transfer(int x, int y, int w, int h);
int read_hires(int x, int y, int w, int h, uint32_t* out, int pitch_pixels);
void install_bind_redirect();
bool allocate_surfaces();
bool build_programs();
void build_vertex_arrays();

}  // namespace gl_renderer_internal
