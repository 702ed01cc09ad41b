// The binds interface for the other consoles' stores: NES keys, light gun
// and camera, Genesis keys and pad sources, N64 keys, raw fields and
// gamepad records. Labels are worked out by hand from SDL's names.
#include "launcher/launcher_binds_other.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../support/file_contents.h"
#include "launcher/kvu_genesis_binds.h"
#include "launcher/kvu_n64_binds.h"
#include "launcher/kvu_nes_binds.h"
#include "launcher/kvu_pad_binds_consoles.h"

namespace fs = std::filesystem;

namespace {

// Checks the binds interface on the NES, Genesis, N64 and Game Boy Advance stores. Each test loads
// the model for a runner, changes binds through it, and compares the labels with what the store's
// own functions or files then hold. Paths are passed as null, so each store uses its default file
// in the working folder, which the fixture moves to a temporary one. This GUID is the identity of
// the gamepad used by the N64 and GBA tests; giving it to two players makes them share one record.
const char kGuid[] = "03000000de2800000112000001000000";

struct OtherBinds : ::testing::Test {
  fs::path dir, cwd;
  std::unique_ptr<LauncherBindsModel> model = std::make_unique<LauncherBindsModel>();
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "launcher_binds_other_XXXXXX").string();
    dir = mkdtemp(t.data());
    cwd = fs::current_path();
    fs::current_path(dir);  // the runners' default files are relative names
  }
  void TearDown() override {
    // Go back first, so that the next test does not begin in a removed folder.
    fs::current_path(cwd);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void use(const char* runner, int editable = 0) {
    *model = LauncherBindsModel{};
    model->runner = runner;
    model->binds_editable = editable;
    // -1 means no override, so the light gun settings come from the file. 0 or 1 would win over
    // it.
    model->zapper_mouse_override = model->zapper_crosshair_override = -1;
    launcher_binds_load(model.get(), nullptr, nullptr);
  }
};

TEST_F(OtherBinds, NesKeysLightGunAndCamera) {
  // Written before use(), because the load reads it. It sets only a few entries; the rest must
  // fall back to defaults, such as Z for player 1 and a crosshair of 1.
  std::ofstream("keybinds.ini") << "[player2]\na = Tab\n[zapper]\nmouse = no\n[camera]\ntoggle = F1\n";
  use("nes");
  EXPECT_STREQ(model->key_labels[1][4], "Tab");
  EXPECT_STREQ(model->key_labels[0][4], "Z");
  EXPECT_EQ(model->zapper_mouse, 0);
  EXPECT_EQ(model->zapper_crosshair, 1);
  EXPECT_STREQ(model->camera_labels[11], "F1");
  EXPECT_STREQ(model->camera_labels[0], "Keypad 8");
  launcher_binds_set_button(model.get(), 1, 4, 44);
  EXPECT_STREQ(model->key_labels[0][4], "Space");
  // 517 is 512 + 5, the fifth mouse button.
  launcher_binds_set_camera(model.get(), 0, 517);
  EXPECT_STREQ(model->camera_labels[0], "Mouse5");
  launcher_binds_set_camera(model.get(), 1, 58);
  // Camera actions run from 0 to 11, so 12 must be ignored.
  launcher_binds_set_camera(model.get(), 12, 4);  // no such action
  launcher_binds_set_zapper(1, 0);
  // From here the values are read with the store's own functions, which shows that the edits
  // reached the file and not just the model's labels.
  kvu_nes_binds_init("keybinds.ini");
  EXPECT_EQ(kvu_nes_binds_get("keybinds.ini", 0, 4), 44);
  EXPECT_EQ(kvu_nes_camera_bind_get("keybinds.ini", 1), 58);
  int mouse = -1, crosshair = -1;
  kvu_nes_zapper_get("keybinds.ini", &mouse, &crosshair);
  EXPECT_EQ(mouse, 1);
  EXPECT_EQ(crosshair, 0);
  launcher_binds_reset_camera(model.get());
  EXPECT_STREQ(model->camera_labels[1], "Keypad 2");
  // Player 2 goes back to the default K, not to the Tab that the file held at the start.
  launcher_binds_reset_player(model.get(), 2);
  EXPECT_STREQ(model->key_labels[1][4], "K");

  // When the game holds the binds the file is not read; the overrides are.
  const std::string before = file_text("keybinds.ini");
  *model = LauncherBindsModel{};
  model->runner = "nes";
  model->binds_editable = 1;
  model->zapper_mouse = model->zapper_crosshair = 1;
  // The two overrides differ on purpose: 0 replaces the 1 set above, while -1 leaves the crosshair
  // at 1.
  model->zapper_mouse_override = 0;
  model->zapper_crosshair_override = -1;
  launcher_binds_load(model.get(), nullptr, nullptr);
  EXPECT_EQ(model->zapper_mouse, 0);
  EXPECT_EQ(model->zapper_crosshair, 1);
  EXPECT_STREQ(model->key_labels[0][4], "");
  // With binds_editable set, an edit must not reach the file either.
  launcher_binds_set_camera(model.get(), 0, 4);
  EXPECT_EQ(file_text("keybinds.ini"), before);
}

