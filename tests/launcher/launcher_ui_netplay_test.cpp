// The netplay pages' shared operations against a fake callback table that
// fills only some slots, and the unavailable path without a table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/services/kelvane_moderation.h"
#include "launcher/ui/launcher_ui_netplay.h"
#include "launcher_model_fixture.h"
#include "ui_headless.h"
#include "ui_popup_click.h"

namespace {

// What the fake table answers and what it saw.
struct Fake {
  // Empty means no error is waiting. clear_last_error empties it, just as the code under test
  // expects of a real table.
  std::string error;
  int relay = 0;
  int cleared = 0;
  const char* automatch_error = nullptr;
  int connected = 0, connecting = 0;
  int connects = 0, lists = 0;
  std::vector<KelvaneNetMemberRow> members;
  int seats = 0;
  int spectators_on = 0, max_spectators = 0, first_spectator = 0;
  std::vector<KelvaneNetLobbyRow> rows;
  int join_rc = 0;
  std::string joined;
  // settle_launch returns settle_rc and fills the record from the other two. The slot -1 means no
  // seat is known.
  int settle_rc = 0, settle_slot = -1, settle_valid = 1;
  int cleared_launch = 0;
  // One entry per call, so a test sees both how often the list was sent and what it held.
  std::vector<std::string> blocks;
  std::vector<KelvaneNetAddress> addresses;
  int address_asks = 0;
  std::string url_set;
  int signin = 0, signin_ok = 1;
  // Lists instead of last values: an empty one proves that nothing was sent, and the order of
  // several calls stays visible.
  std::vector<int> delays, predictions, readies, rollbacks, leaves;
  int host = 0, table_delay = 3, table_prediction = 5, rollback_on = 0, public_asks = 0;
  int need_mods = 0, start_rc = 0, starts = 0, pending = 0;
};
Fake g;

// All other fields start at zero. For a spectator, seat is the table's slot number, counted on
// from first_spectator: with 5 as the first, seat 5 is spectator 0.
KelvaneNetMemberRow member(int seat, const char* name, int ready, int spectator = 0) {
  KelvaneNetMemberRow r{};
  r.seat = seat;
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.ready = ready;
  r.is_spectator = spectator;
  return r;
}

// Builds the table the tests start from; a test then empties or replaces single slots to reach a
// fallback. signin_display_name and max_room_players are left out here and are set by the tests
// that need them.
KelvaneLauncherCNetplayCallbacks full_table() {
  KelvaneLauncherCNetplayCallbacks t{};
  t.context = &g;
  // Points into g.error, which clear_last_error empties. A caller has to finish with the text, or
  // copy it, before clearing.
  t.last_error = [](void*) { return g.error.c_str(); };
  t.clear_last_error = [](void*) { ++g.cleared, g.error.clear(); };
  t.relay_flag = [](void*, int) { return g.relay; };
  t.automatch_error = [](void*) { return g.automatch_error; };
  t.connected = [](void*) { return g.connected; };
  t.connecting = [](void*) { return g.connecting; };
  t.connect = [](void*) { ++g.connects; };
  t.request_list = [](void*) { ++g.lists; };
  t.member_count = [](void*) { return static_cast<int>(g.members.size()); };
  // Out of range it returns 0 and leaves *r untouched, so the caller must check the result before
  // using the row.
  t.member_get = [](void*, int i, KelvaneNetMemberRow* r) {
    if (i < 0 || i >= static_cast<int>(g.members.size())) return 0;
    *r = g.members[static_cast<size_t>(i)];
    return 1;
  };
  t.room_seats = [](void*) { return g.seats; };
  t.allow_spectators = [](void*) { return g.spectators_on; };
  t.max_spectators = [](void*) { return g.max_spectators; };
  t.spectator_slot = [](void*, int) { return g.first_spectator; };
  t.list_get = [](void*, int i, KelvaneNetLobbyRow* r) {
    if (i < 0 || i >= static_cast<int>(g.rows.size())) return 0;
    *r = g.rows[static_cast<size_t>(i)];
    return 1;
  };
  t.join = [](void*, const char* id, const char*, const char*) {
    g.joined = id;
    return g.join_rc;
  };
  // Fills only valid and slot, and does so whatever it returns.
  t.settle_launch = [](void*, KelvaneLauncherCNetplayLaunch* l) {
    l->valid = static_cast<uint32_t>(g.settle_valid);
    l->slot = g.settle_slot;
    return g.settle_rc;
  };
  t.clear_launch_pending = [](void*) { ++g.cleared_launch; };
  t.set_blocks = [](void*, const char* list) { g.blocks.push_back(list); };
  t.local_address_get = [](void*, int i, KelvaneNetAddress* e) {
    // Counted before the range check, so asking past the end counts as well.
    ++g.address_asks;
    if (i >= static_cast<int>(g.addresses.size())) return 0;
    *e = g.addresses[static_cast<size_t>(i)];
    return 1;
  };
  t.set_lobby_url = [](void*, const char* url) { g.url_set = url; };
  t.signin_state = [](void*) { return g.signin; };
  t.signin_available = [](void*) { return g.signin_ok; };
  t.signin_begin = [](void*) { return 0; };
  t.set_input_delay = [](void*, int f) { g.delays.push_back(f); };
  t.set_input_prediction = [](void*, int f) { g.predictions.push_back(f); };
  t.set_ready = [](void*, int r) { g.readies.push_back(r); };
  t.set_rollback_enabled = [](void*, int on) { g.rollbacks.push_back(on); };
  t.need_mods_count = [](void*) { return g.need_mods; };
  t.request_start = [](void*, const KelvaneLauncherCSettings*) {
    ++g.starts;
    return g.start_rc;
  };
  t.launch_pending = [](void*) { return g.pending; };
  t.leave = [](void*, int zero) { g.leaves.push_back(zero); };
  t.is_host = [](void*) { return g.host; };
  t.input_delay = [](void*) { return g.table_delay; };
  t.input_prediction = [](void*) { return g.table_prediction; };
  t.rollback_enabled = [](void*) { return g.rollback_on; };
  // The failing answer: an empty text and 0. SettingsDialogMirrorsTheTableForGuests counts these
  // calls to see that a failure is not asked for again.
  t.public_address = [](void*, char* buf, int) {
    ++g.public_asks;
    buf[0] = 0;
    return 0;
  };
  return t;
}

class Netplay : public LauncherFolderTest {
 protected:
  void SetUp() override {
    LauncherFolderTest::SetUp();
    g = Fake{};
    table = full_table();
    m.reset(new LauncherModel{});
    m->netplay_present = 1;
    m->netplay = &table;
    // No row selected. Left at zero, the model would point at the first lobby.
    m->np.selected_lobby = -1;
    // The fallback size of a room when neither the table nor the lobby row gives a usable one.
    m->max_players = 2;
  }
  KelvaneLauncherCNetplayCallbacks table{};
  std::unique_ptr<LauncherModel> m;
};

// Each code's message and where it lands; the table's error is cleared
// every time.
TEST_F(Netplay, ErrorCodesBecomeTheirMessages) {
  const struct {
    const char* code;
    // Matters only for relay_unavailable, where it chooses between a guest not yet connected (1)
    // and a host port that cannot be reached (0).
    int relay;
    const char* automatch;
    const char* status;
  } cases[] = {
      {"password_invalid", 0, nullptr, "That password can't be used. Use a shorter one without control characters."},
      {"missing_endpoints", 0, nullptr, "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
      {"relay_unavailable", 1, nullptr,
       "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show connected "
       "and remove any spectators."},
      {"relay_unavailable", 0, nullptr,
       "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. Check port "
       "forwarding/UPnP and remove any spectators."},
      {"host_slot_fixed", 0, nullptr, "Host stays in seat 1. Rearrange guests among the other seats."},
      {"mod_offer_too_large", 0, nullptr,
       "Too many mods installed to announce to the lobby. Remove some and try again."},
      {"cooldown", 0, "Declined twice", "Matchmaking: Declined twice"},
      {"cooldown", 0, "", "Matchmaking: Cooldown For Declining"},
      {"cooldown", 0, nullptr, "Matchmaking: Cooldown For Declining"},
      {"teapot", 0, nullptr, "Lobby error: teapot"},
  };
  for (const auto& c : cases) {
    g.error = c.code;
    g.relay = c.relay;
    g.automatch_error = c.automatch;
    // Reset for each case, so the 1 expected below means cleared exactly once for this code.
    g.cleared = 0;
    m->np.np_status[0] = 0;
    np_ingest_last_error(m.get(), &table);
    EXPECT_STREQ(m->np.np_status, c.status) << c.code;
    EXPECT_EQ(g.cleared, 1) << c.code;
  }
  // The name refusal opens the name dialog instead of the status line.
  std::strcpy(m->settings.player_name, "Mallory");
  g.error = "name_rejected";
  m->np.np_status[0] = 0;
  np_ingest_last_error(m.get(), &table);
  EXPECT_STREQ(m->np.name_error, "That name can't be used. Please pick another one.");
  // The refused name is dropped from the settings too, so it is not used again while the dialog
  // waits for a new one.
  EXPECT_STREQ(m->settings.player_name, "");
  EXPECT_TRUE(m->np.name_dialog_open && m->np.name_prompted);
  EXPECT_STREQ(m->np.np_status, "");
  // No code: nothing happens and nothing is cleared.
  g.cleared = 0;
  // The call above has already emptied g.error through clear_last_error, so this one finds no
  // code.
  np_ingest_last_error(m.get(), &table);
  EXPECT_EQ(g.cleared, 0);
  // Without clear_last_error or relay_flag the message still shows.
  KelvaneLauncherCNetplayCallbacks bare{};
  bare.context = &g;
  bare.last_error = table.last_error;
  g.error = "relay_unavailable";
  np_ingest_last_error(m.get(), &bare);
  EXPECT_STREQ(m->np.np_status, cases[3].status);  // the flag counts as 0
}

// This build's case: no table, every operation returns at once and the
// fallbacks answer.
TEST_F(Netplay, WithoutATableEveryOperationIsInert) {
  m->netplay_present = 0;
  m->netplay = nullptr;
  std::strcpy(m->settings.player_name, "Ann");
  np_connect_and_list(m.get());
  np_join_selected(m.get());
  np_try_launch(m.get());
  np_push_blocks(m.get());
  np_automatch_queue(m.get(), "");
  np_refresh_host_ip(m.get());
  // An empty line shows that the calls above returned before doing anything: with a table,
  // np_connect_and_list would announce connecting and np_join_selected would ask for a selection.
  EXPECT_STREQ(m->np.np_status, "");
  EXPECT_EQ(m->np.lobby_listed, 0);
  EXPECT_EQ(np_guess_local_seat(m.get()), 0);
  EXPECT_EQ(np_effective_name(m.get()), "Ann");
  const NpOnlineCard card = np_online_card_state(m.get(), 10.0);
  EXPECT_STREQ(card.description, "Online play is not available in this build.");
  EXPECT_TRUE(card.disabled);
  EXPECT_EQ(card.line, 0);
  // A table given while netplay is not offered is not used either.
  m->netplay = &table;
  // If the table were used, this would answer seat 3. The 0 below shows that netplay_present is
  // checked as well as the pointer.
  g.settle_rc = 1, g.settle_slot = 3;
  EXPECT_EQ(np_guess_local_seat(m.get()), 0);
}

// The answer is -1 when the runner is not psx, 0 when the card is switched off or was inspected
// and found invalid, and 1 otherwise. A card not yet inspected counts as present, and with an
// empty path the inspection result is not looked at, so the last two cases both give 1.
TEST_F(Netplay, MemoryCardAnswerFollowsTheSettings) {
  LauncherSystemProfile psx{}, other{};
  psx.runner = "psx";
  other.runner = "nes";
  const struct {
    const LauncherSystemProfile* profile;
    int enabled;
    const char* path;
    int inspected, valid, want;
  } cases[] = {
      {&other, 1, "", 0, 0, -1}, {&psx, 0, "", 0, 0, 0},     {&psx, 1, "a.mcr", 1, 1, 1},
      {&psx, 1, "a.mcr", 1, 0, 0}, {&psx, 1, "a.mcr", 0, 0, 1}, {&psx, 1, "", 1, 0, 1},
  };
  // Netplay is off on purpose: the answer comes from the profile and the settings alone.
  m->netplay_present = 0;
  for (const auto& c : cases) {
    m->profile = c.profile;
    m->settings.memcard_enabled[0] = c.enabled;
    std::snprintf(m->settings.memcard_path[0], sizeof m->settings.memcard_path[0], "%s", c.path);
    m->card_inspected[0] = static_cast<uint8_t>(c.inspected);
    m->card_valid[0] = static_cast<uint8_t>(c.valid);
    EXPECT_EQ(np_local_memcard_has_card(m.get()), c.want) << c.enabled << c.path << c.inspected << c.valid;
  }
}

// Seats past 8 and spectators outside their seats are dropped; room sizes
// below 2 fall back and above 8 are capped.
TEST_F(Netplay, SnapshotClampsSeatsAndCountsWhoIsNotReady) {
  // The rows cover one rule each: Bob is not ready, Cat lacks a file, Far sits past the last seat,
  // Late watches from a slot too many, and the row in seat 3 has no name.
  KelvaneNetMemberRow host = member(0, "Host", 1);
  host.is_host = 1;
  KelvaneNetMemberRow files = member(2, "Cat", 1);
  files.mods_reported = 1, files.missing_files = 1;
  std::strcpy(files.missing_file_keys, "pack/rom");
  g.members = {host, member(1, "Bob", 0), files, member(8, "Far", 0), member(5, "Watcher", 1, 1),
               member(9, "Late", 1, 1), member(3, "", 0)};
  // Room for nine spectators is announced, but the snapshot holds four, starting at seat 5.
  // Watcher in seat 5 becomes spectator 0; Late in seat 9 would be index 4 and is dropped.
  g.spectators_on = 1, g.max_spectators = 9, g.first_spectator = 5;
  // A seat count from the table below 2 gives way to the model's, and the result is kept within 2
  // to 8: 1 and 4 give 4, 1 and 1 give 2, 0 and 12 give 8.
  const struct {
    int seats, model_max;
    int want_max;
  } sizes[] = {{9, 0, 8}, {1, 4, 4}, {1, 1, 2}, {0, 12, 8}, {3, 0, 3}};
  for (const auto& c : sizes) {
    g.seats = c.seats;
    m->np.room_max_players = c.model_max;
    LobbySnapshot s;
    np_lobby_snapshot(m.get(), &table, &s);
    EXPECT_EQ(s.max_players, c.want_max) << c.seats << " " << c.model_max;
    // The model keeps the table's own 9; only the snapshot is capped at 8.
    if (c.seats == 9) { EXPECT_EQ(m->np.room_max_players, 9); }
  }
  g.seats = 8;
  LobbySnapshot s;
  np_lobby_snapshot(m.get(), &table, &s);
  EXPECT_EQ(s.spectator_slots, 4);
  EXPECT_TRUE(s.spectator_present[0]);
  EXPECT_STREQ(s.spectators[0].name, "Watcher");
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(s.spectator_present[i]);
  // Host, Bob and Cat.
  EXPECT_EQ(s.seated, 3);  // seat 3's row has no name
  EXPECT_EQ(s.not_ready_count, 1);
  EXPECT_STREQ(s.not_ready_names, "Bob");
  EXPECT_EQ(s.need_files_count, 1);
  EXPECT_STREQ(s.need_files_text, "Cat (rom)");  // without a provider: the feature id
  EXPECT_TRUE(s.local_not_ready);
  EXPECT_FALSE(s.is_host);
  // With only member slots filled: no spectators and the model's size.
  KelvaneLauncherCNetplayCallbacks few{};
  few.context = &g;
  few.member_count = table.member_count;
  few.member_get = table.member_get;
  m->np.room_max_players = 0;
  // Reuses the filled snapshot on purpose: what the earlier call left, such as spectator 0, must
  // not survive.
  np_lobby_snapshot(m.get(), &few, &s);
  EXPECT_EQ(s.max_players, 2);
  EXPECT_EQ(s.spectator_slots, 0);
  EXPECT_FALSE(s.spectator_present[0]);
  // With the size down to 2, only seats 0 and 1 count, so Cat in seat 2 falls out.
  EXPECT_EQ(s.seated, 2);
}

// A connection is opened only when there is none and none is on its way. The list is requested in
// every case, also before the connection stands, and the status line changes only while not
// connected. When both flags are set, connected wins.
TEST_F(Netplay, ConnectAndListDependsOnTheConnection) {
  const struct {
    int connected, connecting;
    bool has_connecting, has_connect;
    int connects;
    const char* status;
  } cases[] = {
      {1, 0, true, true, 0, "was"}, {1, 0, false, true, 0, "was"}, {0, 0, true, true, 1, "Connecting to lobby server\xE2\x80\xA6"},
      {0, 1, true, true, 0, "Connecting to lobby server\xE2\x80\xA6"}, {1, 1, true, true, 0, "was"},
      {0, 0, true, false, 0, "Connecting to lobby server\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    // A table of its own for each case, because slots are emptied in it. The model is pointed at
    // it anew in every pass.
    KelvaneLauncherCNetplayCallbacks t = full_table();
    if (!c.has_connecting) t.connecting = nullptr;
    if (!c.has_connect) t.connect = nullptr;
    m->netplay = &t;
    g.connected = c.connected, g.connecting = c.connecting, g.connects = 0, g.lists = 0;
    std::strcpy(m->np.np_status, "was");
    m->np.lobby_listed = 0;
    np_connect_and_list(m.get());
    EXPECT_EQ(g.connects, c.connects) << c.connected << c.connecting << c.has_connecting << c.has_connect;
    // The same for every case, including the one without a connect slot.
    EXPECT_EQ(g.lists, 1);
    EXPECT_EQ(m->np.lobby_listed, 1);
    EXPECT_STREQ(m->np.np_status, c.status);
  }
}

// Goes through the refusals before a join, then through a LAN row, an online row and a locked one,
// and last through the messages for a failed join.
TEST_F(Netplay, JoiningTheSelectedRow) {
  KelvaneNetLobbyRow lan{}, locked{}, online{};
  // The prefix "lan:" marks a LAN room, and the rest of the id is its address. The join passes the
  // whole id on, while room_address gets it without the prefix.
  std::strcpy(lan.id, "lan:192.168.1.4:7777");
  lan.max_players = 1;
  locked.locked = 1;
  std::strcpy(online.id, "abc123");
  online.max_players = 4;
  g.rows = {lan, locked, online};
  np_join_selected(m.get());
  EXPECT_STREQ(m->np.np_status, "Select a lobby from the server list.");
  // Past the three rows, so list_get returns 0, as it would when the lobby vanished after it was
  // selected.
  m->np.selected_lobby = 7;
  np_join_selected(m.get());
  EXPECT_STREQ(m->np.np_status, "Selected lobby is no longer available.");
  m->np.np_status[0] = 0;
  m->np.selected_lobby = 0;
  np_join_selected(m.get());
  EXPECT_EQ(g.joined, "lan:192.168.1.4:7777");
  EXPECT_TRUE(m->np.lan_room);
  EXPECT_STREQ(m->np.room_address, "192.168.1.4:7777");
  EXPECT_EQ(m->np.room_max_players, 2);  // the row's 1 falls back to the game's 2
  m->np.selected_lobby = 2;
  np_join_selected(m.get());
  // Joining an online room has to undo what the LAN join left behind: the flag as well as the
  // address.
  EXPECT_FALSE(m->np.lan_room);
  EXPECT_STREQ(m->np.room_address, "");
  EXPECT_EQ(m->np.room_max_players, 4);
  // An old password is planted to show that the dialog opens with an empty field. A locked row
  // asks for the password first instead of joining at once.
  std::strcpy(m->np.join_password, "old");
  g.joined.clear();
  m->np.selected_lobby = 1;
  np_join_selected(m.get());
  EXPECT_TRUE(m->np.join_password_dialog_open);
  EXPECT_STREQ(m->np.join_password, "");
  EXPECT_EQ(g.joined, "");
  m->np.selected_lobby = 0;
  // The code -3 has its own message, which points to the server list; the -1 below gets the
  // general one.
  g.join_rc = -3;
  np_join_selected(m.get());
  EXPECT_STREQ(m->np.np_status,
               "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  g.join_rc = -1;
  np_join_selected(m.get());
  EXPECT_STREQ(m->np.np_status, "Could not join lobby.");
}

// A launch refused for a missing game is dropped; one that is taken ends
// the launcher with the record.
TEST_F(Netplay, TakingAPendingLaunch) {
  g.settle_rc = 1, g.settle_slot = 1;
  // The word goes into both the log line and the status line, so players are asked for the kind of
  // media their game uses.
  m->media_word = "Disc";
  testing::internal::CaptureStderr();
  np_try_launch(m.get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "netplay: launch refused: no verified Disc selected\n");
  EXPECT_STREQ(m->np.np_status, "Cannot start: select your Disc first.");
  // The refused launch is cleared at the table as well, so it is not still pending when the next
  // frame looks.
  EXPECT_EQ(g.cleared_launch, 1);
  EXPECT_EQ(m->np.exit_request, 0);
  // Together these two fields let the model count as having its disc ready.
  m->rom_loaded = 1;
  std::strcpy(m->rom_size_text, "700 MB");
  // A record that is not valid is neither taken nor refused: the count of cleared launches stays
  // at 1 and nothing is asked of the player.
  g.settle_valid = 0;
  np_try_launch(m.get());
  EXPECT_EQ(g.cleared_launch, 1);
  g.settle_valid = 1;
  np_try_launch(m.get());
  EXPECT_EQ(g.cleared_launch, 2);
  EXPECT_EQ(m->np.exit_request, 1);
  // The record itself went into the settings, where it can be read once the launcher has ended.
  EXPECT_EQ(m->settings.netplay_launch.slot, 1);
}

// The list is sent when a connection is first seen and again whenever its content changes;
// otherwise a call sends nothing, so it can be made every frame. A call while disconnected forgets
// what was sent, and the next connection gets the list anew.
TEST_F(Netplay, BlockedListGoesOncePerConnection) {
  ASSERT_EQ(kelvane_moderation_load(dir.c_str()), 0);
  kelvane_moderation_set("acct-1", "one", 2);
  g.connected = 0;
  np_push_blocks(m.get());  // forgets any earlier connection
  EXPECT_TRUE(g.blocks.empty());
  g.connected = 1;
  np_push_blocks(m.get());
  // Same connection, same list: nothing is sent.
  np_push_blocks(m.get());
  ASSERT_EQ(g.blocks, std::vector<std::string>{"acct-1"});
  kelvane_moderation_set("acct-2", "two", 2);
  np_push_blocks(m.get());
  ASSERT_EQ(g.blocks.size(), 2u);
  EXPECT_EQ(g.blocks[1], "acct-1;acct-2");
  g.connected = 0;
  np_push_blocks(m.get());
  g.connected = 1;
  np_push_blocks(m.get());
  // Nobody was added since the second push. The third comes from the new connection alone.
  EXPECT_EQ(g.blocks.size(), 3u);
  // Taken off again without a push in between, so the full list below is built from nothing and
  // arrives as the fourth.
  kelvane_moderation_set("acct-1", "", 0);
  kelvane_moderation_set("acct-2", "", 0);
  // A full list (512 ids of 39 characters) goes whole.
  std::string want;
  for (int i = 0; i < 512; ++i) {
    char id[40];
    // Zero-padded to 39 characters, which together with the terminator fills the 40 bytes exactly.
    std::snprintf(id, sizeof id, "%039d", i);
    kelvane_moderation_set(id, "x", 2);
    want += (i ? ";" : "") + std::string(id);
  }
  np_push_blocks(m.get());
  ASSERT_EQ(g.blocks.size(), 4u);
  // 512 ids of 39 characters are 19,968, and the 511 separators bring it to 20,479. A shorter text
  // would mean the list was cut on the way.
  EXPECT_EQ(g.blocks[3].size(), 20479u);
  EXPECT_EQ(g.blocks[3], want);
}

// The room size: the table's answer above 1 (at most 8), else the game's
// player count (1 counts as 2, at most 8).
TEST_F(Netplay, RoomSizeAsksTheTableFirst) {
  // Static because the lambda below has no captures and could not reach ordinary locals. Statics
  // outlive the test, which is why asked is emptied before use.
  static int answer = 0;
  static std::vector<std::pair<int, int>> asked;
  asked.clear();
  table.max_room_players = [](void*, int lan, int players) {
    asked.emplace_back(lan, players);
    return answer;
  };
  const struct {
    int game_players, answer, want;
  } cases[] = {{4, 0, 4}, {4, 1, 4}, {4, 6, 6}, {4, 12, 8}, {1, 0, 2}, {12, 0, 8}, {0, 0, 2}, {0, 3, 3}};
  for (const auto& c : cases) {
    m->max_players = c.game_players;
    answer = c.answer;
    EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), 1), c.want) << c.game_players << " " << c.answer;
  }
  // The slot is told whether the room is a LAN room and how many players the game takes, here 1
  // and 4.
  EXPECT_EQ(asked.front(), std::make_pair(1, 4));
  asked.clear();
  m->netplay_present = 0;
  m->max_players = 3;
  // An answer that would show if it were used. The game's own 3 comes back instead, and the slot
  // is not even asked.
  answer = 7;
  EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), 0), 3);
  EXPECT_TRUE(asked.empty());
}

