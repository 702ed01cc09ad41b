// The presentation scene and draw list against hand-worked poses,
// projections and clips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "vulkan/presentation_scene.h"

namespace {

// Builds small scenes through the C interface and compares what comes back with numbers worked out
// by hand. A scene goes through begin, at least one resource if it has objects, append and seal;
// two sealed scenes and a phase then give sampled points, and a draw list turns such points into
// clipped screen triangles. The helpers below supply valid input, so a test changes one field to
// provoke one refusal. Calls report success as 1 and refusal as 0, and a refusal while a scene is
// being filled lasts until its next begin.
const double kPi = 3.14159265358979323846;
// The order is position, then the quaternion with w first, then the scale; a quaternion of w = 1
// turns nothing.
const PsxPresentationPose kIdentity = {0, 0, 0, 1, 0, 0, 0, 1, 1, 1};

// Looks along +z from (0, 0, z), so a point's depth is its z minus the camera's, and its screen x
// is scale * x / depth.
PsxPresentationCamera camera(double z = 0, double scale = 1, double near_z = 1) {
  PsxPresentationCamera c{};
  c.pose = kIdentity;
  c.pose.pz = z;
  c.scale_x = c.scale_y = scale;
  c.near_z = near_z;
  return c;
}

// Ties the C handle's lifetime to a block, so a failed ASSERT that leaves a test early still frees
// the scene. Four resources and 64 bytes are enough for the one blob that begin adds.
struct Scene {
  PsxPresentationScene* s;
  explicit Scene(uint32_t objects = 8, uint32_t vertices = 64) : s(psx_presentation_scene_create(objects, vertices, 4, 64)) {}
  ~Scene() { psx_presentation_scene_destroy(s); }
  // Begins with a camera and one resource.
  void begin(uint64_t stream, uint64_t seq, const PsxPresentationCamera& c = camera()) {
    // ASSERT macros need a function returning void. They leave begin alone, not the test that
    // called it, so a failure here shows up again in the caller's later checks.
    ASSERT_EQ(psx_presentation_scene_begin(s, stream, seq, &c), 1);
    // Starts at a wrong value, so the check for 0 proves that the call wrote the index.
    uint32_t index = 9;
    const char blob[] = "blob";
    // Length 4 leaves out the string's closing zero byte. Objects made by object() name resource
    // 0, so this blob must exist before they are appended.
    ASSERT_EQ(psx_presentation_scene_resource(s, blob, 4, &index), 1);
    ASSERT_EQ(index, 0u);
  }
};

// A triangle at (x, y, z) + the three corners of a unit right triangle.
std::vector<PsxPresentationVertex> triangle(double x, double y = 0, double z = 0) {
  // Each corner has its own colour and texture position: red at (0, 0), green at (1, 0), blue at
  // (0, 1). A test can thus tell from one attribute which corner it reads.
  return {{x, y, z, 0, 0, 0xFF0000FFu, 7}, {x + 1, y, z, 1, 0, 0xFF00FF00u, 7}, {x, y + 1, z, 0, 1, 0xFFFF0000u, 7}};
}

// Borrows the vertices: o.vertices points into v, so v must stay alive and keep its size while the
// object is in use. The zeroed rest means resource 0 and no flags, both of which append accepts.
PsxPresentationObject object(uint64_t id, const std::vector<PsxPresentationVertex>& v, PsxPresentationPose pose = kIdentity) {
  PsxPresentationObject o{};
  o.id = id;
  o.key0 = 1;
  o.key1 = 2;
  o.pose = pose;
  o.vertices = v.data();
  o.vertex_count = static_cast<uint32_t>(v.size());
  return o;
}

// Tries values on and just past the limits: 1 << 20 objects pass and one more fails, and a zero in
// any one of the four capacities is refused.
TEST(PresentationScene, CapacitiesOutsideTheirRangesAreRefused) {
  struct Case {
    uint32_t objects, vertices, resources;
    uint64_t bytes;
    bool ok;
  } cases[] = {
      {0, 3, 1, 1, false},       {1u << 20, 3, 1, 1, true}, {(1u << 20) + 1, 3, 1, 1, false}, {1, 0, 1, 1, false},
      {1, 16777217, 1, 1, false}, {1, 3, 0, 1, false},       {1, 3, (1u << 20) + 1, 1, false}, {1, 3, 1, 0, false},
      {1, 3, 1, 1, true},
  };
  for (const Case& c : cases) {
    PsxPresentationScene* s = psx_presentation_scene_create(c.objects, c.vertices, c.resources, c.bytes);
    EXPECT_EQ(s != nullptr, c.ok) << c.objects << " " << c.vertices << " " << c.resources << " " << c.bytes;
    // Refused cases come here with a null handle, so destroy has to accept null.
    psx_presentation_scene_destroy(s);
  }
  EXPECT_EQ(psx_presentation_draw_create(0, 1), nullptr);
  EXPECT_EQ(psx_presentation_draw_create(1, 16777217), nullptr);
}

TEST(PresentationScene, ARefusedAdditionFailsTheSceneUntilTheNextBegin) {
  Scene sc;
  sc.begin(1, 1);
  const auto tri = triangle(0);
  PsxPresentationObject first = object(5, tri), dup = object(5, tri);
  ASSERT_EQ(psx_presentation_scene_append(sc.s, &first), 1);
  // Id 5 is already in the scene. The refusal also marks the whole scene as failed, which is why
  // the valid object 6 is turned down next.
  EXPECT_EQ(psx_presentation_scene_append(sc.s, &dup), 0);
  PsxPresentationObject other = object(6, tri);
  EXPECT_EQ(psx_presentation_scene_append(sc.s, &other), 0) << "a failed scene refuses everything";
  EXPECT_EQ(psx_presentation_scene_seal(sc.s), 0);
  // Reads 0 although the first object's three vertices were accepted: a failed scene offers none
  // of its content.
  EXPECT_EQ(psx_presentation_scene_vertices(sc.s), 0u);
  sc.begin(1, 2);
  EXPECT_EQ(psx_presentation_scene_append(sc.s, &other), 1);
  EXPECT_EQ(psx_presentation_scene_seal(sc.s), 1);
  // Three and not six: begin dropped the triangle of the failed scene.
  EXPECT_EQ(psx_presentation_scene_vertices(sc.s), 3u);

  // Each bad object fails a fresh scene.
  std::vector<PsxPresentationVertex> four = triangle(0);
  // Four vertices do not divide into triangles.
  four.push_back(four[0]);
  std::vector<PsxPresentationVertex> nan = triangle(0);
  nan[1].y = NAN;
  // In order: a vertex count that is no multiple of 3, id 0, a NaN coordinate, and three valid
  // objects that the next lines spoil in one field each.
  PsxPresentationObject bad[6] = {object(1, four), object(0, tri), object(1, nan), object(1, tri), object(1, tri),
                                  object(1, tri)};
  bad[3].resource = 1;  // only resource 0 exists
  bad[4].flags = 8;
  bad[5].pose.sy = 0;
  for (int i = 0; i < 6; ++i) {
    // A fresh begin for each object is essential. Without it the first failure would stick, and
    // the other five would be refused whatever was wrong with them.
    sc.begin(1, 3);
    EXPECT_EQ(psx_presentation_scene_append(sc.s, &bad[i]), 0) << i;
    EXPECT_EQ(psx_presentation_scene_seal(sc.s), 0) << i;
  }
  // A camera with a scaled pose fails begin.
  PsxPresentationCamera c = camera();
  // A camera pose may turn and move but not scale. The failed begin leaves nothing to seal, even
  // though this scene object was usable before.
  c.pose.sx = 2;
  EXPECT_EQ(psx_presentation_scene_begin(sc.s, 1, 4, &c), 0);
  EXPECT_EQ(psx_presentation_scene_seal(sc.s), 0);
}

TEST(PresentationScene, ResourcesAreReadOnlyFromASealedScene) {
  // Room for one object, three vertices, two resources and 6 bytes; "abcd" and "ef" use up exactly
  // those 6 bytes.
  PsxPresentationScene* s = psx_presentation_scene_create(1, 3, 2, 6);
  const PsxPresentationCamera c = camera();
  ASSERT_EQ(psx_presentation_scene_begin(s, 1, 1, &c), 1);
  uint32_t a = 0, b = 0, x = 0;
  ASSERT_EQ(psx_presentation_scene_resource(s, "abcd", 4, &a), 1);
  ASSERT_EQ(psx_presentation_scene_resource(s, "ef", 2, &b), 1);
  // A leftover value that a refused read must overwrite with 0, so a caller never pairs a null
  // pointer with an old length.
  uint64_t len = 99;
  EXPECT_EQ(psx_presentation_scene_resource_data(s, 0, &len), nullptr) << "not sealed";
  EXPECT_EQ(len, 0u);
  ASSERT_EQ(psx_presentation_scene_seal(s), 1);
  const void* p = psx_presentation_scene_resource_data(s, b, &len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(std::memcmp(p, "ef", 2), 0);
  // Two resources have the indices 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(psx_presentation_scene_resource_data(s, 2, &len), nullptr);
  EXPECT_EQ(len, 0u);
  // The byte budget is full: a third blob fails the next scene.
  ASSERT_EQ(psx_presentation_scene_begin(s, 1, 2, &c), 1);
  // Begin gave the bytes back, so a single blob may take all 6. One resource slot is still free
  // afterwards, which leaves the byte budget as the reason "g" is refused.
  ASSERT_EQ(psx_presentation_scene_resource(s, "abcdef", 6, &x), 1);
  EXPECT_EQ(psx_presentation_scene_resource(s, "g", 1, &x), 0);
  EXPECT_EQ(psx_presentation_scene_seal(s), 0);
  psx_presentation_scene_destroy(s);
}

// The phase is (now - first) / (second - first), held at 1 once now passes the second stamp: 150
// gives 50 / 100 = 0.5, and 250 would give 1.5 but reads 1. A time before the first stamp, equal
// stamps, which would divide by zero, and a null result are refused.
TEST(PresentationScene, PhaseRunsFromTheFirstStampToTheSecond) {
  double p = -1;
  EXPECT_EQ(psx_presentation_phase(100, 200, 0, 150, &p), 1);
  EXPECT_DOUBLE_EQ(p, 0.5);
  EXPECT_EQ(psx_presentation_phase(100, 200, 0, 250, &p), 1);
  EXPECT_DOUBLE_EQ(p, 1.0);
  EXPECT_EQ(psx_presentation_phase(100, 200, 0, 50, &p), 0);
  EXPECT_EQ(psx_presentation_phase(100, 200, 160, 150, &p), 0) << "before t_min";
  EXPECT_EQ(psx_presentation_phase(200, 200, 0, 250, &p), 0);
  EXPECT_EQ(psx_presentation_phase(100, 200, 0, 150, nullptr), 0);
}

// Two scenes of one stream with an object at x = 0 and then x = 10.
struct TwoScenes {
  Scene a, b;
  // The shift from 0 to 10 is in the vertices, not in the pose, so tests can move the pose
  // separately. Depth 5 keeps both triangles in front of the camera.
  std::vector<PsxPresentationVertex> ta = triangle(0, 0, 5), tb = triangle(10, 0, 5);
  // Both objects carry id 42, which makes them twins; a different stream_b breaks the link between
  // the scenes.
  void fill(PsxPresentationPose pa = kIdentity, PsxPresentationPose pb = kIdentity, uint64_t stream_b = 1) {
    a.begin(1, 1);
    PsxPresentationObject oa = object(42, ta, pa), ob = object(42, tb, pb);
    ASSERT_EQ(psx_presentation_scene_append(a.s, &oa), 1);
    ASSERT_EQ(psx_presentation_scene_seal(a.s), 1);
    b.begin(stream_b, 2);
    ASSERT_EQ(psx_presentation_scene_append(b.s, &ob), 1);
    ASSERT_EQ(psx_presentation_scene_seal(b.s), 1);
  }
  // Returns the first corner's x at the given phase, where 0 is scene a and 1 is scene b. It
  // returns a value, so it has to use EXPECT in place of ASSERT.
  double x0(double phase) {
    PsxPresentationSampledCamera cam;
    PsxPresentationSamplePoint pts[3];
    EXPECT_EQ(psx_presentation_scene_sample(a.s, b.s, phase, &cam, pts, 3), 1);
    return pts[0].x;
  }
};

TEST(PresentationScene, SamplingBlendsTwinsOfOneStream) {
  {
    TwoScenes t;
    t.fill();
    EXPECT_DOUBLE_EQ(t.x0(0.5), 5.0);
    EXPECT_DOUBLE_EQ(t.x0(0.0), 0.0);
    EXPECT_DOUBLE_EQ(t.x0(1.0), 10.0);
  }
  {
    TwoScenes t;  // another stream: the current scene as it is
    t.fill(kIdentity, kIdentity, 2);
    // Blending would give 5; 10 is the position in scene b alone.
    EXPECT_DOUBLE_EQ(t.x0(0.5), 10.0);
  }
  {
    TwoScenes t;  // the scale's sign changes: not blended
    PsxPresentationPose flipped = kIdentity;
    flipped.sx = -1;
    t.fill(kIdentity, flipped);
    // Scene b alone puts x at 10 * -1 = -10. A blend would pass through scale 0 at this phase and
    // squash the triangle flat.
    EXPECT_DOUBLE_EQ(t.x0(0.5), -10.0);
  }
  {
    TwoScenes t;  // the pose moves from 0 to 20 along y under the blended vertices
    PsxPresentationPose up = kIdentity;
    up.py = 20;
    t.fill(kIdentity, up);
    PsxPresentationSampledCamera cam;
    PsxPresentationSamplePoint pts[3];
    ASSERT_EQ(psx_presentation_scene_sample(t.a.s, t.b.s, 0.25, &cam, pts, 3), 1);
    // A quarter of the way from 0 to 10 in the vertices, and on the next line a quarter of 0 to 20
    // in the pose. Both blends apply to the same point.
    EXPECT_DOUBLE_EQ(pts[0].x, 2.5);
    EXPECT_DOUBLE_EQ(pts[0].y, 5.0);
    EXPECT_EQ(pts[0].object, 42u);
    EXPECT_EQ(pts[0].material, 7);
    EXPECT_EQ(pts[1].rgba, 0xFF00FF00u);
    EXPECT_EQ(psx_presentation_scene_sample(t.a.s, t.b.s, 0.5, &cam, pts, 2), 0) << "room for 3 points needed";
    // A phase must lie within 0 to 1. NaN needs its own check because it compares false with both
    // ends.
    EXPECT_EQ(psx_presentation_scene_sample(t.a.s, t.b.s, 1.5, &cam, pts, 3), 0);
    EXPECT_EQ(psx_presentation_scene_sample(t.a.s, t.b.s, NAN, &cam, pts, 3), 0);
  }
}

// The camera's orientation through the sampled camera: slerp for a wide
// pair, the normalised linear blend for a close one.
TEST(PresentationScene, CameraOrientationsBlendAlongTheShorterArc) {
  // Samples two scenes that hold no objects, so the camera is the one thing that can differ.
  // Quaternions store half the angle, hence the division by 2.
  auto sampled = [](double angle_a, double angle_b, double phase, bool negate_b) {
    Scene a, b;
    PsxPresentationCamera ca = camera(), cb = camera();
    ca.pose.qw = std::cos(angle_a / 2);
    ca.pose.qz = std::sin(angle_a / 2);
    // Negating all four parts describes the same rotation but makes the dot product negative, so a
    // blend that ignores the sign would take the long way round.
    cb.pose.qw = std::cos(angle_b / 2) * (negate_b ? -1 : 1);
    cb.pose.qz = std::sin(angle_b / 2) * (negate_b ? -1 : 1);
    a.begin(1, 1, ca);
    b.begin(1, 2, cb);
    psx_presentation_scene_seal(a.s);
    psx_presentation_scene_seal(b.s);
    PsxPresentationSampledCamera cam{};
    PsxPresentationSamplePoint pt;
    EXPECT_EQ(psx_presentation_scene_sample(a.s, b.s, phase, &cam, &pt, 1), 1);
    return cam.pose;
  };
  // 0 to 90 degrees about z at a quarter: 22.5 degrees, also when the
  // second quaternion is given negated.
  for (bool neg : {false, true}) {
    const PsxPresentationPose p = sampled(0, kPi / 2, 0.25, neg);
    // A quarter of 90 degrees is 22.5, and half of that is 11.25 degrees, or pi / 16.
    EXPECT_NEAR(p.qw, std::cos(kPi / 16), 1e-12) << neg;
    EXPECT_NEAR(p.qz, std::sin(kPi / 16), 1e-12) << neg;
  }
  // dot 0.9999: the linear blend, normalised.
  const double half = std::acos(0.9999);
  const PsxPresentationPose p = sampled(0, 2 * half, 0.25, false);
  // The expected value by hand: 0.75 of (1, 0) plus 0.25 of (cos half, sin half), divided by its
  // length n.
  const double w = 0.75 + 0.25 * std::cos(half), z = 0.25 * std::sin(half), n = std::sqrt(w * w + z * z);
  EXPECT_NEAR(p.qw, w / n, 1e-15);
  EXPECT_NEAR(p.qz, z / n, 1e-15);
  const double slerp_z = std::sin(0.25 * half);
  // The two methods differ here by about 4e-8, far more than the 1e-15 allowed above, so a slerp
  // would fail those checks.
  EXPECT_GT(std::fabs(z / n - slerp_z), 1e-8) << "the two blends must be told apart";
}

TEST(PresentationScene, ObjectsFoundByIdAmongManyAreBlended) {
  const uint32_t n = 1000;
  Scene a(n, 3 * n), b(n, 3 * n);
  a.begin(3, 1);
  b.begin(3, 2);
  std::vector<PsxPresentationVertex> tri = triangle(0);
  for (uint32_t i = 0; i < n; ++i) {
    PsxPresentationPose pa = kIdentity, pb = kIdentity;
    pb.px = 2.0 * i;
    // Ids that share low bits, in another order in the second scene.
    PsxPresentationObject oa = object((uint64_t(i) << 32) | 1, tri, pa);
    // The low 32 bits are 1 in each id, so a lookup that used those alone would confuse them. The
    // reversed order means that an object's place in one scene says nothing about its place in the
    // other.
    PsxPresentationObject ob = object((uint64_t(n - 1 - i) << 32) | 1, tri, pb);
    // The position has to follow the id, not the loop index: the first object appended to b has
    // the high half 999 and stands at 1998.
    ob.pose.px = 2.0 * (n - 1 - i);
    ASSERT_EQ(psx_presentation_scene_append(a.s, &oa), 1);
    ASSERT_EQ(psx_presentation_scene_append(b.s, &ob), 1);
  }
  ASSERT_EQ(psx_presentation_scene_seal(a.s), 1);
  ASSERT_EQ(psx_presentation_scene_seal(b.s), 1);
  std::vector<PsxPresentationSamplePoint> pts(3 * n);
  PsxPresentationSampledCamera cam;
  ASSERT_EQ(psx_presentation_scene_sample(a.s, b.s, 0.5, &cam, pts.data(), 3 * n), 1);
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t id = pts[3 * k].object;
    // The id is read from the point itself, so no output order is assumed. Id 999 is expected at
    // 999; had its twin not been found, it would stand at 1998.
    ASSERT_DOUBLE_EQ(pts[3 * k].x, double(id >> 32)) << k;  // halfway from 0 to 2 i
  }
}

TEST(PresentationScene, PosesComeFromMatricesAndMovePoints) {
  PsxPresentationPose p;
  const double pos[3] = {1, 2, 3};
  // Row by row, so the first column (0, 1, 0) is where the x axis goes.
  const double z90[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_EQ(psx_presentation_pose_from_matrix(&p, z90, pos, 1), 1);
  EXPECT_NEAR(p.qw, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(p.qz, std::sqrt(0.5), 1e-12);
  double x[3] = {1, 0, 0}, out[3], back[3];
  // The third argument picks the direction: 0 applies the pose, 1 undoes it. Here (1, 0, 0) turns
  // into (0, 1, 0), and adding (1, 2, 3) gives (1, 3, 3).
  ASSERT_EQ(psx_presentation_pose_point(&p, x, 0, out), 1);
  EXPECT_NEAR(out[0], 1, 1e-12);  // x turns into y, then the position
  EXPECT_NEAR(out[1], 3, 1e-12);
  EXPECT_NEAR(out[2], 3, 1e-12);
  ASSERT_EQ(psx_presentation_pose_point(&p, out, 1, back), 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], x[i], 1e-12);

  // Scaled axes: a rigid pose refuses them, a free one keeps the lengths.
  const double scaled[9] = {2, 0, 0, 0, 3, 0, 0, 0, 4};
  EXPECT_EQ(psx_presentation_pose_from_matrix(&p, scaled, pos, 1), 0);
  ASSERT_EQ(psx_presentation_pose_from_matrix(&p, scaled, pos, 0), 1);
  EXPECT_DOUBLE_EQ(p.sx, 2);
  EXPECT_DOUBLE_EQ(p.sz, 4);
  // A mirror: refused rigid, else the first axis flipped.
  const double mirror[9] = {-1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(psx_presentation_pose_from_matrix(&p, mirror, pos, 1), 0);
  ASSERT_EQ(psx_presentation_pose_from_matrix(&p, mirror, pos, 0), 1);
  EXPECT_DOUBLE_EQ(p.sx, -1);
  const double one[3] = {1, 1, 1};
  ASSERT_EQ(psx_presentation_pose_point(&p, one, 0, out), 1);
  EXPECT_NEAR(out[0], 0, 1e-12);
  EXPECT_NEAR(out[1], 3, 1e-12);
  // Skewed axes are refused.
  const double skew[9] = {1, 0.1, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(psx_presentation_pose_from_matrix(&p, skew, pos, 0), 0);
  // A 180-degree turn about x takes the trace's other branches.
  const double x180[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
  ASSERT_EQ(psx_presentation_pose_from_matrix(&p, x180, pos, 1), 1);
  EXPECT_NEAR(std::fabs(p.qx), 1, 1e-12);
}

// Half the cross product of two edges; fabs makes the result independent of the winding that
// clipping leaves.
double area(const PsxPresentationTriangle& t) {
  return 0.5 * std::fabs((t.v[1].x - t.v[0].x) * (t.v[2].y - t.v[0].y) - (t.v[2].x - t.v[0].x) * (t.v[1].y - t.v[0].y));
}

// One triangle sampled and drawn through the list.
struct Drawn {
  std::vector<PsxPresentationTriangle> tris;
  // Kept apart from the triangle count, since a build can succeed and yield none.
  int ok = 0;
};
// Runs the whole path for one object. There is no earlier scene to blend with, so null is passed
// with phase 1. The triangles belong to the list and must be copied before it is destroyed.
Drawn draw(const std::vector<PsxPresentationVertex>& v, const PsxPresentationCamera& c, const double vp[4]) {
  Scene s;
  s.begin(1, 1, c);
  PsxPresentationObject o = object(9, v);
  EXPECT_EQ(psx_presentation_scene_append(s.s, &o), 1);
  EXPECT_EQ(psx_presentation_scene_seal(s.s), 1);
  PsxPresentationDrawList* l = psx_presentation_draw_create(64, 64);
  Drawn d;
  d.ok = psx_presentation_draw_build(l, nullptr, s.s, 1.0, vp);
  uint32_t n = 0;
  const PsxPresentationTriangle* t = psx_presentation_draw_triangles(l, &n);
  if (t) d.tris.assign(t, t + n);
  psx_presentation_draw_destroy(l);
  return d;
}

TEST(PresentationScene, TrianglesAreProjectedAndClipped) {
  const double vp[4] = {-100, -100, 100, 100};
  // A camera 10 back from the origin with scale 100: (1, 2, 0) is at depth
  // 10 and on screen at (10, 20).
  Drawn d = draw(triangle(1, 2, 0), camera(-10, 100), vp);
  ASSERT_EQ(d.ok, 1);
  ASSERT_EQ(d.tris.size(), 1u);
  EXPECT_DOUBLE_EQ(d.tris[0].v[0].x, 10);
  EXPECT_DOUBLE_EQ(d.tris[0].v[0].y, 20);
  // The w of a drawn vertex is one over its depth, here 1 / 10.
  EXPECT_DOUBLE_EQ(d.tris[0].v[0].w, 0.1);
  EXPECT_EQ(d.tris[0].object, 9u);
  EXPECT_EQ(d.tris[0].material, 7);
  EXPECT_FLOAT_EQ(d.tris[0].v[0].r, 1.0f);  // red in the low byte
  EXPECT_FLOAT_EQ(d.tris[0].v[1].g, 1.0f);
  EXPECT_FLOAT_EQ(d.tris[0].v[2].u, 0.0f);
  EXPECT_FLOAT_EQ(d.tris[0].v[2].v, 1.0f);

  // Entirely behind the near plane: nothing, and still a success.
  d = draw(triangle(0, 0, -5), camera(0, 1, 1), vp);
  EXPECT_EQ(d.ok, 1);
  EXPECT_TRUE(d.tris.empty());

  // At depth 2 with scale 1 the triangle (0,0) (4,0) (0,1) is (0,0) (2,0)
  // (0,0.5) on screen; the right edge x = 1 cuts off (1,0) (2,0) (1,0.25):
  // a quad of area 0.5 - 0.125 in two triangles.
  const std::vector<PsxPresentationVertex> wide = {
      {0, 0, 2, 0, 0, 0xFF000000u, 1}, {4, 0, 2, 1, 0, 0xFF0000FFu, 1}, {0, 1, 2, 0, 1, 0xFF000000u, 1}};
  const double unit[4] = {-1, -1, 1, 1};
  d = draw(wide, camera(0, 1, 1), unit);
  ASSERT_EQ(d.ok, 1);
  ASSERT_EQ(d.tris.size(), 2u);
  double sum = 0;
  bool saw_cut = false;
  for (const auto& t : d.tris) {
    sum += area(t);
    for (const auto& v : t.v) {
      EXPECT_LE(v.x, 1 + 1e-12);
      // Looks for the new corner at (1, 0), where the clip edge meets the bottom side. It need not
      // be in a known triangle or slot, so both triangles are searched.
      if (std::fabs(v.x - 1) < 1e-12 && std::fabs(v.y) < 1e-12) {
        saw_cut = true;  // halfway along the bottom edge at one depth: half of its red
        EXPECT_NEAR(v.r, 0.5f, 1e-6);
        EXPECT_NEAR(v.u, 0.5f, 1e-6);
      }
    }
  }
  EXPECT_NEAR(sum, 0.375, 1e-12);
  EXPECT_TRUE(saw_cut);
}

TEST(PresentationScene, DrawListRefusesMismatchedTriangles) {
  PsxPresentationDrawList* l = psx_presentation_draw_create(6, 4);
  PsxPresentationSampledCamera cam{};
  cam.pose = kIdentity;
  cam.scale_x = cam.scale_y = 1;
  cam.near_z = 1;
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The sampled camera holds its rotation as a matrix too. Built by hand, it needs both forms
  // filled in, and they must agree.
  std::memcpy(cam.linear, id, sizeof cam.linear);
  PsxPresentationSamplePoint p[3] = {};
  for (int i = 0; i < 3; ++i) {
    p[i].object = 1;
    p[i].z = 2;
    p[i].x = i == 1 ? 1 : 0;
    p[i].y = i == 2 ? 1 : 0;
  }
  const double vp[4] = {-1, -1, 1, 1};
  uint32_t n = 9;
  ASSERT_EQ(psx_presentation_draw_samples(l, p, 3, &cam, vp), 1);
  EXPECT_NE(psx_presentation_draw_triangles(l, &n), nullptr);
  EXPECT_EQ(n, 1u);
  // One corner now disagrees with the other two about the material, which no single triangle can
  // have.
  p[2].material = 1;
  EXPECT_EQ(psx_presentation_draw_samples(l, p, 3, &cam, vp), 0);
  // The good list from the first call must not survive the refusal, or old triangles would be
  // drawn as new ones.
  EXPECT_EQ(psx_presentation_draw_triangles(l, &n), nullptr) << "a refused list is not valid";
  EXPECT_EQ(n, 0u);
  p[2].material = 0;
  EXPECT_EQ(psx_presentation_draw_samples(l, p, 2, &cam, vp), 0) << "not a multiple of 3";
  // Left and right are both 1, so the viewport has no width.
  const double flat[4] = {1, -1, 1, 1};
  EXPECT_EQ(psx_presentation_draw_samples(l, p, 3, &cam, flat), 0);
  psx_presentation_draw_destroy(l);
}

}  // namespace
