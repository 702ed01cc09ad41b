// Keyboard profiles from the Controls pages: which runner gets which
// adapter, the profile ids taken from the pad's button labels, the key
// stamp, and save and load through the PlayStation store and the generic
// keyboard map. The generic map's keys are the hand-listed defaults
// (a X 27, b Z 29, x S 22, y A 4, l C 6, r V 25, start Return 40, select
// Right Shift 229, arrows 82 81 80 79).
#include "launcher/launcher_binds_kb.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../support/file_contents.h"
#include "launcher/kelvaneui_keybinds.h"
#include "launcher/kvu_gb_binds.h"
#include "launcher/psx_binds.h"

namespace fs = std::filesystem;

namespace {

// Runs the keyboard profile calls against real files in a temporary folder. The fixture's use()
// loads the model for one runner, and the calls that follow go to that runner's adapter, key store
// and profile folder. Tests change keys through the model, then check the outcome in the store,
// the labels and the saved files. Working folder, environment variables and launcher paths are
// shared by the whole process, so TearDown has to put them back before the next test.
constexpr int kCross = 6;

// Rows labelled "Up", "Down", ... as a SNES pad lists them (each id must
// differ, or the profile's lines would name one control).
std::vector<LauncherPadButton> buttons(int n) {
  // n must not exceed the 14 names here, since the loop below indexes the table without a check.
  static const char* const kNames[] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y",
                                       "L",  "R",    "Start", "Select", "Extra 1", "Extra 2"};
  std::vector<LauncherPadButton> b(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) b[static_cast<size_t>(i)] = {kNames[i], i};
  return b;
}

struct KbBinds : ::testing::Test {
  fs::path dir, cwd;
  std::string keybinds, config;
  std::unique_ptr<LauncherBindsModel> model = std::make_unique<LauncherBindsModel>();
  // The model gets a raw pointer to these rows, so the vector belongs to the fixture and outlives
  // the calls made in a test.
  std::vector<LauncherPadButton> pad = buttons(12);
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "launcher_binds_kb_XXXXXX").string();
    dir = mkdtemp(t.data());
    cwd = fs::current_path();
    fs::current_path(dir);  // the generic map lives in the working folder
    keybinds = (dir / "keybinds.ini").string();
    config = (dir / "config.ini").string();
    // PlayStation profiles and those of the other runners go to separate folders, both redirected
    // here so that a test does not touch the user's own profiles.
    setenv("TAVRUN_KEYBOARD_PROFILES_DIR", (dir / "psx-profiles").c_str(), 1);
    setenv("KELVANE_UI_KEYBOARD_PROFILES_DIR", (dir / "profiles").c_str(), 1);
    kvu_psx_binds_host_defaults(nullptr, 0);
    kvu_kbp_invalidate();
  }
  void TearDown() override {
    g_launcher_config_path = g_launcher_keybinds_path = nullptr;  // they pointed into this fixture
    // Leave the temporary folder before it is removed, or the next test would start in a working
    // folder that no longer exists.
    fs::current_path(cwd);
    unsetenv("TAVRUN_KEYBOARD_PROFILES_DIR");
    unsetenv("KELVANE_UI_KEYBOARD_PROFILES_DIR");
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Starts from a blank model, so nothing carries over from an earlier runner, and loads it. Only
  // psx is given a keybinds path; the others get null. runner itself may be null, which is why it
  // is tested before a std::string is built from it. rows is not copied here and must stay alive
  // while the model is in use.
  void use(const char* runner, int editable, const LauncherPadButton* rows, int count) {
    *model = LauncherBindsModel{};
    model->runner = runner;
    model->binds_editable = editable;
    model->pad_buttons = rows;
    model->pad_button_count = count;
    model->assist_count = 4;
    // The binds keep both paths: they must outlive the launcher run.
    launcher_binds_load(model.get(), config.c_str(), runner && std::string(runner) == "psx" ? keybinds.c_str() : nullptr);
  }
};

