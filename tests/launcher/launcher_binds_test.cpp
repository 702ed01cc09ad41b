// The binds interface: config.ini [KeyMap] read into hotkey labels and
// assist keys, hotkeys and assist keys written back, the key label rule,
// and the PlayStation stores behind the labels. Expected texts and
// scancodes are worked out by hand from SDL's key tables (F1 58, F2 59,
// F7 64, F8 65, F9 66, Tab 43, Space 44, X 27, A 4).
#include "launcher/launcher_binds.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../support/file_contents.h"
#include "launcher/kvu_pad_binds_consoles.h"
#include "launcher/psx_binds.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCross = 6, kSquare = 7, kL2 = 9;
// These index the hotkey labels. The assist keys have their own order, Rewind, SaveStateMenu,
// Turbo, TurboToggle, so Rewind is 14 here and 0 there.
constexpr int kFullscreen = 0, kReset = 1, kPause = 2, kTurbo = 4, kRewind = 14, kQuickSave = 18, kQuickLoad = 19;

// SetUp prepares the folder and the model but loads nothing, so a test can write its files first.
// The three paths stay fixed for the whole test because the launcher keeps pointers into config
// and keybinds once load() has run.
struct Binds : ::testing::Test {
  fs::path dir, cwd;
  std::string config, keybinds, input_ini;
  std::unique_ptr<LauncherBindsModel> model = std::make_unique<LauncherBindsModel>();
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "launcher_binds_XXXXXX").string();
    dir = mkdtemp(t.data());
    cwd = fs::current_path();
    fs::current_path(dir);  // other runners' generic map lives in the working folder
    config = (dir / "config.ini").string();
    keybinds = (dir / "keybinds.ini").string();
    input_ini = (dir / "input.ini").string();
    kvu_psx_binds_host_defaults(nullptr, 0);
    fresh("psx", 4);
  }
  void TearDown() override {
    g_launcher_config_path = g_launcher_keybinds_path = nullptr;  // they pointed into this fixture
    fs::current_path(cwd);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void fresh(const char* runner, int assists) {
    *model = LauncherBindsModel{};
    model->runner = runner;
    model->visible_players = 2;
    model->assist_count = assists;
    // Zero would not do as the marker, since it is what an unbound assist key holds.
    for (int32_t& k : model->assist_keys) k = 99;  // untouched unless the load sets them
  }
  // Binary mode keeps the "\r\n" endings of some cases as written, and the temporary stream is
  // closed at the end of the statement, so the text is on disk before the next call.
  void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  void load() { launcher_binds_load(model.get(), config.c_str(), keybinds.c_str()); }
};

