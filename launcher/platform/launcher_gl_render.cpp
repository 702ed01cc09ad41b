// Dear ImGui's frame on the launcher's OpenGL 3.3 context (see the header).
// The programs are ImGui's own GLSL 330 ones, with a second fragment program
// that leaves out the texture; the state is that of ImGui's OpenGL3 back end
// (blending source alpha over, scissor per command, no depth or culling).
#include "launcher/platform/launcher_gl_render.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

// Draws a frame of ImGui's draw data in two passes: it copies every list into one vertex and one
// index buffer, then replays the commands. Each command is cut into runs, and triangles lying
// wholly on the font atlas's white texel go to a program that samples no texture. The GL objects,
// the function table and the atlas check live in s_r, which init fills and shutdown empties.
// Rendering does nothing until init has succeeded, and init, render and shutdown all need the same
// GL context current.
constexpr unsigned kVertexShader = 0x8B31, kFragmentShader = 0x8B30, kCompileStatus = 0x8B81,
                   kLinkStatus = 0x8B82, kArrayBuffer = 0x8892, kElementArrayBuffer = 0x8893,
                   kStreamDraw = 0x88E0, kFloat = 0x1406, kUnsignedByte = 0x1401, kBlend = 0x0BE2,
                   kFuncAdd = 0x8006, kSrcAlpha = 0x0302, kOneMinusSrcAlpha = 0x0303, kOne = 1,
                   kCullFace = 0x0B44, kDepthTest = 0x0B71, kStencilTest = 0x0B90, kScissorTest = 0x0C11,
                   kPrimitiveRestart = 0x8F9D, kTexture0 = 0x84C0, kTexture2D = 0x0DE1, kTriangles = 0x0004,
                   kUnsignedShort = 0x1403, kUnsignedInt = 0x1405;

// Entry points fetched at run time, so a new GL call needs both a member here and a line in
// load_all. A null DeleteProgram marks a table that was never loaded, and shutdown relies on that.
struct Gl {
  unsigned (*CreateShader)(unsigned);
  void (*ShaderSource)(unsigned, int, const char* const*, const int*);
  void (*CompileShader)(unsigned);
  void (*GetShaderiv)(unsigned, unsigned, int*);
  void (*DeleteShader)(unsigned);
  unsigned (*CreateProgram)(void);
  void (*AttachShader)(unsigned, unsigned);
  void (*DetachShader)(unsigned, unsigned);
  void (*LinkProgram)(unsigned);
  void (*GetProgramiv)(unsigned, unsigned, int*);
  void (*DeleteProgram)(unsigned);
  void (*UseProgram)(unsigned);
  int (*GetUniformLocation)(unsigned, const char*);
  void (*Uniform1i)(int, int);
  void (*UniformMatrix4fv)(int, int, unsigned char, const float*);
  void (*GenVertexArrays)(int, unsigned*);
  void (*BindVertexArray)(unsigned);
  void (*DeleteVertexArrays)(int, const unsigned*);
  void (*GenBuffers)(int, unsigned*);
  void (*BindBuffer)(unsigned, unsigned);
  void (*BufferData)(unsigned, std::ptrdiff_t, const void*, unsigned);
  void (*BufferSubData)(unsigned, std::ptrdiff_t, std::ptrdiff_t, const void*);
  void (*DeleteBuffers)(int, const unsigned*);
  void (*EnableVertexAttribArray)(unsigned);
  void (*VertexAttribPointer)(unsigned, int, unsigned, unsigned char, int, const void*);
  void (*Enable)(unsigned);
  void (*Disable)(unsigned);
  void (*BlendEquation)(unsigned);
  void (*BlendFuncSeparate)(unsigned, unsigned, unsigned, unsigned);
  void (*Scissor)(int, int, int, int);
  void (*Viewport)(int, int, int, int);
  void (*ActiveTexture)(unsigned);
  void (*BindTexture)(unsigned, unsigned);
  void (*DrawElementsBaseVertex)(unsigned, int, unsigned, const void*, int);
};

// The slot's own type supplies the cast, so the signature in Gl must match the GL function
// exactly; the compiler cannot check it.
template <class F>
bool load(F& slot, const char* name) {
  slot = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
  return slot != nullptr;
}

