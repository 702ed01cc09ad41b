// The view router's netplay dialogs (Network Settings, Join Lobby, Join
// Direct, Ignored & Blocked), the footer's lobby browser actions and the
// Host Lobby dialog, drawn headless against a fake netplay table: each
// dialog opens from its trigger, checks its fields and calls the table's
// slots with the arguments the player gave.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/services/kelvane_moderation.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_emoji.h"
#include "launcher/ui/launcher_ui_footer.h"
#include "launcher/ui/launcher_ui_netplay.h"
#include "launcher/ui/launcher_ui_netplay_host.h"
#include "launcher/ui/launcher_ui_router.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "launcher_model_fixture.h"
#include "ui_headless.h"

namespace {

// A create call as the table saw it.
struct Created {
  std::string name, endpoint, password;
  const KelvaneLauncherCSettings* settings;
  int lan, max_players;
};

struct Fake {
  const char* server_url = "wss://lobby.one/ws";
  std::string url_set;
  int connected = 0, connects = 0, lists = 0;
  std::vector<int> scopes;
  std::vector<KelvaneNetLobbyRow> rows;
  int join_rc = 0;
  std::vector<std::string> joins;  // id | password | bind
  std::vector<KelvaneNetAddress> addresses;
  int automatch_offered = 0, automatch_state = 0, pool = 0, queued_secs = 0, rulesets = 0;
  std::vector<std::string> queued;
  int cancels = 0;
  int linked = 0, kind = 0;
  std::vector<int> kinds_set;
  int room_rollback = -1;
  std::vector<int> room_sizes;
  std::string refused_name;
  int create_rc = 0;
  std::vector<Created> creates;
  std::vector<int> rollbacks, predictions, delays;
  int spectators_pref = 0;
  std::vector<int> spectators_set;
  int lan_players = 0, online_players = 0;
};
Fake g;

KelvaneLauncherCNetplayCallbacks fake_table() {
  KelvaneLauncherCNetplayCallbacks t{};
  t.context = &g;
  t.lobby_server_url = [](void*) { return g.server_url; };
  t.set_lobby_url = [](void*, const char* url) { g.url_set = url; };
  t.connect = [](void*) { ++g.connects; };
  t.connected = [](void*) { return g.connected; };
  t.request_list = [](void*) { ++g.lists; };
  t.set_list_scope = [](void*, int scope) { g.scopes.push_back(scope); };
  t.list_get = [](void*, int i, KelvaneNetLobbyRow* r) {
    if (i < 0 || i >= static_cast<int>(g.rows.size())) return 0;
    *r = g.rows[static_cast<size_t>(i)];
    return 1;
  };
  t.join = [](void*, const char* id, const char* password, const char* bind) {
    g.joins.push_back(std::string(id) + "|" + password + "|" + bind);
    return g.join_rc;
  };
  t.local_address_get = [](void*, int i, KelvaneNetAddress* e) {
    if (i >= static_cast<int>(g.addresses.size())) return 0;
    *e = g.addresses[static_cast<size_t>(i)];
    return 1;
  };
  t.automatch_available = [](void*) { return g.automatch_offered; };
  t.automatch_state = [](void*) { return g.automatch_state; };
  t.automatch_pool = [](void*) { return g.pool; };
  t.automatch_queued_secs = [](void*) { return g.queued_secs; };
  t.automatch_ruleset_count = [](void*) { return g.rulesets; };
  t.automatch_queue = [](void*, const char* id) {
    g.queued.push_back(id);
    return 0;
  };
  t.automatch_cancel = [](void*) { ++g.cancels; };
  t.linked_consoles = [](void*) { return g.linked; };
  t.lobby_kind = [](void*) { return g.kind; };
  t.set_lobby_kind = [](void*, int k) {
    g.kinds_set.push_back(k);
    g.kind = k;
  };
  t.set_room_max_players = [](void*, int n) {
    g.room_sizes.push_back(n);
    return g.room_rollback;
  };
  t.validate_name = [](void*, const char* name) { return g.refused_name == name ? 1 : 0; };
  t.create = [](void*, const char* name, const char* endpoint, const char* password, const KelvaneLauncherCSettings* s,
                int lan, int max) {
    g.creates.push_back({name, endpoint, password, s, lan, max});
    return g.create_rc;
  };
  t.set_rollback_enabled = [](void*, int on) { g.rollbacks.push_back(on); };
  t.set_input_prediction = [](void*, int f) { g.predictions.push_back(f); };
  t.set_input_delay = [](void*, int f) { g.delays.push_back(f); };
  t.allow_spectators_pref = [](void*) { return g.spectators_pref; };
  t.set_allow_spectators = [](void*, int on) {
    g.spectators_set.push_back(on);
    g.spectators_pref = on;
  };
  t.max_room_players = [](void*, int lan, int) { return lan ? g.lan_players : g.online_players; };
  return t;
}

KelvaneNetLobbyRow lobby(const char* id, int max_players, int locked) {
  KelvaneNetLobbyRow r{};
  std::snprintf(r.id, sizeof r.id, "%s", id);
  r.max_players = max_players;
  r.locked = locked;
  return r;
}

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The port of a UDP socket bound on every address, which the test holds.
struct HeldPort {
  int fd = -1;
  int port = 0;
  HeldPort() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
  }
  ~HeldPort() {
    if (fd >= 0) ::close(fd);
  }
};

// A free port: one the system just handed out and let go again.
int free_port() {
  HeldPort p;
  return p.port;
}

class NetplayDialogs : public LauncherFolderTest {
 protected:
  void SetUp() override {
    LauncherFolderTest::SetUp();
    create_headless_imgui(1100, 880);
    launcher_theme_for_game(&theme, "psx");
    g_th = &theme;
    g = Fake{};
    table = fake_table();
    std::memset(&ui, 0, sizeof ui);
    m = &ui.jobs;
    m->title = "Vellum Tide";
    m->netplay_present = 1;
    m->netplay = &table;
    m->max_players = 2;
    std::snprintf(m->user_dir, sizeof m->user_dir, "%s/", dir.c_str());
    LauncherNetplayState& n = m->np;
    n.selected_lobby = -1;
    std::strcpy(n.host_port, "7777");
    std::strcpy(n.join_ip, "127.0.0.1");
    std::strcpy(n.join_port, "7777");
    n.host_max_players = 2;
    view(3);
  }
  void TearDown() override {
    g_th = nullptr;
    ImGui::DestroyContext();
    LauncherFolderTest::TearDown();
  }
  void view(int v) { ui.view = m->view = v; }

