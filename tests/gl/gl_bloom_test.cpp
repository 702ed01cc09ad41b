// Bloom on the OpenGL renderer (Mesa's llvmpipe on a private X server):
// only what an additively blended primitive drew last glows. The picture
// presented with bloom is compared with the same picture without it: it
// differs over the additive area and nowhere else (opaque bright areas,
// other blend modes, an opaque draw and a VRAM copy over parts of the
// additive area, the background). Precise 3D geometry (triangles that
// carry their screen depths) is a light source too, whatever its blending:
// it glows where it was drawn last, not where flat 2D drawing covers it.
#include <gtest/gtest.h>

#include <vector>

#include "../support/gl_window.h"
#include "../support/gpu_scenes.h"
#include "gl/gl_postfx.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"

namespace {

using namespace gpu_scenes;

const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("bloom test"));

struct Box {
  int x, y, w, h;
  bool holds(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};
// VRAM rectangles of the scene (the display area is 320 x 240 at (0, 0)).
constexpr Box kOpaque{20, 20, 60, 60}, kAdditive{120, 20, 60, 60}, kAverage{220, 20, 60, 60};
constexpr Box kOver{150, 50, 20, 20};  // opaque, over the additive rectangle
constexpr Box kCopied{124, 24, 8, 8};  // a VRAM copy of the background over it
// A semi-transparent sprite whose left half has STP texels (they blend
// additively) and whose right half is opaque.
constexpr Box kSpriteStp{40, 140, 16, 32}, kSpriteOpaque{56, 140, 16, 32};

void scene() {
  GlWindowEnvironment::select_gl();
  gp0({0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000});
  gp0({0x02300000, 0x00000000, vtx(320, 240)});  // dark blue background
  const auto rect = [](uint32_t cmd, const Box& b) { gp0({cmd, vtx(b.x, b.y), vtx(b.w, b.h)}); };
  rect(0x60E0E0E0, kOpaque);
  gp0({0xE1000000 | 1u << 5});  // B + F
  rect(0x62C8C8C8, kAdditive);
  gp0({0xE1000000});  // B / 2 + F / 2
  rect(0x62C8C8C8, kAverage);
  rect(0x60404040, kOver);
  gp0({0x80000000, vtx(300, 200), vtx(kCopied.x, kCopied.y), vtx(kCopied.w, kCopied.h)});
  upload(640, 0, 32, 32, [](int c, int) { return static_cast<uint16_t>(28 | 28 << 5 | 28 << 10 | (c < 16 ? 0x8000 : 0)); });
  gp0({0xE1000000 | 10u | 2u << 7 | 1u << 5, 0x67808080, vtx(kSpriteStp.x, kSpriteStp.y), uv(0, 0, 0), vtx(32, 32)});
}

std::vector<uint8_t> present() {
  EXPECT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0, 640, 480, 0), 1);
  std::vector<uint8_t> rgb(640 * 480 * 3);
  int w = 0, h = 0;
  EXPECT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h), 1);
  EXPECT_EQ(w, 640);
  return rgb;
}

TEST(GlBloom, OnlyTheAdditiveAreaGlows) {
  ASSERT_TRUE(GlWindowEnvironment::start_gl(1)) << "no OpenGL window";
  gl_renderer_set_bloom(2.0f);  // marks are made while bloom is wanted
  scene();
  gl_renderer_set_bloom(0.0f);  // primitives are marked as they were given
  const std::vector<uint8_t> plain = present();
  const uint64_t passes = gl_renderer_bloom_passes();
  gl_renderer_set_bloom(2.0f);
  const std::vector<uint8_t> glow = present();
  EXPECT_EQ(gl_renderer_bloom_passes(), passes + 1) << "the bloom stage ran";

  int inside = 0, brighter = 0, sprite = 0, sprite_brighter = 0, outside_changed = 0, first_x = -1, first_y = -1;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const size_t at = (static_cast<size_t>(y) * 640 + x) * 3;
      const bool same = plain[at] == glow[at] && plain[at + 1] == glow[at + 1] && plain[at + 2] == glow[at + 2];
      const int vx = x / 2, vy = y / 2;
      const bool up = glow[at] > plain[at] && glow[at + 1] > plain[at + 1];
      if (kAdditive.holds(vx, vy) && !kOver.holds(vx, vy) && !kCopied.holds(vx, vy)) {
        ++inside;
        brighter += up;
      } else if (kSpriteStp.holds(vx, vy)) {
        ++sprite;
        sprite_brighter += up;
      } else if (!same) {
        if (first_x < 0) first_x = x, first_y = y;
        ++outside_changed;
      }
    }
  EXPECT_GT(brighter, inside * 9 / 10) << "of " << inside << " additive pixels";
  EXPECT_GT(sprite_brighter, sprite * 3 / 4) << "of " << sprite << " additive texels";
  EXPECT_EQ(outside_changed, 0) << "first at window " << first_x << "," << first_y;
  gl_renderer_set_bloom(0.0f);
}