TEST(NetplayLobby, OnlyTlsLobbyAddressesAreTaken) {
  const struct {
    const char* url;
    bool ok;
  } cases[] = {{"wss://lobby.example/ws", true}, {"ws://lobby.example/ws", false}, {"https://x", false},
               {"wss://", false},                {"", false},                      {"WSS://upper", false}};
  for (const auto& c : cases) EXPECT_EQ(np_lobby_url_acceptable(c.url), c.ok) << c.url;
  EXPECT_FALSE(np_lobby_url_acceptable(nullptr));
}

// Three sources in order: the slot of a settled launch, the member row with the player's name, and
// finally seat 0.
TEST_F(Netplay, LocalSeatFromTheLaunchOrTheMemberList) {
  g.settle_rc = 1, g.settle_slot = 2;
  EXPECT_EQ(np_guess_local_seat(m.get()), 2);
  // A launch is still reported, but it knows no seat, so the search goes on to the names.
  g.settle_slot = -1;
  KelvaneNetMemberRow unseated = member(-1, "Ann", 1);
  g.members = {member(0, "Host", 1), member(3, "Bo", 1), unseated};
  std::strcpy(m->settings.player_name, "Bo");
  EXPECT_EQ(np_guess_local_seat(m.get()), 3);
  std::strcpy(m->settings.player_name, "Ann");
  EXPECT_EQ(np_guess_local_seat(m.get()), 2);  // the row index stands in
  std::strcpy(m->settings.player_name, "Zed");
  EXPECT_EQ(np_guess_local_seat(m.get()), 0);
  // A table without a context counts as no table: Bo would be found in seat 3 otherwise.
  table.context = nullptr;
  std::strcpy(m->settings.player_name, "Bo");
  EXPECT_EQ(np_guess_local_seat(m.get()), 0);
}

