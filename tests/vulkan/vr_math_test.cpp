// The VR math layer against hand-worked poses, projections, boxes and rays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "vulkan/vr_math.h"

namespace {

const double kPi = 3.14159265358979323846;
// Quaternions are stored x, y, z, w, so the identity has its 1 last.
const double kId[4] = {0, 0, 0, 1};
const double kZero[3] = {0, 0, 0};
// Field-of-view angles in radians, in the order left, right, up, down; left and down are negative.
const double kFov45[4] = {-kPi / 4, kPi / 4, kPi / 4, -kPi / 4};

TEST(VrPoseMath, QuaternionsBecomeRotationMatrices) {
  double m[9];
  const double too_long[4] = {0, 0, 0, 2};
  // A length of 2 is refused, while 1.1 is near enough to 1 to be accepted and still gives the
  // exact identity.
  EXPECT_EQ(psx_vr_quat_matrix(too_long, m), 0);
  const double near_unit[4] = {0, 0, 0, 1.1};
  ASSERT_EQ(psx_vr_quat_matrix(near_unit, m), 1);
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], id[i], 1e-12) << i;
  // 90 degrees about z turns x into y.
  const double z90[4] = {0, 0, std::sin(kPi / 4), std::cos(kPi / 4)};
  ASSERT_EQ(psx_vr_quat_matrix(z90, m), 1);
  // Row-major, for column vectors: x = (1, 0, 0) picks out the first column, (0, 1, 0).
  const double want[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], want[i], 1e-12) << i;
}

TEST(VrPoseMath, AnEyeAtTheHeadGivesTheIdentityAndTheFieldOfViewsProjection) {
  GteRenderPose p;
  ASSERT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, kFov45, 1000, 640, 480, &p), 1);
  EXPECT_EQ(p.size, 176u);
  // Rotations are fixed point with 4096 as 1.0.
  const int32_t id[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  EXPECT_EQ(std::memcmp(p.rotation, id, sizeof id), 0);
  // The OR is 0 just when all three components are 0.
  EXPECT_EQ(p.translation[0] | p.translation[1] | p.translation[2], 0);
  // sx = 640 / (tan 45 - tan -45) = 320, sy = 240, both offsets 0.
  EXPECT_EQ(p.projection[0], 320 * 65536);
  // Projection values are 16.16 fixed point: 480 / (1 - -1) = 240, times 65536.
  EXPECT_EQ(p.projection[1], 240 * 65536);
  EXPECT_EQ(p.projection[2], 0);
  EXPECT_EQ(p.projection[3], 0);
  EXPECT_EQ(p.projection_flag, 1u);
  EXPECT_EQ(p.float_flag, 1u);
}

TEST(VrPoseMath, EyeOffsetsAndTurnsReachTheGamesFrame) {
  // An eye 1 cm up and 2 cm forward (headset: y up, -z forward) of the head:
  // the game's y points down and z forward.
  GteRenderPose p;
  const double eye[3] = {0.032, 0.01, -0.02};
  // At 1000 units a metre the eye's (0.032, 0.01, -0.02) becomes (32, -10, 20): y and z change
  // sign, and the result is the eye's position relative to the head, not its negation.
  ASSERT_EQ(vr_pose_to_view(kId, kZero, kId, eye, kFov45, 1000, 640, 480, &p), 1);
  EXPECT_EQ(p.translation[0], 32);
  EXPECT_EQ(p.translation[1], -10);
  EXPECT_EQ(p.translation[2], 20);
  // An eye turned 90 degrees about y: D.Ry.D flips the off-diagonal signs.
  const double y90[4] = {0, std::sin(kPi / 4), 0, std::cos(kPi / 4)};
  ASSERT_EQ(vr_pose_to_view(kId, kZero, y90, kZero, kFov45, 1000, 640, 480, &p), 1);
  // The headset's matrix for this turn has +1 at [2] and -1 at [6]; the change of axes swaps those
  // signs.
  const int32_t want[9] = {0, 0, -4096, 0, 4096, 0, 4096, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(p.rotation[i], want[i]) << i;
  double m[9], t[3];
  // The pose to express comes first here and its reference second, the reverse of vr_pose_to_view.
  // With the two swapped, m[2] would be +1 and t[1] +10. The results are plain doubles, without
  // the 4096 scale.
  ASSERT_EQ(vr_pose_to_transform(y90, eye, kId, kZero, 1000, m, t), 1);
  EXPECT_NEAR(m[2], -1.0, 1e-12);
  EXPECT_NEAR(t[1], -10.0, 1e-9);
}

TEST(VrPoseMath, RefusedInputsLeaveTheOutputAlone) {
  GteRenderPose p;
  // A known byte pattern makes a partial write by a refused call show up in the memcmp below.
  std::memset(&p, 0x5A, sizeof p);
  const GteRenderPose before = p;
  const double wide_left[4] = {-1.56, kPi / 4, kPi / 4, -kPi / 4};
  // The left and right tangents are only 0.04 apart, which would need a scale of 640 / 0.04 =
  // 16000. ok_narrow below, 0.06 apart, passes, so the limit lies between them.
  const double narrow[4] = {0, std::atan(0.04), kPi / 4, -kPi / 4};
  const double far_eye[3] = {70, 0, 0};
  const double bad_q[4] = {0, 0, 0, 0};
  // Each refused call spoils a single argument of a call that otherwise succeeds, so the refusal
  // can be put down to that argument.
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, wide_left, 1000, 640, 480, &p), 0);
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, narrow, 1000, 640, 480, &p), 0);
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, far_eye, kFov45, 1000, 640, 480, &p), 0) << "70 m: 70000 units";
  EXPECT_EQ(vr_pose_to_view(kId, kZero, bad_q, kZero, kFov45, 1000, 640, 480, &p), 0);
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, kFov45, 0.5, 640, 480, &p), 0);
  // 1025 here and 513 in the next call are one past the 1024 x 512 of the PlayStation's VRAM.
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, kFov45, 1000, 1025, 480, &p), 0);
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, kFov45, 1000, 640, 513, &p), 0);
  EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
  const double ok_narrow[4] = {0, std::atan(0.06), kPi / 4, -kPi / 4};
  EXPECT_EQ(vr_pose_to_view(kId, kZero, kId, kZero, ok_narrow, 1000, 640, 480, &p), 1);
}

