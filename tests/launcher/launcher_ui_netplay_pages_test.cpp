// The lobby browser and room against a fake netplay table: what each frame
// asks of the table, the rows' texts, the drop rules, readiness, the P2
// memory card, BIOS agreement and swap requests, and both pages drawn
// without a window.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/services/kelvane_moderation.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_netplay_pages.h"
#include "launcher/ui/launcher_ui_router.h"
#include "launcher_model_fixture.h"
#include "mods/mod_provider.h"
#include "ui_headless.h"

namespace {

// What the fake table answers, and every call that changes something,
// logged as text ("move 1 2").
struct Fake {
  std::vector<std::string> calls;
  int connected = 0, connecting = 0, signin = 2, in_lobby = 0, host = 0, can_spectate = -1;
  int move_rc = 0, swap_rc = 0, self_rc = 0, send_rc = 0, allowed = -1;
  int pumps = 0, lists = 0, list_gets = 0, pending = 0, settles = 0;
  std::vector<KelvaneNetLobbyRow> rows;
  std::vector<KelvaneNetMemberRow> members;
  std::vector<KelvaneNetChatLine> chat;
  int seats = 0, spectators_on = 0, max_spectators = 0, first_spectator = 0;
  std::string swap_from;
  int swap_seat = -1;
};
Fake g;

void log(const std::string& s) { g.calls.push_back(s); }

KelvaneNetMemberRow member(int seat, const char* name, int ready = 1) {
  KelvaneNetMemberRow r{};
  r.seat = seat;
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.ready = ready;
  r.latency_ms = -1;
  return r;
}

KelvaneNetLobbyRow lobby(const char* id, const char* name) {
  KelvaneNetLobbyRow r{};
  std::snprintf(r.id, sizeof r.id, "%s", id);
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.players = 1, r.max_players = 2, r.latency_ms = -1;
  return r;
}

KelvaneLauncherCNetplayCallbacks fake_table() {
  KelvaneLauncherCNetplayCallbacks t{};
  t.context = &g;
  t.pump = [](void*) { ++g.pumps; };
  t.connected = [](void*) { return g.connected; };
  t.connecting = [](void*) { return g.connecting; };
  t.connect = [](void*) {
    log("connect");
    g.connecting = 1;
  };
  t.request_list = [](void*) { ++g.lists; };
  t.set_list_scope = [](void*, int s) { log("scope " + std::to_string(s)); };
  t.signin_state = [](void*) { return g.signin; };
  t.list_count = [](void*) { return static_cast<int>(g.rows.size()); };
  t.list_get = [](void*, int i, KelvaneNetLobbyRow* r) {
    ++g.list_gets;
    if (i < 0 || i >= static_cast<int>(g.rows.size())) return 0;
    *r = g.rows[static_cast<size_t>(i)];
    return 1;
  };
  t.join = [](void*, const char* id, const char* password, const char*) {
    log(std::string("join ") + id + " '" + password + "'");
    return 0;
  };
  t.in_lobby = [](void*) { return g.in_lobby; };
  t.is_host = [](void*) { return g.host; };
  t.member_count = [](void*) { return static_cast<int>(g.members.size()); };
  t.member_get = [](void*, int i, KelvaneNetMemberRow* r) {
    if (i < 0 || i >= static_cast<int>(g.members.size())) return 0;
    *r = g.members[static_cast<size_t>(i)];
    return 1;
  };
  t.room_seats = [](void*) { return g.seats; };
  t.allow_spectators = [](void*) { return g.spectators_on; };
  t.max_spectators = [](void*) { return g.max_spectators; };
  t.spectator_slot = [](void*, int) { return g.first_spectator; };
  t.move_member = [](void*, int from, int to) {
    log("move " + std::to_string(from) + " " + std::to_string(to));
    return g.move_rc;
  };
  t.seat_move_self = [](void*, int seat) {
    log("self " + std::to_string(seat));
    return g.self_rc;
  };
  t.seat_swap_request = [](void*, int seat) {
    log("swap " + std::to_string(seat));
    return g.swap_rc;
  };
  t.seat_swap_incoming = [](void*, char* name, int capacity, int* seat) {
    if (g.swap_from.empty()) return 0;
    std::snprintf(name, static_cast<size_t>(capacity), "%s", g.swap_from.c_str());
    *seat = g.swap_seat;
    return 1;
  };
  t.seat_swap_respond = [](void*, int accept) { log("respond " + std::to_string(accept)); };
  t.kick = [](void*, int seat) { log("kick " + std::to_string(seat)); };
  t.set_memcard_offer = [](void*, int has, int offer) {
    log("offer " + std::to_string(has) + " " + std::to_string(offer));
  };
  t.guest_memcards_allowed = [](void*) { return g.allowed; };
  t.set_guest_memcards_allowed = [](void*, int on) { log("guest cards " + std::to_string(on)); };
  t.set_local_ready = [](void*, int ready) { log("local ready " + std::to_string(ready)); };
  t.launch_pending = [](void*) { return g.pending; };
  t.settle_launch = [](void*, KelvaneLauncherCNetplayLaunch*) {
    ++g.settles;
    return 0;
  };
  t.host_can_spectate = [](void*) { return g.can_spectate; };
  t.send_chat = [](void*, const char* text) {
    log(std::string("chat ") + text);
    return g.send_rc;
  };
  t.chat_count = [](void*) { return static_cast<int>(g.chat.size()); };
  t.chat_get = [](void*, int i, KelvaneNetChatLine* line) {
    if (i < 0 || i >= static_cast<int>(g.chat.size())) return 0;
    *line = g.chat[static_cast<size_t>(i)];
    return 1;
  };
  t.set_blocks = [](void*, const char* list) { log(std::string("blocks '") + list + "'"); };
  return t;
}

// A PlayStation profile that does not check discs itself, so a game is
// playable without a disc check.
LauncherSystemProfile psx_profile() {
  LauncherSystemProfile p{};
  p.runner = "psx";
  return p;
}

class Pages : public LauncherFolderTest {
 protected:
  void SetUp() override {
    LauncherFolderTest::SetUp();
    g = Fake{};
    table = fake_table();
    m.reset(new LauncherModel{});
    m->netplay_present = 1;
    m->netplay = &table;
    m->np.selected_lobby = -1;
    m->max_players = 2;
    profile = psx_profile();
    m->profile = &profile;
    std::strcpy(m->settings.player_name, "Ana");
    launcher_theme_for_game(&theme, "psx");
  }
  void make_playable() {
    m->rom_loaded = 1;
    std::strcpy(m->rom_size_text, "700 MB");
  }
  LobbySnapshot snapshot() {
    LobbySnapshot s;
    np_lobby_snapshot(m.get(), &table, &s);
    return s;
  }
  KelvaneLauncherCNetplayCallbacks table{};
  std::unique_ptr<LauncherModel> m;
  LauncherSystemProfile profile{};
  LauncherTheme theme{};
};

// This build: no table, so neither page draws or asks anything, the room
// is never entered and the router keeps the view.
TEST_F(Pages, WithoutATableNothingIsAskedOrSwitched) {
  m->netplay_present = 0;
  g.in_lobby = 1;
  m->view = 3;
  create_headless_imgui(1100, 880);
  ImGui::NewFrame();
  ImGui::Begin("page");
  draw_netplay(m.get(), theme);
  draw_lobby(m.get(), theme);
  draw_netplay_automatch_modal(m.get(), theme);
  ImGui::End();
  ImGui::Render();
  ImGui::DestroyContext();
  np_lobby_auto_switch(m.get());
  EXPECT_EQ(m->view, 3);
  EXPECT_FALSE(np_in_lobby(m.get()));
  EXPECT_EQ(g.pumps + g.lists + g.list_gets, 0);
  EXPECT_TRUE(g.calls.empty());
}

// Online needs a signed-in player; LAN never asks.
TEST_F(Pages, OnlineWithoutSignInGoesToTheSignInView) {
  m->view = 3;
  m->np.netplay_mode = 2;
  g.signin = 1;
  EXPECT_TRUE(np_browser_needs_signin(m.get()));
  EXPECT_EQ(m->view, 9);
  m->view = 3;
  g.signin = 2;
  EXPECT_FALSE(np_browser_needs_signin(m.get()));
  table.signin_state = nullptr;
  EXPECT_TRUE(np_browser_needs_signin(m.get()));
  m->view = 3;
  m->np.netplay_mode = 1;
  EXPECT_FALSE(np_browser_needs_signin(m.get()));
  EXPECT_EQ(m->view, 3);
}

// The list is asked for once per mode: LAN scans with scope 1 and clears
// the status; online connects. The table is pumped every frame.
TEST_F(Pages, TheListIsAskedOncePerModeAndThePumpRunsEveryFrame) {
  m->np.netplay_mode = 1;
  m->np.selected_lobby = 2;
  std::strcpy(m->np.np_status, "stale");
  for (int i = 0; i < 3; ++i) np_browser_frame(m.get());
  EXPECT_EQ(g.lists, 1);
  EXPECT_EQ(g.pumps, 3);
  EXPECT_EQ(g.calls, std::vector<std::string>{"scope 1"});
  EXPECT_EQ(m->np.selected_lobby, -1);
  EXPECT_STREQ(m->np.np_status, "");
  // Online, not connected: connect and list, "Connecting…"; nobody is
  // trying any more, so the next frame says the server is unreachable.
  g.calls.clear();
  m->np.netplay_mode = 2;
  m->np.lobby_listed = 0;
  np_browser_frame(m.get());
  EXPECT_EQ(g.calls, std::vector<std::string>{"connect"});
  EXPECT_STREQ(m->np.np_status, "Connecting to lobby server\xE2\x80\xA6");
  g.connecting = 0;
  np_browser_frame(m.get());
  EXPECT_STREQ(m->np.np_status, "Could not reach lobby server.");
  // A connection clears the connecting line; other lines stay.
  std::strcpy(m->np.np_status, "Connecting to lobby server\xE2\x80\xA6");
  g.connected = 1;
  np_browser_frame(m.get());
  EXPECT_STREQ(m->np.np_status, "");
  std::strcpy(m->np.np_status, "Could not join lobby.");
  g.connected = 0;
  np_browser_frame(m.get());
  EXPECT_STREQ(m->np.np_status, "Could not join lobby.");
}

// Without a name the Player Name dialog opens once; once prompted it does
// not come back by itself.
TEST_F(Pages, AMissingNameIsAskedForOnce) {
  m->settings.player_name[0] = 0;
  std::strcpy(m->np.name_edit, "old");
  std::strcpy(m->np.name_error, "old");
  np_browser_frame(m.get());
  EXPECT_TRUE(m->np.name_dialog_open && m->np.name_prompted);
  EXPECT_STREQ(m->np.name_edit, "");
  EXPECT_STREQ(m->np.name_error, "");
  m->np.name_dialog_open = 0;  // closed with the name still empty
  np_browser_frame(m.get());
  EXPECT_FALSE(m->np.name_dialog_open);
  std::strcpy(m->settings.player_name, "Ana");
  m->np.name_prompted = 0;
  np_browser_frame(m.get());
  EXPECT_FALSE(m->np.name_dialog_open);
}

TEST_F(Pages, LobbyRowTexts) {
  struct Case {
    const char* name;
    int kind, locked;
    const char* shown;
  } names[] = {
      {"", 0, 0, "Unnamed lobby"},
      {"Ana's Lobby", 0, 1, "Ana's Lobby  [locked]"},
      {"Link", 1, 1, "Link  [PSX-Link] [locked]"},
      {"Link", 1, 0, "Link  [PSX-Link]"},
  };
  for (const Case& c : names) {
    KelvaneNetLobbyRow r = lobby("x", c.name);
    r.kind = c.kind, r.locked = c.locked;
    EXPECT_EQ(np_lobby_row_name(r), c.shown) << c.name;
  }
  // A long name is cut to 95 bytes, never inside a character: 47 two-byte
  // letters (94 bytes) and the 48th left out whole.
  std::string long_name;
  for (int i = 0; i < 60; ++i) long_name += "\xC3\xA9";
  KelvaneNetLobbyRow r = lobby("x", long_name.c_str());
  EXPECT_EQ(np_lobby_row_name(r), long_name.substr(0, 94));
  struct Latency {
    int ms, estimated;
    const char* text;
    bool muted;
  } latencies[] = {{-1, 0, "\xE2\x80\x94", true}, {40, 1, "~40 ms", true}, {55, 0, "55 ms", false}};
  for (const Latency& c : latencies) {
    r.latency_ms = c.ms, r.latency_estimated = c.estimated;
    bool muted = !c.muted;
    EXPECT_EQ(np_lobby_row_latency(r, &muted), c.text);
    EXPECT_EQ(muted, c.muted) << c.ms;
  }
  bool muted = false;
  r.spectators_allowed = 1, r.max_spectators = 0;
  EXPECT_EQ(np_lobby_row_spectators(r, &muted), "No");
  EXPECT_TRUE(muted);
  r.max_spectators = 4, r.spectators = 1;
  EXPECT_EQ(np_lobby_row_spectators(r, &muted), "1/4");
  EXPECT_FALSE(muted);
  r.spectators_allowed = 0;
  EXPECT_EQ(np_lobby_row_spectators(r, &muted), "No");
}

// The Players Online panel needs 880 px and its slots; the server chat
// takes 230 px and the list what is left (g = 2 x item spacing, at least
// 10) once the page is taller than 430 px.
TEST_F(Pages, BrowserLayoutFollowsTheSpaceAndTheSlots) {
  m->np.netplay_mode = 2;
  table.online_count = [](void*) { return 0; };
  table.online_get = [](void*, int, KelvaneNetOnlinePlayer*) { return 0; };
  NpBrowserLayout l = np_browser_layout(m.get(), 879, 600, 4);
  EXPECT_FALSE(l.online_panel);
  EXPECT_EQ(l.list_width, 0);
  l = np_browser_layout(m.get(), 880, 600, 4);
  EXPECT_TRUE(l.online_panel);
  EXPECT_EQ(l.list_width, 560);
  EXPECT_FALSE(l.server_chat);  // no server chat slots
  EXPECT_EQ(l.list_height, 0);
  table.send_server_chat = [](void*, const char*) { return 0; };
  table.server_chat_count = [](void*) { return 0; };
  table.server_chat_get = [](void*, int, KelvaneNetChatLine*) { return 0; };
  l = np_browser_layout(m.get(), 1000, 600, 4);
  EXPECT_FALSE(l.server_chat);  // not connected
  g.connected = 1;
  l = np_browser_layout(m.get(), 1000, 600, 4);
  EXPECT_TRUE(l.server_chat);
  EXPECT_EQ(l.list_height, 600 - 230 - 10 - 2);
  l = np_browser_layout(m.get(), 1000, 600, 8);
  EXPECT_EQ(l.list_height, 600 - 230 - 16 - 2);
  l = np_browser_layout(m.get(), 1000, 430, 8);
  EXPECT_EQ(l.list_height, 0);
  // LAN shows neither panel.
  m->np.netplay_mode = 1;
  l = np_browser_layout(m.get(), 1000, 600, 4);
  EXPECT_FALSE(l.online_panel || l.server_chat);
}

// Join on a row: only with a disc that suits netplay; otherwise the
// disc's note, or the default text.
TEST_F(Pages, JoinNeedsADiscThatSuitsNetplay) {
  g.rows = {lobby("abc", "One"), lobby("lan:10.0.0.2:7777", "Two")};
  LauncherSystemProfile checking = psx_profile();
  checking.host_disc_verify = 1;
  m->profile = &checking;
  np_browser_join_row(m.get(), 1);
  EXPECT_STREQ(m->np.np_status, "Mount the supported .cue dump before joining.");
  std::strcpy(m->disc_check_note, "Track 2 is missing.");
  np_browser_join_row(m.get(), 1);
  EXPECT_STREQ(m->np.np_status, "Track 2 is missing.");
  EXPECT_EQ(m->np.selected_lobby, -1);
  EXPECT_TRUE(g.calls.empty());
  m->profile = &profile;
  np_browser_join_row(m.get(), 1);
  EXPECT_EQ(m->np.selected_lobby, 1);
  EXPECT_EQ(g.calls, std::vector<std::string>{"join lan:10.0.0.2:7777 ''"});
  EXPECT_TRUE(m->np.lan_room);
  EXPECT_STREQ(m->np.room_address, "10.0.0.2:7777");
  EXPECT_STREQ(m->np.np_status, "");
}

TEST_F(Pages, CountryCodesAreTwoLetters) {
  const struct {
    const char* code;
    bool ok;
    const char* letters;
  } cases[] = {{"us", true, "US"}, {"US", true, "US"}, {"uS", true, "US"}, {"U1", false, ""},
               {"USA", false, ""}, {"", false, ""},    {"\xC3\xA9", false, ""}};
  for (const auto& c : cases) {
    char a = 0, b = 0;
    EXPECT_EQ(np_country_letters(c.code, &a, &b), c.ok) << c.code;
    if (c.ok) { EXPECT_EQ((std::string{a, b}), c.letters); }
  }
  char a, b;
  EXPECT_FALSE(np_country_letters(nullptr, &a, &b));
}

// Spaces around the text are dropped; a blank text sends nothing; a
// refused line stays in the field with the unavailable text shown.
TEST_F(Pages, ChatSendsTheTrimmedTextAndKeepsARefusedOne) {
  const ChatPanelIo io = np_lobby_chat_io(&table);
  char edit[256];
  std::strcpy(edit, "   ");
  EXPECT_FALSE(np_chat_send(m.get(), io, edit, sizeof edit, "Chat is not available in this room."));
  EXPECT_TRUE(g.calls.empty());
  std::strcpy(edit, "  good game  ");
  EXPECT_TRUE(np_chat_send(m.get(), io, edit, sizeof edit, "Chat is not available in this room."));
  EXPECT_EQ(g.calls, std::vector<std::string>{"chat good game"});
  EXPECT_STREQ(edit, "");
  EXPECT_STREQ(m->np.np_status, "");
  g.send_rc = 1;
  std::strcpy(edit, "rematch? ");
  EXPECT_TRUE(np_chat_send(m.get(), io, edit, sizeof edit, "Chat is not available in this room."));
  EXPECT_STREQ(edit, "rematch?");
  EXPECT_STREQ(m->np.np_status, "Chat is not available in this room.");
  // Without a send slot nothing goes out and the text stays.
  const ChatPanelIo none{};
  g.calls.clear();
  EXPECT_TRUE(np_chat_send(m.get(), none, edit, sizeof edit, "Server chat is not available right now."));
  EXPECT_STREQ(edit, "rematch?");
  EXPECT_TRUE(g.calls.empty());
}

// Ignored accounts lose their chat lines, blocked ones their place in the
// online list; the local player and system lines are never hidden, and a
// hidden line still moves the log's serial.
TEST_F(Pages, IgnoredAndBlockedAccountsAreHidden) {
  ASSERT_EQ(kelvane_moderation_load(dir.c_str()), 0);
  kelvane_moderation_set("acc-bo", "Bo", 1);
  kelvane_moderation_set("acc-cy", "Cy", 2);
  KelvaneNetChatLine line{};
  std::strcpy(line.account_id, "acc-bo");
  EXPECT_FALSE(np_chat_line_shown(line));
  line.is_self = 1;
  EXPECT_TRUE(np_chat_line_shown(line));
  line.is_self = 0, line.is_system = 1;
  EXPECT_TRUE(np_chat_line_shown(line));
  line.is_system = 0;
  std::strcpy(line.account_id, "acc-di");
  EXPECT_TRUE(np_chat_line_shown(line));
  KelvaneNetOnlinePlayer p{};
  std::strcpy(p.account_id, "acc-cy");
  EXPECT_FALSE(np_online_player_listed(p));
  p.is_self = 1;
  EXPECT_TRUE(np_online_player_listed(p));
  std::strcpy(p.account_id, "acc-bo");  // ignored only
  p.is_self = 0;
  EXPECT_TRUE(np_online_player_listed(p));
  // The ignored line arrives: the panel's serial follows it.
  std::strcpy(line.account_id, "acc-bo");
  line.serial = 12;
  g.chat = {line};
  uint32_t serial = 3;
  uint8_t refocus = 0;
  char edit[256] = "";
  create_headless_imgui(1100, 880);
  ImGui::NewFrame();
  ImGui::Begin("chat");
  draw_chat_panel(m.get(), theme, np_lobby_chat_io(&table), "lobby_chat", "CHAT", "empty", "hint", "unavailable", edit,
                  &serial, &refocus);
  ImGui::End();
  ImGui::Render();
  ImGui::DestroyContext();
  EXPECT_EQ(serial, 12u);
  kelvane_moderation_set("acc-bo", "Bo", 0);
  kelvane_moderation_set("acc-cy", "Cy", 0);
}

// The offer dialog opens once per offer and closes with states other than
// 2 and 3.
TEST_F(Pages, MatchFoundOpensOncePerOffer) {
  const struct {
    int state;
    bool active, open_now;
  } steps[] = {{1, false, false}, {2, true, true}, {2, true, false}, {3, true, false},
               {0, false, false}, {3, true, true}, {4, false, false}};
  for (const auto& s : steps) {
    bool open_now = !s.open_now;
    EXPECT_EQ(np_match_found_active(m.get(), s.state, &open_now), s.active) << s.state;
    EXPECT_EQ(open_now, s.open_now) << s.state;
  }
}

// The router's switch: into the room while the table reports one (or,
// without in_lobby, while a LAN room was joined), back to the browser with
// a fresh list when it ends.
TEST_F(Pages, TheRouterFollowsTheRoom) {
  m->view = 3;
  g.in_lobby = 1;
  np_lobby_auto_switch(m.get());
  EXPECT_EQ(m->view, 7);
  g.in_lobby = 0;
  m->np.lan_room = 1, m->np.lobby_listed = 1, m->np.lobby_settings_open = 1, m->np.lobby_mods_open = 1;
  np_lobby_auto_switch(m.get());
  EXPECT_EQ(m->view, 3);
  EXPECT_FALSE(m->np.lan_room || m->np.lobby_listed || m->np.lobby_settings_open || m->np.lobby_mods_open);
  // Out of the room the other views are left alone.
  m->view = 0;
  np_lobby_auto_switch(m.get());
  EXPECT_EQ(m->view, 0);
  table.in_lobby = nullptr;
  m->np.lan_room = 1;
  np_lobby_auto_switch(m.get());
  EXPECT_EQ(m->view, 7);
}

// Each room frame reports this player's card and readiness, and takes a
// pending launch; other consoles report no card.
TEST_F(Pages, TheRoomReportsTheCardAndReadinessEveryFrame) {
  g.in_lobby = 1;
  m->settings.memcard_enabled[0] = 1;
  EXPECT_TRUE(np_lobby_frame(m.get()));
  EXPECT_EQ(g.calls, (std::vector<std::string>{"offer 1 -1", "local ready 0"}));
  g.calls.clear();
  m->settings.memcard_enabled[0] = 0;
  make_playable();
  g.pending = 1;
  np_lobby_frame(m.get());
  EXPECT_EQ(g.calls, (std::vector<std::string>{"offer 0 -1", "local ready 1"}));
  EXPECT_EQ(g.settles, 1);
  g.calls.clear();
  LauncherSystemProfile other{};
  other.runner = "snes";
  m->profile = &other;
  g.in_lobby = 0;
  EXPECT_FALSE(np_lobby_frame(m.get()));
  EXPECT_EQ(g.calls, std::vector<std::string>{"local ready 1"});
}

TEST_F(Pages, ConsoleBIsEmptyWhenNobodyWouldPlayOnIt) {
  const struct {
    int max;
    bool p3, p4, empty;
  } cases[] = {{2, false, false, true}, {2, true, true, true},   {3, false, true, true},
               {3, true, false, false}, {4, false, true, false}, {4, false, false, true},
               {4, true, false, false}};
  for (const auto& c : cases) {
    LobbySnapshot s{};
    s.max_players = c.max;
    s.player_present[2] = c.p3;
    s.player_present[3] = c.p4;
    EXPECT_EQ(np_console_b_empty(s), c.empty) << c.max << c.p3 << c.p4;
  }
}

// A room of four seats and two spectator seats (indices 4 and 5): the
// host Ana in P1, Bo in P2, an open P3, Cy in P4, Di watching in S1.
// The window record of the router tests (large: kept off the stack).
LauncherUiModel s_ui;

class Room : public Pages {
 protected:
  void SetUp() override {
    Pages::SetUp();
    g.in_lobby = 1;
    g.seats = 4;
    g.spectators_on = 1, g.max_spectators = 2, g.first_spectator = 4;
    KelvaneNetMemberRow ana = member(0, "Ana"), bo = member(1, "Bo"), cy = member(3, "Cy"), di = member(4, "Di");
    ana.is_host = 1;
    di.is_spectator = 1;
    g.members = {ana, bo, cy, di};
  }
  // The local player is the member at `index` of g.members.
  void be(size_t index, bool host) {
    for (auto& r : g.members) r.is_self = 0;
    g.members[index].is_self = 1;
    g.host = host;
  }
  void drop(int payload, int target_view, int row) {
    s = snapshot();
    const int n = np_lobby_seat_views(s, views);
    ASSERT_EQ(n, 2);
    np_lobby_drop(m.get(), views, n, views[target_view], row, payload);
  }
  // The whole window's model on a headless context, on LAN with the fake
  // table, for frames of the router.
  LauncherModel& router_model() {
    create_headless_imgui(1100, 880);
    launcher_ui_model_init(&s_ui, nullptr, nullptr, nullptr);
    LauncherModel& lm = s_ui.jobs;
    lm.title = "Vellum Tide";
    lm.platform = "PlayStation";
    lm.profile = &profile;
    lm.setup_open = 0;
    lm.netplay_present = 1;
    lm.netplay = &table;
    lm.np.netplay_mode = 1;
    std::strcpy(lm.settings.player_name, "Ana");
    return lm;
  }
  // One frame of the router; the text it drew (the log ends with the main
  // window, which copies it to the clipboard).
  std::string router_frame() {
    ImGui::NewFrame();
    ImGui::SetClipboardText("");
    ImGui::LogToClipboard();
    draw_ui(&s_ui, theme, 1100);
    if (ImGui::GetCurrentContext()->LogEnabled) ImGui::LogFinish();
    std::string text = ImGui::GetClipboardText();
    ImGui::Render();
    return text;
  }
  LobbySnapshot s{};
  LobbySeatView views[2];
};

TEST_F(Room, SeatViewsCoverPlayersAndSpectators) {
  s = snapshot();
  ASSERT_EQ(np_lobby_seat_views(s, views), 2);
  EXPECT_EQ(views[0].count, 4);
  EXPECT_EQ(views[0].first_seat, 0);
  EXPECT_STREQ(views[0].prefix, "P");
  EXPECT_EQ(views[1].count, 2);
  EXPECT_EQ(views[1].first_seat, 4);
  EXPECT_TRUE(views[1].is_spectator_table);
  EXPECT_TRUE(views[1].present[0]);
  EXPECT_STREQ(views[1].members[0].name, "Di");
  g.spectators_on = 0;
  s = snapshot();
  EXPECT_EQ(np_lobby_seat_views(s, views), 1);
  // A table that fills the country and account fields to the last byte:
  // the room reads them only up to their buffers.
  std::memset(g.members[1].country, 'A', sizeof g.members[1].country);
  std::memset(g.members[1].account_id, 'x', sizeof g.members[1].account_id);
  s = snapshot();
  EXPECT_EQ(std::strlen(s.players[1].country), 3u);
  EXPECT_EQ(std::strlen(s.players[1].account_id), 39u);
  char a, b;
  EXPECT_FALSE(np_country_letters(s.players[1].country, &a, &b));
}

// The drop rules: what each drag asks of the table, or the status line
// that says why nothing was asked.
TEST_F(Room, DropRules) {
  const struct {
    const char* what;
    size_t self;
    bool host;
    int can_spectate, move_rc, swap_rc, self_rc;
    int payload, target_view, row;
    std::vector<std::string> calls;
    const char* status;
  } cases[] = {
      {"host moves Bo to the open P3", 0, true, -1, 0, 0, 0, 1, 0, 2, {"move 1 2"}, ""},
      {"host drops Bo on Bo", 0, true, -1, 0, 0, 0, 1, 0, 1, {}, ""},
      {"the table refuses the move", 0, true, -1, 1, 0, 0, 1, 0, 2, {"move 1 2"}, "Could not move Bo to P3."},
      {"host into the spectator table, not allowed", 0, true, 0, 0, 0, 0, 0, 1, 1, {},
       "This room cannot run the match with the host in the spectator table."},
      {"host into the spectator table, allowed", 0, true, 1, 0, 0, 0, 0, 1, 1, {"move 0 5"}, ""},
      {"host asks Bo to swap", 0, true, -1, 0, 0, 0, 0, 0, 1, {"swap 1"}, ""},
      {"Bo moves to the open P3", 1, false, -1, 0, 0, 0, 1, 0, 2, {"self 2"}, ""},
      {"the host refuses Bo's move", 1, false, -1, 0, 0, 1, 1, 0, 2, {"self 2"},
       "Could not move to P3 (seat refused by the host)."},
      {"Bo asks Cy, who refuses", 1, false, -1, 0, 1, 0, 1, 0, 3, {"swap 3"}, "Could not ask Cy to swap seats."},
      {"Bo drops on himself", 1, false, -1, 0, 0, 0, 1, 0, 1, {}, ""},
      {"Di onto the host's row, not allowed", 3, false, 0, 0, 0, 0, 4, 0, 0, {},
       "This room cannot run the match with the host in the spectator table."},
      {"Di onto the host's row, allowed", 3, false, 1, 0, 0, 0, 4, 0, 0, {"swap 0"}, ""},
      {"Di to the open S2", 3, false, -1, 0, 0, 0, 4, 1, 1, {"self 5"}, ""},
      {"a seat nobody holds", 1, false, -1, 0, 0, 0, 7, 0, 2, {}, ""},
  };
  for (const auto& c : cases) {
    g.calls.clear();
    m->np.np_status[0] = 0;
    be(c.self, c.host);
    g.can_spectate = c.can_spectate, g.move_rc = c.move_rc, g.swap_rc = c.swap_rc, g.self_rc = c.self_rc;
    drop(c.payload, c.target_view, c.row);
    EXPECT_EQ(g.calls, c.calls) << c.what;
    EXPECT_STREQ(m->np.np_status, c.status) << c.what;
  }
  // Without the swap and self-move slots the refusals name the seat.
  be(1, false);
  table.seat_swap_request = nullptr;
  table.seat_move_self = nullptr;
  g.calls.clear();
  drop(1, 0, 3);
  EXPECT_STREQ(m->np.np_status, "P4 is taken.");
  drop(1, 0, 2);
  EXPECT_STREQ(m->np.np_status, "Could not move to P3 (seat refused by the host).");
  EXPECT_TRUE(g.calls.empty());
}

TEST_F(Room, WhoseRowsCanBeDragged) {
  be(1, false);
  s = snapshot();
  np_lobby_seat_views(s, views);
  EXPECT_TRUE(np_seat_draggable(m.get(), views[0], 1, false));   // own row
  EXPECT_FALSE(np_seat_draggable(m.get(), views[0], 0, false));  // the host's, as a guest
  EXPECT_FALSE(np_seat_draggable(m.get(), views[0], 2, false));  // an open seat
  EXPECT_TRUE(np_seat_draggable(m.get(), views[0], 3, true));    // any row for the host
  table.move_member = nullptr;
  EXPECT_FALSE(np_seat_draggable(m.get(), views[0], 3, true));
  table.seat_move_self = nullptr;
  table.seat_swap_request = nullptr;
  EXPECT_FALSE(np_seat_draggable(m.get(), views[0], 1, false));
}

TEST_F(Room, StatusTextsAndTheirTooltips) {
  KelvaneNetMemberRow rows[5] = {member(0, "Host"), member(1, "Unready", 0), member(2, "Mods"), member(3, "Files"),
                                 member(4, "Bios")};
  rows[0].is_host = 1;
  rows[2].mods_reported = 1, rows[2].missing_mods = 2;
  rows[3].mods_reported = 1, rows[3].missing_files = 2;
  std::strcpy(rows[3].missing_file_keys, "pkg/rom_a;other/rom_b;pkg/rom_a;bad");
  rows[4].bios_known = 1;
  bool present[5] = {true, true, true, true, true};
  const LobbySeatView players{rows, present, 5, 0, false, "P"};
  const struct {
    int row;
    const char* text;
    int colour;
    const char* tooltip;
  } cases[] = {
      {0, "Host", 0, ""},
      {1, "Not ready", 1, "Has not selected their copy of the game yet."},
      {2, "Needs mods", 1, ""},
      {3, "Needs files", 1, "Has to select: rom_a, rom_b"},
      {4, "Connected", 0, "BIOS: SCPH-1001 (no SCPH dump)"},
  };
  for (const auto& c : cases) {
    const NpSeatStatus st = np_seat_status(m.get(), players, c.row);
    EXPECT_STREQ(st.text, c.text) << c.row;
    EXPECT_EQ(st.colour, c.colour) << c.row;
    EXPECT_EQ(st.tooltip, c.tooltip) << c.row;
  }
  rows[4].uses_openbios = 1, rows[4].has_scph_bios = 1;
  EXPECT_EQ(np_seat_status(m.get(), players, 4).tooltip, "BIOS: OpenBIOS");
  const LobbySeatView watchers{rows, present, 5, 4, true, "S"};
  const NpSeatStatus w = np_seat_status(m.get(), watchers, 1);
  EXPECT_STREQ(w.text, "Watching");
  EXPECT_EQ(w.tooltip, "Runs the match in sync. Its controllers do not reach the game.");
  present[1] = false;
  EXPECT_STREQ(np_seat_status(m.get(), players, 1).text, "Waiting");
}

TEST_F(Room, KickOnlyForTheHostAndNeverTheHost) {
  s = snapshot();
  np_lobby_seat_views(s, views);
  EXPECT_EQ(np_kick_refusal(m.get(), views[0], 1, true), nullptr);
  EXPECT_STREQ(np_kick_refusal(m.get(), views[0], 0, true), "Cannot kick the host");
  EXPECT_STREQ(np_kick_refusal(m.get(), views[0], 2, true), "Open slot");
  EXPECT_STREQ(np_kick_refusal(m.get(), views[1], 1, true), "Open seat");
  EXPECT_STREQ(np_kick_refusal(m.get(), views[0], 1, false), "Only the host can kick");
  table.kick = nullptr;
  EXPECT_STREQ(np_kick_refusal(m.get(), views[0], 1, true), "Kick unavailable");
}

// The P2 card icon: when it is on, who may click it, what the click asks
// and the tooltip.
TEST_F(Room, TheP2CardIcon) {
  KelvaneNetMemberRow p2 = member(1, "Bo");
  p2.memcard_capable = 1, p2.has_memcard = 1, p2.memcard_offered = 1;
  NpCardIcon c = np_card_icon(m.get(), p2, true);
  EXPECT_TRUE(c.on && c.allowed && c.card && c.clickable);
  EXPECT_EQ(np_card_icon_tooltip(c, p2, true),
            "P2's memory card is in: Bo brings their slot-1 card and it becomes\nslot 2 for everyone this match. The "
            "host's slot-2 card is not used.\nClick to turn it off.");
  np_card_icon_click(m.get(), c, p2, true);
  EXPECT_EQ(g.calls, std::vector<std::string>{"guest cards 0"});
  // A guest looking at another guest's card can do nothing.
  c = np_card_icon(m.get(), p2, false);
  EXPECT_FALSE(c.clickable);
  g.calls.clear();
  np_card_icon_click(m.get(), c, p2, false);
  EXPECT_TRUE(g.calls.empty());
  // Not offered yet, seen by the host: not clickable while guest cards are
  // allowed (only Bo can offer it).
  p2.memcard_offered = 0;
  c = np_card_icon(m.get(), p2, true);
  EXPECT_FALSE(c.on || c.clickable);
  EXPECT_EQ(np_card_icon_tooltip(c, p2, true),
            "Bo has a memory card but has not offered it. Only Bo can turn\nthat on.");
  // Bo's own row: his click offers his card (slot 1 on and usable here).
  p2.is_self = 1;
  m->settings.memcard_enabled[0] = 1;
  c = np_card_icon(m.get(), p2, false);
  EXPECT_TRUE(c.clickable);
  g.calls.clear();
  np_card_icon_click(m.get(), c, p2, false);
  EXPECT_EQ(g.calls, std::vector<std::string>{"offer 1 1"});
  // Guest cards off: the host may turn them on for a capable member.
  p2.is_self = 0;
  g.allowed = 0;
  c = np_card_icon(m.get(), p2, true);
  EXPECT_TRUE(c.clickable);
  EXPECT_FALSE(c.on);
  EXPECT_EQ(np_card_icon_tooltip(c, p2, true),
            "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot choices "
            "only.\nClick to allow P2's card.");
  g.calls.clear();
  np_card_icon_click(m.get(), c, p2, true);
  EXPECT_EQ(g.calls, std::vector<std::string>{"guest cards 1"});
  p2.memcard_capable = 0;
  EXPECT_EQ(np_card_icon_tooltip(np_card_icon(m.get(), p2, false), p2, false),
            "Bo's launcher cannot bring a memory card (older build).");
  g.allowed = 1;
  p2.memcard_capable = 1, p2.has_memcard = 0;
  EXPECT_EQ(np_card_icon_tooltip(np_card_icon(m.get(), p2, false), p2, false), "Bo has no slot-1 memory card to bring.");
}

TEST_F(Room, TheMemoryCardNoteNeedsAnOfferedCardAndGuestCards) {
  g.members[1].memcard_capable = 1, g.members[1].has_memcard = 1, g.members[1].memcard_offered = 1;
  s = snapshot();
  EXPECT_EQ(np_memcard_note(m.get(), s), "P2 (Bo) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.");
  g.allowed = 0;
  EXPECT_EQ(np_memcard_note(m.get(), s), "");
  g.allowed = 1;
  LauncherSystemProfile other{};
  other.runner = "snes";
  m->profile = &other;
  EXPECT_EQ(np_memcard_note(m.get(), s), "");
  m->profile = &profile;
  g.members[1].memcard_offered = 0;
  s = snapshot();
  EXPECT_EQ(np_memcard_note(m.get(), s), "");
}

TEST_F(Room, BiosAgreementIsTheHostsChoiceOrEveryonesDump) {
  const struct {
    const char* what;
    int host_known, host_scph, host_open, guest_known, guest_scph;
    int agreement;
  } cases[] = {
      {"the host has no BIOS information", 0, 0, 0, 1, 1, 1},
      {"the host chose OpenBIOS", 1, 1, 1, 1, 1, 1},
      {"everyone has the dump", 1, 1, 0, 1, 1, 2},
      {"a guest lacks it", 1, 1, 0, 1, 0, 3},
      {"a guest did not say", 1, 1, 0, 0, 0, 3},
  };
  for (const auto& c : cases) {
    g.members = {member(0, "Ana"), member(1, "Bo")};
    g.members[0].is_host = 1;
    g.members[0].bios_known = c.host_known, g.members[0].has_scph_bios = c.host_scph;
    g.members[0].uses_openbios = c.host_open;
    g.members[1].bios_known = c.guest_known, g.members[1].has_scph_bios = c.guest_scph;
    EXPECT_EQ(np_bios_agreement(snapshot()), c.agreement) << c.what;
  }
  EXPECT_EQ(std::string(np_bios_note_text(3)),
            "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.\nNote: Save states are "
            "not cross compatible with SCPH1001 and OpenBIOS sessions");
  g.members = {member(1, "Bo")};  // nobody hosts from a player seat
  EXPECT_EQ(np_bios_agreement(snapshot()), 0);
}

// "Keep my seat" declines requests for 30 s on the caller's clock: one 10 s
// later is answered no without a dialog, one 31 s later asks.
TEST_F(Room, KeepingTheSeatDeclinesRequestsFor30Seconds) {
  const double t0 = 1000.0;
  np_swap_keep_seat(m.get(), t0);
  EXPECT_EQ(g.calls, std::vector<std::string>{"respond 0"});
  g.calls.clear();
  g.swap_from = "Cy";
  g.swap_seat = 3;
  char name[64];
  int seat = 0;
  EXPECT_FALSE(np_swap_incoming(m.get(), t0 + 10, name, sizeof name, &seat));
  EXPECT_EQ(g.calls, std::vector<std::string>{"respond 0"});
  EXPECT_EQ(np_swap_decline_seconds(t0 + 10), 21);
  EXPECT_EQ(np_swap_decline_seconds(t0 + 29.5), 1);
  g.calls.clear();
  EXPECT_TRUE(np_swap_incoming(m.get(), t0 + 31, name, sizeof name, &seat));
  EXPECT_TRUE(g.calls.empty());
  EXPECT_STREQ(name, "Cy");
  EXPECT_EQ(seat, 3);
  EXPECT_EQ(np_swap_decline_seconds(t0 + 31), 0);
  s = snapshot();
  EXPECT_EQ(np_swap_where(s, 3), "They are in P4; you would move there.");
  EXPECT_EQ(np_swap_where(s, 5), "They are watching from S2; you would move there and they would take your seat.");
  EXPECT_EQ(np_swap_where(s, -1), "");
  g.swap_from.clear();
  EXPECT_FALSE(np_swap_incoming(m.get(), t0 + 40, name, sizeof name, &seat));
}

// Both pages drawn for a few frames without a window: the browser pushes
// the blocked list and lists every row; the room draws its seats and chat,
// and a room that ended shows only its leaving line.
TEST_F(Room, BothPagesDrawAgainstTheFakeTable) {
  create_headless_imgui(1100, 880);
  g.rows = {lobby("a", "One"), lobby("lan:10.0.0.2:7777", "")};
  m->np.netplay_mode = 1;
  KelvaneNetChatLine line{};
  std::strcpy(line.sender, "Bo");
  std::strcpy(line.text, "hello");
  line.serial = 7;
  g.chat = {line};
  be(0, true);
  auto frame = [&](void (*draw)(LauncherModel*, const LauncherTheme&)) {
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImVec2(1100, 880));
    ImGui::Begin("page");
    draw(m.get(), theme);
    ImGui::End();
    ImGui::Render();
  };
  // A frame without the connection first: the blocked list then goes out
  // on the connection that follows, whatever went before.
  g.connected = 0;
  frame(draw_netplay);
  g.connected = 1;
  frame(draw_netplay);
  EXPECT_EQ(g.list_gets, 4);
  EXPECT_EQ(g.calls.front(), "scope 1");
  EXPECT_NE(std::find(g.calls.begin(), g.calls.end(), "blocks ''"), g.calls.end());
  g.calls.clear();
  for (int i = 0; i < 2; ++i) frame(draw_lobby);
  EXPECT_EQ(m->np.lobby_chat_serial, 7u);
  EXPECT_EQ(g.calls.back(), "local ready 0");
  g.in_lobby = 0;
  frame(draw_lobby);
  ImGui::DestroyContext();
}

