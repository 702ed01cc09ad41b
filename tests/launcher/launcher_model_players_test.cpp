// The launcher model's memory cards, players and ports, input sources and
// binding capture, with the card inspector and formatter faked.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <cstring>
#include <memory>
#include <vector>

#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"
#include "launcher_model_fixture.h"

namespace {

// A record with room for two memory cards, multitap and the mouse as a source. Fields not set here
// are zero from g{}, so a test that needs an inspector, neGcon or assists sets them on its own
// copy before calling make.
KelvaneLauncherCGameInfo psx_game(int players) {
  KelvaneLauncherCGameInfo g{};
  g.platform_name = "PLAYSTATION";
  g.max_players = players;
  g.pad_types_offered = 1;
  g.per_player_pad_mode = 1;
  g.mouse_source_offered = 1;
  g.guncon_offered = 1;
  return g;
}

// Starts a model without stored settings, so the tests see the values init chooses for itself.
std::unique_ptr<LauncherModel> make(const KelvaneLauncherCGameInfo& g) {
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  return m;
}

// Blocks 1, 3 and 15 in use.
int fake_inspect(const char* /*path*/, KelvaneLauncherCMemcard* card) {
  card->valid = 1;
  // Blocks count from 1 and the array from 0, so blocks 1, 3 and 15 are entries 0, 2 and 14. As
  // bits that is 0x1 + 0x4 + 0x4000 = 0x4005, the mask the tests expect.
  card->block_used[0] = card->block_used[2] = card->block_used[14] = 1;
  return 1;
}

// Creates only a new file, as the runtime's formatter does.
int fake_format(const char* path) {
  // The x flag makes fopen fail when the file already exists, so an existing card gives 0 and its
  // bytes are never truncated.
  FILE* f = std::fopen(path, "wbx");
  if (!f) return 0;
  std::fputs("MC", f);
  std::fclose(f);
  return 1;
}

}  // namespace

using LauncherCardsTest = LauncherFolderTest;

TEST_F(LauncherCardsTest, InspectionPacksTheUsedBlocks) {
  KelvaneLauncherCGameInfo g = psx_game(2);
  g.memcard_inspect = fake_inspect;
  auto m = make(g);
  // Setting the path is enough to run the inspector; the test makes no separate call for it.
  launcher_model_set_memcard_path(m.get(), 1, "/cards/b.mcd");
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 1), 0x4005);
  EXPECT_EQ(m->card_valid[1], 1);
  EXPECT_TRUE(launcher_model_memcard_usage_known(m.get(), 1));
  // An empty slot is not inspected.
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0);
  EXPECT_EQ(m->card_inspected[0], 0);
  // The start inspects the stored cards.
  KelvaneLauncherCSettings s{};
  // Slot 1 keeps its empty path from s{}, so init has one card to inspect and one to pass over.
  std::strcpy(s.memcard_path[0], "/cards/a.mcd");
  LauncherModel started;
  launcher_model_init(&started, &s, &g, nullptr);
  EXPECT_EQ(started.card_inspected[0], 1);
  EXPECT_EQ(started.card_used_mask[0], 0x4005);
  EXPECT_EQ(started.card_inspected[1], 0);

  // Without an inspector nothing is known about the card: no invented
  // preview of used blocks.
  auto bare = make(psx_game(2));
  // A mask of 0 could also mean an empty card, so callers need the usage_known answer to tell "no
  // blocks used" from "not known".
  launcher_model_set_memcard_path(bare.get(), 0, "/cards/a.mcd");
  EXPECT_EQ(launcher_model_memcard_blocks_used(bare.get(), 0), 0);
  EXPECT_FALSE(launcher_model_memcard_usage_known(bare.get(), 0));
}

