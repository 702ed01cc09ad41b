// The lobby browser and the lobby room in the real window under a private
// Xvfb on llvmpipe, against a fake netplay table: pictures checked by eye
// once, and the router entering the room by itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_entry.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_netplay_mods.h"
#include "ui_window_fixture.h"

namespace {

// The room the table reports: the host Ana and Bo seated, P3 open, Cy in
// P4; Di watching.
struct Room {
  int in_lobby = 0;
  std::vector<KelvaneNetLobbyRow> rows;
  std::vector<KelvaneNetMemberRow> members;
  std::vector<KelvaneNetChatLine> chat;
};
Room g;

KelvaneNetLobbyRow lobby(const char* id, const char* name, int players, int max, int latency, int kind, int locked) {
  KelvaneNetLobbyRow r{};
  std::snprintf(r.id, sizeof r.id, "%s", id);
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.players = players, r.max_players = max, r.latency_ms = latency, r.kind = kind, r.locked = locked;
  return r;
}

KelvaneNetMemberRow member(int seat, const char* name, int ready, int latency) {
  KelvaneNetMemberRow r{};
  r.seat = seat;
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.ready = ready;
  r.latency_ms = latency;
  r.bios_known = 1;
  r.has_scph_bios = 1;
  return r;
}

KelvaneLauncherCNetplayCallbacks table() {
  KelvaneLauncherCNetplayCallbacks t{};
  t.context = &g;
  t.connected = [](void*) { return 1; };
  t.list_count = [](void*) { return static_cast<int>(g.rows.size()); };
  t.list_get = [](void*, int i, KelvaneNetLobbyRow* r) {
    if (i < 0 || i >= static_cast<int>(g.rows.size())) return 0;
    *r = g.rows[static_cast<size_t>(i)];
    return 1;
  };
  t.in_lobby = [](void*) { return g.in_lobby; };
  t.is_host = [](void*) { return 1; };
  t.room_seats = [](void*) { return 4; };
  t.allow_spectators = [](void*) { return 1; };
  t.max_spectators = [](void*) { return 2; };
  t.spectator_slot = [](void*, int) { return 4; };
  t.member_count = [](void*) { return static_cast<int>(g.members.size()); };
  t.member_get = [](void*, int i, KelvaneNetMemberRow* r) {
    if (i < 0 || i >= static_cast<int>(g.members.size())) return 0;
    *r = g.members[static_cast<size_t>(i)];
    return 1;
  };
  t.move_member = [](void*, int, int) { return 0; };
  t.kick = [](void*, int) {};
  t.set_memcard_offer = [](void*, int, int) {};
  t.send_chat = [](void*, const char*) { return 0; };
  t.chat_count = [](void*) { return static_cast<int>(g.chat.size()); };
  t.chat_get = [](void*, int i, KelvaneNetChatLine* line) {
    if (i < 0 || i >= static_cast<int>(g.chat.size())) return 0;
    *line = g.chat[static_cast<size_t>(i)];
    return 1;
  };
  return t;
}

KelvaneLauncherCNetplayCallbacks s_table{};

class LauncherLobbyWindow : public uipic::WindowTest {
 protected:
  void SetUp() override {
    make_dir("launcher_lobby");
    if (HasFatalFailure()) return;
    open_window();
    if (HasFatalFailure()) return;
    init_model();
    LauncherModel& m = ui_.jobs;
    g = Room{};
    g.rows = {lobby("abc", "Ana's Lobby", 1, 2, 38, 0, 0), lobby("def", "", 2, 4, -1, 1, 1),
              lobby("lan:192.168.1.20:7777", "Basement", 1, 2, 4, 0, 1)};
    g.rows[0].spectators_allowed = 1, g.rows[0].max_spectators = 4, g.rows[0].spectators = 1;
    g.rows[1].latency_estimated = 1;
    std::strcpy(g.rows[0].country, "se");
    std::strcpy(g.rows[1].country, "JP");
    std::strcpy(g.rows[2].country, "U1");
    KelvaneNetMemberRow ana = member(0, "Ana", 1, -1), bo = member(1, "Bo", 1, 42), cy = member(3, "Cy", 0, 120),
                        di = member(4, "Di", 1, 60);
    ana.is_host = 1, ana.is_self = 1;
    cy.has_scph_bios = 0;
    bo.memcard_capable = 1, bo.has_memcard = 1, bo.memcard_offered = 1;
    std::strcpy(bo.country, "br");
    di.is_spectator = 1;
    g.members = {ana, bo, cy, di};
    KelvaneNetChatLine hello{};
    std::strcpy(hello.sender, "Bo");
    std::strcpy(hello.text, "ready when you are");
    hello.serial = 1;
    g.chat = {hello};
    s_table = table();
    m.netplay_present = 1;
    m.netplay = &s_table;
    m.np.netplay_mode = 1;
    m.np.selected_lobby = -1;
    std::strcpy(m.settings.player_name, "Ana");
  }
};

// Three LAN rooms: tags, player counts, spectators and the three latency
// forms.
TEST_F(LauncherLobbyWindow, LanBrowserListsTheTablesRooms) {
  run("view:netplay;wait:3;shot:" + shot("browser") + ";quit");
  EXPECT_EQ(ui_.jobs.view, 3) << err_;
  uipic::expect_matches(shot("browser"), "netplay_browser_1100x880", 2, err_);
}

// Once the table reports a room the router shows it: four seats with an
// open one, P2's card, the spectator table, the BIOS note and the chat.
TEST_F(LauncherLobbyWindow, TheRoomOpensByItselfAndMatchesItsPicture) {
  g.in_lobby = 1;
  // Later was chosen in Game ROM needed: the room is drawn without that
  // dialog, whose dimmed background fades in on the wall clock.
  lobby_files_state().rom_dismissed = true;
  run("view:netplay;wait:3;shot:" + shot("room") + ";quit");
  lobby_files_state() = LobbyFilesState{};
  EXPECT_EQ(ui_.jobs.view, 7) << err_;
  uipic::expect_matches(shot("room"), "netplay_room_1100x880", 2, err_);
}

// The press lands in the frame after the pointer came over.
std::string click(int x, int y) {
  const std::string c = "click:" + std::to_string(x) + "," + std::to_string(y) + ";";
  return c + "wait:1;" + c;
}

// A click on a row selects it and clears the status line.
TEST_F(LauncherLobbyWindow, AClickSelectsALobbyRow) {
  std::strcpy(ui_.jobs.np.np_status, "stale");
  run("view:netplay;wait:2;" + click(300, 245) + "wait:2;quit");
  EXPECT_EQ(ui_.jobs.np.selected_lobby, 1) << err_;
  EXPECT_STREQ(ui_.jobs.np.np_status, "");
}

}  // namespace