TEST(VrGeometryMath, InverseWithinItsLimits) {
  const double diag[9] = {2, 0, 0, 0, 4, 0, 0, 0, 8};
  // The first limit is the smallest determinant accepted: diag has 64 and passes, tiny has 1e-12
  // and fails.
  const double limits[3] = {1e-9, 1e9, 1e6};
  double inv[9];
  ASSERT_EQ(psx_vr_inverse3x3(diag, limits, inv), 1);
  EXPECT_DOUBLE_EQ(inv[0], 0.5);
  EXPECT_DOUBLE_EQ(inv[4], 0.25);
  EXPECT_DOUBLE_EQ(inv[8], 0.125);
  const double tiny[9] = {1e-4, 0, 0, 0, 1e-4, 0, 0, 0, 1e-4};  // det 1e-12
  // The 7s show that a refused inverse leaves the output as it was.
  for (double& v : inv) v = 7;
  EXPECT_EQ(psx_vr_inverse3x3(tiny, limits, inv), 0);
  for (double v : inv) EXPECT_EQ(v, 7);
  // A NaN among the limits must be refused outright, since ordinary comparisons with NaN are false
  // and could let a matrix through.
  const double bad_limits[3] = {0, NAN, 1};
  EXPECT_EQ(psx_vr_inverse3x3(diag, bad_limits, inv), 0);
}

TEST(VrGeometryMath, BoxesAgainstAViewOf320By240) {
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  struct Case {
    const char* what;
    int16_t box[2][3];
    // 1 is visible, 0 is out of view, -1 is refused input, which a caller must not read as
    // visible.
    int want;
  } cases[] = {
      {"behind the viewer", {{-10, -10, -100}, {10, 10, -50}}, 0},
      {"straddling the left edge", {{-2000, -10, 10}, {-1000, 10, 10}}, 1},
      {"wholly left of it", {{-3000, -10, 10}, {-2000, 10, 10}}, 0},
      {"in front", {{-10, -10, 10}, {10, 10, 20}}, 1},
      {"min above max", {{10, -10, 10}, {-10, 10, 20}}, -1},
  };
  // With scale 1 and centre 160, a corner lands at 160 + x / z. At z = 10 the straddling box spans
  // -40 to 60 and so reaches the screen, while the one wholly left spans -140 to -40.
  for (const Case& c : cases)
    EXPECT_EQ(psx_vr_box_visible(c.box, id, kZero, id, kZero, 1, 1, 160, 120, 320, 240), c.want) << c.what;
  const int16_t box[2][3] = {{0, 0, 10}, {1, 1, 11}};
  // A projection scale of 0 is refused with -1 rather than reported as out of view.
  EXPECT_EQ(psx_vr_box_visible(box, id, kZero, id, kZero, 0, 1, 160, 120, 320, 240), -1);
  const double far[3] = {40000, 0, 0};
  EXPECT_EQ(psx_vr_box_visible(box, id, far, id, kZero, 1, 1, 160, 120, 320, 240), -1);
}

TEST(VrGeometryMath, RaysAndSlabs) {
  // Flat layout: the three minimums, then the three maximums.
  const int16_t box[6] = {10, -5, -5, 20, 5, 5};
  double t = -1;
  const double o[3] = {0, 0, 0}, x[3] = {1, 0, 0};
  ASSERT_EQ(psx_vr_ray_box(o, x, box, 0, 100, &t), 1);
  EXPECT_DOUBLE_EQ(t, 10);
  // The ray's y direction is 0, so no t can bring it into the slab from -5 to 5; y = 10 has to be
  // tested directly instead of divided.
  const double above[3] = {0, 10, 0};
  EXPECT_EQ(psx_vr_ray_box(above, x, box, 0, 100, &t), 0) << "parallel to y, outside its slab";
  const double inside[3] = {15, 0, 0};
  ASSERT_EQ(psx_vr_ray_box(inside, x, box, 0, 100, &t), 1);
  // The box's near face is at t = 10 - 15 = -5, behind the origin, so the hit is reported at
  // t_min, 0.
  EXPECT_DOUBLE_EQ(t, 0);
  EXPECT_EQ(psx_vr_ray_box(o, x, box, 0, 5, &t), 0) << "the box lies past t_max";
  // A range whose start lies past its end is empty and gives a miss.
  EXPECT_EQ(psx_vr_ray_box(o, x, box, 5, 1, &t), 0);
}

}  // namespace