TEST_F(LauncherCardsTest, ANewCardNeverFormatsOverAFile) {
  // The formatter is set without a model, so it is shared state and outlives this test unless it
  // is cleared again below.
  launcher_model_set_card_formatter(fake_format);
  KelvaneLauncherCGameInfo g = psx_game(2);
  auto m = make(g);
  const std::string fresh = (dir / "new.mcd").string(), taken = (dir / "taken.mcd").string();
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // model tries to format there.
  std::ofstream(taken) << "my saves";
  launcher_model_set_memcard_path(m.get(), 0, "/cards/a.mcd");
  // A refused format must return 0 and also leave the slot on the card it had; losing the path
  // would silently unplug the player's card.
  EXPECT_EQ(launcher_model_new_memcard(m.get(), 0, taken.c_str()), 0);
  EXPECT_STREQ(m->settings.memcard_path[0], "/cards/a.mcd");
  std::ifstream in(taken);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "my saves");
  // On success the new path replaces the old one and the card is marked as created. No inspector
  // is set, so the block mask is 0.
  EXPECT_EQ(launcher_model_new_memcard(m.get(), 0, fresh.c_str()), 1);
  EXPECT_EQ(std::string(m->settings.memcard_path[0]), fresh);
  EXPECT_EQ(m->card_created[0], 1);
  EXPECT_EQ(launcher_model_memcard_blocks_used(m.get(), 0), 0);
  // Clears the shared formatter. The free name other.mcd then fails as well, since nothing is
  // there to create the card.
  launcher_model_set_card_formatter(nullptr);
  EXPECT_EQ(launcher_model_new_memcard(m.get(), 1, (dir / "other.mcd").c_str()), 0);
}

TEST(LauncherPlayers, MultitapAndTabs) {
  auto m = make(psx_game(8));
  EXPECT_TRUE(launcher_model_multitap_available(m.get()));
  // Eight players are allowed, but without the multitap just the two console ports show.
  EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
  EXPECT_EQ(launcher_model_player_tabs(m.get()), 2);
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(launcher_model_visible_player_count(m.get()), 8);
  EXPECT_EQ(launcher_model_player_tabs(m.get()), 8);
  // Player index 6 exists only while the multitap is on. Turning it off leaves two tabs, so the
  // index is pulled back to 1, the last one left.
  m->config_player = 6;
  launcher_model_toggle_multitap(m.get());
  EXPECT_EQ(m->config_player, 1);
  EXPECT_FALSE(launcher_model_multitap_available(make(psx_game(2)).get()));

  // One player with the mouse on the second port shows two.
  auto one = make(psx_game(1));
  EXPECT_EQ(launcher_model_visible_player_count(one.get()), 1);
  // Source 3 is the mouse. Here the field is written directly, so the count has to be worked out
  // from the current settings on each call.
  one->settings.player_source[1] = 3;
  EXPECT_EQ(launcher_model_visible_player_count(one.get()), 2);
  EXPECT_EQ(launcher_model_player_tabs(one.get()), 2);

  struct Case {
    int slots, tabs;
  } cases[] = {{1, 1}, {0, 2}, {5, 2}, {2, 2}};
  // A slot count of 1 gives one tab; 0 and the oversized 5 both give two.
  for (const Case& c : cases) {
    KelvaneLauncherCGameInfo g = psx_game(2);
    g.memcard_slots = c.slots;
    EXPECT_EQ(launcher_model_card_tabs(make(g).get()), c.tabs) << c.slots;
  }
  KelvaneLauncherCGameInfo g = psx_game(2);
  g.virtual_stylus_offered = 1;
  auto s = make(g);
  // The toggle works between -1 for off and 1 for on. A stored 0 counts as on, so the first toggle
  // gives -1 and not 1.
  s->settings.virtual_stylus = 0;
  launcher_model_toggle_virtual_stylus(s.get());
  EXPECT_EQ(s->settings.virtual_stylus, -1);
  launcher_model_toggle_virtual_stylus(s.get());
  EXPECT_EQ(s->settings.virtual_stylus, 1);
  // A netplay room holds at least two, even for a one-player game.
  EXPECT_EQ(launcher_model_netplay_room_max_players(make(psx_game(1)).get(), 0), 2);
  EXPECT_EQ(launcher_model_netplay_room_max_players(make(psx_game(8)).get(), 0), 8);
}

