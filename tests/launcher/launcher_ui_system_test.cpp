// The System panel on a headless context: the BIOS value and its elision,
// browsing to a BIOS and switching back to OpenBIOS by clicks, and the
// FMV optimisation block that only a model with the PGO slot shows.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>

#include "launcher/launcher_model_settings.h"
#include "launcher/ui/launcher_ui_browser.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "launcher/ui/launcher_ui_system.h"
#include "ui_headless_fixture.h"

namespace {

const char* g_pick_answer = nullptr;
std::string g_pick_title;
int fake_pick(const char* title, const char* const*, int, const char*, char* out, int size) {
  g_pick_title = title;
  if (!g_pick_answer) return 0;
  std::snprintf(out, static_cast<size_t>(size), "%s", g_pick_answer);
  return 1;
}
int desktop_on() { return 1; }
const LauncherNativePickers kFakeDesktop = {&desktop_on, &fake_pick, nullptr, nullptr};
int fake_job(const char*, char*, int, char*, int, void (*)(void*, float, const char*), void*) { return 1; }

class SystemPanel : public HeadlessUi {
 protected:
  void SetUp() override {
    HeadlessUi::SetUp();
    std::memset(&m, 0, sizeof m);
    m.profile = launcher_system_profile_for("PlayStation");
    ASSERT_NE(m.profile, nullptr);
    m.bios_selectable = 1;
    m.builtin_bios_offered = 1;
    std::strcpy(m.rom_size_text, "--");
    launcher_ui_set_native_pickers(&kFakeDesktop);
    g_pick_answer = nullptr;
  }
  void TearDown() override {
    launcher_ui_set_native_pickers(nullptr);
    g_picker = BuiltinPickerState{};
    HeadlessUi::TearDown();
  }
  std::string frame() {
    return logged_frame([] { draw_system_controls(&m, *g_th); });
  }
  bool click(const char* label) {
    return HeadlessUi::click(label, [] { draw_system_controls(&m, *g_th); });
  }
  static LauncherModel m;
};
LauncherModel SystemPanel::m;

bool has(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

TEST_F(SystemPanel, BrowseThenUseOpenBiosAgain) {
  const std::string first = frame();
  EXPECT_TRUE(has(first, "OpenBIOS")) << first;
  // Nothing chosen: "Use OpenBIOS" is there but a click does nothing.
  EXPECT_TRUE(click("Use OpenBIOS"));
  EXPECT_STREQ(m.settings.bios_path, "");
  g_pick_answer = "/bios/scph1001.bin";
  ASSERT_TRUE(click("Browse"));
  EXPECT_EQ(g_pick_title, "Select BIOS file");
  EXPECT_STREQ(m.settings.bios_path, "/bios/scph1001.bin");
  EXPECT_TRUE(has(frame(), "/bios/scph1001.bin"));
  ASSERT_TRUE(click("Use OpenBIOS"));
  EXPECT_STREQ(m.settings.bios_path, "");
  EXPECT_TRUE(has(frame(), "OpenBIOS"));
  // A cancelled dialog changes nothing.
  g_pick_answer = nullptr;
  ASSERT_TRUE(click("Browse"));
  EXPECT_STREQ(m.settings.bios_path, "");
}

// Without a desktop dialog the built-in browser answers, as its own modal
// (the panel is not inside the wizard), and its answer is the BIOS choice.
TEST_F(SystemPanel, WithoutADesktopDialogTheBuiltInBrowserAnswers) {
  const LauncherNativePickers none = {nullptr, nullptr, nullptr, nullptr};
  launcher_ui_set_native_pickers(&none);
  ASSERT_TRUE(click("Browse"));
  ASSERT_TRUE(g_picker.open);
  EXPECT_FALSE(g_picker.embedded);
  EXPECT_STREQ(g_picker.title, "Select BIOS file");
  EXPECT_STREQ(m.settings.bios_path, "");
  builtin_picker_finish("/bios/scph7502.bin");
  EXPECT_FALSE(g_picker.open);
  EXPECT_STREQ(m.settings.bios_path, "/bios/scph7502.bin");
}

TEST_F(SystemPanel, ValueTextsAndTheLongPathElidedFromTheLeft) {
  m.builtin_bios_offered = 0;
  EXPECT_TRUE(has(frame(), "(none selected)"));
  std::string deep = "/home/player/a-very-long-folder-name/another-long-folder/and-one-more-level/";
  deep += "scph5501.bin";
  std::strcpy(m.settings.bios_path, deep.c_str());
  const std::string text = frame();
  EXPECT_TRUE(has(text, "\xE2\x80\xA6")) << text;
  EXPECT_TRUE(has(text, "scph5501.bin")) << text;
  EXPECT_FALSE(has(text, "/home/player")) << text;
}

TEST_F(SystemPanel, TheFmvBlockNeedsThePgoSlot) {
  const char* intro = "Train this PC on the intro FMV";
  EXPECT_FALSE(has(frame(), intro));
  EXPECT_FALSE(has(frame(), "Optimize FMV Playback"));
  m.pgo = &fake_job;
  EXPECT_TRUE(has(frame(), intro));
  // No measurable disc: the button is there but stays shut; with one it
  // asks for the confirmation.
  EXPECT_TRUE(click("Optimize FMV Playback"));
  EXPECT_FALSE(m.pgo_confirm_open);
  m.rom_loaded = 1;
  std::strcpy(m.rom_size_text, "640 MB");
  EXPECT_TRUE(click("Optimize FMV Playback"));
  EXPECT_TRUE(m.pgo_confirm_open);
}

}  // namespace
