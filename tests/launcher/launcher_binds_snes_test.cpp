// SNES gamepad layout and controller profiles in config.ini. Expected
// orders and lines are written out by hand from the default order
// (DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb)
// and the screen-to-config table (A is config 6, L config 10, Select 4).
#include "launcher/launcher_binds_snes.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../support/file_contents.h"

namespace fs = std::filesystem;

namespace {

// These are positions on the screen, not in the config line. Screen position 4 edits config
// position 6, counted from zero, which holds "B" by default; that is why the unedited A control is
// labelled B.
constexpr int kScreenA = 4, kScreenL = 8, kScreenSelect = 11;
const char kDefaultLine[] = "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb";
const char kGuid[] = "03000000de2800000112000001000000";

// The working folder belongs to the whole process, so the fixture saves it, moves into its
// temporary folder and moves back before deleting that folder. Otherwise later tests would run in
// a folder that no longer exists.
struct Snes : ::testing::Test {
  fs::path dir, cwd;
  std::string config;
  std::unique_ptr<LauncherBindsModel> model = std::make_unique<LauncherBindsModel>();
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "launcher_binds_snes_XXXXXX").string();
    dir = mkdtemp(t.data());
    cwd = fs::current_path();
    fs::current_path(dir);  // the generic keyboard map lives in the working folder
    config = (dir / "config.ini").string();
    use("snes");
  }
  void TearDown() override {
    g_launcher_config_path = g_launcher_keybinds_path = nullptr;  // they pointed into this fixture
    fs::current_path(cwd);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The runner is set before the load because what is loaded depends on it. The files stay as they
  // are, so a switch of runner sees the same config.ini.
  void use(const char* runner) {
    *model = LauncherBindsModel{};
    model->runner = runner;
    model->max_players = 2;
    launcher_binds_load(model.get(), config.c_str(), nullptr);
  }
  void write(const std::string& text) { std::ofstream(config, std::ios::binary) << text; }
  // No path is passed: the reader uses the one recorded by the last load, so use() must have run
  // first. It reads the file anew, which lets a test call write() and then this without reloading.
  // The index p counts from zero.
  std::string order_of(int p) {
    SnesGamepadOrder order;
    snes_gamepad_read_config_order(p, order);
    std::string s;
    // An empty token adds nothing between its separators, so an unbound first control gives a text
    // that begins with ", ".
    for (int i = 0; i < SNES_GAMEPAD_CONTROLS; ++i) s += (i ? ", " : "") + std::string(order[i]);
    return s;
  }
  std::string profile(const char* key) {
    char out[128];
    snes_profile_get(kGuid, key, out, sizeof out);
    return out;
  }
};

