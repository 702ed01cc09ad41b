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

// ---- The rest of the renderers' primitive table ----

uint32_t tex_word(int page_x, int page_y, int depth, int semi) {
  return static_cast<uint32_t>(page_x / 64 | (page_y / 256) << 4 | semi << 5 | depth << 7);
}

// Uploads w x h words at (x, y) through GP0(A0h).
void upload(int x, int y, int w, int h, const std::vector<uint16_t>& px) {
  gp0({0xA0000000, vtx(x, y), vtx(w, h)});
  std::vector<uint16_t> data = px;
  if (data.size() & 1) data.push_back(0);
  for (size_t i = 0; i < data.size(); i += 2) gpu_write_gp0(data[i] | static_cast<uint32_t>(data[i + 1]) << 16);
}

// Reads w x h words at (x, y) back through GP0(C0h) and GPUREAD.
std::vector<uint16_t> readback(int x, int y, int w, int h) {
  gp0({0xC0000000, vtx(x, y), vtx(w, h)});
  std::vector<uint16_t> out;
  for (int i = 0; i < (w * h + 1) / 2; ++i) {
    const uint32_t word = gpu_read_gpuread();
    out.push_back(static_cast<uint16_t>(word));
    out.push_back(static_cast<uint16_t>(word >> 16));
  }
  out.resize(static_cast<size_t>(w) * h);
  return out;
}

std::vector<uint16_t> s_read;

// Textures whose texels carry the mask bit (STP) in a checker, on a 15-bit
// page at 768 and a 4-bit page with a CLUT that mixes STP and plain colours.
void stp_textures() {
  std::vector<uint16_t> t15(32 * 32), clut(16), t4(8 * 32);
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 32; ++c)
      t15[r * 32 + c] = static_cast<uint16_t>(((c ^ r) & 4 ? 0x8000 : 0) | (c & 31) | (r & 31) << 10 | 12 << 5);
  for (int i = 0; i < 16; ++i) clut[i] = i == 0 ? 0 : static_cast<uint16_t>((i & 1 ? 0x8000 : 0) | i * 2 | (31 - i) << 5);
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 8; ++c) t4[r * 8 + c] = static_cast<uint16_t>(0x1234 * (c + 1) + r * 0x1111);
  upload(768, 0, 32, 32, t15);
  upload(0, 480, 16, 1, clut);
  upload(832, 0, 8, 32, t4);
}

// Semi-transparent textures in all four modes, opaque and STP texels, over a
// Gouraud background; mask set and mask check with textured and plain
// primitives; the GPU's dither bit set.
void scene_blend_mask() {
  begin_scene();
  stp_textures();
  gp0({0xE1000200, 0x300000FF, vtx(0, 0), 0x0000FF00, vtx(312, 0), 0x00FF0000, vtx(0, 232)});
  const uint32_t clut = 480u << 6;
  for (int mode = 0; mode < 4; ++mode) {
    const int x = 8 + mode * 76;
    gp0({0xE1000000 | tex_word(768, 0, 2, mode)});
    gp0({0x66808080, vtx(x, 10), uv(0, 0, 0), vtx(32, 32)});                       // sprite, semi
    gp0({0x26806040, vtx(x, 50), uv(0, 0, clut), vtx(x + 60, 60), uv(31, 0, tex_word(832, 0, 0, mode)),
         vtx(x + 10, 110), uv(0, 31, 0)});                                           // 4-bit, semi
    gp0({0x3640FF80, vtx(x, 120), uv(0, 0, 0), 0x00FF40FF, vtx(x + 70, 125), uv(31, 0, tex_word(768, 0, 2, mode)),
         0x00808080, vtx(x + 5, 180), uv(0, 31, 0)});                               // shaded, semi
    gp0({0x6A000000 | static_cast<uint32_t>(40 * mode) << 8 | 0x80, vtx(x, 185), vtx(60, 8)});  // plain semi
  }
  // Mask set, then mask check: the second layer draws only where no mask
  // bit is set, also where STP texels set one.
  gp0({0xE6000001, 0x6000FFFF, vtx(20, 200), vtx(60, 20)});
  gp0({0xE6000000, 0xE1000000 | tex_word(768, 0, 2, 0), 0x64808080, vtx(90, 200), uv(0, 0, 0), vtx(32, 20)});
  gp0({0xE6000002, 0x60FF00FF, vtx(10, 195), vtx(200, 30)});
  gp0({0xE6000003, 0x24808080, vtx(150, 190), uv(0, 0, 0), vtx(250, 195), uv(31, 0, tex_word(768, 0, 2, 1)),
       vtx(160, 230), uv(0, 31, 0)});
  gp0({0xE6000002, 0x7C808080, vtx(240, 200), uv(0, 0, clut)});  // 4-bit sprite over the masked triangle
  gp0({0xE6000000});
}

