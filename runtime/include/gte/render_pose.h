// The render pose of the geometry engine: a view transform that a render
// pass installs for its second view (a stereo eye, a local player's view).
// This module keeps the record; it is active when its first word is
// non-zero and its rotation is not the identity.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GteRenderPose {
  uint32_t size;              // at least 176
  int32_t rotation[9];        // 4.12, row-major
  int32_t translation[3];     // game units; also the render view triple
  uint32_t projection_flag;   // 0 or 1
  uint32_t projection_value;  // at most 0xFFFF
  int32_t projection[4];      // 16.16 scales x, y and offsets x, y
  uint32_t float_flag;        // 0 or 1: the doubles below are given
  double float_rotation[9];
  double float_translation[3];
} GteRenderPose;

void gte_render_pose_get(GteRenderPose* out);
void gte_render_pose_set(const GteRenderPose* pose);
int gte_render_pose_active(void);
// The render view: the pose's translation.
void gte_render_view_get(int32_t out[3]);
void gte_render_view_set(const int32_t view[3]);

#ifdef __cplusplus
}
#endif