// One line can feed two results: the hotkey label keeps the text as written, while the assist key
// needs a single key name that turns into a scancode. So "Turbo = Ctrl+T" shows its chord but
// leaves assist key 2 at 0, and a list such as "F1, F2" does the same to assist key 3.
TEST_F(Binds, KeyMapLinesGiveHotkeyLabelsAndAssistKeys) {
  struct Label {
    int index;
    const char* text;
  };
  // With two assist keys in use, Rewind = F1 gives 58 and SaveStateMenu keeps 64, while the last
  // two entries stay at 99. Keys before the first header or under [KeyMapX] are ignored, and so is
  // "Turb". The long Fullscreen value is cut to 31 characters, ending in "Long K".
  const struct {
    const char* what;
    const char* runner;
    int assists;
    const char* config;  // null: no file
    std::vector<Label> labels;
    std::vector<int32_t> assist_keys;
  } cases[] = {
      {"no file: the defaults", "psx", 4, nullptr,
       {{kFullscreen, "Alt+Return"}, {kQuickLoad, "Shift+F5"}, {5, ""}}, {65, 64, 43, 66}},
      {"a lower-case header; \"none\" shows unbound", "psx", 4, "[keymap]\nfullscreen = none\n",
       {{kFullscreen, "(unbound)"}, {kReset, "Ctrl+R"}}, {65, 64, 43, 66}},
      {"no blanks round \"=\", a comment after the value", "psx", 4, "[KeyMap]\nFullscreen=Ctrl+Return   # usual\n",
       {{kFullscreen, "Ctrl+Return"}}, {65, 64, 43, 66}},
      {"a chord unbinds the assist key; a single key sets it", "psx", 4,
       "[KeyMap]\nTurbo = Ctrl+T\nRewind = F8\nSaveStateMenu = F2\nTurboToggle = F1, F2\n",
       {{kTurbo, "Ctrl+T"}, {kRewind, "F8"}}, {65, 59, 0, 0}},
      {"two assist keys in use: Turbo is a label only", "psx", 2, "[KeyMap]\nTurbo = F3\nRewind = F1\n",
       {{kTurbo, "F3"}, {kRewind, "F1"}}, {58, 64, 99, 99}},
      {"ps2 shares the assist keys", "ps2", 4, "[KeyMap]\nrewind = F2\n", {{kRewind, "F2"}}, {59, 64, 43, 66}},
      {"other runners have no assist keys", "snes", 4, "[KeyMap]\nRewind = F1\n", {{kRewind, "F1"}},
       {99, 99, 99, 99}},
      {"only [KeyMap] counts; a header without \"]\" is read to its end", "psx", 4,
       "QuickSave = F1\n[Other]\nQuickSave = F1\n[KeyMapX]\nQuickLoad = F2\n[KeyMap\nQuickSave = F3\n[x]\nPause = F4\n",
       {{kQuickSave, "F3"}, {kQuickLoad, "Shift+F5"}, {kPause, "Shift+P"}}, {65, 64, 43, 66}},
      {"empty, (Unbound), CRLF, comments, a long value, a near-name", "psx", 4,
       "  [KeyMap]  \r\n# QuickSave = F1\r\nPause = (Unbound)\r\nReset =\r\n\tQuickLoad\t=\tKeypad 9\t\r\n"
       "Turb = F1\nFullscreen = Ctrl+Alt+Shift+Some Very Long Key Name\n",
       {{kPause, "(unbound)"}, {kReset, "(unbound)"}, {kQuickLoad, "Keypad 9"}, {kQuickSave, "F5"},
        {kTurbo, "Tab"}, {kFullscreen, "Ctrl+Alt+Shift+Some Very Long K"}},
       {65, 64, 43, 66}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(config);
    if (c.config) write(config, c.config);
    fresh(c.runner, c.assists);
    load();
    for (const Label& l : c.labels) EXPECT_STREQ(model->hotkey_labels[l.index], l.text) << l.index;
    // Each case has to list a value for every assist key, because indexing the vector past its end
    // is not checked.
    for (int i = 0; i < LAUNCHER_BINDS_ASSISTS; ++i) EXPECT_EQ(model->assist_keys[i], c.assist_keys[i]) << i;
  }
}

// Left and right modifiers are treated alike and come out as Ctrl, Alt, Shift whatever was
// pressed; Num Lock and Caps Lock are dropped. Key 0 unbinds even with Ctrl held. The file then
// says "None" where the label says "(unbound)". Indexes -1 and LAUNCHER_BINDS_HOTKEYS, one below
// and one past the range, are refused.
TEST_F(Binds, HotkeysAreWrittenAsTheirChordsAndReadBack) {
  const struct {
    int index;
    int32_t keycode;
    uint16_t mods;
    const char* line;  // null: nothing written
    const char* label;
  } cases[] = {
      {kQuickSave, SDLK_F5, KMOD_LCTRL | KMOD_RSHIFT, "QuickSave = Ctrl+Shift+F5", "Ctrl+Shift+F5"},
      {kFullscreen, 0, KMOD_LCTRL, "Fullscreen = None", "(unbound)"},
      {kReset, SDLK_r, KMOD_RCTRL, "Reset = Ctrl+R", "Ctrl+R"},
      {kPause, SDLK_p, KMOD_LALT | KMOD_LSHIFT | KMOD_LCTRL, "Pause = Ctrl+Alt+Shift+P", "Ctrl+Alt+Shift+P"},
      {7, SDLK_KP_PLUS, 0, "VolumeUp = Keypad +", "Keypad +"},
      {17, SDLK_F9, KMOD_NUM | KMOD_CAPS, "TurboToggle = F9", "F9"},
      // A keycode SDL has no name for (an unused scancode) unbinds.
      {5, static_cast<int32_t>(SDL_SCANCODE_TO_KEYCODE(3)), 0, "WindowBigger = None", "(unbound)"},
      {LAUNCHER_BINDS_HOTKEYS, SDLK_F1, 0, nullptr, nullptr},
      {-1, SDLK_F1, 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // Starting without a file lets the full text be compared, which shows that one edit writes one
    // line and not the defaults of the other hotkeys.
    fs::remove(config);
    fresh("psx", 4);
    launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());
    launcher_binds_set_hotkey(model.get(), c.index, c.keycode, c.mods);
    if (!c.line) {
      // This also requires that loading alone does not create config.ini.
      EXPECT_FALSE(fs::exists(config));
      continue;
    }
    EXPECT_EQ(file_text(config), std::string("[KeyMap]\n") + c.line + "\n");
    EXPECT_STREQ(model->hotkey_labels[c.index], c.label);
    // The launcher's own reader shows the same label after a restart.
    fresh("psx", 4);
    load();
    EXPECT_STREQ(model->hotkey_labels[c.index], c.label);
  }
}

TEST_F(Binds, AssistKeysAreWrittenByTheirScancodeNames) {
  // Index 2 is valid with four assist keys but refused with two, index 4 is past the last one, and
  // a runner other than psx or ps2, or none, has no assist keys to set.
  const struct {
    const char* runner;
    int assists;
    int index;
    int32_t scancode;
    const char* line;  // null: nothing written
  } cases[] = {
      {"psx", 4, 0, 59, "Rewind = F2"},        {"psx", 4, 3, 0, "TurboToggle = None"},
      {"ps2", 4, 2, 44, "Turbo = Space"},      {"psx", 4, 1, 3, "SaveStateMenu = None"},
      {"psx", 2, 2, 44, nullptr},              {"psx", 4, 4, 44, nullptr},
      {"snes", 4, 0, 65, nullptr},             {nullptr, 4, 0, 65, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.runner ? c.runner : "(none)") + " " + std::to_string(c.index));
    fs::remove(config);
    fresh(c.runner, c.assists);
    load();
    launcher_binds_set_assist_key(model.get(), c.index, c.scancode);
    if (!c.line) {
      EXPECT_FALSE(fs::exists(config));
      continue;
    }
    EXPECT_EQ(file_text(config), std::string("[KeyMap]\n") + c.line + "\n");
    // The model holds the scancode as given. For scancode 3, which SDL has no name for, the file
    // gets "None" while the model keeps 3 until the next load.
    EXPECT_EQ(model->assist_keys[c.index], c.scancode);
  }
}

