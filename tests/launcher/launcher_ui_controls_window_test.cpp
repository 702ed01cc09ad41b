// The controls pages in the real window loop, under a private Xvfb on
// llvmpipe: the controller configuration view with the keyboard table and
// with the gamepad table, and the dashboard's player card with the pad
// type, each at 1100 x 880 against a picture checked by eye once (every
// channel within 2); a click on a key slot starts its capture and a key
// pushed into SDL's queue becomes the binding the runtime reads.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/xvfb.h"
#include "app/psx_keybinds.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_controls.h"

namespace fs = std::filesystem;

namespace {

Xvfb* s_x = nullptr;
const char* const kAssistLabels[4] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};

// The largest per-channel difference of two RGB pictures (255 when either
// is missing or their sizes differ), and where it is.
int worst_difference(const std::string& got_png, const std::string& want_png, int* at_x, int* at_y) {
  int gw = 0, gh = 0, ww = 0, wh = 0, n = 0;
  unsigned char* got = stbi_load(got_png.c_str(), &gw, &gh, &n, 3);
  unsigned char* want = stbi_load(want_png.c_str(), &ww, &wh, &n, 3);
  int worst = 255;
  *at_x = *at_y = -1;
  if (got && want && gw == ww && gh == wh) {
    worst = 0;
    for (long i = 0; i < static_cast<long>(gw) * gh * 3; ++i) {
      const int d = got[i] > want[i] ? got[i] - want[i] : want[i] - got[i];
      if (d <= worst) continue;
      worst = d;
      *at_x = static_cast<int>(i / 3 % gw);
      *at_y = static_cast<int>(i / 3 / gw);
    }
  }
  stbi_image_free(got);
  stbi_image_free(want);
  return worst;
}

class ControlsWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_x = xvfb_as_display(); }
  static void TearDownTestSuite() { xvfb_end_display(s_x); }
  void SetUp() override {
    ASSERT_TRUE(s_x && s_x->ok()) << "Xvfb did not start";
    std::string t = (fs::temp_directory_path() / "launcher_controls_XXXXXX").string();
    dir_ = mkdtemp(t.data());
    ASSERT_EQ(getcwd(cwd_, sizeof cwd_) != nullptr, true);
    ASSERT_EQ(chdir(dir_.c_str()), 0);  // sidecar files stay in the folder
    // The server's screen is 1024 x 768: the window keeps its size and sits
    // at the origin, so that the clicks land where the pictures show.
    setenv("DAV_FORCE_USABLE_BOUNDS", "1920x1080", 1);
    ASSERT_TRUE(launcher_platform_open(&p_, "ui", 1100, 880));
    unsetenv("DAV_FORCE_USABLE_BOUNDS");
    SDL_SetWindowPosition(p_.window, 0, 0);
    // The pointer rests on the empty corner, wherever an earlier test left
    // it, so that no picture shows a hovered item or its tooltip.
    SDL_WarpMouseInWindow(p_.window, 2, 2);
    SDL_PumpEvents();
    ASSERT_EQ(p_.logical_width, 1100);
    ASSERT_EQ(p_.logical_height, 880);
    launcher_theme_for_game(&theme_, "psx");
    launcher_ui_set_binds_dir(dir_.c_str());
    game_ = KelvaneLauncherCGameInfo{};
    game_.title = "Vellum Tide";
    game_.platform_name = "PlayStation";
    game_.max_players = 2;
    game_.pad_types_offered = 1;
    game_.per_player_pad_mode = 1;
    game_.negcon_offered = 1;
    game_.mouse_source_offered = 1;
    game_.guncon_offered = 1;
    game_.assist_labels = kAssistLabels;
    game_.assist_count = 4;
    game_.ff_speed_scale = 10;
    game_.ff_speed_min = 10;
    game_.ff_speed_max = 50;
    game_.skip_sidecar_files = 1;
    launcher_ui_model_init(&ui_, nullptr, &game_, nullptr);
    ui_.jobs.platform = "PlayStation";
    ui_.jobs.setup_open = 0;
    ui_.jobs.settings.ff_speed = 30;
  }
  void TearDown() override {
    launcher_platform_close(&p_);
    launcher_ui_set_binds_dir(nullptr);
    unsetenv("DAV_SCRIPT");
    (void)!chdir(cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Runs the window with the script and compares its screenshot.
  void expect_picture(const std::string& name, const std::string& before_shot) {
    const std::string shot = (dir_ / (name + ".png")).string();
    setenv("DAV_SCRIPT", (before_shot + "wait:3;shot:" + shot).c_str(), 1);
    testing::internal::CaptureStderr();
    launcher_ui_run(&p_, &ui_, &theme_);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fs::exists(shot)) << err;
    const std::string ref = std::string(TAVRUN_SOURCE_DIR) + "/tests/launcher/ref/" + name + ".png";
    int x = 0, y = 0;
    const int worst = worst_difference(shot, ref, &x, &y);
    if (worst > 2)
      fs::copy_file(shot, fs::path(cwd_) / ("launcher_ui_" + name + ".png"), fs::copy_options::overwrite_existing);
    EXPECT_LE(worst, 2) << name << ": worst pixel at " << x << "," << y << "; candidate launcher_ui_" << name
                        << ".png";
  }

  fs::path dir_;
  char cwd_[4096] = "";
  LauncherPlatform p_{};
  static LauncherUiModel ui_;
  KelvaneLauncherCGameInfo game_{};
  LauncherTheme theme_{};
};
LauncherUiModel ControlsWindow::ui_;

