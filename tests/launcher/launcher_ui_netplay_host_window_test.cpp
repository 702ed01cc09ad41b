// The Join Direct and Host Lobby dialogs over the LAN lobby browser in the
// real window under a private Xvfb on llvmpipe, against a fake netplay
// table, each against a picture checked by eye once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "launcher/launcher_entry.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_netplay_host.h"
#include "ui_window_fixture.h"

namespace {

// This machine's two addresses and the game's room sizes.
KelvaneLauncherCNetplayCallbacks table() {
  KelvaneLauncherCNetplayCallbacks t{};
  t.local_address_get = [](void*, int i, KelvaneNetAddress* e) {
    static const KelvaneNetAddress kAddresses[2] = {{"192.168.1.20", "Ethernet"}, {"10.0.0.7", "Wi-Fi"}};
    if (i >= 2) return 0;
    *e = kAddresses[i];
    return 1;
  };
  t.max_room_players = [](void*, int lan, int) { return lan ? 2 : 4; };
  return t;
}

class NetplayHostWindow : public uipic::WindowTest {
 protected:
  void SetUp() override {
    make_dir("launcher_netplay_host");
    if (HasFatalFailure()) return;
    open_window();
    if (HasFatalFailure()) return;
    init_model();
    LauncherModel& m = ui_.jobs;
    std::snprintf(m.user_dir, sizeof m.user_dir, "%s/", dir_.c_str());
    table_ = table();
    m.netplay_present = 1;
    m.netplay = &table_;
    m.np.netplay_mode = 1;  // LAN / Direct IP
    // A disc the host's check accepted for netplay, and a player name.
    m.rom_loaded = 1;
    m.disc_verdict = 1;
    m.disc_netplay_ok = 1;
    std::strcpy(m.disc_fingerprint, "5be1c0de");
    std::strcpy(m.settings.player_name, "Alice");
  }
  // Each frame lasts at least 10 ms, so that the dimming behind a dialog,
  // which fades in over time, has settled when a shot is taken.
  int run(const std::string& script) {
    kelvane_launcher_set_host_frame_hook(
        [](void*, LauncherModel*, LauncherPlatform*, int phase) {
          if (phase == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        },
        nullptr);
    const int rc = WindowTest::run(script);
    kelvane_launcher_set_host_frame_hook(nullptr, nullptr);
    return rc;
  }
  KelvaneLauncherCNetplayCallbacks table_{};
};

// The X server's screen is smaller than the window, so the pointer cannot
// reach the footer: the dialogs are opened through the footer's actions
// (the clicks themselves are tried in launcher_ui_netplay_dialogs_test).
// The dimming behind a modal fades in over a sixth of a second of frame
// time: each frame lasts at least 10 ms and the shot waits 20 frames, so
// the dimming is whole in every picture.
TEST_F(NetplayHostWindow, JoinDirectMatchesItsPicture) {
  LauncherModel& m = ui_.jobs;
  m.np.join_direct_dialog_open = 1;
  std::strcpy(m.np.join_ip, "192.168.1.44");
  run("view:netplay;wait:20;shot:" + shot("join") + ";quit");
  EXPECT_TRUE(m.np.join_direct_dialog_open) << err_;
  uipic::expect_matches(shot("join"), "netplay_join_direct_1100x880", 2, err_);
}

// Host Lobby fills the name from the player's and lists both addresses;
// a LAN room of this game seats two where an online one seats four.
TEST_F(NetplayHostWindow, HostLobbyMatchesItsPicture) {
  LauncherModel& m = ui_.jobs;
  np_host_lobby_action(&m);
  EXPECT_TRUE(m.np.host_dialog_open);
  EXPECT_STREQ(m.net_lobby_title, "Alice's Lobby");
  EXPECT_STREQ(m.np.host_ip, "192.168.1.20");
  run("view:netplay;wait:20;shot:" + shot("host") + ";quit");
  EXPECT_TRUE(m.np.host_dialog_open) << err_;
  uipic::expect_matches(shot("host"), "netplay_host_lobby_1100x880", 2, err_);
}

}  // namespace
