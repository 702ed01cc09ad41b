// Scenes drawn through GP0 on a fresh GPU (320 x 240 framebuffer at (0, 0),
// drawing offset (8, 4)): the software renderer's reference pictures and the
// other renderers' comparisons share them.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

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

// The rest of the renderers' primitive table: semi-transparency in all
// four modes with STP texels, mask set and check (scene_blend_mask); VRAM
// traffic mixed with drawing, with reads kept in s_read (scene_coherence);
// sub-pixel triangles (scene_precise).
void scene_blend_mask();
void scene_coherence();
void scene_precise();
extern std::vector<uint16_t> s_read;  // what the last coherence scene read back
uint32_t tex_word(int page_x, int page_y, int depth, int semi);
// Uploads w x h words at (x, y) through GP0(A0h); reads them back through
// GP0(C0h) and GPUREAD.
void upload(int x, int y, int w, int h, const std::vector<uint16_t>& px);
std::vector<uint16_t> readback(int x, int y, int w, int h);

struct Scene {
  const char* name;
  void (*draw)();
};
extern const Scene kScenes[];
extern const int kSceneCount;

// The whole table a renderer is held to against the software renderer:
// every scene, and the textured ones again with bilinear filtering.
struct TableCase {
  const char* name;
  void (*draw)();
  int filter;
};
std::vector<TableCase> table_cases();

}  // namespace gpu_scenes
