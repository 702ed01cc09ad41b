// The cover gallery: the artwork folder's scan (serial checks, kinds,
// sizes, links, order by front/back/disc) on real temporary folders, and
// the gallery on a headless context with a loader that hands out textures
// of sizes named in the file names, within the 32 Mi pixel budget.
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "launcher/ui/launcher_ui_assets.h"
#include "launcher/ui/launcher_ui_cover.h"
#include "ui_headless_fixture.h"

namespace fs = std::filesystem;

namespace {

class ArtworkFolder : public testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "cover_XXXXXX").string();
    root = mkdtemp(t.data());
    art = root / "assets" / "artwork";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void file(const std::string& serial, const std::string& name, uintmax_t size = 16) {
    fs::create_directories(art / serial);
    std::ofstream(art / serial / name, std::ios::binary) << "x";
    fs::resize_file(art / serial / name, size);
  }
  std::vector<std::string> names(const std::string& serial) {
    std::vector<std::string> out;
    for (const std::string& p : launcher_artwork::scan(art.string(), serial)) out.push_back(fs::path(p).filename());
    return out;
  }
  fs::path root, art;
};

TEST_F(ArtworkFolder, FrontBackDiscThenTheRestInByteOrder) {
  file("SLUS-01234", "BACK.PNG");
  file("SLUS-01234", "front.jpg");
  file("SLUS-01234", "disc.tga");
  file("SLUS-01234", "b-extra.jpeg");
  file("SLUS-01234", "a-extra.png");
  file("SLUS-01234", "front_and_back.png");  // "front" wins
  file("SLUS-01234", "notes.txt");
  file("SLUS-01234", "huge.png", 33554433);  // one byte over 32 MiB
  file("SLUS-01234", "limit.png", 33554432);
  fs::create_symlink(art / "SLUS-01234" / "front.jpg", art / "SLUS-01234" / "alias-front.jpg");
  fs::create_directories(art / "SLUS-01234" / "front-folder.png");
  EXPECT_EQ(names("SLUS-01234"), (std::vector<std::string>{"front.jpg", "front_and_back.png", "BACK.PNG",
                                                            "disc.tga", "a-extra.png", "b-extra.jpeg",
                                                            "limit.png"}));
  const struct {
    const char* name;
    int rank;
  } ranks[] = {{"/a/Front.png", 0}, {"/a/xBACKx.jpg", 1}, {"/a/Disc2.tga", 2}, {"/front/x.png", 3}};
  for (const auto& r : ranks) EXPECT_EQ(launcher_artwork::rank(r.name), r.rank) << r.name;
}

TEST_F(ArtworkFolder, SerialsThatAreNotPlainNamesReadNoFolder) {
  file("SLUS-01234", "front.png");
  file(".hidden", "front.png");
  const std::string up = "../artwork/SLUS-01234";
  for (const std::string& serial :
       {std::string(""), std::string(".hidden"), up, std::string("SLUS/01234"), std::string(65, 'A'),
        std::string("SLUS 01234"), std::string("SLUS-\xC3\xA9")})
    EXPECT_TRUE(names(serial).empty()) << serial;
  // 64 characters are allowed (the folder is simply missing here).
  EXPECT_TRUE(names(std::string(64, 'A')).empty());
  EXPECT_EQ(names("SLUS-01234").size(), 1u);
}

// Textures sized by the name: "<w>x<h>-....png".
unsigned g_next_id = 0;
int g_live = 0;
bool fake_load(LauncherTexture* t, const char* path) {
  int w = 0, h = 0;
  if (std::sscanf(fs::path(path).filename().c_str(), "%dx%d", &w, &h) != 2) return false;
  *t = LauncherTexture{++g_next_id, w, h};
  ++g_live;
  return true;
}
void fake_release(LauncherTexture* t) {
  if (t->id) --g_live;
  *t = LauncherTexture{};
}

class Gallery : public HeadlessUi {
 protected:
  void SetUp() override {
    HeadlessUi::SetUp();
    std::string t = (fs::temp_directory_path() / "gallery_XXXXXX").string();
    root = mkdtemp(t.data());
    launcher_backend_set_assets_directory(root.c_str());
    static const LauncherCoverLoader loader{&fake_load, &fake_release};
    cover_set_loader(&loader);
    std::memset(&m, 0, sizeof m);
  }
  void TearDown() override {
    cover_set_loader(nullptr);
    EXPECT_EQ(g_live, 0);
    launcher_backend_set_assets_directory(nullptr);
    std::error_code ec;
    fs::remove_all(root, ec);
    HeadlessUi::TearDown();
  }
  void image(const char* serial, const char* name) {
    const fs::path dir = root / "assets" / "artwork" / serial;
    fs::create_directories(dir);
    std::ofstream(dir / name) << "x";
  }
  static void draw() { draw_cover_gallery(&m, *g_th, LauncherTexture{}, 200, 360); }
  fs::path root;
  static LauncherModel m;
};
LauncherModel Gallery::m;

bool has(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

TEST_F(Gallery, ThreeCoversWithCounterAndArrows) {
  image("SLUS-01234", "300x400-back.png");
  image("SLUS-01234", "300x400-front.jpg");
  image("SLUS-01234", "300x300-disc.tga");
  std::strcpy(m.disc_serial, "SLUS-01234");
  EXPECT_TRUE(has(logged_frame(&draw), "1 / 3"));
  ASSERT_EQ(cover_gallery_count(), 3);
  ASSERT_TRUE(click("##cover_next", &draw));
  EXPECT_EQ(cover_gallery_index(), 1u);
  EXPECT_TRUE(has(logged_frame(&draw), "2 / 3"));
  ASSERT_TRUE(click("##cover_previous", &draw));
  ASSERT_TRUE(click("##cover_previous", &draw));
  EXPECT_EQ(cover_gallery_index(), 2u);  // backwards past the first
  // A new serial rebuilds from the start: its folder is missing, so the
  // placeholder and the note show.
  std::strcpy(m.disc_serial, "SCES-00002");
  const std::string text = logged_frame(&draw);
  EXPECT_EQ(cover_gallery_count(), 0);
  EXPECT_TRUE(has(text, "No readable cover images in this folder.")) << text;
}

TEST_F(Gallery, ThePixelBudgetSkipsBigImagesAndKeepsLaterSmallOnes) {
  // 5000 x 4000 is 20,000,000 pixels; two are over the 33,554,432 budget,
  // the 10,000 of the small one still fit.
  image("SLUS-01234", "5000x4000-front.png");
  image("SLUS-01234", "5000x4000-back.png");
  image("SLUS-01234", "100x100-disc.png");
  std::strcpy(m.disc_serial, "SLUS-01234");
  EXPECT_TRUE(has(logged_frame(&draw), "1 / 2"));
  EXPECT_EQ(cover_gallery_count(), 2);
  // One image: no arrows and no counter, but a click opens the modal.
  image("SLES-00001", "300x400-front.png");
  std::strcpy(m.disc_serial, "SLES-00001");
  const std::string one = logged_frame(&draw);
  EXPECT_EQ(cover_gallery_count(), 1);
  EXPECT_FALSE(has(one, "1 / 1"));
  EXPECT_FALSE(click("##cover_next", &draw));
  ASSERT_TRUE(click("##enlarge_cover", &draw));
  const ImGuiWindow* modal = ImGui::FindWindowByName("Cover gallery");
  ASSERT_NE(modal, nullptr);
  EXPECT_TRUE(modal->Active);
}

}  // namespace
