// Drawing Dear ImGui's frame on the launcher's OpenGL 3.3 context.
//
// The window draws through Mesa's software rasteriser on most machines the
// launcher meets without a GPU driver, where every pixel's texture fetch is
// paid on the CPU. Most of a launcher frame is flat fills (the backdrop,
// panels, frames) whose vertices all point at the font atlas's white texel:
// sampling it multiplies the colour by one. Those triangles are drawn by a
// program without a texture, so the picture is the same pixel for pixel
// while the fill costs a fraction. Blending stays on for them: an opaque
// fill drawn unblended measured no cheaper over a frame (the driver moves
// the work to the submitting thread and faults in fresh pages for it).
#pragma once

#include <imgui.h>

#include <vector>

// A run of one command's triangles that draw alike: `first` and `count` in
// indices from the command's first index.
struct LauncherDrawRun {
  unsigned first;
  unsigned count;
  bool textured;  // samples the command's texture
};

// Splits `count` indices (whole triangles) into runs. A triangle is drawn
// untextured only when `white` is set (the command's texture is the font
// atlas with a white texel) and its three vertices all have `white_uv`.
void launcher_draw_runs(const ImDrawVert* vtx, const ImDrawIdx* idx, unsigned count, bool white, ImVec2 white_uv,
                        std::vector<LauncherDrawRun>* out);

// Whether the RGBA atlas texel under `uv` is opaque white (bounds checked).
bool launcher_atlas_texel_white(const unsigned char* rgba, int width, int height, ImVec2 uv);

// Programs and buffers on the current context; false when GL lacks what is
// needed (the caller then draws through ImGui's own back end).
bool launcher_gl_render_init(void);
// Draws the frame: viewport and scissor from the draw data; the font atlas
// and its white texel from ImGui's IO.
void launcher_gl_render(ImDrawData* data);
void launcher_gl_render_shutdown(void);
// Whether launcher_gl_render_init succeeded and nothing shut it down since.
bool launcher_gl_render_ready(void);
