// Post-processing at presentation: the four stages (bloom, the player's
// chain, FXAA, FXAA HQ) run over the window rectangle that holds the
// picture, after it is drawn and before the overlays and the swap. Pass
// programs are compiled on first use; targets follow the output size.
//
// The "mask" input is 1 where the picture's pixel was last drawn by a light
// source (an additively blended primitive or precise 3D geometry: stencil
// bit 1 of the surface it came from, marked while a stage reads the mask)
// and 0 elsewhere. The "depth" input is the screen depth SZ of the precise
// 3D triangle drawn against the depth buffer at that pixel, 0 where the
// buffer holds none (cleared, or the depth buffer off). Both are made once
// per presentation from the surface the picture came from; without a
// surface to read and no image of an earlier presentation of the same size,
// the stages that read them are passed over for that presentation.
#include "gl/gl_postfx.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/log.h"
#include "config/env_switches.h"
#include "gl/postfx_chain.h"
#include "gl/gl_renderer.h"
#include "gl_funcs.h"
#include "gl_internal.h"
#include "gl_pgxp.h"

namespace {

using namespace tav_gl;

constexpr int kStages = 4;
constexpr const char* kStageNames[kStages] = {"bloom", "", "fxaa", "fxaa_hq"};

constexpr const char* kPassVs = R"(#version 330
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
  v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
}
)";

struct Stage {
  PostFxChain chain{};
  int loaded = 0, failed = 0;
  uint64_t start = 0;
  GLuint prog[PFX_MAX_PASSES] = {};
  GLint l_rcp[PFX_MAX_PASSES], l_size[PFX_MAX_PASSES], l_org[PFX_MAX_PASSES], l_uv[PFX_MAX_PASSES],
      l_time[PFX_MAX_PASSES], l_proj[PFX_MAX_PASSES];
  GLint l_in[PFX_MAX_PASSES][PFX_MAX_INPUTS];
  GLint l_un[PFX_MAX_PASSES][PFX_MAX_UNIFORMS];
  GLuint tex[PFX_MAX_PASSES] = {}, fbo[PFX_MAX_PASSES] = {};
  int tw[PFX_MAX_PASSES] = {}, th[PFX_MAX_PASSES] = {};
  GLuint down_tex[PFX_MAX_PASSES] = {}, down_fbo[PFX_MAX_PASSES] = {};
  int dw[PFX_MAX_PASSES] = {}, dh[PFX_MAX_PASSES] = {};
  GLuint hist_tex[PFX_MAX_PASSES] = {}, hist_fbo[PFX_MAX_PASSES] = {};
  int hw[PFX_MAX_PASSES] = {}, hh[PFX_MAX_PASSES] = {};
  int reads_history[PFX_MAX_PASSES] = {};
};

Stage s_pfx[kStages];
int s_post_aa = 0;
float s_bloom = 0.0f, s_bloom_thr = 0.55f;
char s_user_path[1024] = "";
int s_user_pinned = 0;
char s_user_status[192] = "";
GLuint s_copy_tex = 0, s_copy_fbo = 0;
int s_copy_w = 0, s_copy_h = 0;
std::atomic<uint64_t> s_builds{0}, s_bloom_passes{0}, s_paa_passes{0};

// The noted source of this presentation: the surface the picture came
// from, with its depth-stencil renderbuffer.
struct MaskSource {
  GLuint fbo = 0, rb = 0;
  int tw = 0, th = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool valid = false;
};
MaskSource s_src;

// An output-sized image made from the source (the light-source mask, the
// screen depth): a source-sized scratch built for one renderbuffer, then
// mapped onto the output.
struct SourceImage {
  GLuint scratch_tex = 0, scratch_fbo = 0, scratch_rb = 0;
  int sw = 0, sh = 0;
  GLuint tex = 0, fbo = 0;
  int w = 0, h = 0;
  bool ok = false;
  GLuint map_prog = 0;
};
SourceImage s_mask, s_depth;
GLuint s_mask_prog = 0;

constexpr const char* kMaskFs = R"(#version 330
uniform float u_v;
out vec4 o;
void main() { o = vec4(u_v); }
)";

