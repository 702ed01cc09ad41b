// Asset names to paths: into the assets folder, beside it, absolute names
// kept with their separators turned, and the program's folder without a
// directory.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "launcher/ui/launcher_ui_assets.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary tree with two candidate directories: "with" holds an assets
// folder, "without" does not, and the expected paths turn on that difference.
class LauncherAssets : public testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "launcher_assets_XXXXXX").string();
    // mkdtemp writes the unique suffix over the X's in place, so it needs the mutable buffer of t.
    root_ = mkdtemp(t.data());
    fs::create_directories(root_ / "with" / "assets");
    fs::create_directories(root_ / "without");
  }
  void TearDown() override {
    // The directory setting outlives the fixture, so it is cleared before the folder it names is
    // deleted.
    launcher_backend_set_assets_directory(nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(LauncherAssets, NamesResolveIntoAndBesideTheFolder) {
  const std::string with = (root_ / "with").string(), without = (root_ / "without").string();
  // In "without" the directory itself stands for the assets folder, so the leading "assets/" is
  // dropped: "assets/img/pad.tga" gives without/img/pad.tga.
  const struct {
    std::string dir;
    const char* name;
    std::string want;
  } cases[] = {
      {with, "assets/img/pad.tga", with + "/assets/img/pad.tga"},
      {without, "assets/img/pad.tga", without + "/img/pad.tga"},
      {with, "moderation.ini", with + "/moderation.ini"},  // beside the assets folder
      {with + "/", "assets/fonts/a.ttf", with + "/assets/fonts/a.ttf"},
      {with, "assets\\img\\x.tga", with + "/assets/img/x.tga"},
      {with, "D:\\art\\box.png", "D:/art/box.png"},
      {with, "/srv/box.png", "/srv/box.png"},
      {with, "d:/x", "d:/x"},
      {with, "D:box.png", with + "/D:box.png"},  // a drive letter without a slash is relative
  };
  for (const auto& c : cases) {
    launcher_backend_set_assets_directory(c.dir.c_str());
    EXPECT_EQ(asset(c.name), c.want) << c.dir << " " << c.name;
  }
  launcher_backend_set_assets_directory(with.c_str());
  // A null name must act like an empty one; the resulting path itself is not pinned.
  EXPECT_EQ(asset(nullptr), asset(""));
}

TEST_F(LauncherAssets, WithoutADirectoryTheProgramFolder) {
  launcher_backend_set_assets_directory(nullptr);
  char* base = SDL_GetBasePath();
  ASSERT_NE(base, nullptr);
  std::string b = base;
  // SDL hands over ownership of the string, so it is freed once copied.
  SDL_free(base);
  if (b.back() != '/') b += '/';
  // Unlike the "without" case, the "assets/" prefix stays here.
  EXPECT_EQ(asset("assets/img/x.tga"), b + "assets/img/x.tga");
}

}  // namespace
