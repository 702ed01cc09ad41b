// The package store: scanning the two roots, the legacy root's one-time
// move, stale staging folders, and removing installed versions.
#include <gtest/gtest.h>

#include <string>

#include "../support/file_contents.h"
#include "mods/mod_package_manager.h"
#include "mods_fixture.h"

using namespace TavrunV4;
using modfix::feature;
using modfix::head;
namespace fs = std::filesystem;

namespace {

class Store : public modfix::ModsFolder {
 protected:
  bool scan(std::string* error = nullptr) {
    m_.set_root(root());
    return m_.scan(error);
  }
  ModPackageManager m_;
};

TEST_F(Store, MissingRootsAreEmpty) {
  m_.set_root(root() / "none");
  EXPECT_TRUE(m_.scan(nullptr));
  EXPECT_TRUE(scan());
  EXPECT_TRUE(m_.catalog.empty());
  EXPECT_TRUE(m_.warnings.empty());
}

TEST_F(Store, ScanReadsBothRootsAndInstalledOverridesBundled) {
  put_package("bundled", "a", "1.0.0", head(1, "a") + "description = \"ships\"\n");
  put_package("installed", "a", "1.0.0", head(1, "a") + "description = \"installed\"\n");
  put_package("bundled", "b", "2.0.0", head(1, "b", "2.0.0"));
  fs::create_directories(root() / "installed" / "c" / "1.0.0");             // no manifest: ignored
  modfix::write_file(root() / "installed" / "stray.txt", "not a package");  // a file: ignored
  // Links to directories count; the link's name is compared.
  put_package("elsewhere", "d", "3.0.0", head(1, "d", "3.0.0"));
  fs::create_symlink(root() / "elsewhere" / "d", root() / "installed" / "d");
  ASSERT_TRUE(scan());
  EXPECT_TRUE(m_.warnings.empty());
  ASSERT_EQ(m_.catalog.size(), 3u);
  const ModPackage& a = m_.catalog.at("a").at("1.0.0");
  EXPECT_EQ(a.origin, ModPackageOrigin::installed);
  EXPECT_EQ(a.description, "installed");
  EXPECT_EQ(m_.catalog.at("b").at("2.0.0").origin, ModPackageOrigin::bundled);
  EXPECT_EQ(m_.catalog.at("d").at("3.0.0").root, root() / "installed" / "d" / "3.0.0");
}

TEST_F(Store, ManifestsLeftOutBecomeWarnings) {
  const fs::path wrong = put_package("installed", "a", "2.0.0", head(1, "a", "2.0.1"));
  const fs::path broken = put_package("installed", "b", "1.0.0", head(0, "b"));
  // Every feature on the developer channel: left out without a warning.
  put_package("installed", "c", "1.0.0", head(6, "c") + feature("x", "channel = \"developer\"\n"));
  put_package("installed", "e", "1.0.0", head(6, "e") + feature("x", "channel = \"developer\"\n") + feature("y"));
  ASSERT_TRUE(scan());
  ASSERT_EQ(m_.warnings.size(), 2u);
  EXPECT_EQ(m_.warnings[0], (wrong / "manifest.toml").string() + ": package path does not match manifest id/version");
  EXPECT_EQ(m_.warnings[1], (broken / "manifest.toml").string() + ": unsupported format_version");
  EXPECT_EQ(m_.catalog.count("c"), 0u);
  ASSERT_EQ(m_.catalog.count("e"), 1u);
  EXPECT_EQ(m_.catalog.at("e").at("1.0.0").features.size(), 1u);
}

TEST_F(Store, UnlistableBundledRootStopsTheScan) {
  modfix::write_file(root() / "bundled", "a file");
  put_package("installed", "a", "1.0.0", head(1, "a"));
  std::string error;
  EXPECT_FALSE(scan(&error));
  EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("cannot scan packages: ").size());
  EXPECT_TRUE(m_.catalog.empty());  // installed was not scanned
}

TEST_F(Store, LegacyRootMigratesOnce) {
  put_package("packages", "x", "1.0.0", head(1, "x"));
  put_package("bundled", "x", "1.0.0", head(1, "x") + "description = \"ships\"\n");
  put_package("packages", "y", "1.0.0", head(1, "y"));
  modfix::write_file(root() / "packages" / "y" / "1.0.0" / "data.bin", "payload");
  modfix::write_file(root() / "packages" / "notes.txt", "left over");
  ASSERT_TRUE(scan());
  EXPECT_FALSE(fs::exists(root() / "packages"));
  EXPECT_FALSE(fs::exists(root() / "installed" / "x"));  // the bundled copy wins; the legacy one is deleted
  EXPECT_EQ(m_.catalog.at("x").at("1.0.0").origin, ModPackageOrigin::bundled);
  EXPECT_EQ(file_text(root() / "installed" / "y" / "1.0.0" / "data.bin"), "payload");
  EXPECT_EQ(m_.catalog.at("y").at("1.0.0").origin, ModPackageOrigin::installed);
  // A second scan has nothing to migrate and finds the same catalog.
  ASSERT_TRUE(scan());
  EXPECT_EQ(m_.catalog.size(), 2u);
  EXPECT_TRUE(m_.warnings.empty());
}

TEST_F(Store, LegacyRootThatCannotMoveStaysWithAWarning) {
  put_package("packages", "z", "1.0.0", head(1, "z"));
  modfix::write_file(root() / "installed" / "z", "a file where the package folder would go");
  ASSERT_TRUE(scan());
  EXPECT_TRUE(fs::exists(root() / "packages" / "z" / "1.0.0" / "manifest.toml"));
  ASSERT_EQ(m_.warnings.size(), 1u);
  EXPECT_EQ(m_.warnings[0], (root() / "packages").string() + ": could not migrate 1 package version(s) to " +
                                (root() / "installed").string() + "; the old catalog was left in place");
}