// The router draws the browser for view 3 and, once the table reports a
// room, switches to the room and draws it (its per-frame reports reach
// the table).
TEST_F(Room, TheRouterDrawsBothPages) {
  LauncherModel& lm = router_model();
  auto frame = [&] { return router_frame(); };
  g.in_lobby = 0;
  launcher_model_set_view(&lm, 3);
  frame();
  EXPECT_EQ(lm.view, 3);
  EXPECT_EQ(g.lists, 1);
  EXPECT_EQ(g.pumps, 1);
  EXPECT_TRUE(std::find(g.calls.begin(), g.calls.end(), "local ready 0") == g.calls.end());
  g.in_lobby = 1;
  frame();
  EXPECT_EQ(lm.view, 7);
  EXPECT_EQ(g.calls.back(), "local ready 0");
  g.in_lobby = 0;
  frame();
  EXPECT_EQ(lm.view, 3);
  ImGui::DestroyContext();
}

// The header on the netplay views: the player's name button before
// "< Back" on the browser, which opens the Player Name dialog on the stored
// name; in the room no Back button, and a caption naming the match's mods
// (the enabled listed features; the runtime's own settings are not listed).
TEST_F(Room, TheHeaderNamesThePlayerAndTheRoomsCaptionItsMods) {
  LauncherModel& lm = router_model();
  auto frame = [&] { return router_frame(); };
  g.in_lobby = 0;
  launcher_model_set_view(&lm, 3);
  EXPECT_NE(frame().find("Ana"), std::string::npos);
  // The button's id under the main window: its label under "player_name".
  ImGuiWindow* w = ImGui::FindWindowByName("##launcher");
  ASSERT_NE(w, nullptr);
  const ImGuiID button = ImHashStr("Ana", 0, ImHashStr("player_name", 0, w->ID));
  ImGuiIO& io = ImGui::GetIO();
  bool hovered = false;
  for (float x = 600; x < 1100 && !hovered; x += 8) {
    io.MousePos = ImVec2(x, 45);
    frame();
    hovered = ImGui::GetCurrentContext()->HoveredId == button;
  }
  ASSERT_TRUE(hovered);
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  EXPECT_EQ(lm.np.name_dialog_open, 1);
  EXPECT_STREQ(lm.np.name_edit, "Ana");
  lm.np.name_dialog_open = 0;
  io.MousePos = ImVec2(-100, -100);

  struct Row {
    const char* package;
    const char* name;
    int enabled;
  };
  static std::vector<Row> rows;
  KelvaneLauncherCModProvider provider{};
  provider.feature_count = [](void*) { return static_cast<int>(rows.size()); };
  provider.feature_get = [](void*, int i, KelvaneLauncherCModFeature* f) {
    std::snprintf(f->package_id, sizeof f->package_id, "%s", rows[i].package);
    std::snprintf(f->name, sizeof f->name, "%s", rows[i].name);
    f->enabled = rows[i].enabled;
    return 1;
  };
  g.in_lobby = 1;
  frame();  // the room is entered after this frame's header
  EXPECT_NE(frame().find("LOBBY"), std::string::npos);
  EXPECT_EQ(lm.view, 7);
  lm.mods = &provider;
  const struct {
    std::vector<Row> rows;
    const char* caption;
  } cases[] = {
      {{}, "Mods: vanilla match"},
      {{{"psx.runtime.settings", "Settings", 1}, {"pack", "Widescreen", 0}}, "Mods: vanilla match"},
      {{{"pack", "Widescreen", 1}, {"psx.runtime.settings", "Settings", 1}}, "Mods: Widescreen"},
      {{{"pack", "Off", 0}, {"pack", "Widescreen", 1}, {"pack", "Bloom", 1}, {"pack", "Scanlines", 1}},
       "Mods: Widescreen +2 more"},
  };
  for (const auto& c : cases) {
    rows = c.rows;
    const std::string text = frame();
    EXPECT_NE(text.find(c.caption), std::string::npos) << c.caption;
    if (std::strcmp(c.caption, "Mods: Widescreen") == 0) { EXPECT_EQ(text.find("+"), std::string::npos) << text; }
    EXPECT_EQ(text.find("< Back"), std::string::npos);
  }
  lm.mods = nullptr;
  ImGui::DestroyContext();
}