// A nearest mapping of the source rectangle onto the output, turned so
// that the image has the window's orientation (the surface's rows run top
// down from its first GL row, the window's bottom up); value() turns the
// fetched texel into the output value.
constexpr const char* kMapFsHead = R"(#version 330
uniform sampler2D u_s;
uniform vec4 u_src;  // x0, y0, x1, y1 texels
uniform vec4 u_dst;  // first column, columns, rows
uniform float u_k;
out vec4 o;
float value(float t);
void main() {
  vec2 f = gl_FragCoord.xy;
  int sx = int(u_src.x + floor((f.x - u_dst.x) * (u_src.z - u_src.x) / u_dst.y));
  int sy = int(u_src.y + floor((u_dst.z - f.y) * (u_src.w - u_src.y) / u_dst.z));
  o = vec4(value(texelFetch(u_s, ivec2(sx, sy), 0).r));
}
)";
constexpr const char* kMaskValueFs = "float value(float t) { return t; }\n";
// Precise triangles store the depth 1 - k / SZ (k half the near depth):
// back to SZ; the cleared far value gives 0.
constexpr const char* kDepthValueFs =
    "float value(float d) { return d >= 0.999999 ? 0.0 : u_k / max(1.0 - d, 1e-6); }\n";

void tex_alloc(GLuint* t, int w, int h, int format, int nearest) {
  if (!*t) p_glGenTextures(1, t);
  p_glBindTexture(GL_TEXTURE_2D, *t);
  if (format == 1) p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
  else if (format == -1) p_glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  else if (format == -2) p_glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, w, h, 0, GL_RED, GL_FLOAT, nullptr);
  else if (format == -3)
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, w, h, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, nullptr);
  else p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const GLint f = nearest ? GL_NEAREST : GL_LINEAR;
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
}

void attach(GLuint* fbo, GLuint tex) {
  if (!*fbo) p_glGenFramebuffers(1, fbo);
  p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
  p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
}

void release_stage(Stage& st) {
  const bool gl = tav_gl::context() != nullptr && p_glDeleteProgram;
  for (int i = 0; i < PFX_MAX_PASSES; ++i) {
    if (gl) {
      if (st.prog[i]) p_glDeleteProgram(st.prog[i]);
      GLuint fb[3] = {st.fbo[i], st.down_fbo[i], st.hist_fbo[i]};
      GLuint tx[3] = {st.tex[i], st.down_tex[i], st.hist_tex[i]};
      p_glDeleteFramebuffers(3, fb);
      p_glDeleteTextures(3, tx);
    }
  }
  pfx_chain_free(&st.chain);
  st = Stage{};
}

int stage_load(int slot) {
  Stage& st = s_pfx[slot];
  char err[256] = "";
  int ok;
  if (slot == 1) {
    ok = pfx_chain_load_file(s_user_path, &st.chain, err, sizeof err);
    if (!ok) {
      psx_log_progress("tavrun: post effect '%s' not loaded: %s", s_user_path, err);
      std::snprintf(s_user_status, sizeof s_user_status, "not loaded: %s", err);
      st.failed = 1;
      return 0;
    }
  } else {
    ok = pfx_chain_parse(pfx_builtin_chain_text(kStageNames[slot]), kStageNames[slot], pfx_builtin_only, "",
                         &st.chain, err, sizeof err);
    if (!ok) {
      psx_log_progress("tavrun: post effect '%s' not loaded: %s", "built-in", err);
      st.failed = 1;
      return 0;
    }
  }
  st.loaded = 1;
  for (int i = 0; i < st.chain.pass_count; ++i)
    for (int k = 0; k < st.chain.passes[i].input_count; ++k)
      if (st.chain.passes[i].inputs[k].source == PFX_SRC_HISTORY) st.reads_history[i] = 1;
  if (slot == 1) {
    psx_log_progress("tavrun: post shader '%s' (%d passes%s)", s_user_path, st.chain.pass_count,
                     st.chain.mask_wanted ? ", mask" : "");
    std::snprintf(s_user_status, sizeof s_user_status, "parsed: %d passes", st.chain.pass_count);
  }
  return 1;
}

