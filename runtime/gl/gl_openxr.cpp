// The renderer's side of the OpenXR bridge: the mod-facing calls, gated
// on what the renderer is doing (an open render pass, an open XR frame,
// the native surface) and forwarded; and the copies that fill the
// bridge's swapchain images from a published stereo pair or from the
// presented window area, with mod surfaces composited onto each eye.
#include "gl/gl_openxr.h"

#include <GL/glcorearb.h>

#include <cmath>
#include <initializer_list>

#include "gl/gl_render_pass.h"
#include "gl/gl_renderer.h"
#include "gl_funcs.h"
#include "gl_internal.h"

namespace {

using namespace tav_gl;

// Id of the stereo pair that was published when psx_mod_openxr_begin ran, or 0 if there was none.
// psx_mod_openxr_end compares against it, so a frame during which no new pair appeared is not
// submitted.
uint64_t s_xr_begin_pair = 0;
int s_native_surface_enabled = 0;
// Kept exactly as last accepted, also when the call switched the surface off, so read them
// together with s_native_surface_enabled.
double s_native_surface_distance = 0, s_native_surface_width = 0, s_native_surface_units = 0;
int s_native_surface_pending = 0;
int s_native_surface_rect[4] = {};  // the presented picture, window pixels (lower-left origin)

GLuint s_xr_color_prog = 0, s_xr_native_tex = 0;
// Size of s_xr_native_tex; openxr_copy_native remakes the texture when the presented area no
// longer matches it.
int s_xr_native_w = 0, s_xr_native_h = 0;
// Locations in s_xr_color_prog, looked up once per link by color_program.
GLint s_u_tex = -1, s_u_gamma = -1, s_u_linear = -1, s_u_uv = -1;
GLuint s_xr_surface_program = 0, s_xr_surface_vao = 0, s_xr_surface_vbo = 0, s_xr_surface_tex = 0;

// The presentation gamma: the window is shown without a gamma step.
constexpr float kPresentGamma = 1.0f;

// Fetched anew on each use and may be null. Single operations may be null too, so callers test
// both the table and the entry.
const GlXrBridgeOps* bridge() { return gl_renderer_xr_bridge(); }

// A missing bridge, a missing operation and a failed call all give a default status, which also
// discards anything a failed call had half written.
GlXrStatus status() {
  GlXrStatus st{};
  const GlXrBridgeOps* b = bridge();
  if (!b || !b->status || !b->status(&st)) st = GlXrStatus{};
  return st;
}

// One triangle that covers the whole viewport, made from gl_VertexID without a vertex buffer: ids
// 0, 1, 2 give p = (0,0), (2,0), (0,2), so corners (-1,-1), (3,-1), (-1,3). The 1.0 - p.y means
// that the bottom of the target samples u_uv_rect.w and the top samples u_uv_rect.y.
constexpr const char* kColorVs = R"(#version 330 core
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
  v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The optional gamma step runs first, then the optional sRGB decode, chosen per channel: up to
// 0.04045 the linear part (0.04 gives about 0.0031), above it the power curve (0.5 gives about
// 0.214). Alpha passes through unchanged.
constexpr const char* kColorFs = R"(#version 330 core
uniform sampler2D u_tex;
uniform float u_gamma;
uniform int u_linear;
in vec2 v_uv;
out vec4 o_col;
void main() {
  vec4 c = texture(u_tex, v_uv);
  if (u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));
  if (u_linear != 0) {
    vec3 lo = c.rgb / 12.92;
    vec3 hi = pow((c.rgb + 0.055) / 1.055, vec3(2.4));
    c.rgb = mix(hi, lo, vec3(lessThanEqual(c.rgb, vec3(0.04045))));
  }
  o_col = c;
}
)";

// The y sign change cancels the one made on the corners in openxr_surface_draw, so the two must be
// changed together. w is passed on undivided, which gives perspective-correct texture coordinates.
constexpr const char* kSurfaceVs = R"(#version 330 core
layout(location = 0) in vec4 a_pos;
layout(location = 1) in vec2 a_uv;
out vec2 v_uv;
void main() {
  v_uv = a_uv;
  gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, a_pos.w);
}
)";

