// The internal resolution while the game runs: the render scale against
// hand-worked values, and a live change under OpenGL (Mesa's llvmpipe on a
// private X server) that must reach the picture at the new size and the
// applied-resolution records, while refusals change nothing.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../support/gpu_scenes.h"
#include "../support/gl_window.h"
#include "app/debug_host_services.h"
#include "app/host_dynres.h"
#include "app/host_look.h"
#include "app/host_resolution.h"
#include "app/menu_host.h"
#include "app/session_state.h"
#include "debug/debug_video.h"
#include "gl/gl_postfx.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/sw_renderer.h"
#include "menus/menu_host.h"



namespace {

using namespace gpu_scenes;

// Hand-worked scales: ceil(lines / reference) limited by the ceiling, the
// supersampled forms, the chosen factor and the display-match cap.
TEST(RenderScale, FollowsTheCodeTheDisplayAndTheSupersamplingFactor) {
  struct Row {
    int code, ref, display, max, ss, match_max, fallback, chosen, want;
  };
  const Row rows[] = {
      {1080, 240, 0, 32, 1000, 0, 1, 0, 5},      // ceil(1080 / 240)
      {240, 240, 0, 32, 1000, 0, 1, 0, 1},       // not above the reference
      {-1, 240, 2160, 32, 1000, 0, 1, 0, 9},     // the display's 2160 lines
      {-104, 240, 0, 4, 1000, 0, 1, 0, 4},       // fixed 4x within 4
      {-108, 240, 0, 4, 1000, 0, 1, 0, 4},       // fixed 8x above 4 gives 4
      {-103, 240, 0, 32, 1000, 0, 1, 0, 3},
      {1080, 240, 0, 32, 2000, 0, 1, 0, 9},      // ceil(2160 / 240)
      {8640, 240, 0, 32, 4000, 0, 1, 0, 32},     // 144, limited by the ceiling
      {8640, 240, 0, 200, 4000, 0, 1, 0, 144},   // 34,560,000 is not above the limit
      {1, 240, 0, 2, 2500, 0, 1, 1, 3},          // chosen native: ceil(2.5), not limited
      {-102, 240, 0, 32, 1500, 0, 1, 1, 3},      // chosen fixed 2x at 1.5: ceil(3.0)
      {0, 240, 0, 32, 1500, 0, 3, 1, 5},         // chosen, no code: ceil(3 x 1.5)
      {-1, 240, 2160, 32, 1000, 1080, 1, 0, 5},  // the cap ceil(1080 / 240) wins over 9
      {-1, 240, 0, 32, 2000, 0, 1, 0, 1},        // supersampled display of 0 lines
      {-1, 240, 1080, 32, 2000, 0, 1, 0, 9},     // ceil(2160 / 240)
      {1, 240, 0, 32, 1000, 0, 1, 0, 1},
      {480, 0, 0, 32, 1000, 0, 1, 0, 2},         // reference 0 counts as 240
  };
  for (const Row& r : rows)
    EXPECT_EQ(psx_host_enh_render_scale(r.code, r.ref, r.display, r.max, r.ss, r.match_max, r.fallback, r.chosen),
              r.want)
        << "code " << r.code << " ss " << r.ss << " max " << r.max << " chosen " << r.chosen;
}

const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("resolution test"));


void prepare_software() {
  gpu_set_host_hooks(nullptr);
  gr_set_backend(0);
  gpu_init();
}

void prepare_gl() { GlWindowEnvironment::select_gl(); }

void (*scene(const char* name))() {
  for (int i = 0; i < kSceneCount; ++i)
    if (std::string(kScenes[i].name) == name) return kScenes[i].draw;
  return nullptr;
}

// The software renderer's own surface at scale k over the displayed area.
std::vector<uint32_t> software_hires(void (*draw)(), int k) {
  std::vector<uint32_t> want(static_cast<size_t>(kW) * k * kH * k);
  gpu_set_host_hooks(nullptr);
  gr_set_backend(0);
  gr_set_scale(k);
  g_prepare = prepare_software;
  draw();
  EXPECT_EQ(sw_render_display_hires(want.data(), kW * k * 4, 0, 0, kW, kH), kW * k * kH * k);
  sw_renderer_set_scale(1);
  return want;
}