TEST_F(KbBinds, EachRunnerGetsItsAdapterOrNone) {
  std::vector<LauncherPadButton> b14 = buttons(14), b5 = buttons(5);
  const struct {
    const char* runner;
    int editable;
    const std::vector<LauncherPadButton>* rows;
    int count;
    int players;  // 0: no adapter
    // The expected count need not equal the number of rows: snes with 14 rows still has 12, gba
    // uses 10 and 3do 11 of the 12, and the unknown runner zzz takes its 5 as given. With no rows
    // snes gets no adapter, while gbc keeps its 8.
    int buttons;
    int slots;
  } cases[] = {
      {"psx", 1, &pad, 12, 0, 0, 0},  // this program: the game holds the binds
      {"psx", 0, &pad, 12, 5, 24, 2},    {"ps2", 0, &pad, 12, 5, 24, 2},
      {"snes", 0, &pad, 12, 8, 12, 1},   {"snes", 0, &b14, 14, 8, 12, 1},
      {"gba", 0, &pad, 12, 8, 10, 1},    {"3do", 0, &pad, 12, 8, 11, 1},
      {"zzz", 0, &b5, 5, 8, 5, 1},       {"snes", 0, &pad, 0, 0, 0, 0},
      {nullptr, 0, &pad, 12, 0, 0, 0},   {"nes", 0, &pad, 12, 4, 8, 1},
      {"n64", 0, &pad, 12, 4, 18, 2},    {"genesis", 0, &pad, 12, 2, 12, 1},
      {"nes", 1, &pad, 12, 0, 0, 0},     {"gb", 0, &pad, 12, 1, 8, 2},
      {"gbc", 0, &pad, 0, 1, 8, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.runner ? c.runner : "(none)") + " " + std::to_string(c.count));
    use(c.runner, c.editable, c.rows->data(), c.count);
    const char* context = "unchanged";
    const KvuKbProfileAdapter* a = kb_adapter(model.get(), &context);
    // Without an adapter the calls must still be harmless to make: support is 0, saving and
    // deleting report failure, the folder is an empty string and not null, and the stamp is 0.
    if (!c.players) {
      EXPECT_EQ(a, nullptr);
      EXPECT_EQ(launcher_binds_kb_profiles_supported(model.get(), 1), 0);
      EXPECT_EQ(launcher_binds_kb_profile_save_as(model.get(), 1, "Mine", 0), KVU_KBP_FAILED);
      EXPECT_EQ(launcher_binds_kb_profile_delete(model.get(), "Mine"), KVU_KBP_FAILED);
      EXPECT_STREQ(launcher_binds_kb_profiles_dir(model.get()), "");
      EXPECT_EQ(launcher_binds_kb_keys_stamp(model.get(), 1), 0u);
      continue;
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->players, c.players);
    EXPECT_EQ(a->buttons, c.buttons);
    EXPECT_EQ(a->slots, c.slots);
    EXPECT_EQ(launcher_binds_kb_profiles_supported(model.get(), c.players), 1);
    // Player numbers start at 1, so both ends are tried: with 5 players, 5 is supported while 6
    // and 0 are not.
    EXPECT_EQ(launcher_binds_kb_profiles_supported(model.get(), c.players + 1), 0);
    EXPECT_EQ(launcher_binds_kb_profiles_supported(model.get(), 0), 0);
    EXPECT_EQ(launcher_binds_kb_profile_save_as(model.get(), c.players + 1, "Mine", 0), KVU_KBP_FAILED);
  }
  // Both the model and the context output may be null.
  EXPECT_EQ(kb_adapter(nullptr, nullptr), nullptr);
}

TEST_F(KbBinds, ProfileIdsComeFromTheButtonLabels) {
  const std::string thirty(30, 'Q');
  // One row for each rule: a symbol, a plain word, a symbol with a space, a digit, a label too
  // long for an id, and two rows with no usable label.
  std::vector<LauncherPadButton> rows = {{"L+R", 0}, {"Start", 1}, {"D-Pad Up", 2}, {"x9", 3}, {thirty.c_str(), 4},
                                         {"", 5},    {nullptr, 6}};
  use("snes", 0, rows.data(), static_cast<int>(rows.size()));
  const KvuKbProfileAdapter* a = kb_adapter(model.get(), nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->buttons, 7);
  // Letters become lower case, and the plus, the hyphen and the space each turn into an
  // underscore, so "D-Pad Up" gives d_pad_up. The thirty Q's are cut short, and an empty or null
  // label falls back to "button" and its row number.
  const char* want[] = {"l_r", "start", "d_pad_up", "x9", "qqqqqqqqqqqqqqqqqqqqqqq", "button5", "button6"};
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(a->ids[i], want[i]) << i;
}

