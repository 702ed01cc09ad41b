// The FMV filter reaching the OpenGL renderer (Mesa's llvmpipe on a private
// X server): the host frame's present of a 24-bit display hands the filter
// in force and the smoothing switch over, and a live look change sets it at
// once. Pictures are read back and compared with values worked by hand.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/gl_window.h"
#include "../support/host_frame_shot.h"
#include "../support/gpu_scenes.h"
#include "../support/scratch_folder.h"
#include "app/host_look.h"
#include "app/host_present.h"
#include "app/present_shot.h"
#include "app/session_state.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "mods/mod_enhancement_requests.h"

namespace {

const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("fmv filter host test"));

struct Rgb {
  double r, g, b;
};
// The movie picture: 320 x 240, colour A left of column 160, B from it on.
constexpr Rgb kA{240, 16, 64}, kB{16, 200, 240};

Rgb blend(double wa, double wb) { return {wa * kA.r + wb * kB.r, wa * kA.g + wb * kB.g, wa * kA.b + wb * kB.b}; }

// The picture's 24-bit bytes (R, G, B per pixel) uploaded as VRAM words at
// (0, 0), the display made 320 x 240 at 24 bits over them.
void show_movie_picture() {
  GlWindowEnvironment::select_gl();
  std::vector<uint8_t> row(960);
  for (int x = 0; x < 320; ++x) {
    const Rgb& c = x < 160 ? kA : kB;
    row[x * 3] = static_cast<uint8_t>(c.r), row[x * 3 + 1] = static_cast<uint8_t>(c.g);
    row[x * 3 + 2] = static_cast<uint8_t>(c.b);
  }
  std::vector<uint16_t> words(480 * 240);
  for (int y = 0; y < 240; ++y)
    for (int k = 0; k < 480; ++k) words[y * 480 + k] = static_cast<uint16_t>(row[2 * k] | row[2 * k + 1] << 8);
  gpu_scenes::upload(0, 0, 480, 240, words);
  gpu_write_gp1(0x03000000);                              // display on
  gpu_write_gp1(0x05000000);                              // display area at (0, 0)
  gpu_write_gp1(0x06000000 | (608u + 320u * 8u) << 12 | 608u);  // 320 columns
  gpu_write_gp1(0x07000000 | 256u << 10 | 16u);           // 240 lines
  gpu_write_gp1(0x08000011);                              // 320 wide, 24-bit
}

bool near(const uint8_t* q, const Rgb& c) {
  return std::fabs(q[0] - c.r) <= 2 && std::fabs(q[1] - c.g) <= 2 && std::fabs(q[2] - c.b) <= 2;
}

std::string text(const uint8_t* q) {
  return std::to_string(q[0]) + " " + std::to_string(q[1]) + " " + std::to_string(q[2]);
}

class HostFmvFilter : public ScratchFolder {
 protected:
  HostFmvFilter() : ScratchFolder("host_fmv_filter") {}
  void SetUp() override {
    ScratchFolder::SetUp();
    ASSERT_NE(GlWindowEnvironment::window(), nullptr) << SDL_GetError();
    ASSERT_TRUE(GlWindowEnvironment::start_gl(1));
    present_shot_set_folder(dir_.c_str());
    present_shot_set_refused(0);
    saved_aa_ = g_video_aa, saved_fmv_ = g_video_fmv_filter;
    saved_look_ = g_title_look;
  }
  void TearDown() override {
    g_video_aa = saved_aa_, g_video_fmv_filter = saved_fmv_;
    g_title_look = saved_look_;
    psx_host_enh_reset();
    gl_renderer_set_fmv_filter(0);
    gpu_write_gp1(0x08000001);
    present_shot_set_folder(nullptr);
    ScratchFolder::TearDown();
  }
  // One host frame's present, captured as the window was composed.
  std::vector<uint8_t> host_present_frame() { return host_frame_shot(dir_, 640, 480); }
  int saved_aa_ = 1, saved_fmv_ = 0;
  PsxTitleLook saved_look_;
};

