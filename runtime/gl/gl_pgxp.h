// The OpenGL renderer's precise-geometry pieces (gl_pgxp.cpp): the
// triangle log, the depth buffer's settings and clear bookkeeping, seam
// expansion and the clipping of projected triangles.
#pragma once

#include <stdint.h>

#include <cstdio>

namespace tav_gl {

// Once a frame: the marker file switches the triangle log on or off.
void pgxp_tri_log_frame();
// The open log, or null.
std::FILE* pgxp_tri_log();
// One precise triangle drawn: kind 'G' untextured or 'T' textured, its
// depth mode and semi-transparency mode (-1 opaque), whether it carried
// depths, the three precise positions (16.16 native pixels) with their
// depths, and the drawing area.
void pgxp_tri_log_line(char kind, int depth_mode, int semi, int depth_valid, const int32_t x16[3],
                       const int32_t y16[3], const float sz[3], int x1, int y1, int x2, int y2);
void pgxp_tri_log_close();

// --- depth, seams and perspective colour ------------------------------------

// The player's settings and the flag the GPU core asks before it hands
// depths over (any of depth, colour perspective or seams on, or light
// sources marked for the post-processing: precise 3D geometry is one).
struct PgxpRender {
  int depth = 0;        // depth buffer for precise 3D triangles
  int cpersp = 0;       // perspective-correct vertex colour
  int seam = 0;         // 0 off, 1 fine (PSX_PGXP_SEAM_PX target pixels), 2 half a native pixel
  float threshold = 4096.0f;  // mean-depth jump that starts a new scene (<= 0: never)
  int light_marks = 0;        // set by the post-processing settings
  int wanted = 0;
};
PgxpRender& pgxp_render();
void pgxp_render_recompute();

// Environment switches, each read once.
float pgxp_depth_near();  // PSX_PGXP_DEPTH_NEAR, default 1024
float pgxp_depth_tol();   // PSX_PGXP_DEPTH_TOL, default 0.02, clamped to 0..0.5
float pgxp_seam_px();     // PSX_PGXP_SEAM_PX, default 1.0, negative gives 0

// The depth buffer's bookkeeping: clears are requested by events and
// carried out lazily before the next depth triangle. Reasons: 0 setting
// switched or start, 1 drawing area changed, 2 VRAM fill, 3 depth jump,
// 4 frame presented.
struct DepthBook {
  int used = 0, need_clear = 1, need_reason = 0;
  float last_avg = 0.0f;
  uint64_t tris = 0, clears = 0, seam_tris = 0;
  uint64_t reason[5] = {};
};
DepthBook& depth_book();
// A clear request; an event's request counts only while the buffer holds
// depths (the setter's always does).
void depth_request_clear(int reason, bool only_if_used);
// Before one depth triangle with the screen depths sz: true when the
// buffer is to be cleared first (counted, and "C" logged, here).
bool depth_before_tri(const float sz[3], float threshold);
// Whether the coming triangle uses the depth buffer.
int pgxp_tri_depth_mode(int semi, int precise_valid, int depth_valid, const float sz[3]);

// Seam width in native pixels for the mode at the displayed scale.
float pgxp_seam_width(int mode, float seam_px, int out_scale);
// Moves each vertex of the triangle outward by `width` along its corner's
// offset vector (the two edge normals' mitre, clamped to length 2 at sharp
// corners); bary receives the moved vertices' barycentric coordinates in
// the unexpanded triangle (three per vertex). 0 leaves a degenerate
// triangle unchanged.
int seam_expand(float xs[3], float ys[3], float width, float bary[9]);
// Attributes [first, first + count) of three 8-float vertex records taken
// anew at the moved positions (plain barycentric: every attribute the
// renderer walks is affine in screen space, the perspective ones already
// multiplied by their weight).
void seam_attr(const float bary[9], float (*attr)[8], int first, int count);

// Projected triangles: one homogeneous vertex (X, Y, W, u, v, r, g, b).
struct ProjVertex {
  double f[8];
};
// Clips the triangle against W >= 1 and the rectangle left..right,
// top..bottom (VRAM pixels, X/W and Y/W); at most 8 vertices out.
int clip_projected(const ProjVertex in[3], double left, double right, double top, double bottom, ProjVertex out[8]);

}  // namespace tav_gl
