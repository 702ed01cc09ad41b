// The launcher's own drawing of ImGui frames: how a command's triangles are
// split into runs, the atlas's white texel, and, under a private Xvfb on
// llvmpipe, the same frame drawn by ImGui's OpenGL3 back end and by ours
// read back pixel for pixel.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <iterator>
#include <vector>

#include "../support/xvfb.h"
#include "launcher/platform/launcher_gl_render.h"
#include "launcher/platform/launcher_platform.h"

namespace {

const ImVec2 kWhite(0.3125f, 0.0625f);

ImDrawVert vert(ImVec2 uv, unsigned alpha) {
  ImDrawVert v{};
  v.uv = uv;
  v.col = IM_COL32(40, 80, 120, alpha);
  return v;
}

TEST(LauncherDrawRuns, TrianglesOfOneKindShareARunInTheirOrder) {
  // 0-2 a flat fill, 3-5 its fringe (one corner clear), 6-8 a glyph, 9-11
  // a second fill, 12-14 a fill drawn with a glyph's corner.
  const std::vector<ImDrawVert> v = {
      vert(kWhite, 255), vert(kWhite, 255), vert(kWhite, 255), vert(kWhite, 255), vert(kWhite, 255),
      vert(kWhite, 0),   vert({0.5f, 0.5f}, 255), vert({0.6f, 0.5f}, 255), vert({0.6f, 0.6f}, 255),
      vert(kWhite, 255), vert(kWhite, 255), vert(kWhite, 255), vert(kWhite, 255), vert(kWhite, 255),
      vert({0.5f, 0.5f}, 255)};
  // The first fill twice (two triangles of one rectangle), then the rest.
  const std::vector<ImDrawIdx> idx = {0, 1, 2, 0, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  std::vector<LauncherDrawRun> runs;
  launcher_draw_runs(v.data(), idx.data(), static_cast<unsigned>(idx.size()), true, kWhite, &runs);
  struct Want {
    unsigned first, count;
    bool textured;
  };
  const Want want[] = {{0, 9, false}, {9, 3, true}, {12, 3, false}, {15, 3, true}};
  ASSERT_EQ(runs.size(), std::size(want));
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].first, want[i].first);
    EXPECT_EQ(runs[i].count, want[i].count);
    EXPECT_EQ(runs[i].textured, want[i].textured);
  }
  // Another texture than the atlas (or an atlas without a white texel):
  // everything is sampled, in one run.
  launcher_draw_runs(v.data(), idx.data(), static_cast<unsigned>(idx.size()), false, kWhite, &runs);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].count, 18u);
  EXPECT_TRUE(runs[0].textured);
  // A trailing partial triangle is not drawn.
  launcher_draw_runs(v.data(), idx.data(), 5, true, kWhite, &runs);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].count, 3u);
}

TEST(LauncherDrawRuns, OnlyTheCentreOfAnOpaqueWhiteTexelCounts) {
  // 16 x 8 RGBA: texel (5, 0) opaque white, (6, 0) white but clear.
  std::vector<unsigned char> px(16 * 8 * 4, 0);
  for (int k = 0; k < 4; ++k) px[(0 * 16 + 5) * 4 + k] = 255;
  for (int k = 0; k < 3; ++k) px[(0 * 16 + 6) * 4 + k] = 255;
  const struct {
    ImVec2 uv;
    bool white;
  } cases[] = {
      {{5.5f / 16, 0.5f / 8}, true},    // the centre of (5, 0)
      {{5.25f / 16, 0.5f / 8}, false},  // inside it, but a filter mixes in (4, 0)
      {{6.5f / 16, 0.5f / 8}, false},   // white, alpha 0
      {{0.5f / 16, 0.5f / 8}, false},   // clear black
      {{16.5f / 16, 0.5f / 8}, false},  // beyond the right edge
      {{-0.5f / 16, 0.5f / 8}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher_atlas_texel_white(px.data(), 16, 8, c.uv), c.white) << c.uv.x;
  EXPECT_FALSE(launcher_atlas_texel_white(nullptr, 16, 8, cases[0].uv));
  EXPECT_FALSE(launcher_atlas_texel_white(px.data(), 0, 8, cases[0].uv));
}

class LauncherGlRender : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_x = xvfb_as_display(); }
  static void TearDownTestSuite() { xvfb_end_display(s_x); }
  static Xvfb* s_x;
};
Xvfb* LauncherGlRender::s_x = nullptr;

// A frame of the kinds of drawing the launcher does: a faint vertical
// gradient under a fading glow, rounded panels with their fringes, text,
// thin translucent lines and a picture of its own texture.
void draw_scene(unsigned picture) {
  ImDrawList* bg = ImGui::GetBackgroundDrawList();
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  bg->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(size.x, size.y * 0.42f), IM_COL32(14, 17, 27, 255),
                              IM_COL32(14, 17, 27, 255), IM_COL32(19, 24, 36, 255), IM_COL32(19, 24, 36, 255));
  bg->AddRectFilledMultiColor(ImVec2(0, size.y * 0.42f), size, IM_COL32(19, 24, 36, 255), IM_COL32(19, 24, 36, 255),
                              IM_COL32(14, 17, 27, 255), IM_COL32(14, 17, 27, 255));
  bg->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(size.x, 90), IM_COL32(60, 120, 240, 25),
                              IM_COL32(60, 120, 240, 25), IM_COL32(60, 120, 240, 0), IM_COL32(60, 120, 240, 0));
  bg->AddRectFilled(ImVec2(40, 120), ImVec2(300, 260), IM_COL32(30, 36, 52, 235), 14.0f);
  bg->AddRect(ImVec2(40, 120), ImVec2(300, 260), IM_COL32(90, 140, 230, 255), 14.0f, 0, 1.5f);
  bg->AddCircleFilled(ImVec2(420, 200), 60, IM_COL32(200, 90, 70, 40), 32);
  bg->AddText(ImVec2(60, 140), IM_COL32(230, 232, 240, 255), "Vellum Tide - PLAY");
  bg->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(picture)), ImVec2(330, 280), ImVec2(394, 344));
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  for (float y = 0; y < size.y; y += 3) fg->AddRectFilled(ImVec2(0, y), ImVec2(size.x, y + 1), IM_COL32(0, 0, 0, 46));
}