TEST_F(OtherBinds, GenesisKeysAndPadSources) {
  use("genesis");
  EXPECT_STREQ(model->key_labels[1][7], "Right Shift");
  EXPECT_STREQ(model->pad_labels[0][4], "b");  // A on SDL's east button
  // The last argument is the direction of the axis; -1 gives the label its minus sign.
  launcher_binds_set_pad_button(model.get(), 1, 0, LAUNCHER_PAD_AXIS, SDL_CONTROLLER_AXIS_LEFTX, -1);
  EXPECT_STREQ(model->pad_labels[0][0], "leftx-");
  // A direction of 0 counts as positive, so the trigger reads "righttrigger+".
  launcher_binds_set_pad_button(model.get(), 2, 1, LAUNCHER_PAD_AXIS, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
  EXPECT_STREQ(model->pad_labels[1][1], "righttrigger+");
  launcher_binds_set_pad_button(model.get(), 1, 2, LAUNCHER_PAD_NONE, 0, 0);
  EXPECT_STREQ(model->pad_labels[0][2], "(unbound)");
  launcher_binds_set_button(model.get(), 2, 4, 4);
  EXPECT_STREQ(model->key_labels[1][4], "A");
  // Player 3 is no Genesis player here.
  const std::string before = file_text("settings.ini");
  launcher_binds_set_button(model.get(), 3, 4, 4);
  launcher_binds_set_pad_button(model.get(), 3, 4, LAUNCHER_PAD_BUTTON, 0, 0);
  launcher_binds_reset_player(model.get(), 3);
  EXPECT_EQ(file_text("settings.ini"), before);
  // Loading into a blank model again proves that the edits were saved, since no label is left over
  // from before.
  use("genesis");
  EXPECT_STREQ(model->pad_labels[0][0], "leftx-");
  EXPECT_STREQ(model->key_labels[1][4], "A");
  char label[LAUNCHER_BINDS_LABEL];
  // 99 is neither an SDL button nor an SDL axis, so there is no name to show. The first kind then
  // reads as unbound, while the second falls back to the word "axis" with its sign.
  genesis_pad_label(1, 99, 0, label);
  EXPECT_STREQ(label, "(unbound)");
  genesis_pad_label(2, 99, 1, label);
  EXPECT_STREQ(label, "axis+");
}

TEST_F(OtherBinds, N64KeysFieldsAndGamepadRecords) {
  use("n64");
  EXPECT_STREQ(model->key_labels[3][0], "X");  // every player shows the keyboard's keys
  EXPECT_STREQ(model->pad_labels[0][2], "lefttrigger+");
  // The keyboard's keys are shared by all players, so a change made for player 2 shows up in
  // player 1's label.
  launcher_binds_set_button(model.get(), 2, 0, 4);
  EXPECT_STREQ(model->key_labels[0][0], "A");
  // A key goes to the keyboard even for a gamepad player.
  launcher_binds_set_source(model.get(), 1, LAUNCHER_SOURCE_GAMEPAD, 3, "Gamepad", kGuid);
  launcher_binds_set_source(model.get(), 3, LAUNCHER_SOURCE_GAMEPAD, 4, "Other", kGuid);
  // Both fields are set for player 2 on control 1, but they are stored apart: the key under index
  // 0, the keyboard's entry, and the button under index 1, player 2's own.
  launcher_binds_set_field(model.get(), 2, 1, 0, KVU_N64_KEY, 22);
  launcher_binds_set_field(model.get(), 2, 1, 1, KVU_N64_BUTTON, 5);
  int32_t kind = 0, code = 0;
  kvu_n64_binds_get("input.cfg", 0, 1, 0, &kind, &code);
  EXPECT_EQ(std::make_pair(kind, code), std::make_pair(1, 22));
  kvu_n64_binds_get("input.cfg", 1, 1, 1, &kind, &code);
  EXPECT_EQ(std::make_pair(kind, code), std::make_pair(2, 5));
  launcher_binds_set_pad_button(model.get(), 2, 0, LAUNCHER_PAD_AXIS, SDL_CONTROLLER_AXIS_RIGHTY, -1);
  EXPECT_STREQ(model->pad_labels[1][0], "righty-");
  kvu_n64_binds_get("input.cfg", 1, 0, 0, &kind, &code);
  // The store folds the direction into the kind: the negative half of an axis is kind 4, and 3 is
  // SDL's number for the right stick's vertical axis.
  EXPECT_EQ(std::make_pair(kind, code), std::make_pair(4, 3));

  // A record saved under "Gamepad" takes the fallback name.
  launcher_binds_save_n64_gamepad(model.get(), 2);
  // The fallback is "Controller", an ellipsis in UTF-8 and the last eight digits of the GUID. The
  // literal is split because a hex escape would otherwise swallow the digits that follow it.
  EXPECT_STREQ(model->players[1].pad_name, "Controller \xE2\x80\xA6" "01000000");
  char name[64];
  kvu_n64_pad_binds_name("input.ini", kGuid, name, sizeof name);
  EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "01000000");
  // Player 4 holds the same GUID as player 2, so renaming through either one changes the same
  // record.
  launcher_binds_rename_n64_gamepad(model.get(), 4, "Right Hand");
  kvu_n64_pad_binds_name("input.ini", kGuid, name, sizeof name);
  EXPECT_STREQ(name, "Right Hand");
  // Forgetting it moves players 2 and 4 to the keyboard.
  launcher_binds_delete_n64_gamepad(model.get(), 2);
  EXPECT_EQ(model->players[1].source, LAUNCHER_SOURCE_KEYBOARD);
  EXPECT_EQ(model->players[3].source, LAUNCHER_SOURCE_KEYBOARD);
  EXPECT_EQ(kvu_n64_pad_binds_known_count("input.ini"), 0);
  // Without a gamepad a reset puts the keyboard back.
  launcher_binds_reset_player(model.get(), 1);
  EXPECT_STREQ(model->key_labels[0][0], "X");
}

