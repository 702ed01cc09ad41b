// Render-pass transactions of the OpenGL renderer on llvmpipe: a pass over
// the 320 x 240 picture at (0, 0) at 2x, with writes inside and outside it;
// the expected VRAM is the one taken before the pass (the CPU copy word for
// word, the scaled colour target pixel for pixel).
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/gl_window.h"
#include "gl/gl_openxr.h"
#include "gl/gl_render_pass.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "psx_cpu.h"

namespace {

// The desktop mirror's choice is read once: the right eye.
void verify_on() {
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  setenv("PSX_VR_DESKTOP_MIRROR", "r", 1);
}
const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("render pass test", verify_on));

std::vector<uint16_t> cpu_vram() {
  gl_renderer_sync_cpu();
  return std::vector<uint16_t>(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
}
// The scaled colour target over (0, 0)-(1024, 512) at 2x.
std::vector<uint32_t> device_picture() {
  std::vector<uint32_t> px(2048 * 1024);
  int w = 0, h = 0;
  const int n = gl_renderer_read_display_hires(0, 0, 1024, 512, px.data(), static_cast<int>(px.size()), &w, &h);
  if (n != 2048 * 1024) px.clear();
  return px;
}
int differences(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n + static_cast<int>(a.size() != b.size());
}

class GlRenderPass : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GlWindowEnvironment::start_gl(2)) << "no OpenGL context on the private X server";
    gl_renderer_pass_force_refuse(0);
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_draw_offset(0, 0);
    gr_fill_rect(0, 0, 320, 240, 0x7C00);
    gr_fill_rect(400, 0, 64, 64, 0x03E0);
    gr_draw_flat_triangle(20, 20, 300, 40, 100, 200, 0x001F);
    before_cpu_ = cpu_vram();
    before_gpu_ = device_picture();
    ASSERT_FALSE(before_gpu_.empty());
  }
  void TearDown() override {
    if (gl_renderer_pass_active()) gl_renderer_stereo_end(0, 0);
    gl_renderer_pass_force_refuse(0);
  }
  // The journalled writes the call made.
  template <class F>
  uint64_t journalled(F&& write) {
    const uint64_t before = gl_renderer_pass_journaled();
    write();
    return gl_renderer_pass_journaled() - before;
  }
  void expect_vram_as_before() {
    EXPECT_EQ(differences(cpu_vram(), before_cpu_), 0) << "the CPU copy";
    EXPECT_TRUE(device_picture() == before_gpu_) << "the scaled colour target";
  }
  std::vector<uint16_t> before_cpu_;
  std::vector<uint32_t> before_gpu_;
};

// Everything a pass draws or writes, inside its rectangle or journalled
// outside it, is undone by the end; the verification agrees.
TEST_F(GlRenderPass, AnEndedPassLeavesVramAsItFoundIt) {
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
  const uint16_t words[16 * 16] = {0x1234};
  EXPECT_EQ(journalled([&] {
              gr_fill_rect(10, 10, 50, 50, 0x7FFF);
              gr_draw_flat_triangle(0, 0, 319, 0, 0, 239, 0x03FF);
              gr_fill_rect(400, 0, 32, 32, 0x7C1F);
              gr_vram_transfer_in(600, 300, 16, 16, words);
              gr_vram_write(700, 400, 0x5555);
              gr_copy_rect(0, 0, 800, 100, 64, 64);
            }),
            4u)
      << "the fill, upload, poke and copy outside the pass";
  EXPECT_EQ(gl_renderer_local_view_end(0), 0) << "a stereo pass is not a local view";
  EXPECT_EQ(gl_renderer_pass_active(), 1);
  EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
  EXPECT_EQ(gl_renderer_pass_active(), 0);
  expect_vram_as_before();
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
}

// The write gate: writes inside the rectangle go freely, the rest is
// backed up once per rectangle not yet covered. Writes wrap at VRAM's
// edges, and so does the gate: a fill from column -8 also writes columns
// 1016-1023, which are journalled.
TEST_F(GlRenderPass, TheWriteGateJournalsOnlyWritesOutsideThePass) {
  struct Case {
    const char* name;
    int x, y, w, h;
    uint64_t journalled;
  } cases[] = {
      {"inside", 20, 20, 10, 10, 0},
      {"from column -8, wrapping to column 1016", -8, 50, 16, 4, 1},
      {"from column 1020, wrapping into the pass", 1020, 60, 8, 4, 1},
      {"from row 508, wrapping into the pass", 100, 508, 8, 8, 1},
      {"outside", 500, 10, 8, 8, 1},
      {"inside what is journalled", 502, 12, 2, 2, 0},
      {"straddling the pass's edge", 316, 100, 8, 8, 1},
  };
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
  for (const Case& c : cases) EXPECT_EQ(journalled([&] { gr_fill_rect(c.x, c.y, c.w, c.h, 0x7FFF); }), c.journalled) << c.name;
  EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
  expect_vram_as_before();
}