constexpr const char* kSurfaceFs = R"(#version 330 core
uniform sampler2D u_tex;
in vec2 v_uv;
out vec4 o_col;
void main() { o_col = texture(u_tex, v_uv); }
)";

// Links on first use. A failed link leaves the handle 0, so the next call tries again; after
// xr_context_lost the same path relinks and looks the uniform locations up afresh.
bool color_program() {
  if (s_xr_color_prog) return true;
  s_xr_color_prog = link_program(kColorVs, kColorFs);
  if (!s_xr_color_prog) return false;
  s_u_tex = p_glGetUniformLocation(s_xr_color_prog, "u_tex");
  s_u_gamma = p_glGetUniformLocation(s_xr_color_prog, "u_gamma");
  s_u_linear = p_glGetUniformLocation(s_xr_color_prog, "u_linear");
  s_u_uv = p_glGetUniformLocation(s_xr_color_prog, "u_uv_rect");
  return true;
}

// Creates just what is missing, so a call after a partial failure keeps the objects already made.
// The buffer has no test of its own: it is made together with the vertex array, whose attribute
// pointers refer to it.
bool surface_objects() {
  if (s_xr_surface_program && s_xr_surface_vao && s_xr_surface_vbo && s_xr_surface_tex) return true;
  if (!s_xr_surface_program) s_xr_surface_program = link_program(kSurfaceVs, kSurfaceFs);
  if (!s_xr_surface_vao) {
    p_glGenVertexArrays(1, &s_xr_surface_vao);
    p_glGenBuffers(1, &s_xr_surface_vbo);
    p_glBindVertexArray(s_xr_surface_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_xr_surface_vbo);
    p_glEnableVertexAttribArray(0);
    // A vertex is six floats, 24 bytes: clip position at 0, texture coordinate at 16. This must
    // match the rows of verts in openxr_surface_draw.
    p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, nullptr);
    p_glEnableVertexAttribArray(1);
    p_glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(16));
    p_glBindVertexArray(0);
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  if (!s_xr_surface_tex) {
    p_glGenTextures(1, &s_xr_surface_tex);
    p_glBindTexture(GL_TEXTURE_2D, s_xr_surface_tex);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glBindTexture(GL_TEXTURE_2D, 0);
  }
  return s_xr_surface_program && s_xr_surface_vao && s_xr_surface_vbo && s_xr_surface_tex;
}

// A point of the eye's view space (metres, -z forward) in clip space for
// the eye's field of view (tangents of the four half-angles).
void project(const float fov[4], const float p[3], float out[4]) {
  // The code takes the tangents itself, so fov holds angles in radians, in the order left, right,
  // up, down. With 45 degrees on each side, l = -1 and r = 1; the point (0.5, 0, -2) has w = 2 and
  // out[0] = 0.5, which is 0.25 after the divide.
  const float l = std::tan(fov[0]), r = std::tan(fov[1]), u = std::tan(fov[2]), d = std::tan(fov[3]);
  const float w = -p[2];
  out[0] = (2.0f * p[0] - (r + l) * w) / (r - l);
  out[1] = (2.0f * p[1] - (u + d) * w) / (u - d);
  // Zero lies inside the depth range for each point in front of the eye. A point behind it has a
  // negative w and is clipped, so a surface that crosses the eye plane needs no special case.
  out[2] = 0.0f;
  out[3] = w;
}

// v rotated by the unit quaternion q (x, y, z, w).
void rotate(const float q[4], const float v[3], float out[3]) {
  // Computes t = 2(q x v), then v + w t + q x t, which avoids building a matrix and holds only for
  // a unit q. A quarter turn about z, q = (0, 0, 0.7071, 0.7071), takes (1,0,0) to (0,1,0).
  const float tx = 2 * (q[1] * v[2] - q[2] * v[1]), ty = 2 * (q[2] * v[0] - q[0] * v[2]),
              tz = 2 * (q[0] * v[1] - q[1] * v[0]);
  out[0] = v[0] + q[3] * tx + (q[1] * tz - q[2] * ty);
  out[1] = v[1] + q[3] * ty + (q[2] * tx - q[0] * tz);
  out[2] = v[2] + q[3] * tz + (q[0] * ty - q[1] * tx);
}

