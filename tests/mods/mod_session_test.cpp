// The mod runtime's start over the mods folder: the scan, the selections
// file (a broken one set aside), the legacy migration and the log lines of
// manifests left out.
#include "mods/mod_session.h"

#include <gtest/gtest.h>

#include <string>

#include "../support/file_contents.h"
#include "mods_fixture.h"

using modfix::feature;
using modfix::head;
namespace fs = std::filesystem;

namespace {

class ModStart : public modfix::ModsFolder {
 protected:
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
  EXPECT_NE(state.find("package_id = \"psx.enhancement.enhanced-audio\"\nid = \"enhanced-audio\"\nenabled = true"),
            std::string::npos)
      << state;
}

TEST_F(ModStart, UnscannableStoreRefusesMods) {
  modfix::write_file(root() / "mods" / "bundled", "a file");
  std::string error, log;
  EXPECT_FALSE(start(&error, &log));
  EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << error;
}

}  // namespace