TEST_F(KbBinds, TheStampFoldsEveryKeyAndChangesWithThem) {
  // FNV-1a of 12 x 1 x 4 and of 24 x 2 x 4 zero bytes, worked out apart.
  use("snes", 0, pad.data(), 12);
  EXPECT_EQ(launcher_binds_kb_keys_stamp(model.get(), 3), 0xc655ff85u);  // players 3 to 8 start unbound
  const uint32_t before = launcher_binds_kb_keys_stamp(model.get(), 1);
  // Player 1 has default keys, so its stamp must differ from the all-zero one.
  EXPECT_NE(before, 0xc655ff85u);
  launcher_binds_set_button(model.get(), 1, 4, 4);  // control 4 is the map's "a"
  // This store counts players from 1 and numbers buttons in its own order, so the pad's control 4
  // is button 0 here. The label array on the next line counts players from 0.
  EXPECT_EQ(kelvaneui_keybinds_get_button(1, 0), 4);
  EXPECT_STREQ(model->key_labels[0][4], "A");
  EXPECT_NE(launcher_binds_kb_keys_stamp(model.get(), 1), before);

  use("psx", 0, pad.data(), 12);
  // The PlayStation store counts players from 0, so 4 is player 5. Only slot 0 is cleared, which
  // means the all-zero stamp below also relies on slot 1 being empty by default. The write goes
  // around the model, so the stamp has to follow the store and not the labels.
  for (int input = 0; input < KVU_PSX_INPUTS; ++input) kvu_psx_binds_set_slot(keybinds.c_str(), 4, input, 0, 0);
  EXPECT_EQ(launcher_binds_kb_keys_stamp(model.get(), 5), 0x75a104c5u);
}

TEST_F(KbBinds, APlayStationProfileLoadsIntoAnotherSeat) {
  use("psx", 0, pad.data(), 12);
  launcher_binds_set_button_slot(model.get(), 1, kCross, 0, 44);  // Space
  // Codes just above 512 stand for mouse buttons: 513 is 512 + 1 and is labelled "Mouse1" further
  // down.
  launcher_binds_set_button_slot(model.get(), 1, kCross, 1, 513);
  ASSERT_EQ(launcher_binds_kb_profile_save_as(model.get(), 1, "Couch", 0), KVU_KBP_OK);
  EXPECT_TRUE(fs::is_regular_file(dir / "psx-profiles" / "Couch.ini"));
  // Names are compared without regard to case, so "couch" collides with the saved "Couch".
  EXPECT_EQ(launcher_binds_kb_profile_save_as(model.get(), 2, "couch", 0), KVU_KBP_EXISTS);
  KvuKbProfileName names[4];
  // The count includes the built-in "Default", which comes first although nobody saved it.
  ASSERT_EQ(launcher_binds_kb_profile_list(model.get(), names, 4), 2);
  EXPECT_STREQ(names[0].name, "Default");
  EXPECT_STREQ(names[1].name, "Couch");
  char in_use[40];
  EXPECT_EQ(launcher_binds_kb_profile_in_use(model.get(), 1, in_use, sizeof in_use), 1);
  EXPECT_STREQ(in_use, "Couch");
  // Player 2's keys were not touched, since the save above was refused, so it still counts as
  // using "Default".
  EXPECT_EQ(launcher_binds_kb_profile_in_use(model.get(), 2, in_use, sizeof in_use), 1);
  EXPECT_STREQ(in_use, "Default");

  ASSERT_EQ(launcher_binds_kb_profile_load(model.get(), 3, "Couch"), KVU_KBP_OK);
  EXPECT_EQ(kvu_psx_binds_get_slot(keybinds.c_str(), 2, kCross, 0), 44);
  EXPECT_EQ(kvu_psx_binds_get_slot(keybinds.c_str(), 2, kCross, 1), 513);
  EXPECT_STREQ(model->key_labels[2][kCross], "Space");
  EXPECT_STREQ(model->alt_key_labels[2][kCross], "Mouse1");
  // The stamp depends on the keys alone and not on the player, so two seats with equal keys give
  // equal stamps.
  EXPECT_EQ(launcher_binds_kb_keys_stamp(model.get(), 3), launcher_binds_kb_keys_stamp(model.get(), 1));

  // A failed load still rebuilds every label.
  std::snprintf(model->key_labels[4][0], LAUNCHER_BINDS_LABEL, "stale");
  EXPECT_EQ(launcher_binds_kb_profile_load(model.get(), 2, "Nobody"), KVU_KBP_NOT_FOUND);
  // The failed load was aimed at player 2, yet the stale label belonged to player 5: the rebuild
  // covers the other seats too.
  EXPECT_STREQ(model->key_labels[4][0], "Up");

  EXPECT_EQ(launcher_binds_kb_profile_rename(model.get(), "Couch", "Desk"), KVU_KBP_OK);
  // Deleting under the new name succeeds only if the rename took effect; afterwards just "Default"
  // is left in the list.
  EXPECT_EQ(launcher_binds_kb_profile_delete(model.get(), "Desk"), KVU_KBP_OK);
  EXPECT_EQ(launcher_binds_kb_profile_list(model.get(), names, 4), 1);
}