// The 64th journalled write backs up the whole VRAM: nothing later needs
// journalling, and the roll-back still restores every word.
TEST_F(GlRenderPass, TheLastJournalEntryCoversAllOfVram) {
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
  const uint32_t leaks = gl_renderer_pass_leaks();
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(journalled([&] { gr_fill_rect(400 + (i % 8) * 64, 256 + (i / 8) * 32, 8, 8, 0x7FFF); }), 1u) << i;
  EXPECT_EQ(journalled([&] {
              gr_fill_rect(330, 0, 600, 500, 0x001F);
              gr_fill_rect(0, 300, 100, 100, 0x03E0);
            }),
            0u);
  EXPECT_EQ(gl_renderer_pass_leaks(), leaks) << "nothing refused";
  EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
  expect_vram_as_before();
  EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
}

// Begins that are refused say why and leave an open pass alone.
TEST_F(GlRenderPass, RefusedBeginsSayWhy) {
  RenderPassBackendDiag d{};
  EXPECT_EQ(gl_renderer_stereo_begin(1000, 0, 32, 16, 0), 0);
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason ? d.reason : "", "rect_range");
  ASSERT_EQ(gl_renderer_stereo_begin(1000, 0, 24, 16, 0), 1) << "1000 + 24 reaches the last column";
  gl_renderer_pass_begin_diag(&d);
  EXPECT_EQ(d.reason, nullptr);
  EXPECT_EQ(d.requested_w, 48);
  EXPECT_EQ(d.hr_scale, 2);
  EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 0);
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason ? d.reason : "", "gl_active");
  EXPECT_EQ(d.active, 1);
  EXPECT_EQ(journalled([] { gr_fill_rect(1004, 4, 4, 4, 0x7FFF); }), 0u) << "the first pass is still the open one";
  EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
  gl_renderer_pass_force_refuse(1);
  EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 0);
  gl_renderer_pass_begin_diag(&d);
  EXPECT_STREQ(d.reason ? d.reason : "", "gl_status");
  EXPECT_EQ(d.status, 2u);
  EXPECT_EQ(gl_renderer_local_view_unavailable(), 2);
  EXPECT_EQ(gl_renderer_local_pair_unavailable(), 2);
}

// A local view (dual CPU authority) kept: its drawing stays in the scaled
// target while the CPU copy is put back; a stereo pass refuses under dual
// authority.
TEST_F(GlRenderPass, AKeptLocalViewKeepsItsDrawing) {
  EXPECT_EQ(gl_renderer_local_view_unavailable(), 2) << "without dual CPU authority";
  gl_renderer_set_cpu_auth_dual(1);
  EXPECT_EQ(gl_renderer_stereo_unavailable(), 2);
  const uint64_t commits = gl_renderer_pass_local_commits();
  ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 160, 120), 1);
  gr_fill_rect(0, 0, 160, 120, 0x7FFF);
  EXPECT_EQ(gl_renderer_local_view_end(1), 1);
  EXPECT_EQ(gl_renderer_pass_local_commits(), commits + 1);
  const std::vector<uint32_t> px = device_picture();
  ASSERT_FALSE(px.empty());
  EXPECT_EQ(px[static_cast<size_t>(2 * 60) * 2048 + 2 * 80] & 0xFFFFFFu, 0xFFFFFFu) << "the view's fill is kept";
  EXPECT_EQ(px[static_cast<size_t>(2 * 60) * 2048 + 2 * 200], before_gpu_[static_cast<size_t>(2 * 60) * 2048 + 2 * 200]);
  gl_renderer_set_cpu_auth_dual(0);
}

// The backup of the last pass is reused while nothing wrote over it.
TEST_F(GlRenderPass, TheBackupIsReusedOnlyWhileItIsVrams) {
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 1), 1);
  EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
  const uint64_t reused = gl_renderer_pass_backups_reused();
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 1), 1);
  EXPECT_EQ(gl_renderer_pass_backups_reused(), reused + 1);
  EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
  // The next frame's drawing over the rectangle: the backup is stale.
  gr_fill_rect(0, 0, 32, 32, 0x7FFF);
  before_cpu_ = cpu_vram();
  before_gpu_ = device_picture();
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 1), 1);
  EXPECT_EQ(gl_renderer_pass_backups_reused(), reused + 1);
  gr_fill_rect(0, 0, 320, 240, 0);
  EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
  expect_vram_as_before();
}

}  // namespace