// Keeps at most eight addresses, each once, and shows the preferred one if it is among them.
// Otherwise the first address is shown and becomes the new preference.
TEST_F(Netplay, HostAddressesAreDedupedAndThePreferenceKept) {
  auto addr = [](const char* a, const char* l) {
    KelvaneNetAddress e{};
    std::snprintf(e.address, sizeof e.address, "%s", a);
    std::snprintf(e.label, sizeof e.label, "%s", l);
    return e;
  };
  for (int i = 0; i < 10; ++i) g.addresses.push_back(addr(("10.0.0." + std::to_string(i % 9)).c_str(), "eth"));
  g.addresses[1] = addr("10.0.0.0", "dup");
  std::strcpy(m->np.preferred_ip, "10.0.0.5");
  np_refresh_host_ip(m.get());
  EXPECT_EQ(g.address_asks, 8);  // a ninth is never asked for
  EXPECT_EQ(m->np.host_address_count, 7);
  EXPECT_STREQ(m->np.host_ip, "10.0.0.5");
  // Not among the addresses, as after a change of network. The preference itself is replaced as
  // well, not just the address shown.
  std::strcpy(m->np.preferred_ip, "192.168.9.9");
  np_refresh_host_ip(m.get());
  EXPECT_STREQ(m->np.host_ip, "10.0.0.0");
  EXPECT_STREQ(m->np.preferred_ip, "10.0.0.0");
  g.addresses.clear();
  np_refresh_host_ip(m.get());
  EXPECT_STREQ(m->np.host_ip, "Unavailable");
  EXPECT_EQ(m->np.host_address_count, 0);
}