TEST_F(KbBinds, AGenericProfileGoesThroughTheKeyboardMap) {
  use("snes", 0, pad.data(), 12);
  ASSERT_EQ(launcher_binds_kb_profile_save_as(model.get(), 1, "Pad", 0), KVU_KBP_OK);
  // Outside the PlayStation store, each profile sits in a subfolder named after its runner.
  EXPECT_TRUE(fs::is_regular_file(dir / "profiles" / "snes" / "Pad.ini"));
  // Player 4 starts with nothing bound, so the keys checked below can only have come from the
  // profile.
  ASSERT_EQ(launcher_binds_kb_profile_load(model.get(), 4, "Pad"), KVU_KBP_OK);
  // Control 0 is the map's "up", control 4 its "a".
  EXPECT_EQ(kelvaneui_keybinds_get_button(4, 8), 82);
  EXPECT_EQ(kelvaneui_keybinds_get_button(4, 0), 27);
  EXPECT_STREQ(model->key_labels[3][4], "X");
  // The match is exact, including the padding after the key name and a as the first line of the
  // section.
  EXPECT_NE(file_text(dir / "keybinds.ini").find("[player4]\na       = X\n"), std::string::npos);
  // A reset puts player 4 back to nothing bound.
  launcher_binds_reset_player(model.get(), 4);
  EXPECT_EQ(kelvaneui_keybinds_get_button(4, 0), 0);
  EXPECT_STREQ(model->key_labels[3][4], "(unbound)");
}

TEST_F(KbBinds, GameBoyProfilesServeOnePlayerAndClearEverySlotFirst) {
  use("gb", 0, pad.data(), 12);
  const std::string prefs = (dir / "runtime_prefs.ini").string();
  // A profile without alternate keys, up on Z and a on J.
  fs::create_directories(dir / "profiles" / "gb");
  std::ofstream(dir / "profiles" / "gb" / "Lean.ini")
      << "[player1]\nup = Z\ndown = Down\nleft = Left\nright = Right\na = J\nb = X\nstart = Return\n"
         "select = Backspace\n";
  // The file was written by hand and not through save_as, so the load has to find it by its name
  // in the gb folder.
  ASSERT_EQ(launcher_binds_kb_profile_load(model.get(), 1, "Lean"), KVU_KBP_OK);
  EXPECT_EQ(kvu_gb_binds_get_slot(prefs.c_str(), 0, 0), 29);
  // The profile names no alternates, so slot 1 must end up 0 on each control. Without clearing
  // first, default alternates such as W for up would live on beside the loaded keys.
  for (int c = 0; c < KVU_GB_INPUTS; ++c) EXPECT_EQ(kvu_gb_binds_get_slot(prefs.c_str(), c, 1), 0) << c;
  EXPECT_EQ(kvu_gb_binds_get_slot(prefs.c_str(), 4, 0), 13);
  EXPECT_STREQ(model->key_labels[0][0], "Z");
  EXPECT_STREQ(model->alt_key_labels[0][0], "(unbound)");
  EXPECT_NE(file_text(prefs).find("keyboard.up.0=key:29\n"), std::string::npos);
  // Player 2 is not served, and the binds interface leaves it alone.
  EXPECT_EQ(launcher_binds_kb_profile_save_as(model.get(), 2, "Two", 0), KVU_KBP_FAILED);
  // Comparing the whole file shows that the two calls for player 2 wrote nothing, not even under
  // another heading.
  const std::string before = file_text(prefs);
  launcher_binds_reset_player(model.get(), 2);
  launcher_binds_set_button(model.get(), 2, 0, 4);
  EXPECT_EQ(file_text(prefs), before);
  launcher_binds_set_button_slot(model.get(), 1, 5, 1, 4);  // b's alternate: A
  EXPECT_STREQ(model->alt_key_labels[0][5], "A");
  // The reset brings back both slots: Up and its alternate W replace the profile's Z and the empty
  // slot.
  launcher_binds_reset_player(model.get(), 1);
  EXPECT_STREQ(model->key_labels[0][0], "Up");
  EXPECT_STREQ(model->alt_key_labels[0][0], "W");
}

}  // namespace
