// Presentation on the software path, on SDL's dummy video driver: a 320 x 240
// picture shown in the 640 x 480 window equals the VRAM picture doubled
// (nearest scaling), read back through the screenshot path; a display that
// is off shows one blank frame; the destination rules for 4:3 pictures.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <string>

#include "../support/display_picture.h"
#include "../support/scratch_folder.h"
#include "app/audio.h"
#include "app/host_frame_settings.h"
#include "app/host_present.h"
#include "app/host_window.h"
#include "app/present_shot.h"
#include "app/savestate_frontend.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"

namespace {

TEST(PresentDestination, FourByThreeRules) {
  // 224 source lines at window scale 2: 1280 x 896 at y = 32 in 960 lines.
  PresentRect r = present_destination(1, 224, 2, 1280);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 32);
  EXPECT_EQ(r.w, 1280);
  EXPECT_EQ(r.h, 896);
  r = present_destination(1, 240, 1, 853);  // a 16:9 logical width
  EXPECT_EQ(r.x, (853 - 640) / 2);
  EXPECT_EQ(r.w, 640);
  EXPECT_EQ(r.h, 480);
  r = present_destination(0, 240, 1, 853);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.w, 853);
}

TEST(WindowSize, ClampToAspect) {
  struct Case {
    int want, usable_w, usable_h;
    int w, h;
  } cases[] = {
      {0, 1920, 1040, 640, 480},  // below 720 usable lines: 4 x 480 / 3
      {0, 2560, 1400, 960, 720},  // 4 x 3 x 240 / 3
      {0, 1920, 400, 533, 399},   // then the height limit
      {500, 1920, 1040, 640, 480},
      {3000, 1920, 1040, 1386, 1039},  // limited to the usable width, then the height
      {0, 0, 0, 640, 480},        // bounds unknown
  };
  for (const Case& c : cases) {
    int w = c.want, h = 0;
    window_size_for_bounds(&w, &h, 4, 3, c.usable_w, c.usable_h);
    EXPECT_EQ(w, c.w) << c.want << " " << c.usable_w << "x" << c.usable_h;
    EXPECT_EQ(h, c.h) << c.want << " " << c.usable_w << "x" << c.usable_h;
  }
}

TEST(PresentRing, KeepsTheLast4096) {
  const uint64_t base = present_ring_total();
  for (int i = 0; i < 4097; ++i) present_ring_commit(1, static_cast<uint16_t>(i), 240, 320);
  PresentRingEntry e;
  EXPECT_EQ(present_ring_get(base, &e), 0);  // 4097 presents old: gone
  ASSERT_EQ(present_ring_get(base + 1, &e), 1);
  EXPECT_EQ(e.display_width, 1);
  EXPECT_EQ(e.kind, 1);
  EXPECT_EQ(present_ring_get(base + 4097, &e), 0);
}

class SoftwarePresent : public ScratchFolder {
 protected:
  SoftwarePresent() : ScratchFolder("sw_present") {}
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    ScratchFolder::SetUp();
    present_shot_set_folder(dir_.c_str());
    show_320x240_picture([](int x, int y) { return x * 7 + y * 13; });
    host_present_reset();
    g_video_aa = 0;  // nearest scaling: each pixel exactly doubled
    ASSERT_EQ(host_window_create("present test", 0, nullptr), 0);
  }
  void TearDown() override {
    host_window_destroy();
    present_shot_set_folder(nullptr);
    ScratchFolder::TearDown();
  }
};

TEST_F(SoftwarePresent, TheWindowShowsTheVramPictureDoubled) {
  int w = 0, h = 0;
  host_window_size(&w, &h);
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  ASSERT_EQ(present_shot_request("frame.png"), 1);
  const int seq = present_shot_seq();
  EXPECT_EQ(host_frame_present(), 1);
  ASSERT_EQ(present_shot_seq(), seq + 1);
  ASSERT_EQ(present_shot_ok(), 1);
  int pw = 0, ph = 0, n = 0;
  unsigned char* px = stbi_load((dir_ + "/frame.png").c_str(), &pw, &ph, &n, 3);
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(pw, 640);
  ASSERT_EQ(ph, 480);
  EXPECT_EQ(doubled_picture_mismatches(px), 0);
  stbi_image_free(px);
  PresentRingEntry e;
  ASSERT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
  EXPECT_EQ(e.kind, 1);
  EXPECT_EQ(e.display_width, 320);
  EXPECT_EQ(e.source_height, 240);
  unlink((dir_ + "/frame.png").c_str());
}