// Read in binary so the comparison sees the exact bytes, line ends included.
std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Saves with one model and loads into a second, then reads a file written by hand into a third
// that starts with values of its own.
TEST_F(Netplay, NetworkSettingsRoundTrip) {
  std::snprintf(m->user_dir, sizeof m->user_dir, "%s/", dir.c_str());
  std::strcpy(m->np.lobby_url, "wss://lobby.example/ws");
  std::strcpy(m->np.host_ip, "10.1.1.1");
  std::strcpy(m->np.host_port, "7790");
  // The test makes no folders beforehand; the save has to succeed on a bare user folder.
  ASSERT_EQ(np_save_network_settings(m.get()), 1);
  const std::string path = (dir / "saves" / "netplay" / "network settings").string();
  EXPECT_EQ(np_network_settings_path(m.get()), dir.string() + "/saves/netplay/network settings");
  // An empty preference carries the shown host address.
  EXPECT_EQ(read_all(path), "lobby_url=wss://lobby.example/ws\npreferred_ip=10.1.1.1\npreferred_port=7790\n");
  // The table offers the saved address too, so the loaded preference is one this machine really
  // has.
  g.addresses.push_back(KelvaneNetAddress{"10.1.1.1", "eth0"});
  auto fresh = std::make_unique<LauncherModel>();
  fresh->netplay_present = 1;
  fresh->netplay = &table;
  std::snprintf(fresh->user_dir, sizeof fresh->user_dir, "%s/", dir.c_str());
  np_load_network_settings(fresh.get());
  EXPECT_STREQ(fresh->np.lobby_url, "wss://lobby.example/ws");
  EXPECT_STREQ(fresh->np.preferred_ip, "10.1.1.1");
  EXPECT_STREQ(fresh->np.host_port, "7790");
  // Loading passes the address on to the table, not just into the model.
  EXPECT_EQ(g.url_set, "wss://lobby.example/ws");
  // Empty values and unknown keys leave what the model had; CR LF lines read.
  std::ofstream(path, std::ios::binary)
      << "lobby_url=\r\nnoise\npreferred_port=\nother=1\npreferred_ip=10.1.1.1\r\nlobby_url=ws://plain/\n"
      << "preferred_port=0\npreferred_port=65536\npreferred_port=77x\n";
  // Has no table, so loading must work from the file alone.
  auto third = std::make_unique<LauncherModel>();
  std::snprintf(third->user_dir, sizeof third->user_dir, "%s/", dir.c_str());
  std::strcpy(third->np.lobby_url, "wss://built.in/");
  std::strcpy(third->np.host_port, "7777");
  testing::internal::CaptureStderr();
  np_load_network_settings(third.get());
  // Exactly four lines: a refused address or port is named with its reason, while empty values,
  // the line without an equals sign and the unknown key are skipped without a word.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "netplay: ignoring lobby address ws://plain/: it must start with wss://\n"
            "netplay: ignoring preferred port 0: not a port number 1..65535\n"
            "netplay: ignoring preferred port 65536: not a port number 1..65535\n"
            "netplay: ignoring preferred port 77x: not a port number 1..65535\n");
  EXPECT_STREQ(third->np.lobby_url, "wss://built.in/");
  EXPECT_STREQ(third->np.host_port, "7777");
  // The preferred address becomes the one shown, and the carriage return at the end of its line is
  // gone.
  EXPECT_STREQ(third->np.host_ip, "10.1.1.1");
  // A folder that cannot be written reports 0.
  std::snprintf(fresh->user_dir, sizeof fresh->user_dir, "%s/", path.c_str());
  // user_dir now names the settings file itself. No folder can be made below a regular file,
  // whatever rights the user running the test has.
  EXPECT_EQ(np_save_network_settings(fresh.get()), 0);
}

