// The OpenGL renderer: context and surfaces, the backend table, drawing,
// VRAM coherence with the CPU copy, readback and presentation.
//
// Authority: the GPU surfaces hold the truth for everything drawn, filled or
// copied on them; the CPU copy holds the truth for what the CPU wrote until
// the upload queue applies it. Every GPU-side write grows the readback
// rectangle; anything that reads the CPU copy reads it back first. In dual
// raster the software rasteriser also draws every primitive into the CPU
// copy, which then stays the authority and nothing is read back.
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

namespace tav_gl {
#define TAV_GL_DECLARE(type, name) type p_##name = nullptr;
TAV_GL_FUNCS(TAV_GL_DECLARE)
TAV_GL_OPTIONAL_FUNCS(TAV_GL_DECLARE)
#undef TAV_GL_DECLARE
}  // namespace tav_gl

using namespace tav_gl;

namespace {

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

// --- state ----------------------------------------------------------------------

struct Rect {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool valid = false;
};

// Grows r by the rectangle clamped to VRAM; an empty result changes nothing.
void rect_add(Rect& r, int x0, int y0, int x1, int y1) {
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

bool rects_meet(const Rect& r, int x0, int y0, int x1, int y1) {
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
// Rows a primitive's quad takes at most: a triangle's box holds about as
// many pixels outside it as inside, bands of eight rows few (the pixels
// outside cost a fragment each, a band a little set-up).
constexpr size_t kBandRows = 8;
uint64_t g_walk = 0;  // the row walk under way (triangle_spans), 0 none
uint64_t g_walks = 0;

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

Gl g;

constexpr size_t kCohRing = 65536;
constexpr size_t kMaxQueuedUploads = 64;

void coh_record(int kind, int x0, int y0, int x1, int y1) {
  if (g.coh_ring.empty()) g.coh_ring.resize(kCohRing);
  GlCoherenceEvent& e = g.coh_ring[g.coh_seq % kCohRing];
  e.frame = host_frame_now();
  e.kind = static_cast<uint8_t>(kind);
  e.x0 = static_cast<int16_t>(x0), e.y0 = static_cast<int16_t>(y0);
  e.x1 = static_cast<int16_t>(x1), e.y1 = static_cast<int16_t>(y1);
  ++g.coh_seq;
}

bool cpu_authority() { return g.cpu_auth_dual != 0 || g.hd_native != 0 || g.d24_skip != 0; }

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
void note_gpu_write(int x0, int y0, int x1, int y1) {
  rect_add(g.pack_dirty, x0, y0, x1, y1);
  if (cpu_authority()) return;
  rect_add(g.cpu_dirty, x0, y0, x1, y1);
  g.gpu_dirty = 1;
}

// --- programs and objects ---------------------------------------------------------

GLuint compile(GLenum kind, const char* text, const char* head = nullptr) {
  GLuint s = p_glCreateShader(kind);
  const char* parts[2] = {head, text};
  if (head) p_glShaderSource(s, 2, parts, nullptr);
  else p_glShaderSource(s, 1, &text, nullptr);
  p_glCompileShader(s);
  GLint ok = 0;
  p_glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    p_glGetShaderInfoLog(s, sizeof log - 1, nullptr, log);
    psx_log_problem("tavrun: GL shader compile failed: %s", log);
    p_glDeleteShader(s);
    return 0;
  }
  return s;
}

GLuint link(const char* vs_text, const char* fs_text, bool dual_source, const char* fs_head = nullptr) {
  GLuint vs = compile(GL_VERTEX_SHADER, vs_text);
  GLuint fs = compile(GL_FRAGMENT_SHADER, fs_text, fs_head);
  if (!vs || !fs) {
    if (vs) p_glDeleteShader(vs);
    if (fs) p_glDeleteShader(fs);
    return 0;
  }
  GLuint p = p_glCreateProgram();
  p_glAttachShader(p, vs);
  p_glAttachShader(p, fs);
  if (dual_source) {
    p_glBindFragDataLocationIndexed(p, 0, 0, "o_col");
    p_glBindFragDataLocationIndexed(p, 0, 1, "o_fac");
  }
  p_glLinkProgram(p);
  p_glDeleteShader(vs);
  p_glDeleteShader(fs);
  GLint ok = 0;
  p_glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    p_glGetProgramInfoLog(p, sizeof log - 1, nullptr, log);
    psx_log_problem("tavrun: GL program link failed: %s", log);
    return 0;
  }
  return p;
}

GLuint make_tex(int w, int h, GLint internal, GLenum format, GLenum type) {
  GLuint t = 0;
  p_glGenTextures(1, &t);
  p_glBindTexture(GL_TEXTURE_2D, t);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  p_glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
  return t;
}

bool make_fbo(GLuint* fbo, GLuint tex, GLuint rb) {
  perf_note_fbo();
  p_glGenFramebuffers(1, fbo);
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  if (rb) p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
  const GLenum status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    psx_log_problem("tavrun: GL FBO incomplete (0x%X)", status);
    return false;
  }
  return true;
}

