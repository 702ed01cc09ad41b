// The OpenGL renderer's side of precise geometry: the triangle log. With
// PSX_PGXP_TRI_LOG naming a file, the log is switched on and off while the
// program runs by creating and deleting the marker file beside it (the
// path with ".on" appended). The marker is looked at once a frame, when
// the frame is swapped, not per triangle: a file-system query per triangle
// would cost more than the drawing. While the log is open every precise
// triangle drawn appends one line.
//
// Runs on the thread that holds the renderer (the render thread when it
// draws), like the drawing that writes the lines.
#include "gl_pgxp.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "config/env_switches.h"

namespace tav_gl {

namespace {

struct TriLog {
  bool read = false;  // the switch has been read
  std::string path, marker;
  std::FILE* file = nullptr;
};
TriLog s_log;

}  // namespace

void pgxp_tri_log_frame() {
  if (!s_log.read) {
    s_log.read = true;
    if (const char* v = psx_env_value(PSX_ENV_PGXP_TRI_LOG)) {
      // Paths beyond 399 characters are refused: the log stays off.
      if (v[0] && std::string(v).size() <= 399) {
        s_log.path = v;
        s_log.marker = s_log.path + ".on";
      }
    }
  }
  if (s_log.path.empty()) return;
  struct stat st;
  const bool on = ::stat(s_log.marker.c_str(), &st) == 0;
  if (on && !s_log.file) {
    s_log.file = std::fopen(s_log.path.c_str(), "a");
  } else if (!on && s_log.file) {
    std::fclose(s_log.file);
    s_log.file = nullptr;
  }
}

std::FILE* pgxp_tri_log() { return s_log.file; }

void pgxp_tri_log_line(char kind, int depth_mode, int semi, int depth_valid, const int32_t x16[3],
                       const int32_t y16[3], const float sz[3], int x1, int y1, int x2, int y2) {
  std::FILE* f = s_log.file;
  if (!f) return;
  std::fprintf(f, "%c %d %d %d", kind, depth_mode, semi, depth_valid);
  for (int i = 0; i < 3; ++i)
    std::fprintf(f, " %.3f %.3f %.1f", x16[i] / 65536.0, y16[i] / 65536.0, depth_valid ? sz[i] : 0.0f);
  std::fprintf(f, " area %d %d %d %d\n", x1, y1, x2, y2);
}

void pgxp_tri_log_close() {
  if (s_log.file) std::fclose(s_log.file);
  s_log.file = nullptr;
}

}  // namespace tav_gl

extern "C" int gl_renderer_pgxp_render_wanted(void) { return 0; }