// A line is taken whole or not at all: the tail of a line past 319 bytes
// never reads as a line of its own (it could set the lobby address), the
// line is named; a file past its bound is not read, and said so.
TEST_F(Netplay, NetworkSettingsLinesAreTakenWhole) {
  const std::string path = (dir / "saves" / "netplay" / "network settings").string();
  // The file is written directly here, not through np_save_network_settings, so its folder has to
  // exist first.
  std::filesystem::create_directories(dir / "saves" / "netplay");
  // 13 + 306 = 319 bytes: read. Then 319 bytes and a lobby address: read
  // in pieces, the tail would set the address.
  std::ofstream(path, std::ios::binary) << "preferred_ip=" << std::string(306, '1') << "\npreferred_ip="
                                        << std::string(306, '2') << "lobby_url=wss://elsewhere.example/\n";
  // A fresh model with a built-in address reads the file; what it logged.
  auto load = [&](std::unique_ptr<LauncherModel>& model) {
    // A new model for each load, so nothing from the first file can pass for a result of the
    // second.
    model = std::make_unique<LauncherModel>();
    std::snprintf(model->user_dir, sizeof model->user_dir, "%s/", dir.c_str());
    std::strcpy(model->np.lobby_url, "wss://built.in/");
    testing::internal::CaptureStderr();
    np_load_network_settings(model.get());
    return testing::internal::GetCapturedStderr();
  };
  std::unique_ptr<LauncherModel> fresh;
  // 13 + 306 + 34 = 353 bytes. The message gives the length of the whole line, so the reader has
  // to go on to its end even though it keeps none of it.
  EXPECT_EQ(load(fresh), "tavrun: " + path + ":2: the line is 353 bytes long, more than 319; ignored\n");
  EXPECT_STREQ(fresh->np.lobby_url, "wss://built.in/");
  EXPECT_EQ(std::string(fresh->np.preferred_ip), std::string(63, '1'));  // the field holds 63
  // 34 + 1 + 16,384 = 16,419 bytes. The first line would be acceptable by itself, but a file past
  // the bound is refused as a whole and the built-in address stays.
  std::ofstream(path, std::ios::binary) << "lobby_url=wss://elsewhere.example/\n" << std::string(16384, '#');
  EXPECT_EQ(load(fresh), "netplay: " + path +
                             " is 16,419 bytes, more than the 16,384 a network settings file may hold; the network "
                             "settings keep their defaults\n");
  EXPECT_STREQ(fresh->np.lobby_url, "wss://built.in/");
}

