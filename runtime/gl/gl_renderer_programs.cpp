// The OpenGL renderer's programs and objects: compiling and linking the
// shaders, the draw program per feature set, textures, framebuffers and
// streamed buffers, and building the pipeline's programs and vertex arrays
// when the context comes up.
#include "gl_renderer_internal.h"

using namespace tav_gl;
using namespace gl_renderer_internal;

namespace {

// --- programs and objects ---------------------------------------------------------

GLuint compile(GLenum kind, const char* text, const char* head = nullptr) {
  GLuint s = p_glCreateShader(kind);
  // GL reads the strings as one source in array order, so the head goes first: the heads passed in
  // this file open with the #version line, which has to precede the rest of the shader.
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
    // A failed shader is deleted here, so a return of 0 leaves the caller nothing to free.
    p_glDeleteShader(s);
    return 0;
  }
  return s;
}

}  // namespace

namespace gl_renderer_internal {

// Returns a linked program, or 0 after logging the reason. The head goes to the fragment shader
// alone; the vertex text is compiled as it stands.
GLuint link(const char* vs_text, const char* fs_text, bool dual_source, const char* fs_head) {
  GLuint vs = compile(GL_VERTEX_SHADER, vs_text);
  GLuint fs = compile(GL_FRAGMENT_SHADER, fs_text, fs_head);
  // Both shaders are compiled before either is checked, so one run logs the errors of both.
  // Whichever did compile is freed here.
  if (!vs || !fs) {
    if (vs) p_glDeleteShader(vs);
    if (fs) p_glDeleteShader(fs);
    return 0;
  }
  GLuint p = p_glCreateProgram();
  p_glAttachShader(p, vs);
  p_glAttachShader(p, fs);
  // These bindings take effect only at the next link, so they must come before it. Both outputs go
  // to colour attachment 0: o_col as index 0 and o_fac as index 1, the second source for blending.
  if (dual_source) {
    p_glBindFragDataLocationIndexed(p, 0, 0, "o_col");
    p_glBindFragDataLocationIndexed(p, 0, 1, "o_fac");
  }
  p_glLinkProgram(p);
  // Deleting an attached shader only marks it; GL keeps it until the program lets go of it.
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

// Leaves the new texture bound on the active unit. Nearest filtering matters beyond looks: integer
// textures cannot be sampled with linear filters, and GL's default minifying filter would expect
// mipmaps, while only level 0 is made.
GLuint make_tex(int w, int h, GLint internal, GLenum format, GLenum type) {
  GLuint t = 0;
  p_glGenTextures(1, &t);
  p_glBindTexture(GL_TEXTURE_2D, t);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Null data reserves the storage with undefined contents, so a texture must be written before it
  // is read.
  p_glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
  return t;
}

// Passing 0 for rb makes a framebuffer without depth or stencil. Framebuffer 0 is bound on return,
// whatever was bound before.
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
  // Sized once for every set, so references already returned, and d across the recursive call
  // below, stay valid until build_programs clears the vector.
  if (g.draw_progs.empty()) g.draw_progs.resize(kAll + 1);
  DrawProg& d = g.draw_progs[static_cast<size_t>(feats)];
  if (d.prog) return d;
  // Every feature name is defined, as 1 or 0. With feats 5, bits 0 and 2 give 1 and bit 1 gives 0.
  std::string head = "#version 330 core\nconst int kRowTexels = " + std::to_string(tav_gl::kRowTexels) + ";\n";
  for (int i = 0; i < tav_gl::kDrawFeatureCount; ++i)
    head += std::string("#define ") + tav_gl::kDrawFeatureNames[i] + ((feats >> i & 1) ? " 1\n" : " 0\n");
  d.prog = link(tav_gl::kDrawVs, tav_gl::kDrawFs, true, head.c_str());
  if (!d.prog) {
    // The full set has nothing to fall back on. Returning it with prog 0 ends the recursion and
    // lets build_programs report failure.
    if (feats == kAll) return d;
    psx_log_problem("tavrun: GL draw program for features 0x%X did not build; drawing with every feature", feats);
    // The copy takes the uniform locations along with the program name, so later calls for this
    // set return at once and share the full program.
    d = draw_program(kAll);
    return d;
  }
  auto loc = [&](const char* n) { return p_glGetUniformLocation(d.prog, n); };
  // A uniform the compiler dropped for this set gets location -1, which glUniform calls silently
  // ignore.
  d.size = loc("u_size"), d.vram = loc("u_vram"), d.pass = loc("u_pass"), d.mark = loc("u_mark");
  d.dither = loc("u_dither"), d.dscale = loc("u_dscale"), d.aoff = loc("u_aoff"), d.origin = loc("u_origin");
  d.zbias = loc("u_zbias"), d.aniso = loc("u_aniso");
  // Only a first build binds the program; a cached set returns early without touching the binding,
  // so callers cannot count on it.
  p_glUseProgram(d.prog);
  p_glUniform1i(d.vram, 0);
  p_glUniform1i(loc("u_rows"), 1);
  return d;
}

// Fills the buffer bound at `target` with fresh storage: the storage it
// had stays with the draws queued on it, so neither waits for the other
// (llvmpipe waits for every queued draw that reads a buffer written over
// in place).
void stream_data(GLenum target, size_t bytes, const void* data) {
  p_glBufferData(target, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_DRAW);
  p_glBufferSubData(target, 0, static_cast<GLsizeiptr>(bytes), data);
}

bool build_programs() {
  g.draw_progs.clear();
  // The full set is built up front because the others fall back on it; they wait for their first
  // use.
  g.draw_prog = draw_program((1 << tav_gl::kDrawFeatureCount) - 1).prog;
  g.blit_prog = link(tav_gl::kBlitVs, tav_gl::kBlitFs, false);
  g.upload_prog = link(tav_gl::kBlitVs, tav_gl::kUploadFs, false);
  g.words_prog = link(tav_gl::kBlitVs, tav_gl::kWordsFs, false);
  g.pack_prog = link(tav_gl::kFullVs, tav_gl::kPackFs, false);
  g.stencil_prog = link(tav_gl::kFullVs, tav_gl::kStencilFs, false);
  // Builds one variant of the present program; the head's P_CHROMA value is all that differs
  // between the two.
  const auto present = [](PresentProg& pp, const char* head) {
    pp.prog = link(tav_gl::kFullVs, tav_gl::kPresentFs, false, head);
    if (!pp.prog) return false;
    auto at = [&](const char* n) { return p_glGetUniformLocation(pp.prog, n); };
    pp.tex = at("u_tex"), pp.uv = at("u_uv_rect"), pp.expand = at("u_expand"), pp.keep_alpha = at("u_keep_alpha");
    pp.sharp = at("u_sharp"), pp.tex_size = at("u_tex_size"), pp.sharp_scale = at("u_sharp_scale");
    pp.scanline = at("u_scanline"), pp.scanline_strength = at("u_scanline_strength");
    pp.scanline_lines = at("u_scanline_lines"), pp.scanline_scale = at("u_scanline_scale");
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
  // Checked before the lookups below, since asking program 0 for a uniform location is a GL error.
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
  // glUniform1i acts on the program in use, so each is bound in turn. The sampler units stay with
  // the program, so they are set just once.
  p_glUseProgram(g.blit_prog);
  p_glUniform1i(g.b_src, 0);
  p_glUseProgram(g.pack_prog);
  p_glUniform1i(g.k_hr, 0);
  p_glUseProgram(g.upload_prog);
  p_glUniform1i(g.u_words, 0);
  p_glUseProgram(g.words_prog);
  // Unit 1 matches flush_uploads, which binds the words buffer texture there.
  p_glUniform1i(g.w_src, 1);
  p_glUseProgram(g.stencil_prog);
  p_glUniform1i(g.s_src, 0);
  p_glUseProgram(0);
  return true;
}

void build_vertex_arrays() {
  // Holds no attributes: the core profile refuses to draw without a vertex array bound, even when
  // the shader needs no vertex data.
  p_glGenVertexArrays(1, &g.empty_vao);
  p_glGenVertexArrays(1, &g.draw_vao);
  p_glGenBuffers(1, &g.draw_vbo);
  p_glBindVertexArray(g.draw_vao);
  // Must be bound before the attribute calls, as each records the current array buffer in the
  // vertex array.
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
  // Room for one record gives the texture a store from the start. A buffer texture follows its
  // buffer, so refilling it needs no new glTexBuffer.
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
  // One texel is one 16-bit word, so flush_uploads can compare its word count with max_texels
  // directly.
  p_glTexBuffer(GL_TEXTURE_BUFFER, GL_R16UI, g.words_buf);
  p_glBindTexture(GL_TEXTURE_BUFFER, 0);
  p_glBindBuffer(GL_TEXTURE_BUFFER, 0);
  GLint texels = 0;
  p_glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
  // GL guarantees at least 65536 texels, so that floor also covers a query that leaves the 0 in
  // place.
  g.max_texels = static_cast<size_t>(std::max(texels, 65536));
  // Rounds down to whole records: at three texels each, 65536 texels would hold 21845.
  g.max_rows = g.max_texels / tav_gl::kRowTexels;
}

}  // namespace gl_renderer_internal
