// The Mods page in the real window under a private Xvfb on llvmpipe, over
// the real mod runtime on a fixture mods folder: the feature view with a
// selected feature's detail, and the installed-packages view, each against
// a picture checked by eye once; "Disable all" pressed in the window
// reaches the provider.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "../mods/mods_fixture.h"
#include "../support/file_contents.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "launcher/ui/launcher_ui_mods.h"
#include "mods/mod_provider.h"
#include "mods/mod_session.h"
#include "ui_window_fixture.h"

namespace fs = std::filesystem;

namespace {


const char* kLighting =
    "author = \"Ana and the Tide crew\"\n"
    "source_url = \"https://example.org/lighting\"\nsource_name = \"Lighting project\"\n"
    "license = \"CC-BY-4.0\"\n"
    "[[author_link]]\nname = \"Tide crew\"\nurl = \"https://example.org/crew\"\n"
    "[[feature]]\nid = \"glow\"\nname = \"Soft glow\"\ngroup = \"Visuals\"\ndefault_enabled = true\n"
    "description = \"Adds a soft glow around bright lights.\"\nauthor = \"Ana and the Tide crew\"\n"
    "[[feature]]\nid = \"haze\"\nname = \"Sea haze\"\ngroup = \"Visuals\"\nchannel = \"experimental\"\n"
    "description = \"Distant haze over the water.\"\n"
    "[[option]]\nfeature = \"glow\"\nid = \"strength\"\nlabel = \"Strength\"\ntype = \"integer\"\n"
    "min = 0\nmax = 100\nstep = 10\ndefault = 40\n"
    "[[option]]\nfeature = \"glow\"\nid = \"tint\"\nlabel = \"Tint\"\ntype = \"choice\"\ndefault = \"warm\"\n"
    "[[option.choice]]\nvalue = \"warm\"\nlabel = \"Warm\"\n[[option.choice]]\nvalue = \"cold\"\nlabel = \"Cold\"\n"
    "[[option]]\nfeature = \"glow\"\nid = \"bloom\"\nlabel = \"Bloom pass\"\ntype = \"boolean\"\ndefault = \"true\"\n"
    "[[resource]]\nfeature = \"glow\"\nid = \"lut\"\nlabel = \"Colour table\"\nrequired = true\n"
    "file_patterns = \"*.png\"\n";
const char* kSound =
    "[[feature]]\nid = \"music\"\nname = \"Remastered music\"\ngroup = \"Audio\"\n"
    "description = \"Replaces the score with a remastered one.\"\n";
const char* kFilter = "[[feature]]\nid = \"crt\"\nname = \"CRT filter\"\ndefault_enabled = true\n";

class LauncherModsWindow : public uipic::WindowTest {
 protected:
  void SetUp() override {
    make_dir("launcher_mods");
    if (HasFatalFailure()) return;
    put("tide.lighting", "Tide lighting", kLighting);
    put("tide.sound", "Tide sound", kSound);
    put("psx.enhancement.crt-filter", "CRT filter", kFilter);
    std::string why;
    testing::internal::CaptureStderr();
    const bool ok = TavrunV4::mod_runtime_initialize(dir_ / "mods", "VLTD", 0x80010000u, {}, &why);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << why << log;
    mods_ = TavrunV4::mod_runtime_launcher_provider();

    open_window();
    if (HasFatalFailure()) return;
    init_model();
    LauncherModel& m = ui_.jobs;
    m.rom_loaded = 1;
    std::strcpy(m.rom_path, "/games/demo.cue");
    std::strcpy(m.rom_file_name, "demo.cue");
    std::strcpy(m.rom_size_text, "700 MB");
    m.disc_verdict = 1;
    m.mods = mods_;
    mods_page_state() = ModsPageState{};
    // The soft glow is selected.
    KelvaneLauncherCModFeature f;
    for (int i = 0; i < mods_->feature_count(nullptr); ++i)
      if (mods_->feature_get(nullptr, i, &f) && std::string(f.id) == "glow") mods_page_state().feature_selected = i;
  }
  void put(const std::string& id, const std::string& name, const std::string& body) {
    std::string text = modfix::head(13, id, "1.0.0");
    text.replace(text.find("name = \"Demo\""), 13, "name = \"" + name + "\"");
    modfix::write_file(dir_ / "mods" / "installed" / id / "1.0.0" / "manifest.toml", text + body);
  }
  bool enabled(const char* id) const {
    KelvaneLauncherCModFeature f;
    for (int i = 0; i < mods_->feature_count(nullptr); ++i)
      if (mods_->feature_get(nullptr, i, &f) && std::string(f.id) == id) return f.enabled != 0;
    return false;
  }
  const KelvaneLauncherCModProvider* mods_ = nullptr;
};

// A press lands in the frame the button goes down, when the back end still
// has the pointer where it was: the first click brings it over.
std::string click(int x, int y) {
  const std::string c = "click:" + std::to_string(x) + "," + std::to_string(y) + ";";
  return c + "wait:1;" + c;
}

// Where the page lays out its controls at 1100 x 880 (read off the
// reference pictures): the "Installed packages" radio button and
// "Disable all".
constexpr int kPackagesX = 172, kTabsY = 140;
constexpr int kDisableX = 287, kToolbarY = 190;
constexpr int kInstallX = 100;  // "Install .rodare", left of "Disable all"
// PLAY in the footer, and a refused feature's "Turn off" button on its page.
constexpr int kPlayX = 971, kPlayY = 817, kTurnOffX = 492, kTurnOffY = 386;
std::string once(int x, int y) { return "click:" + std::to_string(x) + "," + std::to_string(y) + ";"; }

TEST_F(LauncherModsWindow, ViewsMatchTheirPictures) {
  std::string s = "view:mods;wait:3;shot:" + shot("mods_features_1100x880") + ";";
  s += click(kPackagesX, kTabsY) + "wait:3;shot:" + shot("mods_packages_1100x880") + ";";
  run(s + "quit");
  uipic::expect_matches(shot("mods_features_1100x880"), "mods_features_1100x880", 2, err_);
  uipic::expect_matches(shot("mods_packages_1100x880"), "mods_packages_1100x880", 2, err_);
}

TEST_F(LauncherModsWindow, DisableAllInTheWindowSwitchesOffListedFeaturesOnly) {
  ASSERT_TRUE(enabled("glow"));
  ASSERT_TRUE(enabled("crt"));
  run("view:mods;wait:3;" + click(kDisableX, kToolbarY) + "wait:3;quit");
  EXPECT_FALSE(enabled("glow"));
  EXPECT_TRUE(enabled("crt"));  // a settings package
  EXPECT_STREQ(ui_.jobs.mod_status, "All mod features disabled. Changes apply on PLAY.");
}

// A refused archive (here an entry climbing out of the package) tells its
// reason on the page and in the log, and installs nothing.
const char* s_archive = nullptr;
int stand_in_available() { return 1; }
int stand_in_pick(const char*, const char* const*, int, const char*, char* out, int size) {
  std::snprintf(out, static_cast<size_t>(size), "%s", s_archive);
  return 1;
}
const LauncherNativePickers kStandIn = {stand_in_available, stand_in_pick, nullptr, nullptr};

TEST_F(LauncherModsWindow, ARefusedArchiveSaysWhyOnThePageAndInTheLog) {
  const fs::path archive = dir_ / "climb.rodare";
  modfix::write_bytes(archive, modfix::build_zip({modfix::text_item("manifest.toml", modfix::head(13, "tide.climb",
                                                                                                 "1.0.0")),
                                                  modfix::text_item("../outside.txt", "x")}));
  s_archive = archive.c_str();
  launcher_ui_set_native_pickers(&kStandIn);
  const std::string page = shot("refused");
  run("view:mods;wait:3;" + click(kInstallX, kToolbarY) + "wait:3;shot:" + page + ";quit");
  launcher_ui_set_native_pickers(nullptr);
  EXPECT_STREQ(ui_.jobs.mod_status, "unsafe ZIP path: ../outside.txt");
  EXPECT_NE(err_.find("[mods] install of " + archive.string() + " refused: unsafe ZIP path: ../outside.txt"),
            std::string::npos)
      << err_;
  EXPECT_FALSE(fs::exists(dir_ / "mods" / "installed" / "tide.climb"));
  EXPECT_FALSE(fs::exists(dir_ / "mods" / "outside.txt"));
}

// A chosen feature the commit refuses (here a texture feature whose plugin
// this test program lacks; the whole program refuses a texture feature
// without its pack the same way, see StartupRun): PLAY brings the player
// to that feature's page, selected in the list, with the reason and a
// button that turns it off, the status line in its fixed strip. After the
// button, PLAY starts the game.
TEST_F(LauncherModsWindow, ARefusedFeatureAtPlayOpensItsPageWithTheWayToTurnItOff) {
  put("tide.tex", "Tide textures",
      "[[feature]]\nid = \"tex\"\nname = \"Textures\"\n"
      "[[option]]\nfeature = \"tex\"\nid = \"replacements\"\nlabel = \"Use replacements\"\ntype = \"boolean\"\n"
      "default = \"true\"\n"
      "[[resource]]\nfeature = \"tex\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n"
      "texture_game_id = \"VLTD\"\n[[plugin]]\nfeature = \"tex\"\nid = \"psx.hd-textures\"\n");
  modfix::write_file(dir_ / "mods" / "state.toml",
                     "format_version = 2\n[[package]]\nid = \"tide.tex\"\n[[feature]]\npackage_id = \"tide.tex\"\n"
                     "id = \"tex\"\nenabled = true\n[feature.resources]\n\"pack\" = \"/srv/packs/tide\"\n");
  std::string why;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(TavrunV4::mod_runtime_initialize(dir_ / "mods", "VLTD", 0x80010000u, {}, &why)) << why;
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(enabled("tex"));
  // The soft glow lacks its colour table: off, so that the textures alone
  // stand in the way.
  ASSERT_EQ(mods_->feature_enable(nullptr, "tide.lighting", "glow", 0), 1);
  LauncherModel& m = ui_.jobs;
  const std::string cue = (fs::path(TAVRUN_BINARY_DIR) / "demo" / "demo.cue").string();
  std::snprintf(m.rom_path, sizeof m.rom_path, "%s", cue.c_str());
  // The server's screen is 1024 x 768: the window from its corner, raised
  // by 120 so that the pointer reaches PLAY, 817 down the window.
  SDL_SetWindowPosition(p_.window, 0, -120);
  const std::string refused = shot("tex_refused");
  const int first = run("wait:3;" + once(kPlayX, kPlayY) + "wait:6;shot:" + refused + ";" + once(kTurnOffX, kTurnOffY) +
                        "wait:4;quit");
  EXPECT_NE(first, 1) << "PLAY went ahead with the refused feature";
  EXPECT_EQ(ui_.jobs.view, 4);
  KelvaneLauncherCModFeature f{};
  ASSERT_TRUE(mods_->feature_get(nullptr, mods_page_state().feature_selected, &f));
  EXPECT_STREQ(f.id, "tex") << "the refused feature is not the page shown";
  uipic::expect_matches(refused, "mods_refused_feature_1100x880", 2, err_);
  EXPECT_FALSE(enabled("tex")) << "the page's button did not turn it off";
  EXPECT_NE(file_text(dir_ / "mods" / "state.toml").find("id = \"tex\"\nenabled = false"), std::string::npos);
  // PLAY again: the game starts.
  ui_.exit_action = 0;
  ui_.jobs.exit_action = 0;
  EXPECT_EQ(run("wait:3;" + once(kPlayX, kPlayY) + "wait:6;quit"), 1) << ui_.jobs.mod_status;
}

}  // namespace
