// The cover gallery: the artwork folder's scan (serial checks, kinds,
// sizes, links, order by front/back/disc) on real temporary folders, and
// the gallery on a headless context with a loader that hands out textures
// of sizes named in the file names, within the 32 Mi pixel budget.
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "launcher/launcher_model_settings.h"
#include "launcher/services/launcher_cover.h"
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
  if (fs::path(path).filename() == "launcher-cover.jpg") w = h = 64;
  if (!w && std::sscanf(fs::path(path).filename().c_str(), "%dx%d", &w, &h) != 2) return false;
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
    cover_gallery_clear();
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

// The download: a fake that answers "not at the source" or writes a 64 x 64
// PNG of noise (over the 1 KiB a cover must have).
// A test that looks at the job in flight holds the fake at its start and
// lets it go afterwards, so that the job cannot have ended before the look.
int g_fetch_answer = 0;
std::string g_fetched_url;
struct FetchGate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = true;
  void set(bool to) {
    {
      std::lock_guard<std::mutex> hold(lock);
      open = to;
    }
    changed.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return open; });
  }
} g_fetch_gate;
int fake_fetch(void*, const char* url, const char* out) {
  g_fetch_gate.pass();
  g_fetched_url = url;
  if (g_fetch_answer != 0) return g_fetch_answer;
  std::vector<unsigned char> px(64 * 64 * 4);
  unsigned v = 12345;
  for (unsigned char& c : px) c = static_cast<unsigned char>((v = v * 1103515245u + 12345u) >> 24);
  return stbi_write_png(out, 64, 64, 4, px.data(), 64 * 4) ? 0 : 2;
}

class CoverActions : public Gallery {
 protected:
  void SetUp() override {
    Gallery::SetUp();
    m.profile = launcher_system_profile_for("PlayStation");
    std::strcpy(m.disc_serial, "SLUS-01234");
    fs::create_directories(root / "game");
    std::snprintf(m.user_dir, sizeof m.user_dir, "%s/", (root / "game").c_str());
    cover_set_source("https://covers.example/{serial}.png");
    cover_set_fetch(&fake_fetch, nullptr);
    launcher_cover_set_tool("/bin/sh");  // any regular file stands for curl
  }
  void TearDown() override {
    g_fetch_gate.set(true);
    launcher_cover_job_join();
    cover_set_fetch(nullptr, nullptr);
    cover_set_source(nullptr);
    launcher_cover_set_tool(nullptr);
    Gallery::TearDown();
  }
  static void page() {
    const ImVec2 start = ImGui::GetCursorPos();
    draw_cover_gallery(&m, *g_th, LauncherTexture{}, 200, 360);
    draw_cover_actions(&m, *g_th, start, 360, cover_gallery_count() > 0);
  }
  // Clicks the first item of the open popup.
  void click_first_popup_item() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    ASSERT_FALSE(g->OpenPopupStack.empty());
    const ImGuiWindow* popup = g->OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(popup->Pos.x + 20, popup->Pos.y + ImGui::GetStyle().WindowPadding.y + 4);
    logged_frame(&page);
    io.MouseDown[0] = true;
    logged_frame(&page);
    io.MouseDown[0] = false;
    logged_frame(&page);
  }
};

TEST_F(CoverActions, AFetchedCoverReplacesThePlaceholderAndMakesTheIcon) {
  // Not at the source: the strip says so and the button stays.
  g_fetch_answer = 1;
  g_fetch_gate.set(false);
  ASSERT_TRUE(click("##cover_fetch", &page));
  logged_frame(&page);
  EXPECT_STREQ(cover_status_line(), "Fetching the cover...");
  g_fetch_gate.set(true);
  launcher_cover_job_join();
  logged_frame(&page);
  EXPECT_STREQ(cover_status_line(), "No cover for this disc at the source.");
  EXPECT_EQ(g_fetched_url, "https://covers.example/SLUS-01234.png");
  // Found: saved in the game folder, shown, and the fetch is no longer
  // offered.
  g_fetch_answer = 0;
  ASSERT_TRUE(click("##cover_fetch", &page));
  launcher_cover_job_join();
  logged_frame(&page);
  EXPECT_STREQ(cover_status_line(), "Cover saved.");
  EXPECT_TRUE(fs::exists(root / "game" / "launcher-cover.jpg"));
  EXPECT_FALSE(has(logged_frame(&page), "No readable cover images"));
  EXPECT_FALSE(click("##cover_fetch", &page));
  // The icon from the cover: four sizes in 285,478 bytes beside the game.
  ASSERT_TRUE(click("##desk_icon", &page));
  click_first_popup_item();
  EXPECT_STREQ(cover_status_line(), "Icon saved in the game folder: launcher-icon.ico");
  EXPECT_EQ(fs::file_size(root / "game" / "launcher-icon.ico"), 285478u);
  EXPECT_TRUE(fs::exists(root / "game" / "launcher-icon.png"));
  // The strip goes after 8 seconds of interface time.
  ImGui::GetIO().DeltaTime = 8.5f;
  logged_frame(&page);
  EXPECT_STREQ(cover_status_line(), "");
}

TEST_F(CoverActions, WithoutAGameFolderNothingCanBeSaved) {
  m.user_dir[0] = '\0';
  g_fetched_url.clear();
  // Both buttons are there but shut.
  ASSERT_TRUE(click("##cover_fetch", &page));
  ASSERT_TRUE(click("##desk_icon", &page));
  EXPECT_STREQ(cover_status_line(), "");
  EXPECT_TRUE(ImGui::GetCurrentContext()->OpenPopupStack.empty());
  launcher_cover_job_join();
  EXPECT_TRUE(g_fetched_url.empty());
}

}  // namespace
