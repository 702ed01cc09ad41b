// Player settings and packages that reach the OpenGL renderer (Mesa's
// llvmpipe on a private X server), each switched on the way the shipped
// program does it: settings.toml values through the player-settings
// application and the session's drawing settings, the bezel package's
// artwork through the host's loader and the host frame's present. Pictures
// are read back and compared with models worked from the formulas.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../support/gl_window.h"
#include "../support/host_frame_shot.h"
#include "../support/gpu_scenes.h"
#include "../support/scratch_folder.h"
#include "app/host_present.h"
#include "app/host_setters.h"
#include "app/player_settings.h"
#include "app/present_shot.h"
#include "app/session_state.h"
#include "gl/gl_postfx.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"

namespace {

const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("gl settings host test"));

using gpu_scenes::gp0;
using gpu_scenes::readback;
using gpu_scenes::upload;
using gpu_scenes::uv;
using gpu_scenes::vtx;

// settings.toml's extra player settings, applied as start-up applies them,
// then handed to the renderer as the session's bring-up does.
void apply_player_settings(const std::map<std::string, std::string>& values) {
  TavrunV4::UserSettings u;
  for (const auto& [id, v] : values) u.extra_player_settings[id] = v;
  bool keep_intro = false;
  int buffer_ms = 0;
  TavrunV4::apply_extra_player_settings(u, keep_intro, buffer_ms);
  session_apply_gl_drawing_settings();
}

const std::map<std::string, std::string> kDefaults = {{"video.texture_lod", "off"},
                                                      {"video.anisotropic_filtering", "1"},
                                                      {"video.fmv_chroma_smoothing", "false"},
                                                      {"video.texture_window_batching", "true"}};

constexpr uint16_t kLight = 0x7FFF, kDark = 0x0421;  // (31, 31, 31) and (1, 1, 1)
constexpr uint16_t kMean = 0x4210;                   // (16, 16, 16): their mean
constexpr uint32_t kPage15 = 10 | 2 << 7;            // 15-bit texels at x 640

// A fresh GPU on the renderer, drawing area the 320 x 240 frame at (0, 0)
// without an offset.
void fresh_frame() {
  GlWindowEnvironment::select_gl();
  gp0({0xE3000000, 0xE4000000 | (239u << 10) | 319u, 0xE5000000});
  gp0({0x02000000, 0x00000000, vtx(320, 240)});
}

// A raw textured quad over (x, y) .. (x + w, y + h) with texels (0, 0) ..
// (tw, th) of the 15-bit page.
void quad(int x, int y, int w, int h, int tw, int th) {
  gp0({0x2D000000, vtx(x, y), uv(0, 0, 0), vtx(x + w, y), uv(tw, 0, static_cast<int>(kPage15)), vtx(x, y + h),
       uv(0, th, 0), vtx(x + w, y + h), uv(tw, th, 0)});
}

int count(const std::vector<uint16_t>& px, uint16_t value) {
  return static_cast<int>(std::count(px.begin(), px.end(), value));
}

class HostGlSettings : public ScratchFolder {
 protected:
  HostGlSettings() : ScratchFolder("host_gl_settings") {}
  void SetUp() override {
    ScratchFolder::SetUp();
    ASSERT_NE(GlWindowEnvironment::window(), nullptr) << SDL_GetError();
    ASSERT_TRUE(GlWindowEnvironment::start_gl(1));
    apply_player_settings(kDefaults);
  }
  void TearDown() override {
    apply_player_settings(kDefaults);
    g_bezel_path.clear();
    gl_renderer_set_bezel(nullptr, 0, 0);
    SDL_SetWindowSize(GlWindowEnvironment::window(), 640, 480);
    gpu_write_gp1(0x08000001);
    present_shot_set_folder(nullptr);
    ScratchFolder::TearDown();
  }
};

