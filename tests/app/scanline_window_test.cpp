// The CRT scanlines as a player turns them on, under OpenGL: the game's
// file ([video] scanlines), the CRT look package chosen (the launcher
// writes the choice to mods/state.toml), the environment (PSX_SCANLINES,
// PSX_SCANLINE_STRENGTH), F6 in the game's window and the in-game menu's
// Scanlines row (the menu's host table, as the row's toggle calls it). The demo runs in a
// real window on a private X server (Mesa's llvmpipe), its window is read
// back from the server and compared with the displayed frame magnified k
// times (nearest), each window row darkened by the band's depth at that
// row, worked by hand below; with the scanlines off the window is the
// frame as it is. Each case runs in a child process of its own (the
// program's state is one per process), on an injected clock.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/demo_program.h"
#include "../support/sdl_events.h"
#include "app/host_deadline.h"
#include "app/host_frame.h"
#include "app/host_setters.h"
#include "app/menu_host.h"

namespace fs = std::filesystem;

namespace {

// The demo's scene is up from host frame 67 (black before it); the
// scanlines are switched on by F6 or the menu at kF6Frame and the window
// is compared from kFirstLook on.
constexpr uint64_t kF6Frame = 56, kFirstLook = 72, kLastLook = 80;
constexpr int kFrames = 82;

UsClock s_clock;

struct Seen {
  XKeys* keys = nullptr;
  std::string display;
  bool press_f6 = false, menu_row = false;
  int row_enabled = -1, row_set = -1;  // the menu row's answers
  std::vector<double> band;  // the expected darkening per window row within a source line
  std::vector<uint8_t> shown;
  int shown_w = 0, shown_h = 0;
  // The best look: pixels off the model by more than 2, pixels lit (the
  // comparison could fail there), and the window's size.
  long bad = -1, lit = 0;
  int w = 0, h = 0;
  int looks = 0;  // frames compared
} s;

using demoprog::x11_window;

// Window pixels the model does not match: each is the displayed frame's
// pixel under it times the band's depth at its row within the source line.
// The frame hook runs beside the present, so the window holds this frame's
// picture or the one before it: it is compared with both and the closer
// counts (a band missing or wrong misses both). Rows in the top 64 lines of a 480-line window hold the
// notices and are left out.
void compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int fw, int fh) {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  if (!x_window_rgb(s.display, x11_window(), &w, &h, &rgb) || fw <= 0 || fh <= 0) return;
  const int k = h / fh;
  if (k < 1 || w != fw * k || h != fh * k || static_cast<int>(s.band.size()) != k) return;
  long best = -1, best_lit = 0;
  for (const std::vector<uint8_t>* shown : {&a, &b}) {
    if (shown->size() != static_cast<size_t>(fw) * fh * 3) continue;
    long bad = 0, lit = 0;
    for (int y = 64 * h / 480; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* src = &(*shown)[(static_cast<size_t>(y / k) * fw + x / k) * 3];
        const unsigned char* got = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        bool off = false;
        for (int c = 0; c < 3; ++c)
          off |= std::abs(static_cast<double>(got[c]) - src[c] * s.band[y % k]) > 2.0;
        bad += off;
        lit += src[0] + src[1] + src[2] >= 192;
      }
    if (best < 0 || bad < best) best = bad, best_lit = lit;
  }
  if (best < 0) return;
  ++s.looks;
  if (s.bad < 0 || best < s.bad) s.bad = best, s.lit = best_lit, s.w = w, s.h = h;
}

// At each look the window is read and held against the frame displayed now
// and the one before it.
void on_frame() {
  const uint64_t f = host_frame_count();
  if (f == 5) s.keys->focus(x11_window());
  if (s.press_f6 && f == kF6Frame) s.keys->key("F6", true);
  if (s.press_f6 && f == kF6Frame + 1) s.keys->key("F6", false);
  if (s.menu_row && f == kF6Frame) {
    s.row_enabled = mh_session_enabled(10);
    s.row_set = mh_session_set(10, 1);
  }
  if (f + 1 < kFirstLook || f > kLastLook) return;
  std::vector<uint8_t> now;
  int w = 0, h = 0;
  if (!host_capture_display(now, w, h)) return;
  if (f >= kFirstLook && w == s.shown_w && h == s.shown_h) compare(now, s.shown, w, h);
  s.shown = std::move(now), s.shown_w = w, s.shown_h = h;
}

struct Case {
  const char* name;
  const char* video;        // [video] lines beyond the renderer
  bool package;             // the CRT look package chosen, raw screen, strength 100
  const char* scanlines;    // PSX_SCANLINES, or null
  const char* strength;     // PSX_SCANLINE_STRENGTH, or null
  bool press_f6;
  bool menu_row;
  std::vector<double> band;  // worked by hand: 1 - strength x gate x (1 - sin(pi x phase))
};