// The draw program for a feature set: made on first use, its sampler on
// unit 0. A set that does not build is drawn with every feature.
const DrawProg& draw_program(int feats) {
  constexpr int kAll = (1 << tav_gl::kDrawFeatureCount) - 1;
  feats &= kAll;
  if (g.draw_progs.empty()) g.draw_progs.resize(kAll + 1);
  DrawProg& d = g.draw_progs[static_cast<size_t>(feats)];
  if (d.prog) return d;
  std::string head = "#version 330 core\nconst int kRowTexels = " + std::to_string(tav_gl::kRowTexels) + ";\n";
  for (int i = 0; i < tav_gl::kDrawFeatureCount; ++i)
    head += std::string("#define ") + tav_gl::kDrawFeatureNames[i] + ((feats >> i & 1) ? " 1\n" : " 0\n");
  d.prog = link(tav_gl::kDrawVs, tav_gl::kDrawFs, true, head.c_str());
  if (!d.prog) {
    if (feats == kAll) return d;
    psx_log_problem("tavrun: GL draw program for features 0x%X did not build; drawing with every feature", feats);
    d = draw_program(kAll);
    return d;
  }
  auto loc = [&](const char* n) { return p_glGetUniformLocation(d.prog, n); };
  d.size = loc("u_size"), d.vram = loc("u_vram"), d.pass = loc("u_pass"), d.mark = loc("u_mark");
  d.dither = loc("u_dither"), d.dscale = loc("u_dscale"), d.aoff = loc("u_aoff"), d.origin = loc("u_origin");
  d.zbias = loc("u_zbias"), d.aniso = loc("u_aniso");
  p_glUseProgram(d.prog);
  p_glUniform1i(d.vram, 0);
  p_glUniform1i(loc("u_rows"), 1);
  return d;
}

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

void drain_errors() {
  for (int i = 0; i < 32 && p_glGetError() != GL_NO_ERROR; ++i) {
  }
}


// Fills the buffer bound at `target` with fresh storage: the storage it
// had stays with the draws queued on it, so neither waits for the other
// (llvmpipe waits for every queued draw that reads a buffer written over
// in place).
void stream_data(GLenum target, size_t bytes, const void* data) {
  p_glBufferData(target, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_DRAW);
  p_glBufferSubData(target, 0, static_cast<GLsizeiptr>(bytes), data);
}

int surf_w() { return 1024 * g.hr_scale; }
int surf_h() { return 512 * g.hr_scale; }

void bind_target(GLuint fbo, int w, int h) {
  p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  p_glViewport(0, 0, w, h);
}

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

// The mask test alone, stencil left as it is.
void stencil_test_only(int check) {
  cap_stencil(true);
  p_glStencilMask(0);
  p_glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  if (check) p_glStencilFunc(GL_EQUAL, 0, 1);
  else p_glStencilFunc(GL_ALWAYS, 0, 1);
}

void stencil_off() {
  p_glStencilMask(0xFF);
  cap_stencil(false);
}

Rect g_batch_box;
// What the batch's depth triangles cover (native, with a margin): a depth
// triangle that meets it starts a new batch, so that its colour pass is
// tested against their depths.
Rect g_depth_box;

// A surface drawn on: the VRAM surface, or one window tile. Spans and
// rectangles are given in whole-surface pixels at `scale`; the target's
// first column is column ox of that whole surface.
struct Target {
  GLuint fbo;
  int w, h, ox, scale;
};
Target main_target() { return Target{g.hr_fbo, surf_w(), surf_h(), 0, g.hr_scale}; }
Target tile_target(const Tile& t) {
  const int s = g.out_scale;
  return Target{t.fbo, (t.x1 - t.x0) * s, 512 * s, t.x0 * s, s};
}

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

bool tile_scratch(Tile& t);
void tile_snapshot(const Tile& t, int x0, int y0, int x1, int y1);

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

// Advanced whenever the 16-bit words target changes (queued CPU words
// written, drawing packed): snapshots with one epoch hold the same words.
uint64_t g_raw_epoch = 1;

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

void blit_into_surface(GLuint src, int div, int dst_x, int dst_y, int src_x, int src_y, int x0, int y0, int x1, int y1,
                       int mask_set, int mask_check) {
  blit_into(main_target(), src, div, dst_x, dst_y, src_x, src_y, x0, y0, x1, y1, mask_set, mask_check);
}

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

HiwSpan tile_span(int i) { return HiwSpan{g.tiles[i].x0, g.tiles[i].x1}; }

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

struct CopyPiece {
  int sx, sy, dx, dy, w, h;
};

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

void glb_display_mode_changed() { depth24_policy(); }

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

// --- the present thread's side of the renderer -------------------------------------
//
// With the present thread on, the window's picture is drawn into the
// current slot: every bind of framebuffer 0 on the rendering thread lands
// on it. The present thread copies the slot to the window on its own
// context and swaps; fences order the two contexts.