const char* type_of(int count) {
  static const char* const kTypes[] = {"float", "vec2", "vec3", "vec4"};
  return kTypes[count >= 1 && count <= 4 ? count - 1 : 3];
}

// The fragment source grows as needed: declarations for every input and
// uniform, then the body, whatever their sizes.
bool build_pass(Stage& st, int slot, int i) {
  s_builds.fetch_add(1);
  const PostFxPass& p = st.chain.passes[i];
  std::string src =
      "#version 330\nin vec2 v_uv; out vec4 o;\nuniform vec2 u_rcp; uniform vec2 u_size; uniform ivec2 u_org;\n"
      "uniform float u_time; uniform vec4 u_proj;\n";
  for (int k = 0; k < p.input_count; ++k) src += std::string("uniform sampler2D ") + p.inputs[k].sampler + ";\n";
  for (int k = 0; k < p.uniform_count; ++k) {
    const std::string decl = std::string(type_of(p.uniforms[k].count)) + " " + p.uniforms[k].name + ";";
    if (!std::strstr(p.shader, decl.c_str())) src += "uniform " + decl + "\n";
  }
  src += p.shader;
  const GLuint prog = tav_gl::link_program(kPassVs, src.c_str());
  if (!prog) {
    psx_log_progress("tavrun: post effect '%s' pass '%s' did not compile; effect off", st.chain.name, p.name);
    if (slot == 1) std::snprintf(s_user_status, sizeof s_user_status, "pass '%s' did not compile", p.name);
    return false;
  }
  st.prog[i] = prog;
  st.l_rcp[i] = p_glGetUniformLocation(prog, "u_rcp");
  st.l_size[i] = p_glGetUniformLocation(prog, "u_size");
  st.l_org[i] = p_glGetUniformLocation(prog, "u_org");
  st.l_uv[i] = p_glGetUniformLocation(prog, "u_uv_rect");
  st.l_time[i] = p_glGetUniformLocation(prog, "u_time");
  st.l_proj[i] = p_glGetUniformLocation(prog, "u_proj");
  for (int k = 0; k < p.input_count; ++k) st.l_in[i][k] = p_glGetUniformLocation(prog, p.inputs[k].sampler);
  for (int k = 0; k < p.uniform_count; ++k) st.l_un[i][k] = p_glGetUniformLocation(prog, p.uniforms[k].name);
  return true;
}

GLuint map_program(const char* value_fs) {
  return tav_gl::link_program(kPassVs, (std::string(kMapFsHead) + value_fs).c_str());
}

// The source's light-source marks into the mask scratch: 1 where stencil
// bit 1 is set, 0 elsewhere in the rectangle.
void mask_from_source() {
  SourceImage& im = s_mask;
  if (im.scratch_rb != s_src.rb || im.sw != s_src.tw || im.sh != s_src.th) {
    tex_alloc(&im.scratch_tex, s_src.tw, s_src.th, -1, 1);
    attach(&im.scratch_fbo, im.scratch_tex);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_src.rb);
    im.scratch_rb = s_src.rb, im.sw = s_src.tw, im.sh = s_src.th;
  }
  p_glBindFramebuffer(GL_FRAMEBUFFER, im.scratch_fbo);
  p_glViewport(s_src.x0, s_src.y0, s_src.x1 - s_src.x0, s_src.y1 - s_src.y0);
  p_glUseProgram(s_mask_prog);
  const GLint lv = p_glGetUniformLocation(s_mask_prog, "u_v");
  p_glBindVertexArray(tav_gl::empty_vao());
  p_glUniform1f(lv, 0.0f);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  cap_stencil(true);
  p_glStencilMask(0);
  p_glStencilFunc(GL_EQUAL, 2, 2);
  p_glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  p_glUniform1f(lv, 1.0f);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glStencilMask(0xFF);
  cap_stencil(false);
}

