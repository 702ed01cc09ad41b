// A small retained scene for presenting game geometry at a rate of its own:
// a producer fills one scene per guest frame (a camera and objects, each a
// pose, a triangle list and a resource blob) and seals it; a presenter
// samples between the previous and the current sealed scene at a phase
// 0..1 and turns the sample into a clipped, projected triangle list.
// Every buffer is allocated at creation; nothing allocates afterwards.
// Results are 1 on success and 0 on refusal. A refused addition marks the
// scene being built as failed, and a failed scene refuses everything until
// the next begin.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Position, orientation quaternion (w, x, y, z), scale. Valid when all
// finite, the quaternion's squared length is at least 1e-24 and no scale is
// 0; stored poses have a unit quaternion.
typedef struct PsxPresentationPose {
  double px, py, pz;
  double qw, qx, qy, qz;
  double sx, sy, sz;
} PsxPresentationPose;

enum { PSX_PRESENTATION_CAMERA_LINEAR = 1 };

// pose scale exactly 1; scale_x, scale_y > 0; near > 0. The linear view
// matrix (row-major) is used when flags has PSX_PRESENTATION_CAMERA_LINEAR
// (then it must be finite with determinant above 1e-12), else the identity.
typedef struct PsxPresentationCamera {
  PsxPresentationPose pose;
  double scale_x, scale_y;
  double centre_x, centre_y;
  double near_z;
  double linear[9];
  uint32_t flags;
} PsxPresentationCamera;

typedef struct PsxPresentationVertex {
  double x, y, z;
  float u, v;
  uint32_t rgba;      // red in the low byte
  uint32_t material;  // carried to the sample points and triangles
} PsxPresentationVertex;

enum {
  PSX_PRESENTATION_OBJECT_NO_BLEND = 1,     // never interpolated
  PSX_PRESENTATION_OBJECT_CUT = 2,          // never interpolated, nor blended into
  PSX_PRESENTATION_OBJECT_PERSPECTIVE = 4,  // perspective-correct attributes
};

// id non-zero and unique within the scene; key0, key1 the content identity
// (an object is blended only with a twin of the same keys); vertex_count a
// positive multiple of 3; resource below the scene's resource count.
// first_vertex is filled by append in the scene's copy.
typedef struct PsxPresentationObject {
  uint64_t id;
  uint64_t key0, key1;
  PsxPresentationPose pose;
  const PsxPresentationVertex* vertices;
  uint32_t vertex_count;
  uint32_t resource;
  uint32_t flags;
  uint32_t first_vertex;
} PsxPresentationObject;

// The camera a sample was taken with.
typedef struct PsxPresentationSampledCamera {
  PsxPresentationPose pose;
  double scale_x, scale_y;
  double centre_x, centre_y;
  double near_z;
  double linear[9];
} PsxPresentationSampledCamera;

// One vertex in the camera frame after the linear view matrix.
typedef struct PsxPresentationSamplePoint {
  uint64_t object;
  uint32_t resource;  // the object's resource index
  int32_t material;   // the vertex's material word
  double x, y, z;
  float u, v;
  uint32_t rgba;
  uint32_t flags;  // the object's flags
} PsxPresentationSamplePoint;

typedef struct PsxPresentationTriangleVertex {
  double x, y, w;  // x / z, y / z, 1 / z
  float u, v, r, g, b, a;
} PsxPresentationTriangleVertex;

typedef struct PsxPresentationTriangle {
  uint64_t object;
  int32_t material;
  int32_t flags;
  PsxPresentationTriangleVertex v[3];
} PsxPresentationTriangle;

typedef struct PsxPresentationScene PsxPresentationScene;
typedef struct PsxPresentationDrawList PsxPresentationDrawList;

// objects 1..1048576, vertices 1..16777216, resources 1..1048576,
// resource_bytes non-zero; null on a bad capacity or a failed allocation.
PsxPresentationScene* psx_presentation_scene_create(uint32_t objects, uint32_t vertices, uint32_t resources,
                                                    uint64_t resource_bytes);
void psx_presentation_scene_destroy(PsxPresentationScene* scene);
int psx_presentation_scene_begin(PsxPresentationScene* scene, uint64_t stream, uint64_t sequence,
                                 const PsxPresentationCamera* camera);
int psx_presentation_scene_resource(PsxPresentationScene* scene, const void* data, uint64_t length, uint32_t* index);
int psx_presentation_scene_append(PsxPresentationScene* scene, const PsxPresentationObject* object);
int psx_presentation_scene_seal(PsxPresentationScene* scene);
// A sealed scene's blob index, else null with length 0.
const void* psx_presentation_scene_resource_data(const PsxPresentationScene* scene, uint32_t index, uint64_t* length);
// Vertex count of a sealed scene, else 0.
uint32_t psx_presentation_scene_vertices(const PsxPresentationScene* scene);
// Writes psx_presentation_scene_vertices(current) points: every object of
// current, blended with its twin in previous where both allow it.
int psx_presentation_scene_sample(const PsxPresentationScene* previous, const PsxPresentationScene* current,
                                  double phase, PsxPresentationSampledCamera* out, PsxPresentationSamplePoint* points,
                                  uint32_t capacity);
// (now - t0) / (t1 - t0), 1 from t1 on; 0 when t0 >= t1 or now is before
// max(t0, t_min).
int psx_presentation_phase(uint64_t t0, uint64_t t1, uint64_t t_min, uint64_t now, double* phase);
// The pose of a 3x3 row-major matrix (its columns the axes) and a position;
// rigid requires unit axes and a rotation.
int psx_presentation_pose_from_matrix(PsxPresentationPose* out, const double m[9], const double position[3],
                                      int rigid);
// Forward: position + rotate(scale * p); inverse: rotate^-1(p - position) / scale.
int psx_presentation_pose_point(const PsxPresentationPose* pose, const double p[3], int inverse, double out[3]);

// points 1..16777216, triangles 1..16777216.
PsxPresentationDrawList* psx_presentation_draw_create(uint32_t points, uint32_t triangles);
void psx_presentation_draw_destroy(PsxPresentationDrawList* list);
// Each three points are a triangle, projected, clipped to z >= near and the
// viewport (x0, y0, x1, y1) and fanned into the list.
int psx_presentation_draw_samples(PsxPresentationDrawList* list, const PsxPresentationSamplePoint* points,
                                  uint32_t count, const PsxPresentationSampledCamera* camera,
                                  const double viewport[4]);
int psx_presentation_draw_build(PsxPresentationDrawList* list, const PsxPresentationScene* previous,
                                const PsxPresentationScene* current, double phase, const double viewport[4]);
// The triangles of a valid list, else null with count 0.
const PsxPresentationTriangle* psx_presentation_draw_triangles(const PsxPresentationDrawList* list, uint32_t* count);

#ifdef __cplusplus
}
#endif