struct PresentSide {
  int want = 0, slots = 3, on = 0;
  SDL_GLContext ctx = nullptr;
  GLenum format = GL_RGBA8;
  GLuint fbo[4] = {}, tex[4] = {}, rb[4] = {};
  int w[4] = {}, h[4] = {}, gen[4] = {};
  int bad[4] = {};  // the slot's framebuffer is incomplete: swap directly
  GLuint pfbo[4] = {};
  int pgen[4] = {};
  int interval = 1;
  int applied_interval = 0;
};
PresentSide pts;
PFNGLBINDFRAMEBUFFERPROC s_real_bind = nullptr;
thread_local int t_present_thread = 0;

GLuint pt_target_fbo();

void APIENTRY bind_redirect(GLenum target, GLuint fbo) {
  if (fbo == 0 && pts.on && !t_present_thread) fbo = pt_target_fbo();
  s_real_bind(target, fbo);
}

void install_bind_redirect() {
  if (p_glBindFramebuffer != bind_redirect) s_real_bind = p_glBindFramebuffer;
  p_glBindFramebuffer = bind_redirect;
}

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
  if (pts.fbo[slot] && pts.w[slot] == w && pts.h[slot] == h) return pts.bad[slot] ? 0 : pts.fbo[slot];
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
  s_real_bind(GL_FRAMEBUFFER, pts.fbo[slot]);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pts.tex[slot], 0);
  p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, pts.rb[slot]);
  pts.bad[slot] = p_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE;
  if (pts.bad[slot]) psx_log_progress("tavrun: present thread: slot FBO incomplete; this slot swaps directly");
  p_glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(old_tex));
  pts.w[slot] = w, pts.h[slot] = h;
  ++pts.gen[slot];
  return pts.bad[slot] ? 0 : pts.fbo[slot];
}

int pt_cb_ctx(void*, int take) {
  if (take) {
    t_present_thread = 1;
    if (SDL_GL_MakeCurrent(g.win, pts.ctx) != 0) return 0;
    pts.applied_interval = -100;
    return 1;
  }
  for (int i = 0; i < 4; ++i) {
    if (pts.pfbo[i]) p_glDeleteFramebuffers(1, &pts.pfbo[i]);
    pts.pfbo[i] = 0, pts.pgen[i] = 0;
  }
  p_glFinish();
  SDL_GL_MakeCurrent(g.win, nullptr);
  t_present_thread = 0;
  return 1;
}

uint64_t pt_cb_present(void*, uint32_t slot, uint64_t fence) {
  if (pts.applied_interval != pts.interval) {
    pts.applied_interval = pts.interval;
    if (SDL_GL_SetSwapInterval(pts.interval) != 0 && pts.interval < 0) SDL_GL_SetSwapInterval(1);
  }
  if (fence) {
    GLsync f = reinterpret_cast<GLsync>(fence);
    p_glWaitSync(f, 0, GL_TIMEOUT_IGNORED);
    p_glDeleteSync(f);
  }
  if (!pts.pfbo[slot]) p_glGenFramebuffers(1, &pts.pfbo[slot]);
  s_real_bind(GL_READ_FRAMEBUFFER, pts.pfbo[slot]);
  if (pts.pgen[slot] != pts.gen[slot]) {
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pts.tex[slot], 0);
    pts.pgen[slot] = pts.gen[slot];
  }
  int w = 0, h = 0;
  window_pixels(&w, &h);
  s_real_bind(GL_DRAW_FRAMEBUFFER, 0);
  p_glDisable(GL_SCISSOR_TEST);
  if (w == pts.w[slot] && h == pts.h[slot]) {
    p_glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  } else {
    p_glViewport(0, 0, w, h);
    p_glClearColor(0, 0, 0, 1);
    p_glClear(GL_COLOR_BUFFER_BIT);
    p_glBlitFramebuffer(0, 0, pts.w[slot], pts.h[slot], 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  }
  const GLsync done = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  SDL_GL_SwapWindow(g.win);
  g.swaps.fetch_add(1);
  return reinterpret_cast<uint64_t>(done);
}

void pt_cb_dispose(void*, uint64_t result) {
  if (result) p_glDeleteSync(reinterpret_cast<GLsync>(result));
}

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

// --- context -----------------------------------------------------------------------------

uint64_t read_budget() {
  const char* v = psx_env_value(PSX_ENV_GL_VRAM_BUDGET_MB);
  constexpr uint64_t kDefault = 2048ull << 20;
  if (!v || !*v) return kDefault;
  uint64_t n = 0;
  for (const char* p = v; *p; ++p) {
    if (*p < '0' || *p > '9') return kDefault;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > 16777216ull) return kDefault;
  }
  return n << 20;
}

void fail_context(const char* why) {
  psx_log_problem("tavrun: GL pipeline init: %s unavailable", why);
  psx_log_problem("tavrun: GL pipeline init failed \xE2\x80\x94 falling back to software renderer");
  SDL_GL_DeleteContext(g.ctx);
  g.ctx = nullptr;
  g.raster_ok = 0;
}