// One missing function makes the result false. Init loads into a local table, so a partly filled
// one never reaches s_r.
bool load_all(Gl* g) {
  bool ok = true;
  ok &= load(g->CreateShader, "glCreateShader");
  ok &= load(g->ShaderSource, "glShaderSource");
  ok &= load(g->CompileShader, "glCompileShader");
  ok &= load(g->GetShaderiv, "glGetShaderiv");
  ok &= load(g->DeleteShader, "glDeleteShader");
  ok &= load(g->CreateProgram, "glCreateProgram");
  ok &= load(g->AttachShader, "glAttachShader");
  ok &= load(g->DetachShader, "glDetachShader");
  ok &= load(g->LinkProgram, "glLinkProgram");
  ok &= load(g->GetProgramiv, "glGetProgramiv");
  ok &= load(g->DeleteProgram, "glDeleteProgram");
  ok &= load(g->UseProgram, "glUseProgram");
  ok &= load(g->GetUniformLocation, "glGetUniformLocation");
  ok &= load(g->Uniform1i, "glUniform1i");
  ok &= load(g->UniformMatrix4fv, "glUniformMatrix4fv");
  ok &= load(g->GenVertexArrays, "glGenVertexArrays");
  ok &= load(g->BindVertexArray, "glBindVertexArray");
  ok &= load(g->DeleteVertexArrays, "glDeleteVertexArrays");
  ok &= load(g->GenBuffers, "glGenBuffers");
  ok &= load(g->BindBuffer, "glBindBuffer");
  ok &= load(g->BufferData, "glBufferData");
  ok &= load(g->BufferSubData, "glBufferSubData");
  ok &= load(g->DeleteBuffers, "glDeleteBuffers");
  ok &= load(g->EnableVertexAttribArray, "glEnableVertexAttribArray");
  ok &= load(g->VertexAttribPointer, "glVertexAttribPointer");
  ok &= load(g->Enable, "glEnable");
  ok &= load(g->Disable, "glDisable");
  ok &= load(g->BlendEquation, "glBlendEquation");
  ok &= load(g->BlendFuncSeparate, "glBlendFuncSeparate");
  ok &= load(g->Scissor, "glScissor");
  ok &= load(g->Viewport, "glViewport");
  ok &= load(g->ActiveTexture, "glActiveTexture");
  ok &= load(g->BindTexture, "glBindTexture");
  ok &= load(g->DrawElementsBaseVertex, "glDrawElementsBaseVertex");
  return ok;
}

// Locations 0, 1 and 2 are the attribute numbers that init gives to position, UV and colour.
const char* const kVertexTextured =
    "#version 330 core\n"
    "layout (location = 0) in vec2 Position;\n"
    "layout (location = 1) in vec2 UV;\n"
    "layout (location = 2) in vec4 Color;\n"
    "uniform mat4 ProjMtx;\n"
    "out vec2 Frag_UV;\n"
    "out vec4 Frag_Color;\n"
    "void main() {\n"
    "  Frag_UV = UV;\n"
    "  Frag_Color = Color;\n"
    "  gl_Position = ProjMtx * vec4(Position.xy, 0, 1);\n"
    "}\n";
// A white texel multiplies the colour by one, which is why the flat program can stand in for this
// one there.
const char* const kFragmentTextured =
    "#version 330 core\n"
    "in vec2 Frag_UV;\n"
    "in vec4 Frag_Color;\n"
    "uniform sampler2D Texture;\n"
    "layout (location = 0) out vec4 Out_Color;\n"
    "void main() { Out_Color = Frag_Color * texture(Texture, Frag_UV.st); }\n";
// Location 1 is left out, but colour stays at 2 so that both programs share one vertex array
// object.
const char* const kVertexFlat =
    "#version 330 core\n"
    "layout (location = 0) in vec2 Position;\n"
    "layout (location = 2) in vec4 Color;\n"
    "uniform mat4 ProjMtx;\n"
    "out vec4 Frag_Color;\n"
    "void main() {\n"
    "  Frag_Color = Color;\n"
    "  gl_Position = ProjMtx * vec4(Position.xy, 0, 1);\n"
    "}\n";
// The colour is rounded to eight bits first: the textured program's product
// with the white texel reaches the blend as an eight-bit colour, and an
// unrounded one moves the bands of a faint gradient by a step or two.
const char* const kFragmentFlat =
    "#version 330 core\n"
    "in vec4 Frag_Color;\n"
    "layout (location = 0) out vec4 Out_Color;\n"
    "void main() { Out_Color = floor(Frag_Color * 255.0 + 0.5) / 255.0; }\n";