// Tokens replace the defaults from the left, so "Lb, Rb" changes positions 0 and 1 and leaves ten
// defaults, even if a name then appears twice. Section and key ignore case, blanks and a trailing
// comment are dropped, the first of two equal keys wins, an empty token stays empty and a
// thirteenth is ignored. Index 7 reads ControlsP8.
TEST_F(Snes, APlayersOrderIsTheDefaultsOverwrittenByItsLine) {
  const struct {
    const char* config;  // null: no file
    int p;
    const char* order;
  } cases[] = {
      {nullptr, 0, kDefaultLine},
      {"[Other]\nControls = X\n", 0, kDefaultLine},
      {"[GamepadMap]\nControlsP2 = Lb, Rb\n", 1, "Lb, Rb, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb"},
      {"[GamepadMap]\nControlsP2 = Lb, Rb\n", 0, kDefaultLine},
      {"  [gamepadmap]\r\ncontrols\t= A , B  # old layout\r\n", 0,
       "A, B, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb"},
      {"[GamepadMap]\nControls = X\ncontrols = Y\n", 0, "X, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb"},
      {"[GamepadMap]\nControls = , B\n", 0, ", B, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb"},
      {"[GamepadMap]\nControls = 1,2,3,4,5,6,7,8,9,10,11,12,13\n", 0, "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12"},
      {"[GamepadMap]\nControlsP8 = R2\n[GamepadMapX]\nControlsP8 = L2\n", 7,
       "R2, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "(no file)");
    // A line left from the previous case would hide a missing file or section.
    fs::remove(config);
    if (c.config) write(c.config);
    EXPECT_EQ(order_of(c.p), c.order);
  }
}

TEST_F(Snes, AControlFromAGamepadSourceWritesTheWholeLine) {
  // The unrelated section has to come through each rewrite unchanged.
  write("[Video]\nScale = 2\n");
  // The rows build on each other, so their order matters. A trigger binds when its value is
  // positive; the opposite direction, a stick axis, button 15 and screen position 12 change
  // nothing. Binding a button that is already in use leaves the other entry alone, as "A, A"
  // shows. Clearing Select keeps its place as an empty token, so the later controls do not move
  // up.
  const struct {
    int screen, kind, code, value;
    const char* line;   // the Controls value after; null: unchanged
    const char* label;  // the screen control's label after
  } cases[] = {
      {kScreenA, LAUNCHER_PAD_BUTTON, SDL_CONTROLLER_BUTTON_A, 0,
       "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, A, Y, X, Lb, Rb", "A"},
      {kScreenL, LAUNCHER_PAD_AXIS, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -1, nullptr, "L1"},
      {kScreenL, LAUNCHER_PAD_AXIS, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1,
       "DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, A, Y, X, L2, Rb", "L2"},
      {kScreenL, LAUNCHER_PAD_AXIS, SDL_CONTROLLER_AXIS_LEFTX, 1, nullptr, "L2"},
      {kScreenSelect, LAUNCHER_PAD_BUTTON, 15, 0, nullptr, "Back"},
      {kScreenSelect, LAUNCHER_PAD_NONE, 0, 0,
       "DpadUp, DpadDown, DpadLeft, DpadRight, , Start, A, A, Y, X, L2, Rb", "(unbound)"},
      {0, LAUNCHER_PAD_BUTTON, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0,
       "DpadRight, DpadDown, DpadLeft, DpadRight, , Start, A, A, Y, X, L2, Rb", "D-Pad Right"},
      {12, LAUNCHER_PAD_BUTTON, 0, 0, nullptr, nullptr},
  };
  std::string line = kDefaultLine;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.screen) + " " + std::to_string(c.kind) + " " + std::to_string(c.code));
    // The player number counts from one here, while pad_labels is indexed from zero, so player 1
    // is row 0.
    launcher_binds_set_pad_button(model.get(), 1, c.screen, c.kind, c.code, c.value);
    if (c.line) line = c.line;
    if (line != kDefaultLine) {
      EXPECT_EQ(file_text(config), "[Video]\nScale = 2\n\n[GamepadMap]\nControls = " + line + "\n");
    }
    if (c.label) { EXPECT_STREQ(model->pad_labels[0][c.screen], c.label); }
  }
  // A reset writes the defaults back; the labels follow.
  launcher_binds_reset_player(model.get(), 1);
  // The order is read from the file and the labels from the model, so the two kinds of check cover
  // both places a reset has to update.
  EXPECT_EQ(order_of(0), kDefaultLine);
  EXPECT_STREQ(model->pad_labels[0][kScreenSelect], "Back");
  EXPECT_STREQ(model->pad_labels[0][kScreenA], "B");
  // Other runners leave config.ini alone.
  const std::string before = file_text(config);
  use("psx");
  launcher_binds_set_pad_button(model.get(), 1, kScreenA, LAUNCHER_PAD_BUTTON, 1, 0);
  // The SNES function is also called directly, with a player index from zero, because it has to
  // refuse other runners itself and not rely on its caller.
  snes_gamepad_set_button(model.get(), 0, kScreenA, LAUNCHER_PAD_BUTTON, 1, 0);
  EXPECT_EQ(file_text(config), before);
}

// Known tokens match in any case, and an unknown one such as "Paddle1" passes through as written.
// An empty token gives an empty text here; the "(unbound)" seen in the model's labels is not
// produced by this function.
TEST(SnesLabels, TokensShowTheirDisplayForm) {
  const struct {
    const char* token;
    const char* label;
  } cases[] = {
      {"lb", "L1"},      {"L1", "L1"},         {"RB", "R1"},          {"r2", "R2"},     {"l3", "L3"},
      {"guide", "Guide"}, {"BACK", "Back"},    {"dpadleft", "D-Pad Left"}, {"DpadUp", "D-Pad Up"},
      {"Paddle1", "Paddle1"}, {"", ""},
  };
  for (const auto& c : cases) {
    // The junk shows whether the function writes the buffer at all, which matters most for the
    // empty token.
    char out[LAUNCHER_BINDS_LABEL] = "junk";
    snes_gamepad_label(c.token, out, sizeof out);
    EXPECT_STREQ(out, c.label) << c.token;
  }
  char out[LAUNCHER_BINDS_LABEL];
  // Forty characters are cut to 31, leaving room for the terminator.
  snes_gamepad_label(std::string(40, 'z').c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), std::string(31, 'z'));
}