bool allocate_surfaces() {
  for (;;) {
    const int s = g.hr_scale;
    drain_errors();
    g.hr_tex = make_tex(1024 * s, 512 * s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    g.scratch_tex = make_tex(1024 * s, 512 * s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, &g.hr_rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, g.hr_rb);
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
    g.hr_fbo = g.scratch_fbo = g.hr_rb = g.hr_tex = g.scratch_tex = 0;
    if (s <= 1) return false;
    psx_log_problem("tavrun: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx", 1024 * s, 512 * s, s,
                    s - 1);
    ++g.scale_alloc_retries;
    g.hr_scale = g.out_scale = s - 1;
  }
}

void choose_scale() {
  GLint tex = 0, rb = 0, vp[2] = {0, 0};
  p_glGetIntegerv(GL_MAX_TEXTURE_SIZE, &tex);
  p_glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &rb);
  p_glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
  drain_errors();
  int m = 0;
  for (GLint v : {tex, rb, vp[0], vp[1]})
    if (v > 0 && (m == 0 || v < m)) m = v;
  if (const char* v = psx_env_value(PSX_ENV_GL_MAX_DIM)) {
    const int lim = std::atoi(v);
    if (lim > 0 && (m == 0 || lim < m)) m = lim;
  }
  g.gl_max_dim = m;
  g.vram_budget = read_budget();
  int reason = 0;
  int n = g.req_scale;
  if (n > 32) n = 32, reason |= 4;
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
  const bool forced = hw && hw[0] == '1', forbidden = hw && hw[0] == '0';
  if (g.req_scale > 1 && !forbidden) {
    int m = 0;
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

bool build_programs() {
  g.draw_progs.clear();
  g.draw_prog = draw_program((1 << tav_gl::kDrawFeatureCount) - 1).prog;
  g.blit_prog = link(tav_gl::kBlitVs, tav_gl::kBlitFs, false);
  g.upload_prog = link(tav_gl::kBlitVs, tav_gl::kUploadFs, false);
  g.words_prog = link(tav_gl::kBlitVs, tav_gl::kWordsFs, false);
  g.pack_prog = link(tav_gl::kFullVs, tav_gl::kPackFs, false);
  g.stencil_prog = link(tav_gl::kFullVs, tav_gl::kStencilFs, false);
  const auto present = [](PresentProg& pp, const char* head) {
    pp.prog = link(tav_gl::kFullVs, tav_gl::kPresentFs, false, head);
    if (!pp.prog) return false;
    auto at = [&](const char* n) { return p_glGetUniformLocation(pp.prog, n); };
    pp.tex = at("u_tex"), pp.uv = at("u_uv_rect"), pp.expand = at("u_expand"), pp.keep_alpha = at("u_keep_alpha");
    pp.sharp = at("u_sharp"), pp.tex_size = at("u_tex_size"), pp.sharp_scale = at("u_sharp_scale");
    p_glUseProgram(pp.prog);
    p_glUniform1i(pp.tex, 0);
    // The chroma build smooths whenever it draws.
    if (const GLint chroma = at("u_chroma"); chroma >= 0) p_glUniform1i(chroma, 1);
    p_glUseProgram(0);
    return true;
  };
  const bool presents = present(g.present_plain, "#version 330 core\n#define P_CHROMA 0\n") &&
                        present(g.present_chroma, "#version 330 core\n#define P_CHROMA 1\n");
  g.pres = &g.present_plain;
  if (!g.draw_prog || !g.blit_prog || !g.upload_prog || !g.words_prog || !g.pack_prog || !g.stencil_prog ||
      !presents)
    return false;
  auto loc = [](GLuint p, const char* n) { return p_glGetUniformLocation(p, n); };
  g.b_origin = loc(g.blit_prog, "u_origin"), g.u_origin = loc(g.upload_prog, "u_origin");
  g.b_size = loc(g.blit_prog, "u_size"), g.b_rect = loc(g.blit_prog, "u_rect"), g.b_src = loc(g.blit_prog, "u_src");
  g.b_dst = loc(g.blit_prog, "u_dst"), g.b_srcxy = loc(g.blit_prog, "u_srcxy"), g.b_div = loc(g.blit_prog, "u_div");
  g.b_stp = loc(g.blit_prog, "u_stp_pass"), g.b_maskset = loc(g.blit_prog, "u_maskset");
  g.k_hr = loc(g.pack_prog, "u_hr"), g.k_scale = loc(g.pack_prog, "u_scale");
  g.u_size = loc(g.upload_prog, "u_size"), g.u_rect = loc(g.upload_prog, "u_rect");
  g.u_words = loc(g.upload_prog, "u_words"), g.u_div = loc(g.upload_prog, "u_div");
  g.u_stp = loc(g.upload_prog, "u_stp_pass");
  g.w_size = loc(g.words_prog, "u_size"), g.w_rect = loc(g.words_prog, "u_rect"), g.w_at = loc(g.words_prog, "u_at");
  g.w_src = loc(g.words_prog, "u_src");
  g.s_src = loc(g.stencil_prog, "u_src");
  p_glUseProgram(g.blit_prog);
  p_glUniform1i(g.b_src, 0);
  p_glUseProgram(g.pack_prog);
  p_glUniform1i(g.k_hr, 0);
  p_glUseProgram(g.upload_prog);
  p_glUniform1i(g.u_words, 0);
  p_glUseProgram(g.words_prog);
  p_glUniform1i(g.w_src, 1);
  p_glUseProgram(g.stencil_prog);
  p_glUniform1i(g.s_src, 0);
  p_glUseProgram(0);
  return true;
}

void build_vertex_arrays() {
  p_glGenVertexArrays(1, &g.empty_vao);
  p_glGenVertexArrays(1, &g.draw_vao);
  p_glGenBuffers(1, &g.draw_vbo);
  p_glBindVertexArray(g.draw_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, g.draw_vbo);
  const GLsizei stride = sizeof(Prim);
  struct Attr {
    GLuint loc;
    bool integer;
    size_t offset;
  } attrs[] = {{0, true, offsetof(Prim, box)},    {1, true, offsetof(Prim, info)}, {2, true, offsetof(Prim, tex)},
               {3, true, offsetof(Prim, rect)},   {4, true, offsetof(Prim, rectuv)}, {5, true, offsetof(Prim, mod)},
               {6, true, offsetof(Prim, lim)},    {7, false, offsetof(Prim, dep)}, {8, true, offsetof(Prim, ref)}};
  for (const Attr& a : attrs) {
    p_glEnableVertexAttribArray(a.loc);
    const void* off = reinterpret_cast<const void*>(a.offset);
    if (a.integer) p_glVertexAttribIPointer(a.loc, 4, GL_INT, stride, off);
    else p_glVertexAttribPointer(a.loc, 4, GL_FLOAT, GL_FALSE, stride, off);
  }
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
  // The row records, read by texel through a buffer texture.
  p_glGenBuffers(1, &g.row_buf);
  p_glGenTextures(1, &g.row_tex);
  p_glBindBuffer(GL_TEXTURE_BUFFER, g.row_buf);
  p_glBufferData(GL_TEXTURE_BUFFER, sizeof(RowRec), nullptr, GL_STREAM_DRAW);
  p_glBindTexture(GL_TEXTURE_BUFFER, g.row_tex);
  p_glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32I, g.row_buf);
  p_glBindTexture(GL_TEXTURE_BUFFER, 0);
  p_glBindBuffer(GL_TEXTURE_BUFFER, 0);
  p_glGenBuffers(1, &g.words_buf);
  p_glGenTextures(1, &g.words_tex);
  p_glBindBuffer(GL_TEXTURE_BUFFER, g.words_buf);
  p_glBufferData(GL_TEXTURE_BUFFER, 2, nullptr, GL_STREAM_DRAW);
  p_glBindTexture(GL_TEXTURE_BUFFER, g.words_tex);
  p_glTexBuffer(GL_TEXTURE_BUFFER, GL_R16UI, g.words_buf);
  p_glBindTexture(GL_TEXTURE_BUFFER, 0);
  p_glBindBuffer(GL_TEXTURE_BUFFER, 0);
  GLint texels = 0;
  p_glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
  g.max_texels = static_cast<size_t>(std::max(texels, 65536));
  g.max_rows = g.max_texels / tav_gl::kRowTexels;
}

}  // namespace