// The 3D scene: precise quads of one flat bright colour, opaque (P), half
// covered by a flat 2D rectangle drawn after it (R, S), and blended as the
// average (T); a 2D triangle of the same colour (Q) is no light source.
constexpr Box kP{20, 20, 60, 60}, kR{120, 20, 60, 60}, kS{150, 20, 30, 60}, kT{220, 20, 60, 60};
constexpr Box kQ{20, 120, 60, 60};
constexpr uint16_t kBright = 28 | 28 << 5 | 28 << 10;

void quad3d(const Box& b, float z) {
  const int x0 = b.x, y0 = b.y, x1 = b.x + b.w, y1 = b.y + b.h;
  const int v[2][3][2] = {{{x0, y0}, {x1, y0}, {x0, y1}}, {{x1, y0}, {x1, y1}, {x0, y1}}};
  for (const auto& t : v) {
    gr_set_precise_triangle(1, t[0][0] << 16, t[0][1] << 16, t[1][0] << 16, t[1][1] << 16, t[2][0] << 16,
                            t[2][1] << 16);
    gr_set_depth_triangle(1, z, z, z);
    gr_draw_flat_triangle(t[0][0], t[0][1], t[1][0], t[1][1], t[2][0], t[2][1], kBright);
  }
}

void scene3d() {
  GlWindowEnvironment::select_gl();
  gr_set_draw_area(0, 0, 1023, 511);
  gr_fill_rect(0, 0, 1024, 512, 0x401810);  // dark blue background
  gr_set_semi_transparency(0, 0);
  quad3d(kP, 2000);
  quad3d(kR, 2000);
  gr_draw_flat_rect(kS.x, kS.y, kS.w, kS.h, kBright);
  gr_set_semi_transparency(1, 0);
  quad3d(kT, 2000);
  gr_set_semi_transparency(0, 0);
  // The same quad without depths: flat 2D drawing.
  gr_draw_flat_triangle(kQ.x, kQ.y, kQ.x + kQ.w, kQ.y, kQ.x, kQ.y + kQ.h, kBright);
  gr_draw_flat_triangle(kQ.x + kQ.w, kQ.y, kQ.x + kQ.w, kQ.y + kQ.h, kQ.x, kQ.y + kQ.h, kBright);
}

TEST(GlBloom, Precise3dGeometryGlowsWhereItWasDrawnLast) {
  ASSERT_TRUE(GlWindowEnvironment::start_gl(1));
  ASSERT_EQ(gl_renderer_set_pgxp_depth(0), 0);
  EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 0);
  gl_renderer_set_bloom(2.0f);
  // Marking light sources needs the triangles' depths from the GPU core.
  EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
  scene3d();
  gl_renderer_set_bloom(0.0f);
  EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 0);
  const std::vector<uint8_t> plain = present();
  gl_renderer_set_bloom(2.0f);
  const std::vector<uint8_t> glow = present();
  gl_renderer_set_bloom(0.0f);

  struct Count {
    int n = 0, up = 0;
  } lit[3], dark;
  int first_x = -1, first_y = -1;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const size_t at = (static_cast<size_t>(y) * 640 + x) * 3;
      const bool same = plain[at] == glow[at] && plain[at + 1] == glow[at + 1] && plain[at + 2] == glow[at + 2];
      const bool up = glow[at] > plain[at] && glow[at + 1] > plain[at + 1];
      const int vx = x / 2, vy = y / 2;
      const int k = kP.holds(vx, vy) ? 0 : kR.holds(vx, vy) && !kS.holds(vx, vy) ? 1 : kT.holds(vx, vy) ? 2 : -1;
      if (k >= 0) {
        ++lit[k].n;
        lit[k].up += up;
      } else {
        ++dark.n;
        if (!same && first_x < 0) first_x = x, first_y = y;
        dark.up += !same;
      }
    }
  const char* names[3] = {"opaque 3D quad", "3D quad left of the 2D cover", "blended 3D quad"};
  for (int k = 0; k < 3; ++k) EXPECT_GT(lit[k].up, lit[k].n * 9 / 10) << names[k] << ": of " << lit[k].n;
  // The 2D cover, the 2D quad and the background stay as they were.
  EXPECT_EQ(dark.up, 0) << "first at window " << first_x << "," << first_y;
}

}  // namespace