  // One frame of the window as the router lays it out: the footer at the
  // bottom of a window `width` wide (no padding: the footer's width is the
  // window's), then the global modals. Returns the text ImGui logged up to
  // the end of the first popup (an open dialog, or a tooltip).
  std::string frame(float width = 1100) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 880));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##launcher", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    // The log ends with the first popup that ends, and a log to the
    // clipboard keeps what it caught at that point.
    ImGui::SetClipboardText(clipboard.c_str());
    ImGui::LogToClipboard();
    ImGui::SetCursorPos(ImVec2(0, 760));
    draw_footer(&ui, theme);
    draw_global_modals(&ui, theme);
    if (ImGui::GetCurrentContext()->LogEnabled) ImGui::LogFinish();
    std::string text = ImGui::GetClipboardText();
    ImGui::End();
    ImGui::Render();
    return text;
  }
  static ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }
  // The open combo list (its name counts the popups it sits in).
  static ImGuiWindow* combo_list() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::strncmp(w->Name, "##Combo_", 8) == 0 && w->Active) return w;
    return nullptr;
  }
  static std::vector<std::string> open_popups() {
    std::vector<std::string> out;
    for (const ImGuiPopupData& p : ImGui::GetCurrentContext()->OpenPopupStack)
      out.push_back(p.Window ? p.Window->Name : "?");
    return out;
  }
  bool popup_open(const char* name) {
    for (const std::string& p : open_popups())
      if (p == name) return true;
    return false;
  }
  // Moves the pointer over `w` until the item `id` is hovered (disabled or
  // not); false when it is not drawn.
  bool hover(ImGuiWindow* w, ImGuiID id, float width = 1100) {
    if (!w) return false;
    ImGuiIO& io = ImGui::GetIO();
    const ImRect r = w->Rect();
    // In the main window only the footer's band holds items.
    const float top = std::strcmp(w->Name, "##launcher") == 0 ? 760 : r.Min.y + 1;
    for (float y = top; y < r.Max.y; y += 3)
      for (float x = r.Min.x + 2; x < r.Max.x; x += 10) {
        io.MousePos = ImVec2(x, y);
        frame(width);
        if (ImGui::GetCurrentContext()->HoveredId == id) return true;
      }
    return false;
  }
  // Hovers, presses and releases the item, then moves away.
  bool click(ImGuiWindow* w, ImGuiID id, float width = 1100) {
    if (!hover(w, id, width)) return false;
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = true;
    frame(width);
    io.MouseDown[0] = false;
    frame(width);
    io.MousePos = ImVec2(-1000, -1000);
    frame(width);
    return true;
  }
  bool click(const char* window_name, const char* label, float width = 1100) {
    frame(width);
    ImGuiWindow* w = window(window_name);
    return w && click(w, w->GetID(label), width);
  }
  // Pastes `text` into the field `label` of the window.
  void paste_into(const char* window_name, const char* label, const char* text) {
    ASSERT_TRUE(click(window_name, label)) << label;
    ImGuiWindow* w = window(window_name);
    ASSERT_EQ(ImGui::GetActiveID(), w->GetID(label)) << label;
    clipboard = text;
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_V] = 'V';
    io.KeyCtrl = true;
    io.KeysDown['V'] = true;
    frame();
    io.KeysDown['V'] = false;
    io.KeyCtrl = false;
    clipboard.clear();
    frame();
  }

  LauncherTheme theme{};
  KelvaneLauncherCNetplayCallbacks table{};
  std::string clipboard;  // what a paste in the next frame inserts
  static LauncherUiModel ui;
  LauncherModel* m = nullptr;
};
LauncherUiModel NetplayDialogs::ui;

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Network Settings opens from the browser's footer with the table's lobby
// address; Save hands the edited address to the table, writes the
// settings file and lists again; Cancel puts the table's address back.
TEST_F(NetplayDialogs, NetworkSettingsOpenFromTheFooterAndSaveTheAddress) {
  m->np.netplay_mode = 1;
  std::strcpy(m->np.host_ip, "10.1.1.1");
  ASSERT_TRUE(click("##launcher", "Network Settings"));
  EXPECT_TRUE(m->np.network_settings_open);
  EXPECT_STREQ(m->np.lobby_url, "wss://lobby.one/ws");
  const std::string text = frame();
  EXPECT_TRUE(popup_open("Network Settings"));
  EXPECT_TRUE(has(text, "Lobby server URL")) << text;
  // Cancel after an edit: the table's address again, and closed.
  std::strcpy(m->np.lobby_url, "wss://typo");
  ASSERT_TRUE(click("Network Settings", "Cancel"));
  EXPECT_STREQ(m->np.lobby_url, "wss://lobby.one/ws");
  EXPECT_FALSE(m->np.network_settings_open);
  EXPECT_FALSE(popup_open("Network Settings"));
  EXPECT_EQ(g.url_set, "");
  // Save after an edit.
  ASSERT_TRUE(click("##launcher", "Network Settings"));
  std::strcpy(m->np.lobby_url, "wss://lobby.two/ws");
  ASSERT_TRUE(click("Network Settings", "Save"));
  EXPECT_EQ(g.url_set, "wss://lobby.two/ws");
  EXPECT_EQ(read_all((dir / "saves" / "netplay" / "network settings").string()),
            "lobby_url=wss://lobby.two/ws\npreferred_ip=10.1.1.1\npreferred_port=7777\n");
  EXPECT_EQ(g.connects, 1);  // not connected: connect, then the list
  EXPECT_EQ(g.lists, 1);
  EXPECT_FALSE(m->np.network_settings_open);
  EXPECT_FALSE(popup_open("Network Settings"));
}