namespace {

// Two stereo passes over (0, 0, 64, 32) at 2x, each drawing its eye over
// the whole rectangle (red, then green): the staged pair holds them, VRAM
// is put back after each, and the pair is published or parked.
class GlStereoPair : public GlRenderPass {
 protected:
  int eye_pass(uint32_t eye, int w, uint16_t colour) {
    if (gl_renderer_stereo_begin(0, 0, w, 32, 1) != 1) return -1;
    gr_fill_rect(0, 0, w, 32, colour);
    return gl_renderer_stereo_end(eye, 1);
  }
  uint64_t published_id() {
    uint64_t d[8] = {};
    gl_renderer_stereo_diag(d);
    return d[0] ? d[1] : 0;
  }
  void TearDown() override {
    gl_renderer_stereo_reset();
    GlRenderPass::TearDown();
  }
};

TEST_F(GlStereoPair, BothEyesAreCapturedThenPublished) {
  gl_renderer_stereo_reset();
  ASSERT_EQ(eye_pass(0, 64, 0x001F), 1);
  expect_vram_as_before();
  const int32_t views[2][3] = {{-3, 0, 0}, {3, 0, 0}};
  EXPECT_EQ(gl_renderer_stereo_publish(7, 100, views), 0) << "only the left eye is staged";
  EXPECT_EQ(published_id(), 0u);
  EXPECT_EQ(eye_pass(1, 48, 0x03E0), 0) << "the right eye captured across another width";
  ASSERT_EQ(eye_pass(1, 64, 0x03E0), 1);
  expect_vram_as_before();
  // The staged pair at its own size: the left eye's 64 x 32 rows, then the
  // right eye's; the colour target holds a 5-bit field k as k << 3.
  std::vector<uint8_t> rgba(64 * 64 * 4);
  ASSERT_EQ(gl_renderer_stereo_stage_readback_pair(64, 32, rgba.data()), 1);
  int wrong = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * 64 + x) * 4];
      wrong += y < 32 ? (p[0] != 248 || p[1] != 0 || p[2] != 0) : (p[0] != 0 || p[1] != 248 || p[2] != 0);
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(gl_renderer_stereo_stage_readback_pair(2048, 32, rgba.data()), 0) << "wider than VRAM";
  ASSERT_EQ(gl_renderer_stereo_publish(7, 100, views), 1);
  uint64_t d[8] = {};
  gl_renderer_stereo_diag(d);
  EXPECT_EQ(std::vector<uint64_t>(d, d + 5), std::vector<uint64_t>({1, 7, 100, 128, 64}));
}

TEST_F(GlStereoPair, AParkedPairIsPublishedUnderItsLease) {
  gl_renderer_stereo_reset();
  ASSERT_EQ(eye_pass(0, 64, 0x001F), 1);
  ASSERT_EQ(eye_pass(1, 64, 0x03E0), 1);
  const uint64_t lease = gl_renderer_stereo_stage_park();
  ASSERT_NE(lease, 0u);
  EXPECT_EQ(gl_renderer_stereo_stage_park(), 0u) << "a lease is outstanding";
  EXPECT_EQ(gl_renderer_stereo_parked_publish(lease + 1, 9, 200, nullptr), 0) << "another lease";
  EXPECT_EQ(published_id(), 0u);
  ASSERT_EQ(gl_renderer_stereo_parked_publish(lease, 9, 200, nullptr), 1);
  EXPECT_EQ(published_id(), 9u);
  EXPECT_EQ(gl_renderer_stereo_parked_publish(lease, 9, 200, nullptr), 0) << "the lease is spent";
  // A cancelled lease publishes nothing.
  gl_renderer_stereo_stage_reset();
  ASSERT_EQ(eye_pass(0, 64, 0x001F), 1);
  ASSERT_EQ(eye_pass(1, 64, 0x03E0), 1);
  const uint64_t next = gl_renderer_stereo_stage_park();
  ASSERT_NE(next, 0u);
  EXPECT_NE(next, lease);
  gl_renderer_stereo_parked_cancel(next);
  EXPECT_EQ(gl_renderer_stereo_parked_publish(next, 11, 300, nullptr), 0);
  EXPECT_EQ(published_id(), 9u);
}

}  // namespace

namespace {

constexpr uint8_t kBlack[3] = {0, 0, 0}, kRed[3] = {255, 0, 0}, kGreen[3] = {0, 255, 0};

// A bridge that reports a running session (the desktop mirror applies).
int running_status(GlXrStatus* out) {
  *out = GlXrStatus{};
  out->compiled = out->running = 1;
  return 1;
}

// The window (640 x 480) as RGB rows, top down.
struct Window {
  std::vector<uint8_t> rgb = std::vector<uint8_t>(640 * 480 * 3);
  bool read() {
    int w = 0, h = 0;
    return gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h) && w == 640 && h == 480;
  }
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * 640 + x) * 3]; }
  bool is(int x, int y, const uint8_t* c) const {
    const uint8_t* p = at(x, y);
    return p[0] == c[0] && p[1] == c[1] && p[2] == c[2];
  }
};

// A published pair over (0, 0, 64, 32): the left eye red, the right green,
// guest cycle 1,000,000; presentations of that display show it.
class GlStereoPresent : public GlStereoPair {
 protected:
  void SetUp() override {
    GlStereoPair::SetUp();
    gl_renderer_stereo_reset();
    g_psx_vblank_cycles = 564480;
    ASSERT_EQ(eye_pass(0, 64, 0x001F), 1);
    ASSERT_EQ(eye_pass(1, 64, 0x03E0), 1);
    const int32_t views[2][3] = {{-32, 0, 0}, {32, 0, 0}};
    ASSERT_EQ(gl_renderer_stereo_publish(7, kCycle, views), 1);
    gl_renderer_stereo_stage_reset();
  }
  void TearDown() override {
    gl_renderer_set_xr_bridge(nullptr);
    GlStereoPair::TearDown();
  }
  static constexpr uint64_t kCycle = 1000000;
};

