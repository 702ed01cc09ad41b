// Head-mounted-display poses turned into the geometry engine's render pose,
// and two geometric questions (is a box visible through a projection, where
// does a ray enter a box). Pure functions: outputs are written only on
// success. Headset frame: y up, -z forward; game frame: y down, z forward
// (the flip D = diag(1, -1, -1)).
#pragma once

#include <stdint.h>

#include "gte/render_pose.h"

#ifdef __cplusplus
extern "C" {
#endif

// Quaternion (x, y, z, w), usable when finite with squared length 0.5..1.5;
// normalised first. m is row-major. 0 when q is not usable.
int psx_vr_quat_matrix(const double q[4], double m[9]);
// The eye's render pose relative to the head: 4.12 rotation, translation in
// game units (units_per_metre 1..65536), 16.16 projection of a width x
// height view from the field of view (left, right, up, down in radians).
int vr_pose_to_view(const double head_q[4], const double head_pos[3], const double eye_q[4],
                    const double eye_pos[3], const double fov[4], double units_per_metre, int width,
                    int height, GteRenderPose* out);
// Pose a seen from pose b.
int vr_pose_to_transform(const double a_q[4], const double a_pos[3], const double b_q[4],
                         const double b_pos[3], double units_per_metre, double m[9], double t[3]);
// limits: minimum |det|, maximum |det|, maximum |element| of the inverse.
int psx_vr_inverse3x3(const double m[9], const double limits[3], double inv[9]);
// 1 visible, 0 not, -1 undecidable or bad input. box[0] min, box[1] max.
int psx_vr_box_visible(const int16_t box[2][3], const double a[9], const double ta[3],
                       const double b[9], const double tb[3], double scale_x, double scale_y,
                       double centre_x, double centre_y, int width, int height);
// box: min x, y, z, max x, y, z. 1 with the entry parameter in t_hit.
int psx_vr_ray_box(const double origin[3], const double dir[3], const int16_t box[6], double t_min,
                   double t_max, double* t_hit);

#ifdef __cplusplus
}
#endif