// The OpenGL picture over the displayed area, which must be kW*k x kH*k.
int differing_at(const std::vector<uint32_t>& want, int k) {
  std::vector<uint32_t> got(want.size());
  int w = 0, h = 0;
  if (gl_renderer_read_display_hires(0, 0, kW, kH, got.data(), static_cast<int>(got.size()), &w, &h) !=
          kW * k * kH * k ||
      w != kW * k || h != kH * k)
    return -1;
  int n = 0;
  for (size_t i = 0; i < want.size(); ++i) n += want[i] != got[i];
  return n;
}

struct Applied {
  int code = 0, ss = 0, live = 0, failed = 0;
  bool operator==(const Applied& o) const {
    return code == o.code && ss == o.ss && live == o.live && failed == o.failed;
  }
};
Applied applied() {
  Applied a;
  psx_video_resolution_applied(&a.code, &a.ss, &a.live, &a.failed);
  return a;
}

class LiveResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GlWindowEnvironment::window(), nullptr) << "no X server or OpenGL window: " << SDL_GetError();
    // Each case is a session of its own, started as the program starts one.
    session_internal_resolution();
    g_video_renderer = 1;
    g_video_ref_lines = 240;
    g_video_match_max_lines = 0;
    g_video_ss_disable_at_lines = 0;
    g_video_internal_res = -102;
    g_video_dynres = 0;
    g_video_ss_milli = 1000;
    g_video_scale = 2;
    ASSERT_TRUE(GlWindowEnvironment::start_gl(2));
    ASSERT_EQ(gl_renderer_scale(), 2);
  }
  void TearDown() override {
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_shutdown();
    gr_set_backend(0);
  }
};

// 2x to 4x by a fixed-scale code, to 2x by a line target, to 4x by
// supersampling that target: each time the renderer runs at the new scale,
// a scene drawn afterwards equals the software renderer's surface at that
// scale, and the applied records say what runs. The boot record (the first
// snapshot) keeps its scale, and no restart is asked for.
TEST_F(LiveResolution, ALiveChangeReachesThePictureAndTheRecords) {
  PsxHostVideoSettings boot{};
  psx_video_current(&boot);
  ASSERT_EQ(boot.internal_resolution, -102);
  ASSERT_EQ(boot.render_scale, 2);
  EXPECT_TRUE((applied() == Applied{-102, 1000, 1, 0}));

  struct Step {
    int code, ss, scale;
  };
  const Step steps[] = {{-104, 1000, 4}, {480, 1000, 2}, {480, 2000, 4}};
  for (const Step& st : steps) {
    ASSERT_EQ(video_resolution_apply_live(st.code, 0, st.ss), 1) << st.code;
    EXPECT_EQ(gl_renderer_scale(), st.scale);
    EXPECT_EQ(g_video_scale, st.scale);
    EXPECT_TRUE((applied() == Applied{st.code, st.ss, 1, 0})) << st.code;
    const std::vector<uint32_t> want = software_hires(scene("textured"), st.scale);
    g_prepare = prepare_gl;
    scene("textured")();
    EXPECT_EQ(differing_at(want, st.scale), 0) << "code " << st.code << " at " << st.scale << "x";
  }
  PsxHostVideoSettings now{};
  psx_video_current(&now);
  EXPECT_EQ(now.render_scale, 2) << "the boot scale";
  EXPECT_EQ(now.internal_resolution, 480);
  EXPECT_EQ(now.supersample_milli, 2000);

  // The menus' record and the debug server's command take the same road:
  // 3x through the record, then supersampling back to 1.0 through the
  // command (480 lines: 2x). Neither needs a restart.
  PsxHostVideoSettings want = now;
  want.internal_resolution = -103;
  EXPECT_EQ(psx_video_apply_live(&want) & 0x2u, 0u);
  EXPECT_EQ(gl_renderer_scale(), 3);
  EXPECT_TRUE((applied() == Applied{-103, 2000, 1, 0}));
  unsigned restart = 99;
  int res = 0, ss = 0;
  const DebugVideoHooks* h = psx_debug_video_hooks();
  ASSERT_NE(h->video_set, nullptr);
  ASSERT_EQ(h->video_set(480, 1000, &restart, &res, &ss), 1);
  EXPECT_EQ(restart & 0x2u, 0u);
  EXPECT_EQ(res, 480);
  EXPECT_EQ(ss, 1000);
  EXPECT_EQ(gl_renderer_scale(), 2);
  int code = 0, ss_applied = 0, live = 0, failed = 0;
  h->video_applied(&code, &ss_applied, &live, &failed);
  EXPECT_EQ(code, 480);
  EXPECT_EQ(ss_applied, 1000);
  EXPECT_EQ(live, 1);
  EXPECT_EQ(failed, 0);
}