// Mode 1 in a 640 x 480 window: the 8:3 box is 640 x 240 from row 120,
// the left eye in columns 0-319 and the right in 320-639. A pair older
// than 24 vertical blanks, another display size or the mode off present
// the display as usual (its first columns are the blue fill).
TEST_F(GlStereoPresent, AFreshPairIsShownSideBySideInAnEightByThreeBox) {
  struct Case {
    const char* name;
    uint32_t mode;
    uint64_t vblanks;
    int display_w;
    bool stereo;
  } cases[] = {
      {"fresh", 1, 0, 64, true},
      {"24 vertical blanks old", 1, 24, 64, true},
      {"25 vertical blanks old", 1, 25, 64, false},
      {"another display size", 1, 0, 320, false},
      {"presentation off", 0, 0, 64, false},
  };
  const uint8_t kBlue[3] = {0, 0, 255};
  for (const Case& c : cases) {
    ASSERT_EQ(gl_renderer_stereo_set_presentation(c.mode), 1);
    psx_cycle_count = kCycle + c.vblanks * g_psx_vblank_cycles;
    uint64_t d[8] = {};
    gl_renderer_stereo_diag(d);
    const uint64_t presents = d[7];
    ASSERT_EQ(gl_renderer_present_vram(0, 0, c.display_w, 32, 0, 0, 640, 480, 0), 1) << c.name;
    Window win;
    ASSERT_TRUE(win.read());
    gl_renderer_stereo_diag(d);
    EXPECT_EQ(d[7], presents + (c.stereo ? 1 : 0)) << c.name;
    if (c.stereo) {
      EXPECT_TRUE(win.is(5, 119, kBlack) && win.is(5, 360, kBlack)) << c.name << ": the letterbox";
      EXPECT_TRUE(win.is(0, 120, kRed) && win.is(319, 359, kRed)) << c.name << ": the left eye";
      EXPECT_TRUE(win.is(320, 120, kGreen) && win.is(639, 359, kGreen)) << c.name << ": the right eye";
    } else {
      EXPECT_TRUE(win.is(2, 2, kBlue)) << c.name << ": the display itself";
    }
  }
  EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0) << "mode 2 is the local pair's";
}

// The desktop mirror's choice from PSX_VR_DESKTOP_MIRROR, and its layout:
// with a session running, "r" shows the right eye alone at its own 2:1
// (640 x 320 from row 80).
TEST_F(GlStereoPresent, TheDesktopMirrorShowsOneEyeWhileASessionRuns) {
  const struct {
    const char* value;
    int choice;
  } choices[] = {{nullptr, 1}, {"", 1}, {"0", 0}, {"0x", 0}, {"sbs", 2}, {"both", 2}, {"2", 2},
                 {"right", 3}, {"r", 3}, {"3", 3}, {"rightx", 1}, {"left", 1}};
  for (const auto& c : choices) EXPECT_EQ(xr_mirror_choice(c.value), c.choice) << (c.value ? c.value : "(unset)");
  EXPECT_EQ(xr_mirror_active(), 0) << "no session without a bridge";
  GlXrBridgeOps bridge{};
  bridge.status = running_status;
  gl_renderer_set_xr_bridge(&bridge);
  EXPECT_EQ(xr_mirror_active(), 1);
  ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
  psx_cycle_count = kCycle;
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 64, 32, 0, 0, 640, 480, 0), 1);
  Window win;
  ASSERT_TRUE(win.read());
  EXPECT_TRUE(win.is(100, 79, kBlack) && win.is(100, 400, kBlack));
  EXPECT_TRUE(win.is(0, 80, kGreen) && win.is(639, 399, kGreen) && win.is(100, 240, kGreen));
}

// Local-pair presentation: the presented window is shown twice in an 8:3
// box (640 x 240 from row 120), each half the picture at half size
// (nearest: window pixel (x, y) of a half shows (2x or 2x + 1, 2(y - 120)
// or one row below)).
TEST_F(GlStereoPresent, TheLocalPairShowsThePresentedPictureTwice) {
  ASSERT_EQ(gl_renderer_stereo_set_presentation(0), 1);
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0, 640, 480, 0), 1);
  Window plain;
  ASSERT_TRUE(plain.read());
  ASSERT_EQ(gl_renderer_local_pair_set_presentation(1), 1);
  EXPECT_EQ(gl_renderer_local_pair_presentation_active(), 1);
  uint64_t d[8] = {};
  gl_renderer_stereo_diag(d);
  EXPECT_EQ(d[0], 0u) << "turning the local pair on drops the published pair";
  ASSERT_EQ(gl_renderer_present_vram(0, 0, 320, 240, 0, 0, 640, 480, 0), 1);
  Window pair;
  ASSERT_TRUE(pair.read());
  int wrong = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool in_box = y >= 120 && y < 360;
      bool ok = !in_box && pair.is(x, y, kBlack);
      // A half-size sample lands on the edge between two source pixels:
      // either may be taken.
      for (int k = 0; in_box && k < 4 && !ok; ++k)
        ok = pair.is(x, y, plain.at(2 * (x % 320) + (k & 1), 2 * (y - 120) + (k >> 1)));
      wrong += !ok;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(gl_renderer_stereo_reset(), 1) << "the reset answers the local pair's old flag";
  EXPECT_EQ(gl_renderer_local_pair_presentation_active(), 0);
}

}  // namespace