// The mod surfaces stored for an eye drawn over the current pair's eye
// image: 1 done (nothing stored included), 0 its objects cannot be made.
int openxr_surface_draw(uint32_t eye) {
  const GlXrBridgeOps* b = bridge();
  if (!b || !b->surface_get) return 1;
  uint32_t sw = 0, sh = 0;
  const void* pixels = nullptr;
  float pos[3] = {}, orient[4] = {}, wm = 0, hm = 0;
  // Having no surface for this eye counts as success, so openxr_copy_eye goes on to copy the plain
  // picture.
  if (!b->surface_get(eye, &sw, &sh, &pixels, pos, orient, &wm, &hm) || !pixels) return 1;
  const StereoEye e = stereo_eye(static_cast<int>(eye));
  if (!e.fbo) return 0;
  if (!surface_objects()) return 0;
  const GlXrStatus st = status();
  GLint prog = 0, vao = 0, abo = 0, active = 0, tex0 = 0, vp[4] = {}, draw_fbo = 0, ua = 4, url = 0, usr = 0, usp = 0;
  GLboolean cmask[4] = {};
  p_glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  p_glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  p_glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &abo);
  p_glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  // Unit 0 is selected before its binding is read, because the texture is bound there and the
  // sampler is set to 0. The previously active unit was read just before.
  p_glActiveTexture(GL_TEXTURE0);
  p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0);
  p_glGetIntegerv(GL_VIEWPORT, vp);
  p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
  p_glGetIntegerv(GL_UNPACK_ALIGNMENT, &ua);
  p_glGetIntegerv(GL_UNPACK_ROW_LENGTH, &url);
  p_glGetIntegerv(GL_UNPACK_SKIP_ROWS, &usr);
  p_glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &usp);
  GLint bsrc = 0, bdst = 0, basrc = 0, badst = 0, beq = 0, beqa = 0;
  p_glGetIntegerv(GL_BLEND_SRC_RGB, &bsrc);
  p_glGetIntegerv(GL_BLEND_DST_RGB, &bdst);
  p_glGetIntegerv(GL_BLEND_SRC_ALPHA, &basrc);
  p_glGetIntegerv(GL_BLEND_DST_ALPHA, &badst);
  p_glGetIntegerv(GL_BLEND_EQUATION_RGB, &beq);
  p_glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &beqa);
  // The positions matter: entries 0 and 2 are put back through cap_blend and cap_stencil, the
  // others directly.
  const GLenum caps[] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_CULL_FACE, GL_FRAMEBUFFER_SRGB};
  GLboolean was[6];
  for (int i = 0; i < 6; ++i) was[i] = p_glIsEnabled(caps[i]);
  {
    // The mask is queried as integers and turned into the booleans that glColorMask takes.
    GLint m[4] = {};
    p_glGetIntegerv(GL_COLOR_WRITEMASK, m);
    for (int i = 0; i < 4; ++i) cmask[i] = m[i] ? GL_TRUE : GL_FALSE;
  }
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, e.fbo);
  p_glViewport(0, 0, e.w, e.h);
  for (int i = 2; i < 6; ++i) p_glDisable(caps[i]);
  cap_stencil(false);
  cap_blend(true);
  // Colour is mixed by the surface's alpha, while alpha adds up as source + target * (1 - source).
  // An opaque target therefore stays opaque: 0.25 + 1 * 0.75 = 1.
  p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  p_glBindTexture(GL_TEXTURE_2D, s_xr_surface_tex);
  // The surface's rows are read as tightly packed, sw * 4 bytes each. A row length or skip left
  // over from another upload would shift the picture.
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  p_glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  p_glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  // The storage is specified again on each call, so a surface may change size without a separate
  // check.
  p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(sw), static_cast<GLsizei>(sh), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, pixels);
  // The quad's corners: top-left, top-right, bottom-left, bottom-right of
  // the surface, its first row at the top.
  float verts[6][6];
  const float cx[4] = {-0.5f, 0.5f, -0.5f, 0.5f}, cy[4] = {0.5f, 0.5f, -0.5f, -0.5f};
  float corner[4][6];
  for (int i = 0; i < 4; ++i) {
    // The quad is scaled to metres about its own centre, then rotated, then moved to pos. Moving
    // first would swing it around the eye instead of turning it in place.
    const float local[3] = {cx[i] * wm, cy[i] * hm, 0.0f};
    float r[3];
    rotate(orient, local, r);
    const float p[3] = {r[0] + pos[0], r[1] + pos[1], r[2] + pos[2]};
    project(st.eye_fov[eye & 1], p, corner[i]);
    // The eye image's rows run top-down: the program flips y back.
    corner[i][1] = -corner[i][1];
    // Turns the -0.5..0.5 corner into 0..1 texture coordinates. The top edge, cy = 0.5, gets 0,
    // the first uploaded row.
    corner[i][4] = cx[i] + 0.5f;
    corner[i][5] = 0.5f - cy[i];
  }
  // Two triangles that share the edge between corners 1 and 2, written out as six vertices so that
  // no index buffer is needed.
  const int order[6] = {0, 1, 2, 2, 1, 3};
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 6; ++k) verts[i][k] = corner[order[i]][k];
  p_glUseProgram(s_xr_surface_program);
  p_glUniform1i(p_glGetUniformLocation(s_xr_surface_program, "u_tex"), 0);
  p_glBindVertexArray(s_xr_surface_vao);
  p_glBindBuffer(GL_ARRAY_BUFFER, s_xr_surface_vbo);
  p_glBufferData(GL_ARRAY_BUFFER, sizeof verts, verts, GL_STREAM_DRAW);
  p_glDrawArrays(GL_TRIANGLES, 0, 6);
  // Everything back as it was.
  p_glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(abo));
  p_glBindVertexArray(static_cast<GLuint>(vao));
  p_glUseProgram(static_cast<GLuint>(prog));
  // Unit 0 is still the active one here, so its texture must go back before the active unit is
  // changed.
  p_glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex0));
  p_glActiveTexture(static_cast<GLenum>(active));
  p_glViewport(vp[0], vp[1], vp[2], vp[3]);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fbo));
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, ua);
  p_glPixelStorei(GL_UNPACK_ROW_LENGTH, url);
  p_glPixelStorei(GL_UNPACK_SKIP_ROWS, usr);
  p_glPixelStorei(GL_UNPACK_SKIP_PIXELS, usp);
  p_glBlendFuncSeparate(static_cast<GLenum>(bsrc), static_cast<GLenum>(bdst), static_cast<GLenum>(basrc),
                        static_cast<GLenum>(badst));
  p_glBlendEquationSeparate(static_cast<GLenum>(beq), static_cast<GLenum>(beqa));
  p_glColorMask(cmask[0], cmask[1], cmask[2], cmask[3]);
  cap_blend(was[0] != 0);
  cap_stencil(was[2] != 0);
  // Blend and stencil were put back just above through their helpers, so the loop passes over
  // them.
  for (int i = 0; i < 6; ++i)
    if (i != 0 && i != 2) was[i] ? p_glEnable(caps[i]) : p_glDisable(caps[i]);
  return 1;
}