// VRAM traffic mixed with drawing: fills and copies that wrap at the edges,
// overlapping copies in every direction, uploads over drawn areas, textured
// draws sampling what was just drawn, and reads in between.
void scene_coherence() {
  begin_scene();
  upload_textures();
  s_read.clear();
  gp0({0x02203040, vtx(992, 496), vtx(64, 32)});  // wraps right and down
  gp0({0x80000000, vtx(1000, 500), vtx(400, 300), vtx(48, 24)});  // wrapped source
  gp0({0x80000000, vtx(500, 260), vtx(1010, 505), vtx(30, 20)});  // wrapped destination
  gp0({0x38FFFFFF, vtx(0, 0), 0x000000FF, vtx(300, 10), 0x0000FF00, vtx(10, 220), 0x00FF0000, vtx(310, 230)});
  gp0({0x80000000, vtx(10, 10), vtx(14, 16), vtx(100, 80)});    // overlap, down and right
  gp0({0x80000000, vtx(150, 100), vtx(146, 90), vtx(100, 80)});  // overlap, up and left
  gp0({0x80000000, vtx(200, 20), vtx(200, 21), vtx(60, 60)});    // one row down
  gp0({0x80000000, vtx(40, 150), vtx(60, 150), vtx(100, 30)});   // same rows, right
  std::vector<uint16_t> r = readback(0, 0, 64, 8);
  s_read.insert(s_read.end(), r.begin(), r.end());
  upload(20, 20, 40, 30, std::vector<uint16_t>(40 * 30, 0x7C1F));  // upload over drawn pixels
  upload(1020, 100, 8, 4, std::vector<uint16_t>(32, 0x83E0));     // wrapping upload, mask bit
  // Render to texture: a drawn block at (704, 64) becomes a 15-bit page's texels.
  gp0({0xE3000000 | 64u << 10 | 640u, 0xE4000000 | (127u << 10) | 767u, 0xE5000000});
  gp0({0x30FF0000, vtx(704, 64), 0x0000FF00, vtx(767, 64), 0x000000FF, vtx(704, 127)});
  gp0({0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000 | (4u << 11) | 8u});
  gp0({0xE1000000 | tex_word(640, 0, 2, 0), 0x65808080, vtx(200, 150), uv(64, 64, 0), vtx(64, 64)});
  r = readback(1016, 98, 16, 8);
  s_read.insert(s_read.end(), r.begin(), r.end());
  gp0({0xE6000002, 0x80000000, vtx(1020, 100), vtx(30, 30), vtx(16, 8)});  // copy under mask check
  gp0({0xE6000001, 0x80000000, vtx(100, 100), vtx(300, 300), vtx(8, 8)});   // copy setting the mask bit
  gp0({0xE6000000});
  r = readback(296, 296, 16, 16);
  s_read.insert(s_read.end(), r.begin(), r.end());
}

// Triangles with sub-pixel vertices (16.16), as precise geometry hands them
// over: above 1x they are placed with the fractions.
void scene_precise() {
  begin_scene();
  upload_textures();
  auto fx = [](int whole, int frac) { return whole * 65536 + frac; };
  gr_set_precise_triangle(1, fx(20, 40000), fx(10, 9000), fx(150, 30000), fx(30, 50000), fx(40, 12000), fx(120, 60000));
  gr_draw_flat_triangle(20, 10, 150, 30, 40, 120, 0x7C1F);
  gr_set_precise_triangle(1, fx(160, 32768), fx(20, 32768), fx(300, 100), fx(40, 65000), fx(170, 1), fx(200, 20000));
  gr_draw_gouraud_triangle(160, 20, 0x001F, 300, 40, 0x03E0, 170, 200, 0x7C00);
  gr_set_precise_triangle(1, fx(10, 50000), fx(130, 25000), fx(110, 5000), fx(140, 45000), fx(30, 33000), fx(230, 7000));
  gr_draw_textured_triangle(10, 130, 0, 0, 110, 140, 63, 0, 30, 230, 0, 63, 0, 500, 8);
}

const Scene kScenes[] = {{"flat", scene_flat},     {"gouraud", scene_gouraud}, {"textured", scene_textured},
                         {"blended", scene_blended}, {"lines", scene_lines},   {"rects", scene_rects}};
const int kSceneCount = static_cast<int>(sizeof kScenes / sizeof kScenes[0]);

std::vector<TableCase> table_cases() {
  std::vector<TableCase> c;
  for (int i = 0; i < kSceneCount; ++i) c.push_back({kScenes[i].name, kScenes[i].draw, 0});
  c.push_back({"blend_mask", scene_blend_mask, 0});
  c.push_back({"coherence", scene_coherence, 0});
  c.push_back({"precise", scene_precise, 0});
  c.push_back({"textured, bilinear", scene_textured, 1});
  c.push_back({"rects, bilinear", scene_rects, 1});
  c.push_back({"blend_mask, bilinear", scene_blend_mask, 1});
  return c;
}

}  // namespace gpu_scenes