// A one-player game pairs the PS1 Mouse with the second port.
TEST(LauncherPlayers, MousePairingMovesTheOtherDevice) {
  auto m = make(psx_game(1));
  // Sources are 0 none, 1 keyboard, 2 gamepad and 3 mouse. The gamepad comes with its slot, name
  // and GUID.
  launcher_model_set_primary_source(m.get(), 2, 3, "Pad", "guid-a");
  EXPECT_EQ(m->settings.player_source[1], 0);
  launcher_model_set_primary_source(m.get(), 3, 0, nullptr, nullptr);
  EXPECT_EQ(m->settings.player_source[0], 3);
  EXPECT_EQ(m->settings.player_source[1], 2);
  EXPECT_STREQ(m->settings.pad_guid[1], "guid-a");
  // The slot is stored one higher than it was passed: 3 becomes 4. Source, GUID, slot and name
  // must move to the other port together, or the port would point at the wrong gamepad.
  EXPECT_EQ(m->settings.pad_slot[1], 4);
  EXPECT_STREQ(m->pad_name[1], "Pad");
  EXPECT_EQ(launcher_model_mouse_pair_port(m.get()), 1);
  // Replacing the mouse on port 1 leaves the gamepad on port 2 where it is.
  launcher_model_set_primary_source(m.get(), 1, 0, nullptr, nullptr);
  EXPECT_EQ(m->settings.player_source[0], 1);
  EXPECT_EQ(m->settings.player_source[1], 2);

  // The mouse on port 2: a keyboard as primary takes it away first.
  launcher_model_set_source(m.get(), 1, 3, 0, nullptr, nullptr);
  // The pair port counts from 1, while player_source is indexed from 0, so 2 here means
  // player_source[1].
  ASSERT_EQ(launcher_model_mouse_pair_port(m.get()), 2);
  launcher_model_set_primary_source(m.get(), 3, 0, nullptr, nullptr);  // already paired: nothing
  EXPECT_EQ(m->settings.player_source[0], 1);
  EXPECT_EQ(m->settings.player_source[1], 3);
  // Moving the mouse to port 1 swaps the two devices: the keyboard that was there goes to port 2
  // and is not dropped.
  launcher_model_set_mouse_pair_port(m.get(), 1);
  EXPECT_EQ(m->settings.player_source[0], 3);
  EXPECT_EQ(m->settings.player_source[1], 1);
  launcher_model_set_mouse_pair_port(m.get(), 2);
  launcher_model_set_primary_source(m.get(), 1, 0, nullptr, nullptr);
  EXPECT_EQ(m->settings.player_source[1], 0);

  // The gamepad player 2 holds, chosen for player 1, leaves player 2.
  launcher_model_set_source(m.get(), 1, 2, 5, "Pad", "guid-b");
  // One gamepad cannot serve both players, so port 2 loses its source and its GUID.
  launcher_model_set_primary_source(m.get(), 2, 5, "Pad", "guid-b");
  EXPECT_EQ(m->settings.player_source[0], 2);
  EXPECT_EQ(m->settings.player_source[1], 0);
  EXPECT_EQ(m->settings.pad_guid[1][0], 0);

  // Without the mouse source the mouse is no source at all.
  KelvaneLauncherCGameInfo g = psx_game(2);
  g.mouse_source_offered = 0;
  auto no_mouse = make(g);
  launcher_model_set_source(no_mouse.get(), 0, 3, 0, nullptr, nullptr);
  EXPECT_EQ(no_mouse->settings.player_source[0], 0);
  EXPECT_STREQ(launcher_model_player_src_label(no_mouse.get(), 0), "None");
}

TEST(LauncherPlayers, PadModesAndTuning) {
  KelvaneLauncherCGameInfo g = psx_game(2);
  g.negcon_offered = 1;
  g.gyro_offered = 1;
  auto m = make(g);
  EXPECT_EQ(m->settings.player_pad_mode[0], 1);  // init: "Auto"
  // Mode 2 is refused and the earlier 1 stays, while 3 is taken.
  launcher_model_set_pad_mode(m.get(), 0, 2);
  EXPECT_EQ(m->settings.player_pad_mode[0], 1);
  launcher_model_set_pad_mode(m.get(), 0, 3);
  EXPECT_EQ(m->settings.player_pad_mode[0], 3);
  // Out-of-range values move to the nearest limit: 0.7 down to 0.5 for the mouse, 0.1 up to 0.25
  // for the gyro.
  launcher_model_set_mouse_sensitivity(m.get(), 0.7f);
  EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.5f);
  launcher_model_set_gyro_sensitivity(m.get(), 0.1f);
  EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 0.25f);
  // Any negative button would be ambiguous, so -7 is stored as -1.
  launcher_model_set_mouse_bind(m.get(), 2, -7);
  EXPECT_EQ(m->settings.mouse_bind[2], -1);
}