// The swapchain texture as the draw framebuffer around f (restoring the
// bindings and enables after): 0 when it cannot be drawn into.
template <class F>
int into_swapchain(uint32_t texture, F&& f) {
  // f runs with the texture attached to the bound draw framebuffer and returns 1 or 0, which
  // becomes the result. It may rebind the read framebuffer freely, since both bindings are
  // restored afterwards; other state it changes it must put back itself.
  const GLboolean scissor = p_glIsEnabled(GL_SCISSOR_TEST), srgb = p_glIsEnabled(GL_FRAMEBUFFER_SRGB);
  GLint read_fbo = 0, draw_fbo = 0;
  p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
  p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
  GLuint fbo = 0;
  p_glGenFramebuffers(1, &fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  int ok = 0;
  if (p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
    p_glDisable(GL_SCISSOR_TEST);
    // With this off, a draw into an sRGB texture stores the shader's values without encoding them.
    // openxr_color_draw does not touch this switch or the scissor test, so it relies on both being
    // off here.
    p_glDisable(GL_FRAMEBUFFER_SRGB);
    ok = f();
    // Hands the commands to the GPU before the image goes back to the caller.
    p_glFlush();
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fbo));
  p_glDeleteFramebuffers(1, &fbo);
  // Turning back on is enough: a switch that was off before has not been turned on here.
  if (scissor) p_glEnable(GL_SCISSOR_TEST);
  if (srgb) p_glEnable(GL_FRAMEBUFFER_SRGB);
  return ok;
}

