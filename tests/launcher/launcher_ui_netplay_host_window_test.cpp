// The Join Direct and Host Lobby dialogs over the LAN lobby browser in the
// real window under a private Xvfb on llvmpipe, against a fake netplay
// table, each against a picture checked by eye once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_netplay_host.h"
#include "ui_pictures.h"

namespace fs = std::filesystem;

namespace {

Xvfb* s_x = nullptr;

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

class NetplayHostWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_x = uipic::start_display(); }
  static void TearDownTestSuite() { uipic::stop_display(s_x); }
  void SetUp() override {
    ASSERT_TRUE(s_x && s_x->ok()) << "Xvfb did not start";
    std::string t = (fs::temp_directory_path() / "launcher_netplay_host_XXXXXX").string();
    dir_ = mkdtemp(t.data());
    setenv("DAV_FORCE_USABLE_BOUNDS", "1920x1080", 1);
    ASSERT_TRUE(launcher_platform_open(&p_, "ui", 1100, 880));
    unsetenv("DAV_FORCE_USABLE_BOUNDS");
    ASSERT_EQ(p_.logical_width, 1100);
    ASSERT_EQ(p_.logical_height, 880);
    launcher_ui_model_init(&ui_, nullptr, nullptr, nullptr);
    LauncherModel& m = ui_.jobs;
    m.title = "Vellum Tide";
    m.platform = "PlayStation";
    m.profile = launcher_system_profile_for("PlayStation");
    m.setup_open = 0;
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
    launcher_theme_for_game(&theme_, "psx");
  }
  void TearDown() override {
    launcher_platform_close(&p_);
    unsetenv("DAV_SCRIPT");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  int run(const std::string& script) {
    setenv("DAV_SCRIPT", script.c_str(), 1);
    kelvane_launcher_set_host_frame_hook(
        [](void*, LauncherModel*, LauncherPlatform*, int phase) {
          if (phase == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        },
        nullptr);
    testing::internal::CaptureStderr();
    const int rc = launcher_ui_run(&p_, &ui_, &theme_);
    err_ = testing::internal::GetCapturedStderr();
    kelvane_launcher_set_host_frame_hook(nullptr, nullptr);
    return rc;
  }
  std::string shot(const std::string& name) const { return (dir_ / (name + ".png")).string(); }
  fs::path dir_;
  LauncherPlatform p_{};
  KelvaneLauncherCNetplayCallbacks table_{};
  static LauncherUiModel ui_;
  LauncherTheme theme_{};
  std::string err_;
};
LauncherUiModel NetplayHostWindow::ui_;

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
