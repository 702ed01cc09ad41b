// The OpenGL renderer's precise-geometry pieces (gl_pgxp.cpp).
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

}  // namespace tav_gl
