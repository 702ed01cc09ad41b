// The presentation-GPU interface: snapshots of the 16-bit words target
// (R16UI copies, shared while VRAM has not changed), and the re-rendering
// of a provider's triangles against them into an output target of
// 1024 x 512 at the output scale, read back as RGBA or PNG.
#include "gl/gl_pgpu.h"

#include <GL/glcorearb.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/png_writer.h"
#include "gl/gl_render_pass.h"
#include "gl/gl_renderer.h"
#include "gl_funcs.h"
#include "gl_internal.h"
#include "gl_wide_internal.h"

namespace {

using namespace tav_gl;

// One VRAM copy and its holders. Dropping to 0 holders keeps the texture, id and epoch, so the
// entry can be shared again while VRAM is unchanged, or refilled without new GL objects.
struct PgpuSnapshotEntry {
  uint64_t id = 0, epoch = 0;
  GLuint tex = 0, fbo = 0;
  int32_t count = 0;  // 0 free, -1 pinned, else holders
  int32_t spare = 0;
};
static_assert(sizeof(PgpuSnapshotEntry) == 32, "snapshot entry");
// Callers pass these two as arrays, so a change of size would shift each element after the first;
// the build stops instead.
static_assert(sizeof(PgpuDrawState) == 48, "draw state");
static_assert(sizeof(PgpuPrimitive) == 160, "primitive");

// Ordinary snapshots and history snapshots have separate pools, so one kind cannot use up the
// other's entries. A filled entry takes 1024 * 512 * 2 bytes, 1 MiB, or 80 MiB if both pools fill
// up.
PgpuSnapshotEntry s_pgpu_versions[16];
PgpuSnapshotEntry s_pgpu_history[64];
// Starts at 1 because 0 means no snapshot. It is not reset when the context goes, so an id from
// before never matches a later entry.
uint64_t s_pgpu_next_id = 1;

GLuint s_pgpu_color = 0, s_pgpu_stencil = 0, s_pgpu_fbo = 0;
int s_pgpu_scale = 0;
// 1 once a render has completed into the current target, 0 again when the target is replaced or
// the context goes.
int s_pgpu_output = 0;
// Raised by each render and each new target, so a holder of an older number can tell that its
// picture is gone.
uint64_t s_pgpu_output_version = 1;
// Placed behind the last render's commands; psx_presentation_gpu_output_ready polls it.
GLsync s_pgpu_output_fence = nullptr;

GLuint s_pgpu_geo_prog = 0, s_pgpu_tex_prog = 0;
GLuint s_pgpu_geo_vao = 0, s_pgpu_geo_vbo = 0, s_pgpu_tex_vao = 0, s_pgpu_tex_vbo = 0;
GLint s_pgpu_maskset = -1, s_pgpu_semimode = -1, s_pgpu_semipass = -1;
// A failed build is remembered so that it is not repeated on each render; pgpu_context_lost clears
// both flags.
int s_pgpu_ready = 0, s_pgpu_init_failed = 0;

PgpuProvider s_pgpu_provider = nullptr;
void* s_pgpu_provider_user = nullptr;
std::atomic<int> s_pgpu_pending_captures{0}, s_pgpu_pending_history{0};
void (*s_pgpu_history_preserve)(void) = nullptr;

// The gate for work on the GPU objects: a usable context and renderer, and no render pass open,
// whose state this code would disturb.
bool pgpu_available() {
  if (!context() || !raster_ok() || !gl_renderer_ready()) return false;
  return !d24_skipping() && !gl_renderer_pass_active();
}

// The GL state the interface touches, saved and put back.
struct GlState {
  GLint draw_fbo = 0, read_fbo = 0, prog = 0, vao = 0, abo = 0, active = 0, tex[3] = {}, vp[4] = {}, sc[4] = {};
  GLint bsrc = 0, bdst = 0, basrc = 0, badst = 0, beq = 0, beqa = 0, pack_buf = 0, unpack_buf = 0, pack_row = 0,
        pack_align = 4, rb = 0, sfunc = 0, sref = 0, svmask = 0, swmask = 0, sfail = 0, szfail = 0, szpass = 0;
  GLfloat clear[4] = {}, bcol[4] = {};
  GLint cmask[4] = {}, dmask = 0, sclear = 0;
  GLboolean en[7] = {};
};
// Runs parallel to GlState::en. Blend and stencil must stay first, because pgpu_state_restore
// handles those two through their helpers and loops over the rest from index 2.
const GLenum kCaps[7] = {GL_BLEND,     GL_STENCIL_TEST,     GL_DEPTH_TEST,       GL_SCISSOR_TEST,
                         GL_CULL_FACE, GL_FRAMEBUFFER_SRGB, GL_RASTERIZER_DISCARD};

void pgpu_state_save(GlState& s) {
  p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.draw_fbo);
  p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.read_fbo);
  p_glGetIntegerv(GL_CURRENT_PROGRAM, &s.prog);
  p_glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vao);
  p_glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.abo);
  // Read before the loop, which switches units to query each one. The loop ends with unit 2
  // active, so a caller that binds a texture for drawing must select its unit first.
  p_glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
  for (int i = 0; i < 3; ++i) {
    p_glActiveTexture(GL_TEXTURE0 + i);
    p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.tex[i]);
  }
  p_glGetIntegerv(GL_VIEWPORT, s.vp);
  p_glGetIntegerv(GL_SCISSOR_BOX, s.sc);
  p_glGetIntegerv(GL_BLEND_SRC_RGB, &s.bsrc);
  p_glGetIntegerv(GL_BLEND_DST_RGB, &s.bdst);
  p_glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.basrc);
  p_glGetIntegerv(GL_BLEND_DST_ALPHA, &s.badst);
  p_glGetIntegerv(GL_BLEND_EQUATION_RGB, &s.beq);
  p_glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &s.beqa);
  p_glGetFloatv(GL_BLEND_COLOR, s.bcol);
  p_glGetFloatv(GL_COLOR_CLEAR_VALUE, s.clear);
  p_glGetIntegerv(GL_COLOR_WRITEMASK, s.cmask);
  p_glGetIntegerv(GL_DEPTH_WRITEMASK, &s.dmask);
  p_glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &s.sclear);
  p_glGetIntegerv(GL_STENCIL_FUNC, &s.sfunc);
  p_glGetIntegerv(GL_STENCIL_REF, &s.sref);
  p_glGetIntegerv(GL_STENCIL_VALUE_MASK, &s.svmask);
  p_glGetIntegerv(GL_STENCIL_WRITEMASK, &s.swmask);
  p_glGetIntegerv(GL_STENCIL_FAIL, &s.sfail);
  p_glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &s.szfail);
  p_glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &s.szpass);
  p_glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &s.pack_buf);
  p_glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s.unpack_buf);
  p_glGetIntegerv(GL_PACK_ROW_LENGTH, &s.pack_row);
  p_glGetIntegerv(GL_PACK_ALIGNMENT, &s.pack_align);
  p_glGetIntegerv(GL_RENDERBUFFER_BINDING, &s.rb);
  for (int i = 0; i < 7; ++i) s.en[i] = p_glIsEnabled(kCaps[i]);
}

