// The toolchain page on a headless context: its two modes, the zip block
// behind the download box, the skip of an update and Quit by clicks; the
// zip pick's refusal of an over-long path; which links may be opened.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <string>

#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_system.h"
#include "launcher/ui/launcher_ui_toolchain.h"
#include "ui_headless_fixture.h"

namespace {

TEST(LauncherToolchainLinks, OnlyHttpAndHttpsAddressesOpen) {
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://example.org/tools/releases", true},
      {"http://example.org", true},
      {"HTTPS://EXAMPLE.ORG/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"ftp://example.org/x.zip", false},
      {"https://", false},
      {"https:///etc/passwd", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n--x", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher_ui_link_allowed(c.url), c.ok) << (c.url ? c.url : "(null)");
  // A refused address never reaches the opener.
  EXPECT_FALSE(launcher_ui_open_link("file:///etc/passwd"));
}

TEST(LauncherToolchainZip, APickedPathIsTakenWholeOrRefused) {
  static LauncherModel m;
  std::memset(&m, 0, sizeof m);
  std::strcpy(m.setup_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
  toolchain_zip_picked(&m, "/home/p/cmake-clang-v1-linux-x64.zip");
  EXPECT_STREQ(m.toolchain_zip_path, "/home/p/cmake-clang-v1-linux-x64.zip");
  EXPECT_STREQ(m.setup_error, "");
  // 512 bytes do not fit the 511 the model keeps: refused, the earlier
  // choice stays.
  const std::string longer = "/" + std::string(510, 'd') + ".zip";
  toolchain_zip_picked(&m, longer.c_str());
  EXPECT_STREQ(m.toolchain_zip_path, "/home/p/cmake-clang-v1-linux-x64.zip");
  EXPECT_STREQ(m.setup_error, "That toolchain zip path is too long.");
  // A cancelled pick changes nothing.
  toolchain_zip_picked(&m, nullptr);
  EXPECT_STREQ(m.toolchain_zip_path, "/home/p/cmake-clang-v1-linux-x64.zip");
}

std::string g_answer, g_title, g_patterns;
int fake_pick(const char* title, const char* const* patterns, int count, const char* label, char* out, int size) {
  g_title = title;
  g_patterns = count == 1 ? std::string(patterns[0]) + " " + label : "";
  if (g_answer.empty()) return 0;
  std::snprintf(out, static_cast<size_t>(size), "%s", g_answer.c_str());
  return 1;
}

TEST(LauncherToolchainZip, APathThatFillsThePickBufferIsRefused) {
  launcher_ui_set_file_picker(&fake_pick);
  char out[16];
  g_answer = "/p/tc.zip";
  EXPECT_EQ(launcher_ui_pick_file("t", nullptr, 0, nullptr, out, sizeof out), 1);
  EXPECT_STREQ(out, "/p/tc.zip");
  g_answer = "/p/a-longer-name.zip";  // cut to 15 bytes by the dialog's copy
  EXPECT_EQ(launcher_ui_pick_file("t", nullptr, 0, nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  launcher_ui_set_file_picker(nullptr);
}

class ToolchainPage : public HeadlessUi {
 protected:
  void SetUp() override {
    HeadlessUi::SetUp();
    std::memset(&ui, 0, sizeof ui);
    ui.jobs.toolchain_present = 1;
    ui.jobs.toolchain_download = 1;
    ui.jobs.title = "Vellum Tide";
  }
  static void draw() { draw_toolchain_page(&ui, *g_th, 400); }
  std::string frame() { return logged_frame(&draw, 440); }
  bool click(const char* label) { return HeadlessUi::click(label, &draw, 440); }
  static LauncherUiModel ui;
};
LauncherUiModel ToolchainPage::ui;

bool has(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

TEST_F(ToolchainPage, UntickingTheDownloadAsksForAZipUntilTickedAgain) {
  std::string text = frame();
  EXPECT_TRUE(has(text, "Build tools")) << text;
  EXPECT_TRUE(has(text, "Vellum Tide builds game sources on your machine.")) << text;
  EXPECT_FALSE(has(text, "Toolchain zip"));
  EXPECT_FALSE(has(text, "Installed:"));
  ASSERT_TRUE(click("Download latest portable toolchain##tc"));
  EXPECT_EQ(ui.jobs.toolchain_download, 0);
  text = frame();
  EXPECT_TRUE(has(text, "Toolchain zip") && has(text, "Needed") && has(text, "(none selected)")) << text;
  // Next is shut without a zip: a click starts nothing and says nothing.
  ASSERT_TRUE(click("Next##tc_next"));
  EXPECT_STREQ(ui.jobs.setup_error, "");
  EXPECT_EQ(ui.jobs.job_busy, 0);
  // The zip comes through the dialog with its pattern and label.
  launcher_ui_set_file_picker(&fake_pick);
  g_answer = "/home/p/cmake-clang-v1-linux-x64.zip";
  ASSERT_TRUE(click("Browse zip\xE2\x80\xA6##tc"));
  launcher_ui_set_file_picker(nullptr);
  EXPECT_EQ(g_title, "Select cmake-clang-v1 toolchain zip");
  EXPECT_EQ(g_patterns, "*.zip Toolchain zip archives");
  EXPECT_STREQ(ui.jobs.toolchain_zip_path, "/home/p/cmake-clang-v1-linux-x64.zip");
  text = frame();
  EXPECT_TRUE(has(text, "OK") && !has(text, "Needed")) << text;
  ui.jobs.toolchain_zip_path[0] = '\0';
  // Ticking the box again clears an earlier error line.
  std::strcpy(ui.jobs.setup_error, "Toolchain download failed (fetch exit 6). Check the network.");
  ASSERT_TRUE(click("Download latest portable toolchain##tc"));
  EXPECT_EQ(ui.jobs.toolchain_download, 1);
  EXPECT_STREQ(ui.jobs.setup_error, "");
}

TEST_F(ToolchainPage, AnUpdateCanBeSkippedForThisSession) {
  ui.jobs.toolchain_ready = 1;
  ui.jobs.toolchain_update_available = 1;
  std::strcpy(ui.jobs.toolchain_installed_version, "1.0.14");
  std::strcpy(ui.jobs.toolchain_latest_version, "1.0.15");
  const std::string text = frame();
  EXPECT_TRUE(has(text, "Toolchain update")) << text;
  EXPECT_TRUE(has(text, "Installed: 1.0.14   Latest: 1.0.15")) << text;
  ASSERT_TRUE(click("Skip for now##tc_skip"));
  EXPECT_EQ(ui.jobs.toolchain_update_skipped, 1);
  EXPECT_EQ(ui.jobs.setup_step, 1);
  EXPECT_STREQ(ui.jobs.job_status, "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
  // Skipped, the page is the plain one again with the versions in good
  // colour and no skip button.
  EXPECT_FALSE(click("Skip for now##tc_skip"));
  EXPECT_TRUE(has(frame(), "Build tools"));
}

TEST_F(ToolchainPage, NextKeepsAReadyToolchainAndQuitCloses) {
  ui.jobs.toolchain_ready = 1;
  ASSERT_TRUE(click("Next##tc_next"));
  EXPECT_EQ(ui.jobs.setup_step, 1);
  EXPECT_STREQ(ui.jobs.job_status, "Using existing portable toolchain.");
  EXPECT_EQ(ui.exit_action, 0);
  ASSERT_TRUE(click("Quit"));
  EXPECT_EQ(ui.exit_action, 2);
}

}  // namespace
