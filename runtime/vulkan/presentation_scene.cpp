// The presentation scene and its draw list (see vulkan/presentation_scene.h).
// Pure CPU code: every array is sized at creation, and a refused call
// leaves its outputs as documented without touching anything else.
#include "vulkan/presentation_scene.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

// Records a frame as a scene of posed objects, then turns two such scenes and a phase into screen
// triangles. A scene is filled in the order begin, resource, append, seal, and can be sampled once
// sealed. Sampling blends the camera and matching objects and writes view-space points. The draw
// list projects those points, clips them to the near plane and viewport, and stores triangles that
// are handed out only if the whole build succeeded.
constexpr uint32_t kMaxObjects = 1u << 20, kMaxVertices = 1u << 24, kMaxResources = 1u << 20;
constexpr uint32_t kMaxPoints = 1u << 24, kMaxTriangles = 1u << 24;
// Each plane adds at most one vertex to a convex polygon, so a triangle reaches 3 + 5 = 8; clip
// checks the limit all the same.
constexpr int kMaxClipped = 10;  // vertices of a triangle after the five planes

// A range within the scene's bytes array; an offset rather than a pointer.
struct Resource {
  uint64_t offset, length;
};

}  // namespace

// Owns five arrays of fixed capacity, so pointers into them stay put until it is destroyed, though
// begin lets their contents be overwritten. index is an open-addressing hash table from object id
// to position. failed is set by a refused building call and cleared by begin.
struct PsxPresentationScene {
  uint32_t cap_objects, cap_vertices, cap_resources;
  uint64_t cap_bytes;
  PsxPresentationObject* objects;
  PsxPresentationVertex* vertices;
  Resource* resources;
  uint8_t* bytes;
  uint32_t* index;  // 0 empty, else object index + 1
  uint32_t index_size;
  uint32_t n_objects, n_vertices, n_resources;
  uint64_t n_bytes;
  uint64_t stream, sequence;
  PsxPresentationCamera camera;
  int open, sealed, failed;
};

// points holds the sampled input and triangles the result. valid is set last, after a complete
// run, and guards the reading of triangles.
struct PsxPresentationDrawList {
  uint32_t cap_points, cap_triangles;
  PsxPresentationSamplePoint* points;
  PsxPresentationTriangle* triangles;
  uint32_t n_triangles;
  int valid;
};