void pgpu_state_restore(const GlState& s) {
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(s.draw_fbo));
  // Draw and read framebuffers were saved separately and are restored so, since binding
  // GL_FRAMEBUFFER sets both.
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(s.read_fbo));
  p_glUseProgram(static_cast<GLuint>(s.prog));
  p_glBindVertexArray(static_cast<GLuint>(s.vao));
  p_glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(s.abo));
  for (int i = 0; i < 3; ++i) {
    p_glActiveTexture(GL_TEXTURE0 + i);
    p_glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.tex[i]));
  }
  // Last of the texture state, because the loop above moves the active unit.
  p_glActiveTexture(static_cast<GLenum>(s.active));
  p_glViewport(s.vp[0], s.vp[1], s.vp[2], s.vp[3]);
  p_glScissor(s.sc[0], s.sc[1], s.sc[2], s.sc[3]);
  p_glBlendFuncSeparate(static_cast<GLenum>(s.bsrc), static_cast<GLenum>(s.bdst), static_cast<GLenum>(s.basrc),
                        static_cast<GLenum>(s.badst));
  p_glBlendEquationSeparate(static_cast<GLenum>(s.beq), static_cast<GLenum>(s.beqa));
  p_glBlendColor(s.bcol[0], s.bcol[1], s.bcol[2], s.bcol[3]);
  p_glClearColor(s.clear[0], s.clear[1], s.clear[2], s.clear[3]);
  p_glColorMask(s.cmask[0] != 0, s.cmask[1] != 0, s.cmask[2] != 0, s.cmask[3] != 0);
  p_glDepthMask(s.dmask != 0);
  p_glClearStencil(s.sclear);
  p_glStencilFunc(static_cast<GLenum>(s.sfunc), s.sref, static_cast<GLuint>(s.svmask));
  p_glStencilMask(static_cast<GLuint>(s.swmask));
  p_glStencilOp(static_cast<GLenum>(s.sfail), static_cast<GLenum>(s.szfail), static_cast<GLenum>(s.szpass));
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(s.pack_buf));
  p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(s.unpack_buf));
  p_glPixelStorei(GL_PACK_ROW_LENGTH, s.pack_row);
  p_glPixelStorei(GL_PACK_ALIGNMENT, s.pack_align);
  p_glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(s.rb));
  cap_blend(s.en[0] != 0);
  cap_stencil(s.en[1] != 0);
  for (int i = 2; i < 7; ++i) s.en[i] ? p_glEnable(kCaps[i]) : p_glDisable(kCaps[i]);
}

PgpuSnapshotEntry* find(uint64_t id) {
  // Unused entries carry id 0, so without this test a lookup of 0 would return the first empty
  // one.
  if (!id) return nullptr;
  for (PgpuSnapshotEntry& e : s_pgpu_versions)
    if (e.id == id) return &e;
  // The id counter is shared by both pools, so an id found in one cannot also be in the other. A
  // released entry is still found until it is refilled; callers that need a holder check count.
  for (PgpuSnapshotEntry& e : s_pgpu_history)
    if (e.id == id) return &e;
  return nullptr;
}

