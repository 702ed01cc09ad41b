// The toolchain page on a headless context: its two modes, the zip block
// behind the download box, the skip of an update and Quit by clicks; the
// zip pick's refusal of an over-long path; which links may be opened.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_browser.h"
#include "launcher/ui/launcher_ui_file_pick.h"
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

int desktop_on() { return 1; }
const LauncherNativePickers kFakeDesktop = {&desktop_on, &fake_pick, nullptr, nullptr};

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
  launcher_ui_set_native_pickers(&kFakeDesktop);
  g_answer = "/home/p/cmake-clang-v1-linux-x64.zip";
  ASSERT_TRUE(click("Browse zip\xE2\x80\xA6##tc"));
  launcher_ui_set_native_pickers(nullptr);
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

// Without a desktop dialog the zip is picked in the built-in browser drawn
// inside the wizard; its answer goes through the same refusal of a path the
// model could not hold.
TEST_F(ToolchainPage, WithoutADesktopDialogTheZipIsPickedInsideTheWizard) {
  const LauncherNativePickers none = {nullptr, nullptr, nullptr, nullptr};
  launcher_ui_set_native_pickers(&none);
  ASSERT_TRUE(click("Download latest portable toolchain##tc"));
  ASSERT_TRUE(click("Browse zip\xE2\x80\xA6##tc"));
  ASSERT_TRUE(g_picker.open);
  EXPECT_TRUE(g_picker.embedded);
  EXPECT_STREQ(g_picker.title, "Select cmake-clang-v1 toolchain zip");
  ASSERT_EQ(g_picker.patterns.size(), 1u);
  EXPECT_EQ(g_picker.patterns[0], "*.zip");
  EXPECT_EQ(g_picker.filter_label, "Toolchain zip archives");
  builtin_picker_finish(("/" + std::string(600, 'd') + "/tc.zip").c_str());
  EXPECT_STREQ(ui.jobs.toolchain_zip_path, "");
  EXPECT_STREQ(ui.jobs.setup_error, "That toolchain zip path is too long.");
  ASSERT_TRUE(click("Browse zip\xE2\x80\xA6##tc"));
  builtin_picker_finish("/media/usb/cmake-clang-v1-linux-x64.zip");
  EXPECT_STREQ(ui.jobs.toolchain_zip_path, "/media/usb/cmake-clang-v1-linux-x64.zip");
  EXPECT_STREQ(ui.jobs.setup_error, "");
  // A later pick starts where the chosen zip lies; a cancel keeps it.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "launcher_tc_zip_start";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "tc.zip") << "PK";
  std::snprintf(ui.jobs.toolchain_zip_path, sizeof ui.jobs.toolchain_zip_path, "%s", (dir / "tc.zip").c_str());
  ASSERT_TRUE(click("Browse zip\xE2\x80\xA6##tc"));
  EXPECT_EQ(std::string(g_picker.folder), dir.string());
  builtin_picker_finish(nullptr);
  EXPECT_EQ(std::string(ui.jobs.toolchain_zip_path), (dir / "tc.zip").string());
  std::filesystem::remove_all(dir);
  launcher_ui_set_native_pickers(nullptr);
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