// An id of 0 means the program did not build.
struct Program {
  unsigned id = 0;
  int proj = -1;
};

struct Renderer {
  Gl gl{};
  bool ready = false;
  Program textured, flat;
  unsigned vao = 0, vbo = 0, ibo = 0;
  // Capacities in bytes of the two buffer stores, not the amount the current frame uses.
  std::ptrdiff_t vbo_size = 0, ibo_size = 0;
  // Kept between commands and frames so that its memory is reused.
  std::vector<LauncherDrawRun> runs;
  // The atlas whose white texel was checked, and the answer.
  ImTextureID checked_atlas = nullptr;
  // No atlas has its white UV here, so the first check runs even while the atlas's texture id is
  // still null.
  ImVec2 checked_uv{-1, -1};
  bool atlas_white = false;
};
Renderer s_r;

// Gives 0 on failure, with the shader object already deleted, so the caller has nothing to
// release.
unsigned compile(const Gl& g, unsigned kind, const char* source) {
  const unsigned s = g.CreateShader(kind);
  g.ShaderSource(s, 1, &source, nullptr);
  g.CompileShader(s);
  int ok = 0;
  g.GetShaderiv(s, kCompileStatus, &ok);
  if (!ok) {
    g.DeleteShader(s);
    return 0;
  }
  return s;
}

// Both shaders are compiled before either result is tested, and whichever exists is deleted at the
// end on every path.
Program link(const Gl& g, const char* vs_source, const char* fs_source) {
  Program p;
  const unsigned vs = compile(g, kVertexShader, vs_source), fs = compile(g, kFragmentShader, fs_source);
  if (vs && fs) {
    p.id = g.CreateProgram();
    g.AttachShader(p.id, vs);
    g.AttachShader(p.id, fs);
    g.LinkProgram(p.id);
    // The linked program no longer needs its shaders. Detached, they are freed by the deletes
    // below; still attached, they would live as long as the program.
    g.DetachShader(p.id, vs);
    g.DetachShader(p.id, fs);
    int ok = 0;
    g.GetProgramiv(p.id, kLinkStatus, &ok);
    if (!ok) {
      g.DeleteProgram(p.id);
      p.id = 0;
    } else {
      p.proj = g.GetUniformLocation(p.id, "ProjMtx");
    }
  }
  if (vs) g.DeleteShader(vs);
  if (fs) g.DeleteShader(fs);
  return p;
}

// Exact comparison is enough because ImGui copies the atlas's white UV unchanged into the vertices
// of solid shapes.
bool same_uv(const ImDrawVert& v, ImVec2 uv) { return v.uv.x == uv.x && v.uv.y == uv.y; }

// The program the frame draws with, switched only where it changes.
struct DrawState {
  // A value meaning that no program is known to be bound, so the next run binds its own.
  unsigned program = ~0u;
};

void use(const Gl& g, DrawState* st, const LauncherDrawRun& run) {
  const unsigned program = run.textured ? s_r.textured.id : s_r.flat.id;
  if (st->program != program) {
    g.UseProgram(program);
    st->program = program;
  }
}

// Runs at the start of a frame and again when a command asks for ImGui's render-state reset, so it
// must set everything the draw loop depends on.
void setup_state(const Gl& g, const ImDrawData* d, int fb_w, int fb_h, DrawState* st) {
  g.Enable(kBlend);
  g.BlendEquation(kFuncAdd);
  g.BlendFuncSeparate(kSrcAlpha, kOneMinusSrcAlpha, kOne, kOneMinusSrcAlpha);
  g.Disable(kCullFace);
  g.Disable(kDepthTest);
  g.Disable(kStencilTest);
  g.Disable(kPrimitiveRestart);
  g.Enable(kScissorTest);
  g.Viewport(0, 0, fb_w, fb_h);
  const float l = d->DisplayPos.x, r = d->DisplayPos.x + d->DisplaySize.x;
  const float t = d->DisplayPos.y, b = d->DisplayPos.y + d->DisplaySize.y;
  // Column by column, this maps display coordinates to clip space with y turned over. For a
  // display at (0, 0) of 1280x720 the scales are 2/1280 and -2/720 and the offsets -1 and 1, so
  // (0, 0) lands at (-1, 1), the top left, and (1280, 720) at (1, -1).
  const float proj[16] = {2.0f / (r - l),    0, 0, 0, 0, 2.0f / (t - b), 0, 0, 0, 0, -1, 0,
                          (r + l) / (l - r), (t + b) / (b - t), 0, 1};
  // Uniforms belong to a program, so each needs its own copy of the matrix.
  for (const Program* p : {&s_r.textured, &s_r.flat}) {
    g.UseProgram(p->id);
    g.UniformMatrix4fv(p->proj, 1, 0, proj);
  }
  g.UseProgram(s_r.textured.id);
  g.Uniform1i(g.GetUniformLocation(s_r.textured.id, "Texture"), 0);
  g.ActiveTexture(kTexture0);
  // The index buffer binding is stored in the vertex array object, so this bind has to come before
  // that of the index buffer.
  g.BindVertexArray(s_r.vao);
  g.BindBuffer(kArrayBuffer, s_r.vbo);
  g.BindBuffer(kElementArrayBuffer, s_r.ibo);
  *st = DrawState{};
  // The textured program is the one left bound above, so a first textured run needs no switch.
  st->program = s_r.textured.id;
}