// Save takes only a TLS WebSocket address (sign-in and relay credentials
// travel over it); a refused address saves nothing. The field is refilled
// from the table, empty without an address, and an address too long for
// the field is left out rather than cut.
TEST_F(NetplayDialogs, NetworkSettingsSaveOnlyATlsAddress) {
  const struct {
    const char* url;
    bool save;
  } cases[] = {{"", false},         {"ws://lobby.example/ws", false}, {"wss://", false},
               {"https://x", false}, {"wss://lobby.example/ws", true}, {"WSS://lobby.example", false}};
  for (const auto& c : cases) {
    std::strcpy(m->np.lobby_url, c.url);
    EXPECT_EQ(np_lobby_url_save_enabled(m), c.save) << c.url;
  }
  m->np.network_settings_open = 1;
  std::strcpy(m->np.lobby_url, "ws://plain.example/ws");
  frame();
  ASSERT_TRUE(popup_open("Network Settings"));
  ASSERT_TRUE(click("Network Settings", "Save"));  // disabled: nothing happens
  EXPECT_EQ(g.url_set, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "saves" / "netplay" / "network settings"));
  EXPECT_TRUE(m->np.network_settings_open);

  g.server_url = nullptr;
  np_reload_lobby_url(m);
  EXPECT_STREQ(m->np.lobby_url, "");
  const std::string longest(255, 'a'), over(256, 'a');
  g.server_url = longest.c_str();
  np_reload_lobby_url(m);
  EXPECT_EQ(std::string(m->np.lobby_url), longest);
  g.server_url = over.c_str();
  testing::internal::CaptureStderr();
  np_reload_lobby_url(m);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "netplay: the lobby address is longer than 255 characters; not shown\n");
  EXPECT_STREQ(m->np.lobby_url, "");
  table.lobby_server_url = nullptr;
  std::strcpy(m->np.lobby_url, "wss://kept");
  np_reload_lobby_url(m);
  EXPECT_STREQ(m->np.lobby_url, "");
}

// A locked row asks for the password in "Join Lobby"; Join hands the row's
// id, the password and a guest port of 7778..7809 to the table. Refusals
// stay in the dialog; a join fills the room fields and closes it.
TEST_F(NetplayDialogs, JoinLobbyJoinsTheSelectedRowWithThePassword) {
  m->max_players = 3;
  g.rows = {lobby("room-7", 4, 1), lobby("lan:10.0.0.2:7790", 0, 1)};
  m->np.selected_lobby = 0;
  std::strcpy(m->np.join_password, "stale");
  np_join_selected(m);
  EXPECT_TRUE(m->np.join_password_dialog_open);
  EXPECT_STREQ(m->np.join_password, "");
  EXPECT_TRUE(g.joins.empty());
  frame();
  ASSERT_TRUE(popup_open("Join Lobby"));
  std::strcpy(m->np.join_password, "hunter2");
  const struct {
    int rc;
    const char* status;
  } refusals[] = {{-2, "Incorrect password."}, {-3, "No LAN/Direct IP lobby at that address."}, {-7, "Could not join lobby."}};
  for (const auto& r : refusals) {
    g.join_rc = r.rc;
    g.joins.clear();
    ASSERT_TRUE(click("Join Lobby", "Join"));
    ASSERT_EQ(g.joins.size(), 1u) << r.rc;
    const std::string& call = g.joins[0];
    EXPECT_EQ(call.substr(0, 22), "room-7|hunter2|0.0.0.0") << call;
    const int port = std::stoi(call.substr(call.rfind(':') + 1));
    EXPECT_TRUE(port >= 7778 && port <= 7809) << call;
    EXPECT_STREQ(m->np.np_status, r.status);
    EXPECT_TRUE(has(frame(), r.status));
    EXPECT_TRUE(popup_open("Join Lobby"));
  }
  g.join_rc = 0;
  ASSERT_TRUE(click("Join Lobby", "Join"));
  EXPECT_FALSE(m->np.join_password_dialog_open);
  EXPECT_FALSE(popup_open("Join Lobby"));
  EXPECT_STREQ(m->np.np_status, "");
  EXPECT_EQ(m->np.lan_room, 0);
  EXPECT_STREQ(m->np.room_address, "");
  EXPECT_EQ(m->np.room_max_players, 4);  // the row's size
  // A LAN row without a size: the room is LAN, at the address after "lan:",
  // as large as the game's LAN rooms (its three players).
  m->np.selected_lobby = 1;
  m->np.join_password_dialog_open = 1;
  np_join_with_password(m);
  EXPECT_EQ(m->np.lan_room, 1);
  EXPECT_STREQ(m->np.room_address, "10.0.0.2:7790");
  EXPECT_EQ(m->np.room_max_players, 3);
  EXPECT_FALSE(m->np.join_password_dialog_open);
  // The row went away meanwhile.
  m->np.selected_lobby = 5;
  m->np.join_password_dialog_open = 1;
  g.joins.clear();
  np_join_with_password(m);
  EXPECT_STREQ(m->np.np_status, "Selected lobby is no longer available.");
  EXPECT_TRUE(g.joins.empty());
  EXPECT_TRUE(m->np.join_password_dialog_open);
  // Cancel closes without joining.
  frame();
  ASSERT_TRUE(click("Join Lobby", "Cancel"));
  EXPECT_FALSE(m->np.join_password_dialog_open);
  EXPECT_TRUE(g.joins.empty());
}

// Join Direct is enabled only for an address and a port 1..65535.
TEST_F(NetplayDialogs, JoinDirectNeedsAnAddressAndAPort) {
  const struct {
    const char* ip;
    const char* port;
    bool enabled;
  } cases[] = {
      {"10.0.0.5", "0", false},     {"10.0.0.5", "65536", false},  {"10.0.0.5", "77a", false},
      {"10.0.0.5", "", false},      {"10.0.0.5", "07777", true},   {"10.0.0.5", "1", true},
      {"10.0.0.5", "65535", true},  {"10.0.0.5", "999999999999999", false},
      {"", "7777", false},          {"host-b.lan", "7777", true},  {"fe80::1", "7777", true},
      {"10.0.0.5:80", "7777", false}, {"10.0.0.5 7777", "7777", false}, {"a;b", "7777", false},
      {"ghij::1", "7777", false},
  };
  for (const auto& c : cases) {
    std::strcpy(m->np.join_ip, c.ip);
    std::strcpy(m->np.join_port, c.port);
    EXPECT_EQ(np_join_direct_enabled(m), c.enabled) << c.ip << " " << c.port;
  }
  // A click on the disabled button joins nothing.
  std::strcpy(m->np.join_ip, "10.0.0.5");
  std::strcpy(m->np.join_port, "77a");
  m->np.join_direct_dialog_open = 1;
  frame();
  ASSERT_TRUE(popup_open("Join Direct"));
  ASSERT_TRUE(click("Join Direct", "Join Direct"));
  EXPECT_TRUE(g.joins.empty());
  EXPECT_TRUE(m->np.join_direct_dialog_open);
}

