// Rewind as the player switches it on: the Rewind package ticked (the
// launcher writes the choice to mods/state.toml), the rewind keys of an
// older settings.toml, or the package's tick clicked in the launcher's
// window before PLAY; then F8 in the game's window opens the rewind strip
// over the held picture, with the snapshots taken so far; without the
// package F8 says "Rewind is off — enable it in Settings", the dash drawn
// as a dash. The demo in a real window on a private X server (Mesa's
// llvmpipe for OpenGL, lavapipe for Vulkan), real key presses and clicks
// (XTest), the window read back from the server. Each case runs in a child
// process of its own (the program's state is one per process), on an
// injected clock.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../support/demo_program.h"
#include "../support/sdl_events.h"
#include "../support/x_typist.h"
#include "app/host_deadline.h"
#include "app/launcher_bridge.h"
#include "app/host_frame.h"
#include "app/host_setters.h"
#include "app/menu_host.h"
#include "base/font8x8.h"
#include "launcher/launcher_entry.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/ui/launcher_backend.h"
#include "menus/host_osd.h"
#include "saves/rewind.h"
#include "../support/x_clicker.h"

namespace fs = std::filesystem;

namespace {

const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr uint64_t kF8Frame = 100;
constexpr int kFrames = 160;
constexpr uint32_t kGold = 0xFFD24D;  // the strip's title colour
const char* const kOffNotice = "Rewind is off \xE2\x80\x94 enable it in Settings";

UsClock s_clock;

struct Seen {
  XKeys* keys = nullptr;
  std::string display;
  long passes = 0;         // of the rewind loop
  long snaps = -1;         // snapshots the strip offered
  long gold = -1;          // title pixels the window showed
  long notice_bad = -1;    // pixels of the off notice the window did not show
  long notice_width = -1;  // the notice image's width
} s;

using demoprog::x11_window;

bool window_rgb(int* w, int* h, std::vector<unsigned char>* rgb) {
  return x_window_rgb(s.display, x11_window(), w, h, rgb);
}

// The strip's "REWIND" at (12, 8) of the 640 x 176 strip, the strip fully
// raised at the foot of the window, centred across it at the largest whole
// multiple of its width that the window holds (1 in a window narrower than
// twice the strip): its gold pixels the window shows, counted in the
// multiple's squares, against the glyphs' own ink.
constexpr int kStripW = 640, kStripH = 176;
int strip_multiple(int w) { return w / kStripW > 1 ? w / kStripW : 1; }
long strip_title_gold() {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  if (!window_rgb(&w, &h, &rgb)) return -1;
  const int k = strip_multiple(w);
  if (h < kStripH * k) return -1;
  const int x0 = (w - kStripW * k) / 2 + 12 * k, y0 = h - kStripH * k + 8 * k;
  long n = 0;
  for (int y = y0; y < y0 + 8 * k; ++y)
    for (int x = x0 < 0 ? 0 : x0; x < x0 + 48 * k && x < w; ++x) {
      const unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      const uint32_t c = static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
      n += c == kGold;
    }
  return n / (k * k);
}

long rewind_ink() {
  long n = 0;
  for (const char* c = "REWIND"; *c; ++c)
    for (int r = 0; r < 8; ++r) n += __builtin_popcount(font8x8_glyph(static_cast<unsigned char>(*c))[r]);
  return n;
}

void on_frame() {
  const uint64_t f = host_frame_count();
  if (f == 5) s.keys->focus(x11_window());
  if (f == kF8Frame) s.keys->key("F8", true);
  if (f == kF8Frame + 1) s.keys->key("F8", false);
  const uint32_t* px = nullptr;
  int nw = 0, nh = 0;
  if (f > kF8Frame && std::string(host_osd_message()) == kOffNotice && host_osd_image(&px, &nw, &nh)) {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    const long bad = window_rgb(&w, &h, &rgb) ? demoprog::notice_mismatches(rgb, w, h, 2) : -1;
    s.notice_width = nw;
    if (bad >= 0 && (s.notice_bad < 0 || bad < s.notice_bad)) s.notice_bad = bad;
  }
}

// The rewind loop: once the strip has slid up (180 ms of the injected
// clock, which each pass's wait moves on), the window is read and F8
// closes the strip.
void on_pass(int loop, uint64_t pass) {
  if (loop != 3) return;
  ++s.passes;
  // The frame that would release F8 does not come while the strip holds
  // the game: the loop releases it.
  if (pass == 0) s.keys->key("F8", false);
  if (pass == 60) {
    s.snaps = psx_rewind_snap_count();
    s.gold = strip_title_gold();
    x_press(s.keys, "F8");  // closes the strip again
  }
}

// How the player chose rewind for the game.
enum class Choice {
  kNone,
  kStateFile,     // the package ticked, as the launcher stores it in mods/state.toml
  kSettingsFile,  // [video] rewind, rewind_depth and rewind_interval of settings.toml
  kLauncher,      // the package's tick clicked in the launcher's window, then PLAY
};

// The launcher's window as the program opens it on the server's screen
// (992 x 736): the dashboard's Settings button, on the General tab the
// Rewind package's Enabled tick (the System card), and PLAY. Each click is
// the X server's, asked for by the script's "text:" marks.
const std::pair<const char*, std::pair<int, int>> kLauncherPlaces[] = {
    {"settings", {796, 47}}, {"rewind", {254, 544}}, {"play", {862, 673}}};
const char* const kLauncherScript =
    "wait:10;shot:{dir}/dash.png;text:settings;wait:8;shot:{dir}/general.png;text:rewind;wait:6;"
    "shot:{dir}/ticked.png;text:play;wait:60;quit";

XClicker s_clicker;

// The first frame of the launcher's window: its clicks are watched for.
void on_launcher_frame(void*, LauncherModel*, LauncherPlatform* p, int) {
  if (s_clicker.window || !p->window) return;
  if (!s_clicker.open()) _exit(94);
  s_clicker.watch(p->window);
}

const AppLauncherOps kLauncher = {kelvane_launcher_run_window, kelvane_launcher_set_preserve_sdl, nullptr, nullptr};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

demoprog::ChildReport run_child(const std::string& name, const std::string& renderer, Choice choice,
                                const fs::path& root, const std::string& display) {
  const fs::path dir = root / name;
  // The package as the program ships it, and the player's choice of it.
  fs::create_directories(dir / "mods" / "bundled");
  fs::copy(fs::path(TAVRUN_BINARY_DIR) / "mods" / "bundled" / "psx.feature.rewind",
           dir / "mods" / "bundled" / "psx.feature.rewind", fs::copy_options::recursive);
  if (choice == Choice::kStateFile)
    std::ofstream(dir / "mods" / "state.toml")
        << "format_version = 2\n[[package]]\nid = \"psx.feature.rewind\"\nenabled = true\n[[feature]]\n"
           "package_id = \"psx.feature.rewind\"\nid = \"rewind\"\nenabled = true\n"
           "values = { interval = \"8\", buffer = \"100\" }\n";
  if (choice == Choice::kSettingsFile)
    std::ofstream(dir / "settings.toml") << "[video]\nrewind = true\nrewind_depth = 100\nrewind_interval = 8\n";
  const bool launcher = choice == Choice::kLauncher;
  return demoprog::run_in_child(
      root, name, "\n[video]\nantialiasing = false\nrenderer = \"" + renderer + "\"\n", kFrames,
      [&] {
        static XKeys keys(display);
        s.keys = &keys;
        s.display = display;
        if (renderer == "vulkan") setenv("VK_ICD_FILENAMES", kIcd, 1);
        static PsxHostClock clock{UsClock::counter, UsClock::frequency, UsClock::sleep, &s_clock};
        psx_host_clock_install(&clock);
        mod_register_frame_hook(on_frame);
        pause_loop_set_observer(on_pass);
        if (launcher) {
          unsetenv("PSX_NO_LAUNCHER");
          app_launcher_install(&kLauncher);
          for (const auto& [place, at] : kLauncherPlaces) s_clicker.places[place] = at;
          kelvane_launcher_set_host_frame_hook(on_launcher_frame, nullptr);
          setenv("DAV_SCRIPT", replace_all(kLauncherScript, "{dir}", dir.string()).c_str(), 1);
        }
      },
      [] {
        return std::to_string(s.passes) + " " + std::to_string(s.snaps) + " " + std::to_string(s.gold) + " " +
               std::to_string(s.notice_bad) + " " + std::to_string(s.notice_width);
      },
      launcher);
}

struct Report {
  long passes = -1, snaps = -1, gold = -1, notice_bad = -1, notice_width = -1;
};
Report parse(const demoprog::ChildReport& c) {
  Report r;
  std::sscanf(c.report.c_str(), "%ld %ld %ld %ld %ld", &r.passes, &r.snaps, &r.gold, &r.notice_bad, &r.notice_width);
  return r;
}

// The package chosen: start-up makes the ring with the package's interval
// and depth, and F8 opens the strip, its title in gold at the window's
// foot, under every renderer.
TEST(RewindWindow, ThePackageChosenForTheGameMakesF8OpenTheStrip) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_rewind_window");
  ASSERT_TRUE(win.ok()) << "no X server, keyboard or scratch folder";
  for (const char* renderer : {"software", "opengl", "vulkan"}) {
    SCOPED_TRACE(renderer);
    if (std::string(renderer) == "vulkan" && !fs::exists(kIcd)) {
      if (std::getenv("CI")) ADD_FAILURE() << "lavapipe is missing in CI";
      continue;
    }
    const demoprog::ChildReport c =
        run_child(std::string("on_") + renderer, renderer, Choice::kStateFile, win.root, win.x.display());
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("tavrun: rewind on (interval=8 fmv=4 depth=100"), std::string::npos) << c.out;
    const Report r = parse(c);
    ASSERT_GT(r.passes, 60) << "F8 did not open the strip\n" << c.out;
    // About one snapshot every 8 frames of the 100 before F8.
    EXPECT_GE(r.snaps, 10);
    EXPECT_LE(r.snaps, 13);
    EXPECT_EQ(r.gold, rewind_ink()) << "the window does not show the strip's title";
  }
}