namespace {

bool is_finite(double v) { return std::isfinite(v); }

// Reads the pose as ten doubles in a row from px: position 0-2, quaternion 3-6 (w first), scale
// 7-9. pose_mix uses the same numbering, so the order of the fields matters. Zero scales and
// near-zero quaternions are refused because later code divides by them.
bool pose_valid(const PsxPresentationPose& p) {
  const double* f = &p.px;
  for (int i = 0; i < 10; ++i)
    if (!is_finite(f[i])) return false;
  const double q2 = p.qw * p.qw + p.qx * p.qx + p.qy * p.qy + p.qz * p.qz;
  return q2 >= 1e-24 && p.sx != 0 && p.sy != 0 && p.sz != 0;
}

// The pose with a unit quaternion; false when it is not valid.
bool pose_copy(const PsxPresentationPose& in, PsxPresentationPose* out) {
  if (!pose_valid(in)) return false;
  *out = in;
  const double n = std::sqrt(in.qw * in.qw + in.qx * in.qx + in.qy * in.qy + in.qz * in.qz);
  out->qw /= n;
  out->qx /= n;
  out->qy /= n;
  out->qz /= n;
  return true;
}

double det3(const double m[9]) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// A determinant above 1e-12 refuses both flattening and mirroring matrices.
bool linear_valid(const double m[9]) {
  for (int i = 0; i < 9; ++i)
    if (!is_finite(m[i])) return false;
  return det3(m) > 1e-12;
}

const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Checks everything into a local copy, so a refused camera leaves out as it was. The pose may not
// carry scale, since sampling applies only its position and rotation. Comparisons written as !(x >
// 0) also refuse NaN.
bool camera_copy(const PsxPresentationCamera& in, PsxPresentationCamera* out) {
  if (in.flags > 1) return false;
  if (in.pose.sx != 1 || in.pose.sy != 1 || in.pose.sz != 1) return false;
  if (!(in.scale_x > 0) || !(in.scale_y > 0) || !is_finite(in.scale_x) || !is_finite(in.scale_y)) return false;
  if (!is_finite(in.centre_x) || !is_finite(in.centre_y) || !(in.near_z > 0) || !is_finite(in.near_z)) return false;
  if ((in.flags & PSX_PRESENTATION_CAMERA_LINEAR) && !linear_valid(in.linear)) return false;
  PsxPresentationCamera c = in;
  if (!pose_copy(in.pose, &c.pose)) return false;
  // Without the flag the matrix is replaced by the identity, so sampling can blend and multiply
  // without asking for the flag.
  if (!(in.flags & PSX_PRESENTATION_CAMERA_LINEAR)) std::memcpy(c.linear, kIdentity, sizeof c.linear);
  *out = c;
  return true;
}

// v rotated by the unit quaternion (w, x, y, z), or by its inverse.
void rotate(const PsxPresentationPose& p, const double v[3], bool inverse, double out[3]) {
  const double w = p.qw, x = inverse ? -p.qx : p.qx, y = inverse ? -p.qy : p.qy, z = inverse ? -p.qz : p.qz;
  // t = 2 q x v; v' = v + w t + q x t
  const double tx = 2 * (y * v[2] - z * v[1]), ty = 2 * (z * v[0] - x * v[2]), tz = 2 * (x * v[1] - y * v[0]);
  out[0] = v[0] + w * tx + (y * tz - z * ty);
  out[1] = v[1] + w * ty + (z * tx - x * tz);
  out[2] = v[2] + w * tz + (x * ty - y * tx);
}

// Scale first, then rotation, then position; psx_presentation_pose_point undoes them in the
// opposite order.
void pose_forward(const PsxPresentationPose& p, const double v[3], double out[3]) {
  const double s[3] = {v[0] * p.sx, v[1] * p.sy, v[2] * p.sz};
  rotate(p, s, false, out);
  out[0] += p.px;
  out[1] += p.py;
  out[2] += p.pz;
}

// The blend of two poses with unit quaternions: linear position and scale,
// the orientation along the shorter arc (linear when nearly equal).
PsxPresentationPose pose_mix(const PsxPresentationPose& a, const PsxPresentationPose& b, double t) {
  // The ends return the given pose itself, so phases 0 and 1 are exact and free of rounding.
  if (t <= 0) return a;
  if (t >= 1) return b;
  PsxPresentationPose o;
  const double* fa = &a.px;
  const double* fb = &b.px;
  double* fo = &o.px;
  for (int i : {0, 1, 2, 7, 8, 9}) fo[i] = fa[i] + (fb[i] - fa[i]) * t;
  double qb[4] = {b.qw, b.qx, b.qy, b.qz};
  const double qa[4] = {a.qw, a.qx, a.qy, a.qz};
  double dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
  // q and -q are the same rotation. Flipping one when the dot product is negative keeps the blend
  // from taking the long way round.
  if (dot < 0) {
    for (double& c : qb) c = -c;
    dot = -dot;
  }
  double wa, wb;
  // For nearly equal rotations sin(theta) approaches 0 and the division would lose its precision,
  // so plain weights are used.
  if (dot > 0.9995) {
    wa = 1 - t;
    wb = t;
  } else {
    const double theta = std::acos(dot), s = std::sin(theta);
    // Halfway from no turn to a quarter turn about z, theta is 0.785 and both weights are 0.541.
    // The result, w = 0.924 and z = 0.383, is a turn of 45 degrees.
    wa = std::sin((1 - t) * theta) / s;
    wb = std::sin(t * theta) / s;
  }
  double q[4];
  for (int i = 0; i < 4; ++i) q[i] = qa[i] * wa + qb[i] * wb;
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  o.qw = q[0] / n;
  o.qx = q[1] / n;
  o.qy = q[2] / n;
  o.qz = q[3] / n;
  return o;
}

// The mask works as a remainder because size is a power of two.
uint32_t slot_of(uint64_t id, uint32_t size) {
  uint64_t h = (id ^ (id >> 33)) * 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h & (size - 1));
}

// The object with id, or null.
const PsxPresentationObject* find(const PsxPresentationScene* s, uint64_t id) {
  for (uint32_t slot = slot_of(id, s->index_size), n = 0; n < s->index_size; ++n, slot = (slot + 1) & (s->index_size - 1)) {
    const uint32_t e = s->index[slot];
    if (!e) return nullptr;
    if (s->objects[e - 1].id == id) return &s->objects[e - 1];
  }
  return nullptr;
}