// A snapshot from a pool: the entry of the current epoch shared, else the
// first free one filled. 0 when none can be had.
uint64_t pgpu_snapshot_in(PgpuSnapshotEntry* pool, int n) {
  if (!pgpu_available()) return 0;
  raw_make_current();
  // The epoch stands for the contents of VRAM: an entry with the same one already holds the copy
  // wanted here.
  const uint64_t epoch = raw_epoch();
  for (int i = 0; i < n; ++i)
    if (pool[i].id && pool[i].epoch == epoch) {
      // A pinned entry has a negative count and cannot take holders, so the request fails rather
      // than disturb it.
      if (pool[i].count < 0) return 0;
      // Also revives an entry that had dropped to 0. Two calls with unchanged VRAM return the same
      // id with count 2, so two releases are due.
      ++pool[i].count;
      return pool[i].id;
    }
  PgpuSnapshotEntry* e = nullptr;
  // The entry may still carry the id of a released snapshot. Filling it gives it a new one, and
  // the old id stops resolving from then on.
  for (int i = 0; i < n && !e; ++i)
    if (pool[i].count == 0) e = &pool[i];
  if (!e) return 0;
  GlState st;
  pgpu_state_save(st);
  // Texture and framebuffer stay with the entry for its later fills; only its first use creates
  // them.
  if (!e->tex) e->tex = make_texture(1024, 512, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
  if (!e->fbo && !make_framebuffer(&e->fbo, e->tex, 0)) {
    // A framebuffer name may exist even though setting it up failed. It is deleted and zeroed so
    // that the next attempt starts anew, while the texture is kept for it.
    if (e->fbo) p_glDeleteFramebuffers(1, &e->fbo);
    e->fbo = 0;
    pgpu_state_restore(st);
    return 0;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, raw_fbo());
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, e->fbo);
  // A blit is cut to the scissor box, which would leave part of the copy with old words.
  p_glDisable(GL_SCISSOR_TEST);
  // Integer targets can only be blitted with nearest; linear filtering is a GL error for them.
  p_glBlitFramebuffer(0, 0, 1024, 512, 0, 0, 1024, 512, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  e->count = 1;
  e->id = s_pgpu_next_id++;
  e->epoch = epoch;
  pgpu_state_restore(st);
  return e->id;
}

uint64_t pgpu_snapshot_pool() { return pgpu_snapshot_in(s_pgpu_history, 64); }

// Maps VRAM pixels to clip space, x 0..1024 and y 0..512 to -1..1, so VRAM row 0 lands in the
// target's row 0. The fourth colour value carries the mask flag plus an optional 262144, which the
// mod takes off again: 262145 becomes 1.
constexpr const char* kGeoVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
flat out float v_mask;
out vec3 v_col;
void main() {
  v_col = a_col.rgb;
  v_mask = mod(a_col.a, 262144.0);
  gl_Position = vec4(a_pos.x / 512.0 - 1.0, a_pos.y / 256.0 - 1.0, 0.0, 1.0);
}
)";
// Cuts each channel to five bits, as in a 15-bit pixel: 203 becomes 25 * 8 = 200 and 255 becomes
// 248. Alpha holds the mask bit, not an opacity.
constexpr const char* kGeoFs = R"(#version 330 core
in vec3 v_col;
flat in float v_mask;
uniform int u_semimode;
out vec4 o_col;
void main() {
  vec3 c = floor(clamp(v_col, 0.0, 255.0) / 8.0) * 8.0 / 255.0;
  o_col = vec4(c, v_mask > 0.5 ? 1.0 : 0.0);
}
)";
// Textured: the texel of a 4-, 8- or 15-bit page (through the palette),
// modulated by the vertex colour unless raw; texel 0 is transparent. The
// semi-transparent pass split: pass 1 draws the opaque texels, pass 2
// those with bit 15 (blended).
constexpr const char* kTexVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_page;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_params;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_select;
layout(location = 10) in float a_value;
layout(location = 11) in vec4 a_extra;
layout(location = 12) in float a_packing;
layout(location = 13) in float a_spare;
out vec2 v_uv;
out vec3 v_col;
flat out vec2 v_page;
flat out vec2 v_clut;
flat out float v_depth;
flat out float v_raw;
void main() {
  v_uv = a_uv;
  v_col = a_col.rgb;
  v_page = a_page;
  v_clut = a_clut;
  v_depth = a_depth;
  v_raw = a_raw;
  gl_Position = vec4(a_pos.x / 512.0 - 1.0, a_pos.y / 256.0 - 1.0, 0.0, 1.0);
}
)";
// Coordinates wrap at 256 within a page and at the edges of VRAM. In a 4-bit page four texels
// share a word: u = 6 reads word px + 1, bits 8 to 11. In an 8-bit page two do: u = 5 reads word
// px + 2, the high byte. Vertex colour 128 leaves a texel as it is; 20 with colour 255 gives 39,
// held to 31.
constexpr const char* kTexFs = R"(#version 330 core
uniform usampler2D u_vram;
uniform int u_maskset;
uniform int u_semimode;
uniform int u_semipass;
in vec2 v_uv;
in vec3 v_col;
flat in vec2 v_page;
flat in vec2 v_clut;
flat in float v_depth;
flat in float v_raw;
out vec4 o_col;
uint word(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }
void main() {
  int u = int(floor(v_uv.x)) & 255, v = int(floor(v_uv.y)) & 255;
  int px = int(v_page.x), py = int(v_page.y) + v;
  uint t;
  if (v_depth < 0.5) {
    uint w = word(px + u / 4, py);
    t = word(int(v_clut.x) + int((w >> uint((u & 3) * 4)) & 15u), int(v_clut.y));
  } else if (v_depth < 1.5) {
    uint w = word(px + u / 2, py);
    t = word(int(v_clut.x) + int((w >> uint((u & 1) * 8)) & 255u), int(v_clut.y));
  } else {
    t = word(px + u, py);
  }
  if (t == 0u) discard;
  bool stp = (t & 0x8000u) != 0u;
  if (u_semipass == 1 && stp) discard;
  if (u_semipass == 2 && !stp) discard;
  vec3 k = vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u));
  if (v_raw < 0.5) k = min(floor(k * v_col / 128.0), vec3(31.0));
  o_col = vec4(k * 8.0 / 255.0, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// Runs within the state save of pgpu_render, so the bindings it leaves at 0 do not reach the rest
// of the renderer.
bool build_objects() {
  if (s_pgpu_ready) return true;
  if (s_pgpu_init_failed) return false;
  s_pgpu_geo_prog = link_program(kGeoVs, kGeoFs);
  s_pgpu_tex_prog = link_program(kTexVs, kTexFs);
  if (!s_pgpu_geo_prog || !s_pgpu_tex_prog) {
    s_pgpu_init_failed = 1;
    return false;
  }
  s_pgpu_maskset = p_glGetUniformLocation(s_pgpu_tex_prog, "u_maskset");
  s_pgpu_semimode = p_glGetUniformLocation(s_pgpu_tex_prog, "u_semimode");
  s_pgpu_semipass = p_glGetUniformLocation(s_pgpu_tex_prog, "u_semipass");
  p_glGenVertexArrays(1, &s_pgpu_geo_vao);
  p_glGenBuffers(1, &s_pgpu_geo_vbo);
  p_glBindVertexArray(s_pgpu_geo_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_pgpu_geo_vbo);
  p_glEnableVertexAttribArray(0);
  // Six floats per vertex, 24 bytes: position, then colour with the mask value. The rows built in
  // pgpu_render have the same layout.
  p_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, nullptr);
  p_glEnableVertexAttribArray(1);
  p_glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(8));
  p_glGenVertexArrays(1, &s_pgpu_tex_vao);
  p_glGenBuffers(1, &s_pgpu_tex_vbo);
  p_glBindVertexArray(s_pgpu_tex_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_pgpu_tex_vbo);
  // Floats per attribute, in order of the shader's locations. They add up to 27, which gives the
  // stride of 108 bytes, and must agree with both kTexVs and the value order in
  // pgpu_texture_vertices.
  const int sizes[14] = {2, 2, 4, 2, 2, 1, 1, 4, 1, 1, 1, 4, 1, 1};
  size_t off = 0;
  for (int i = 0; i < 14; ++i) {
    p_glEnableVertexAttribArray(static_cast<GLuint>(i));
    p_glVertexAttribPointer(static_cast<GLuint>(i), sizes[i], GL_FLOAT, GL_FALSE, 108,
                            reinterpret_cast<const void*>(off));
    off += static_cast<size_t>(sizes[i]) * 4;
  }
  p_glBindVertexArray(0);
  p_glBindBuffer(GL_ARRAY_BUFFER, 0);
  s_pgpu_ready = 1;
  return true;
}