// Rewind chosen in the other ways a player chooses it: the older
// settings.toml's rewind keys (carried into the package on start), and the
// package's tick clicked in the launcher's window with PLAY after it. F8
// opens the strip as above.
struct Way {
  const char* name;
  Choice choice;
  const char* renderer;
  const char* started;  // the line the run logs for the ring it made
  long snaps_min, snaps_max;  // about one snapshot each interval of the 100 frames before F8
};
const Way kWays[] = {
    {"settings_file", Choice::kSettingsFile, "vulkan", "tavrun: rewind on (interval=8 fmv=4 depth=100", 10, 13},
    {"launcher", Choice::kLauncher, "opengl", "tavrun: rewind on (interval=15 fmv=4 depth=50", 5, 8},
};

TEST(RewindWindow, EachWayOfChoosingItMakesF8OpenTheStrip) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_rewind_window_ways");
  ASSERT_TRUE(win.ok()) << "no X server, keyboard or scratch folder";
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    std::string renderer = way.renderer;
    if (renderer == "vulkan" && !fs::exists(kIcd)) {
      if (std::getenv("CI")) ADD_FAILURE() << "lavapipe is missing in CI";
      renderer = "opengl";
    }
    const demoprog::ChildReport c = run_child(way.name, renderer, way.choice, win.root, win.x.display());
    if (const char* keep = std::getenv("TAV_SHOT_DIR"))
      for (const char* png : {"dash.png", "general.png", "ticked.png"})
        if (fs::exists(win.root / way.name / png))
          fs::copy_file(win.root / way.name / png, fs::path(keep) / (std::string(way.name) + "_" + png),
                        fs::copy_options::overwrite_existing);
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_NE(c.out.find(way.started), std::string::npos) << c.out;
    const Report r = parse(c);
    ASSERT_GT(r.passes, 60) << "F8 did not open the strip\n" << c.out;
    EXPECT_GE(r.snaps, way.snaps_min);
    EXPECT_LE(r.snaps, way.snaps_max);
    EXPECT_EQ(r.gold, rewind_ink()) << "the window does not show the strip's title";
  }
}

// Not chosen: F8 shows the notice that says where to switch rewind on,
// whole, its em dash one cell (37 characters, 600 pixels wide).
TEST(RewindWindow, WithoutThePackageF8SaysWhereToSwitchItOn) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  demoprog::Window win("tav_rewind_window_off");
  ASSERT_TRUE(win.ok()) << "no X server, keyboard or scratch folder";
  const demoprog::ChildReport c = run_child("off", "software", Choice::kNone, win.root, win.x.display());
  ASSERT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(c.out.find("tavrun: rewind on"), std::string::npos) << c.out;
  const Report r = parse(c);
  EXPECT_EQ(r.passes, 0) << "the strip opened";
  EXPECT_EQ(r.notice_bad, 0) << "the window never showed the notice";
  EXPECT_EQ(r.notice_width, 37 * 16 + 8);
}

}  // namespace