bool building(const PsxPresentationScene* s) { return s && s->open && !s->sealed && !s->failed; }

// Makes the failure stick: further building calls and seal return 0 until the next begin, so a
// scene with a missing piece cannot be sealed.
int refuse(PsxPresentationScene* s) {
  s->failed = 1;
  return 0;
}

bool vertex_finite(const PsxPresentationVertex& v) {
  return is_finite(v.x) && is_finite(v.y) && is_finite(v.z) && std::isfinite(v.u) && std::isfinite(v.v);
}

bool same_sign(double a, double b) { return (a < 0) == (b < 0); }

// Whether an object is blended with its twin.
bool twins(const PsxPresentationObject& o, const PsxPresentationObject& t) {
  if (o.key0 != t.key0 || o.key1 != t.key1 || o.vertex_count != t.vertex_count) return false;
  if (o.flags & (PSX_PRESENTATION_OBJECT_NO_BLEND | PSX_PRESENTATION_OBJECT_CUT)) return false;
  if (t.flags & PSX_PRESENTATION_OBJECT_CUT) return false;
  if ((o.flags ^ t.flags) & PSX_PRESENTATION_OBJECT_PERSPECTIVE) return false;
  return same_sign(o.pose.sx, t.pose.sx) && same_sign(o.pose.sy, t.pose.sy) && same_sign(o.pose.sz, t.pose.sz);
}

template <typename T>
T* alloc_array(uint64_t n) {
  // calloc checks the product for overflow and gives zeroed memory, which for the index means all
  // slots empty.
  return static_cast<T*>(std::calloc(static_cast<size_t>(n), sizeof(T)));
}

}  // namespace

extern "C" {

// Each capacity must be at least 1 and within its limit. Memory is taken here and not grown later,
// so the building calls cannot fail for lack of it.
PsxPresentationScene* psx_presentation_scene_create(uint32_t objects, uint32_t vertices, uint32_t resources,
                                                    uint64_t resource_bytes) {
  if (objects < 1 || objects > kMaxObjects || vertices < 1 || vertices > kMaxVertices || resources < 1 ||
      resources > kMaxResources || resource_bytes == 0 || resource_bytes > SIZE_MAX)
    return nullptr;
  auto* s = new (std::nothrow) PsxPresentationScene{};
  if (!s) return nullptr;
  s->cap_objects = objects;
  s->cap_vertices = vertices;
  s->cap_resources = resources;
  s->cap_bytes = resource_bytes;
  // The table is a power of two at least twice the object count: 3 objects give 8 slots. It is
  // therefore at most half full, probes stay short and append always finds a free slot.
  s->index_size = 2;
  while (s->index_size < 2ull * objects) s->index_size <<= 1;
  s->objects = alloc_array<PsxPresentationObject>(objects);
  s->vertices = alloc_array<PsxPresentationVertex>(vertices);
  s->resources = alloc_array<Resource>(resources);
  s->bytes = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(resource_bytes)));
  s->index = alloc_array<uint32_t>(s->index_size);
  // The scene was zero-initialised, so destroy can free whichever arrays did succeed; free accepts
  // null.
  if (!s->objects || !s->vertices || !s->resources || !s->bytes || !s->index) {
    psx_presentation_scene_destroy(s);
    return nullptr;
  }
  return s;
}

void psx_presentation_scene_destroy(PsxPresentationScene* s) {
  if (!s) return;
  std::free(s->objects);
  std::free(s->vertices);
  std::free(s->resources);
  std::free(s->bytes);
  std::free(s->index);
  delete s;
}

// Starts over in the same memory, also after a failure or a seal. Earlier contents can no longer
// be read through the scene. A refused camera still opens it, but as failed, so the later calls
// refuse as well.
int psx_presentation_scene_begin(PsxPresentationScene* s, uint64_t stream, uint64_t sequence,
                                 const PsxPresentationCamera* camera) {
  if (!s) return 0;
  s->n_objects = s->n_vertices = s->n_resources = 0;
  s->n_bytes = 0;
  std::memset(s->index, 0, sizeof(uint32_t) * s->index_size);
  s->open = 1;
  s->sealed = 0;
  s->failed = 0;
  s->stream = stream;
  s->sequence = sequence;
  if (!camera || !camera_copy(*camera, &s->camera)) return refuse(s);
  return 1;
}

