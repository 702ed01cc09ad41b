// Scenes drawn through GP0 on a fresh GPU (320 x 240 framebuffer at (0, 0),
// drawing offset (8, 4)): the software renderer's reference pictures and the
// other renderers' comparisons share them.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

namespace gpu_scenes {

constexpr int kW = 320, kH = 240;

uint32_t vtx(int x, int y);
uint32_t uv(int u, int v, int hi);
void gp0(std::initializer_list<uint32_t> words);
// Makes the GPU ready for a scene; the default selects the software backend
// without host hooks and powers the GPU on. A test may replace it.
extern void (*g_prepare)();
void begin_scene();
void upload_textures();
// Uploads w x h pixels at (x, y) through GP0(A0h), pixel (column, row) from px.
void upload(int x, int y, int w, int h, const std::function<uint16_t(int, int)>& px);

struct Scene {
  const char* name;
  void (*draw)();
};
extern const Scene kScenes[];
extern const int kSceneCount;

}  // namespace gpu_scenes