// A 128 x 128 checkerboard of single texels drawn 32 x 32: four texels a
// pixel both ways. Point sampling lands on one parity everywhere (u + v
// moves by 8 from pixel to pixel), so the picture is flat light or dark;
// with the level of detail each pixel is the mean of a 4 x 4 grid one
// texel apart, eight texels of each colour: (16, 16, 16) exactly.
TEST_F(HostGlSettings, TextureLevelOfDetailAveragesAMinifiedTexture) {
  for (const char* lod : {"off", "mipmap"}) {
    auto settings = kDefaults;
    settings["video.texture_lod"] = lod;
    apply_player_settings(settings);
    fresh_frame();
    upload(640, 0, 128, 128, [](int c, int r) { return ((c + r) & 1) ? kDark : kLight; });
    quad(0, 0, 32, 32, 128, 128);
    // The pixels whose footprint stays clear of the texture's clamped edge.
    std::vector<uint16_t> inner;
    const std::vector<uint16_t> px = readback(0, 0, 32, 32);
    for (int y = 2; y < 30; ++y)
      for (int x = 2; x < 30; ++x) inner.push_back(px[y * 32 + x]);
    const int n = static_cast<int>(inner.size());
    if (std::string(lod) == "off") {
      EXPECT_EQ(count(inner, kLight) + count(inner, kDark), n) << "point sampling keeps the texels' own colours";
      EXPECT_EQ(count(inner, kMean), 0);
    } else {
      EXPECT_EQ(count(inner, kMean), n) << "every minified pixel is the checkerboard's mean";
    }
  }
}

// Stripes of single texel rows drawn 32 x 128: four texels a pixel across,
// one down. Anisotropy 1 takes a 4 x 4 box (four rows: the mean); 4 takes
// four samples along the row, which never leave the pixel's own stripe.
TEST_F(HostGlSettings, AnisotropySamplesAlongTheFootprintsLongAxis) {
  struct Case {
    const char* aniso;
    bool mean;
  };
  for (const Case c : {Case{"1", true}, Case{"4", false}, Case{"16", false}}) {
    auto settings = kDefaults;
    settings["video.texture_lod"] = "mipmap";
    settings["video.anisotropic_filtering"] = c.aniso;
    apply_player_settings(settings);
    EXPECT_EQ(gl_renderer_anisotropy(), std::atoi(c.aniso));
    fresh_frame();
    upload(640, 0, 128, 128, [](int, int r) { return (r & 1) ? kDark : kLight; });
    quad(0, 0, 32, 128, 128, 128);
    std::vector<uint16_t> inner;
    const std::vector<uint16_t> px = readback(0, 0, 32, 128);
    for (int y = 4; y < 124; ++y)
      for (int x = 2; x < 30; ++x) inner.push_back(px[y * 32 + x]);
    const int n = static_cast<int>(inner.size());
    if (c.mean) {
      EXPECT_EQ(count(inner, kMean), n) << "anisotropy " << c.aniso;
    } else {
      EXPECT_EQ(count(inner, kLight) + count(inner, kDark), n) << "anisotropy " << c.aniso;
      EXPECT_GT(count(inner, kLight), n / 4) << "both stripes show";
      EXPECT_GT(count(inner, kDark), n / 4) << "both stripes show";
    }
  }
}