namespace {

// The dump of published pairs: each eye and both side by side as PNG
// files named after the pair id, and the pair's capture record; the
// countdown is capped at 100 and an empty folder disarms.
TEST_F(GlStereoPair, APublishedPairIsDumpedWhenArmed) {
  char dir[] = "/tmp/stereo_dump_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  gl_renderer_stereo_reset();
  gl_renderer_stereo_dump_arm(dir, 250);
  char folder[400] = "";
  EXPECT_EQ(gl_renderer_stereo_dump_armed(folder, sizeof folder), 100);
  EXPECT_STREQ(folder, dir);
  ASSERT_EQ(eye_pass(0, 64, 0x001F), 1);
  ASSERT_EQ(eye_pass(1, 64, 0x03E0), 1);
  const int32_t views[2][3] = {{-5, 1, 2}, {5, 1, 2}};
  ASSERT_EQ(gl_renderer_stereo_publish(42, 9000, views), 1);
  EXPECT_EQ(gl_renderer_stereo_dump_armed(nullptr, 0), 99);
  // The eyes at 2x (128 x 64), a 5-bit field k read back as k << 3.
  const struct {
    const char* side;
    int w;
  } files[] = {{"left", 128}, {"right", 128}, {"sbs", 256}};
  for (const auto& f : files) {
    const std::string path = std::string(dir) + "/p000042_" + f.side + ".png";
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << path;
    EXPECT_EQ(w, f.w) << f.side;
    EXPECT_EQ(h, 64) << f.side;
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool right = f.side[0] == 'r' || (f.side[0] == 's' && x >= 128);
        const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 3;
        wrong += right ? (p[0] != 0 || p[1] != 248 || p[2] != 0) : (p[0] != 248 || p[1] != 0 || p[2] != 0);
      }
    EXPECT_EQ(wrong, 0) << f.side;
    stbi_image_free(px);
    std::remove(path.c_str());
  }
  RenderStereoCapture rec[4] = {};
  ASSERT_EQ(gl_renderer_stereo_capture_records(rec, 4), 1);
  EXPECT_EQ(rec[0].pair_id, 42u);
  EXPECT_EQ(rec[0].guest_cycle, 9000u);
  EXPECT_EQ(rec[0].width, 128u);
  EXPECT_EQ(rec[0].height, 64u);
  EXPECT_EQ(rec[0].view_offset[0][0], -5);
  EXPECT_EQ(rec[0].view_offset[1][2], 2);
  EXPECT_EQ(gl_renderer_stereo_capture_records(nullptr, 4), 0);
  gl_renderer_stereo_dump_arm("", 5);
  EXPECT_EQ(gl_renderer_stereo_dump_armed(nullptr, 0), 0);
  rmdir(dir);
}

// A local pair over a display with a wider surface (426 columns, margins
// of 53) is captured from that surface: the eye is 426 x 2 wide, its
// margins hold the surface's own drawing and its centre the pass's.
TEST_F(GlStereoPair, ALocalPairIsCapturedFromTheWideSurface) {
  gl_renderer_stereo_reset();
  gr_wide_configure(426, 53);
  ASSERT_NE(gr_wide_set_target(0), nullptr);
  gr_wide_clear(0, 0, 240, 0x03E0);  // the surface green
  gr_wide_disable_target();
  ASSERT_EQ(gl_renderer_local_pair_begin(0, 0, 320, 240, 0), 1);
  gr_fill_rect(0, 0, 320, 240, 0x001F);  // the pass draws red
  ASSERT_EQ(gl_renderer_stereo_end(0, 1), 1);
  uint64_t d[8] = {};
  gl_renderer_stereo_diag(d);
  EXPECT_EQ(d[5], 1u) << "the left eye staged";
  ASSERT_EQ(gl_renderer_local_pair_begin(0, 0, 320, 240, 0), 1);
  gr_fill_rect(0, 0, 320, 240, 0x7C00);  // the right eye's pass draws blue
  ASSERT_EQ(gl_renderer_stereo_end(1, 1), 1);
  // Both eyes at 1x: columns 0-52 and 373-425 the surface's green, 53-372
  // what each pass drew (the left's red, the right's blue).
  std::vector<uint8_t> rgba(426 * 480 * 4);
  ASSERT_EQ(gl_renderer_stereo_stage_readback_pair(426, 240, rgba.data()), 1);
  int wrong = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 426; ++x) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * 426 + x) * 4];
      const bool centre = x >= 53 && x < 373;
      const uint8_t want_r = centre && y < 240 ? 248 : 0, want_b = centre && y >= 240 ? 248 : 0;
      wrong += p[0] != want_r || p[1] != (centre ? 0 : 248) || p[2] != want_b;
    }
  EXPECT_EQ(wrong, 0);
  ASSERT_EQ(gl_renderer_stereo_publish(3, 0, nullptr), 1);
  gl_renderer_stereo_diag(d);
  EXPECT_EQ(d[3], 852u) << "eye 0's width";
  EXPECT_EQ(d[4], 480u);
  gr_wide_configure(0, 0);
}

}  // namespace