extern "C" {

const GpuBackendOps* gl_backend_get(void) { return tav_gl::rth_on() ? tav_gl::threaded_backend() : &kGlBackend; }

void configure_core_gl_context_attributes(void) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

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
  if (!load_entry_points()) {
    fail_context("entry points");
    return 0;
  }
  install_bind_redirect();
  cap_reset();
  p_glDisable(GL_DEPTH_TEST);
  p_glDisable(GL_CULL_FACE);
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
  ++g_raw_epoch;
  bind_target(g.hr_fbo, surf_w(), surf_h());
  p_glDisable(GL_SCISSOR_TEST);
  p_glClearColor(0, 0, 0, 0);
  p_glClearStencil(0);
  p_glStencilMask(0xFF);
  p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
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
  g.alloc_scale = g.dyn_on && !g.cpu_auth_dual && !g.hiw && g.hr_scale >= 2 ? g.hr_scale : 0;
  // The GPU core may have lent its buffer to the software backend before
  // this backend was selected: take it now, or the surfaces would start
  // empty and stay so until the core's next reset.
  if (!g.vram && gpu_get_vram()) {
    g.vram = gpu_get_vram();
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
    SDL_GL_MakeCurrent(g.win, g.ctx);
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
  g.hr_tex = g.hr_rb = g.hr_fbo = g.scratch_tex = g.scratch_fbo = g.raw_tex = g.raw_fbo = 0;
  tav_gl::wide_context_lost();
  g.wide_batch.clear();
  g.present_tex = g.overlay_tex = g.bezel_tex = 0;
  g.present_tex_w = g.present_tex_h = g.overlay_w = g.overlay_h = 0;
  g.draw_progs.clear();
  g.draw_prog = g.blit_prog = g.upload_prog = g.pack_prog = g.stencil_prog = 0;
  g.present_plain = g.present_chroma = PresentProg{};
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
int gl_renderer_scale(void) { return tav_gl::rth_on() ? tav_gl::rth_mirror_scale() : g.out_scale; }
int gl_renderer_scale_clamp_reason(void) { return g.clamp_reason; }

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

int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int capacity, int* out_w, int* out_h) {
  tav_gl::rth_take("read_display_hires");
  if (!g.raster_ok || !out || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return 0;
  const int s = g.out_scale;
  const int64_t need = static_cast<int64_t>(w) * s * h * s;
  if (capacity < need) return 0;
  const int n = read_hires(x, y, w, h, out, w * s);
  if (out_w) *out_w = w * s;
  if (out_h) *out_h = h * s;
  return n;
}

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
    if (i < 0 || g.hiw_last_x1 <= g.hiw_last_x0) i = 0;
    const Tile& t = g.tiles[i];
    out->tile_x0 = t.x0;
    out->tile_cols = t.x1 - t.x0;
    out->tile_w = (t.x1 - t.x0) * g.out_scale;
    out->tile_h = 512 * g.out_scale;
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
  if (g.ctx) flush_batch();
  g.tex_lod = enable != 0;
  g.tex_aniso = anisotropy;
}
int gl_renderer_texture_lod(void) { return g.tex_lod; }
int gl_renderer_anisotropy(void) { return g.tex_aniso; }

int gl_renderer_set_texture_window_batching(int on) {
  tav_gl::rth_take("texture_window_batching");
  g.texwin_batching = on != 0;
  return g.texwin_batching;
}
int gl_renderer_texture_window_batching(void) { return g.texwin_batching; }
uint64_t gl_renderer_batch_count(void) { return g.batches.load(std::memory_order_relaxed); }

void gl_renderer_set_fmv_chroma(int on) {
  tav_gl::rth_take("fmv_chroma");
  g.fmv_chroma = on != 0;
}
int gl_renderer_fmv_chroma(void) { return g.fmv_chroma; }
uint64_t gl_renderer_fmv_chroma_frames(void) { return g.fmv_chroma_frames; }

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
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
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

int gl_renderer_set_pgxp_depth(int enable) {
  tav_gl::rth_take("set_pgxp_depth");
  flush_batch();
  tav_gl::depth_request_clear(0, false);
  tav_gl::pgxp_render().depth = enable != 0;
  g.depth_valid = 0;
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
  tav_gl::pgxp_render().threshold = threshold;
}

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
  tav_gl::rth_take("pgxp_depth_clear_reasons");
  if (!out) return;
  for (int i = 0; i < 5; ++i) out[i] = tav_gl::depth_book().reason[i];
}