// NaN and infinity are refused in each field, also those that the shaders do not use for position.
// The bound of 1e7 on x, y and z limits what is narrowed to float; z may not be negative.
bool vertex_ok(const PgpuVertex& v) {
  const bool finite = std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.u) &&
                      std::isfinite(v.v) && std::isfinite(v.r) && std::isfinite(v.g) && std::isfinite(v.b) &&
                      std::isfinite(v.extra);
  return finite && std::fabs(v.x) <= 1e7 && std::fabs(v.y) <= 1e7 && v.z >= 0 && v.z <= 1e7;
}

// A pinned snapshot counts as held, its count being -1. A released one does not, even if its copy
// is still there, because it may be refilled at any time.
bool held(uint64_t id) {
  const PgpuSnapshotEntry* e = find(id);
  return e && e->count != 0 && e->tex;
}

bool state_ok(const PgpuDrawState& s) {
  // Flags use five bits: 1 textured, 2 raw texels, 4 set the mask, 8 test the mask, and 16, which
  // is only packed into the vertex data. semi is -1 for opaque or a blend mode from 0 to 3.
  if (s.flags > 31 || s.packed20 > 0xFFFFF || s.semi < -1 || s.semi > 3 || s.selector > 3) return false;
  // The clip corners are inclusive, hence 1023 and 511. A box whose end lies before its start is
  // let through here and skipped by pgpu_render.
  if (s.clip[0] < 0 || s.clip[1] < 0 || s.clip[2] > 1023 || s.clip[3] > 511) return false;
  for (uint16_t p : s.params)
    if (p > 255) return false;
  // The texture fields are checked only for textured states, so others may leave them unset. Page
  // depth 3 has no decoding and is refused, and the snapshot must have a holder.
  if (s.flags & 1) {
    if (!s.snapshot || ((s.texpage >> 7) & 3) == 3 || s.clut_x > 1023 || s.clut_y > 511) return false;
    if (!held(s.snapshot)) return false;
  }
  return true;
}