// Copies the data and returns its number in index. Resources come before the objects that name
// them, as append checks the number against those already stored.
int psx_presentation_scene_resource(PsxPresentationScene* s, const void* data, uint64_t length, uint32_t* index) {
  if (!s) return 0;
  if (!building(s)) return refuse(s);
  // Comparing with the space left avoids adding length to n_bytes, a sum that could overflow.
  if (!data || length == 0 || !index || s->n_resources >= s->cap_resources || length > s->cap_bytes - s->n_bytes)
    return refuse(s);
  std::memcpy(s->bytes + s->n_bytes, data, static_cast<size_t>(length));
  s->resources[s->n_resources] = {s->n_bytes, length};
  s->n_bytes += length;
  *index = s->n_resources++;
  return 1;
}

// Copies the object and its vertices. All checks come before the first write, so a refusal changes
// nothing but the failed mark. Id 0, a repeated id, and a vertex count that is zero or not a
// multiple of 3 are refused.
int psx_presentation_scene_append(PsxPresentationScene* s, const PsxPresentationObject* o) {
  if (!s) return 0;
  if (!building(s) || !o || o->id == 0 || !o->vertices) return refuse(s);
  const uint32_t n = o->vertex_count;
  if (n == 0 || n % 3 || n > s->cap_vertices - s->n_vertices || s->n_objects >= s->cap_objects) return refuse(s);
  if (o->resource >= s->n_resources || o->flags > 7) return refuse(s);
  PsxPresentationPose pose;
  if (!pose_copy(o->pose, &pose) || find(s, o->id)) return refuse(s);
  for (uint32_t i = 0; i < n; ++i)
    if (!vertex_finite(o->vertices[i])) return refuse(s);
  PsxPresentationObject& stored = s->objects[s->n_objects];
  stored = *o;
  // The stored pose has its quaternion normalised, and the vertex pointer leads to the scene's own
  // copy, so the caller's array need not outlive the call.
  stored.pose = pose;
  stored.first_vertex = s->n_vertices;
  stored.vertices = s->vertices + s->n_vertices;
  std::memcpy(s->vertices + s->n_vertices, o->vertices, sizeof(PsxPresentationVertex) * n);
  s->n_vertices += n;
  uint32_t slot = slot_of(o->id, s->index_size);
  while (s->index[slot]) slot = (slot + 1) & (s->index_size - 1);
  // The slot holds position plus one, so the first object stores 1 and 0 keeps meaning empty.
  s->index[slot] = ++s->n_objects;
  return 1;
}

// Makes the scene readable and ends building. An empty scene may be sealed too, while one with a
// refused call may not.
int psx_presentation_scene_seal(PsxPresentationScene* s) {
  if (!s || !s->open || s->failed) return 0;
  s->sealed = 1;
  return 1;
}

// The pointer leads into the scene's own memory and holds good until the next begin or destroy.
// length is set to 0 when nothing is returned.
const void* psx_presentation_scene_resource_data(const PsxPresentationScene* s, uint32_t index, uint64_t* length) {
  if (length) *length = 0;
  if (!s || !s->sealed || index >= s->n_resources) return nullptr;
  if (length) *length = s->resources[index].length;
  return s->bytes + s->resources[index].offset;
}

uint32_t psx_presentation_scene_vertices(const PsxPresentationScene* s) { return s && s->sealed ? s->n_vertices : 0; }