namespace {

// A stand-in OpenXR bridge: a compiled interface whose session state the
// test sets, recording what the renderer forwards; its frame end copies
// both eyes into the test's swapchain textures when asked to submit.
struct FakeBridge {
  GlXrStatus st{};
  int begins = 0, ends = 0, last_submit = -1;
  uint64_t meta_pair = 0, meta_cycle = 0;
  uint32_t tex[2] = {};
  int copied[2] = {};
  bool surface = false;  // a 1 m x 1 m white surface 1 m ahead of the left eye
  uint8_t white[4 * 4] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
};
FakeBridge* s_fake = nullptr;

GlXrBridgeOps fake_ops() {
  GlXrBridgeOps b{};
  b.status = [](GlXrStatus* out) {
    *out = s_fake->st;
    return 1;
  };
  b.enable = [](int on) { return on ? 0 : 1; };
  b.begin = [](int, int) { return ++s_fake->begins, 1; };
  b.pair_metadata = [](uint64_t id, uint64_t cycle) { s_fake->meta_pair = id, s_fake->meta_cycle = cycle; };
  b.end = [](int submit, GlXrCopyEye copy) {
    ++s_fake->ends;
    s_fake->last_submit = submit;
    if (submit)
      for (uint32_t e = 0; e < 2; ++e) s_fake->copied[e] = copy(e, s_fake->tex[e], 128, 64);
    return 1;
  };
  b.surface_get = [](uint32_t eye, uint32_t* w, uint32_t* h, const void** px, float pos[3], float q[4], float* wm,
                     float* hm) {
    if (!s_fake->surface || eye != 0) return 0;
    *w = *h = 2, *px = s_fake->white;
    pos[0] = pos[1] = 0, pos[2] = -1;
    q[0] = q[1] = q[2] = 0, q[3] = 1;
    *wm = *hm = 1;
    return 1;
  };
  return b;
}

// The test's own GL entry points for the swapchain textures.
struct TestGl {
  PFNGLGENTEXTURESPROC GenTextures;
  PFNGLBINDTEXTUREPROC BindTexture;
  PFNGLTEXIMAGE2DPROC TexImage2D;
  PFNGLDELETETEXTURESPROC DeleteTextures;
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
  PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
  PFNGLREADPIXELSPROC ReadPixels;
  PFNGLPIXELSTOREIPROC PixelStorei;
  void load() {
    const auto f = [](const char* n) { return SDL_GL_GetProcAddress(n); };
    GenTextures = reinterpret_cast<PFNGLGENTEXTURESPROC>(f("glGenTextures"));
    BindTexture = reinterpret_cast<PFNGLBINDTEXTUREPROC>(f("glBindTexture"));
    TexImage2D = reinterpret_cast<PFNGLTEXIMAGE2DPROC>(f("glTexImage2D"));
    DeleteTextures = reinterpret_cast<PFNGLDELETETEXTURESPROC>(f("glDeleteTextures"));
    GenFramebuffers = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(f("glGenFramebuffers"));
    BindFramebuffer = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(f("glBindFramebuffer"));
    FramebufferTexture2D = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(f("glFramebufferTexture2D"));
    DeleteFramebuffers = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(f("glDeleteFramebuffers"));
    ReadPixels = reinterpret_cast<PFNGLREADPIXELSPROC>(f("glReadPixels"));
    PixelStorei = reinterpret_cast<PFNGLPIXELSTOREIPROC>(f("glPixelStorei"));
  }
  uint32_t texture(GLenum internal) {
    GLuint t = 0;
    GenTextures(1, &t);
    BindTexture(GL_TEXTURE_2D, t);
    TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), 128, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    BindTexture(GL_TEXTURE_2D, 0);
    return t;
  }
  std::vector<uint8_t> read(uint32_t tex) {
    std::vector<uint8_t> px(128 * 64 * 4);
    GLuint fbo = 0;
    GenFramebuffers(1, &fbo);
    BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    PixelStorei(GL_PACK_ALIGNMENT, 1);
    ReadPixels(0, 0, 128, 64, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    PixelStorei(GL_PACK_ALIGNMENT, 4);
    BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    DeleteFramebuffers(1, &fbo);
    return px;
  }
};

// sRGB-encoded byte k as linear light, in bytes (the conversion's model).
int linear_byte(int k) {
  const double c = k / 255.0;
  return static_cast<int>(std::lround(255.0 * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4))));
}

