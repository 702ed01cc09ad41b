// The OpenXR bridge without a runtime: enabling fails as not compiled, the
// overrides are validated, and the synthetic input is masked as a focused
// controller's would be.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "vulkan/psx_openxr.h"

namespace {

// Drives the bridge through its C interface on a build without OpenXR support, where overrides
// stand in for the headset. Input and hand overrides are checked first, then stored, and come back
// masked by focus and by the active flags. Each test takes a valid struct and spoils one field, so
// a refusal has one cause. The size field has to be set before a struct is handed over. Overrides
// live in the bridge, not in the test, so they are taken back with null or a clear call.
PsxOpenXrInput valid_input() {
  PsxOpenXrInput in;
  std::memset(&in, 0, sizeof in);
  in.size = sizeof in;
  in.focused = 1;
  in.active[0] = 1;
  in.stick[0][0] = 0.5f;
  in.stick[1][1] = -0.5f;  // hand 1 inactive: its stick reads 0
  in.trigger[0] = 0.75f;
  in.trigger_active[0] = 1;
  in.squeeze[1] = 0.25f;   // squeeze not active: reads 0
  in.buttons[0] = 0xB;
  in.buttons_active[0] = 0x3;
  return in;
}

TEST(PsxOpenXr, EnablingReportsNotCompiled) {
  PsxOpenXrStats s;
  EXPECT_EQ(psx_openxr_session_active(), 0);
  // Turning the bridge on fails, while turning it off below succeeds because it is off already.
  EXPECT_EQ(psx_openxr_enable(1), 0);
  psx_openxr_stats(&s);
  ASSERT_NE(s.stage, nullptr);
  EXPECT_STREQ(s.stage, "not_compiled");
  EXPECT_EQ(s.enabled | s.compiled | s.running, 0u);
  EXPECT_EQ(psx_openxr_enable(0), 1);
  EXPECT_EQ(psx_openxr_session_active(), 0);
  // Null is allowed here and must simply return.
  psx_openxr_stats(nullptr);
}

TEST(PsxOpenXr, InputOverridesAreCheckedAndMasked) {
  PsxOpenXrInput bad = valid_input();
  bad.trigger[0] = 1.5f;
  EXPECT_EQ(psx_openxr_input_override(&bad), 0);
  bad = valid_input();
  // Infinity is refused as well as finite values out of range, such as the trigger of 1.5 above.
  bad.stick[0][1] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(psx_openxr_input_override(&bad), 0);
  bad = valid_input();
  bad.buttons_active[1] = 16;
  EXPECT_EQ(psx_openxr_input_override(&bad), 0);

  PsxOpenXrInput out;
  std::memset(&out, 0, sizeof out);
  out.size = sizeof out;
  ASSERT_EQ(psx_openxr_input(&out), 1);
  EXPECT_EQ(out.synthetic, 0u) << "no override yet";
  // Kept to show that one accepted override moves the sequence on by exactly one.
  const uint64_t seq = out.sequence;

  const PsxOpenXrInput in = valid_input();
  ASSERT_EQ(psx_openxr_input_override(&in), 1);
  ASSERT_EQ(psx_openxr_input(&out), 1);
  EXPECT_EQ(out.synthetic, 1u);
  EXPECT_EQ(out.sequence, seq + 1);
  EXPECT_FLOAT_EQ(out.stick[0][0], 0.5f);
  EXPECT_FLOAT_EQ(out.stick[1][1], 0.0f);
  EXPECT_FLOAT_EQ(out.trigger[0], 0.75f);
  EXPECT_FLOAT_EQ(out.squeeze[1], 0.0f);
  // Pressed 0xB is 1011 in binary and active 0x3 is 0011; both together leave 0x3.
  EXPECT_EQ(out.buttons[0], 0x3u) << "only the buttons that are active";
  PsxOpenXrInput snap;
  psx_openxr_input_snapshot(&snap);
  // Compares raw bytes, so the snapshot has to match the last read in each field, the size
  // included.
  EXPECT_EQ(std::memcmp(&snap, &out, sizeof snap), 0);

  PsxOpenXrInput unfocused = valid_input();
  unfocused.focused = 0;
  // Losing focus is valid input, so the override is accepted, but its buttons and trigger then
  // read as 0.
  ASSERT_EQ(psx_openxr_input_override(&unfocused), 1);
  ASSERT_EQ(psx_openxr_input(&out), 1);
  EXPECT_EQ(out.buttons[0], 0u);
  EXPECT_FLOAT_EQ(out.trigger[0], 0.0f);
  EXPECT_EQ(psx_openxr_input_override(nullptr), 1);
  // The struct has 4-byte fields, so its size cannot be odd and 95 is certain to be wrong.
  out.size = 95;
  EXPECT_EQ(psx_openxr_input(&out), 0);
}

TEST(PsxOpenXr, HandsAndRecenter) {
  PsxOpenXrHands h;
  // A pattern instead of zeros, so that a refused call which wrote even zeros would be noticed by
  // the comparison.
  std::memset(&h, 0x11, sizeof h);
  h.size = 200;
  const PsxOpenXrHands before = h;
  EXPECT_EQ(psx_openxr_hands(&h), 0);
  EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
  h.size = 240;
  ASSERT_EQ(psx_openxr_hands(&h), 1);
  // The largest 32-bit value stands for the age when there has been no hand data yet.
  EXPECT_EQ(h.age_ms, 0xFFFFFFFFu);
  const uint64_t a = psx_openxr_recenter(), b = psx_openxr_recenter();
  EXPECT_EQ(b, a + 1);

  PsxOpenXrHands in;
  std::memset(&in, 0, sizeof in);
  in.size = 240;
  in.focused = 1;
  in.origin_valid = 1;
  // Quaternions are stored x, y, z, w here, so index 3 is the w of an unturned pose.
  in.origin_orientation_xyzw[3] = 1;
  in.hands[0][0] = {1, 1, {0.1f, 0.2f, 0.3f}, {0, 0, 0, 1}};
  in.hands[1][0] = {0, 0, {0.5f, 0, 0}, {0, 0, 0, 1}};  // inactive: zeroed
  ASSERT_EQ(psx_openxr_hands_override(&in), 1);
  h.size = 240;
  ASSERT_EQ(psx_openxr_hands(&h), 1);
  EXPECT_EQ(h.synthetic, 1u);
  EXPECT_FLOAT_EQ(h.hands[0][0].position_m[2], 0.3f);
  EXPECT_FLOAT_EQ(h.hands[1][0].position_m[0], 0.0f);
  PsxOpenXrHands implausible = in;
  // Leaves a quaternion of length 0.1, far from the unit length that a rotation needs.
  implausible.hands[0][0].orientation_xyzw[3] = 0.1f;  // flags bit 0 asks for a plausible pose
  EXPECT_EQ(psx_openxr_hands_override(&implausible), 0);
  EXPECT_EQ(psx_openxr_hands_override(nullptr), 1);
}

TEST(PsxOpenXr, SurfacesAreValidatedButRefusedWithoutASession) {
  std::vector<uint8_t> px(64 * 64 * 4, 0x80);
  PsxOpenXrSurface s;
  std::memset(&s, 0, sizeof s);
  s.size = 64;
  s.eye = 1;
  s.width = s.height = 64;
  s.orientation[3] = 1.0f;
  s.scale_x = s.scale_y = 1.0f;
  s.pixels = px.data();
  EXPECT_EQ(psx_openxr_surface_valid(&s), 1);
  // The surface passed the check just above, so this refusal comes from the missing session.
  // Nothing may be kept either: the read for eye 1 fails next.
  EXPECT_EQ(psx_openxr_surface(&s), 0) << "no tracking, no open frame";
  PsxOpenXrSurface got;
  EXPECT_EQ(psx_openxr_surface_get(1, &got), 0);
  PsxOpenXrSurface short_q = s;
  // The squared length is 0.98, so the quaternion is about 1 percent short, and that is already
  // too much.
  short_q.orientation[3] = std::sqrt(0.98f);
  EXPECT_EQ(psx_openxr_surface_valid(&short_q), 0);
  PsxOpenXrSurface big = s;
  // The pixel buffer holds just 64 by 64, so the width has to be turned down before any pixels are
  // read.
  big.width = 1025;
  EXPECT_EQ(psx_openxr_surface_valid(&big), 0);
}

TEST(PsxOpenXr, PoseOffsetAndPitch) {
  EXPECT_EQ(psx_openxr_pose_override(0, 0, 11), 0);
  EXPECT_EQ(psx_openxr_pose_pitch_override(91), 0);
  ASSERT_EQ(psx_openxr_pose_pitch_override(90), 1);
  ASSERT_EQ(psx_openxr_pose_override(0.5, 0, 0), 1);
  double q[2][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}}, p[2][3] = {{0, 0, 0}, {1, 1, 1}};
  // Applies both overrides in place to the two eyes. A pitch of 90 degrees is a turn about x with
  // half angle 45, so x and w both become sqrt(0.5); the offset moves the second eye's x from 1 to
  // 1.5.
  psx_openxr_pose_bob(q, p);
  const double s45 = std::sqrt(0.5);
  EXPECT_NEAR(q[0][0], s45, 1e-12);
  EXPECT_NEAR(q[0][3], s45, 1e-12);
  EXPECT_NEAR(q[1][1], 0, 1e-12);
  EXPECT_DOUBLE_EQ(p[1][0], 1.5);
  psx_openxr_pose_clear();
  psx_openxr_pose_bob(q, p);
  // Still 1.5 and not 2: after the clear, a second call adds nothing.
  EXPECT_DOUBLE_EQ(p[1][0], 1.5);
  EXPECT_EQ(psx_openxr_interp_gate(1, 1, 1, 0), 0);
  EXPECT_EQ(psx_openxr_interp_gate(1, 2, 3, 4), 1);
}

}  // namespace