// A source line k window rows high: row r's beam phase is (r + 0.5) / k,
// the gate min(k - 1, 1) = 1 from 2x up. 2x: sin(pi / 4) = 0.70711 on both
// rows; 3x: sin(pi / 6) = 0.5 on the outer rows, sin(pi / 2) = 1 in the
// middle (no darkening).
const Case kCases[] = {
    {"off", "window_width = 960\n", false, nullptr, nullptr, false, false, {1.0, 1.0, 1.0}},
    {"game_2x_half", "scanlines = true\nscanline_strength = 0.5\n", false, nullptr, nullptr, false, false,
     {0.853553, 0.853553}},
    {"game_3x_half", "window_width = 960\nscanlines = true\nscanline_strength = 0.5\n", false, nullptr, nullptr,
     false, false, {0.75, 1.0, 0.75}},
    {"package_3x_full", "window_width = 960\n", true, nullptr, nullptr, false, false, {0.5, 1.0, 0.5}},
    {"environment_3x_quarter", "window_width = 960\n", false, "1", "0.25", false, false, {0.875, 1.0, 0.875}},
    {"environment_off_over_game", "window_width = 960\nscanlines = true\n", false, "0", nullptr, false, false,
     {1.0, 1.0, 1.0}},
    {"f6_3x_default", "window_width = 960\n", false, nullptr, nullptr, true, false, {0.75, 1.0, 0.75}},
    {"menu_row_3x_default", "window_width = 960\n", false, nullptr, nullptr, false, true, {0.75, 1.0, 0.75}},
};

demoprog::ChildReport run_child(const Case& c, const fs::path& root, const std::string& display) {
  const fs::path dir = root / c.name;
  if (c.package) {
    // The package as the program ships it, and the player's choice of it.
    fs::create_directories(dir / "mods" / "bundled");
    fs::copy(fs::path(TAVRUN_BINARY_DIR) / "mods" / "bundled" / "psx.enhancement.crt-filter",
             dir / "mods" / "bundled" / "psx.enhancement.crt-filter", fs::copy_options::recursive);
    std::ofstream(dir / "mods" / "state.toml")
        << "format_version = 2\n[[package]]\nid = \"psx.enhancement.crt-filter\"\nenabled = true\n[[feature]]\n"
           "package_id = \"psx.enhancement.crt-filter\"\nid = \"crt-filter\"\nenabled = true\n"
           "values = { screen_model = \"raw\", scanlines = \"on\", scanline_strength = \"100\" }\n";
  }
  return demoprog::run_in_child(
      root, c.name, std::string("\n[video]\nantialiasing = false\nrenderer = \"opengl\"\n") + c.video, kFrames,
      [&] {
        static XKeys keys(display);
        s.keys = &keys;
        s.display = display;
        s.press_f6 = c.press_f6;
        s.menu_row = c.menu_row;
        s.band = c.band;
        if (c.scanlines) setenv("PSX_SCANLINES", c.scanlines, 1);
        if (c.strength) setenv("PSX_SCANLINE_STRENGTH", c.strength, 1);
        static PsxHostClock clock{UsClock::counter, UsClock::frequency, UsClock::sleep, &s_clock};
        psx_host_clock_install(&clock);
        mod_register_frame_hook(on_frame);
      },
      [] {
        return std::to_string(s.bad) + " " + std::to_string(s.lit) + " " + std::to_string(s.w) + " " +
               std::to_string(s.h) + " " + std::to_string(s.looks) + " " +
               std::to_string(s.row_enabled) + " " + std::to_string(s.row_set);
      });
}

TEST(ScanlineWindow, EveryWayToTurnThemOnDrawsTheBandPerSourceLine) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_scanlines");
  ASSERT_TRUE(win.ok()) << "no X server, keyboard or scratch folder";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const demoprog::ChildReport r = run_child(c, win.root, win.x.display());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("tavrun: OpenGL renderer active"), std::string::npos) << r.out;
    long bad = -1, lit = -1;
    int w = 0, h = 0, looks = 0, row_enabled = -1, row_set = -1;
    ASSERT_EQ(std::sscanf(r.report.c_str(), "%ld %ld %d %d %d %d %d", &bad, &lit, &w, &h, &looks, &row_enabled,
                          &row_set),
              7)
        << r.report;
    if (c.menu_row) {
      EXPECT_EQ(row_enabled, 1);
      EXPECT_EQ(row_set, 1);
    }
    ASSERT_GT(looks, 0) << "the window was never compared\n" << r.out;
    EXPECT_EQ(h, 240 * static_cast<int>(c.band.size()));
    EXPECT_EQ(w, 320 * static_cast<int>(c.band.size()));
    // The picture is bright enough for a missing or wrong band to show.
    const long k = static_cast<long>(c.band.size());
    EXPECT_GT(lit, 1000 * k * k);
    EXPECT_EQ(bad, 0) << "window pixels off the model";
  }
}

}  // namespace