// The 640 x 480 window shows the 320-column picture twice its size:
// window column x samples texel position (x + 0.5) / 2. Column 319 lies at
// 159.75, a quarter texel before the edge between A (texel 159) and B:
// nearest A; bilinear 0.75 A + 0.25 B; bicubic, f = 0.25 over A A B B,
// (w0 + w1) A + (w2 + w3) B = 0.796875 A + 0.203125 B. Column 320 is the
// mirror image. At this whole magnification sharp bilinear holds every
// window pixel on a texel centre, as nearest does.
TEST_F(HostFmvFilter, TheHostPresentHandsTheFilterAndSmoothingOver) {
  show_movie_picture();
  struct Case {
    int aa, fmv;
    Rgb at319, at320;
  };
  const Case cases[] = {
      {1, 0, kA, kB},
      {1, 1, blend(0.75, 0.25), blend(0.25, 0.75)},
      {1, 2, kA, kB},
      {1, 3, blend(0.796875, 0.203125), blend(0.203125, 0.796875)},
      {0, 3, kA, kB},  // no smoothing: nearest whatever the filter
      {0, 1, kA, kB},
  };
  for (const Case& c : cases) {
    // The renderer starts elsewhere each time: only the host can set it.
    gl_renderer_set_fmv_filter(c.fmv == 1 ? 3 : 1);
    g_video_aa = c.aa, g_video_fmv_filter = c.fmv;
    const std::vector<uint8_t> rgb = host_present_frame();
    for (int y : {0, 240, 479}) {
      const uint8_t* q319 = &rgb[(y * 640 + 319) * 3];
      const uint8_t* q320 = &rgb[(y * 640 + 320) * 3];
      EXPECT_TRUE(near(q319, c.at319)) << "aa " << c.aa << " fmv " << c.fmv << " row " << y << ": " << text(q319);
      EXPECT_TRUE(near(q320, c.at320)) << "aa " << c.aa << " fmv " << c.fmv << " row " << y << ": " << text(q320);
    }
    EXPECT_TRUE(near(&rgb[(240 * 640 + 100) * 3], kA)) << "fmv " << c.fmv;
    EXPECT_TRUE(near(&rgb[(240 * 640 + 500) * 3], kB)) << "fmv " << c.fmv;
  }
}

// The image-filtering package's movie filter, changed during play, is in
// the renderer at once: a CPU picture presented straight after (not through
// the host present, which sets the filter itself) is filtered with it; with
// the request gone the title's filter is back.
TEST_F(HostFmvFilter, ALiveLookChangeReachesTheRenderer) {
  show_movie_picture();
  g_title_look.fmv_filter = 0;
  g_title_look.smooth = 1;
  std::vector<uint32_t> px(320 * 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) px[y * 320 + x] = x < 160 ? 0xFFF01040u : 0xFF10C8F0u;
  auto column_319 = [&] {
    EXPECT_EQ(gl_renderer_present_pixels(px.data(), 320, 240, 0, 0, 640, 480, 1), 1);
    std::vector<uint8_t> rgb(640 * 480 * 3);
    int w = 0, h = 0;
    EXPECT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h), 1);
    return std::vector<uint8_t>(rgb.begin() + (240 * 640 + 319) * 3, rgb.begin() + (240 * 640 + 320) * 3);
  };
  psx_host_enh_reset();
  psx_host_enh_request_image(-1, -1, 3);
  host_look_apply_live();
  EXPECT_EQ(g_video_fmv_filter, 3);
  std::vector<uint8_t> q = column_319();
  EXPECT_TRUE(near(q.data(), blend(0.796875, 0.203125))) << "bicubic: " << text(q.data());
  psx_host_enh_reset();
  psx_host_enh_request_image(-1, -1, 1);
  host_look_apply_live();
  q = column_319();
  EXPECT_TRUE(near(q.data(), blend(0.75, 0.25))) << "bilinear: " << text(q.data());
  psx_host_enh_reset();
  host_look_apply_live();
  EXPECT_EQ(g_video_fmv_filter, 0);
  q = column_319();
  EXPECT_TRUE(near(q.data(), kA)) << "the title's nearest: " << text(q.data());
}

}  // namespace