class GlOpenXr : public GlStereoPresent {
 protected:
  void SetUp() override {
    GlStereoPresent::SetUp();
    s_fake = &fake_;
    fake_.st.compiled = 1;
    fake_.st.swapchain_format = GL_RGBA8;
    for (int e = 0; e < 2; ++e) fake_.st.eye_fov[e][0] = fake_.st.eye_fov[e][3] = -0.785398163f;
    for (int e = 0; e < 2; ++e) fake_.st.eye_fov[e][1] = fake_.st.eye_fov[e][2] = 0.785398163f;
    ops_ = fake_ops();
    gl_renderer_set_xr_bridge(&ops_);
    gl_.load();
  }
  void TearDown() override {
    fake_.st = GlXrStatus{};
    fake_.st.compiled = 1;
    EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 1);
    for (uint32_t& t : fake_.tex)
      if (t) gl_.DeleteTextures(1, &t);
    GlStereoPresent::TearDown();
    s_fake = nullptr;
  }
  FakeBridge fake_;
  GlXrBridgeOps ops_{};
  TestGl gl_{};
};

// The gates in front of the bridge: a begin outside 1..1024 x 1..512, an
// open pass or an enabled native surface never reaches it; enabling is
// refused while a frame or a pass is open.
TEST_F(GlOpenXr, TheGatesKeepCallsFromTheBridge) {
  const struct {
    int w, h;
    int answer;
  } begins[] = {{1025, 240, 0}, {0, 240, 0}, {320, 513, 0}, {1024, 512, 1}, {1, 1, 1}};
  for (const auto& b : begins) {
    const int before = fake_.begins;
    EXPECT_EQ(psx_mod_openxr_begin(b.w, b.h), b.answer) << b.w << "x" << b.h;
    EXPECT_EQ(fake_.begins - before, b.answer) << b.w << "x" << b.h;
  }
  EXPECT_EQ(psx_mod_openxr_enable(0), 1);
  EXPECT_EQ(psx_mod_openxr_enable(1), 0) << "the bridge refuses";
  fake_.st.frame_open = 1;
  EXPECT_EQ(psx_mod_openxr_enable(0), 0) << "a frame is open";
  fake_.st.frame_open = 0;
  ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 64, 32, 1), 1);
  EXPECT_EQ(psx_mod_openxr_enable(0), 0) << "a pass is open";
  EXPECT_EQ(psx_mod_openxr_begin(320, 240), 0);
  EXPECT_EQ(psx_mod_openxr_quad(2, 1, 1), 0);
  EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
  // The native surface: its ranges, and 0 switching it off.
  const struct {
    double d, w, u;
    int answer, enabled;
  } natives[] = {{0.2, 1, 100, 0, 0},  {2, 1, 100, 1, 1},    {0, 0, 0, 1, 0},   {20.5, 1, 100, 0, 0},
                 {2, 0, 100, 0, 0},    {2, 10.5, 100, 0, 0}, {2, 1, 0.5, 0, 0}, {2, 1, 70000, 0, 0},
                 {NAN, 1, 100, 0, 0},  {2, INFINITY, 1, 0, 0}};
  for (const auto& n : natives) {
    psx_mod_openxr_native_surface(0, 0, 0);
    EXPECT_EQ(psx_mod_openxr_native_surface(n.d, n.w, n.u), n.answer) << n.d << " " << n.w << " " << n.u;
    EXPECT_EQ(gl_renderer_xr_native_surface(nullptr, nullptr, nullptr), n.enabled) << n.d << " " << n.w;
  }
  ASSERT_EQ(psx_mod_openxr_native_surface(2, 1, 100), 1);
  EXPECT_EQ(psx_mod_openxr_begin(320, 240), 0) << "the native surface is shown instead";
  fake_.st.compiled = 0;
  EXPECT_EQ(psx_mod_openxr_native_surface(0, 0, 0), 0) << "no interface compiled";
}

// A frame submits only a pair published after its begin; the submitted
// eyes reach the swapchain images converted to linear light (red 248 and
// green 248 as 239), the left with its mod surface (white over the middle
// half of each axis at a 90-degree field of view).
TEST_F(GlOpenXr, AFrameSubmitsOnlyAPairPublishedAfterItsBegin) {
  fake_.tex[0] = gl_.texture(GL_RGBA8);
  fake_.tex[1] = gl_.texture(GL_RGBA8);
  ASSERT_EQ(psx_mod_openxr_begin(64, 32), 1);
  EXPECT_EQ(psx_mod_openxr_end(1), 1);
  EXPECT_EQ(fake_.last_submit, 0) << "pair 7 was current at the begin";
  ASSERT_EQ(psx_mod_openxr_begin(64, 32), 1);
  ASSERT_EQ(eye_pass(0, 64, 0x001F), 1);
  ASSERT_EQ(eye_pass(1, 64, 0x03E0), 1);
  ASSERT_EQ(gl_renderer_stereo_publish(8, kCycle + 10, nullptr), 1);
  fake_.surface = true;
  EXPECT_EQ(psx_mod_openxr_end(0), 1);
  EXPECT_EQ(fake_.last_submit, 0) << "not asked to submit";
  ASSERT_EQ(psx_mod_openxr_end(1), 1);
  EXPECT_EQ(fake_.last_submit, 1);
  EXPECT_EQ(fake_.meta_pair, 8u);
  EXPECT_EQ(fake_.meta_cycle, kCycle + 10);
  EXPECT_EQ(fake_.copied[0], 1);
  EXPECT_EQ(fake_.copied[1], 1);
  const int k = linear_byte(248);
  const auto near = [](int a, int b) { return a >= b - 1 && a <= b + 1; };
  const std::vector<uint8_t> left = gl_.read(fake_.tex[0]), right = gl_.read(fake_.tex[1]);
  int wrong_left = 0, wrong_right = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) {
      const uint8_t* l = &left[(static_cast<size_t>(y) * 128 + x) * 4];
      const uint8_t* r = &right[(static_cast<size_t>(y) * 128 + x) * 4];
      wrong_right += !near(r[0], 0) || !near(r[1], k) || !near(r[2], 0);
      // Skip the surface's edge pixels, which its filtering blends.
      const bool inside = x > 33 && x < 94 && y > 17 && y < 46, outside = x < 30 || x > 97 || y < 14 || y > 49;
      if (inside) wrong_left += !near(l[0], 255) || !near(l[1], 255) || !near(l[2], 255);
      if (outside) wrong_left += !near(l[0], k) || !near(l[1], 0) || !near(l[2], 0);
    }
  EXPECT_EQ(wrong_left, 0);
  EXPECT_EQ(wrong_right, 0);
}