// The mode's blend over the target (none for -1).
void set_blend(int mode) {
  if (mode < 0) {
    cap_blend(false);
    return;
  }
  cap_blend(true);
  // With B the target and F the source, mode 0 gives B/2 + F/2, 1 gives B + F, 2 gives B - F and 3
  // gives B + F/4. For B = 0.6 and F = 0.4 that is 0.5, 1.0, 0.2 and 0.7.
  const float k = mode == 0 ? 0.5f : mode == 3 ? 0.25f : 1.0f;
  p_glBlendColor(k, k, k, 1.0f);
  p_glBlendEquationSeparate(mode == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
  const GLenum dst = mode == 0 ? GL_CONSTANT_COLOR : GL_ONE;
  // Alpha is replaced by the source in each mode, since it carries the mask bit and must not be
  // blended.
  p_glBlendFuncSeparate(mode == 1 || mode == 2 ? GL_ONE : GL_CONSTANT_COLOR, dst, GL_ONE, GL_ZERO);
}

// The mask stencil: bit 0 written where set, tested (drawn only where
// clear) when asked.
void set_mask(bool set, bool test) {
  if (!set && !test) {
    cap_stencil(false);
    return;
  }
  cap_stencil(true);
  p_glStencilMask(0xFF);
  // The test passes where bit 0 of the stencil differs from 1, so only unmasked pixels are drawn.
  // The reference 1 is also the value that GL_REPLACE writes, so it is needed without the test
  // too.
  p_glStencilFunc(test ? GL_NOTEQUAL : GL_ALWAYS, 1, 1);
  p_glStencilOp(GL_KEEP, GL_KEEP, set ? GL_REPLACE : GL_KEEP);
}

void pgpu_texture_vertices(const PgpuPrimitive& p, const PgpuDrawState& s, float out[3][27]) {
  // Packs the blend mode, shifted so that 0 means opaque, with flag 16 as 8: mode 2 with the flag
  // gives 3 + 8 = 11.
  const int semi_code = (s.semi >= 0 ? s.semi + 1 : 0) + ((s.flags & 16) ? 8 : 0);
  for (int i = 0; i < 3; ++i) {
    const PgpuVertex& v = p.v[i];
    float* o = out[i];
    // One value per float of the vertex layout, in the order of the sizes table in build_objects.
    // texpage holds the page column in bits 0 to 3, the row in bit 4 and the depth in bits 7 and
    // 8: 0x95 gives x = 320, y = 256, depth 1. State values are repeated for all three vertices,
    // as the shader reads them flat.
    const float vals[27] = {static_cast<float>(v.x),
                            static_cast<float>(v.y),
                            v.u,
                            v.v,
                            v.r,
                            v.g,
                            v.b,
                            v.extra,
                            static_cast<float>((s.texpage & 15) * 64),
                            static_cast<float>(((s.texpage >> 4) & 1) * 256),
                            static_cast<float>(s.clut_x),
                            static_cast<float>(s.clut_y),
                            static_cast<float>((s.texpage >> 7) & 3),
                            (s.flags & 2) ? 1.0f : 0.0f,
                            static_cast<float>(s.params[0]),
                            static_cast<float>(s.params[1]),
                            static_cast<float>(s.params[2]),
                            static_cast<float>(s.params[3]),
                            static_cast<float>(semi_code),
                            static_cast<float>(s.selector),
                            static_cast<float>(s.packed20),
                            static_cast<float>(v.z),
                            v.extra,
                            0.0f,
                            0.0f,
                            (p.flags & 4) ? 1.0f : 0.0f,
                            0.0f};
    std::memcpy(o, vals, sizeof vals);
  }
}

// Leaves a new texture or renderbuffer bound, so it must be called inside a state save, as
// pgpu_render does.
bool make_target(int scale) {
  if (s_pgpu_fbo && s_pgpu_scale == scale) return true;
  const int w = 1024 * scale, h = 512 * scale;
  // Only the width is compared, being twice the height. A limit of 0 or less is taken as unknown
  // and not checked.
  if (gl_max_dim() > 0 && gl_max_dim() < w) return false;
  const GLuint tex = make_texture(w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
  GLuint rb = 0, fbo = 0;
  p_glGenRenderbuffers(1, &rb);
  p_glBindRenderbuffer(GL_RENDERBUFFER, rb);
  p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  // The new objects are complete before the old ones are deleted, so a failure here leaves the
  // previous target, its picture and its version as they were.
  if (!tex || !make_framebuffer(&fbo, tex, rb)) {
    if (fbo) p_glDeleteFramebuffers(1, &fbo);
    if (rb) p_glDeleteRenderbuffers(1, &rb);
    if (tex) p_glDeleteTextures(1, &tex);
    return false;
  }
  if (s_pgpu_fbo) p_glDeleteFramebuffers(1, &s_pgpu_fbo);
  if (s_pgpu_stencil) p_glDeleteRenderbuffers(1, &s_pgpu_stencil);
  if (s_pgpu_color) p_glDeleteTextures(1, &s_pgpu_color);
  s_pgpu_color = tex, s_pgpu_stencil = rb, s_pgpu_fbo = fbo, s_pgpu_scale = scale;
  // The new target holds no render yet. Raising the version and clearing the output flag keeps an
  // older version number from being reported as ready.
  ++s_pgpu_output_version;
  s_pgpu_output = 0;
  if (s_pgpu_output_fence) p_glDeleteSync(s_pgpu_output_fence);
  s_pgpu_output_fence = nullptr;
  return true;
}

int pgpu_render(const PgpuPrimitive* prims, uint32_t n, const PgpuDrawState* states, uint32_t ns) {
  if (!pgpu_available()) return 0;
  if (ns > 65536) return 0;
  // The whole batch is checked before any GL state changes, so one bad triangle refuses all of
  // them and the last output stays. Zero triangles is valid, needs no arrays and yields a cleared
  // output.
  if (n > 0) {
    if (!prims || !states || n > 262144) return 0;
    for (uint32_t i = 0; i < n; ++i) {
      const PgpuPrimitive& p = prims[i];
      if (p.state >= ns || !state_ok(states[p.state])) return 0;
      for (const PgpuVertex& v : p.v)
        if (!vertex_ok(v)) return 0;
    }
  }
  GlState st;
  pgpu_state_save(st);
  p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  p_glActiveTexture(GL_TEXTURE0);
  const int scale = out_scale() > 0 ? out_scale() : 1;
  if (!build_objects() || !make_target(scale)) {
    pgpu_state_restore(st);
    return 0;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, s_pgpu_fbo);
  p_glViewport(0, 0, 1024 * scale, 512 * scale);
  // The scissor test has to be off for the clear, which would otherwise reach only the old box; it
  // comes back on before the triangles.
  for (GLenum c : {GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_CULL_FACE, GL_FRAMEBUFFER_SRGB, GL_RASTERIZER_DISCARD})
    p_glDisable(c);
  p_glDepthMask(GL_FALSE);
  // Clears obey the colour and stencil write masks, so both are opened first.
  p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  p_glStencilMask(0xFF);
  p_glClearColor(0, 0, 0, 0);
  p_glClearStencil(0);
  // Alpha 0 and stencil 0 both mean that the mask bit is clear, so nothing from an earlier render
  // blocks a pixel.
  p_glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  p_glUseProgram(s_pgpu_tex_prog);
  p_glUniform1i(p_glGetUniformLocation(s_pgpu_tex_prog, "u_vram"), 0);
  p_glEnable(GL_SCISSOR_TEST);
  // Triangles are drawn one at a time in the given order, since blending and the mask test depend
  // on what earlier ones left behind.
  for (uint32_t i = 0; i < n; ++i) {
    const PgpuPrimitive& p = prims[i];
    const PgpuDrawState& s = states[p.state];
    // An empty box draws nothing, and its width or height could be negative below, which glScissor
    // rejects.
    if (s.clip[2] < s.clip[0] || s.clip[3] < s.clip[1]) continue;
    // The corners are inclusive, hence the + 1: a clip from 0 to 319 at scale 2 is (319 - 0 + 1) *
    // 2 = 640 pixels wide.
    p_glScissor(s.clip[0] * scale, s.clip[1] * scale, (s.clip[2] - s.clip[0] + 1) * scale,
                (s.clip[3] - s.clip[1] + 1) * scale);
    const bool set = (s.flags & 4) != 0, test = (s.flags & 8) != 0;
    if (s.flags & 1) {
      float verts[3][27];
      pgpu_texture_vertices(p, s, verts);
      p_glUseProgram(s_pgpu_tex_prog);
      p_glUniform1i(s_pgpu_maskset, set ? 1 : 0);
      p_glUniform1i(s_pgpu_semimode, s.semi >= 0 ? s.semi : 0);
      p_glActiveTexture(GL_TEXTURE0);
      // The lookup cannot fail here: state_ok found this snapshot held, and nothing in this
      // function releases it.
      p_glBindTexture(GL_TEXTURE_2D, find(s.snapshot)->tex);
      p_glBindVertexArray(s_pgpu_tex_vao);
      p_glBindBuffer(GL_ARRAY_BUFFER, s_pgpu_tex_vbo);
      p_glBufferData(GL_ARRAY_BUFFER, sizeof verts, verts, GL_STREAM_DRAW);
      set_mask(set, test);
      if (s.semi < 0) {
        set_blend(-1);
        p_glUniform1i(s_pgpu_semipass, 0);
        p_glDrawArrays(GL_TRIANGLES, 0, 3);
      } else {
        // A semi-transparent texture blends only the texels with bit 15 set. The first pass draws
        // the others unblended, the second draws those with the bit. No pixel belongs to both
        // passes, so mask bits set by the first do not block the second within the same triangle.
        set_blend(-1);
        p_glUniform1i(s_pgpu_semipass, 1);
        p_glDrawArrays(GL_TRIANGLES, 0, 3);
        set_blend(s.semi);
        p_glUniform1i(s_pgpu_semipass, 2);
        p_glDrawArrays(GL_TRIANGLES, 0, 3);
      }
    } else {
      float verts[3][6];
      for (int k = 0; k < 3; ++k) {
        const PgpuVertex& v = p.v[k];
        // The last value is the mask flag, plus 262144 when flag 16 is set; kGeoVs separates them
        // again.
        const float row[6] = {static_cast<float>(v.x), static_cast<float>(v.y), v.r, v.g, v.b,
                              (set ? 1.0f : 0.0f) + ((s.flags & 16) ? 262144.0f : 0.0f)};
        std::memcpy(verts[k], row, sizeof row);
      }
      p_glUseProgram(s_pgpu_geo_prog);
      p_glBindVertexArray(s_pgpu_geo_vao);
      p_glBindBuffer(GL_ARRAY_BUFFER, s_pgpu_geo_vbo);
      p_glBufferData(GL_ARRAY_BUFFER, sizeof verts, verts, GL_STREAM_DRAW);
      // Without a texture there is no bit 15 to choose by, so the whole triangle is blended in one
      // pass.
      set_blend(s.semi);
      set_mask(set, test);
      p_glDrawArrays(GL_TRIANGLES, 0, 3);
    }
  }
  // The old fence speaks for an output that has just been overwritten, so it is replaced by one
  // behind this batch.
  if (s_pgpu_output_fence) p_glDeleteSync(s_pgpu_output_fence);
  s_pgpu_output_fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  ++s_pgpu_output_version;
  s_pgpu_output = 1;
  pgpu_state_restore(st);
  return 1;
}

// In VRAM pixels, not output pixels. The far edge may touch the limit: 704, 256 with size 320 x
// 256 passes.
bool rect_ok(int x, int y, int w, int h) { return x >= 0 && y >= 0 && w >= 1 && h >= 1 && x + w <= 1024 && y + h <= 512; }

// The output rectangle at output resolution as RGBA rows (bottom row of
// VRAM last: rows run as VRAM's, top down).
bool read_output(int x, int y, int w, int h, int s, uint8_t* out) {
  // out must hold w * s * h * s * 4 bytes. The callers pass either 1 or the target's own scale for
  // s, the two cases handled below.
  GlState st;
  pgpu_state_save(st);
  // With a pack buffer bound, out would be taken as an offset into that buffer rather than as
  // memory.
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
  bool ok = true;
  // At the target's own scale the pixels are read directly, without a temporary texture. This
  // covers a 1x request on a 1x target too.
  if (s == s_pgpu_scale) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_pgpu_fbo);
    p_glReadPixels(x * s, y * s, w * s, h * s, GL_RGBA, GL_UNSIGNED_BYTE, out);
  } else {
    // Down to 1x by a nearest blit through a temporary framebuffer.
    const GLuint tex = make_texture(w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    GLuint fbo = 0;
    ok = tex && make_framebuffer(&fbo, tex, 0);
    if (ok) {
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_pgpu_fbo);
      p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
      p_glDisable(GL_SCISSOR_TEST);
      const int k = s_pgpu_scale;
      // Nearest takes one output pixel from each k x k block, so the colours are ones that were
      // rendered, not averages.
      p_glBlitFramebuffer(x * k, y * k, (x + w) * k, (y + h) * k, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
      p_glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out);
    }
    if (fbo) p_glDeleteFramebuffers(1, &fbo);
    if (tex) p_glDeleteTextures(1, &tex);
  }
  pgpu_state_restore(st);
  return ok;
}

}  // namespace

