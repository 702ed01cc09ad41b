// The "depth" input of a post-processing chain on the OpenGL renderer
// (Mesa's llvmpipe on a private X server). A chain of two passes (the
// picture halved in red, then the screen depth written into green and blue
// beside it) runs over a scene of precise 3D quads drawn against the depth
// buffer at 2x; its picture is compared with a CPU model of the two shaders
// applied to the picture read back without the chain and to the screen
// depths worked out by hand: the near quad's 2000 where it hides the far
// one, the far quad's 3000 elsewhere, a quad whose depth runs from 2000 to
// 4000 across it (1/SZ affine on the screen), and 0 where no 3D triangle
// wrote depth (background, flat 2D drawing, or the depth buffer off).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/gl_window.h"
#include "gl/gl_postfx.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_renderer.h"
#include "gl/render_ring.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"

namespace {

const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("post depth test"));

constexpr int kScale = 2, kWinW = 640, kWinH = 480;

struct Box {
  int x, y, w, h;
  bool holds(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};
// VRAM rectangles (the display is 320 x 240 at (0, 0)).
constexpr Box kNear{40, 40, 80, 80}, kFar{80, 80, 80, 80}, kSlope{200, 40, 80, 80}, kFlat{200, 160, 60, 40};

// Two precise triangles over the box; z per corner: top left, top right,
// bottom left, bottom right.
void quad3d(const Box& b, const float (&z)[4], uint16_t colour) {
  const int x0 = b.x, y0 = b.y, x1 = b.x + b.w, y1 = b.y + b.h;
  const int v[2][3][2] = {{{x0, y0}, {x1, y0}, {x0, y1}}, {{x1, y0}, {x1, y1}, {x0, y1}}};
  const float zz[2][3] = {{z[0], z[1], z[2]}, {z[1], z[3], z[2]}};
  for (int i = 0; i < 2; ++i) {
    const auto& t = v[i];
    gr_set_precise_triangle(1, t[0][0] << 16, t[0][1] << 16, t[1][0] << 16, t[1][1] << 16, t[2][0] << 16,
                            t[2][1] << 16);
    gr_set_depth_triangle(1, zz[i][0], zz[i][1], zz[i][2]);
    gr_draw_flat_triangle(t[0][0], t[0][1], t[1][0], t[1][1], t[2][0], t[2][1], colour);
  }
}

void scene(int depth_on) {
  GlWindowEnvironment::select_gl();
  gl_renderer_set_pgxp_depth(depth_on);
  // The settings took the renderer from the render thread until the
  // frame's boundary: the drawing goes through the ring again.
  if (gl_renderer_render_thread_active()) gl_renderer_render_thread_frame_boundary();
  gr_set_draw_area(0, 0, 1023, 511);
  gr_fill_rect(0, 0, 1024, 512, 0x302010);
  gr_set_semi_transparency(0, 0);
  quad3d(kNear, {2000, 2000, 2000, 2000}, 0x001F);
  quad3d(kFar, {3000, 3000, 3000, 3000}, 0x7C00);
  quad3d(kSlope, {2000, 4000, 2000, 4000}, 0x03E0);
  gr_draw_flat_rect(kFlat.x, kFlat.y, kFlat.w, kFlat.h, 0x7FFF);
}

// The hand model: the screen depth at window pixel (x, y), rows top down.
// The surface at 2x maps one to one onto the 640 x 480 window.
double hand_depth(int x, int y, int depth_on) {
  if (!depth_on) return 0;
  const int vx = x / kScale, vy = y / kScale;
  if (kNear.holds(vx, vy)) return 2000;
  if (kFar.holds(vx, vy)) return 3000;
  if (kSlope.holds(vx, vy)) {
    // 1/SZ runs linearly from the left edge to the right edge, taken at the
    // pixel's centre.
    const double x0 = kSlope.x * kScale, x1 = (kSlope.x + kSlope.w) * kScale;
    const double t = (x + 0.5 - x0) / (x1 - x0);
    return 1.0 / (1.0 / 2000 + t * (1.0 / 4000 - 1.0 / 2000));
  }
  return 0;
}

std::vector<uint8_t> present() {
  EXPECT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0, kWinW, kWinH, 0), 1);
  std::vector<uint8_t> rgb(kWinW * kWinH * 3);
  int w = 0, h = 0;
  EXPECT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h), 1);
  EXPECT_EQ(w, kWinW);
  return rgb;
}