void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
  tav_gl::rth_take("pgxp_render_stats");
  const tav_gl::DepthBook& b = tav_gl::depth_book();
  if (depth_tris) *depth_tris = b.tris;
  if (depth_clears) *depth_clears = b.clears;
  if (seam_tris) *seam_tris = b.seam_tris;
}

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
                     int smooth, int expand, int sharp = 0, int src_w = 0, int src_h = 0, bool framed = false) {
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glViewport(0, 0, ww, wh);
  p_glDisable(GL_SCISSOR_TEST);
  p_glClearColor(0, 0, 0, 1);
  p_glClear(GL_COLOR_BUFFER_BIT);
  const bool fills = dst_x <= 0 && dst_y <= 0 && dst_x + dst_w >= ww && dst_y + dst_h >= wh;
  if (framed && g.bezel_tex && !fills) tav_gl::draw_texture_rect(g.bezel_tex, 0, 0, 1, 1, 0, 0, ww, wh, 1, 0);
  tav_gl::draw_texture_rect(tex, u0, v0, u1, v1, dst_x, dst_y, dst_w, dst_h, smooth, expand, sharp, src_w, src_h);
}

// The wide surface of display buffer display_x over the rectangle. Without
// one: 0, or with fallback the display's 4:3 columns from VRAM over the
// same rectangle (the render thread, whose caller has moved on).
int present_wide_impl(int display_x, int y, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth,
                      bool fallback) {
  if (!g.raster_ok || h <= 0) return 0;
  {
    const tav_gl::WideState& ws = tav_gl::wide_state();
    if (tav_gl::stereo_present(ws.w - 2 * ws.off, h)) return 1;
  }
  int tw = 0, th = 0;
  GLuint fbo = 0, rb = 0;
  const GLuint tex = tav_gl::wide_present_texture(display_x, &tw, &th, &fbo, &rb);
  if (!tex) {
    if (!fallback) return 0;
    const tav_gl::WideState& w = tav_gl::wide_state();
    const int inner = w.w - 2 * w.off;
    if (inner <= 0) return tav_gl::present_blank_direct();
    return tav_gl::present_vram_direct(display_x, y, inner, h, dst_x, dst_y, dst_w, dst_h, smooth);
  }
  perf_present_enter();
  gpu_fmv_hd_reset_tracking();
  tav_gl::depth_request_clear(4, true);
  const int k = std::max(th / 512, 1);
  y = std::clamp(y, 0, 511), h = std::min(h, 512 - y);
  present_texture(tex, 0.0f, static_cast<float>(y) / 512.0f, 1.0f, static_cast<float>(y + h) / 512.0f, dst_x, dst_y,
                  dst_w, dst_h, smooth, 1);
  tav_gl::postfx_note_source(fbo, rb, tw, th, 0, y * k, tw, (y + h) * k);
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  tav_gl::postfx_present(dst_x, wh - dst_y - dst_h, dst_w, dst_h);
  pres_record(0, display_x, y, tw / k, h, dst_x, wh - dst_y - dst_h, dst_w, dst_h, fbo, tw / 2, (y + h / 2) * k);
  int lx = dst_x, ly = wh - dst_y - dst_h, lw = dst_w, lh = dst_h;
  tav_gl::local_pair_present_shared(&lx, &ly, &lw, &lh);
  tav_gl::xr_note_presented(lx, ly, lw, lh);
  perf_present_exit(1);
  return 1;
}

}  // namespace