namespace tav_gl {

int pgpu_present(int x, int y, int w, int h, int dst_x, int dst_y, int dst_w, int dst_h, int smooth) {
  static int last[4] = {-1, -1, -1, -1};
  if (!s_pgpu_provider) return 0;
  // Tells the provider that the source rectangle equals the one of the previous call. It says
  // nothing about whether the contents of VRAM changed.
  const int unchanged = last[0] == x && last[1] == y && last[2] == w && last[3] == h;
  // Stored before the provider is asked, so a refused call counts as the previous one too.
  last[0] = x, last[1] = y, last[2] = w, last[3] = h;
  int r[4] = {};
  // The provider fills r with the output rectangle to show. On its refusal nothing has been drawn
  // and the window is as it was.
  if (!s_pgpu_provider(s_pgpu_provider_user, x, y, w, h, unchanged, r)) return 0;
  const int scale = out_scale() > 0 ? out_scale() : 1;
  // The output must exist at the current scale, and the rectangle must have the requested size and
  // lie within VRAM.
  if (!s_pgpu_output || !s_pgpu_color || s_pgpu_scale != scale || r[2] != w || r[3] != h || !rect_ok(r[0], r[1], w, h))
    return 0;
  GlState st;
  pgpu_state_save(st);
  cap_blend(false);
  cap_stencil(false);
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glDisable(GL_SCISSOR_TEST);
  p_glViewport(0, 0, ww, wh);
  p_glClearColor(0, 0, 0, 1);
  // Clears the whole window to black, so the parts outside the destination rectangle do not keep
  // an old picture.
  p_glClear(GL_COLOR_BUFFER_BIT);
  // Texture coordinates are fractions of 1024 x 512 and so do not depend on the scale: x = 320
  // with width 320 spans 0.3125 to 0.625.
  draw_texture_rect(s_pgpu_color, r[0] / 1024.0f, r[1] / 512.0f, (r[0] + w) / 1024.0f, (r[1] + h) / 512.0f, dst_x,
                    dst_y, dst_w, dst_h, smooth, 1, 0, 0, 0, 512, h);
  pgpu_state_restore(st);
  return 1;
}

void pgpu_context_lost() {
  // Runs before anything is deleted, so the hook can still read snapshots out.
  if (s_pgpu_history_preserve) s_pgpu_history_preserve();
  if (s_pgpu_output_fence) p_glDeleteSync(s_pgpu_output_fence);
  s_pgpu_output_fence = nullptr;
  if (s_pgpu_fbo) p_glDeleteFramebuffers(1, &s_pgpu_fbo);
  if (s_pgpu_stencil) p_glDeleteRenderbuffers(1, &s_pgpu_stencil);
  if (s_pgpu_color) p_glDeleteTextures(1, &s_pgpu_color);
  s_pgpu_fbo = s_pgpu_stencil = s_pgpu_color = 0;
  s_pgpu_scale = 0;
  for (GLuint* p : {&s_pgpu_geo_prog, &s_pgpu_tex_prog})
    if (*p) p_glDeleteProgram(*p), *p = 0;
  for (GLuint* v : {&s_pgpu_geo_vao, &s_pgpu_tex_vao})
    if (*v) p_glDeleteVertexArrays(1, v), *v = 0;
  for (GLuint* b : {&s_pgpu_geo_vbo, &s_pgpu_tex_vbo})
    if (*b) p_glDeleteBuffers(1, b), *b = 0;
  for (PgpuSnapshotEntry* pool : {s_pgpu_versions, s_pgpu_history})
    for (int i = 0; i < (pool == s_pgpu_versions ? 16 : 64); ++i) {
      PgpuSnapshotEntry& e = pool[i];
      if (e.fbo) p_glDeleteFramebuffers(1, &e.fbo);
      if (e.tex) p_glDeleteTextures(1, &e.tex);
      // Drops id and holders together. A holder that releases its old id later finds nothing,
      // which does no harm.
      e = PgpuSnapshotEntry{};
    }
  s_pgpu_output_version = 1;
  // Clearing the failure flag lets build_objects try again in the next context.
  s_pgpu_output = s_pgpu_ready = s_pgpu_init_failed = 0;
}

}  // namespace tav_gl