struct ChainDir {
  std::filesystem::path dir;
  std::string chain;
  ChainDir() {
    std::string d = (std::filesystem::temp_directory_path() / "tav_pfx_depth_XXXXXX").string();
    if (!mkdtemp(d.data())) return;
    dir = d;
    std::ofstream(dir / "half.glsl") << "void main() { o = vec4(texture(u_s, v_uv).rgb * 0.5, 1.0); }\n";
    // Green: the depth modulo 32, in 32ths (sensitive to a fraction of one
    // depth unit); blue: the depth in 8192ths.
    std::ofstream(dir / "z.glsl") << "void main() {\n"
                                     "  float z = texture(u_z, v_uv).r;\n"
                                     "  o = vec4(texture(u_p, v_uv).r, fract(z / 32.0), z / 8192.0, 1.0);\n"
                                     "}\n";
    chain = (dir / "depth.pfx").string();
    std::ofstream(chain) << "pfx 1\n"
                            "pass half\nshader half.glsl\ninput u_s source\nfilter nearest\n"
                            "pass z\nshader z.glsl\ninput u_p previous\ninput u_z depth\n";
  }
  ~ChainDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

TEST(GlPostDepth, AChainReadingDepthSeesTheScreenDepthOfPrecise3dTriangles) {
  ASSERT_TRUE(GlWindowEnvironment::start_gl(kScale)) << "no OpenGL window";
  ChainDir cd;
  ASSERT_FALSE(cd.chain.empty());
  struct Case {
    const char* what;
    int depth_on, thread;
  };
  const Case cases[] = {{"depth buffer on", 1, 0},
                        {"depth buffer off: no depth anywhere", 0, 0},
                        {"drawn and post-processed on the render thread", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int depth_on = c.depth_on;
    if (c.thread) {
      ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
      gl_renderer_render_thread_frame_boundary();
    }
    gl_renderer_set_post_shader("");
    RenderThreadStats before{}, after{};
    rt_get_stats(&before);
    scene(depth_on);
    rt_get_stats(&after);
    if (c.thread) { EXPECT_GT(after.records, before.records) << "nothing went through the ring"; }
    const std::vector<uint8_t> plain = present();
    gl_renderer_set_post_shader(cd.chain.c_str());
    ASSERT_EQ(gl_renderer_post_shader_loaded(), 1) << gl_renderer_post_shader_status();
    if (c.thread) gl_renderer_render_thread_frame_boundary();
    rt_get_stats(&before);
    const std::vector<uint8_t> post = present();
    rt_get_stats(&after);
    if (c.thread) { EXPECT_GT(after.records, before.records) << "the present did not go through the ring"; }
    ASSERT_EQ(gl_renderer_post_shader_loaded(), 1) << gl_renderer_post_shader_status();
    int bad_r = 0, bad_z = 0, fx = -1, fy = -1;
    for (int y = 0; y < kWinH; ++y)
      for (int x = 0; x < kWinW; ++x) {
        const size_t at = (static_cast<size_t>(y) * kWinW + x) * 3;
        // Pass 1 halves the picture into an 8-bit target.
        const int r = static_cast<int>(std::lround(plain[at] * 0.5));
        if (std::abs(post[at] - r) > 1) ++bad_r;
        const double z = hand_depth(x, y, depth_on);
        const double g = (z / 32.0 - std::floor(z / 32.0)) * 255.0, b = std::min(z / 8192.0, 1.0) * 255.0;
        double dg = std::fabs(post[at + 1] - g);
        dg = std::min(dg, 255.0 - dg);  // the fraction wraps
        if (dg > 1.5 || std::fabs(post[at + 2] - b) > 1.0) {
          if (fx < 0) fx = x, fy = y;
          ++bad_z;
        }
      }
    EXPECT_EQ(bad_r, 0) << "pixels whose first pass differs from the model";
    EXPECT_EQ(bad_z, 0) << "pixels whose depth differs from the hand model; first at " << fx << "," << fy << ": got "
                        << int(post[(fy * kWinW + fx) * 3 + 1]) << "," << int(post[(fy * kWinW + fx) * 3 + 2])
                        << " for depth " << hand_depth(fx < 0 ? 0 : fx, fy < 0 ? 0 : fy, depth_on);
    if (c.thread) gl_renderer_render_thread_stop();
  }
  gl_renderer_set_post_shader("");
  gl_renderer_set_pgxp_depth(0);
}

}  // namespace