// Clicks over the whole Kick column, one position at a time: the host's
// clicks kick the two other players and the spectator, never the host's
// seat or an open one; a guest's clicks kick nobody.
TEST_F(Room, KickClicksReachOnlyKickableSeats) {
  std::vector<std::string> kicked;
  auto sweep = [&] {
    kicked.clear();
    create_headless_imgui(1100, 880);
    ImGuiIO& io = ImGui::GetIO();
    for (int x = 560; x <= 720; x += 8)
      for (int y = 40; y <= 560; y += 8) {
        g.calls.clear();
        for (int f = 0; f < 5; ++f) {
          io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
          io.MouseDown[0] = f == 2;
          ImGui::NewFrame();
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(1100, 880));
          ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
          draw_lobby(m.get(), theme);
          ImGui::End();
          ImGui::Render();
        }
        for (const std::string& c : g.calls)
          if (c.rfind("kick", 0) == 0 && std::find(kicked.begin(), kicked.end(), c) == kicked.end())
            kicked.push_back(c);
      }
    ImGui::DestroyContext();
    std::sort(kicked.begin(), kicked.end());
  };
  be(0, true);
  sweep();
  EXPECT_EQ(kicked, (std::vector<std::string>{"kick 1", "kick 3", "kick 4"}));
  be(1, false);
  sweep();
  EXPECT_TRUE(kicked.empty());
}

}  // namespace