extern "C" {

void psx_presentation_gpu_set_provider(PgpuProvider provider, void* user) {
  rth_take("presentation_provider");
  s_pgpu_provider = provider;
  // Removing the provider drops its user pointer as well, so no stale one is kept.
  s_pgpu_provider_user = provider ? user : nullptr;
}

void psx_presentation_gpu_acquire(void) { rth_take("presentation_owner"); }

uint64_t psx_presentation_gpu_output_version(void) {
  rth_take("presentation_output_version");
  // Versions start at 1, so 0 can only mean that there is no output.
  return s_pgpu_output ? s_pgpu_output_version : 0;
}

int psx_presentation_gpu_output_ready(uint64_t version) {
  rth_take("presentation_output_ready");
  if (!s_pgpu_output || version != s_pgpu_output_version || !s_pgpu_output_fence || !p_glClientWaitSync) return 0;
  // A timeout of 0 makes this a poll that does not wait. Only the latest version can be ready, as
  // an older picture has been overwritten.
  const GLenum r = p_glClientWaitSync(s_pgpu_output_fence, 0, 0);
  return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED ? 1 : 0;
}

uint64_t psx_presentation_gpu_snapshot(void) {
  rth_take("presentation_snapshot");
  // The caller becomes one holder of the returned id and owes one release for it, also when the
  // copy was shared.
  return pgpu_snapshot_in(s_pgpu_versions, 16);
}

// Without the render thread recording, the request is served at once.
int psx_presentation_gpu_snapshot_async(PgpuSnapshotCallback callback, void* user) {
  if (!callback) return 0;
  rth_take("presentation_snapshot");
  if (!pgpu_available()) return 0;
  // The callback runs before this function returns. It gets id 0 when no snapshot could be had,
  // and the result is still 1, which only says that the callback was called.
  callback(user, pgpu_snapshot_in(s_pgpu_versions, 16));
  return 1;
}

int psx_presentation_gpu_history_replace_async(uint64_t old_id, PgpuSnapshotCallback callback, void* user) {
  if (!callback) return 0;
  rth_take("presentation_snapshot");
  if (!pgpu_available()) return 0;
  // Released first, so that its entry can serve the new snapshot even when all others are held. If
  // VRAM has not changed since, the same id can come back. The old snapshot is given up even if
  // the new one fails, but not when the test above refuses the call.
  if (old_id) psx_presentation_gpu_release(old_id);
  callback(user, pgpu_snapshot_pool());
  return 1;
}

int psx_presentation_gpu_retain(uint64_t id) {
  rth_take("presentation_retain");
  PgpuSnapshotEntry* e = find(id);
  // Only a snapshot that still has a holder can gain another; a released one may be refilled, and
  // a pinned one is not counted.
  if (!e || e->count <= 0) return 0;
  ++e->count;
  return 1;
}

void psx_presentation_gpu_release(uint64_t id) {
  rth_take("presentation_release");
  PgpuSnapshotEntry* e = find(id);
  // Unknown ids and extra releases are ignored, so the count never goes below 0 and a pinned entry
  // stays pinned.
  if (e && e->count > 0) --e->count;
}

int psx_presentation_gpu_snapshot_read_vram(uint64_t id, uint16_t* out) {
  rth_take("history_export");
  PgpuSnapshotEntry* e = find(id);
  // Asks only for a context, not for pgpu_available, and does not check for holders: a released
  // copy can be read until its entry is refilled.
  if (!e || !e->fbo || !context() || !out) return 0;
  GlState st;
  pgpu_state_save(st);
  p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  p_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 2);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, e->fbo);
  // out must hold 1024 * 512 = 524288 words, 1 MiB, with VRAM's row 0 first. GL_RED_INTEGER is
  // required for an integer texture; GL_RED would be an error.
  p_glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
  pgpu_state_restore(st);
  return 1;
}