// Room for a frame's vertices or indices in the buffer bound at `target`.
// The store grows and is kept: a new store every frame is a fresh
// allocation for the software driver, paid in page faults.
void reserve(const Gl& g, unsigned target, std::ptrdiff_t* capacity, std::ptrdiff_t bytes) {
  // A quarter is added on growth: a request for 1000 bytes on an empty buffer allocates 1250, and
  // a later one for 1200 allocates nothing.
  if (bytes <= *capacity) return;
  *capacity = bytes + bytes / 4;
  // A new store drops the old contents, so space must be reserved before any of the frame's data
  // is written.
  g.BufferData(target, *capacity, nullptr, kStreamDraw);
}

// Whether the current font atlas has an opaque white texel under its white
// UV; checked again only when the atlas or the UV changes.
bool atlas_white(ImFontAtlas* atlas) {
  if (!atlas) return false;
  if (atlas->TexID == s_r.checked_atlas && atlas->TexUvWhitePixel.x == s_r.checked_uv.x &&
      atlas->TexUvWhitePixel.y == s_r.checked_uv.y)
    return s_r.atlas_white;
  s_r.checked_atlas = atlas->TexID;
  s_r.checked_uv = atlas->TexUvWhitePixel;
  // Without the atlas's pixels in memory the answer is false, and it is kept until the key
  // changes; the atlas is then drawn with the textured program throughout.
  s_r.atlas_white = launcher_atlas_texel_white(reinterpret_cast<const unsigned char*>(atlas->TexPixelsRGBA32),
                                               atlas->TexWidth, atlas->TexHeight, atlas->TexUvWhitePixel);
  return s_r.atlas_white;
}

}  // namespace

// Neighbouring triangles of one kind are merged but never reordered, since blending depends on
// their order. Four triangles that are flat, flat, textured, flat give the runs (0, 6), (6, 3) and
// (9, 3) as first index and count. With `white` false, everything becomes a single textured run.
// `first` counts from `idx`, so the caller adds the command's own offset.
void launcher_draw_runs(const ImDrawVert* vtx, const ImDrawIdx* idx, unsigned count, bool white, ImVec2 white_uv,
                        std::vector<LauncherDrawRun>* out) {
  out->clear();
  if (!vtx || !idx) return;
  // Leftover indices that make no whole triangle are dropped: 10 becomes 9.
  count -= count % 3;
  for (unsigned i = 0; i < count; i += 3) {
    const ImDrawVert& a = vtx[idx[i]];
    const ImDrawVert& b = vtx[idx[i + 1]];
    const ImDrawVert& c = vtx[idx[i + 2]];
    // All three corners must match, because only then is the interpolated UV constant over the
    // triangle.
    const bool flat = white && same_uv(a, white_uv) && same_uv(b, white_uv) && same_uv(c, white_uv);
    if (!out->empty() && out->back().textured == !flat)
      out->back().count += 3;
    else
      out->push_back(LauncherDrawRun{i, 3, !flat});
  }
}