// Two sessions in one process (the player back in the lobby, then playing
// again): the second's boot record is its own first snapshot, and the
// first's failed live change and applied resolution are gone.
TEST_F(LiveResolution, ANewSessionKeepsNothingOfTheLastOnesRecords) {
  PsxHostVideoSettings boot{};
  psx_video_current(&boot);
  ASSERT_EQ(boot.render_scale, 2);
  ASSERT_EQ(video_resolution_apply_live(-104, 0, 1000), 1);
  gl_renderer_set_cpu_auth_dual(1);
  ASSERT_EQ(video_resolution_apply_live(-103, 0, 1000), 0);
  gl_renderer_set_cpu_auth_dual(0);
  ASSERT_EQ(applied().code, -104);
  ASSERT_EQ(applied().failed, 1);

  session_internal_resolution();
  g_video_internal_res = -104;
  g_video_dynres = 0;
  g_video_ss_milli = 1000;
  g_video_scale = 4;
  EXPECT_EQ(psx_video_boot(nullptr), 0) << "no boot record before the session's first snapshot";
  EXPECT_EQ(applied().failed, 0);
  PsxHostVideoSettings second{};
  psx_video_current(&second);
  EXPECT_EQ(second.render_scale, 4) << "the second session's own boot scale";
  EXPECT_TRUE((applied() == Applied{-104, 1000, 1, 0}));
  PsxHostVideoSettings rec{};
  ASSERT_EQ(psx_video_boot(&rec), 1);
  EXPECT_EQ(rec.render_scale, 4);
}

// The enhancement requests' resolution merged over the title's: a request
// code replaces the title's, its supersampling counts as chosen (native at
// 2.5 gives ceil(2.5) = 3), and without a request the title's resolution
// holds again.
TEST_F(LiveResolution, TheEnhancementRequestsReachTheRendererLive) {
  g_title_resolution = PsxTitleResolution{-104, 0, 720, 1000};
  // The package's record as a live option change leaves it: the applier
  // reads it as it is at the call.
  psx_host_enh_reset();
  psx_host_enh_request_resolution(-103);
  ASSERT_EQ(host_resolution_apply_live(), 1);
  EXPECT_EQ(gl_renderer_scale(), 3);
  EXPECT_TRUE((applied() == Applied{-103, 1000, 1, 0}));
  EXPECT_EQ(g_video_mod_supersample_chosen, 0);

  psx_host_enh_request_resolution(0);  // no code: the title's
  ASSERT_EQ(host_resolution_apply_live(), 1);
  EXPECT_EQ(gl_renderer_scale(), 4);
  EXPECT_EQ(applied().code, -104);

  psx_host_enh_request_resolution(1);
  psx_host_enh_request_resolution_options(0, 2500, 0);
  ASSERT_EQ(host_resolution_apply_live(), 1);
  EXPECT_EQ(g_video_mod_supersample_chosen, 1);
  EXPECT_EQ(gl_renderer_scale(), 3);
  EXPECT_TRUE((applied() == Applied{1, 2500, 1, 0}));

  // Nothing asked for: the title's resolution again.
  psx_host_enh_reset();
  ASSERT_EQ(host_resolution_apply_live(), 1);
  EXPECT_EQ(g_video_mod_supersample_chosen, 0);
  EXPECT_EQ(gl_renderer_scale(), 4);
  EXPECT_TRUE((applied() == Applied{-104, 1000, 1, 0}));
}