int gl_renderer_present_vram(int x, int y, int w, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth) {
  if (!g.raster_ok || w <= 0 || h <= 0) return 0;
  if (tav_gl::rth_record_present_vram(x, y, w, h, dst_x, dst_y, dst_w, dst_h, smooth)) return 1;
  return tav_gl::present_vram_direct(x, y, w, h, dst_x, dst_y, dst_w, dst_h, smooth);
}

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
  if (g.pres->sharp < 0) return;
  if (mode <= 0 || src_w <= 0 || src_h <= 0) {
    p_glUniform1i(g.pres->sharp, 0);
    return;
  }
  p_glUniform1i(g.pres->sharp, mode);
  p_glUniform2f(g.pres->tex_size, static_cast<float>(src_w), static_cast<float>(src_h));
  p_glUniform2f(g.pres->sharp_scale, static_cast<float>(dst_w) / static_cast<float>(src_w),
                static_cast<float>(dst_h) / static_cast<float>(src_h));
}

}  // namespace

void tav_gl::draw_texture_rect(GLuint tex, float u0, float v0, float u1, float v1, int dst_x, int dst_y, int dst_w,
                               int dst_h, int smooth, int expand, int sharp, int src_w, int src_h) {
  if (dst_w <= 0 || dst_h <= 0) return;
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glDisable(GL_SCISSOR_TEST);
  p_glViewport(dst_x, wh - dst_y - dst_h, dst_w, dst_h);
  p_glUseProgram(g.pres->prog);
  p_glUniform4f(g.pres->uv, u0, v0, u1, v1);
  p_glUniform1i(g.pres->expand, expand);
  p_glUniform1i(g.pres->keep_alpha, 0);
  present_set_sharp(sharp, src_w, src_h, dst_w, dst_h);
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, tex);
  const GLint filter = smooth ? GL_LINEAR : GL_NEAREST;
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  p_glBindVertexArray(g.empty_vao);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(0);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  present_set_sharp(0, 0, 0, 0, 0);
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
  flush_batch();
  tav_gl::depth_request_clear(4, true);
  flush_uploads();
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
  int probe_x = (w / 2 + x) * g.hr_scale, probe_y = (h / 2 + y) * g.hr_scale;
  if (t) {
    probe_fbo = t->fbo;
    probe_x = (w / 2 + x - t->x0) * g.out_scale, probe_y = (h / 2 + y) * g.out_scale;
    g.hiw_last_x0 = x, g.hiw_last_x1 = x + w;
    const float tw = static_cast<float>(t->x1 - t->x0);
    present_texture(t->tex, static_cast<float>(x - t->x0) / tw, static_cast<float>(y) / 512.0f,
                    static_cast<float>(x + w - t->x0) / tw, static_cast<float>(y + h) / 512.0f, dst_x, dst_y, dst_w,
                    dst_h, smooth, 1, 0, 0, 0, true);
  } else {
    present_texture(g.hr_tex, static_cast<float>(x) / 1024.0f, static_cast<float>(y) / 512.0f,
                    static_cast<float>(x + w) / 1024.0f, static_cast<float>(y + h) / 512.0f, dst_x, dst_y, dst_w,
                    dst_h, smooth, 1, 0, 0, 0, true);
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
    if (gpu_fmv_hd_lookup(pixels, w, h, w, &c, &hd) && hd.width <= g.gl_max_dim_or_any() && hd.height <= g.gl_max_dim_or_any()) {
      upload_picture(g.present_tex, g.present_tex_w, g.present_tex_h, hd.pixels, hd.width, hd.height, GL_RGBA);
      present_texture(g.present_tex, 0, 0, 1, 1, dst_x, dst_y, dst_w, dst_h, 1, 0);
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
    g.pres = &g.present_chroma;
    ++g.fmv_chroma_frames;
  }
  present_texture(g.present_tex, 0, 0, 1, 1, dst_x, dst_y, dst_w, dst_h, filter >= 1, 0, filter - 1, w, h);
  g.pres = &g.present_plain;
  record_window_present(2, w, h, dst_x, dst_y, dst_w, dst_h);
  return 1;
}