bool launcher_atlas_texel_white(const unsigned char* rgba, int width, int height, ImVec2 uv) {
  if (!rgba || width <= 0 || height <= 0) return false;
  // Linear filtering gives the texel alone only at its exact centre.
  const float fx = uv.x * static_cast<float>(width) - 0.5f, fy = uv.y * static_cast<float>(height) - 0.5f;
  // Written as a negated test so that a NaN coordinate fails as well, before the casts below.
  if (!(fx >= 0 && fy >= 0 && fx < static_cast<float>(width) && fy < static_cast<float>(height))) return false;
  // A fractional position would blend in neighbouring texels, whose colour is not checked.
  if (fx != std::floor(fx) || fy != std::floor(fy)) return false;
  // Four bytes a texel, row after row: in an atlas 512 wide, texel (3, 2) starts at (2 * 512 + 3)
  // * 4 = 4108.
  const size_t at = (static_cast<size_t>(fy) * static_cast<size_t>(width) + static_cast<size_t>(fx)) * 4;
  return rgba[at] == 255 && rgba[at + 1] == 255 && rgba[at + 2] == 255 && rgba[at + 3] == 255;
}

bool launcher_gl_render_init(void) {
  // Releases the objects of an earlier init, so calling this again does not leak them.
  launcher_gl_render_shutdown();
  Gl g{};
  if (!load_all(&g)) return false;
  // Stored before the programs are built, because shutdown on the failure path deletes through
  // this table.
  s_r.gl = g;
  s_r.textured = link(g, kVertexTextured, kFragmentTextured);
  s_r.flat = link(g, kVertexFlat, kFragmentFlat);
  if (!s_r.textured.id || !s_r.flat.id) {
    std::fprintf(stderr, "[launcher] the interface's GL programs did not build; ImGui's back end draws\n");
    launcher_gl_render_shutdown();
    return false;
  }
  g.GenVertexArrays(1, &s_r.vao);
  g.GenBuffers(1, &s_r.vbo);
  g.GenBuffers(1, &s_r.ibo);
  g.BindVertexArray(s_r.vao);
  g.BindBuffer(kArrayBuffer, s_r.vbo);
  g.EnableVertexAttribArray(0);
  g.EnableVertexAttribArray(1);
  g.EnableVertexAttribArray(2);
  // Each pointer call records the buffer bound to the array target at that moment, so the vertex
  // buffer must already be bound.
  g.VertexAttribPointer(0, 2, kFloat, 0, sizeof(ImDrawVert), reinterpret_cast<void*>(offsetof(ImDrawVert, pos)));
  g.VertexAttribPointer(1, 2, kFloat, 0, sizeof(ImDrawVert), reinterpret_cast<void*>(offsetof(ImDrawVert, uv)));
  // Normalised: the shader sees the bytes 0 to 255 as 0.0 to 1.0.
  g.VertexAttribPointer(2, 4, kUnsignedByte, 1, sizeof(ImDrawVert),
                        reinterpret_cast<void*>(offsetof(ImDrawVert, col)));
  g.BindVertexArray(0);
  g.BindBuffer(kArrayBuffer, 0);
  s_r.ready = true;
  return true;
}

