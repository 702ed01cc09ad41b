// The demo as the set of two discs it is, under OpenGL in a real window
// (Mesa on a private X server), the program run in this process on an
// injected clock and driven only by key presses the X server delivers
// (XTest). No provider is registered: the built-in Dear ImGui menu attaches
// because the game has two discs. F10 opens it over the paused game with
// the sections of a two-disc game; disc 2 is chosen and inserted; the
// program on disc 1 then goes on with disc 2: its movie (blue rings) in
// the panel, then its own scene, the torus in disc 2's sea-coloured
// bricks, where disc 1 showed warm ones; and the menu's Quit game ends the
// run in order. An attach lasts as long as the process, so each test needs a
// process of its own (ctest runs each test alone).
#include <gtest/gtest.h>
#include <SDL.h>
#include <SDL_syswm.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../support/demo_data_crc.h"
#include "../support/demo_program.h"
#include "../support/sdl_events.h"
#include "../support/x_typist.h"
#include "app/disc_tray.h"
#include "app/host_deadline.h"
#include "app/host_frame.h"
#include "app/host_overlay.h"
#include "app/host_setters.h"
#include "app/host_window.h"
#include "app/menu_host.h"
#include "app/present_shot.h"
#include "menus/menu_host.h"
#include "menus/runtime_ui.h"

namespace kvu_psx {
std::mutex& lock();
KelvaneRuntimeUi* model();
}  // namespace kvu_psx

namespace fs = std::filesystem;

namespace {

UsClock s_clock;

unsigned long x11_window() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  return SDL_GetWindowWMInfo(sdl_window, &info) ? info.info.x11.window : 0;
}

// The mean colour of a box of the 320 x 240 display (RGB rows).
struct Mean {
  double r = 0, g = 0, b = 0;
};
Mean panel_mean(const std::vector<uint8_t>& rgb, int w, int x0, int y0, int x1, int y1) {
  Mean m;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      m.r += p[0], m.g += p[1], m.b += p[2];
      ++n;
    }
  if (n) m.r /= n, m.g /= n, m.b /= n;
  return m;
}

// The disc goes in on the end card, where the demo watches the drive for
// a disc change: the menu opens at the first frame that shows the card.
// The drive's lid cycle takes two seconds, after which the demo plays the
// movie of the disc now in the drive, about 30 frames. Every frame from
// the insert on is looked at for disc 2's movie; a frame well after it
// (the replay takes 150 frames at most) is kept, and the menu opens again
// to quit (or once the movie is overdue).
constexpr uint64_t kSceneFrom = 200, kCardFrom = 400, kSceneWait = 300, kAfterMovie = 200, kLimit = 1200;

// Torus pixels by the colour of their bricks: disc 1's are warm (red over
// green and blue), disc 2's sea greens and blues (green above twice the
// red). The background's gradient (red 8-48, green 16-24) and the yellow
// and white sprite are neither.
struct Bricks {
  int warm = 0, sea = 0;
};
Bricks bricks(const std::vector<uint8_t>& rgb, int w, int y0, int y1) {
  Bricks n;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      n.warm += p[0] > p[1] + 30 && p[0] > p[2] + 30;
      n.sea += p[1] > 60 && p[1] > 2 * p[0];
    }
  return n;
}

bool is_card(const Mean& m) { return std::abs(m.r - 16) < 6 && std::abs(m.g - 24) < 6 && std::abs(m.b - 64) < 8; }

struct Script {
  XKeys* keys = nullptr;
  std::vector<std::string> sections;
  std::string subtitle;
  const char* pause_reason = nullptr;
  int passes = 0, count = -1, mounted_before = -1, mounted_after = -1;
  int menu_opens = 0;
  bool shot_asked = false, quit_pressed = false;
  XTypist typist;
  std::vector<uint8_t> shown, after;  // a frame with disc 2's movie; one well after it
  int shown_w = 0, shown_h = 0;
  uint64_t card_frame = 0, scene_frame = 0, after_frame = 0, quit_frame = 0;
  Mean scene{}, card{}, after_panel{};
  Bricks first_bricks{}, after_bricks{};  // below the movie panel, on disc 1 and well after the insert
  bool after_square_green = true;
  uint64_t last_frame = 0;
} s;