TEST_F(OtherBinds, GameBoyAdvancePlayerOneHasTwoGamepadSources) {
  use("gba");
  launcher_binds_set_source(model.get(), 0, LAUNCHER_SOURCE_GAMEPAD, 2, "Pad", kGuid);
  launcher_binds_set_source(model.get(), 1, LAUNCHER_SOURCE_GAMEPAD, 3, "Pad", kGuid);
  // set_source was called after the load, so the labels have to be rebuilt before they show this
  // gamepad's binds.
  launcher_binds_refresh(model.get());
  EXPECT_STREQ(model->pad_labels[0][4], "a");
  EXPECT_STREQ(model->pad2_labels[0][4], "(unbound)");
  // Slot 1 is the second source and appears in pad2_labels. The call without a slot, on the next
  // line, changes the first source in pad_labels.
  launcher_binds_set_pad_button_slot(model.get(), 1, 4, 1, LAUNCHER_PAD_BUTTON, SDL_CONTROLLER_BUTTON_X, 0);
  launcher_binds_set_pad_button(model.get(), 1, 6, LAUNCHER_PAD_AXIS, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1);
  EXPECT_STREQ(model->pad2_labels[0][4], "x");
  EXPECT_STREQ(model->pad_labels[0][6], "lefttrigger+");
  // Player 2, control 10 and slot 2 are not GBA gamepad sources.
  const std::string before = file_text("input.ini");
  launcher_binds_set_pad_button_slot(model.get(), 2, 4, 1, LAUNCHER_PAD_BUTTON, 0, 0);
  launcher_binds_set_pad_button_slot(model.get(), 1, 10, 0, LAUNCHER_PAD_BUTTON, 0, 0);
  launcher_binds_set_pad_button_slot(model.get(), 1, 4, 2, LAUNCHER_PAD_BUTTON, 0, 0);
  EXPECT_EQ(file_text("input.ini"), before);
  // Both players carry the same GUID, so there is one record for the two of them.
  EXPECT_EQ(kvu_pad_binds_known_count(&kKvuGbaPadSpec, "input.ini"), 1);
  // The reset covers both sources: slot 1 is empty again, and control 6 returns from the trigger
  // to the shoulder button.
  launcher_binds_reset_player(model.get(), 1);
  EXPECT_STREQ(model->pad2_labels[0][4], "(unbound)");
  EXPECT_STREQ(model->pad_labels[0][6], "leftshoulder");
}

}  // namespace