// Phase 0 shows prev's positions and 1 shows cur's. Objects, texture coordinates, colours and
// materials come from cur; an object found only in prev is not drawn. out is written at the very
// end, but after a failure points may be partly filled.
int psx_presentation_scene_sample(const PsxPresentationScene* prev, const PsxPresentationScene* cur, double phase,
                                  PsxPresentationSampledCamera* out, PsxPresentationSamplePoint* points,
                                  uint32_t capacity) {
  if (!cur || !cur->sealed || !out || !points || capacity < cur->n_vertices) return 0;
  if (!std::isfinite(phase) || phase < 0 || phase > 1) return 0;
  const PsxPresentationCamera& cc = cur->camera;
  bool blend = false;
  // Blending needs an earlier sealed scene of the same stream. The projection must also be
  // identical, as it is not blended; otherwise cur is sampled alone and the phase has no effect.
  if (prev && prev->sealed && prev->stream == cur->stream && prev->sequence < cur->sequence) {
    const PsxPresentationCamera& pc = prev->camera;
    blend = pc.scale_x == cc.scale_x && pc.scale_y == cc.scale_y && pc.centre_x == cc.centre_x &&
            pc.centre_y == cc.centre_y && pc.near_z == cc.near_z;
  }
  PsxPresentationSampledCamera cam;
  cam.scale_x = cc.scale_x;
  cam.scale_y = cc.scale_y;
  cam.centre_x = cc.centre_x;
  cam.centre_y = cc.centre_y;
  cam.near_z = cc.near_z;
  if (blend) {
    const PsxPresentationCamera& pc = prev->camera;
    cam.pose = pose_mix(pc.pose, cc.pose, phase);
    for (int i = 0; i < 9; ++i)
      cam.linear[i] = phase <= 0 ? pc.linear[i] : phase >= 1 ? cc.linear[i] : pc.linear[i] + (cc.linear[i] - pc.linear[i]) * phase;
  } else {
    cam.pose = cc.pose;
    std::memcpy(cam.linear, cc.linear, sizeof cam.linear);
  }
  // Two valid matrices can blend into a flat or mirrored one, so the result is checked again.
  if (!linear_valid(cam.linear)) return 0;
  const double* L = cam.linear;
  for (uint32_t k = 0; k < cur->n_objects; ++k) {
    const PsxPresentationObject& o = cur->objects[k];
    // An object without a matching twin stands at its current pose while the camera may still
    // move.
    const PsxPresentationObject* twin = blend ? find(prev, o.id) : nullptr;
    if (twin && !twins(o, *twin)) twin = nullptr;
    const PsxPresentationPose pose = twin ? pose_mix(twin->pose, o.pose, phase) : o.pose;
    for (uint32_t i = 0; i < o.vertex_count; ++i) {
      const PsxPresentationVertex& v = cur->vertices[o.first_vertex + i];
      double p[3] = {v.x, v.y, v.z};
      if (twin) {
        const PsxPresentationVertex& w = prev->vertices[twin->first_vertex + i];
        const double q[3] = {w.x, w.y, w.z};
        // Vertices are blended in the object's own space, before the blended pose is applied: from
        // 10 to 20 at phase 0.25 gives 12.5.
        for (int j = 0; j < 3; ++j) p[j] = q[j] + (p[j] - q[j]) * phase;
      }
      double world[3], rel[3], c[3];
      pose_forward(pose, p, world);
      // World to view: subtract the camera position, turn by the inverse of its rotation, then
      // apply the linear matrix.
      for (int j = 0; j < 3; ++j) rel[j] = world[j] - (&cam.pose.px)[j];
      rotate(cam.pose, rel, true, c);
      PsxPresentationSamplePoint& s = points[o.first_vertex + i];
      s.object = o.id;
      s.resource = o.resource;
      s.material = static_cast<int32_t>(v.material);
      s.x = L[0] * c[0] + L[1] * c[1] + L[2] * c[2];
      s.y = L[3] * c[0] + L[4] * c[1] + L[5] * c[2];
      s.z = L[6] * c[0] + L[7] * c[1] + L[8] * c[2];
      if (!is_finite(s.x) || !is_finite(s.y) || !is_finite(s.z)) return 0;
      s.u = v.u;
      s.v = v.v;
      s.rgba = v.rgba;
      s.flags = o.flags;
    }
  }
  *out = cam;
  return 1;
}

// With t0 = 100 and t1 = 200, now = 150 gives 0.5 and now = 250 gives 1. A now before the later of
// t0 and t_min is refused, which also keeps the unsigned subtraction from wrapping.
int psx_presentation_phase(uint64_t t0, uint64_t t1, uint64_t t_min, uint64_t now, double* phase) {
  if (!phase || t0 >= t1 || now < (t0 > t_min ? t0 : t_min)) return 0;
  *phase = now < t1 ? static_cast<double>(now - t0) / static_cast<double>(t1 - t0) : 1.0;
  return 1;
}

