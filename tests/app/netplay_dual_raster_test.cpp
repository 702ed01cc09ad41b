// A match under OpenGL: the forced CPU-authoritative renderer keeps the
// software rasteriser at scale 1 as the author of the machine's VRAM (the
// picture every peer shares) while OpenGL presents at the player's scale.
// Run under a private X server with Mesa's software OpenGL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/netplay_frontend.h"
#include "app/session_state.h"
#include "../support/gl_window.h"
#include "../support/gpu_scenes.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"

namespace {

const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("netplay dual raster"));

constexpr size_t kVramWords = 1024 * 512;

std::vector<uint16_t> vram() {
  const uint16_t* v = gpu_get_vram();
  return std::vector<uint16_t>(v, v + kVramWords);
}

size_t differing(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n;
}

void prepare_gl() { GlWindowEnvironment::select_gl(); }

// The sub-pixel triangles of the precise scene: OpenGL at 3x draws them
// from their precise positions, the faithful software rasteriser from the
// console's integer ones, so the two VRAM images differ where the edges
// fall.
TEST(NetplayDualRaster, TheSoftwareRasterAuthorsVramWhileOpenGlPresentsAtThePlayersScale) {
  ASSERT_NE(GlWindowEnvironment::window(), nullptr) << "no X server or OpenGL window";
  const int scale = g_video_scale;

  // The reference: the software rasteriser alone, faithful.
  sw_set_faithful_authority(1);
  gpu_scenes::g_prepare = [] {
    gpu_set_host_hooks(nullptr);
    gr_set_backend(0);
    gpu_init();
  };
  gpu_scenes::begin_scene();
  gpu_scenes::scene_precise();
  const std::vector<uint16_t> reference = vram();
  sw_set_faithful_authority(0);

  // OpenGL alone at 3x, its picture brought back to the CPU copy.
  ASSERT_TRUE(GlWindowEnvironment::start_gl(3));
  gpu_scenes::g_prepare = prepare_gl;
  gpu_scenes::begin_scene();
  gpu_scenes::scene_precise();
  gl_renderer_sync_cpu();
  EXPECT_GT(differing(vram(), reference), 0u);

  // The match: dual raster at the player's scale of 3.
  g_video_scale = 3;
  gpu_scenes::begin_scene();
  testing::internal::CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: netplay dual-raster (SW@1x CPU-auth + OpenGL@3x present; no FBO readback)\n");
  EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
  EXPECT_EQ(s_netplay_gl_present, 1);
  EXPECT_EQ(s_netplay_sim_native_scale, 1);
  EXPECT_EQ(g_gl_fbo_present, 1);
  EXPECT_EQ(gr_backend(), 1);
  EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
  EXPECT_EQ(gl_renderer_scale(), 3);
  EXPECT_EQ(sw_faithful_authority(), 1);
  gpu_scenes::scene_precise();
  EXPECT_EQ(differing(vram(), reference), 0u);

  // Forced already and still dual: the same again, nothing said.
  testing::internal::CaptureStderr();
  psx_frontend_netplay_force_sw_gpu();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
  EXPECT_EQ(gl_renderer_scale(), 3);

  gl_renderer_set_cpu_auth_dual(0);
  sw_set_faithful_authority(0);
  s_netplay_sw_gpu_locked = s_netplay_gl_present = s_netplay_sim_native_scale = g_gl_fbo_present = 0;
  gl_renderer_shutdown();
  gr_set_backend(0);
  g_video_scale = scale;
}

}  // namespace