TEST_F(Store, StaleStagingFoldersGoAtScan) {
  modfix::write_file(root() / ".staging" / "install-123-4-5" / "manifest.toml", "partial");
  modfix::write_file(root() / ".staging" / "keep.txt", "not ours");
  ASSERT_TRUE(scan());
  EXPECT_FALSE(fs::exists(root() / ".staging" / "install-123-4-5"));
  EXPECT_TRUE(fs::exists(root() / ".staging" / "keep.txt"));
}

class Removal : public Store {
 protected:
  void SetUp() override {
    Store::SetUp();
    put_package("bundled", "base", "1.0.0", head(1, "base"));
    put_package("installed", "lib", "1.0.0", head(1, "lib"));
    put_package("installed", "lib", "1.1.0", head(1, "lib", "1.1.0"));
    put_package("installed", "app", "1.0.0", head(1, "app") + "[[dependency]]\nid = \"lib\"\nversion = \"^1.0.0\"\n");
    put_package("installed", "tool", "1.0.0",
                head(7, "tool") + feature("t", "default_enabled = true\n") +
                    "[[requirement]]\nfeature = \"t\"\npackage = \"feat\"\nrequires_feature = \"g\"\n");
    put_package("installed", "feat", "1.0.0", head(7, "feat") + feature("g"));
    ASSERT_TRUE(scan());
    ASSERT_TRUE(m_.warnings.empty()) << m_.warnings[0];
  }
};

TEST_F(Removal, Refusals) {
  std::string error;
  // app is off: lib 1.0.0 is needed by nobody yet.
  EXPECT_FALSE(m_.remove_version("base", "1.0.0", &error));
  EXPECT_EQ(error, "cannot remove a bundled package; it ships with the game");
  ASSERT_TRUE(m_.set_enabled("app", true, nullptr));
  // An active package's dependency accepts both installed versions of lib;
  // each is refused although the other would do.
  EXPECT_FALSE(m_.remove_version("lib", "1.0.0", &error));
  EXPECT_EQ(error, "cannot remove a version required by app");
  EXPECT_FALSE(m_.remove_version("lib", "1.1.0", &error));
  EXPECT_EQ(error, "cannot remove a version required by app");
  EXPECT_FALSE(m_.remove_version("app", "1.0.0", &error));
  EXPECT_EQ(error, "cannot remove an active package version");
  // feat is on only because tool's feature requires it.
  EXPECT_FALSE(m_.remove_version("feat", "1.0.0", &error));
  EXPECT_EQ(error, "cannot remove a version required by tool/t");
  EXPECT_FALSE(m_.remove_version("lib", "9.0.0", &error));
  EXPECT_EQ(error, "package version is not installed");
  EXPECT_TRUE(fs::exists(root() / "installed" / "lib" / "1.0.0"));
  EXPECT_EQ(m_.catalog.at("lib").size(), 2u);
}

TEST_F(Removal, RemovesFoldersAndCatalogEntries) {
  ASSERT_TRUE(m_.select_version("lib", "1.0.0", nullptr));
  ASSERT_TRUE(m_.set_enabled("lib", true, nullptr));
  // The older version of an active package goes when the newer is chosen.
  ASSERT_TRUE(m_.select_version("lib", "1.1.0", nullptr));
  ASSERT_TRUE(m_.remove_version("lib", "1.0.0", nullptr));
  EXPECT_FALSE(fs::exists(root() / "installed" / "lib" / "1.0.0"));
  EXPECT_EQ(m_.catalog.at("lib").count("1.0.0"), 0u);
  // The only version of a package: the id leaves the catalog; a pin stays.
  ASSERT_TRUE(m_.set_enabled("lib", false, nullptr));
  ASSERT_TRUE(m_.remove_version("lib", "1.1.0", nullptr));
  EXPECT_EQ(m_.catalog.count("lib"), 0u);
  EXPECT_EQ(m_.selections.at("lib").version, "1.1.0");
  EXPECT_EQ(m_.dormant_selections(), std::vector<std::string>{"lib"});
}

TEST_F(Store, RemovalNeverReachesOutsideTheStore) {
  // A package-id folder that links elsewhere: the version folder inside it
  // lies outside the store and is not deleted.
  put_package("elsewhere", "ext", "1.0.0", head(1, "ext"));
  modfix::write_file(root() / "elsewhere" / "ext" / "1.0.0" / "keep.bin", "precious");
  fs::create_directories(root() / "installed");
  fs::create_symlink(root() / "elsewhere" / "ext", root() / "installed" / "ext");
  // A version folder that is itself a link goes as a link.
  put_package("elsewhere2", "lnk", "1.0.0", head(1, "lnk"));
  fs::create_directories(root() / "installed" / "lnk");
  fs::create_symlink(root() / "elsewhere2" / "lnk" / "1.0.0", root() / "installed" / "lnk" / "1.0.0");
  ASSERT_TRUE(scan());
  std::string error;
  EXPECT_FALSE(m_.remove_version("ext", "1.0.0", &error));
  EXPECT_EQ(error.rfind("cannot remove package version: ", 0), 0u) << error;
  EXPECT_EQ(file_text(root() / "elsewhere" / "ext" / "1.0.0" / "keep.bin"), "precious");
  ASSERT_TRUE(m_.remove_version("lnk", "1.0.0", &error)) << error;
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "installed" / "lnk" / "1.0.0")));
  EXPECT_TRUE(fs::exists(root() / "elsewhere2" / "lnk" / "1.0.0" / "manifest.toml"));
}

}  // namespace
