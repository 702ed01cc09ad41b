// The installed render pose. A pass saves it with its checkpoint and puts
// it back on restore, so a view never leaks into the next frame.
#include "gte/render_pose.h"

#include <cstring>

static_assert(sizeof(GteRenderPose) == 176, "the render pose record is 176 bytes");

namespace {
GteRenderPose s_pose{};
}  // namespace

extern "C" {

void gte_render_pose_get(GteRenderPose* out) {
  if (out) *out = s_pose;
}

void gte_render_pose_set(const GteRenderPose* pose) {
  if (pose) s_pose = *pose;
  else std::memset(&s_pose, 0, sizeof s_pose);
}

int gte_render_pose_active(void) {
  if (s_pose.size == 0) return 0;
  static const int32_t kIdentity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  return std::memcmp(s_pose.rotation, kIdentity, sizeof kIdentity) != 0 ? 1 : 0;
}

void gte_render_view_get(int32_t out[3]) {
  if (out) std::memcpy(out, s_pose.translation, sizeof s_pose.translation);
}

void gte_render_view_set(const int32_t view[3]) {
  if (view) std::memcpy(s_pose.translation, view, sizeof s_pose.translation);
}

}  // extern "C"