// Refusals: a code outside the table changes nothing at all; a renderer
// that cannot re-make its surfaces (dual raster here, the software
// renderer below) keeps its scale and picture, and the records mark the
// failure while the applied resolution stays.
TEST_F(LiveResolution, RefusalsLeaveTheScaleThePictureAndTheAppliedResolution) {
  PsxHostVideoSettings boot{};
  psx_video_current(&boot);
  ASSERT_EQ(video_resolution_apply_live(-102, 0, 1000), 1);
  const Applied before = applied();
  g_prepare = prepare_gl;
  scene("textured")();
  const std::vector<uint32_t> want = software_hires(scene("textured"), 2);
  g_prepare = prepare_gl;
  scene("textured")();
  ASSERT_EQ(differing_at(want, 2), 0);

  for (int bad : {-3, -100, -133, 8641, -50}) {
    EXPECT_EQ(video_resolution_apply_live(bad, 0, 1000), 0) << bad;
    EXPECT_EQ(g_video_internal_res, -102) << bad;
    EXPECT_TRUE(applied() == before) << bad;
    EXPECT_EQ(gl_renderer_scale(), 2);
  }

  gl_renderer_set_cpu_auth_dual(1);
  EXPECT_EQ(video_resolution_apply_live(-104, 0, 1000), 0);
  EXPECT_EQ(gl_renderer_scale(), 2);
  EXPECT_EQ(g_video_scale, 2);
  const Applied after = applied();
  EXPECT_EQ(after.code, before.code);
  EXPECT_EQ(after.ss, before.ss);
  EXPECT_EQ(after.live, 0);
  EXPECT_EQ(after.failed, 1);
  EXPECT_EQ(differing_at(want, 2), 0) << "the picture kept";
  gl_renderer_set_cpu_auth_dual(0);

  // The software renderer: nothing changes live.
  gl_renderer_shutdown();
  gr_set_backend(0);
  gr_set_scale(1);
  const int sw_scale = gr_scale();
  EXPECT_EQ(video_resolution_apply_live(-103, 0, 1000), 0);
  EXPECT_EQ(gr_scale(), sw_scale);
  EXPECT_EQ(applied().code, before.code);
  EXPECT_EQ(applied().live, 0);
  // The menus' record then asks for a restart.
  PsxHostVideoSettings want_rec{};
  psx_video_current(&want_rec);
  want_rec.internal_resolution = -104;
  EXPECT_EQ(psx_video_apply_live(&want_rec) & 0x2u, 0x2u);
}

// The in-game menu's dithering row: a provider posts through the host
// table, and the pause service hands the mode to the renderer (refused
// values post nothing).
const PsxMenuHost* s_menu_host = nullptr;
int fake_attach(void*, void*, void*, const PsxMenuHost* host) {
  s_menu_host = host;
  return 1;
}

TEST_F(LiveResolution, TheMenusDitheringReachesTheRenderer) {
  static const PsxMenuProvider kFake = {2, "fake", nullptr, fake_attach, nullptr, nullptr, nullptr, nullptr, nullptr, {}};
  gl_renderer_set_dithering(1);
  ASSERT_EQ(psx_menu_set_provider(&kFake), 1);
  kelvane_overlay_setup(nullptr, "", 0, 0, nullptr);
  ASSERT_EQ(menu_host_attached(), &kFake);
  ASSERT_NE(s_menu_host, nullptr);
  int v = -1;
  ASSERT_EQ(s_menu_host->session_get(14, &v), 1);
  EXPECT_EQ(v, 1);
  const struct {
    int post, accepted, mode;
  } steps[] = {{2, 1, 2}, {3, 0, 2}, {-1, 0, 2}, {0, 1, 0}, {1, 1, 1}};
  for (const auto& st : steps) {
    EXPECT_EQ(s_menu_host->session_set(14, st.post), st.accepted) << st.post;
    host_pause_service();
    EXPECT_EQ(gl_renderer_dithering(), st.mode) << st.post;
    ASSERT_EQ(s_menu_host->session_get(14, &v), 1);
    EXPECT_EQ(v, st.mode) << st.post;
  }
}

// A live enhancement change reaches the OpenGL renderer at once: the
// post-processing and dithering the packages ask for, and the title's again
// when they ask for nothing.
TEST_F(LiveResolution, ALiveLookChangeReachesTheRenderer) {
  unsetenv("PSX_DITHERING");
  unsetenv("PSX_BLOOM");
  g_title_look.dithering = 1;
  g_title_post_look = {0, 0.25f, ""};
  psx_host_enh_reset();
  psx_host_enh_request_image(-1, -1, -1);
  psx_host_enh_request_image_dithering(2);
  psx_host_enh_request_post(2, 1, 150, 0, nullptr);
  host_look_apply_live();
  EXPECT_EQ(gl_renderer_dithering(), 2);
  EXPECT_EQ(gl_renderer_post_aa(), 2);
  EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 1.5f);
  psx_host_enh_reset();
  host_look_apply_live();
  EXPECT_EQ(gl_renderer_dithering(), 1);
  EXPECT_EQ(gl_renderer_post_aa(), 0);
  EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 0.25f);
  g_title_post_look = {};
  host_look_apply_live();
}

}  // namespace