TEST_F(Snes, ControllerProfilesAreSavedRenamedAppliedAndEmptied) {
  // Just two tokens are given, so the saved profile shows that the completed order of twelve is
  // stored, not the raw line.
  write("[GamepadMap]\nControlsP2 = Y, X\n");
  // set_source counts players from zero, while the save, rename, apply and delete calls below
  // count from one, so index 1 and number 2 are the same player.
  launcher_binds_set_source(model.get(), 1, LAUNCHER_SOURCE_GAMEPAD, 3, "Pad", kGuid);
  model->players[1].deadzone = 150;
  launcher_binds_save_snes_gamepad(model.get(), 2);
  EXPECT_EQ(profile("Controls"), "Y, X, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb");
  // The key is written as "Deadzone", so this lookup also relies on keys ignoring case. The 150
  // was limited to 100 on saving.
  EXPECT_EQ(profile("deadzone"), "100");
  EXPECT_EQ(profile("Name"), "Pad");
  launcher_binds_rename_snes_gamepad(model.get(), 2, "Left Hand");
  EXPECT_EQ(profile("Name"), "Left Hand");
  EXPECT_EQ(profile("NameCustom"), "1");
  EXPECT_EQ(launcher_binds_snes_profile_exists(model.get(), 2), 1);

  // Player 1 takes the same controller's profile: its order, dead zone, name.
  launcher_binds_set_source(model.get(), 0, LAUNCHER_SOURCE_GAMEPAD, 3, "", kGuid);
  // Applying copies the profile's order into player 1's own line in [GamepadMap], which is where
  // order_of reads it, and refreshes the labels.
  launcher_binds_apply_snes_pad_profile(model.get(), 1);
  EXPECT_EQ(order_of(0), "Y, X, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb");
  EXPECT_EQ(model->players[0].deadzone, 100);
  EXPECT_STREQ(model->players[0].pad_name, "Left Hand");
  EXPECT_STREQ(model->pad_labels[0][0], "Y");

  launcher_binds_delete_snes_gamepad(model.get(), 2);
  // Deleting blanks the values but keeps the section, so whether a profile exists depends on its
  // contents and not on its header.
  const std::string text = file_text(config);
  EXPECT_NE(text.find("[Controller." + std::string(kGuid) + "]\nControls = \nDeadzone = \nName = \nNameCustom = 0\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(launcher_binds_snes_profile_exists(model.get(), 2), 0);
  // Starting from 55 tells a real fallback to 10 apart from a dead zone that was left alone.
  model->players[0].deadzone = 55;
  launcher_binds_apply_snes_pad_profile(model.get(), 1);
  EXPECT_EQ(model->players[0].deadzone, 10);  // no dead zone stored
}

TEST_F(Snes, EachFrameTiesGamepadPlayersToFreeControllers) {
  // This is written after the load in SetUp, so the per-frame call has to fetch the stored name
  // and dead zone from the file itself.
  write(std::string("[Controller.") + kGuid + "]\nName = Stored Name\nDeadzone = 30\n");
  LauncherPadInfo pads[2] = {};
  pads[0].instance_id = 0;
  std::snprintf(pads[0].name, sizeof pads[0].name, "Device Name");
  std::snprintf(pads[0].guid, sizeof pads[0].guid, "%s", kGuid);
  launcher_binds_set_source(model.get(), 0, LAUNCHER_SOURCE_GAMEPAD, 0, nullptr, nullptr);
  launcher_binds_set_source(model.get(), 1, LAUNCHER_SOURCE_GAMEPAD, 0, nullptr, nullptr);
  // The second round must change nothing. With one controller for two gamepad players, the second
  // stays without one; unlike the PlayStation sync, this one does not share.
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    launcher_binds_hydrate_snes_pad_names(model.get(), pads, 1);
    EXPECT_STREQ(model->players[0].pad_guid, kGuid);
    EXPECT_STREQ(model->players[0].pad_name, "Stored Name");
    EXPECT_EQ(model->players[0].deadzone, 30);
    EXPECT_EQ(model->players[0].pad_slot, 1);  // instance 0, tied on the second pass
    EXPECT_STREQ(model->players[1].pad_guid, "");
  }
  // Without a stored name the device's name shows.
  std::snprintf(pads[1].name, sizeof pads[1].name, "Other Pad");
  std::snprintf(pads[1].guid, sizeof pads[1].guid, "0300000000aa");
  pads[1].instance_id = 9;
  launcher_binds_hydrate_snes_pad_names(model.get(), pads, 2);
  EXPECT_STREQ(model->players[1].pad_guid, "0300000000aa");
  EXPECT_STREQ(model->players[1].pad_name, "Other Pad");
  EXPECT_EQ(model->players[1].pad_slot, 10);
}

}  // namespace