void launcher_gl_render(ImDrawData* d) {
  if (!s_r.ready || !d) return;
  const Gl& g = s_r.gl;
  const int fb_w = static_cast<int>(d->DisplaySize.x * d->FramebufferScale.x);
  const int fb_h = static_cast<int>(d->DisplaySize.y * d->FramebufferScale.y);
  // An empty framebuffer, as with a minimised window, leaves nothing to draw.
  if (fb_w <= 0 || fb_h <= 0) return;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const bool white = atlas_white(atlas);
  const ImTextureID atlas_id = atlas ? atlas->TexID : nullptr;
  const ImVec2 white_uv = atlas ? atlas->TexUvWhitePixel : ImVec2(-1, -1);
  DrawState st;
  setup_state(g, d, fb_w, fb_h, &st);
  const ImVec2 off = d->DisplayPos, scale = d->FramebufferScale;
  // ImGui's index type is a build option of 16 or 32 bits, so the GL type follows its size.
  const unsigned index_type = sizeof(ImDrawIdx) == 2 ? kUnsignedShort : kUnsignedInt;
  // Every list goes into the buffers before the first draw: a buffer written
  // while the frame's drawing uses it makes the driver draw what it holds
  // first, and each such break costs the software rasteriser a pass of its
  // threads.
  reserve(g, kArrayBuffer, &s_r.vbo_size, static_cast<std::ptrdiff_t>(d->TotalVtxCount) * sizeof(ImDrawVert));
  reserve(g, kElementArrayBuffer, &s_r.ibo_size, static_cast<std::ptrdiff_t>(d->TotalIdxCount) * sizeof(ImDrawIdx));
  // Running positions count vertices and indices, not bytes; they are multiplied by the element
  // size where GL wants bytes.
  std::ptrdiff_t vtx_at = 0, idx_at = 0;
  for (int n = 0; n < d->CmdListsCount; ++n) {
    const ImDrawList* list = d->CmdLists[n];
    const std::ptrdiff_t vb = static_cast<std::ptrdiff_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert);
    const std::ptrdiff_t ib = static_cast<std::ptrdiff_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx);
    if (vb > 0) g.BufferSubData(kArrayBuffer, vtx_at * sizeof(ImDrawVert), vb, list->VtxBuffer.Data);
    if (ib > 0) g.BufferSubData(kElementArrayBuffer, idx_at * sizeof(ImDrawIdx), ib, list->IdxBuffer.Data);
    vtx_at += list->VtxBuffer.Size;
    idx_at += list->IdxBuffer.Size;
  }
  // Rewound so that the second pass meets each list at the position where the first one stored it.
  vtx_at = idx_at = 0;
  for (int n = 0; n < d->CmdListsCount; ++n) {
    const ImDrawList* list = d->CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) {
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState)
          setup_state(g, d, fb_w, fb_h, &st);
        else
          cmd.UserCallback(list, &cmd);
        continue;
      }
      // Clip rectangles come in display coordinates and are scaled to pixels. With the display at
      // (0, 0) and a scale of 2, (10, 20, 110, 70) becomes (20, 40) to (220, 140).
      const float x0 = (cmd.ClipRect.x - off.x) * scale.x, y0 = (cmd.ClipRect.y - off.y) * scale.y;
      const float x1 = (cmd.ClipRect.z - off.x) * scale.x, y1 = (cmd.ClipRect.w - off.y) * scale.y;
      // An empty or inverted rectangle shows nothing, and GL rejects a negative scissor size.
      if (x1 <= x0 || y1 <= y0) continue;
      // GL counts rows from the bottom, so the lower edge gives the origin: with a framebuffer
      // 1440 high, y1 = 140 gives 1300.
      g.Scissor(static_cast<int>(x0), static_cast<int>(fb_h - y1), static_cast<int>(x1 - x0),
                static_cast<int>(y1 - y0));
      g.BindTexture(kTexture2D, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(cmd.GetTexID())));
      // Only a command that uses the font atlas can have flat runs; the same UV in another texture
      // may be any colour.
      launcher_draw_runs(list->VtxBuffer.Data + cmd.VtxOffset, list->IdxBuffer.Data + cmd.IdxOffset, cmd.ElemCount,
                         white && cmd.GetTexID() == atlas_id, white_uv, &s_r.runs);
      for (const LauncherDrawRun& run : s_r.runs) {
        use(g, &st, run);
        // Indices are relative to their command's vertices, so the base vertex moves them to the
        // list's place in the shared buffer. The index offset is in bytes: list position 600,
        // command offset 30 and run start 6 give 636, or byte 1272 with 16-bit indices.
        g.DrawElementsBaseVertex(kTriangles, static_cast<int>(run.count), index_type,
                                 reinterpret_cast<void*>((idx_at + cmd.IdxOffset + run.first) * sizeof(ImDrawIdx)),
                                 static_cast<int>(vtx_at + cmd.VtxOffset));
      }
    }
    vtx_at += list->VtxBuffer.Size;
    idx_at += list->IdxBuffer.Size;
  }
  // The next frame's clear must not be cut to the last command's scissor.
  g.Disable(kScissorTest);
  g.UseProgram(0);
  // Unbound so that later GL code cannot alter the attribute setup or index binding stored in it.
  g.BindVertexArray(0);
  g.BindTexture(kTexture2D, 0);
}

bool launcher_gl_render_ready(void) { return s_r.ready; }

void launcher_gl_render_shutdown(void) {
  // With no table loaded no GL object can exist, so a call before init, or a second one, only
  // resets the fields.
  if (s_r.gl.DeleteProgram) {
    const Gl& g = s_r.gl;
    if (s_r.textured.id) g.DeleteProgram(s_r.textured.id);
    if (s_r.flat.id) g.DeleteProgram(s_r.flat.id);
    if (s_r.vao) g.DeleteVertexArrays(1, &s_r.vao);
    if (s_r.vbo) g.DeleteBuffers(1, &s_r.vbo);
    if (s_r.ibo) g.DeleteBuffers(1, &s_r.ibo);
  }
  // Also clears the buffer capacities; old ones would make reserve skip allocating the store of a
  // new buffer.
  s_r = Renderer{};
}