// From the LAN browser's footer: the help text, then "lan:<ip>:<port>"
// with the password and a guest port; each refusal's text; a join makes a
// LAN room at the typed address.
TEST_F(NetplayDialogs, JoinDirectJoinsTheTypedAddress) {
  m->max_players = 3;
  m->np.netplay_mode = 1;
  ASSERT_TRUE(click("##launcher", "Join Direct"));
  EXPECT_TRUE(m->np.join_direct_dialog_open);
  const std::string text = frame();
  ASSERT_TRUE(popup_open("Join Direct"));
  EXPECT_TRUE(has(text, "The host must create with LAN/Direct IP Only checked")) << text;
  std::strcpy(m->np.join_ip, "10.0.0.5");
  std::strcpy(m->np.join_port, "07777");
  std::strcpy(m->np.join_password, "pw");
  const struct {
    int rc;
    const char* status;
  } refusals[] = {
      {-2, "Incorrect password."},
      {-3, "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and the "
           "firewall allows the game port."},
      {-1, "Could not join (lobby full, already started, or game/version mismatch)."},
  };
  for (const auto& r : refusals) {
    g.join_rc = r.rc;
    g.joins.clear();
    ASSERT_TRUE(click("Join Direct", "Join Direct"));
    ASSERT_EQ(g.joins.size(), 1u);
    EXPECT_EQ(g.joins[0].substr(0, 30), "lan:10.0.0.5:07777|pw|0.0.0.0:") << g.joins[0];
    EXPECT_STREQ(m->np.np_status, r.status);
    EXPECT_TRUE(popup_open("Join Direct"));
  }
  g.join_rc = 0;
  ASSERT_TRUE(click("Join Direct", "Join Direct"));
  EXPECT_FALSE(m->np.join_direct_dialog_open);
  EXPECT_FALSE(popup_open("Join Direct"));
  EXPECT_EQ(m->np.lan_room, 1);
  EXPECT_STREQ(m->np.room_address, "10.0.0.5:07777");
  EXPECT_EQ(m->np.room_max_players, 3);
  EXPECT_STREQ(m->np.np_status, "");
  // Without a join slot the button does nothing.
  table.join = nullptr;
  m->np.join_direct_dialog_open = 1;
  frame();
  ASSERT_TRUE(click("Join Direct", "Join Direct"));
  EXPECT_TRUE(m->np.join_direct_dialog_open);
  EXPECT_STREQ(m->np.np_status, "");
}

// A pasted address longer than the field is refused whole: the field keeps
// what it had instead of a cut address that could name another host.
TEST_F(NetplayDialogs, APastedAddressTooLongForItsFieldIsRefusedNotCut) {
  m->np.join_direct_dialog_open = 1;
  m->np.join_ip[0] = 0;
  frame();
  ASSERT_TRUE(popup_open("Join Direct"));
  const std::string over = "192.168.100.200." + std::string(60, '7');  // 76 characters for 63
  paste_into("Join Direct", "Host IP", over.c_str());
  EXPECT_STREQ(m->np.join_ip, "");
  paste_into("Join Direct", "Host IP", "192.168.100.200");
  EXPECT_STREQ(m->np.join_ip, "192.168.100.200");
}

// The Ignored & Blocked list: each entry's label and state, and Remove
// takes the entry off the list.
TEST_F(NetplayDialogs, IgnoredAndBlockedListsAndRemovesEntries) {
  kelvane_moderation_load(dir.c_str());
  m->np.moderation_dialog_open = 1;
  std::string text = frame();
  ASSERT_TRUE(popup_open("Ignored & Blocked"));
  EXPECT_TRUE(has(text, "Nobody is ignored or blocked.")) << text;
  EXPECT_TRUE(has(text, "Right-click a player's name to add one."));
  kelvane_moderation_set("acct-1", "Mallory", 2);
  kelvane_moderation_set("acct-2", "", 1);
  text = frame();
  EXPECT_TRUE(has(text, "Names are only labels -- the list follows the account, so renaming does not escape it."));
  EXPECT_TRUE(has(text, "Mallory")) << text;
  EXPECT_TRUE(has(text, "Blocked"));
  EXPECT_TRUE(has(text, "(unknown)"));
  EXPECT_TRUE(has(text, "Ignored"));
  // Row 0's Remove: the button under the row's id inside the table.
  ImGuiWindow* w = window("Ignored & Blocked");
  ASSERT_NE(w, nullptr);
  const ImGuiID table_id = w->GetID("##mod_list");
  const int row = 0;
  const ImGuiID remove = ImHashStr("Remove", 0, ImHashData(&row, sizeof row, table_id));
  ASSERT_TRUE(click(w, remove));
  EXPECT_EQ(kelvane_moderation_level("acct-1"), 0);
  EXPECT_EQ(kelvane_moderation_level("acct-2"), 1);
  EXPECT_EQ(kelvane_moderation_count(), 1);
  ASSERT_TRUE(click("Ignored & Blocked", "Close"));
  EXPECT_FALSE(m->np.moderation_dialog_open);
  EXPECT_FALSE(popup_open("Ignored & Blocked"));
  kelvane_moderation_set("acct-2", "", 0);
}