// The chroma smoothing of a 24-bit picture against the formula: the luma of
// the sample's texel, Cb and Cr from the 3 x 3 tent around it (weights
// (2 - |i|)(2 - |j|) / 16, the edge texels repeated).
struct Rgb {
  double r, g, b;
};
constexpr int kPw = 4, kPh = 4;
Rgb texel(int x, int y) {
  x = std::clamp(x, 0, kPw - 1), y = std::clamp(y, 0, kPh - 1);
  return {static_cast<double>(30 + 70 * x), static_cast<double>(200 - 50 * y),
          static_cast<double>(((x + y) & 1) ? 230 : 20)};
}
Rgb chroma_model(int x, int y) {
  double cb = 0, cr = 0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) {
      const Rgb n = texel(x + i, y + j);
      const double w = (2 - std::abs(i)) * (2 - std::abs(j)) / 16.0;
      cb += w * (-0.168736 * n.r - 0.331264 * n.g + 0.5 * n.b);
      cr += w * (0.5 * n.r - 0.418688 * n.g - 0.081312 * n.b);
    }
  const Rgb t = texel(x, y);
  const double luma = 0.299 * t.r + 0.587 * t.g + 0.114 * t.b;
  auto cl = [](double v) { return std::clamp(v, 0.0, 255.0); };
  return {cl(luma + 1.402 * cr), cl(luma - 0.344136 * cb - 0.714136 * cr), cl(luma + 1.772 * cb)};
}
bool near(const uint8_t* q, const Rgb& c, double tol) {
  return std::fabs(q[0] - c.r) <= tol && std::fabs(q[1] - c.g) <= tol && std::fabs(q[2] - c.b) <= tol;
}

std::vector<uint8_t> present_picture() {
  std::vector<uint32_t> px(kPw * kPh);
  for (int y = 0; y < kPh; ++y)
    for (int x = 0; x < kPw; ++x) {
      const Rgb c = texel(x, y);
      px[y * kPw + x] = 0xFF000000u | static_cast<uint32_t>(c.r) << 16 | static_cast<uint32_t>(c.g) << 8 |
                        static_cast<uint32_t>(c.b);
    }
  EXPECT_EQ(gl_renderer_present_pixels(px.data(), kPw, kPh, 0, 0, 400, 400, 0), 1);
  std::vector<uint8_t> rgb(640 * 480 * 3);
  int w = 0, h = 0;
  EXPECT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h), 1);
  return rgb;
}

TEST_F(HostGlSettings, ChromaSmoothingBlendsTheColourOfMoviePictures) {
  struct Case {
    const char* setting;
    uint32_t display;  // GP1(08h)
    bool smoothed;
  };
  const Case cases[] = {{"false", 0x08000011, false}, {"true", 0x08000011, true}, {"true", 0x08000001, false}};
  for (const Case& c : cases) {
    auto settings = kDefaults;
    settings["video.fmv_chroma_smoothing"] = c.setting;
    apply_player_settings(settings);
    GlWindowEnvironment::select_gl();
    gpu_write_gp1(c.display);
    const uint64_t frames = gl_renderer_fmv_chroma_frames();
    const std::vector<uint8_t> rgb = present_picture();
    EXPECT_EQ(gl_renderer_fmv_chroma_frames(), frames + (c.smoothed ? 1 : 0));
    int differs = 0;
    for (int y = 0; y < kPh; ++y)
      for (int x = 0; x < kPw; ++x) {
        const uint8_t* q = &rgb[((y * 100 + 50) * 640 + x * 100 + 50) * 3];
        const Rgb want = c.smoothed ? chroma_model(x, y) : texel(x, y);
        EXPECT_TRUE(near(q, want, 2.0)) << c.setting << " texel " << x << "," << y << ": got " << int(q[0]) << " "
                                        << int(q[1]) << " " << int(q[2]) << ", want " << want.r << " " << want.g
                                        << " " << want.b;
        differs += !near(q, texel(x, y), 8.0);
      }
    if (c.smoothed) { EXPECT_GE(differs, 8) << "the smoothing shows"; }
  }
}

