#include "gpu_scenes.h"

#include <cmath>
#include <functional>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"

namespace gpu_scenes {

uint32_t vtx(int x, int y) { return (static_cast<uint32_t>(y) & 0xFFFF) << 16 | (static_cast<uint32_t>(x) & 0xFFFF); }
uint32_t uv(int u, int v, int hi) { return static_cast<uint32_t>(hi) << 16 | static_cast<uint32_t>(v) << 8 | static_cast<uint32_t>(u); }

void gp0(std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) gpu_write_gp0(w);
}

namespace {

void default_prepare() {
  gpu_set_host_hooks(nullptr);
  gr_set_backend(0);
  gpu_init();
}

}  // namespace

void (*g_prepare)() = default_prepare;

// A fresh GPU drawing into a 320 x 240 framebuffer at (0, 0), cleared to
// dark blue, drawing offset (8, 4).
void begin_scene() {
  g_prepare();
  gp0({0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000 | (4u << 11) | 8u});
  gp0({0x02300000, 0x00000000, vtx(320, 240)});
}

void upload(int x, int y, int w, int h, const std::function<uint16_t(int, int)>& px) {
  gp0({0xA0000000, vtx(x, y), vtx(w, h)});
  std::vector<uint16_t> data;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) data.push_back(px(c, r));
  if (data.size() & 1) data.push_back(0);
  for (size_t i = 0; i < data.size(); i += 2) gpu_write_gp0(data[i] | static_cast<uint32_t>(data[i + 1]) << 16);
}

// Texture pages used by the textured scenes: a 4-bit page at x 512, an
// 8-bit page at x 576, a 15-bit page at x 640, CLUTs on row 500.
void upload_textures() {
  std::vector<uint16_t> clut4(16), clut8(256);
  for (int i = 0; i < 16; ++i) clut4[i] = static_cast<uint16_t>(i == 0 ? 0 : ((i * 2) | (31 - i * 2) << 5 | (i & 1) * 31 << 10));
  for (int i = 0; i < 256; ++i) clut8[i] = static_cast<uint16_t>(((i & 31)) | ((i >> 3) & 31) << 5 | (31 - (i & 31)) << 10 | 0x8000);
  upload(0, 500, 16, 1, [&](int c, int) { return clut4[c]; });
  upload(0, 501, 256, 1, [&](int c, int) { return clut8[c]; });
  // 4-bit: 64 x 64 texels = 16 words per row; rings of indices.
  upload(512, 0, 16, 64, [](int c, int r) {
    uint16_t w = 0;
    for (int k = 0; k < 4; ++k) {
      int u = c * 4 + k, dx = u - 32, dy = r - 32;
      int idx = (static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy))) / 3) & 15;
      w |= static_cast<uint16_t>(idx << (4 * k));
    }
    return w;
  });
  // 8-bit: 64 x 64 texels = 32 words per row; diagonal bands.
  upload(576, 0, 32, 64, [](int c, int r) {
    int a = (c * 2 + r) & 255, b = (c * 2 + 1 + r) & 255;
    return static_cast<uint16_t>(a | b << 8);
  });
  // 15-bit: 64 x 64 checker with a gradient, a transparent hole in the middle.
  upload(640, 0, 64, 64, [](int c, int r) -> uint16_t {
    if (c >= 28 && c < 36 && r >= 28 && r < 36) return 0;
    bool on = ((c >> 3) ^ (r >> 3)) & 1;
    return static_cast<uint16_t>(on ? (31 | (r / 2) << 5) : ((c / 2) << 10 | 8 << 5));
  });
}