// The lobby browser's footer: no PLAY; LAN mode has Join Direct where
// online mode has automatch; 707 units wide the actions fold into a menu.
TEST_F(NetplayDialogs, BrowserFooterActionsByModeAndWidth) {
  m->np.netplay_mode = 1;
  std::string text = frame(1100);
  ImGuiWindow* w = window("##launcher");
  EXPECT_TRUE(has(text, "Network Settings") && has(text, "Refresh") && has(text, "Join Direct")) << text;
  EXPECT_FALSE(hover(w, w->GetID("##play")));
  EXPECT_TRUE(hover(w, w->GetID("##np_host")));
  EXPECT_FALSE(hover(w, w->GetID("##np_automatch")));
  m->np.netplay_mode = 2;
  text = frame(1100);
  EXPECT_FALSE(has(text, "Join Direct"));
  EXPECT_TRUE(hover(w, w->GetID("##np_automatch")));
  // 708 wide keeps the row; 707 shows the menu button.
  text = frame(708);
  EXPECT_TRUE(has(text, "Network Settings"));
  EXPECT_FALSE(has(text, "Actions"));
  text = frame(707);
  EXPECT_FALSE(has(text, "Network Settings"));
  EXPECT_TRUE(has(text, "Actions")) << text;
  // The menu holds the same actions; in LAN mode its Join Direct opens the
  // dialog.
  m->np.netplay_mode = 1;
  ASSERT_TRUE(click("##launcher", "Actions##np_footer", 707));
  frame(707);
  ImGuiWindow* scroll = nullptr;
  for (ImGuiWindow* c : ImGui::GetCurrentContext()->Windows)
    if (std::strstr(c->Name, "##np_footer_scroll") && c->Active) scroll = c;
  ASSERT_NE(scroll, nullptr);
  ASSERT_TRUE(click(scroll, scroll->GetID("Join Direct"), 707));
  EXPECT_TRUE(m->np.join_direct_dialog_open);
}

// The other views: the lobby room draws its own footer and no PLAY; the
// netplay mode page draws no PLAY either.
TEST_F(NetplayDialogs, TheRoomHasItsOwnFooter) {
  view(7);
  const std::string text = frame();
  ImGuiWindow* w = window("##launcher");
  EXPECT_TRUE(has(text, "Leave Lobby")) << text;
  EXPECT_FALSE(hover(w, w->GetID("##play")));
  EXPECT_FALSE(hover(w, w->GetID("##np_host")));
  view(0);
  frame();
  EXPECT_TRUE(hover(w, w->GetID("##play")));
  EXPECT_TRUE(has(frame(), "NETPLAY"));
}

// Automatch: the label and hover text by the table's state, and what a
// click does.
TEST_F(NetplayDialogs, AutomatchGatesAndClicks) {
  const struct {
    int offered, state, pool;
    const char* tip;
  } tips[] = {
      {0, 0, 0, "This lobby server does not offer automatch"},
      {1, 2, 0, "Answer the match offer to continue"},
      {1, 3, 0, "Answer the match offer to continue"},
      {1, 1, 3, "Others are waiting in this queue - click to leave"},
      {1, 1, 0, "Nobody else is waiting yet - click to leave"},
      {1, 0, 0, "Queue for a match against anyone else waiting"},
  };
  for (const auto& c : tips) {
    g.automatch_offered = c.offered, g.automatch_state = c.state, g.pool = c.pool;
    EXPECT_STREQ(footer_automatch_tooltip(m), c.tip) << c.offered << c.state << c.pool;
  }
  char label[80], want[80];
  g.automatch_state = 1;
  g.queued_secs = 65;
  footer_automatch_label(m, label, sizeof label);
  emoji_display("\xE2\x9A\xA1 Queued 1:05", want, sizeof want);
  EXPECT_STREQ(label, want);
  g.automatch_state = 0;
  footer_automatch_label(m, label, sizeof label);
  emoji_display("\xE2\x9A\xA1 Automatch", want, sizeof want);
  EXPECT_STREQ(label, want);
  {
    LauncherModel none{};
    EXPECT_STREQ(footer_automatch_tooltip(&none), "This build has no automatch support yet");
  }
  m->np.netplay_mode = 2;
  ImGuiWindow* w = (frame(), window("##launcher"));
  const ImGuiID button = w->GetID("##np_automatch");
  // An offer waiting for an answer: the offer's own dialog is in front and
  // nothing is queued.
  g.automatch_offered = 1;
  g.automatch_state = 2;
  frame();
  EXPECT_TRUE(popup_open("Match found"));
  EXPECT_FALSE(click(w, button));
  EXPECT_TRUE(g.queued.empty());
  // Idle with one queue: the default queue.
  g.automatch_state = 0;
  frame();
  EXPECT_FALSE(popup_open("Match found"));
  g.rulesets = 1;
  ASSERT_TRUE(click(w, button));
  EXPECT_EQ(g.queued, std::vector<std::string>{""});
  EXPECT_FALSE(m->np.automatch_dialog_open);
  // Several queues: the choice.
  g.rulesets = 3;
  ASSERT_TRUE(click(w, button));
  EXPECT_EQ(g.queued.size(), 1u);
  EXPECT_TRUE(m->np.automatch_dialog_open);
  frame();
  EXPECT_TRUE(popup_open("Automatch"));
  m->np.automatch_dialog_open = 0;
  frame();
  EXPECT_FALSE(popup_open("Automatch"));
  // Queued: a click leaves, and the queue's size shows under the button.
  g.automatch_state = 1;
  g.pool = 3;
  EXPECT_TRUE(has(frame(), "3 waiting"));
  ASSERT_TRUE(click(w, button));
  EXPECT_EQ(g.cancels, 1);
  // Not offered by the server: shut.
  g.automatch_state = 0;
  g.automatch_offered = 0;
  ASSERT_TRUE(click(w, button));
  EXPECT_EQ(g.queued.size(), 1u);
}

// Refresh: a LAN rescan in LAN mode, connect and list online; the
// selection goes either way.
TEST_F(NetplayDialogs, RefreshRescansOrReconnects) {
  m->np.netplay_mode = 1;
  m->np.selected_lobby = 2;
  std::strcpy(m->np.np_status, "No free UDP port near 7778. Try again.");
  ASSERT_TRUE(click("##launcher", "Refresh"));
  EXPECT_EQ(g.scopes, std::vector<int>{1});
  EXPECT_EQ(g.lists, 1);
  EXPECT_EQ(g.connects, 0);
  EXPECT_EQ(m->np.lobby_listed, 1);
  EXPECT_STREQ(m->np.np_status, "");
  EXPECT_EQ(m->np.selected_lobby, -1);
  m->np.netplay_mode = 2;
  m->np.selected_lobby = 0;
  footer_netplay_refresh(m);
  EXPECT_EQ(g.connects, 1);
  EXPECT_EQ(g.lists, 2);
  EXPECT_STREQ(m->np.np_status, "Connecting to lobby server\xE2\x80\xA6");
  EXPECT_EQ(m->np.selected_lobby, -1);
}