// The source's depth buffer into the depth scratch (a depth texture the
// map program can read): the presented rectangle only, which is all the
// map reads.
void depth_from_source() {
  SourceImage& im = s_depth;
  if (im.scratch_rb != s_src.rb || im.sw != s_src.tw || im.sh != s_src.th) {
    tex_alloc(&im.scratch_tex, s_src.tw, s_src.th, -3, 1);
    if (!im.scratch_fbo) p_glGenFramebuffers(1, &im.scratch_fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, im.scratch_fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, im.scratch_tex, 0);
    im.scratch_rb = s_src.rb, im.sw = s_src.tw, im.sh = s_src.th;
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_src.fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, im.scratch_fbo);
  p_glBlitFramebuffer(s_src.x0, s_src.y0, s_src.x1, s_src.y1, s_src.x0, s_src.y0, s_src.x1, s_src.y1,
                      GL_DEPTH_BUFFER_BIT, GL_NEAREST);
}

// The mask (depth false) or the screen depth (depth true) for an output of
// w x h: made from the noted source once per presentation; without a note,
// the image of an earlier presentation of the same size still holds. False
// when there is none.
bool prepare_image(bool depth, int w, int h, bool* made) {
  SourceImage& im = depth ? s_depth : s_mask;
  if (*made) return im.ok;
  *made = true;
  if (!im.map_prog) {
    if (!depth && !s_mask_prog) s_mask_prog = tav_gl::link_program(kPassVs, kMaskFs);
    if (depth || s_mask_prog) im.map_prog = map_program(depth ? kDepthValueFs : kMaskValueFs);
    if (!im.map_prog) {
      // Tried again at the next presentation.
      if (!depth && s_mask_prog) p_glDeleteProgram(s_mask_prog);
      if (!depth) s_mask_prog = 0;
      return false;
    }
  }
  if (im.w != w || im.h != h) {
    tex_alloc(&im.tex, w, h, depth ? -2 : -1, 1);
    attach(&im.fbo, im.tex);
    im.w = w, im.h = h;
    im.ok = false;
  }
  if (!s_src.valid) return im.ok;
  if (depth) depth_from_source();
  else mask_from_source();
  // Onto the output's orientation and size.
  p_glBindFramebuffer(GL_FRAMEBUFFER, im.fbo);
  p_glViewport(0, 0, w, h);
  p_glUseProgram(im.map_prog);
  p_glBindVertexArray(tav_gl::empty_vao());
  p_glActiveTexture(GL_TEXTURE0);
  p_glBindTexture(GL_TEXTURE_2D, im.scratch_tex);
  p_glUniform1i(p_glGetUniformLocation(im.map_prog, "u_s"), 0);
  p_glUniform4f(p_glGetUniformLocation(im.map_prog, "u_src"), static_cast<float>(s_src.x0),
                static_cast<float>(s_src.y0), static_cast<float>(s_src.x1), static_cast<float>(s_src.y1));
  p_glUniform4f(p_glGetUniformLocation(im.map_prog, "u_dst"), 0.0f, static_cast<float>(w), static_cast<float>(h),
                0.0f);
  // With the depth buffer off, what it holds is left from before it was
  // switched off (its clear waits for the next depth triangle): no depth.
  const PgxpRender& pr = tav_gl::pgxp_render();
  p_glUniform1f(p_glGetUniformLocation(im.map_prog, "u_k"),
                pr.depth ? 0.5f * std::max(tav_gl::pgxp_depth_near(), 1.0f) : 0.0f);
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindTexture(GL_TEXTURE_2D, 0);
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  im.ok = true;
  return true;
}