// A saved sign-in still checking turns the card on after 5 s on the given
// clock.
TEST_F(Netplay, OnlineCardFollowsTheSignInState) {
  g.signin = 1;
  // The first frame at 100.0 starts the timer. At 105.0 exactly 5 s have passed, which is not yet
  // enough; at 105.1 the card can be used and the line below it changes from 1 to 2.
  const struct {
    double now;
    bool disabled;
    int line;
  } frames[] = {{100.0, true, 1}, {104.9, true, 1}, {105.0, true, 1}, {105.1, false, 2}};
  for (const auto& f : frames) {
    const NpOnlineCard c = np_online_card_state(m.get(), f.now);
    EXPECT_EQ(c.disabled, f.disabled) << f.now;
    EXPECT_EQ(c.line, f.line) << f.now;
  }
  g.signin = 0;  // another state resets the timer
  EXPECT_EQ(np_online_card_state(m.get(), 106.0).line, 0);
  EXPECT_STREQ(np_online_card_state(m.get(), 106.0).description,
               "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.");
  g.signin = 1;
  EXPECT_EQ(np_online_card_state(m.get(), 200.0).line, 1);
  g.signin = 3;
  EXPECT_EQ(np_online_card_state(m.get(), 201.0).line, 4);
  // When sign-in is not available, the refused state no longer gets its line, and the description
  // explains why instead.
  g.signin_ok = 0;
  EXPECT_STREQ(np_online_card_state(m.get(), 201.0).description,
               "Online play requires Discord sign-in. Sign-in is currently unavailable.");
  EXPECT_EQ(np_online_card_state(m.get(), 201.0).line, 0);
  // Without connect the card stays disabled.
  table.connect = nullptr;
  g.signin_ok = 1, g.signin = 2;
  const NpOnlineCard c = np_online_card_state(m.get(), 202.0);
  EXPECT_TRUE(c.disabled);
  EXPECT_STREQ(c.description, "Online play is not available in this build.");
  // The sign-in line does not depend on connect: the card is disabled, yet the player still reads
  // as signed in.
  EXPECT_EQ(c.line, 3);
}