// Splits a row-major matrix into rotation and scale: the column lengths are the scales, the unit
// columns the rotation. Skewed matrices are refused, since a pose cannot hold them. With rigid
// set, lengths must lie within 1/256 of 1 and the scale becomes exactly 1.
int psx_presentation_pose_from_matrix(PsxPresentationPose* out, const double m[9], const double position[3],
                                      int rigid) {
  if (!out || !m || !position) return 0;
  double col[3][3], len[3];
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) col[j][i] = m[i * 3 + j];
    if (!is_finite(col[j][0]) || !is_finite(col[j][1]) || !is_finite(col[j][2])) return 0;
    len[j] = std::sqrt(col[j][0] * col[j][0] + col[j][1] * col[j][1] + col[j][2] * col[j][2]);
    if (!(len[j] > 1e-12)) return 0;
    if (rigid && std::fabs(len[j] - 1) > 1.0 / 256) return 0;
    for (double& c : col[j]) c /= len[j];
  }
  auto dot = [&](int a, int b) { return col[a][0] * col[b][0] + col[a][1] * col[b][1] + col[a][2] * col[b][2]; };
  if (std::fabs(dot(0, 1)) > 0.002 || std::fabs(dot(0, 2)) > 0.002 || std::fabs(dot(1, 2)) > 0.002) return 0;
  double r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 3 + j] = col[j][i];
  double scale[3] = {rigid ? 1.0 : len[0], rigid ? 1.0 : len[1], rigid ? 1.0 : len[2]};
  const double d = det3(r);
  if (std::fabs(d) < 0.99) return 0;
  // A mirror is no rotation, so it moves into the x scale: diag(-2, 1, 1) becomes scale (-2, 1, 1)
  // with no turn. A rigid pose has no scale to hold it and is refused.
  if (d < 0) {
    if (rigid) return 0;
    for (int i = 0; i < 3; ++i) r[i * 3] = -r[i * 3];
    scale[0] = -scale[0];
  }
  double q[4];  // w, x, y, z
  const double tr = r[0] + r[4] + r[8];
  // The branch takes a component that is not small, so the divisor s stays away from 0. Half a
  // turn about x has trace -1 and goes to the second case: s = 4 and q = (0, 1, 0, 0).
  if (tr > 0) {
    const double s = std::sqrt(tr + 1) * 2;
    q[0] = s / 4;
    q[1] = (r[7] - r[5]) / s;
    q[2] = (r[2] - r[6]) / s;
    q[3] = (r[3] - r[1]) / s;
  } else if (r[0] > r[4] && r[0] > r[8]) {
    const double s = std::sqrt(1 + r[0] - r[4] - r[8]) * 2;
    q[0] = (r[7] - r[5]) / s;
    q[1] = s / 4;
    q[2] = (r[1] + r[3]) / s;
    q[3] = (r[2] + r[6]) / s;
  } else if (r[4] > r[8]) {
    const double s = std::sqrt(1 + r[4] - r[0] - r[8]) * 2;
    q[0] = (r[2] - r[6]) / s;
    q[1] = (r[1] + r[3]) / s;
    q[2] = s / 4;
    q[3] = (r[5] + r[7]) / s;
  } else {
    const double s = std::sqrt(1 + r[8] - r[0] - r[4]) * 2;
    q[0] = (r[3] - r[1]) / s;
    q[1] = (r[2] + r[6]) / s;
    q[2] = (r[5] + r[7]) / s;
    q[3] = s / 4;
  }
  const PsxPresentationPose p{position[0], position[1], position[2], q[0], q[1], q[2], q[3],
                              scale[0],    scale[1],    scale[2]};
  return pose_copy(p, out) ? 1 : 0;
}

// The inverse can divide by the scales because a valid pose has none of zero. The result is built
// in r and copied last, so p and out may be the same array and a refusal leaves out alone.
int psx_presentation_pose_point(const PsxPresentationPose* pose, const double p[3], int inverse, double out[3]) {
  if (!pose || !p || !out) return 0;
  PsxPresentationPose u;
  if (!pose_copy(*pose, &u)) return 0;
  double r[3];
  if (inverse) {
    const double d[3] = {p[0] - u.px, p[1] - u.py, p[2] - u.pz};
    rotate(u, d, true, r);
    r[0] /= u.sx;
    r[1] /= u.sy;
    r[2] /= u.sz;
  } else {
    pose_forward(u, p, r);
  }
  if (!is_finite(r[0]) || !is_finite(r[1]) || !is_finite(r[2])) return 0;
  std::memcpy(out, r, sizeof r);
  return 1;
}