// One stage over the window area (x0, y0, w, h), lower-left origin.
void run_stage(Stage& st, int slot, int x0, int y0, int w, int h) {
  bool copied = false;
  const int n = st.chain.pass_count;
  for (int i = 0; i < n; ++i) {
    PostFxPass& p = st.chain.passes[i];
    if (!st.prog[i] && !build_pass(st, slot, i)) {
      st.failed = 1;
      break;
    }
    const bool last = i == n - 1;
    const int tw = last ? w : std::max(1, static_cast<int>(w * p.scale));
    const int th = last ? h : std::max(1, static_cast<int>(h * p.scale));
    if (!last && (tw != st.tw[i] || th != st.th[i])) {
      tex_alloc(&st.tex[i], tw, th, p.format, p.filter);
      attach(&st.fbo[i], st.tex[i]);
      st.tw[i] = tw, st.th[i] = th;
    }
    for (int k = 0; k < p.input_count; ++k) {
      const int src = p.inputs[k].source;
      if (src == PFX_SRC_SOURCE && !copied) {
        if (s_copy_w != w || s_copy_h != h) {
          tex_alloc(&s_copy_tex, w, h, 0, 0);
          attach(&s_copy_fbo, s_copy_tex);
          s_copy_w = w, s_copy_h = h;
        }
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_copy_fbo);
        p_glBlitFramebuffer(x0, y0, x0 + w, y0 + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        copied = true;
      } else if (src == PFX_SRC_SOURCE_DOWN) {
        if (st.dw[i] != tw || st.dh[i] != th) {
          tex_alloc(&st.down_tex[i], tw, th, 0, 0);
          attach(&st.down_fbo[i], st.down_tex[i]);
          st.dw[i] = tw, st.dh[i] = th;
        }
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, st.down_fbo[i]);
        p_glBlitFramebuffer(x0, y0, x0 + w, y0 + h, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      }
    }
    if (st.reads_history[i] && (st.hw[i] != tw || st.hh[i] != th)) {
      tex_alloc(&st.hist_tex[i], tw, th, p.format, p.filter);
      attach(&st.hist_fbo[i], st.hist_tex[i]);
      GLfloat old[4] = {0, 0, 0, 0};
      p_glGetFloatv(GL_COLOR_CLEAR_VALUE, old);
      p_glClearColor(0, 0, 0, 0);
      p_glClear(GL_COLOR_BUFFER_BIT);
      p_glClearColor(old[0], old[1], old[2], old[3]);
      st.hw[i] = tw, st.hh[i] = th;
    }
    if (last) {
      p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      p_glViewport(x0, y0, w, h);
    } else {
      p_glBindFramebuffer(GL_FRAMEBUFFER, st.fbo[i]);
      p_glViewport(0, 0, tw, th);
    }
    p_glUseProgram(st.prog[i]);
    for (int k = 0; k < p.input_count; ++k) {
      const int src = p.inputs[k].source;
      GLuint t = 0;
      if (src == PFX_SRC_HISTORY) t = st.hist_tex[i];
      else if (src == PFX_SRC_SOURCE_DOWN) t = st.down_tex[i];
      else if (src == PFX_SRC_SOURCE) t = s_copy_tex;
      else if (src == PFX_SRC_MASK) t = s_mask.tex;
      else if (src == PFX_SRC_DEPTH) t = s_depth.tex;
      else if (src >= 0 && src < i) t = st.tex[src];
      p_glActiveTexture(GL_TEXTURE0 + k);
      p_glBindTexture(GL_TEXTURE_2D, t);
      if (st.l_in[i][k] >= 0) p_glUniform1i(st.l_in[i][k], k);
    }
    p_glActiveTexture(GL_TEXTURE0);
    if (st.l_rcp[i] >= 0) p_glUniform2f(st.l_rcp[i], 1.0f / tw, 1.0f / th);
    if (st.l_size[i] >= 0) p_glUniform2f(st.l_size[i], static_cast<float>(tw), static_cast<float>(th));
    if (st.l_org[i] >= 0) p_glUniform2i(st.l_org[i], last ? x0 : 0, last ? y0 : 0);
    if (st.l_proj[i] >= 0) p_glUniform4f(st.l_proj[i], 0.9375f, 0.5f, 0.5f, static_cast<float>(w) / h);
    if (st.l_time[i] >= 0)
      p_glUniform1f(st.l_time[i], static_cast<float>(static_cast<double>(SDL_GetPerformanceCounter() - st.start) /
                                                     static_cast<double>(SDL_GetPerformanceFrequency())));
    for (int k = 0; k < p.uniform_count; ++k) {
      const GLint l = st.l_un[i][k];
      if (l < 0) continue;
      const float* v = p.uniforms[k].values;
      switch (p.uniforms[k].count) {
        case 1: p_glUniform1f(l, v[0]); break;
        case 2: p_glUniform2f(l, v[0], v[1]); break;
        case 3: p_glUniform3f(l, v[0], v[1], v[2]); break;
        default: p_glUniform4f(l, v[0], v[1], v[2], v[3]); break;
      }
    }
    if (p.blend == 1) {
      tav_gl::cap_blend(true);
      p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
      p_glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ZERO, GL_ONE);
    }
    if (st.l_uv[i] >= 0) p_glUniform4f(st.l_uv[i], 0, 1, 1, 0);
    p_glBindVertexArray(tav_gl::empty_vao());
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    if (p.blend == 1) tav_gl::cap_blend(false);
    if (st.reads_history[i]) {
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, last ? 0 : st.fbo[i]);
      p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, st.hist_fbo[i]);
      const int sx = last ? x0 : 0, sy = last ? y0 : 0;
      p_glBlitFramebuffer(sx, sy, sx + tw, sy + th, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
  }
  for (int u = 3; u >= 0; --u) {
    p_glActiveTexture(GL_TEXTURE0 + u);
    p_glBindTexture(GL_TEXTURE_2D, 0);
  }
  p_glBindVertexArray(0);
  p_glUseProgram(0);
  if (slot == 0) s_bloom_passes.fetch_add(1);
  if (slot >= 2) s_paa_passes.fetch_add(1);
}

