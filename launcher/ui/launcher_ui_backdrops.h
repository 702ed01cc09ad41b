// The picture behind the launcher window: the flat two-band gradient with
// an accent glow (and optional scanlines) of most themes, or the animated
// scene of lit columns seen from above of the PlayStation 2 theme.
#pragma once

#include <imgui.h>

#include <cstdint>

void draw_crt_background(ImVec2 position, ImVec2 size);
void draw_ps2_startup_background(ImDrawList* list, ImVec2 position, ImVec2 size, float time);

namespace ps2_background_detail {

struct Column {
  float x, z, width, depth, height;
  uint32_t seed;
};
inline constexpr int kColumnCount = 90;
inline constexpr int kMaxFaces = 320;

uint32_t scene_hash(uint32_t x);
float scene_unit(uint32_t x);
float cell_value(uint32_t cell);
// The field of 90 columns, built once for the process.
const Column* columns();

// The camera of one frame and a world point's place on the screen.
struct Camera {
  float yaw, distance, length;
  float x0, y0, w, h;
};
Camera camera_at(float time, ImVec2 position, ImVec2 size);
float depth_of(const Camera& c, float x, float y, float z);
ImVec2 project(const Camera& c, float x, float y, float z);

// The shadow a taller column casts on a lower top: false when none.
bool shadow_on(const Column& top, const Column& other, float* x0, float* z0, float* x1, float* z1);

}  // namespace ps2_background_detail
