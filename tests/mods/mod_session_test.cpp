// The mod runtime's start over the mods folder: the scan, the selections
// file (a broken one set aside), the legacy migration and the log lines of
// manifests left out.
#include "mods/mod_session.h"
#include "mods/mod_package_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "../support/file_contents.h"
#include "mods_fixture.h"

using modfix::feature;
using modfix::head;
namespace fs = std::filesystem;

namespace {

// The mods folder sits one level below root(), which leaves room for a settings.toml beside it,
// where the migration test puts one.
class ModStart : public modfix::ModsFolder {
 protected:
  // Starts the runtime for game VLTD and hands back what it wrote to stderr, on failure as well as
  // success. The capture has to be ended before returning, because gtest allows one capture per
  // stream at a time.
  bool start(std::string* error, std::string* log) {
    testing::internal::CaptureStderr();
    const bool ok = TavrunV4::mod_runtime_initialize(root() / "mods", "VLTD", 0x80010000u, {}, error);
    *log = testing::internal::GetCapturedStderr();
    return ok;
  }
};

TEST_F(ModStart, BrokenSelectionsAreSetAsideAndTheRunGoesOn) {
  const fs::path bad = put_package("mods/installed", "bad.pkg", "1.0.0", head(0, "bad.pkg"));
  modfix::write_file(root() / "mods" / "state.toml", "format_version = 9\n");
  // The old text shows that a successful start clears the error string and does not just leave it
  // alone.
  std::string error = "stale", log;
  ASSERT_TRUE(start(&error, &log));
  EXPECT_EQ(error, "");
  EXPECT_NE(
      log.find("tavrun: mods: " + (root() / "mods" / "state.toml").string() + ": unsupported state format_version"),
      std::string::npos)
      << log;
  EXPECT_NE(
      log.find("tavrun: mod manifest ignored: " + (bad / "manifest.toml").string() + ": unsupported format_version"),
      std::string::npos)
      << log;
  // The unreadable file is renamed, not deleted, so its contents survive and the old name is free
  // for a new state.
  EXPECT_TRUE(fs::exists(root() / "mods" / "state.toml.bad"));
  EXPECT_FALSE(fs::exists(root() / "mods" / "state.toml"));
}

TEST_F(ModStart, LegacySettingsBesideTheModsFolderMigrate) {
  put_package("mods/bundled", "psx.enhancement.enhanced-audio", "1.0.0",
              head(1, "psx.enhancement.enhanced-audio") + feature("enhanced-audio"));
  modfix::write_file(root() / "settings.toml", "[audio]\nspu_hq = true\n");
  std::string error, log;
  ASSERT_TRUE(start(&error, &log)) << error;
  EXPECT_EQ(log, "");
  const std::string state = file_text(root() / "mods" / "state.toml");
  // The searched text spans three consecutive lines, so it also pins the order of the keys and
  // ties enabled to this very feature.
  EXPECT_NE(state.find("package_id = \"psx.enhancement.enhanced-audio\"\nid = \"enhanced-audio\"\nenabled = true"),
            std::string::npos)
      << state;
}

TEST_F(ModStart, UnscannableStoreRefusesMods) {
  // A plain file stands where the scan expects a folder. Unlike a bad manifest, which is logged
  // and left out, this makes the whole start fail.
  modfix::write_file(root() / "mods" / "bundled", "a file");
  std::string error, log;
  EXPECT_FALSE(start(&error, &log));
  // rfind with position 0 tests for a prefix, which leaves the rest of the message open.
  EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << error;
}

TEST_F(ModStart, DormantSelectionsAndTexturePackFolders) {
  // A package with the HD texture plugin and a folder resource "pack", and
  // one whose only target is another game.
  const std::string hd = "[[feature]]\nid = \"hd\"\nname = \"HD\"\n"
                         "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n"
                         "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n";
  std::string any = head(5, "psx.hd") + hd;
  // Widens the target from one game to all. If head stopped writing VLTD, find would return npos
  // and replace would throw, so the test cannot pass by accident.
  any.replace(any.find("VLTD"), 4, "*");
  put_package("mods/bundled", "psx.hd", "1.0.0", any);
  std::string other = head(5, "other.hd") + hd;
  other.replace(other.find("VLTD"), 4, "ELSE");
  put_package("mods/bundled", "other.hd", "1.0.0", other);
  {
    // A separate manager writes state.toml and is gone before the runtime starts. ghost.pkg is in
    // no folder, so its selection becomes the dormant one.
    TavrunV4::ModPackageManager m(root() / "mods");
    m.selections["ghost.pkg"].enabled = true;
    std::string error;
    ASSERT_TRUE(m.save_state(&error)) << error;
  }
  std::string error;
  // Both streams are captured here, since the dormant notice goes to stdout and start() collects
  // stderr alone.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(TavrunV4::mod_runtime_initialize(root() / "mods", "V t/x", 0x80010000u, {}, &error)) << error;
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "tavrun: mod selection kept but inactive: ghost.pkg is not in this build's mod catalog\n");
  EXPECT_EQ(err, "");
  // The folder name has "_" for the space and the slash; the package of
  // another game gets none.
  const fs::path packs = root() / "mods" / "texture-packs";
  EXPECT_TRUE(fs::is_directory(packs / "V_t_x" / "replacements"));
  EXPECT_TRUE(fs::is_directory(packs / "V_t_x" / "dumps"));
  // With an empty game id there is nothing to name the folder after, and game is used instead.
  ASSERT_TRUE(TavrunV4::mod_runtime_initialize(root() / "mods", "", 0x80010000u, {}, &error)) << error;
  EXPECT_TRUE(fs::is_directory(packs / "game" / "dumps"));
  EXPECT_FALSE(fs::exists(packs / "ELSE"));
  fs::remove_all(root() / "mods");
}

TEST_F(ModStart, ACommitAfterAFailedStartTellsThePlayer) {
  modfix::write_file(root() / "mods" / "bundled", "a file");
  std::string error, log;
  ASSERT_FALSE(start(&error, &log));
  // Copied first, because the commit writes its own message into the same string. The runtime
  // remembers why its start failed and repeats that reason after the prefix.
  const std::string why = error;
  EXPECT_FALSE(TavrunV4::mod_runtime_commit({}, &error, true));
  EXPECT_EQ(error, "mods are unavailable: " + why);
}

}  // namespace