// The Host Lobby action: the disc note without a disc fit for netplay (the
// only thing it does in this build, without a table), the name first, then
// the dialog with its fields made.
TEST_F(NetplayDialogs, HostLobbyActionChecksTheDiscAndTheNameFirst) {
  // This build: no table.
  m->netplay_present = 0;
  m->netplay = nullptr;
  m->np.netplay_mode = 1;
  ASSERT_TRUE(click("##launcher", "##np_host"));
  EXPECT_STREQ(m->np.np_status, "Mount the supported .cue dump before hosting.");
  EXPECT_FALSE(m->np.host_dialog_open);
  std::strcpy(m->disc_check_note, "Track 2 is missing from this dump.");
  np_host_lobby_action(m);
  EXPECT_STREQ(m->np.np_status, "Track 2 is missing from this dump.");
  m->disc_check_note[0] = 0;
  // A table, no name: the name dialog.
  m->netplay_present = 1;
  m->netplay = &table;
  np_host_lobby_action(m);
  EXPECT_TRUE(m->np.name_dialog_open);
  EXPECT_FALSE(m->np.host_dialog_open);
  m->np.name_dialog_open = 0;
  // Online with a name.
  std::strcpy(m->settings.player_name, "Alice");
  std::strcpy(m->np.host_password, "old secret");
  std::strcpy(m->np.np_status, "stale");
  g.addresses = {KelvaneNetAddress{"10.1.1.1", "eth0"}};
  m->np.netplay_mode = 2;
  np_host_lobby_action(m);
  EXPECT_TRUE(m->np.host_dialog_open);
  EXPECT_EQ(m->np.host_lan, 0);
  EXPECT_EQ(g.connects, 1);
  EXPECT_STREQ(m->net_lobby_title, "Alice's Lobby");
  EXPECT_STREQ(m->np.host_ip, "10.1.1.1");
  EXPECT_STREQ(m->np.host_password, "");
  EXPECT_STREQ(m->np.np_status, "");
  const std::string text = frame();
  EXPECT_TRUE(popup_open("Host Lobby"));
  EXPECT_TRUE(has(text, "Lobby name") && has(text, "Advertised IP Address") && has(text, "Password (optional)"))
      << text;
  // LAN: no connection, and a name typed earlier is kept.
  m->np.host_dialog_open = 0;
  std::strcpy(m->net_lobby_title, "Friday Night");
  m->np.netplay_mode = 1;
  np_host_lobby_action(m);
  EXPECT_EQ(m->np.host_lan, 1);
  EXPECT_EQ(g.connects, 1);
  EXPECT_STREQ(m->net_lobby_title, "Friday Night");
}

// Create Lobby waits for a port 1..65535, a known address and a disc fit
// for netplay.
TEST_F(NetplayDialogs, CreateLobbyNeedsAPortAnAddressAndTheDisc) {
  const struct {
    const char* port;
    const char* ip;
    bool enabled;
  } cases[] = {
      {"0", "10.1.1.1", false},    {"65536", "10.1.1.1", false},        {"77a7", "10.1.1.1", false},
      {"", "10.1.1.1", false},     {"7777", "Detecting...", false},     {"7777", "Unavailable", false},
      {"7777", "", false},         {"07777", "10.1.1.1", true},          {"65535", "10.1.1.1", true},
  };
  for (const auto& c : cases) {
    std::strcpy(m->np.host_port, c.port);
    std::strcpy(m->np.host_ip, c.ip);
    EXPECT_EQ(np_host_create_enabled(m), c.enabled) << c.port << " " << c.ip;
  }
  // A disc the host's check refused.
  m->profile = launcher_system_profile_for("PlayStation");
  ASSERT_NE(m->profile, nullptr);
  m->rom_loaded = 1;
  m->disc_verdict = 3;
  EXPECT_FALSE(np_host_create_enabled(m));
  m->disc_verdict = 1;
  m->disc_netplay_ok = 1;
  std::strcpy(m->disc_fingerprint, "9f2c");
  EXPECT_TRUE(np_host_create_enabled(m));
}

// The player count: clamped to 2..8 and to the game's rooms, fixed by the
// lobby type when the table links consoles, with the note beside it.
TEST_F(NetplayDialogs, PlayerCountFollowsTheRoomsTheGameAllows) {
  m->np.host_dialog_open = 1;
  m->np.netplay_mode = 2;
  const struct {
    int lan, online, host_lan, linked, kind, asked, shown;
    const char* note;
  } cases[] = {
      {2, 2, 0, 0, 0, 5, 2, "(this game is 2-player)"},
      {4, 4, 0, 0, 0, 9, 4, nullptr},
      {4, 4, 0, 0, 0, 0, 2, nullptr},
      {2, 4, 1, 0, 0, 3, 2, "(LAN / Direct IP rooms are 2-player)"},
      {8, 8, 0, 1, 1, 8, 4, "(set by lobby type)"},
      {8, 8, 0, 1, 0, 8, 2, "(one console seats 2)"},
  };
  for (const auto& c : cases) {
    g.lan_players = c.lan, g.online_players = c.online, g.linked = c.linked, g.kind = c.kind;
    m->np.host_lan = static_cast<uint8_t>(c.host_lan);
    m->np.host_max_players = c.asked;
    const std::string text = frame();
    ASSERT_TRUE(popup_open("Host Lobby"));
    EXPECT_EQ(m->np.host_max_players, c.shown) << c.lan << " " << c.asked;
    for (const char* note : {"(this game is 2-player)", "(LAN / Direct IP rooms are 2-player)", "(set by lobby type)",
                             "(one console seats 2)"})
      EXPECT_EQ(has(text, note), c.note && std::strcmp(note, c.note) == 0) << note << " for " << c.lan << c.kind;
    EXPECT_EQ(has(text, "Host online for up to 4 players."), c.host_lan == 1) << text;
    EXPECT_EQ(has(text, "PSX-Link \xE2\x80\x94 2 consoles, 4 players"), c.linked && c.kind == 1);
    EXPECT_EQ(has(text, "P1/P2 on console A, P3/P4 on console B"), c.linked && c.kind == 1);
  }
  // Picking a count tells the table, whose answer is the rollback state.
  g.lan_players = g.online_players = 4;
  g.linked = 0;
  m->np.host_lan = 0;
  g.room_rollback = 1;
  m->np.rollback_on = 0;
  ASSERT_TRUE(click("Host Lobby", "##host_max_players"));
  ImGuiWindow* combo = combo_list();
  ASSERT_NE(combo, nullptr);
  ASSERT_TRUE(click(combo, combo->GetID("3")));
  EXPECT_EQ(m->np.host_max_players, 3);
  EXPECT_EQ(g.room_sizes, std::vector<int>{3});
  EXPECT_EQ(m->np.rollback_on, 1);
  // The lobby type's items tell the table.
  g.linked = 1;
  g.kind = 0;
  ASSERT_TRUE(click("Host Lobby", "##host_lobby_kind"));
  combo = combo_list();
  ASSERT_NE(combo, nullptr);
  ASSERT_TRUE(click(combo, combo->GetID("PSX-Link \xE2\x80\x94 2 consoles, 4 players")));
  EXPECT_EQ(g.kinds_set, std::vector<int>{1});
  EXPECT_EQ(m->np.host_max_players, 4);
}

