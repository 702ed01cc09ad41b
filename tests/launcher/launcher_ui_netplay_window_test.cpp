// The netplay mode page in the real window under a private Xvfb on
// llvmpipe: this build's page (no netplay table) against a picture checked
// by eye once, and the LAN card still leading to the LAN browser.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "ui_pictures.h"

namespace fs = std::filesystem;

namespace {

Xvfb* s_x = nullptr;

class LauncherNetplayWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_x = uipic::start_display(); }
  static void TearDownTestSuite() { uipic::stop_display(s_x); }
  void SetUp() override {
    ASSERT_TRUE(s_x && s_x->ok()) << "Xvfb did not start";
    std::string t = (fs::temp_directory_path() / "launcher_netplay_XXXXXX").string();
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
    testing::internal::CaptureStderr();
    const int rc = launcher_ui_run(&p_, &ui_, &theme_);
    err_ = testing::internal::GetCapturedStderr();
    return rc;
  }
  std::string shot(const std::string& name) const { return (dir_ / (name + ".png")).string(); }
  fs::path dir_;
  LauncherPlatform p_{};
  static LauncherUiModel ui_;
  LauncherTheme theme_{};
  std::string err_;
};
LauncherUiModel LauncherNetplayWindow::ui_;

// The two cards' centres at 1100 x 880.
constexpr int kCardY = 284, kLanX = 234, kOnlineX = 678;

// The press lands in the frame after the pointer came over.
std::string click(int x, int y) {
  const std::string c = "click:" + std::to_string(x) + "," + std::to_string(y) + ";";
  return c + "wait:1;" + c;
}

// Without a netplay table the online card is drawn disabled with its "not
// available" text and nothing is written under the cards.
TEST_F(LauncherNetplayWindow, ModePageWithoutNetplayMatchesItsPicture) {
  run("view:netplay_mode;wait:3;shot:" + shot("mode") + ";quit");
  uipic::expect_matches(shot("mode"), "netplay_mode_1100x880", 2, err_);
}

// The LAN card opens the LAN browser with a fresh list and no status.
TEST_F(LauncherNetplayWindow, LanCardOpensTheLanBrowser) {
  LauncherModel& m = ui_.jobs;
  std::snprintf(m.np.np_status, sizeof m.np.np_status, "%s", "stale");
  m.np.lobby_listed = 1;
  run("view:netplay_mode;wait:2;" + click(kLanX, kCardY) + "wait:2;quit");
  EXPECT_EQ(m.view, 3) << err_;
  EXPECT_EQ(m.np.netplay_mode, 1);
  EXPECT_EQ(m.np.lobby_listed, 0);
  EXPECT_STREQ(m.np.np_status, "");
}

// The disabled online card takes no click.
TEST_F(LauncherNetplayWindow, DisabledOnlineCardStaysOnThePage) {
  LauncherModel& m = ui_.jobs;
  run("view:netplay_mode;wait:2;" + click(kOnlineX, kCardY) + "wait:2;quit");
  EXPECT_EQ(m.view, 8) << err_;
  EXPECT_EQ(m.np.netplay_mode, 0);
}

}  // namespace