void on_frame() {
  const uint64_t f = host_frame_count();
  s.last_frame = f;
  if (f == 5) s.keys->focus(x11_window());
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  const bool look = (f == kSceneFrom || f >= kCardFrom) && !s.quit_frame && host_capture_display(rgb, w, h) &&
                    w == 320 && h == 240;
  const Mean m = look ? panel_mean(rgb, w, 72, 48, 248, 130) : Mean{};
  if (look && f == kSceneFrom) {
    s.first_bricks = bricks(rgb, w, 150, 240);
  } else if (look && s.scene_frame && f == s.scene_frame + kAfterMovie) {
    s.after_frame = f;
    s.after_panel = m;
    s.after_bricks = bricks(rgb, w, 150, 240);
    const uint8_t* sq = &rgb[(static_cast<size_t>(32) * w + 32) * 3];  // the end card's first square
    s.after_square_green = sq[1] > 150 && sq[0] < 60 && sq[2] < 60;
    s.after = std::move(rgb);
  } else if (look && !s.card_frame && is_card(m)) {
    s.card_frame = f;
    s.card = m;
    s.shown_w = w, s.shown_h = h;
    s.count = psx_disc_tray_disc_count();
    s.mounted_before = psx_disc_tray_mounted_disc();
    x_press(s.keys, "F10");
  } else if (look && s.card_frame && !s.scene_frame && m.r < 60.0 && m.b > 110.0) {
    s.scene_frame = f;
    s.scene = m;
    s.shown = std::move(rgb);
    s.mounted_after = psx_disc_tray_mounted_disc();
  }
  const uint64_t due = s.scene_frame ? s.scene_frame + kAfterMovie + 1 : s.card_frame ? s.card_frame + kSceneWait : 0;
  if (due && f == due && !s.quit_frame) {
    s.quit_frame = f;
    x_press(s.keys, "F10");
  }
}

void on_pass(int loop, uint64_t pass) {
  if (loop != 4) {
    x_press(s.keys, "Escape");  // another menu: closed, so that the run goes on and the test fails
    return;
  }
  ++s.passes;
  s.typist.step(s.keys);
  if (pass != 0) return;
  ++s.menu_opens;
  if (s.menu_opens == 1) {
    s.pause_reason = psx_host_pause_reason();
    {
      std::lock_guard<std::mutex> hold(kvu_psx::lock());
      const KelvaneRuntimeUi* ui = kvu_psx::model();
      for (size_t i = 0; ui && i < kelvane_runtime_ui_section_count(ui); ++i)
        s.sections.emplace_back(kelvane_runtime_ui_section_name(ui, i));
    }
    s.shot_asked = present_shot_request("menu.png") != 0;
    // Disc, the fifth section; on its page disc 2, then Insert disc and
    // resume.
    s.typist.type({"Down", "Down", "Down", "Down", "Return", "Right", "Down", "Return"});
  } else if (s.menu_opens == 2) {
    // System, its fourth row: Quit game, asked twice.
    s.typist.type({"Down", "Down", "Return", "Down", "Down", "Down", "Return", "Return"});
    s.quit_pressed = true;
  }
}