TEST(LauncherCapture, MapAllVisitsThePadInBindOrder) {
  auto m = make(psx_game(2));
  launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
  std::vector<int> visited;
  launcher_model_begin_map_all(m.get());
  // The bound of 40 is above the 24 inputs of the pad, so a walk that never ends fails the
  // comparison below and does not hang the test.
  for (int step = 0; step < 40 && m->map_all_active; ++step) {
    ASSERT_EQ(m->capture_active, 1);
    EXPECT_EQ(m->capture_pad, 0);
    visited.push_back(m->capture_index);
    // Each input gets its own key, 100 plus its index, so a bind stored in the wrong place shows
    // up: index 19 must hold 119.
    launcher_model_set_captured_key(m.get(), 100 + m->capture_index);
    launcher_model_map_all_advance(m.get());
  }
  EXPECT_EQ(visited, (std::vector<int>{0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15,
                                       12, 13}));
  EXPECT_EQ(m->capture_active, 0);
  EXPECT_EQ(m->settings.key_binds[0][19], 119);

  // A gamepad with a GUID is mapped by pad inputs.
  launcher_model_set_source(m.get(), 0, 2, 0, "Pad", "guid");
  launcher_model_begin_map_all(m.get());
  // Advancing without a captured input skips index 0 and moves on to index 1.
  launcher_model_map_all_advance(m.get());
  EXPECT_EQ(m->capture_pad, 1);
  EXPECT_EQ(m->map_all_pad, 1);
  EXPECT_EQ(m->capture_index, 1);
  launcher_model_set_captured_key(m.get(), 55);  // a key during a pad capture is no binding
  // 101 is still the key from the keyboard walk above, 100 + 1.
  EXPECT_EQ(m->settings.key_binds[0][1], 101);
  launcher_model_set_captured_pad(m.get(), 66);
  EXPECT_EQ(m->settings.pad_binds[0][1], 66);
  // Cancelling ends the whole walk as well as the current capture.
  launcher_model_cancel_capture(m.get());
  EXPECT_EQ(m->capture_active, 0);
  EXPECT_EQ(m->map_all_active, 0);
}

TEST(LauncherCapture, AssistChordAndHotkeys) {
  KelvaneLauncherCGameInfo g = psx_game(2);
  g.assist_count = 4;
  g.assist_chord_button = 2;  // the second shortcut
  auto m = make(g);
  // The record counts the chord shortcut from 1 and the model from 0, so 2 becomes 1. Without a
  // record the model holds -1.
  ASSERT_EQ(m->assist_chord_button, 1);
  struct Case {
    int index, button, value;
  } cases[] = {{1, 3, 1008}, {0, 3, 4}, {1, 40, 0}, {1, 0, 1001}, {2, 31, 32}};
  // An ordinary shortcut stores button + 1, so 3 gives 4 and 31 gives 32. The chord shortcut,
  // index 1, stores 1000 plus the button's bit: button 3 gives 1000 + 8 = 1008 and button 0 gives
  // 1001. Button 40 is out of range and gives 0, no binding.
  for (const Case& c : cases)
    EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), c.index, c.button), c.value)
        << c.index << " " << c.button;
  // The last argument chooses a pad capture over a key capture.
  launcher_model_begin_assist_capture(m.get(), 3, true);
  launcher_model_set_captured_pad(m.get(), 1008);
  EXPECT_EQ(m->settings.assist_pad[3], 1008);
  launcher_model_begin_assist_capture(m.get(), 4, false);  // past the shortcuts: the pad capture stays
  EXPECT_EQ(m->capture_pad, 1);
  // A hotkey capture takes over from the running one, so the two are never active together here.
  launcher_model_begin_hk_capture(m.get(), 19);
  EXPECT_EQ(m->capture_active, 0);
  EXPECT_EQ(m->hotkey_capture_active, 1);
  EXPECT_STREQ(launcher_hotkey_name(19), "Quick load");
  EXPECT_STREQ(launcher_hotkey_name(20), "?");
}