// Spectators are offered for online rooms only; picking another address
// and leaving the port field after an edit both save the settings file.
TEST_F(NetplayDialogs, SpectatorsAddressAndPortRows) {
  const std::string settings = (dir / "saves" / "netplay" / "network settings").string();
  g.addresses = {KelvaneNetAddress{"192.168.1.20", "Ethernet"}, KelvaneNetAddress{"10.0.0.7", ""}};
  np_refresh_host_ip(m);
  ASSERT_STREQ(m->np.host_ip, "192.168.1.20");
  m->np.host_dialog_open = 1;
  m->np.host_lan = 1;
  EXPECT_FALSE(has(frame(), "Allow Spectators"));
  m->np.host_lan = 0;
  const std::string text = frame();
  EXPECT_TRUE(has(text, "up to 4, on top of the players")) << text;
  EXPECT_TRUE(has(text, "192.168.1.20 (Ethernet)"));
  ASSERT_TRUE(click("Host Lobby", "Allow Spectators"));
  EXPECT_EQ(g.spectators_set, std::vector<int>{1});
  EXPECT_FALSE(std::filesystem::exists(settings));
  // The address combo sits in the connection table: its id is taken under
  // the table's, its items under their index.
  ImGuiWindow* w = window("Host Lobby");
  const ImGuiID table_id = w->GetID("##host_lan_conn");
  ASSERT_TRUE(click(w, ImHashStr("##host_ip", 0, table_id)));
  ImGuiWindow* list = combo_list();
  ASSERT_NE(list, nullptr);
  const int second = 1;
  ASSERT_TRUE(click(list, ImHashStr("10.0.0.7", 0, ImHashData(&second, sizeof second, list->ID))));
  EXPECT_STREQ(m->np.host_ip, "10.0.0.7");
  EXPECT_STREQ(m->np.preferred_ip, "10.0.0.7");
  EXPECT_EQ(read_all(settings), "lobby_url=\npreferred_ip=10.0.0.7\npreferred_port=7777\n");
  // An edit of the port, then Enter leaves the field.
  const ImGuiID port = ImHashStr("##host_port", 0, table_id);
  ASSERT_TRUE(click(w, port));
  ASSERT_EQ(ImGui::GetActiveID(), port);
  ImGuiIO& io = ImGui::GetIO();
  io.AddInputCharacter('8');
  frame();
  io.KeyMap[ImGuiKey_Enter] = 13;
  io.KeysDown[13] = true;
  frame();
  io.KeysDown[13] = false;
  frame();
  EXPECT_EQ(ImGui::GetActiveID(), 0u);
  const std::string edited = m->np.host_port;
  EXPECT_EQ(edited.size(), 5u) << edited;
  EXPECT_NE(edited.find('8'), std::string::npos);
  EXPECT_EQ(read_all(settings), "lobby_url=\npreferred_ip=10.0.0.7\npreferred_port=" + edited + "\n");
}

// Create Lobby hands the room to the table and keeps what it was given; an
// empty name is "Netplay Lobby".
TEST_F(NetplayDialogs, CreateLobbyHandsTheRoomToTheTable) {
  const int port = free_port();
  ASSERT_GT(port, 0);
  std::snprintf(m->np.host_port, sizeof m->np.host_port, "%d", port);
  std::strcpy(m->np.host_ip, "10.1.1.1");
  std::strcpy(m->np.host_password, "pw");
  m->np.host_lan = 1;
  m->np.host_max_players = 2;
  m->np.rollback_on = 1;
  m->np.input_delay_frames = 3;
  m->np.input_prediction_frames = 6;
  m->np.host_dialog_open = 1;
  m->net_lobby_title[0] = 0;
  frame();
  ASSERT_TRUE(popup_open("Host Lobby"));
  ASSERT_TRUE(click("Host Lobby", "Create Lobby"));
  ASSERT_EQ(g.creates.size(), 1u);
  const Created& c = g.creates[0];
  const std::string endpoint = "10.1.1.1:" + std::to_string(port);
  EXPECT_EQ(c.name, "Netplay Lobby");
  EXPECT_EQ(c.endpoint, endpoint);
  EXPECT_EQ(c.password, "pw");
  EXPECT_EQ(c.settings, &m->settings);
  EXPECT_EQ(c.lan, 1);
  EXPECT_EQ(c.max_players, 2);
  EXPECT_EQ(g.rollbacks, std::vector<int>{1});
  EXPECT_EQ(g.predictions, std::vector<int>{6});
  EXPECT_EQ(g.delays, std::vector<int>{3});
  EXPECT_FALSE(m->np.host_dialog_open);
  EXPECT_FALSE(popup_open("Host Lobby"));
  EXPECT_STREQ(m->np.room_address, endpoint.c_str());
  EXPECT_STREQ(m->np.preferred_ip, "10.1.1.1");
  EXPECT_EQ(m->np.room_max_players, 2);
  EXPECT_EQ(m->np.lan_room, 1);
  EXPECT_STREQ(np_host_create_status(), "");
  EXPECT_EQ(read_all((dir / "saves" / "netplay" / "network settings").string()),
            "lobby_url=\npreferred_ip=10.1.1.1\npreferred_port=" + std::to_string(port) + "\n");
  // Online, connected to the lobby server: not a LAN room.
  g.connected = 1;
  m->np.host_lan = 0;
  m->np.host_dialog_open = 1;
  std::strcpy(m->net_lobby_title, "Friday Night");
  std::snprintf(m->np.host_port, sizeof m->np.host_port, "%d", free_port());
  np_host_create_lobby(m);
  ASSERT_EQ(g.creates.size(), 2u);
  EXPECT_EQ(g.creates[1].name, "Friday Night");
  EXPECT_EQ(g.creates[1].lan, 0);
  EXPECT_EQ(m->np.lan_room, 0);
  EXPECT_EQ(g.lists, 1);  // listed again before hosting online
}

