// Poses of a headset turned into render poses.
#include <cmath>
#include <cstring>

#include "vulkan/vr_math.h"

namespace {

// Turns two poses, each a quaternion and a position, into the rotation and translation of one seen
// from the other. Both entry points check their pointers and then go through relative(), which
// builds matrices with psx_vr_quat_matrix, combines them, flips the y and z axes and scales
// metres-style input by units. vr_pose_to_view adds a projection from the field of view and stores
// results as doubles and as fixed-point integers. Results are built in locals, so a refused input
// returns 0 and leaves the caller's output untouched.
bool finite3(const double* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// D.M.D with D = diag(1, -1, -1): negates [0][1], [0][2], [1][0], [2][0].
void flip_both(double m[9]) {
  // Entries 5 and 7 are negated once by the row and once by the column, so they keep their sign.
  m[1] = -m[1];
  m[2] = -m[2];
  m[3] = -m[3];
  m[6] = -m[6];
}

// Rows of a's transpose times b.
void mul_at_b(const double a[9], const double b[9], double out[9]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[3 * r + c] = a[r] * b[c] + a[3 + r] * b[3 + c] + a[6 + r] * b[6 + c];
}

void mul_at_v(const double a[9], const double v[3], double out[3]) {
  for (int r = 0; r < 3; ++r) out[r] = a[r] * v[0] + a[3 + r] * v[1] + a[6 + r] * v[2];
}

// Rounded to the nearest integer, halves away from zero.
int32_t round_away(double v) { return static_cast<int32_t>(std::round(v)); }

bool units_ok(double u) { return std::isfinite(u) && u >= 1.0 && u <= 65536.0; }

// The relative rotation and translation of pose a seen from pose b, in the
// game's frame: D.(B^T A).D and u.D.B^T.(pa - pb).
bool relative(const double a_q[4], const double a_pos[3], const double b_q[4], const double b_pos[3],
              double units, double m[9], double t[3]) {
  double A[9], B[9];
  if (!psx_vr_quat_matrix(a_q, A) || !psx_vr_quat_matrix(b_q, B)) return false;
  if (!units_ok(units) || !finite3(a_pos) || !finite3(b_pos)) return false;
  // m is written before the translation is checked, so a false return can leave it filled; callers
  // pass locals for that reason.
  mul_at_b(B, A, m);
  flip_both(m);
  const double d[3] = {a_pos[0] - b_pos[0], a_pos[1] - b_pos[1], a_pos[2] - b_pos[2]};
  mul_at_v(B, d, t);
  t[0] *= units;
  t[1] *= -units;
  t[2] *= -units;
  // The limit also keeps the later rounding to int32_t in range.
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(t[i]) || std::fabs(t[i]) > 65536.0) return false;
  return true;
}

}  // namespace

extern "C" {

int psx_vr_quat_matrix(const double q[4], double m[9]) {
  if (!q || !m) return 0;
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(q[i])) return 0;
  const double len2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // Slightly unnormalised input is accepted and rescaled below; a zero quaternion is refused
  // before the division.
  if (!(len2 >= 0.5 && len2 <= 1.5)) return 0;
  const double n = 1.0 / std::sqrt(len2);
  const double x = q[0] * n, y = q[1] * n, z = q[2] * n, w = q[3] * n;
  m[0] = 1 - 2 * (y * y + z * z);
  m[1] = 2 * (x * y - w * z);
  m[2] = 2 * (w * y + x * z);
  m[3] = 2 * (x * y + w * z);
  m[4] = 1 - 2 * (z * z + x * x);
  m[5] = 2 * (y * z - w * x);
  m[6] = 2 * (x * z - w * y);
  m[7] = 2 * (y * z + w * x);
  m[8] = 1 - 2 * (x * x + y * y);
  return 1;
}

int vr_pose_to_view(const double head_q[4], const double head_pos[3], const double eye_q[4],
                    const double eye_pos[3], const double fov[4], double units, int width, int height,
                    GteRenderPose* out) {
  if (!out || !head_q || !head_pos || !eye_q || !eye_pos || !fov) return 0;
  if (height < 1 || height > 512 || width < 1 || width > 1024) return 0;
  // 1.56 radians lies just short of a quarter turn, where the tangent diverges.
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(fov[i]) || std::fabs(fov[i]) >= 1.56) return 0;
  const double tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
  // The minimum extent rules out swapped edges and bounds the scale: 1024 / 0.05 = 20480, which
  // still fits int32_t after the multiplication by 65536.
  if (tr - tl <= 0.05 || tu - td <= 0.05) return 0;
  double R[9], T[3];
  if (!relative(eye_q, eye_pos, head_q, head_pos, units, R, T)) return 0;
  const double sx = width / (tr - tl), sy = height / (tu - td);
  // Offset of the view axis from the image centre. With tl = -1, tr = 0.6 and width 320, sx is 200
  // and ox is 200 - 160 = 40; a symmetric view gives 0.
  const double ox = -tl * sx - width / 2.0, oy = tu * sy - height / 2.0;
  if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(ox) || !std::isfinite(oy)) return 0;
  if (std::fabs(ox) > 32767.0 || std::fabs(oy) > 32767.0) return 0;
  GteRenderPose p;
  std::memset(&p, 0, sizeof p);
  p.size = sizeof p;
  for (int i = 0; i < 9; ++i) {
    p.float_rotation[i] = R[i];
    // 4096 stands for 1.0, so an identity rotation has 4096 on its diagonal.
    p.rotation[i] = round_away(R[i] * 4096.0);
  }
  for (int i = 0; i < 3; ++i) {
    p.float_translation[i] = T[i];
    p.translation[i] = round_away(T[i]);
  }
  p.projection_flag = 1;
  p.projection_value = 0;
  p.projection[0] = static_cast<int32_t>(std::llround(sx * 65536.0));
  p.projection[1] = static_cast<int32_t>(std::llround(sy * 65536.0));
  p.projection[2] = static_cast<int32_t>(std::llround(ox * 65536.0));
  p.projection[3] = static_cast<int32_t>(std::llround(oy * 65536.0));
  p.float_flag = 1;
  *out = p;
  return 1;
}

int vr_pose_to_transform(const double a_q[4], const double a_pos[3], const double b_q[4],
                         const double b_pos[3], double units, double m[9], double t[3]) {
  if (!m || !t || !a_q || !a_pos || !b_q || !b_pos) return 0;
  // Locals let m and t overlap the inputs.
  double M[9], Tr[3];
  if (!relative(a_q, a_pos, b_q, b_pos, units, M, Tr)) return 0;
  std::memcpy(m, M, sizeof M);
  std::memcpy(t, Tr, sizeof Tr);
  return 1;
}

}  // extern "C"
