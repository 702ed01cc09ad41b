// PlayStation gamepad players on SDL virtual joysticks: the per-frame
// assignment and names, the records written at PLAY, the record
// operations. The connected list comes from the launcher's own poll of
// the virtual pads; records are read back through a fresh load of input.ini.
#include "launcher/launcher_binds_psx.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../support/alloc_counter.h"
#include "../support/file_contents.h"
#include "../support/sdl_virtual_pad.h"
#include "launcher/kvu_pad_binds_consoles.h"
#include "launcher/psx_binds.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPad = LAUNCHER_SOURCE_GAMEPAD;

// Gives 0 when the file does not exist, so a missing file before and after a call compares as
// unchanged, and its creation compares as a write.
ino_t inode(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every test gets its own temporary folder and a cleared model. The launcher is handed the
// config.ini and keybinds.ini paths but not that of input.ini, so ini has to keep this folder and
// this exact name for the tests to see what was stored.
struct PsxPads : ::testing::Test {
  fs::path dir;
  std::string config, keybinds, ini;
  std::unique_ptr<LauncherBindsModel> model = std::make_unique<LauncherBindsModel>();
  LauncherPadInfo pads[8] = {};
  int count = 0;

  void SetUp() override {
    // mkdtemp replaces the XXXXXX in the buffer itself, so the template has to be a writable
    // string.
    std::string t = (fs::temp_directory_path() / "launcher_binds_psx_XXXXXX").string();
    dir = mkdtemp(t.data());
    config = (dir / "config.ini").string();
    keybinds = (dir / "keybinds.ini").string();
    ini = (dir / "input.ini").string();
    kvu_psx_binds_host_defaults(nullptr, 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    fresh("psx");
  }
  void TearDown() override {
    g_launcher_config_path = g_launcher_keybinds_path = nullptr;  // they pointed into this fixture
    // Input is shut down while the virtual pads still exist. They are detached next, and the SDL
    // subsystem goes last because detaching needs it running.
    launcher_input_shutdown();
    // Detaching a device shifts the higher indexes down, so the loop runs from the last index to
    // the first; counting upward would skip devices.
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
      if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void fresh(const char* runner) {
    *model = LauncherBindsModel{};
    model->runner = runner;
    model->visible_players = 8;
    model->assist_count = 4;
  }
  // The launcher's path globals point into these strings afterwards, so config and keybinds must
  // not be reassigned while a test runs.
  void load() { launcher_binds_load(model.get(), config.c_str(), keybinds.c_str()); }
  void write(const std::string& text) { std::ofstream(ini, std::ios::binary) << text; }
  // A failed ASSERT returns from this helper but not from the calling test, so a test that reads
  // pads has to assert the polled count as well. SDL builds the GUID from vendor and product among
  // other things, so distinct product numbers keep two pads apart.
  void attach(const char* name, uint16_t vendor, uint16_t product) {
    ASSERT_GE(sdl_attach_virtual_pad(name, vendor, product), 0) << SDL_GetError();
  }
  void poll() { count = launcher_input_poll(pads, 8, 0); }
  // The index counts from zero. The name starts empty, and so does the GUID by default, so a value
  // found there later was filled in by the launcher.
  void pad_player(int index, const char* guid = "") {
    launcher_binds_set_source(model.get(), index, kPad, 0, "", guid);
  }
  const LauncherBindsPlayer& player(int index) const { return model->players[index]; }
};

// Fallback names end in the last eight characters of a GUID: 00000072 for this one and 11000000
// for kGuidB.
const char kGuidA[] = "030000005e040000e002000000000072";
const char kGuidB[] = "03000000de2800000112000011000000";

// With no free controller left, the second player shares the first one's instead of going without.
// Two visible players make indexes 0 and 1 eligible, so index 2 keeps its empty GUID although it
// asks for a gamepad too.
TEST_F(PsxPads, TwoGamepadPlayersWithOneControllerBothGetIt) {
  attach("Pad One", 0x1209, 0x5101);
  load();
  poll();
  ASSERT_EQ(count, 1);
  model->visible_players = 2;
  pad_player(0);
  pad_player(1);
  pad_player(2);  // not visible: left alone
  launcher_binds_sync_psx_pad_sources(model.get(), pads, count);
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    EXPECT_STREQ(player(p).pad_guid, pads[0].guid);
    EXPECT_STREQ(player(p).pad_name, "Pad One");
    EXPECT_EQ(player(p).pad_instance, pads[0].instance_id);
  }
  EXPECT_STREQ(player(2).pad_guid, "");
}

TEST_F(PsxPads, AnEmptyGuidTakesTheControllerPlayerOneDoesNotHold) {
  attach("Pad One", 0x1209, 0x5102);
  attach("Pad Two", 0x1209, 0x5103);
  load();
  poll();
  ASSERT_EQ(count, 2);
  // Player 1's claim below consists of a GUID alone, so two pads with equal GUIDs could not be
  // told apart.
  ASSERT_STRNE(pads[0].guid, pads[1].guid);
  const LauncherPadInfo listed[2] = {pads[0], pads[1]};
  // Player 1 holds either controller, and SDL lists them either way round.
  for (int held = 0; held < 2; ++held)
    for (int reversed = 0; reversed < 2; ++reversed) {
      SCOPED_TRACE(std::to_string(held) + " " + std::to_string(reversed));
      // With reversed = 0 the list is pads 0, 1 and with reversed = 1 it is 1, 0. For held = 1 the
      // free pad is listed[0], "Pad One", in both orders, so a sync that simply took the first or
      // the last entry would fail one of the rounds.
      LauncherPadInfo order[2] = {listed[reversed], listed[1 - reversed]};
      fresh("psx");
      pad_player(0, listed[held].guid);
      pad_player(1);
      launcher_binds_sync_psx_pad_sources(model.get(), order, 2);
      EXPECT_STREQ(player(1).pad_guid, listed[1 - held].guid);
      EXPECT_STREQ(player(1).pad_name, 1 - held == 0 ? "Pad One" : "Pad Two");
      EXPECT_EQ(player(1).pad_instance, listed[1 - held].instance_id);
      EXPECT_EQ(player(0).pad_instance, listed[held].instance_id);
    }
}

TEST_F(PsxPads, NamesComeFromTheDeviceUnlessThePlayerChoseOne) {
  attach("Pad One", 0x1209, 0x5104);
  poll();
  ASSERT_EQ(count, 1);
  const std::string g = pads[0].guid;
  const struct {
    const char* what;
    int custom;
    const char* shown;
    const char* stored;
  } cases[] = {
      {"from the device: follows it and is remembered", 0, "Pad One", "Pad One"},
      {"the player's own: kept", 1, "My Pad", "My Pad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The stored name differs from the device's in both rounds. With name_custom = 0, "Old Name"
    // gives way to "Pad One" on screen and in the file; with 1, "My Pad" stays in both.
    write("[gamepads]\n" + g + " = " + (c.custom ? "My Pad" : "Old Name") + "\n\n[mapping." + g +
          "]\nname_custom = " + std::to_string(c.custom) + "\n");
    fresh("psx");
    pad_player(0, g.c_str());
    // The player is set up before this load, so the load has to leave the gamepad source in place
    // for the sync to act on.
    load();
    launcher_binds_sync_psx_pad_sources(model.get(), pads, count);
    EXPECT_STREQ(player(0).pad_name, c.shown);
    kvu_psx_pad_binds_init(ini.c_str());
    char stored[64];
    kvu_psx_pad_binds_name(ini.c_str(), g.c_str(), stored, sizeof stored);
    EXPECT_STREQ(stored, c.stored);
  }
}

TEST_F(PsxPads, AControllerNotConnectedTakesItsNameFromInputIni) {
  const char* unnamed = "0300000000000000000000000badcafe";
  write(std::string("[gamepads]\n") + kGuidB + " = Stored Pad\n");
  load();
  // The stored name wins; without one, a long GUID is cut to an ellipsis and its last eight
  // characters, and a short one such as "abc" is shown whole. The literal is split after \xA6
  // because a hex escape would otherwise swallow the digits that follow.
  const struct {
    const char* guid;
    const char* name;
  } cases[] = {
      {kGuidB, "Stored Pad"},
      {unnamed, "Controller \xE2\x80\xA6" "0badcafe"},
      {"abc", "Controller abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guid);
    fresh("psx");
    // Starting with 41 and "Gamepad" makes the clean-up visible: the sync has to zero the instance
    // and slot of a controller that is not connected and replace the generic name.
    launcher_binds_set_source(model.get(), 0, kPad, 41, "Gamepad", c.guid);
    launcher_binds_sync_psx_pad_sources(model.get(), nullptr, 0);
    EXPECT_STREQ(player(0).pad_name, c.name);
    EXPECT_EQ(player(0).pad_instance, 0u);
    EXPECT_EQ(player(0).pad_slot, 0);
  }
  char shown[64];
  launcher_binds_fallback_pad_name("", shown, sizeof shown);
  EXPECT_STREQ(shown, "Controller");
}

TEST_F(PsxPads, WithNothingConnectedARecordNoOtherPlayerHoldsIsTaken) {
  write(std::string("[gamepads]\n") + kGuidA + " = Pad A\n" + kGuidB + " = Gamepad\n");
  load();
  pad_player(0, kGuidA);
  pad_player(1);
  // Player 1 holds record A, so the free record is B. Its stored name "Gamepad" counts as no name,
  // hence the fallback built from the GUID. Unlike connected controllers, records are not shared
  // between players here.
  launcher_binds_sync_psx_pad_sources(model.get(), nullptr, 0);
  EXPECT_STREQ(player(1).pad_guid, kGuidB);
  EXPECT_STREQ(player(1).pad_name, "Controller \xE2\x80\xA6" "11000000");
  EXPECT_EQ(player(1).pad_instance, 0u);
  // Every record held: the player stays without a controller.
  pad_player(2);
  launcher_binds_sync_psx_pad_sources(model.get(), nullptr, 0);
  EXPECT_STREQ(player(2).pad_guid, "");
}

// The frames trace one controller: it is taken in frame 0 and its name is stable until frame 3,
// where "Pad Renamed" is written once. The generic "Gamepad" in frame 5 is neither stored nor
// shown, so frame 6 finds the stored name still equal and writes nothing.
TEST_F(PsxPads, TheFrameSyncWritesOnlyWhenADeviceNameChanges) {
  attach("Pad One", 0x1209, 0x5105);
  load();
  poll();
  ASSERT_EQ(count, 1);
  pad_player(3);
  // Each rewrite replaces the file, so a new inode marks a frame that
  // wrote. Taking the controller takes its name too, which is no change.
  const char* names[] = {"Pad One", "Pad One", "Pad One", "Pad Renamed", "Pad Renamed", "Gamepad", "Pad Renamed"};
  const int writes[] = {0, 0, 0, 1, 0, 0, 0};
  for (size_t frame = 0; frame < std::size(names); ++frame) {
    SCOPED_TRACE(frame);
    std::snprintf(pads[0].name, sizeof pads[0].name, "%s", names[frame]);
    const ino_t before = inode(ini);
    const std::string text = file_text(ini);
    // The counter is read after file_text, which builds a string, so that the sync is the sole
    // call between the two readings.
    const uint64_t news = alloccount::news();
    launcher_binds_sync_psx_pad_sources(model.get(), pads, count);
    const uint64_t allocated = alloccount::news() - news;
    EXPECT_EQ(inode(ini) != before ? 1 : 0, writes[frame]);
    EXPECT_EQ(file_text(ini) != text ? 1 : 0, writes[frame]);
    if (!writes[frame]) {
      EXPECT_EQ(allocated, 0u) << "the sync allocated";
    }
    EXPECT_STREQ(player(3).pad_name, std::strcmp(names[frame], "Gamepad") == 0 ? "Pad Renamed" : names[frame]);
  }
}

TEST_F(PsxPads, AtPlayEachGamepadPlayersRecordIsWritten) {
  load();
  pad_player(0);
  launcher_binds_prepare_psx_launch(model.get(), nullptr, 0);
  // With no controller and no record to choose from, the launch goes on without creating an empty
  // record.
  EXPECT_EQ(launcher_binds_psx_known_count(), 0);
  EXPECT_STREQ(player(0).pad_guid, "");

  attach("Pad One", 0x1209, 0x5106);
  attach("Pad Two", 0x1209, 0x5107);
  poll();
  ASSERT_EQ(count, 2);
  // Dead zones are stored within 0 to 100: this 150 becomes 100, and the -4 of the third player
  // becomes 0.
  model->players[0].deadzone = 150;
  pad_player(2);
  model->players[2].deadzone = -4;
  // A keyboard player must add no record, so the count below stays at 2 for the two gamepad
  // players.
  launcher_binds_set_source(model.get(), 5, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  model->visible_players = 1;  // PLAY settles all eight slots
  launcher_binds_prepare_psx_launch(model.get(), pads, count);
  EXPECT_STREQ(player(0).pad_guid, pads[0].guid);
  EXPECT_STREQ(player(2).pad_guid, pads[1].guid);
  EXPECT_EQ(player(2).pad_instance, pads[1].instance_id);
  kvu_psx_pad_binds_init(ini.c_str());
  EXPECT_EQ(launcher_binds_psx_known_count(), 2);
  EXPECT_EQ(kvu_psx_pad_binds_deadzone(ini.c_str(), pads[0].guid), 100);
  EXPECT_EQ(kvu_psx_pad_binds_deadzone(ini.c_str(), pads[1].guid), 0);
  char guid[40], name[64];
  // Records are numbered from zero, so 1 is the second one, written for the third player.
  ASSERT_EQ(launcher_binds_psx_known_at(1, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, pads[1].guid);
  EXPECT_STREQ(name, "Pad Two");
  EXPECT_EQ(launcher_binds_psx_name_is_custom(pads[1].guid), 0);
  EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);
}

// The record operations work for both runners, unlike the frame sync. Save, rename and delete take
// a player number counted from one, so 1 means player(0).
TEST_F(PsxPads, RecordsAreSavedRenamedAndForgotten) {
  for (const char* runner : {"psx", "ps2"}) {
    SCOPED_TRACE(runner);
    // The second round must not find the records of the first.
    fs::remove(ini);
    fresh(runner);
    load();
    pad_player(0, kGuidA);
    pad_player(2, kGuidA);
    pad_player(1, kGuidB);
    model->players[0].deadzone = 12;
    launcher_binds_save_psx_gamepad(model.get(), 1);
    EXPECT_STREQ(player(0).pad_name, "Controller \xE2\x80\xA6" "00000072");
    launcher_binds_rename_psx_gamepad(model.get(), 1, "Left Hand");
    EXPECT_STREQ(player(0).pad_name, "Left Hand");
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuidA), 1);
    // The stored name and dead zone come back to a player holding it.
    model->players[2].deadzone = 50;
    // This call takes an index counted from zero, unlike its neighbours: 2 is player(2), whose
    // dead zone goes from 50 back to the stored 12.
    launcher_binds_apply_psx_pad_profile(model.get(), 2);
    EXPECT_STREQ(player(2).pad_name, "Left Hand");
    EXPECT_EQ(player(2).deadzone, 12);
    // Forgetting it moves both holders to the keyboard, whichever asks.
    launcher_binds_delete_psx_gamepad(model.get(), 3);
    EXPECT_EQ(player(0).source, LAUNCHER_SOURCE_KEYBOARD);
    EXPECT_EQ(player(2).source, LAUNCHER_SOURCE_KEYBOARD);
    EXPECT_STREQ(player(0).pad_guid, "");
    EXPECT_EQ(player(1).source, kPad);
    kvu_psx_pad_binds_init(ini.c_str());
    // Controller B was held but its record was not saved, so removing A leaves none.
    EXPECT_EQ(launcher_binds_psx_known_count(), 0);
  }
}

// The same steps under "psx" would give player 1 the connected pad and a record, so the empty GUID
// and the zero count show that both calls return early for this runner.
TEST_F(PsxPads, Ps2RunsNeitherTheFrameSyncNorThePlayPreparation) {
  attach("Pad One", 0x1209, 0x5108);
  fresh("ps2");
  load();
  poll();
  pad_player(0);
  launcher_binds_sync_psx_pad_sources(model.get(), pads, count);
  launcher_binds_prepare_psx_launch(model.get(), pads, count);
  EXPECT_STREQ(player(0).pad_guid, "");
  EXPECT_EQ(launcher_binds_psx_known_count(), 0);
}

}  // namespace