// Signed in, the line under the cards names the player.
TEST_F(Netplay, SignedInLineNamesThePlayer) {
  // full_table leaves this slot empty, so the test fills it itself.
  table.signin_display_name = [](void*) { return "Ann D"; };
  g.signin = 2;
  // The Netplay fixture makes no ImGui context, so a test that draws creates one and destroys it
  // again.
  create_headless_imgui(1100, 880);
  LauncherTheme theme{};
  launcher_theme_for_game(&theme, "psx");
  std::string log;
  popup_click::host_frame("mode", [&] { draw_netplay_mode_page(m.get(), theme); }, &log);
  ImGui::DestroyContext();
  EXPECT_NE(log.find("Signed in as Ann D"), std::string::npos) << log;
}

// Reference values worked by hand from the latency bands and the
// (ms + 32) / 33 + 3 rule.
TEST(NetplayLobby, AutomaticDelayAndPrediction) {
  // With rollback the delay comes in bands: 4 frames below 50 ms and for an unknown latency, 5
  // from 50, 7 from 80, 8 from 120, 9 from 160 and 10 from 200. The cases sit on both sides of
  // most edges.
  const struct {
    int ms;
    bool rollback;
    int delay;
  } cases[] = {{-1, true, 4},   {49, true, 4},   {50, true, 5},   {79, true, 5},    {80, true, 7},
               {119, true, 7},  {120, true, 8},  {160, true, 9},  {199, true, 9},   {200, true, 10},
               {5000, true, 10}, {0, false, 4},  {-5, false, 4},  {1, false, 4},    {33, false, 4},
               {34, false, 5},  {100, false, 7}, {560, false, 20}, {600, false, 20}, {2147483647, false, 20}};
  // Without rollback, 34 ms gives (34 + 32) / 33 + 3 = 5, while 33 ms gives 4, which is also the
  // least. 600 ms would give 22 and is capped at 20. For the largest int, adding 32 would
  // overflow, so the limit has to apply before the sum.
  for (const auto& c : cases) EXPECT_EQ(np_auto_input_delay(c.ms, c.rollback), c.delay) << c.ms << c.rollback;
  // The prediction is the delay plus 4, kept within 6 and 16: 10 gives 14, 13 would give 17 and
  // becomes 16, and 0 would give 4 and becomes 6.
  const int predictions[][2] = {{10, 14}, {13, 16}, {12, 16}, {11, 15}, {2, 6}, {0, 6}};
  for (const auto& p : predictions) EXPECT_EQ(np_auto_input_prediction(p[0]), p[1]) << p[0];
}

// A null result means the match may start; otherwise the first gate that fails gives the text. The
// local player's own gaps come before those of the others, so a player sees first what they can
// settle themselves.
TEST(NetplayLobby, PlayGatesInOrder) {
  LobbySnapshot ready{};
  ready.seated = 2;
  EXPECT_EQ(np_lobby_play_gate(ready), nullptr);
  LobbySnapshot alone = ready;
  alone.seated = 1;
  EXPECT_STREQ(np_lobby_play_gate(alone), "Waiting for another player to join");
  LobbySnapshot all = ready;
  // Everything is missing at once; clearing one gap at a time then shows the next gate in line.
  all.local_not_ready = true, all.local_missing_count = 1, all.not_ready_count = 1, all.need_files_count = 1;
  EXPECT_STREQ(np_lobby_play_gate(all), "Select your copy of the game first");
  all.local_not_ready = false;
  EXPECT_STREQ(np_lobby_play_gate(all), "Select the files this lobby's mods need first");
  all.local_missing_count = 0;
  EXPECT_STREQ(np_lobby_play_gate(all),
               "Waiting for every player to be ready (their copy of the game, or this lobby's mods)");
  all.not_ready_count = 0;
  EXPECT_STREQ(np_lobby_play_gate(all), "Waiting for every player to select the files this lobby's mods need");
}

// Splitting at the last colon keeps a bracketed IPv6 address whole: "[::1]:9" gives "[::1]" and
// "9". Without a colon the whole text is the host and the port is 7777.
TEST(NetplayLobby, RoomAddressSplitsAtTheLastColon) {
  const struct {
    const char* address;
    const char* host;
    const char* port;
  } cases[] = {{"10.0.0.2:7790", "10.0.0.2", "7790"}, {"", "", "7777"}, {"myhost", "myhost", "7777"},
               {"[::1]:9", "[::1]", "9"}};
  for (const auto& c : cases) {
    char host[64], port[16];
    np_split_room_address(c.address, host, sizeof host, port, sizeof port);
    EXPECT_STREQ(host, c.host) << c.address;
    EXPECT_STREQ(port, c.port) << c.address;
  }
}