int psx_presentation_gpu_render(const PgpuPrimitive* prims, uint32_t prim_count, const PgpuDrawState* states,
                                uint32_t state_count) {
  rth_take("presentation_render");
  return pgpu_render(prims, prim_count, states, state_count);
}

int psx_presentation_gpu_read_rgba(uint8_t* out, uint64_t out_bytes, int x, int y, int w, int h) {
  rth_take("presentation_read");
  if (!pgpu_available() || !s_pgpu_output || !rect_ok(x, y, w, h) || !out) return 0;
  // Dividing the size instead of multiplying the need avoids an overflow. 320 x 240 needs 307200
  // bytes: 307199 / 4 is 76799, below 76800, and is refused.
  if (out_bytes / 4 < static_cast<uint64_t>(w) * h) return 0;
  // Always at 1x, whatever the output scale, so the size of the buffer depends only on w and h.
  return read_output(x, y, w, h, 1, out) ? 1 : 0;
}

int psx_presentation_gpu_write_png(const char* path, int x, int y, int w, int h) {
  rth_take("presentation_write_png");
  if (!path || !pgpu_available() || !s_pgpu_output || !rect_ok(x, y, w, h)) return 0;
  // The picture is written at output resolution: 320 x 240 at scale 4 gives 1280 x 960.
  const int s = s_pgpu_scale, W = w * s, H = h * s;
  std::unique_ptr<uint8_t[]> rgba(new (std::nothrow) uint8_t[static_cast<size_t>(W) * H * 4]);
  std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[static_cast<size_t>(W) * H * 3]);
  // Allocation does not throw, so a lack of memory ends here as a plain 0, before the file is
  // opened.
  if (!rgba || !rgb || !read_output(x, y, w, h, s, rgba.get())) return 0;
  // Drops alpha, which carries the mask bit and would show up as transparency in the picture.
  for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i) std::memcpy(&rgb[i * 3], &rgba[i * 4], 3);
  FILE* f = std::fopen(path, "wb");
  if (!f) return 0;
  const int ok = png_write_channels(f, rgb.get(), W, H, 3);
  // Closing writes out what is still buffered, so an error there, such as a full disk, must also
  // fail the call.
  return std::fclose(f) == 0 ? ok : 0;
}

// One hook at a time; null removes it. pgpu_context_lost calls it.
void psx_presentation_gpu_history_set_shutdown(void (*hook)(void)) { s_pgpu_history_preserve = hook; }

int psx_presentation_gpu_test_versions(void) { return 0; }

}  // extern "C"