bool pass_open() { return gl_renderer_pass_active() != 0; }

}  // namespace

namespace tav_gl {

// Called with the area just shown; openxr_copy_native reads it later as its source. An empty width
// or height makes that copy fail.
void xr_note_presented(int x, int y, int w, int h) {
  s_native_surface_rect[0] = x, s_native_surface_rect[1] = y;
  s_native_surface_rect[2] = w, s_native_surface_rect[3] = h;
}

// Deletes the objects and zeroes their handles, which is what makes color_program, surface_objects
// and openxr_copy_native build them again on next use. The deletes are GL calls, so the context
// that owns the objects must still be current.
void xr_context_lost() {
  for (GLuint* p : {&s_xr_color_prog, &s_xr_surface_program})
    if (*p) p_glDeleteProgram(*p), *p = 0;
  for (GLuint* t : {&s_xr_native_tex, &s_xr_surface_tex})
    if (*t) p_glDeleteTextures(1, t), *t = 0;
  if (s_xr_surface_vbo) p_glDeleteBuffers(1, &s_xr_surface_vbo), s_xr_surface_vbo = 0;
  if (s_xr_surface_vao) p_glDeleteVertexArrays(1, &s_xr_surface_vao), s_xr_surface_vao = 0;
  s_xr_native_w = s_xr_native_h = 0;
}

}  // namespace tav_gl

extern "C" {

// Refused while an XR frame or a render pass is open, so the bridge cannot be switched in the
// middle of either.
int psx_mod_openxr_enable(int on) {
  rth_take("openxr_enable");
  if (status().frame_open || pass_open()) return 0;
  const GlXrBridgeOps* b = bridge();
  return b && b->enable ? b->enable(on) : 0;
}

uint64_t psx_mod_openxr_recenter(void) {
  rth_take("openxr_recenter");
  const GlXrBridgeOps* b = bridge();
  return b && b->recenter ? b->recenter() : 0;
}

int psx_mod_openxr_quad(double distance_m, double width_m, double height_m) {
  rth_take("openxr_quad");
  const GlXrBridgeOps* b = bridge();
  if (pass_open() || !b || !b->quad) return 0;
  return b->quad(distance_m, width_m, height_m);
}

int psx_mod_openxr_surface(const void* surface) {
  rth_take("openxr_surface");
  const GlXrBridgeOps* b = bridge();
  if (pass_open() || !b || !b->surface) return 0;
  return b->surface(surface);
}

// A distance of 0 turns the surface off; any other accepted distance turns it on, after which
// psx_mod_openxr_begin refuses until it is off again.
int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_m) {
  rth_take("openxr_native_surface");
  const GlXrStatus st = status();
  if (!st.compiled || st.frame_open || pass_open()) return 0;
  // Tested first and for the switch-off call too, so a NaN or infinity in the width or the units
  // is refused even when the distance is 0.
  if (!std::isfinite(distance_m) || !std::isfinite(width_m) || !std::isfinite(units_per_m)) return 0;
  // The range limits apply only when turning on. Distance 2, width 1.5, units 256 is accepted;
  // distance 0.2 is refused and the earlier settings stay.
  if (distance_m != 0.0 && (distance_m < 0.25 || distance_m > 20.0 || !(width_m > 0.0) || width_m > 10.0 ||
                            units_per_m < 1.0 || units_per_m > 65536.0))
    return 0;
  s_native_surface_distance = distance_m;
  s_native_surface_width = width_m;
  s_native_surface_units = units_per_m;
  s_native_surface_pending = 0;
  s_native_surface_enabled = distance_m != 0.0;
  return 1;
}

// Each pointer may be null. The values are written whether or not the surface is on; the return
// value tells which.
int gl_renderer_xr_native_surface(double* distance_m, double* width_m, double* units_per_m) {
  if (distance_m) *distance_m = s_native_surface_distance;
  if (width_m) *width_m = s_native_surface_width;
  if (units_per_m) *units_per_m = s_native_surface_units;
  return s_native_surface_enabled;
}