void gl_renderer_set_fmv_filter(int filter) {
  if (filter < 0 || filter > 3) return;
  if (tav_gl::rth_record_fmv_filter(filter)) return;
  tav_gl::set_fmv_filter_direct(filter);
}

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
  p_glViewport(x, wh - y - h, w, h);
  p_glUseProgram(g.pres->prog);
  p_glUniform4f(g.pres->uv, 0, 0, 1, 1);
  p_glUniform1i(g.pres->expand, 0);
  p_glUniform1i(g.pres->keep_alpha, 1);
  cap_blend(true);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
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
  if (!g.raster_ok || !rgb || w <= 0 || h <= 0 || static_cast<int64_t>(w) * h * 3 > capacity) return 0;
  tav_gl::rth_take("read_window");
  std::vector<uint8_t> rows(static_cast<size_t>(w) * h * 3);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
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

void gl_renderer_set_swap_interval(int n) {
  tav_gl::rth_take("set_swap_interval");
  if (psx_present_vsync_disabled()) n = 0;
  pts.interval = n;
  if (g.ctx && !pts.on && SDL_GL_SetSwapInterval(n) != 0 && n < 0) {
    SDL_GL_SetSwapInterval(1);
    pts.interval = 1;
  }
}

int gl_renderer_get_swap_interval(void) {
  tav_gl::rth_take("get_swap_interval");
  if (!g.ctx) return -2;
  if (pts.on) return pts.interval;
  return SDL_GL_GetSwapInterval();
}

void gl_renderer_set_present_thread(int on, int slots) {
  pts.want = on != 0;
  pts.slots = std::clamp(slots, 2, 4);
}

int gl_renderer_present_thread_active(void) { return pts.on; }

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

void present_thread_begin() {
  if (!pts.want || pts.on || !g.win || !g.ctx) return;
  s_real_bind(GL_FRAMEBUFFER, 0);
  drain_errors();
  GLint alpha = 8;
  p_glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
  pts.format = p_glGetError() != GL_NO_ERROR || alpha >= 1 ? GL_RGBA8 : GL_RGB8;
  pts.interval = SDL_GL_GetSwapInterval();
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
  pts.ctx = SDL_GL_CreateContext(g.win);
  SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
  if (!pts.ctx) {
    psx_log_progress("tavrun: present thread: shared context failed (%s); swaps stay on the render thread",
                     SDL_GetError());
    SDL_GL_MakeCurrent(g.win, g.ctx);
    return;
  }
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
  pts.on = 1;
  psx_log_progress("tavrun: present thread on (%d slots)", pts.slots);
}

void present_thread_end() {
  if (!pts.ctx) return;
  p_glFlush();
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
    if (slot >= 0 && pt_target_fbo() && !pts.bad[slot]) {
      const GLsync fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
      p_glFlush();
      uint64_t prev = 0;
      if (pt_submit(reinterpret_cast<uint64_t>(fence), &prev, nullptr) >= 0) {
        if (prev) {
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
      s_real_bind(GL_READ_FRAMEBUFFER, pts.fbo[slot]);
      s_real_bind(GL_DRAW_FRAMEBUFFER, 0);
      p_glDisable(GL_SCISSOR_TEST);
      p_glBlitFramebuffer(0, 0, pts.w[slot], pts.h[slot], 0, 0, pts.w[slot], pts.h[slot], GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
      s_real_bind(GL_FRAMEBUFFER, 0);
    }
  }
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

const GpuBackendOps* direct_backend() { return &kGlBackend; }
SDL_Window* window() { return g.win; }
SDL_GLContext context() { return g.ctx; }
int raster_ok() { return g.raster_ok; }
int out_scale() { return g.out_scale; }
int cpu_auth_dual() { return g.cpu_auth_dual; }
uint16_t* cpu_vram() { return g.vram; }

void bind_cpu_vram(uint16_t* vram) {
  g.vram = vram;
  if (vram) sw_renderer_rebind_vram(vram);
}

// --- render passes (gl_render_pass.cpp) ---
GLuint raw_fbo() { return g.raw_fbo; }
int hd_native_authority() { return g.hd_native; }
bool make_framebuffer(GLuint* fbo, GLuint tex, GLuint rb) { return make_fbo(fbo, tex, rb); }
GLuint make_texture(int w, int h, GLint internal, GLenum format, GLenum type) {
  const GLuint t = make_tex(w, h, internal, format, type);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

namespace {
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
void draw_area_rows(int* y1, int* y2) { *y1 = g.area_y1, *y2 = g.area_y2; }
int mask_check_on() { return g.mask_check; }
void stencil_from_alpha(GLuint tex, int x, int y, int w, int h) { stencil_from_scratch(tex, x, y, w, h); }

GLuint link_program(const char* vs, const char* fs) { return link(vs, fs, false); }
GLuint empty_vao() { return g.empty_vao; }
uint64_t raw_epoch() { return g_raw_epoch; }
void raw_make_current() {
  flush_batch();
  flush_uploads();
  pack();
}
GLuint raw_texture() { return g.raw_tex; }
int d24_skipping() { return g.d24_skip; }

void gl_flush() {
  if (p_glFlush) p_glFlush();
}

}  // namespace tav_gl