namespace {

constexpr uint32_t kPage4 = 8, kPage8 = 9 | (1 << 7), kPage15 = 10 | (2 << 7);
constexpr uint32_t kClut4 = (500u << 6) | 0, kClut8 = (501u << 6) | 0;

void scene_flat() {
  begin_scene();
  gp0({0x20FF4020, vtx(10, 10), vtx(150, 30), vtx(40, 120)});
  gp0({0x2020E040, vtx(300, 5), vtx(170, 60), vtx(250, 140)});
  gp0({0x28E0E0E0, vtx(20, 140), vtx(120, 130), vtx(30, 220), vtx(140, 225)});
  gp0({0x2840A0FF, vtx(160, 150), vtx(300, 150), vtx(160, 230), vtx(300, 230)});
  gp0({0x20FFFF00, vtx(-20, 100), vtx(60, 90), vtx(0, 250)});  // clipped at the left and bottom
  gp0({0x200000FF, vtx(200, 100), vtx(201, 180), vtx(199, 181)});  // a sliver
}

void scene_gouraud() {
  begin_scene();
  gp0({0x300000FF, vtx(10, 10), 0x0000FF00, vtx(200, 20), 0x00FF0000, vtx(60, 200)});
  gp0({0x38FFFFFF, vtx(180, 100), 0x000000FF, vtx(310, 90), 0x0000FF00, vtx(190, 230), 0x00FF0000,
       vtx(305, 235)});
  gp0({0x30101010, vtx(220, 5), 0x00F0F0F0, vtx(310, 40), 0x00808080, vtx(240, 80)});
}

void scene_textured() {
  begin_scene();
  upload_textures();
  // 4-bit triangle, modulated half brightness.
  gp0({0x24808080, vtx(10, 10), uv(0, 0, kClut4), vtx(110, 20), uv(63, 0, kPage4), vtx(20, 110), uv(0, 63, 0)});
  // 8-bit quad, raw.
  gp0({0x2D000000, vtx(130, 10), uv(0, 0, kClut8), vtx(220, 15), uv(63, 0, kPage8), vtx(125, 100),
       uv(0, 63, 0), vtx(215, 110), uv(63, 63, 0)});
  // 15-bit axis-aligned sprite quad and a mirrored one.
  gp0({0x2C808080, vtx(230, 10), uv(0, 0, 0), vtx(294, 10), uv(64, 0, kPage15), vtx(230, 74),
       uv(0, 64, 0), vtx(294, 74), uv(64, 64, 0)});
  gp0({0xE1000000 | kPage15, 0x65808080, vtx(230, 90), uv(0, 0, 0), vtx(64, 32)});
  gp0({0x7DFFFFFF, vtx(20, 130), uv(8, 8, kClut4)});  // 16x16 sprite, page from the environment
  // Shaded textured triangle and quad over the 15-bit page.
  gp0({0x340000FF, vtx(40, 140), uv(0, 0, 0), 0x0000FF00, vtx(200, 150), uv(63, 0, kPage15), 0x00FF0000,
       vtx(60, 230), uv(0, 63, 0)});
  gp0({0x3C808080, vtx(210, 140), uv(0, 0, kClut8), 0x00FFFFFF, vtx(310, 150), uv(63, 0, kPage8),
       0x00404040, vtx(205, 230), uv(0, 63, 0), 0x00FF8000, vtx(300, 235), uv(63, 63, 0)});
  // Texture window: a 16-texel repeat of the 4-bit page.
  gp0({0xE1000000 | kPage4, 0xE2000000 | 0x1 | (1 << 5), 0x64808080, vtx(100, 125), uv(0, 0, kClut4), vtx(80, 10)});
  gp0({0xE2000000});
}

void scene_blended() {
  begin_scene();
  gp0({0x300000FF, vtx(0, 0), 0x0000FF00, vtx(312, 0), 0x00FF0000, vtx(0, 232)});
  for (int mode = 0; mode < 4; ++mode) {
    int x = 10 + mode * 75;
    gp0({0xE1000000 | static_cast<uint32_t>(mode << 5)});
    gp0({0x22C08040, vtx(x, 20), vtx(x + 70, 30), vtx(x + 20, 110)});
    gp0({0x2A40C0C0, vtx(x, 120), vtx(x + 60, 120), vtx(x, 170), vtx(x + 60, 170)});
    gp0({0x32FF0000, vtx(x, 180), 0x0000FF00, vtx(x + 70, 185), 0x000000FF, vtx(x + 10, 230)});
  }
  // Semi-transparent texels: the 8-bit CLUT has bit 15 set everywhere.
  upload_textures();
  gp0({0xE1000000 | (1 << 5) | kPage8, 0x66808080, vtx(120, 60), uv(0, 0, kClut8), vtx(64, 48)});
}

void scene_lines() {
  begin_scene();
  for (int i = 0; i < 16; ++i) {
    double a = i * 3.14159265358979 / 8;
    int x = 80 + static_cast<int>(std::lround(std::cos(a) * 70)), y = 80 + static_cast<int>(std::lround(std::sin(a) * 70));
    gp0({0x40000000 | static_cast<uint32_t>(0x10 * i) << 8 | 0xFF, vtx(80, 80), vtx(x, y)});
  }
  gp0({0x5000FF00, vtx(170, 10), 0x00FF00FF, vtx(310, 120)});
  gp0({0x48FFFFFF, vtx(170, 140), vtx(220, 230), vtx(270, 140), vtx(310, 230), 0x55555555});
  gp0({0x58FF0000, vtx(10, 170), 0x0000FF00, vtx(60, 230), 0x000000FF, vtx(110, 170), 0x00FFFFFF,
       vtx(160, 230), 0x50005000});
  gp0({0x42FFFFFF, vtx(0, 160), vtx(312, 160)});  // semi-transparent, mode 0
}

void scene_rects() {
  begin_scene();
  upload_textures();
  gp0({0x6000FF00, vtx(10, 10), vtx(60, 30)});
  gp0({0x62FF0000, vtx(40, 20), vtx(60, 30)});
  for (int i = 0; i < 10; ++i) gp0({0x680000FF | static_cast<uint32_t>(i * 20) << 8, vtx(10 + 3 * i, 60)});
  gp0({0x70FFFF00, vtx(10, 70)});
  gp0({0x78FF00FF, vtx(30, 70)});
  gp0({0xE1000000 | kPage15, 0x75808080, vtx(60, 70), uv(8, 8, 0)});
  gp0({0x7C808080, vtx(80, 70), uv(0, 0, 0)});
  gp0({0x6C808080, vtx(100, 70), uv(0, 0, 0)});
  // Fill ignores the drawing area and the offset; copy with overlap.
  gp0({0x02004080, vtx(160, 10), vtx(100, 50)});
  gp0({0x80000000, vtx(10, 10), vtx(170, 20), vtx(80, 40)});
  gp0({0x80000000, vtx(170, 20), vtx(176, 26), vtx(40, 40)});  // overlapping, down and right
  gp0({0xE6000001, 0x6000FFFF, vtx(10, 120), vtx(100, 100)});  // drawn with the mask bit
  gp0({0xE6000002, 0x60FF00FF, vtx(60, 150), vtx(100, 60)});   // only outside the masked area
  gp0({0xE6000000});
}

}  // namespace

const Scene kScenes[] = {{"flat", scene_flat},     {"gouraud", scene_gouraud}, {"textured", scene_textured},
                         {"blended", scene_blended}, {"lines", scene_lines},   {"rects", scene_rects}};
const int kSceneCount = static_cast<int>(sizeof kScenes / sizeof kScenes[0]);

}  // namespace gpu_scenes
