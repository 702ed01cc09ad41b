// The netplay mode page in the real window under a private Xvfb on
// llvmpipe: this build's page (no netplay table) against a picture checked
// by eye once, and the LAN card still leading to the LAN browser.
#include <gtest/gtest.h>

#include <string>

#include "launcher/ui/launcher_backend.h"
#include "ui_window_fixture.h"

namespace {

class LauncherNetplayWindow : public uipic::WindowTest {
 protected:
  void SetUp() override {
    make_dir("launcher_netplay");
    if (HasFatalFailure()) return;
    open_window();
    if (HasFatalFailure()) return;
    init_model();
  }
};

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