// Codes below 512 are SDL scancodes, and mouse buttons are 512 plus their number, so 513 is Mouse1
// and 517 is Mouse5. Their neighbours 512 and 518, a scancode without a name and a negative code
// all show as unbound.
TEST(BindsLabels, KeyCodesShowSdlNamesMouseButtonsOrUnbound) {
  const struct {
    int32_t code;
    const char* label;
  } cases[] = {
      {0, "(unbound)"},   {4, "A"},       {27, "X"},          {65, "F8"},          {229, "Right Shift"},
      {513, "Mouse1"},    {514, "Mouse2"}, {517, "Mouse5"},   {518, "(unbound)"}, {512, "(unbound)"},
      {3, "(unbound)"},   {-5, "(unbound)"},
  };
  for (const auto& c : cases) {
    char out[LAUNCHER_BINDS_LABEL] = "junk";
    launcher_binds_key_label(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.label) << c.code;
  }
  // Four bytes hold three characters and the terminator, so "Right Shift" becomes "Rig".
  char small[4];
  launcher_binds_key_label(229, small, sizeof small);
  EXPECT_STREQ(small, "Rig");
}

TEST_F(Binds, PlayStationLabelsFollowTheKeyAndPadStores) {
  load();
  EXPECT_STREQ(model->key_labels[0][kCross], "X");
  EXPECT_STREQ(model->alt_key_labels[0][kCross], "(unbound)");
  EXPECT_STREQ(model->pad_labels[0][kCross], "a");
  // The last of the eight rows is filled although two players are visible, so raising the number
  // of visible players needs no new load for these labels.
  EXPECT_STREQ(model->pad_labels[7][kL2], "lefttrigger");

  // The player number counts from one and the slot from zero: this sets player 1's second key, and
  // the X in the first slot stays, as the line in keybinds.ini shows.
  launcher_binds_set_button_slot(model.get(), 1, kCross, 1, 513);
  EXPECT_STREQ(model->alt_key_labels[0][kCross], "Mouse1");
  EXPECT_NE(file_text(keybinds).find("cross     = X, Mouse1\n"), std::string::npos);
  launcher_binds_set_button(model.get(), 2, kSquare, 4);
  EXPECT_STREQ(model->key_labels[1][kSquare], "A");
  // The store counts players from zero, so the edit for player 2 is found under index 1.
  EXPECT_EQ(kvu_psx_binds_get(keybinds.c_str(), 1, kSquare), 4);

  // Out of range, or a gamepad edit for a player without a GUID: nothing.
  const std::string keys_before = file_text(keybinds);
  const std::string pads_before = file_text(input_ini);
  // Players are numbered 1 to 8, so 9 and 0 fall outside on either side.
  launcher_binds_set_button(model.get(), 9, kCross, 4);
  launcher_binds_set_button(model.get(), 0, kCross, 4);
  launcher_binds_set_button_slot(model.get(), 1, LAUNCHER_BINDS_CONTROLS, 0, 4);
  launcher_binds_set_pad_button(model.get(), 1, kCross, LAUNCHER_PAD_BUTTON, SDL_CONTROLLER_BUTTON_B, 0);
  EXPECT_EQ(file_text(keybinds), keys_before);
  EXPECT_EQ(file_text(input_ini), pads_before);
  EXPECT_STREQ(model->pad_labels[0][kCross], "a");

  // Without a GUID a reset puts the keys back.
  launcher_binds_reset_player(model.get(), 1);
  EXPECT_STREQ(model->alt_key_labels[0][kCross], "(unbound)");
  EXPECT_EQ(kvu_psx_binds_get_slot(keybinds.c_str(), 0, kCross, 1), 0);

  // A player with a GUID binds gamepad sources; a reset puts those back
  // and leaves the keys.
  const char* guid = "03000000de2800000112000001000000";
  // The index counts from zero, so this is player 3 in the calls below and row 2 in the labels.
  // Gamepad binds are stored per controller, which is why the GUID has to be set before they are
  // edited.
  launcher_binds_set_source(model.get(), 2, LAUNCHER_SOURCE_GAMEPAD, 7, "Arcade Pad", guid);
  launcher_binds_set_pad_button(model.get(), 3, kCross, LAUNCHER_PAD_BUTTON, SDL_CONTROLLER_BUTTON_B, 0);
  launcher_binds_set_pad_button(model.get(), 3, kL2, LAUNCHER_PAD_AXIS, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -1);
  // The second slot takes the button, but the gamepad label shows the first one, so Square still
  // reads "x" below.
  launcher_binds_set_pad_button_slot(model.get(), 3, kSquare, 1, LAUNCHER_PAD_BUTTON, SDL_CONTROLLER_BUTTON_A, 0);
  EXPECT_STREQ(model->pad_labels[2][kCross], "b");
  EXPECT_STREQ(model->pad_labels[2][kL2], "lefttrigger-");
  EXPECT_STREQ(model->pad_labels[2][kSquare], "x");
  // Player 1 holds no GUID, so an edit to this controller's record must not reach that row.
  EXPECT_STREQ(model->pad_labels[0][kCross], "a");
  char name[64];
  // The record was first written by a bind, not by a save, and has to carry the name given in
  // set_source.
  kvu_psx_pad_binds_name(input_ini.c_str(), guid, name, sizeof name);
  EXPECT_STREQ(name, "Arcade Pad");
  // A key that differs from the default makes it visible that the reset below leaves the keyboard
  // side alone: the label must still be "A".
  launcher_binds_set_button(model.get(), 3, kCross, 4);
  launcher_binds_reset_player(model.get(), 3);
  EXPECT_STREQ(model->pad_labels[2][kCross], "a");
  EXPECT_STREQ(model->pad_labels[2][kL2], "lefttrigger");
  EXPECT_STREQ(model->key_labels[2][kCross], "A");
}

}  // namespace