// Eight sprites, each under its own texture window: batched across the
// window changes they draw as one batch; with the setting off every
// change ends the batch.
TEST_F(HostGlSettings, TextureWindowBatchingDecidesTheBatches) {
  struct Case {
    const char* setting;
    uint64_t batches;
  };
  for (const Case c : {Case{"true", 1}, Case{"false", 8}}) {
    auto settings = kDefaults;
    settings["video.texture_window_batching"] = c.setting;
    apply_player_settings(settings);
    EXPECT_EQ(gl_renderer_texture_window_batching(), std::string(c.setting) == "true" ? 1 : 0);
    fresh_frame();
    upload(640, 0, 64, 64, [](int col, int row) { return static_cast<uint16_t>(1 + (col ^ row)); });
    gp0({0xE1000000 | kPage15});
    gl_renderer_sync_cpu();
    const uint64_t before = gl_renderer_batch_count();
    for (int i = 0; i < 8; ++i) {
      gp0({0xE2000000u | static_cast<uint32_t>(i + 1) << 10 | 1u});  // mask x 1, offset x i + 1
      gp0({0x65000000, vtx(i * 20, 0), uv(0, 0, 0), vtx(16, 16)});
    }
    gl_renderer_sync_cpu();
    EXPECT_EQ(gl_renderer_batch_count() - before, c.batches) << "batching " << c.setting;
  }
}

// The bezel package's artwork: loaded by the host, drawn in the bars the
// 4:3 picture leaves in an 800 x 480 window (picture 640 x 480 at x 80),
// never over the picture.
class HostBezel : public HostGlSettings {
 protected:
  // One host frame of the display, as composed.
  std::vector<uint8_t> frame() { return host_frame_shot(dir_, 800, 480); }
  void show_display() {
    SDL_SetWindowSize(GlWindowEnvironment::window(), 800, 480);
    fresh_frame();
    gp0({0x02000000 | 0x00C08040u, 0x00000000, vtx(320, 240)});  // the picture: (64, 128, 192)
    gpu_write_gp1(0x03000000);
    gpu_write_gp1(0x05000000);
    gpu_write_gp1(0x06000000 | (608u + 320u * 8u) << 12 | 608u);
    gpu_write_gp1(0x07000000 | 256u << 10 | 16u);
    gpu_write_gp1(0x08000001);
    // The X drawable takes the new size at the next swap.
    frame();
  }
  static const uint8_t* at(const std::vector<uint8_t>& rgb, int x, int y) { return &rgb[(y * 800 + x) * 3]; }
};

// Artwork of four flat quadrants (64 x 36 texels): window pixels well
// inside a quadrant's share of the window show its colour exactly.
TEST_F(HostBezel, TheArtworkFillsTheBarsAroundThePicture) {
  const uint8_t quads[4][3] = {{200, 30, 40}, {30, 200, 60}, {40, 50, 210}, {220, 200, 20}};
  std::vector<uint8_t> art(64 * 36 * 4);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t* c = quads[(y >= 18 ? 2 : 0) + (x >= 32 ? 1 : 0)];
      uint8_t* p = &art[(y * 64 + x) * 4];
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  const std::string png = dir_ + "/artwork.png";
  ASSERT_TRUE(stbi_write_png(png.c_str(), 64, 36, 4, art.data(), 64 * 4));
  show_display();
  const std::vector<uint8_t> plain = frame();
  EXPECT_TRUE(near(at(plain, 20, 40), Rgb{0, 0, 0}, 0.0)) << "no artwork: black bars";

  g_bezel_path = "artwork.png";  // relative: against the program's folder
  testing::internal::CaptureStdout();
  EXPECT_EQ(host_present_load_bezel(dir_.c_str()), 1);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("tavrun: bezel artwork 64x36 from " + png), std::string::npos) << log;
  EXPECT_EQ(gl_renderer_has_bezel(), 1);
  const std::vector<uint8_t> rgb = frame();
  struct Spot {
    int x, y, quadrant;
  };
  // Window x maps to texel x * 64 / 800, y to y * 36 / 480.
  for (const Spot s : {Spot{10, 20, 0}, Spot{70, 200, 0}, Spot{730, 30, 1}, Spot{790, 220, 1}, Spot{20, 300, 2},
                       Spot{60, 470, 2}, Spot{740, 260, 3}, Spot{795, 475, 3}}) {
    const uint8_t* c = quads[s.quadrant];
    const uint8_t* q = at(rgb, s.x, s.y);
    EXPECT_TRUE(near(q, Rgb{double(c[0]), double(c[1]), double(c[2])}, 0.0))
        << "(" << s.x << ", " << s.y << "): " << int(q[0]) << " " << int(q[1]) << " " << int(q[2]);
  }
  // The picture itself: 5-bit (8, 16, 24) widened, at its first and last
  // columns too.
  for (int x : {80, 400, 719}) EXPECT_TRUE(near(at(rgb, x, 240), Rgb{66, 132, 198}, 0.0)) << x;
}