// A port another program holds: a LAN room is refused with the LAN text
// and no other port is tried; online the next free port above it is used,
// and that is what the dialog shows and saves.
TEST_F(NetplayDialogs, APortInUseIsRefusedOnTheLanAndMovedOnline) {
  HeldPort held;
  ASSERT_GT(held.port, 0);
  const std::string port = std::to_string(held.port);
  std::strcpy(m->np.host_ip, "10.1.1.1");
  std::strcpy(m->np.host_port, port.c_str());
  m->np.host_dialog_open = 1;
  m->np.host_lan = 1;
  np_host_create_lobby(m);
  EXPECT_TRUE(g.creates.empty());
  EXPECT_EQ(std::string(np_host_create_status()),
            "Port " + port + " is already in use. Choose a different port for this LAN lobby.");
  EXPECT_TRUE(has(frame(), "is already in use"));
  EXPECT_TRUE(m->np.host_dialog_open);
  m->np.host_lan = 0;
  np_host_create_lobby(m);
  ASSERT_EQ(g.creates.size(), 1u);
  const std::string& e = g.creates[0].endpoint;
  const int moved = std::stoi(e.substr(e.rfind(':') + 1));
  EXPECT_EQ(e.substr(0, e.rfind(':')), "10.1.1.1");
  EXPECT_GT(moved, held.port);
  EXPECT_LT(moved, held.port + 32);
  EXPECT_EQ(std::string(m->np.host_port), std::to_string(moved));
  EXPECT_NE(read_all((dir / "saves" / "netplay" / "network settings").string()).find("preferred_port=" +
                                                                                   std::to_string(moved) + "\n"),
            std::string::npos);
}

// Refusals leave the dialog open with their reason, and a refused name or
// disc calls no slot.
TEST_F(NetplayDialogs, CreateLobbyRefusals) {
  std::strcpy(m->np.host_ip, "10.1.1.1");
  std::snprintf(m->np.host_port, sizeof m->np.host_port, "%d", free_port());
  m->np.host_dialog_open = 1;
  // A name the server refuses: shown under the name field.
  g.refused_name = "Bad Room";
  std::strcpy(m->net_lobby_title, "Bad Room");
  np_host_create_lobby(m);
  EXPECT_STREQ(m->np.host_error, "That lobby name can't be used. Please rename the lobby.");
  EXPECT_TRUE(g.creates.empty());
  EXPECT_TRUE(has(frame(), "That lobby name can't be used. Please rename the lobby."));
  g.refused_name.clear();
  m->np.host_error[0] = 0;
  // A disc the check refused.
  m->profile = launcher_system_profile_for("PlayStation");
  m->rom_loaded = 1;
  m->disc_verdict = 3;
  np_host_create_lobby(m);
  EXPECT_STREQ(np_host_create_status(), "Disc TOC not valid for netplay.");
  EXPECT_TRUE(g.creates.empty());
  m->profile = nullptr;
  // The table's answers.
  const struct {
    int rc, lan;
    const char* status;
  } answers[] = {
      {-4, 1, " is already in use. Choose a different port for this LAN lobby."},
      {-4, 0, "No free UDP port near "},
      {-1, 0, "Could not create lobby."},
  };
  for (const auto& a : answers) {
    g.create_rc = a.rc;
    m->np.host_lan = static_cast<uint8_t>(a.lan);
    np_host_create_lobby(m);
    EXPECT_TRUE(has(np_host_create_status(), a.status)) << np_host_create_status();
    EXPECT_TRUE(m->np.host_dialog_open);
  }
  EXPECT_EQ(g.creates.size(), 3u);
  // Cancel closes and clears the status.
  frame();
  ASSERT_TRUE(click("Host Lobby", "Cancel"));
  EXPECT_FALSE(m->np.host_dialog_open);
  EXPECT_STREQ(np_host_create_status(), "");
  EXPECT_FALSE(popup_open("Host Lobby"));
}

// The mode page's sign-in line names the signed-in player.
TEST_F(NetplayDialogs, TheModePageNamesTheSignedInPlayer) {
  table.signin_state = [](void*) { return 2; };
  table.signin_available = [](void*) { return 1; };
  table.signin_begin = [](void*) { return 0; };
  table.signin_display_name = [](void*) { return "Alice Archer"; };
  ImGui::NewFrame();
  ImGui::Begin("page");
  ImGui::LogToBuffer();
  draw_netplay_mode_page(m, theme);
  const std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
  ImGui::LogFinish();
  ImGui::End();
  ImGui::Render();
  EXPECT_TRUE(has(text, "Signed in as")) << text;
  EXPECT_TRUE(has(text, "Alice Archer")) << text;
}

// The ports the dialogs take.
TEST(NetplayPorts, DecimalTextOneTo65535) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {{"1", true},      {"7777", true},    {"07777", true},  {"65535", true}, {"0", false},
               {"00000", false}, {"65536", false},  {"", false},      {"77a7", false}, {"-1", false},
               {" 7777", false}, {"99999999999", false}};
  for (const auto& c : cases) EXPECT_EQ(np_port_text_ok(c.text), c.ok) << c.text;
  EXPECT_FALSE(np_port_text_ok(nullptr));
}

}  // namespace
