// The OpenGL renderer's side of precise geometry: the triangle log, the
// depth buffer's settings and lazy clears, seam expansion and the clipping
// of projected triangles. With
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

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

PgxpRender& pgxp_render() {
  static PgxpRender r;
  return r;
}

void pgxp_render_recompute() {
  PgxpRender& r = pgxp_render();
  r.wanted = r.depth || r.cpersp || r.seam > 0 || r.light_marks;
}

namespace {

// A decimal value, or `fallback` when the switch is unset, empty or not a
// number.
float env_float(PsxEnvSwitch which, float fallback) {
  const char* v = psx_env_value(which);
  if (!v || !v[0]) return fallback;
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  if (end == v || !std::isfinite(d)) return fallback;
  return static_cast<float>(d);
}

}  // namespace

float pgxp_depth_near() {
  static const float v = env_float(PSX_ENV_PGXP_DEPTH_NEAR, 1024.0f);
  return v;
}

float pgxp_depth_tol() {
  static const float v = std::clamp(env_float(PSX_ENV_PGXP_DEPTH_TOL, 0.02f), 0.0f, 0.5f);
  return v;
}

float pgxp_seam_px() {
  static const float v = std::max(env_float(PSX_ENV_PGXP_SEAM_PX, 1.0f), 0.0f);
  return v;
}

DepthBook& depth_book() {
  static DepthBook b;
  return b;
}

void depth_request_clear(int reason, bool only_if_used) {
  DepthBook& b = depth_book();
  if (only_if_used && !b.used) return;
  b.need_clear = 1;
  b.need_reason = std::clamp(reason, 0, 4);
}

bool depth_before_tri(const float sz[3], float threshold) {
  DepthBook& b = depth_book();
  const float avg = (sz[0] + sz[1] + sz[2]) / 3.0f;
  // A triangle much farther than the last one starts a new scene.
  if (b.used && threshold > 0 && avg - b.last_avg >= threshold) depth_request_clear(3, false);
  b.last_avg = avg;
  const bool clear = b.need_clear != 0;
  if (clear) {
    b.need_clear = 0;
    ++b.clears;
    ++b.reason[b.need_reason];
    if (std::FILE* f = pgxp_tri_log()) std::fputs("C\n", f);
  }
  ++b.tris;
  b.used = 1;
  return clear;
}

int pgxp_tri_depth_mode(int semi, int precise_valid, int depth_valid, const float sz[3]) {
  if (!pgxp_render().depth || semi >= 0 || !precise_valid || !depth_valid) return 0;
  return std::min({sz[0], sz[1], sz[2]}) >= pgxp_depth_near() ? 1 : 0;
}

float pgxp_seam_width(int mode, float seam_px, int out_scale) {
  if (out_scale <= 1) return 0.0f;
  if (mode == 1) return seam_px / static_cast<float>(out_scale);
  if (mode == 2) return 0.5f;
  return 0.0f;
}

int seam_expand(float xs[3], float ys[3], float width, float bary[9]) {
  const double x0 = xs[0], y0 = ys[0], x1 = xs[1], y1 = ys[1], x2 = xs[2], y2 = ys[2];
  const double e = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  if (std::fabs(e) < 0.0001) return 0;
  const double px[3] = {x0, x1, x2}, py[3] = {y0, y1, y2};
  // Outward unit normals of the edges 0-1, 1-2, 2-0.
  double nx[3], ny[3];
  const double f = e > 0 ? -1.0 : 1.0;
  for (int i = 0; i < 3; ++i) {
    const int a = i, b = (i + 1) % 3;
    const double dx = px[b] - px[a], dy = py[b] - py[a];
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len < 0.00001) return 0;
    nx[i] = f * -dy / len;
    ny[i] = f * dx / len;
  }
  double mx[3], my[3];
  for (int v = 0; v < 3; ++v) {
    const int ea = (v + 2) % 3, eb = v;  // the edge into the vertex and the edge out of it
    const double sx = nx[ea] + nx[eb], sy = ny[ea] + ny[eb];
    const double d = 1.0 + nx[ea] * nx[eb] + ny[ea] * ny[eb];
    double ox = sx / d, oy = sy / d;
    if (d < 0.25) {
      // A very sharp corner: the mitre would reach far out; length 2.
      const double l = std::sqrt(sx * sx + sy * sy);
      ox = sx, oy = sy;
      if (l >= 0.000001) ox = sx * 2.0 / l, oy = sy * 2.0 / l;
    }
    mx[v] = px[v] + width * ox;
    my[v] = py[v] + width * oy;
  }
  for (int v = 0; v < 3; ++v) {
    const double l1 = ((mx[v] - x0) * (y2 - y0) - (x2 - x0) * (my[v] - y0)) / e;
    const double l2 = ((x1 - x0) * (my[v] - y0) - (mx[v] - x0) * (y1 - y0)) / e;
    bary[3 * v + 0] = static_cast<float>(1.0 - l1 - l2);
    bary[3 * v + 1] = static_cast<float>(l1);
    bary[3 * v + 2] = static_cast<float>(l2);
    xs[v] = static_cast<float>(mx[v]);
    ys[v] = static_cast<float>(my[v]);
  }
  return 1;
}

void seam_attr(const float bary[9], float (*attr)[8], int first, int count) {
  float old[3][8];
  std::copy(&attr[0][0], &attr[0][0] + 24, &old[0][0]);
  for (int v = 0; v < 3; ++v)
    for (int k = first; k < first + count; ++k)
      attr[v][k] = bary[3 * v] * old[0][k] + bary[3 * v + 1] * old[1][k] + bary[3 * v + 2] * old[2][k];
}

int clip_projected(const ProjVertex in[3], double left, double right, double top, double bottom, ProjVertex out[8]) {
  ProjVertex a[9], b[9];
  int n = 3;
  std::copy(in, in + 3, a);
  // Each plane keeps the side where its expression is >= 0.
  auto plane = [&](int p, const ProjVertex& v) {
    const double X = v.f[0], Y = v.f[1], W = v.f[2];
    switch (p) {
      case 0: return W - 1.0;
      case 1: return X - left * W;
      case 2: return right * W - X;
      case 3: return Y - top * W;
      default: return bottom * W - Y;
    }
  };
  for (int p = 0; p < 5 && n > 0; ++p) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const ProjVertex& va = a[i];
      const ProjVertex& vb = a[(i + 1) % n];
      const double da = plane(p, va), db = plane(p, vb);
      if (da >= 0 && m < 9) b[m++] = va;
      if ((da >= 0) != (db >= 0) && m < 9) {
        const double t = da / (da - db);
        ProjVertex c;
        for (int k = 0; k < 8; ++k) c.f[k] = va.f[k] + (vb.f[k] - va.f[k]) * t;
        b[m++] = c;
      }
    }
    n = std::min(m, 8);
    std::copy(b, b + n, a);
  }
  std::copy(a, a + n, out);
  return n;
}

void pgxp_tri_log_close() {
  if (s_log.file) std::fclose(s_log.file);
  s_log.file = nullptr;
}

}  // namespace tav_gl