PsxPresentationDrawList* psx_presentation_draw_create(uint32_t points, uint32_t triangles) {
  if (points < 1 || points > kMaxPoints || triangles < 1 || triangles > kMaxTriangles) return nullptr;
  auto* l = new (std::nothrow) PsxPresentationDrawList{};
  if (!l) return nullptr;
  l->cap_points = points;
  l->cap_triangles = triangles;
  l->points = alloc_array<PsxPresentationSamplePoint>(points);
  l->triangles = alloc_array<PsxPresentationTriangle>(triangles);
  if (!l->points || !l->triangles) {
    psx_presentation_draw_destroy(l);
    return nullptr;
  }
  return l;
}

void psx_presentation_draw_destroy(PsxPresentationDrawList* l) {
  if (!l) return;
  std::free(l->points);
  std::free(l->triangles);
  delete l;
}

namespace {

// A vertex on its way through the clipper: screen x, y (before the divide),
// depth, then u, v, r, g, b, a.
struct ClipVertex {
  double x, y, z;
  double a[6];
};

bool viewport_valid(const double vp[4]) {
  return vp && is_finite(vp[0]) && is_finite(vp[1]) && is_finite(vp[2]) && is_finite(vp[3]) && vp[0] < vp[2] && vp[1] < vp[3];
}

// Signed distance of v to plane k (inside when >= 0).
double plane(const ClipVertex& v, int k, double near_z, const double vp[4]) {
  // x and y still carry the factor z, so the viewport edges become planes through the eye: x / z
  // >= vp[0] turns into x - vp[0] * z >= 0 without a division.
  switch (k) {
    case 0: return v.z - near_z;
    case 1: return v.x - vp[0] * v.z;
    case 2: return vp[2] * v.z - v.x;
    case 3: return v.y - vp[1] * v.z;
    default: return vp[3] * v.z - v.y;
  }
}

// The polygon in[0..n) clipped to plane k into out; -1 when the result has
// more than kMaxClipped vertices or a new vertex is not in front.
int clip(const ClipVertex* in, int n, ClipVertex* out, int k, double near_z, const double vp[4], bool persp) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const ClipVertex& a = in[i];
    const ClipVertex& b = in[(i + 1) % n];
    const double da = plane(a, k, near_z, vp), db = plane(b, k, near_z, vp);
    if (da >= 0) {
      if (m == kMaxClipped) return -1;
      out[m++] = a;
    }
    if ((da >= 0) != (db >= 0)) {
      // The signs differ here, so the divisor cannot be 0. Distances of 1 and -3 put the crossing
      // at t = 0.25.
      const double t = da / (da - db);
      ClipVertex c;
      c.x = a.x + (b.x - a.x) * t;
      c.y = a.y + (b.y - a.y) * t;
      c.z = a.z + (b.z - a.z) * t;
      if (!(c.z > 0)) return -1;
      // The parameter in the picture: t weighted by depth, so that at t = 1
      // the new vertex takes b's values.
      const double tw = t * b.z / c.z;
      for (int j = 0; j < 6; ++j) {
        const double s = (j < 2 && !persp) ? t : tw;
        c.a[j] = a.a[j] + (b.a[j] - a.a[j]) * s;
      }
      if (m == kMaxClipped) return -1;
      out[m++] = c;
    }
  }
  return m;
}

bool point_finite(const PsxPresentationSamplePoint& p) {
  return is_finite(p.x) && is_finite(p.y) && is_finite(p.z) && std::isfinite(p.u) && std::isfinite(p.v);
}

}  // namespace