bool stage_active(int slot) {
  switch (slot) {
    case 0: return s_bloom > 0;
    case 1: return s_user_path[0] != '\0';
    case 2: return s_post_aa == 1;
    default: return s_post_aa == 2;
  }
}

void take(const char* reason) {
  if (tav_gl::context()) tav_gl::rth_take(reason);
}

// After a setting changed: while light sources are marked, the GPU core
// hands precise 3D triangles over with their depths, which mark them.
void marks_update() {
  tav_gl::pgxp_render().light_marks = tav_gl::postfx_marks_wanted() ? 1 : 0;
  tav_gl::pgxp_render_recompute();
}

}  // namespace

namespace tav_gl {

void postfx_present(int dst_x, int dst_y, int dst_w, int dst_h) {
  if (!(s_bloom > 0 || s_user_path[0] || s_post_aa == 1 || s_post_aa == 2) || !tav_gl::context()) return;
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  const int x0 = std::max(dst_x, 0), y0 = std::max(dst_y, 0);
  const int w = std::min(dst_x + dst_w, ww) - x0, h = std::min(dst_y + dst_h, wh) - y0;
  if (w < 8 || h < 8) {
    s_src.valid = false;
    return;
  }
  bool mask_made = false, depth_made = false;
  const bool blend = cap_blend_enabled(), stencil = cap_stencil_enabled();
  const GLboolean depth = p_glIsEnabled(GL_DEPTH_TEST), scissor = p_glIsEnabled(GL_SCISSOR_TEST);
  GLint vp[4] = {0, 0, 0, 0};
  p_glGetIntegerv(GL_VIEWPORT, vp);
  cap_blend(false);
  p_glDisable(GL_DEPTH_TEST);
  p_glDisable(GL_SCISSOR_TEST);
  cap_stencil(false);
  for (int slot = 0; slot < kStages; ++slot) {
    if (!stage_active(slot)) continue;
    Stage& st = s_pfx[slot];
    if (st.failed) continue;
    if (!st.loaded && !stage_load(slot)) continue;
    if (st.chain.mask_wanted && !prepare_image(false, w, h, &mask_made)) continue;
    if (st.chain.depth_wanted && !prepare_image(true, w, h, &depth_made)) continue;
    if (slot == 0) {
      pfx_chain_set_uniform(&st.chain, "u_strength", 1, &s_bloom);
      pfx_chain_set_uniform(&st.chain, "u_thr", 1, &s_bloom_thr);
    }
    if (!st.start) st.start = SDL_GetPerformanceCounter();
    run_stage(st, slot, x0, y0, w, h);
  }
  s_src.valid = false;
  if (blend) cap_blend(true);
  if (depth) p_glEnable(GL_DEPTH_TEST);
  if (scissor) p_glEnable(GL_SCISSOR_TEST);
  if (stencil) cap_stencil(true);
  p_glViewport(vp[0], vp[1], vp[2], vp[3]);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glActiveTexture(GL_TEXTURE0);
}

void postfx_note_source(GLuint fbo, GLuint rb, int tw, int th, int x0, int y0, int x1, int y1) {
  s_src.valid = false;
  if (!(postfx_marks_wanted() || postfx_depth_wanted()) || !fbo || !rb || tw <= 0 || th <= 0 || x1 <= x0 || y1 <= y0) return;
  s_src = MaskSource{fbo, rb, tw, th, x0, y0, x1, y1, true};
}

bool postfx_marks_wanted() {
  if (s_bloom > 0) return true;
  const auto wants = [](int slot) { return stage_active(slot) && s_pfx[slot].loaded && s_pfx[slot].chain.mask_wanted; };
  return wants(1) || wants(2) || wants(3);
}

bool postfx_depth_wanted() {
  for (int slot = 0; slot < kStages; ++slot)
    if (stage_active(slot) && s_pfx[slot].loaded && s_pfx[slot].chain.depth_wanted) return true;
  return false;
}

void postfx_context_lost() {
  s_src = MaskSource{};
  s_mask = SourceImage{};
  s_depth = SourceImage{};
  s_mask_prog = 0;
  for (Stage& st : s_pfx) {
    // The context's objects are gone with it; the chains are parsed again.
    pfx_chain_free(&st.chain);
    st = Stage{};
  }
  s_copy_tex = s_copy_fbo = 0;
  s_copy_w = s_copy_h = 0;
}

}  // namespace tav_gl

