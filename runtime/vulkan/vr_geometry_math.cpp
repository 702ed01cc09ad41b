// Inverse, box visibility and ray entry for the VR math layer.
#include <cmath>
#include <cstring>

#include "vulkan/vr_math.h"

extern "C" {

// Divides the adjugate by the determinant, row-major. limits holds the smallest and largest
// accepted |det| and the largest accepted |element| of the result. inv is written only on success
// and may be the same array as m.
int psx_vr_inverse3x3(const double m[9], const double limits[3], double inv[9]) {
  if (!m || !limits || !inv) return 0;
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(m[i])) return 0;
  if (!std::isfinite(limits[0]) || limits[0] < 0.0) return 0;
  if (!(limits[1] > 0.0) || !(limits[2] > 0.0)) return 0;  // NaN fails too
  const double c0 = m[4] * m[8] - m[5] * m[7], c1 = m[5] * m[6] - m[3] * m[8], c2 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
  if (!std::isfinite(det) || std::fabs(det) < limits[0] || std::fabs(det) > limits[1]) return 0;
  // The transposed cofactors: c0, c1 and c2 come from the first row of m and fill the first column
  // here.
  const double adj[9] = {c0, m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                         c1, m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         c2, m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  double r[9];
  for (int i = 0; i < 9; ++i) {
    r[i] = adj[i] / det;
    // With limits[0] at 0 a zero determinant gets this far, and its infinite or NaN quotients are
    // refused here.
    if (!std::isfinite(r[i]) || std::fabs(r[i]) > limits[2]) return 0;
  }
  std::memcpy(inv, r, sizeof r);
  return 1;
}

// Returns -1 when the input or a transformed corner is out of range, 0 when all eight corners fail
// the same one of five tests, else 1. A box whose corners fail different tests still gives 1.
int psx_vr_box_visible(const int16_t box[2][3], const double a[9], const double ta[3], const double b[9],
                       const double tb[3], double scale_x, double scale_y, double centre_x, double centre_y,
                       int width, int height) {
  if (!box || !a || !ta || !b || !tb || width <= 0 || height <= 0) return -1;
  for (int i = 0; i < 9; ++i)
    if (!std::isfinite(a[i]) || !std::isfinite(b[i])) return -1;
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(ta[i]) || !std::isfinite(tb[i])) return -1;
  if (!std::isfinite(scale_x) || !std::isfinite(scale_y) || !std::isfinite(centre_x) || !std::isfinite(centre_y))
    return -1;
  if (scale_x <= 0.0 || scale_y <= 0.0) return -1;
  for (int i = 0; i < 3; ++i)
    if (box[0][i] > box[1][i]) return -1;
  unsigned bits = 0;
  for (int c = 0; c < 8; ++c) {
    // Bits 0, 1 and 2 of c pick min or max on x, y and z: c = 5 is max x, min y, max z.
    const double v[3] = {static_cast<double>(box[c & 1][0]), static_cast<double>(box[(c >> 1) & 1][1]),
                         static_cast<double>(box[(c >> 2) & 1][2])};
    double w[3], u[3];
    for (int r = 0; r < 3; ++r) w[r] = a[3 * r] * v[0] + a[3 * r + 1] * v[1] + a[3 * r + 2] * v[2] + ta[r];
    for (int r = 0; r < 3; ++r) u[r] = b[3 * r] * w[0] + b[3 * r + 1] * w[1] + b[3 * r + 2] * w[2] + tb[r];
    for (int r = 0; r < 3; ++r)
      if (!std::isfinite(u[r])) return -1;
    if (std::fabs(u[0]) >= 32760.0 || std::fabs(u[1]) >= 32760.0 || std::fabs(u[2]) >= 65530.0) return -1;
    const double px = u[0] * scale_x, py = u[1] * scale_y;
    if (u[2] >= -1.0) bits |= 1;
    // centre_x + px / z >= -2 multiplied through by z, so no corner is divided by a zero depth.
    // With centre_x 160, z 100 and px -16300 the corner projects to -3, and 16200 - 16300 = -100
    // fails.
    if ((2.0 + centre_x) * u[2] + px >= -2.0) bits |= 2;
    if ((width - centre_x + 2.0) * u[2] - px >= -2.0) bits |= 4;
    if ((2.0 + centre_y) * u[2] + py >= -2.0) bits |= 8;
    if ((height - centre_y + 2.0) * u[2] - py >= -2.0) bits |= 16;
  }
  return bits == 31 ? 1 : 0;
}

// Narrows [t_min, t_max] by each axis's slab. A start already inside the box reports the t_min
// passed in; a miss leaves t_hit unwritten.
int psx_vr_ray_box(const double origin[3], const double dir[3], const int16_t box[6], double t_min,
                   double t_max, double* t_hit) {
  if (!origin || !dir || !box || !t_hit) return 0;
  if (!std::isfinite(t_min) || !std::isfinite(t_max) || t_min > t_max) return 0;
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(origin[i]) || !std::isfinite(dir[i])) return 0;
    if (box[i] > box[3 + i]) return 0;
  }
  for (int i = 0; i < 3; ++i) {
    const double lo = box[i], hi = box[3 + i];
    // A ray this close to parallel never divides by its tiny component; it only has to start
    // between the two planes.
    if (std::fabs(dir[i]) < 1e-9) {
      if (origin[i] < lo || origin[i] > hi) return 0;
      continue;
    }
    const double t1 = (lo - origin[i]) / dir[i], t2 = (hi - origin[i]) / dir[i];
    // A negative direction meets hi first: origin 10, dir -2, slab 0..4 gives t1 = 5, t2 = 3, so
    // entry is 3 and exit 5.
    t_min = std::fmax(t_min, std::fmin(t1, t2));
    t_max = std::fmin(t_max, std::fmax(t1, t2));
    if (t_min > t_max) return 0;
  }
  *t_hit = t_min;
  return 1;
}

}  // extern "C"