// The keyboard table: Cross and Circle share X, so both show in the warn
// colour; the host shortcuts without a gamepad column.
TEST_F(ControlsWindow, KeyboardViewMatchesItsPicture) {
  std::ofstream(dir_ / "keybinds.ini") << "[player1]\ncross = X\ncircle = X\n";
  launcher_model_set_source(&ui_.jobs, 0, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  ui_.view = 2;
  ui_.jobs.config_player = 0;
  expect_picture("controls_keyboard_1100x880", "");
}

// The gamepad table of a remembered pad that is not connected.
TEST_F(ControlsWindow, GamepadViewMatchesItsPicture) {
  launcher_model_set_source(&ui_.jobs, 0, LAUNCHER_SOURCE_GAMEPAD, 0, "Couch Pad", "03000000aa00000001000000000000aa");
  ui_.view = 2;
  ui_.jobs.config_player = 0;
  expect_picture("controls_gamepad_1100x880", "");
}

// The card with the pad type and a keyboard player 2 selected.
TEST_F(ControlsWindow, PlayerCardMatchesItsPicture) {
  launcher_model_set_source(&ui_.jobs, 1, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  ui_.jobs.memcard_slots = 2;
  ui_.view = 0;
  launcher_model_set_player_tab(&ui_.jobs, 1);
  expect_picture("controls_card_1100x880", "");
}

// The assist-tools view with the host shortcuts' editor: a keyboard
// player 1 has no controller column.
TEST_F(ControlsWindow, AssistEditorMatchesItsPicture) {
  launcher_model_set_source(&ui_.jobs, 0, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  ui_.jobs.assist_offered = 1;
  ui_.view = 5;
  expect_picture("controls_assist_1100x880", "");
}

// The keyboard table's grid as the last frame laid it out: the right edge
// of its third column, the right edge of the panel's visible area and
// whether the grid scrolls sideways.
struct KeyGrid {
  bool found = false, scrolls = true;
  float third_right = 0, panel_right = 0;
};
void measure_key_grid(void* ctx, LauncherModel*, LauncherPlatform*, int phase) {
  if (phase != 1) return;
  auto* k = static_cast<KeyGrid*>(ctx);
  ImGuiContext& g = *GImGui;
  for (int n = 0; n < g.Tables.GetMapSize(); ++n) {
    ImGuiTable* table = g.Tables.TryGetMapData(n);
    if (!table || table->LastFrameActive != g.FrameCount || table->ColumnsCount != 3) continue;
    if (!std::strstr(table->OuterWindow->Name, "cfg_binds")) continue;
    k->found = true;
    k->scrolls = table->InnerWindow != table->OuterWindow && table->InnerWindow->ScrollMax.x > 0;
    k->third_right = table->Columns[2].MaxX;
    k->panel_right = table->OuterWindow->InnerClipRect.Max.x;
  }
}

// With the program's own font (Lato, from the build's assets) the
// keyboard table's three columns fit the default 1100-wide window: the
// slots narrow from 112 to what the panel leaves them, so R3's alternate
// slot, the grid's last, is drawn inside the panel and nothing scrolls.
TEST_F(ControlsWindow, TheKeyboardTableFitsTheDefaultWindowInTheProgramsFont) {
  launcher_ui_set_assets_dir(TAVRUN_BINARY_DIR);
  launcher_model_set_source(&ui_.jobs, 0, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  ui_.view = 2;
  ui_.jobs.config_player = 0;
  KeyGrid grid;
  kelvane_launcher_set_host_frame_hook(measure_key_grid, &grid);
  expect_picture("controls_keyboard_lato_1100x880", "");
  kelvane_launcher_set_host_frame_hook(nullptr, nullptr);
  launcher_ui_set_assets_dir(nullptr);
  ASSERT_TRUE(grid.found);
  EXPECT_FALSE(grid.scrolls);
  EXPECT_LE(grid.third_right, grid.panel_right);
  EXPECT_LE(grid.panel_right, 1100.0f);
}

// A click on Cross's primary slot starts its capture; F pushed into SDL's
// queue is bound there and the runtime reads it from keybinds.ini.
TEST_F(ControlsWindow, AClickedSlotTakesThePushedKey) {
  launcher_model_set_source(&ui_.jobs, 0, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  ui_.view = 2;
  ui_.jobs.config_player = 0;
  // Cross is the first row of the second column; its primary slot's centre
  // as measured on the keyboard picture.
  setenv("DAV_SCRIPT", "wait:3;click:650,366;wait:2;key:f;wait:2", 1);
  testing::internal::CaptureStderr();
  launcher_ui_run(&p_, &ui_, &theme_);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ui_.jobs.capture_active) << err;
  psx_keybinds_init((dir_ / "keybinds.ini").c_str());
  int row = -1;
  for (int r = 0; r < psx_keybinds_button_count(); ++r)
    if (std::strcmp(psx_keybinds_button_name(r), "cross") == 0) row = r;
  ASSERT_GE(row, 0);
  EXPECT_EQ(psx_keybinds_get_button(1, row), SDL_SCANCODE_F) << err;
}

}  // namespace

namespace {

// "Save as..." opens the save modal with the name field focused; the typed
// name without its spaces becomes a profile file of the shared folder.
TEST_F(ControlsWindow, SaveAsStoresATrimmedProfile) {
  const fs::path profiles = dir_ / "profiles";
  setenv("KELVANE_UI_KEYBOARD_PROFILES_DIR", profiles.c_str(), 1);
  launcher_model_set_source(&ui_.jobs, 0, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  ui_.view = 2;
  ui_.jobs.config_player = 0;
  // "Save as..." and the modal's "Save" as the keyboard picture and a
  // screenshot of the open modal show them.
  setenv("DAV_SCRIPT", "wait:4;click:519,734;wait:3;text:  Couch ;wait:3;click:478,504;wait:3", 1);
  testing::internal::CaptureStderr();
  launcher_ui_run(&p_, &ui_, &theme_);
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("KELVANE_UI_KEYBOARD_PROFILES_DIR");
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(profiles, ec))
    if (e.is_regular_file()) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"Couch.ini"}) << err;
}

}  // namespace