// The automatic delay takes the slowest other player (the local row is
// left out); a refused or missing start says so.
TEST_F(Netplay, StartingAMatchSetsDelayPredictionAndReady) {
  KelvaneNetMemberRow self = member(0, "Me", 1), a = member(1, "A", 1), b = member(2, "B", 1);
  // The player's own 400 ms would give a delay of 10. Left out, the slowest is B with 130 ms,
  // which gives 8 and a prediction of 8 + 4 = 12.
  self.is_self = 1, self.latency_ms = 400;
  a.latency_ms = 90, b.latency_ms = 130;
  g.members = {self, a, b};
  m->np.rollback_on = 1;
  g.need_mods = 1;
  np_lobby_start_match(m.get(), &table);
  EXPECT_EQ(g.rollbacks, std::vector<int>{1});
  EXPECT_EQ(g.delays, std::vector<int>{8});
  EXPECT_EQ(g.predictions, std::vector<int>{12});
  // Mods are still needed, so the player is reported as not ready, but the start is requested all
  // the same.
  EXPECT_EQ(g.readies, std::vector<int>{0});
  EXPECT_EQ(g.starts, 1);
  EXPECT_STREQ(m->np.np_status, "Starting match\xE2\x80\xA6");
  // Without rollback: (130 + 32) / 33 + 3 = 7 and no prediction sent.
  g = Fake{};
  g.members = {self, a, b};
  m->np.rollback_on = 0;
  g.start_rc = 1;
  np_lobby_start_match(m.get(), &table);
  EXPECT_EQ(g.delays, std::vector<int>{7});
  EXPECT_TRUE(g.predictions.empty());
  // The fresh Fake needs no mods, so this time ready is sent as 1.
  EXPECT_EQ(g.readies, std::vector<int>{1});
  EXPECT_STREQ(m->np.np_status, "Could not start lobby (need at least two players, or server rejected start).");
  // A manual delay is left alone; no request_start slot is a refusal.
  g = Fake{};
  m->np.manual_input_delay = 1;
  m->np.input_delay_frames = 13;
  m->np.rollback_on = 1;
  table.request_start = nullptr;
  np_lobby_start_match(m.get(), &table);
  EXPECT_TRUE(g.delays.empty());
  // Still worked out from the manual delay: 13 + 4 = 17, capped at 16.
  EXPECT_EQ(g.predictions, std::vector<int>{16});
  EXPECT_STREQ(m->np.np_status, "Could not start lobby (need at least two players, or server rejected start).");
}

// The delay is kept within 2 and 20 frames and the prediction is capped at 16, before either
// reaches the table or the model: 25 is sent as 20, 1 as 2 and 40 as 16.
TEST_F(Netplay, DelayFieldsClampAndLeaveReturnsToTheBrowser) {
  np_lobby_commit_input_delay(m.get(), 25);
  np_lobby_commit_input_delay(m.get(), 1);
  np_lobby_commit_input_prediction(m.get(), 40);
  EXPECT_EQ(g.delays, (std::vector<int>{20, 2}));
  EXPECT_EQ(g.predictions, std::vector<int>{16});
  EXPECT_EQ(m->np.input_delay_frames, 2);
  m->view = 7;
  // All of this belongs to the room being left. If any of it stayed, the next room would start
  // with it, or the browser would show an old list.
  m->np.lan_room = 1, m->np.lobby_listed = 1, m->np.lobby_settings_open = 1, m->np.room_max_players = 4;
  np_lobby_leave(m.get());
  EXPECT_EQ(g.leaves, std::vector<int>{0});
  EXPECT_EQ(m->view, 3);
  EXPECT_FALSE(m->np.lan_room || m->np.lobby_listed || m->np.lobby_settings_open);
  EXPECT_EQ(m->np.room_max_players, 0);
}

// The dialog drawn without a window: a guest mirrors the table every
// frame (clamped), the host reads it once per opening; a failed public
// address shows "Unavailable" and is asked once in the run.
TEST_F(Netplay, SettingsDialogMirrorsTheTableForGuests) {
  create_headless_imgui(1100, 880);
  LauncherTheme theme{};
  launcher_theme_for_game(&theme, "psx");
  auto frame = [&] {
    ImGui::NewFrame();
    ImGui::Begin("lobby");
    draw_lobby_settings_dialog(m.get(), theme);
    draw_lobby_footer(m.get(), theme, 0, 800, 1100);
    ImGui::End();
    ImGui::Render();
  };
  m->np.lan_room = 1;
  std::strcpy(m->np.room_address, "10.0.0.2");
  m->np.lobby_settings_open = 1;
  // Both outside their ranges, so the two frames below also show that what the table reports is
  // clamped: 25 to 20 and 1 to 2.
  g.table_delay = 25, g.table_prediction = 1;
  frame();
  frame();
  EXPECT_EQ(m->np.input_delay_frames, 20);
  EXPECT_EQ(m->np.input_prediction_frames, 2);
  EXPECT_STREQ(m->np.public_ip, "Unavailable");
  g.table_delay = 6;
  frame();
  EXPECT_EQ(m->np.input_delay_frames, 6);
  // Three frames were drawn with the dialog open. The failure is remembered, so drawing does not
  // repeat the request every frame.
  EXPECT_EQ(g.public_asks, 1);
  EXPECT_TRUE(g.delays.empty());  // a guest never writes
  // The host: read once, later table changes are not mirrored.
  g.host = 1;
  m->np.lobby_settings_open = 0;
  // One frame with the dialog closed ends the opening, so the host reads the table again when it
  // opens next. That read gives 6, and the later 9 is not taken over.
  frame();
  m->np.lobby_settings_open = 1;
  frame();
  g.table_delay = 9;
  frame();
  EXPECT_EQ(m->np.input_delay_frames, 6);
  m->np.lobby_settings_open = 0;
  frame();
  frame();
  EXPECT_EQ(m->np.lobby_settings_open, 0);
  ImGui::DestroyContext();
}

}  // namespace