extern "C" {

int gl_renderer_set_post_aa(int mode) {
  take("post_aa");
  s_post_aa = mode == 1 || mode == 2 ? mode : 0;
  marks_update();
  return 1;
}

int gl_renderer_post_aa(void) {
  take("post_aa");
  return s_post_aa;
}

uint64_t gl_renderer_post_aa_passes(void) { return s_paa_passes.load(); }
double gl_renderer_post_aa_gpu_us(void) { return 0.0; }
uint64_t gl_renderer_bloom_passes(void) { return s_bloom_passes.load(); }
uint64_t gl_renderer_post_builds(void) { return s_builds.load(); }

int gl_renderer_set_bloom(float strength) {
  take("set_bloom");
  if (const char* v = psx_env_value(PSX_ENV_BLOOM)) {
    if (*v) strength = std::strtof(v, nullptr);
  }
  if (std::isnan(strength) || strength < 0) strength = 0;
  s_bloom = strength > 2.0f ? 2.0f : strength;
  marks_update();
  return s_bloom > 0 ? 1 : 0;
}

float gl_renderer_get_bloom(void) { return s_bloom; }

void gl_renderer_set_post_shader(const char* path) {
  take("post_shader");
  if (!s_user_pinned) {
    const char* env = psx_env_value(PSX_ENV_POST_SHADER);
    if (env) {
      std::snprintf(s_user_path, sizeof s_user_path, "%s", env);
      s_user_pinned = 1;
    } else {
      release_stage(s_pfx[1]);
      std::snprintf(s_user_path, sizeof s_user_path, "%s", path ? path : "");
    }
  }
  if (s_user_path[0] && !s_pfx[1].loaded && !s_pfx[1].failed) stage_load(1);
  marks_update();
}

int gl_renderer_post_shader_loaded(void) { return s_pfx[1].loaded && !s_pfx[1].failed ? 1 : 0; }

const char* gl_renderer_post_shader_status(void) { return s_user_status; }

int gl_renderer_post_shader_problem(char* why, size_t size) {
  take("post_shader_problem");
  if (why && size) why[0] = '\0';
  const Stage& st = s_pfx[1];
  if (!s_user_path[0]) return 0;
  if (st.failed) {
    if (why && size) std::snprintf(why, size, "%s", s_user_status);
    return 1;
  }
  if (!st.loaded) return -1;
  for (int i = 0; i < st.chain.pass_count; ++i)
    if (!st.prog[i]) return -1;
  return 0;
}

}  // extern "C"