int psx_mod_openxr_begin(int w, int h) {
  rth_take("openxr_begin");
  // Stereo frames and the native surface exclude each other, and a frame must be opened before the
  // render pass, not inside it.
  if (s_native_surface_enabled || pass_open() || gl_renderer_stereo_unavailable() != 0) return 0;
  if (w < 1 || w > 1024 || h < 1 || h > 512) return 0;
  uint64_t id = 0;
  // Remembered before the bridge begins its frame. If pair 7 is out now, psx_mod_openxr_end
  // submits with pair 8 but not with 7, which would show an old picture as new.
  s_xr_begin_pair = stereo_published(&id, nullptr) ? id : 0;
  const GlXrBridgeOps* b = bridge();
  return b && b->begin ? b->begin(w, h) : 0;
}

// Unlike psx_mod_openxr_input, this may be asked while a render pass is open.
int psx_mod_openxr_view(uint32_t eye, GteRenderPose* out) {
  rth_take("openxr_view");
  const GlXrBridgeOps* b = bridge();
  return b && b->view ? b->view(eye, out) : 0;
}

int psx_mod_openxr_hands(void* out) {
  rth_take("openxr_hands");
  const GlXrBridgeOps* b = bridge();
  return b && b->hands ? b->hands(out) : 0;
}

int psx_mod_openxr_input(void* out) {
  rth_take("openxr_input");
  const GlXrBridgeOps* b = bridge();
  if (pass_open() || !b || !b->input) return 0;
  return b->input(out);
}

int psx_mod_openxr_end(int submit) {
  rth_take("openxr_end");
  uint64_t id = 0, cycle = 0;
  const bool published = stereo_published(&id, &cycle) != 0;
  // Submits only when the caller wants it, a pair is published, no pass is still open and the pair
  // is newer than the one seen at begin.
  const int go = submit && published && !pass_open() && id != s_xr_begin_pair ? 1 : 0;
  const GlXrBridgeOps* b = bridge();
  if (go && b && b->pair_metadata) b->pair_metadata(id, cycle);
  // Called even when go is 0, so the bridge still hears that the frame has ended. The pair's id
  // and cycle are passed before this, as the bridge receives the copy function here.
  return b && b->end ? b->end(go, openxr_copy_eye) : 0;
}

// Draws tex over w x h from the origin of whatever draw framebuffer the caller has bound, and puts
// back the state it changes. It returns 0 only when the program or the empty vertex array cannot
// be had.
int openxr_color_draw(uint32_t tex, int w, int h, int flip, float gamma, int linear) {
  if (!color_program() || !empty_vao()) return 0;
  GLint prog = 0, vao = 0, vp[4] = {}, active = 0, tex0 = 0, minf = 0, magf = 0, m[4] = {};
  p_glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  p_glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
  p_glGetIntegerv(GL_VIEWPORT, vp);
  p_glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  p_glGetIntegerv(GL_COLOR_WRITEMASK, m);
  p_glActiveTexture(GL_TEXTURE0);
  p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0);
  p_glBindTexture(GL_TEXTURE_2D, tex);
  // Filters belong to the texture object, not to the unit, so they are saved from tex itself and
  // set to linear for the scaling.
  p_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minf);
  p_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magf);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const GLenum caps[] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
  GLboolean was[4];
  for (int i = 0; i < 4; ++i) was[i] = p_glIsEnabled(caps[i]);
  cap_blend(false);
  cap_stencil(false);
  p_glDisable(GL_DEPTH_TEST);
  p_glDisable(GL_CULL_FACE);
  p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  p_glViewport(0, 0, w, h);
  p_glUseProgram(s_xr_color_prog);
  p_glUniform1i(s_u_tex, 0);
  p_glUniform1i(s_u_linear, linear ? 1 : 0);
  p_glUniform1f(s_u_gamma, gamma);
  // With flip the bottom of the target samples v = 1, the last texture row; without it the bottom
  // samples v = 0 and the rows keep their order.
  if (flip) p_glUniform4f(s_u_uv, 0, 0, 1, 1);
  else p_glUniform4f(s_u_uv, 0, 1, 1, 0);
  p_glBindVertexArray(empty_vao());
  p_glDrawArrays(GL_TRIANGLES, 0, 3);
  p_glBindVertexArray(static_cast<GLuint>(vao));
  p_glUseProgram(static_cast<GLuint>(prog));
  // The filters go back while tex is still bound, because the call acts on the bound texture; only
  // then is the earlier binding restored.
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minf);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magf);
  p_glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex0));
  p_glActiveTexture(static_cast<GLenum>(active));
  p_glViewport(vp[0], vp[1], vp[2], vp[3]);
  p_glColorMask(m[0] != 0, m[1] != 0, m[2] != 0, m[3] != 0);
  if (was[0]) cap_blend(true);
  if (was[2]) cap_stencil(true);
  if (was[1]) p_glEnable(GL_DEPTH_TEST);
  if (was[3]) p_glEnable(GL_CULL_FACE);
  return 1;
}