std::vector<unsigned char> read_back(const LauncherGl* gl, int w, int h) {
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 4);
  gl->PixelStorei(0x0D05, 1);
  gl->ReadPixels(0, 0, w, h, 0x1908, 0x1401, px.data());
  return px;
}

TEST_F(LauncherGlRender, DrawsTheSamePixelsAsImGuisBackEnd) {
  ASSERT_TRUE(s_x && s_x->ok()) << "Xvfb did not start";
  LauncherPlatform p{};
  launcher_platform_set_hidden_window(1);
  ASSERT_TRUE(launcher_platform_open(&p, "render", 480, 360));
  launcher_platform_set_hidden_window(0);
  const LauncherGl* gl = launcher_gl();
  ASSERT_NE(gl, nullptr);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
  ASSERT_TRUE(launcher_gl_render_init());
  // A picture with a hard alpha edge: its pixels go through the textured
  // program in both drawings.
  std::vector<unsigned char> rgba(64 * 64 * 4);
  for (int i = 0; i < 64 * 64; ++i) {
    rgba[i * 4] = static_cast<unsigned char>(i * 7), rgba[i * 4 + 1] = static_cast<unsigned char>(i >> 4);
    rgba[i * 4 + 2] = 200, rgba[i * 4 + 3] = (i % 64) < 32 ? 255 : 90;
  }
  LauncherTexture picture{};
  launcher_texture_from_rgba(&picture, rgba.data(), 64, 64);
  ASSERT_NE(picture.id, 0u);

  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(static_cast<float>(p.pixel_width), static_cast<float>(p.pixel_height));
  io.DeltaTime = 1.0f / 60.0f;
  ImGui_ImplOpenGL3_NewFrame();
  ImGui::NewFrame();
  draw_scene(picture.id);
  ImGui::Render();
  std::vector<unsigned char> shots[2];
  for (int pass = 0; pass < 2; ++pass) {
    gl->Viewport(0, 0, p.pixel_width, p.pixel_height);
    gl->ClearColor(0.05f, 0.06f, 0.08f, 1.0f);
    gl->Clear(0x00004000);
    if (pass == 0)
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    else
      launcher_gl_render(ImGui::GetDrawData());
    shots[pass] = read_back(gl, p.pixel_width, p.pixel_height);
  }
  ASSERT_EQ(shots[0].size(), shots[1].size());
  size_t differing = 0, first = shots[0].size();
  for (size_t i = 0; i < shots[0].size(); ++i)
    if (shots[0][i] != shots[1][i]) {
      ++differing;
      if (first == shots[0].size()) first = i;
    }
  EXPECT_EQ(differing, 0u) << "first at pixel " << first / 4 % p.pixel_width << "," << first / 4 / p.pixel_width;
  // The scene drew something in every kind: the glow over the gradient and
  // the scanlines leave more than a handful of colours.
  std::vector<unsigned> colours;
  for (size_t i = 0; i < shots[1].size(); i += 4) {
    const unsigned c = shots[1][i] | shots[1][i + 1] << 8 | shots[1][i + 2] << 16;
    if (std::find(colours.begin(), colours.end(), c) == colours.end() && colours.size() < 64) colours.push_back(c);
  }
  EXPECT_GE(colours.size(), 64u);

  launcher_texture_free(&picture);
  launcher_gl_render_shutdown();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  launcher_platform_close(&p);
}

// The process's threads that Mesa's software rasteriser started.
int raster_threads() {
  int n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name.rfind("llvmpipe-", 0) == 0;
  }
  return n;
}

TEST_F(LauncherGlRender, TheWindowDrawsOnTheCallingThreadUnlessTheUserChoseThreads) {
  ASSERT_TRUE(s_x && s_x->ok()) << "Xvfb did not start";
  const char* kVar = "LP_NUM_THREADS";
  const char* before = std::getenv(kVar);
  const std::string saved = before ? before : "";
  const struct {
    const char* user;  // the user's setting, null: none
    int threads;
  } cases[] = {{nullptr, 0}, {"2", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user ? c.user : "unset");
    if (c.user)
      setenv(kVar, c.user, 1);
    else
      unsetenv(kVar);
    LauncherPlatform p{};
    launcher_platform_set_hidden_window(1);
    ASSERT_TRUE(launcher_platform_open(&p, "threads", 320, 240));
    launcher_platform_set_hidden_window(0);
    EXPECT_EQ(raster_threads(), c.threads);
    // The setting is the user's again once the window is open.
    const char* now = std::getenv(kVar);
    if (c.user)
      EXPECT_STREQ(now, c.user);
    else
      EXPECT_EQ(now, nullptr);
    launcher_platform_close(&p);
  }
  if (before)
    setenv(kVar, saved.c_str(), 1);
  else
    unsetenv(kVar);
}

}  // namespace
