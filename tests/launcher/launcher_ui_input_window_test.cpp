// The launcher window driven by real X input: pointer motion and button
// presses made by the X server's test extension (XTest), as xdotool,
// touchpads and remote desktops send them, reach the window through SDL's
// own event queue. A click is "zero-length": motion, press and release
// arrive in one burst, so that the window reads all three in one pass.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>
#include <map>
#include <string>
#include <utility>

#include "dashboard_fixture.h"
#include "launcher/ui/launcher_ui_browser.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "ui_window_fixture.h"
#include "../support/x_clicker.h"

namespace {

using uipic::largest_difference;

class InputWindow : public uipic::WindowTest {
 protected:
  void SetUp() override {
    make_dir("launcher_input");
    if (HasFatalFailure()) return;
    open_window();
    if (HasFatalFailure()) return;
    SDL_SetWindowPosition(p_.window, 0, 0);
    init_model();
    ASSERT_TRUE(clicker_.open()) << "no XTest on the server";
    clicker_.watch(p_.window);
  }
  void TearDown() override {
    clicker_.close();
    WindowTest::TearDown();
  }
  XClicker clicker_;
};

// The settings tabs, clicked General -> Display -> Hotkeys -> Display with
// zero-length clicks: each page follows its header. The click on Hotkeys
// comes while the pointer still hovers Display, where a press in the same
// pass as its motion used to be lost: the header lit, the page stayed.
TEST_F(InputWindow, ZeroLengthClicksOnSettingsTabsSwitchTheirPages) {
  // The tab headers of the default font, 24 px padding, on one row at y 140.
  clicker_.places = {{"display", {178, 140}}, {"hotkeys", {268, 140}}};
  const std::string general = shot("general"), display = shot("display"), hotkeys = shot("hotkeys"),
                    again = shot("again");
  run("view:settings;wait:6;shot:" + general + ";text:display;wait:6;shot:" + display +
      ";text:hotkeys;wait:6;shot:" + hotkeys + ";text:display;wait:6;shot:" + again + ";quit");
  // The page below the tab row: from the headers' bottom edge to the footer.
  const int x0 = 24, y0 = 160, x1 = 1060, y1 = 760;
  EXPECT_GT(largest_difference(general, display, x0, y0, x1, y1), 60) << "the first click left the General page";
  EXPECT_GT(largest_difference(display, hotkeys, x0, y0, x1, y1), 60) << "the Hotkeys page did not follow its header";
  EXPECT_LE(largest_difference(display, again, x0, y0, x1, y1), 2) << "the Display page did not come back";
}

// Every kind of click the window receives is acted on, on a button (the
// dashboard's Settings), the settings tabs and a row (the checkbox of
// "Linear filtering"), with the pointer moved as remote desktops and
// xdotool move it (warped, no raw device event): a click after the pointer
// rested, a press held for several frames, and a zero-length click whose
// warp, press and release arrive together. Each click's effect shows in
// the window: the settings page instead of the dashboard, the Display
// page, the row's tick (and the setting it stands for), the Hotkeys page.
struct ClickKind {
  const char* name;
  std::string (*on)(const char* place);  // the script of one click
};
const ClickKind kClickKinds[] = {
    {"rested", [](const char* p) { return "text:warp:" + std::string(p) + ";wait:8;text:down;text:up;wait:6"; }},
    {"held", [](const char* p) { return "text:warp:" + std::string(p) + ";wait:8;text:down;wait:8;text:up;wait:6"; }},
    {"zero-length", [](const char* p) { return "text:burst:" + std::string(p) + ";wait:8"; }},
};

TEST_F(InputWindow, EveryKindOfClickActsOnButtonsTabsAndRows) {
  // Places in the window of the default font: the dashboard's Settings
  // button, the settings' tab row at y 140, the Display page's checkbox.
  clicker_.places = {{"settings", {1014, 47}}, {"display", {178, 140}}, {"hotkeys", {268, 140}}, {"filter", {254, 418}}};
  for (const ClickKind& k : kClickKinds) {
    SCOPED_TRACE(k.name);
    init_model();
    const std::string base = std::string(k.name) + "_";
    const std::string dash = shot(base + "dash"), general = shot(base + "general"), display = shot(base + "display"),
                      ticked = shot(base + "ticked"), hotkeys = shot(base + "hotkeys");
    run("wait:6;shot:" + dash + ";" + k.on("settings") + ";shot:" + general + ";" + k.on("display") + ";shot:" +
        display + ";" + k.on("filter") + ";shot:" + ticked + ";" + k.on("hotkeys") + ";shot:" + hotkeys + ";quit");
    if (const char* keep = std::getenv("TAV_SHOT_DIR"))
      for (const std::string& f : {dash, general, display, ticked, hotkeys})
        std::filesystem::copy_file(f, std::filesystem::path(keep) / std::filesystem::path(f).filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    // The button left the dashboard, the tab opened its page: the page
    // under the header changed each time.
    EXPECT_GT(largest_difference(dash, general, 24, 160, 1060, 760), 60) << "the Settings button did nothing";
    EXPECT_GT(largest_difference(general, display, 24, 160, 1060, 760), 60) << "the Display tab did not open its page";
    // The row's checkbox took the tick (the theme's check mark on its box).
    EXPECT_GT(largest_difference(display, ticked, 240, 403, 270, 433), 60) << "the row's checkbox did not tick";
    EXPECT_EQ(ui_.settings.linear_filter, 1) << err_;
    EXPECT_GT(largest_difference(ticked, hotkeys, 24, 160, 1060, 760), 60) << "the Hotkeys tab did not open its page";
  }
}

// How many pixels of a rectangle are within 3 of a colour.
int count_colour(const std::string& png, int x0, int y0, int x1, int y1, int r, int g, int b) {
  int w = 0, h = 0, n = 0, count = 0;
  unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 3);
  for (int y = y0; px && y < y1 && y < h; ++y)
    for (int x = x0; x < x1 && x < w; ++x) {
      const unsigned char* q = px + (static_cast<size_t>(y) * w + x) * 3;
      count += std::abs(q[0] - r) <= 3 && std::abs(q[1] - g) <= 3 && std::abs(q[2] - b) <= 3 ? 1 : 0;
    }
  stbi_image_free(px);
  return count;
}

// Whether the window's default font holds each code point, asked inside
// the loop (the hook runs with the window's ImGui context).
struct Glyphs {
  std::map<unsigned, bool> held;
};
void ask_glyphs(void* ctx, LauncherModel*, LauncherPlatform*, int phase) {
  if (phase != 1) return;
  auto* g = static_cast<Glyphs*>(ctx);
  for (auto& [code, held] : g->held) held = ImGui::GetFont()->FindGlyphNoFallback(static_cast<ImWchar>(code)) != nullptr;
}

// With the program's assets (the build's folder): the fonts hold "—", "…",
// "✓" and Japanese kana and kanji, and the pictures drawn by
// tools/launcher_art.py show: the verdict mark's green beside "Disc
// verified", the pad's body in the player card and the brand mark left of
// the title (the colours are the tool's own constants).
TEST_F(InputWindow, TheProgramsFontsAndPicturesDraw) {
  launcher_ui_set_assets_dir(TAVRUN_BINARY_DIR);
  dashboard_make_ready(&ui_.jobs);
  Glyphs glyphs;
  for (unsigned c : {0x2014u, 0x2026u, 0x2713u, 0x3042u, 0x65E5u}) glyphs.held[c] = false;
  kelvane_launcher_set_host_frame_hook(ask_glyphs, &glyphs);
  const std::string dash = shot("dashboard");
  run("wait:6;shot:" + dash + ";quit");
  kelvane_launcher_set_host_frame_hook(nullptr, nullptr);
  launcher_ui_set_assets_dir(nullptr);
  for (const auto& [code, held] : glyphs.held) EXPECT_TRUE(held) << std::hex << "U+" << code;
  // verdict_ok.tga: OK_GREEN 3C B3 71; pad.tga: its body C9 CE D6.
  EXPECT_GT(count_colour(dash, 24, 280, 424, 360, 0x3C, 0xB3, 0x71), 200) << err_;
  EXPECT_GT(count_colour(dash, 440, 160, 640, 300, 0xC9, 0xCE, 0xD6), 2000) << err_;
  // brand_psx.tga, left of the title: its tile 14 2C 4C.
  EXPECT_GT(count_colour(dash, 20, 16, 80, 90, 0x14, 0x2C, 0x4C), 300) << err_;
}

// No desktop picker: "Browse For Disc" (the default font's layout, as the
// dashboard picture shows it) opens the built-in browser on the disc's
// folder with the disc's name filled in.
int no_desktop(void) { return 0; }
const LauncherNativePickers kNoDesktop = {no_desktop, nullptr, nullptr, nullptr};

TEST_F(InputWindow, BrowseForDiscFallsBackToTheBuiltInBrowser) {
  dashboard_make_ready(&ui_.jobs);
  ui_.jobs.media_word = "Disc";
  const std::filesystem::path disc = dir_ / "demo.cue";
  std::ofstream(disc) << "FILE \"demo.bin\" BINARY\n";
  std::snprintf(ui_.jobs.rom_path, sizeof ui_.jobs.rom_path, "%s", disc.c_str());
  launcher_ui_set_native_pickers(&kNoDesktop);
  clicker_.places = {{"browse", {224, 564}}};
  run("wait:6;text:browse;wait:4;quit");
  launcher_ui_set_native_pickers(nullptr);
  EXPECT_TRUE(g_picker.open) << err_;
  EXPECT_STREQ(g_picker.title, "Select Disc");
  EXPECT_EQ(std::string(g_picker.folder), dir_.string());
  EXPECT_EQ(std::string(g_picker.file), disc.string());
  g_picker = BuiltinPickerState{};
}

// A picker for another kind of file (a memory card, a mod package) starts
// in its own folder and fills in nothing; the chosen disc is no card.
TEST(BuiltInBrowser, AFileOfAnotherKindNeitherStartsNorFillsTheBrowser) {
  char tmpl[] = "/tmp/browser_kind_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path root(tmpl), cards = root / "cards", disc = root / "demo.cue";
  std::filesystem::create_directories(cards);
  std::ofstream(disc) << "x";
  std::ofstream(cards / "card1.mcd") << "x";
  static LauncherModel m{};
  std::snprintf(m.rom_path, sizeof m.rom_path, "%s", disc.c_str());
  const struct {
    const char* what;
    std::string start;
    std::vector<std::string> patterns;
    std::string folder, file;
  } cases[] = {
      {"card, no start", "", {"*.mcd"}, "", ""},
      {"card, the other card's folder", cards.string(), {"*.mcd"}, cards.string(), ""},
      {"card, its own card", (cards / "card1.mcd").string(), {"*.mcd"}, cards.string(), (cards / "card1.mcd").string()},
      {"card, started on the disc", disc.string(), {"*.mcd"}, root.string(), ""},
      {"disc, no start", "", {"*.cue"}, root.string(), disc.string()},
  };
  for (const auto& c : cases) {
    PickRequest r;
    r.patterns = c.patterns;
    r.start_path = c.start;
    open_builtin_picker(&m, std::move(r));
    if (!c.folder.empty()) { EXPECT_EQ(std::string(g_picker.folder), c.folder) << c.what; }
    EXPECT_NE(std::string(g_picker.folder), disc.string()) << c.what;
    EXPECT_EQ(std::string(g_picker.file), c.file) << c.what;
    g_picker = BuiltinPickerState{};
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