// Accepts any list of points in threes, not just those of a scene. The old result is dropped
// first, and any bad triangle or a full list refuses the whole call, so a partial list is never
// handed out.
int psx_presentation_draw_samples(PsxPresentationDrawList* l, const PsxPresentationSamplePoint* points, uint32_t count,
                                  const PsxPresentationSampledCamera* cam, const double viewport[4]) {
  if (!l) return 0;
  l->n_triangles = 0;
  l->valid = 0;
  if (count > l->cap_points || count % 3 || (count && !points) || !cam) return 0;
  if (!(cam->scale_x > 0) || !(cam->scale_y > 0) || !(cam->near_z > 0) || !is_finite(cam->scale_x) ||
      !is_finite(cam->scale_y) || !is_finite(cam->near_z) || !is_finite(cam->centre_x) || !is_finite(cam->centre_y))
    return 0;
  if (!viewport_valid(viewport)) return 0;
  // When called from psx_presentation_draw_build the points are already in place and the copy is
  // left out.
  if (count && points != l->points) std::memmove(l->points, points, sizeof(PsxPresentationSamplePoint) * count);
  for (uint32_t t = 0; t < count; t += 3) {
    const PsxPresentationSamplePoint* p = l->points + t;
    if (p[1].object != p[0].object || p[2].object != p[0].object || p[1].material != p[0].material ||
        p[2].material != p[0].material || p[1].flags != p[0].flags || p[2].flags != p[0].flags || p[0].flags > 7)
      return 0;
    ClipVertex buf[2][kMaxClipped];
    for (int i = 0; i < 3; ++i) {
      if (!point_finite(p[i])) return 0;
      ClipVertex& v = buf[0][i];
      // Projects without dividing by z. For x = 1, z = 2, scale 100 and centre 160 this is 420,
      // and 420 / 2 = 210, the centre plus 50.
      v.x = p[i].x * cam->scale_x + p[i].z * cam->centre_x;
      v.y = p[i].y * cam->scale_y + p[i].z * cam->centre_y;
      v.z = p[i].z;
      v.a[0] = p[i].u;
      v.a[1] = p[i].v;
      for (int c = 0; c < 4; ++c) v.a[2 + c] = ((p[i].rgba >> (8 * c)) & 255) / 255.0;
    }
    const bool persp = (p[0].flags & PSX_PRESENTATION_OBJECT_PERSPECTIVE) != 0;
    int n = 3, cur = 0;
    // The near plane is plane 0 and comes first, so the side planes see positive depths and the
    // later division by z is sound. The two buffers swap roles after each plane.
    for (int k = 0; k < 5 && n > 0; ++k) {
      n = clip(buf[cur], n, buf[cur ^ 1], k, cam->near_z, viewport, persp);
      if (n < 0) return 0;
      cur ^= 1;
    }
    // Cuts the convex polygon into a fan around vertex 0: five vertices give three triangles, and
    // fewer than three give none.
    for (int i = 1; i + 1 < n; ++i) {
      if (l->n_triangles >= l->cap_triangles) return 0;
      PsxPresentationTriangle& tri = l->triangles[l->n_triangles];
      tri.object = p[0].object;
      tri.material = p[0].material;
      tri.flags = static_cast<int32_t>(p[0].flags);
      const ClipVertex* src[3] = {&buf[cur][0], &buf[cur][i], &buf[cur][i + 1]};
      for (int j = 0; j < 3; ++j) {
        const ClipVertex& v = *src[j];
        PsxPresentationTriangleVertex& o = tri.v[j];
        o.x = v.x / v.z;
        o.y = v.y / v.z;
        o.w = 1 / v.z;
        // Writes the six attributes as consecutive floats starting at u, so the vertex fields must
        // keep the order of ClipVertex's array.
        float* attr = &o.u;
        for (int c = 0; c < 6; ++c) attr[c] = static_cast<float>(v.a[c]);
        if (!is_finite(o.x) || !is_finite(o.y) || !is_finite(o.w)) return 0;
        for (int c = 0; c < 6; ++c)
          if (!std::isfinite(attr[c])) return 0;
      }
      ++l->n_triangles;
    }
  }
  l->valid = 1;
  return 1;
}

// Samples straight into the list's own point array, then projects and clips it there. The point
// capacity must cover all of cur's vertices. The earlier result is void even when this call is
// refused.
int psx_presentation_draw_build(PsxPresentationDrawList* l, const PsxPresentationScene* prev,
                                const PsxPresentationScene* cur, double phase, const double viewport[4]) {
  if (!l) return 0;
  l->n_triangles = 0;
  l->valid = 0;
  if (!viewport_valid(viewport)) return 0;
  PsxPresentationSampledCamera cam;
  if (!psx_presentation_scene_sample(prev, cur, phase, &cam, l->points, l->cap_points)) return 0;
  return psx_presentation_draw_samples(l, l->points, psx_presentation_scene_vertices(cur), &cam, viewport);
}

// Null means that the last build failed or none was made. A valid list with nothing visible
// returns a pointer with count 0. The triangles belong to the list and are overwritten by the next
// build.
const PsxPresentationTriangle* psx_presentation_draw_triangles(const PsxPresentationDrawList* l, uint32_t* count) {
  if (count) *count = 0;
  if (!l || !l->valid) return nullptr;
  if (count) *count = l->n_triangles;
  return l->triangles;
}

}  // extern "C"