// An sRGB swapchain takes the eye as it is (a blit, no conversion).
TEST_F(GlOpenXr, AnSrgbSwapchainTakesTheEyeAsItIs) {
  fake_.st.swapchain_format = GL_SRGB8_ALPHA8;
  fake_.tex[0] = gl_.texture(GL_SRGB8_ALPHA8);
  fake_.tex[1] = gl_.texture(GL_SRGB8_ALPHA8);
  ASSERT_EQ(psx_mod_openxr_begin(64, 32), 1);
  ASSERT_EQ(eye_pass(0, 64, 0x001F), 1);
  ASSERT_EQ(eye_pass(1, 64, 0x03E0), 1);
  ASSERT_EQ(gl_renderer_stereo_publish(9, kCycle, nullptr), 1);
  ASSERT_EQ(psx_mod_openxr_end(1), 1);
  const std::vector<uint8_t> left = gl_.read(fake_.tex[0]);
  EXPECT_EQ(left[0], 248);
  EXPECT_EQ(left[1], 0);
  EXPECT_EQ(left[(64 * 128 - 1) * 4], 248);
}

}  // namespace

namespace {

// The side-by-side box in other windows: 1280 x 720 letterboxes it to
// 1280 x 480 from row 120; 1280 x 400 pillarboxes it to 1066 x 400 from
// column 107 (400 x 8 / 3 = 1066, (1280 - 1066) / 2 = 107).
TEST_F(GlStereoPresent, TheBoxFollowsTheWindowsShape) {
  SDL_Window* win = GlWindowEnvironment::window();
  ASSERT_NE(win, nullptr);
  const struct {
    int ww, wh;
    int x, y, w, h;
  } cases[] = {{1280, 720, 0, 120, 1280, 480}, {1280, 400, 107, 0, 1066, 400}};
  ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
  for (const auto& c : cases) {
    SDL_SetWindowSize(win, c.ww, c.wh);
    // The window's buffers follow the new size after a swap.
    SDL_PumpEvents();
    gl_renderer_swap();
    int ww = 0, wh = 0;
    gl_renderer_window_size(&ww, &wh);
    if (ww != c.ww || wh != c.wh) {
      SDL_SetWindowSize(win, 640, 480);
      SDL_PumpEvents();
      gl_renderer_swap();
      GTEST_SKIP() << "the X server kept the window at " << ww << "x" << wh;
    }
    psx_cycle_count = kCycle;
    ASSERT_EQ(gl_renderer_present_vram(0, 0, 64, 32, 0, 0, ww, wh, 0), 1);
    std::vector<uint8_t> rgb(static_cast<size_t>(ww) * wh * 3);
    ASSERT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), nullptr, nullptr), 1);
    const auto is = [&](int x, int y, const uint8_t* k) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * ww + x) * 3];
      return p[0] == k[0] && p[1] == k[1] && p[2] == k[2];
    };
    const int half = c.w / 2;
    EXPECT_TRUE(is(c.x, c.y, kRed) && is(c.x + half - 1, c.y + c.h - 1, kRed)) << c.ww << "x" << c.wh;
    EXPECT_TRUE(is(c.x + half, c.y, kGreen) && is(c.x + c.w - 1, c.y + c.h - 1, kGreen)) << c.ww << "x" << c.wh;
    if (c.x > 0) { EXPECT_TRUE(is(c.x - 1, c.y, kBlack) && is(c.x + c.w, c.y, kBlack)) << c.ww << "x" << c.wh; }
    if (c.y > 0) { EXPECT_TRUE(is(c.x, c.y - 1, kBlack) && is(c.x, c.y + c.h, kBlack)) << c.ww << "x" << c.wh; }
  }
  SDL_SetWindowSize(win, 640, 480);
  SDL_PumpEvents();
  gl_renderer_swap();
}

}  // namespace