TEST(MenusDemoSet, TheMenuInsertsDiscTwoWhoseSceneTheGameShowsAndQuitEndsTheRun) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_menus_demo_set");
  ASSERT_TRUE(win.ok()) << "no X server, keyboard or scratch folder";
  s.keys = win.keys.get();
  PsxHostClock clock{UsClock::counter, UsClock::frequency, UsClock::sleep, &s_clock};
  psx_host_clock_install(&clock);
  ASSERT_EQ(psx_menu_set_provider(nullptr), 1);
  mod_register_frame_hook(on_frame);
  pause_loop_set_observer(on_pass);
  const demoprog::Run run = demoprog::run(win.root, "\n[video]\nantialiasing = false\nrenderer = \"opengl\"\n",
                                          static_cast<int>(kLimit));
  pause_loop_set_observer(nullptr);
  psx_host_clock_install(nullptr);
  ASSERT_EQ(run.rc, 0) << run.out << run.err;
  ASSERT_NE(run.out.find("tavrun: OpenGL renderer active"), std::string::npos) << run.out << run.err;
  ASSERT_NE(run.out.find("tavrun: in-game menu ready (kelvane-ui)"), std::string::npos) << run.out << run.err;

  // F10 opened the menu of a two-disc game over the paused game.
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.mounted_before, 1);
  ASSERT_GE(s.passes, 1) << "the menu did not pause the game";
  ASSERT_NE(s.pause_reason, nullptr);
  EXPECT_STREQ(s.pause_reason, "overlay");
  const std::vector<std::string> want = {"Display", "Audio", "System", "Graphics", "Disc", "Input"};
  EXPECT_EQ(s.sections, want);
  EXPECT_TRUE(s.shot_asked);
  EXPECT_TRUE(fs::exists(win.root / "screenshots" / "menu.png"));

  // Disc 2 went in, and the game read its movie from it: the panel shows
  // disc 2's scene, dark blue rings (red about 24 of 255), where disc 1's
  // movie is a grey-balanced colour field.
  EXPECT_NE(run.out.find("tavrun: in-game menu disc 2 -> 0"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("tty: demo: disc lid opened at frame "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("tty: demo: disc changed at frame "), std::string::npos) << run.err;
  // The movie panel lies at (64, 16), 192 x 128 (the box keeps off its
  // progress bar at the bottom): before the insert the end card's dark
  // blue tiles (16, 24, 64) fill it; then disc 2's rings, dark blue and
  // blue with a white square, where disc 1's movie is a grey-balanced
  // colour field (each channel about 128 on average).
  ASSERT_NE(s.card_frame, 0u) << "the end card never showed";
  ASSERT_NE(s.scene_frame, 0u) << "disc 2's scene never showed";
  EXPECT_EQ(s.mounted_after, 2);
  EXPECT_GT(s.scene.b, 110.0) << s.scene.r << " " << s.scene.g << " " << s.scene.b;
  EXPECT_GT(s.scene_frame, s.card_frame + 100) << "the lid was open for two seconds";

  // Disc 2's DATA.BIN, read by the game from the new disc and as the image
  // holds it, then its scene: well after its movie the torus turns in sea
  // bricks below the panel's place, where disc 1 had warm ones, and neither
  // the end card's tiles nor its squares came back.
  uint32_t data_crc = 0;
  ASSERT_TRUE(demodata::crc(std::string(TAVRUN_BINARY_DIR) + "/demo/demo2.bin", &data_crc));
  char crc_line[80];
  std::snprintf(crc_line, sizeof crc_line, "tty: demo: disc DATA.BIN crc32=%08X scene at frame ", data_crc);
  EXPECT_NE(run.err.find(crc_line), std::string::npos) << crc_line << "\n" << run.err;
  EXPECT_NE(run.err.find("tty: demo: movie done "), std::string::npos) << run.err;
  EXPECT_GT(s.first_bricks.warm, 2000) << s.first_bricks.sea;
  EXPECT_EQ(s.first_bricks.sea, 0);
  ASSERT_NE(s.after_frame, 0u) << "no frame after disc 2's movie";
  EXPECT_GT(s.after_bricks.sea, 2000) << s.after_bricks.warm;
  EXPECT_EQ(s.after_bricks.warm, 0);
  EXPECT_FALSE(is_card(s.after_panel)) << s.after_panel.r << " " << s.after_panel.g << " " << s.after_panel.b;
  EXPECT_FALSE(s.after_square_green);
  // TAV_SHOT_DIR keeps the menu's and the scene's pictures for a look.
  if (const char* keep = std::getenv("TAV_SHOT_DIR")) {
    fs::copy_file(win.root / "screenshots" / "menu.png", fs::path(keep) / "demo_set_menu.png",
                  fs::copy_options::overwrite_existing);
    stbi_write_png((fs::path(keep) / "demo_set_scene.png").c_str(), 320, 240, 3, s.shown.data(), 320 * 3);
    if (!s.after.empty())
      stbi_write_png((fs::path(keep) / "demo_set_after.png").c_str(), 320, 240, 3, s.after.data(), 320 * 3);
  }

  // The second opening's Quit game ended the run through the ordered stop.
  EXPECT_TRUE(s.quit_pressed);
  EXPECT_NE(run.out.find("tavrun: stop requested (quit from the game menu)"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("tavrun: frame limit reached"), std::string::npos) << run.out;
  EXPECT_LT(s.last_frame, kLimit);
}

}  // namespace