int openxr_copy_eye(uint32_t eye, uint32_t texture, int w, int h) {
  // The mod surface is blended into the pair's own eye image before the copy, so it is part of
  // what is read below. If it cannot be drawn, the eye is not copied at all.
  if (eye > 1 || w <= 0 || h <= 0 || !openxr_surface_draw(eye)) return 0;
  const StereoEye e = stereo_eye(static_cast<int>(eye));
  if (!e.fbo) return 0;
  // An sRGB swapchain takes the display-encoded values as they are. Any other format gets them
  // decoded to linear by the shader, which is the last argument of openxr_color_draw.
  const bool srgb = status().swapchain_format == GL_SRGB8_ALPHA8;
  return into_swapchain(texture, [&] {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, e.fbo);
    if (srgb && kPresentGamma == 1.0f) {
      p_glBlitFramebuffer(0, 0, e.w, e.h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      return 1;
    }
    return openxr_color_draw(e.tex, w, h, 1, kPresentGamma, srgb ? 0 : 1);
  });
}

int openxr_copy_native(uint64_t, uint32_t texture, int w, int h) {
  const int rx = s_native_surface_rect[0], ry = s_native_surface_rect[1], rw = s_native_surface_rect[2],
            rh = s_native_surface_rect[3];
  if (w <= 0 || h <= 0 || rw <= 0 || rh <= 0) return 0;
  const bool srgb = status().swapchain_format == GL_SRGB8_ALPHA8;
  // Errors left by earlier GL calls are drained first, so that the check at the end sees only
  // those of this copy.
  while (p_glGetError() != GL_NO_ERROR) {
  }
  const int ok = into_swapchain(texture, [&] {
    // Framebuffer 0 is the window, so the source is the picture as presented, limited to the noted
    // rectangle.
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (srgb) {
      p_glBlitFramebuffer(rx, ry, rx + rw, ry + rh, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
      return 1;
    }
    // Kept between calls and made anew only when the size of the presented area changes.
    if (!s_xr_native_tex || s_xr_native_w != rw || s_xr_native_h != rh) {
      if (s_xr_native_tex) p_glDeleteTextures(1, &s_xr_native_tex);
      s_xr_native_tex = make_texture(rw, rh, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
      s_xr_native_w = rw, s_xr_native_h = rh;
    }
    if (!s_xr_native_tex) return 0;
    GLuint tmp = 0;
    GLint draw = 0;
    // The window cannot be sampled as a texture, so its area is first copied into s_xr_native_tex
    // through a temporary framebuffer. The swapchain's framebuffer is noted here and bound again
    // before the draw, which would otherwise land in the wrong target.
    p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    p_glGenFramebuffers(1, &tmp);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, tmp);
    p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_xr_native_tex, 0);
    // Source and destination have the same size, so nearest copies pixel for pixel; any scaling is
    // left to the draw that follows.
    p_glBlitFramebuffer(rx, ry, rx + rw, ry + rh, 0, 0, rw, rh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
    p_glDeleteFramebuffers(1, &tmp);
    return openxr_color_draw(s_xr_native_tex, w, h, 0, 1.0f, 1);
  });
  // A blit returns nothing, and the function above reports 1 after it regardless, so a GL error is
  // the only sign that it failed.
  bool failed = false;
  while (p_glGetError() != GL_NO_ERROR) failed = true;
  return ok && !failed;
}

}  // extern "C"