// The artwork shipped in the bezel package, as the package's default
// resource: its night-blue field shows at the top of the left bar.
TEST_F(HostBezel, TheShippedArtworkIsDrawn) {
  g_bezel_path = std::string(TAVRUN_SOURCE_DIR) + "/assets/mods/bundled/psx.enhancement.bezel/1.0.0/artwork.png";
  show_display();
  ASSERT_EQ(host_present_load_bezel(dir_.c_str()), 1);
  const std::vector<uint8_t> rgb = frame();
  // Column 8 of 1280 above row 200 of 720 is the field: window (5, 20..120).
  for (int y : {20, 60, 120}) EXPECT_TRUE(near(at(rgb, 5, y), Rgb{14, 27, 52}, 0.0)) << y;
  for (int y : {20, 60, 120}) EXPECT_TRUE(near(at(rgb, 794, y), Rgb{14, 27, 52}, 0.0)) << y;
}

// A file that is missing, empty or no image is not loaded: the message
// names it and the bars stay black.
TEST_F(HostBezel, ArtworkThatCannotBeReadLeavesTheBarsBlack) {
  const std::string empty = dir_ + "/empty.png", text = dir_ + "/text.png";
  for (const auto& [path, body] : {std::pair<std::string, const char*>{empty, ""}, {text, "not a picture"}}) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(body, f);
    std::fclose(f);
  }
  show_display();
  for (const std::string& path : {dir_ + "/missing.png", empty, text}) {
    g_bezel_path = path;
    testing::internal::CaptureStderr();
    EXPECT_EQ(host_present_load_bezel(dir_.c_str()), 0) << path;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("tavrun: bezel artwork not loaded: " + path), std::string::npos) << log;
    EXPECT_EQ(gl_renderer_has_bezel(), 0);
    EXPECT_TRUE(near(at(frame(), 20, 40), Rgb{0, 0, 0}, 0.0)) << path;
  }
}

// The amber preset shipped in assets/shaders, chosen as the player's
// post-effect chain and handed over as the session's bring-up does: the
// picture becomes its luma (0.299, 0.587, 0.114) in amber (1, 176 / 255,
// 0). The display (66, 132, 198) has luma 119.79: (120, 83, 0).
TEST_F(HostBezel, TheShippedShaderPresetTintsThePicture) {
  const std::string preset = std::string(TAVRUN_SOURCE_DIR) + "/assets/shaders/amber-monochrome.glslp";
  show_display();
  EXPECT_TRUE(near(at(frame(), 400, 240), Rgb{66, 132, 198}, 0.0)) << "no preset: the picture as it is";
  auto settings = kDefaults;
  settings["video.post_shader"] = preset;
  apply_player_settings(settings);
  ASSERT_EQ(g_video_post_shader, preset);
  gl_renderer_set_post_shader(g_video_post_shader.c_str());
  ASSERT_EQ(gl_renderer_post_shader_loaded(), 1) << gl_renderer_post_shader_status();
  const std::vector<uint8_t> rgb = frame();
  const double luma = 0.299 * 66 + 0.587 * 132 + 0.114 * 198;
  for (int x : {100, 400, 700}) {
    const uint8_t* q = at(rgb, x, 240);
    EXPECT_TRUE(near(q, Rgb{luma, luma * 176.0 / 255.0, 0}, 1.5))
        << x << ": " << int(q[0]) << " " << int(q[1]) << " " << int(q[2]);
  }
  g_video_post_shader.clear();
  gl_renderer_set_post_shader("");
}

}  // namespace