TEST_F(SoftwarePresent, ADisabledDisplayShowsOneBlankFrame) {
  gpu_write_gp1(0x03000001);  // display off
  const uint64_t before = present_ring_total();
  EXPECT_EQ(host_frame_present(), 1);
  EXPECT_EQ(s_disabled_frame_presented, 1);
  ASSERT_EQ(present_shot_request("blank.png"), 1);
  const int seq = present_shot_seq();
  EXPECT_EQ(host_frame_present(), 1);  // nothing shown: the request waits
  EXPECT_EQ(present_shot_seq(), seq);
  EXPECT_EQ(present_ring_total(), before + 2);  // both recorded as blank
  s_force_present_after_load = 1;  // a state load shows one more
  EXPECT_EQ(host_frame_present(), 1);
  EXPECT_EQ(present_shot_seq(), seq + 1);
  int pw = 0, ph = 0, n = 0;
  unsigned char* px = stbi_load((dir_ + "/blank.png").c_str(), &pw, &ph, &n, 3);
  ASSERT_NE(px, nullptr);
  int lit = 0;
  for (int i = 0; i < pw * ph * 3; ++i) lit += px[i] != 0;
  EXPECT_EQ(lit, 0);
  stbi_image_free(px);
  unlink((dir_ + "/blank.png").c_str());
}

}  // namespace

namespace {

// The front end's after-load work: the display that was off is shown once
// more and the sound output resynchronises.
TEST_F(SoftwarePresent, AStateLoadShowsTheNextFrameAndResyncsTheSound) {
  gpu_write_gp1(0x03000001);  // display off
  EXPECT_EQ(host_frame_present(), 1);
  ASSERT_EQ(present_shot_request("after_load.png"), 1);
  const int seq = present_shot_seq();
  EXPECT_EQ(host_frame_present(), 1);
  EXPECT_EQ(present_shot_seq(), seq);  // nothing more is shown
  g_audio_cycle_resync = 0;
  psx_frontend_on_savestate_loaded();
  EXPECT_EQ(g_audio_cycle_resync, 1);
  EXPECT_EQ(s_force_present_after_load, 1);
  EXPECT_EQ(host_frame_present(), 1);
  EXPECT_EQ(present_shot_seq(), seq + 1);
  unlink((dir_ + "/after_load.png").c_str());
}

TEST_F(SoftwarePresent, FullscreenModes) {
  ASSERT_EQ(s_window_fullscreen.mode, 0);
  EXPECT_EQ(psx_window_fullscreen_set(sdl_window, 0), 0);  // already windowed: nothing changes
  EXPECT_EQ(psx_window_fullscreen_set(sdl_window, 3), -1);
  EXPECT_EQ(psx_window_fullscreen_set(nullptr, 1), -1);
  SDL_Rect bounds;
  ASSERT_EQ(SDL_GetDisplayBounds(0, &bounds), 0);
  ASSERT_EQ(psx_window_fullscreen_set(sdl_window, 1), 0);
  EXPECT_EQ(s_window_fullscreen.mode, 1);
  int w = 0, h = 0;
  host_window_size(&w, &h);
  EXPECT_EQ(w, bounds.w);
  EXPECT_EQ(h, bounds.h + 1);  // one row taller than the display
  ASSERT_EQ(psx_window_fullscreen_set(sdl_window, 0), 0);
  host_window_size(&w, &h);
  EXPECT_EQ(w, 640);  // the saved windowed geometry is back
  EXPECT_EQ(h, 480);
}

}  // namespace
