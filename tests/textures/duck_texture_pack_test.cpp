// Opening DuckStation-layout packs from folders made by the test: the root
// and its replacements folder, the scan and its notes, duplicate key texts,
// the refusals with their texts and the getters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../../runtime/textures/duck_texture_internal.h"
#include "texture_fixtures.h"

namespace {

namespace fs = std::filesystem;

const std::string kUpload = "texupload-C16-00000000000000AA-64x64-0-0-64x64";
const std::string kPage = "texpage-P4-00000000000000BB-0000000000000011-64x256-4-8-16x16-P0-15";

class DuckTexturePackTest : public texfix::Folder {
 protected:
  void TearDown() override {
    duck_texture_pack_destroy(pack_);
    texfix::Folder::TearDown();
  }
  fs::path rep() const { return dir_ / "replacements"; }
  int open(const fs::path& root) {
    duck_texture_pack_destroy(pack_);
    pack_ = nullptr;
    error_[0] = 0;
    return duck_texture_pack_create(root.c_str(), &pack_, error_, sizeof error_);
  }
  DuckTexturePackInfo info() {
    DuckTexturePackInfo i;
    duck_texture_pack_get_info(pack_, &i);
    return i;
  }
  DuckTexturePack* pack_ = nullptr;
  char error_[256];
};

TEST_F(DuckTexturePackTest, MissingRootGivesAnEmptyPack) {
  ASSERT_EQ(open(dir_ / "absent"), 1) << error_;
  const DuckTexturePackInfo i = info();
  EXPECT_EQ(std::string(i.root), (dir_ / "absent").string());
  EXPECT_EQ(i.replacements, 0u);
  EXPECT_EQ(i.ignored, 0u);
  EXPECT_STREQ(i.diagnostic, "");
  EXPECT_EQ(pack_->dumps_dir, dir_ / "absent" / "dumps");
  EXPECT_FALSE(fs::exists(dir_ / "absent"));  // nothing is created
  EXPECT_EQ(duck_texture_pack_revision(pack_), 1u);
}

TEST_F(DuckTexturePackTest, ReplacementsFolderAsRootInAnyCase) {
  texfix::write_text(dir_ / "RePlacements" / (kUpload + ".png"), "x");
  texfix::write_text(dir_ / "config.yaml", "ReplacementScaleLinearFilter: true\n");
  ASSERT_EQ(open(dir_ / "RePlacements"), 1) << error_;
  EXPECT_EQ(pack_->root, dir_.string());
  EXPECT_EQ(pack_->dumps_dir, dir_ / "dumps");
  EXPECT_EQ(info().replacements, 1u);
  EXPECT_EQ(duck_texture_pack_linear_filter(pack_), 1);  // config.yaml beside it was read
}

TEST_F(DuckTexturePackTest, Refusals) {
  texfix::write_text(dir_ / "file", "x");
  struct Case {
    const char* root;
    const char* error;
  } cases[] = {{nullptr, "texture pack root is unset"},
               {"", "texture pack root is unset"},
               {"FILE", "texture pack root is not a directory"}};
  for (const Case& c : cases) {
    const std::string root = c.root && std::string(c.root) == "FILE" ? (dir_ / "file").string() : "";
    char error[64] = "";
    DuckTexturePack* p = reinterpret_cast<DuckTexturePack*>(error);  // must be cleared
    EXPECT_EQ(duck_texture_pack_create(c.root ? root.c_str() : nullptr, &p, error, sizeof error), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_STREQ(error, c.error);
  }
  // No result address; a short buffer truncates; a missing buffer is fine.
  char error[8] = "";
  EXPECT_EQ(duck_texture_pack_create(dir_.c_str(), nullptr, error, sizeof error), 0);
  EXPECT_STREQ(error, "texture");
  DuckTexturePack* p = nullptr;
  EXPECT_EQ(duck_texture_pack_create("", &p, nullptr, 100), 0);
}

TEST_F(DuckTexturePackTest, ReplacementsAsAFileGivesNoEntries) {
  texfix::write_text(rep(), "x");
  ASSERT_EQ(open(dir_), 1) << error_;
  EXPECT_EQ(info().replacements, 0u);
  EXPECT_EQ(info().ignored, 0u);
}

TEST_F(DuckTexturePackTest, ScanNotesAndIndexes) {
  texfix::write_text(rep() / "readme.txt", "x");                               // passed over
  texfix::write_text(rep() / "texupload-notes.txt", "x");                      // format note
  texfix::write_text(rep() / "vram-write-00000000000000AA-64x64.png", "x");    // name note
  texfix::write_text(rep() / "texupload-garbage.png", "x");                    // name note
  texfix::write_text(rep() / "a" / (kUpload + ".PNG"), "x");
  texfix::write_text(rep() / "b" / (kUpload + ".png"), "x");
  texfix::write_text(rep() / "c" / (kUpload + ".jpg"), "x");
  texfix::write_text(rep() / (kPage + ".png"), "x");
  texfix::write_text(rep() / (kPage + ".webp"), "x");
  fs::create_directories(rep() / "texupload-folder.png");                    // a folder: passed over
  ASSERT_EQ(open(dir_), 1) << error_;
  const DuckTexturePackInfo i = info();
  EXPECT_EQ(i.replacements, 2u);
  EXPECT_EQ(i.ambiguous, 2u);
  EXPECT_EQ(i.ignored, 3u);
  EXPECT_STREQ(i.diagnostic,
               "unsupported replacement image format; invalid or unsupported replacement filename; "
               "invalid or unsupported replacement filename");
  // Path order: "a/..." sorts first of the three uploads, the .png page
  // before its .webp.
  ASSERT_EQ(pack_->entries.size(), 2u);
  EXPECT_EQ(pack_->entries[0].path, (rep() / "a" / (kUpload + ".PNG")).string());
  EXPECT_TRUE(pack_->entries[0].ambiguous);
  EXPECT_EQ(pack_->entries[1].path, (rep() / (kPage + ".png")).string());
  // Indexes by mode: the upload under C16 by its texture hash, the page
  // under P4 by offset 4, 8 and size 16 x 16, then its texture hash.
  EXPECT_EQ(pack_->upload_index[2].at(0xAA), std::vector<uint64_t>{0});
  EXPECT_TRUE(pack_->upload_index[0].empty());
  const uint64_t packed = (4ull << 48) | (8ull << 32) | (16ull << 16) | 16;
  const DuckTexturePage& page = pack_->page_index[0].at(packed);
  EXPECT_EQ(page.offset_x, 4u);
  EXPECT_EQ(page.apply_height, 16u);
  EXPECT_EQ(page.by_hash.at(0xBB), std::vector<uint64_t>{1});
  EXPECT_EQ(pack_->stems.at(kPage), 1u);
}

TEST_F(DuckTexturePackTest, DeepFoldersAreNotedAndNotEntered) {
  fs::path deep = rep();
  for (int i = 0; i < 16; ++i) deep /= "d";
  texfix::write_text(deep / (kUpload + ".png"), "x");                 // depth 16: collected
  fs::create_directories(deep / "e");                                  // depth 16 folder: not entered
  texfix::write_text(deep / "e" / (kPage + ".png"), "x");
  ASSERT_EQ(open(dir_), 1) << error_;
  EXPECT_EQ(info().replacements, 1u);
  EXPECT_EQ(info().ignored, 2u);
  EXPECT_STREQ(info().diagnostic, "replacement nesting exceeds 16 levels; replacement nesting exceeds 16 levels");
}

TEST_F(DuckTexturePackTest, LinksOutOfThePackAreNotRead) {
  texfix::write_text(dir_ / "outside" / (kUpload + ".png"), "x");
  texfix::write_text(rep() / "in.png", "x");
  fs::create_directories(rep());
  fs::create_symlink(dir_ / "outside" / (kUpload + ".png"), rep() / (kUpload + ".png"));
  fs::create_directory_symlink(dir_ / "outside", rep() / "texupload-dir");
  const std::string inner = "texupload-C16-00000000000000CC-64x64-0-0-64x64.png";
  fs::create_symlink(rep() / "in.png", rep() / inner);
  ASSERT_EQ(open(dir_), 1) << error_;
  ASSERT_EQ(pack_->entries.size(), 1u);
  EXPECT_EQ(pack_->entries[0].path, (rep() / inner).string());
}

TEST_F(DuckTexturePackTest, NotesStopGrowingButKeepCounting) {
  std::string yaml;
  for (int i = 0; i < 200; ++i) yaml += "Unknown" + std::to_string(i) + ": 1\n";
  texfix::write_text(dir_ / "config.yaml", yaml);
  ASSERT_EQ(open(dir_), 1) << error_;
  EXPECT_EQ(info().ignored, 200u);
  const std::string notes = pack_->notes;
  EXPECT_GT(notes.size(), 2047u);
  EXPECT_LT(notes.size(), 2047u + 40);  // only the message that crossed the line
  EXPECT_EQ(notes.substr(0, 34), "unsupported config.yaml option: Un");
}

TEST_F(DuckTexturePackTest, AliasesAfterFilesAndTheEntryTables) {
  texfix::write_text(rep() / (kUpload + ".png"), "x");
  texfix::write_text(rep() / "other.png", "x");
  texfix::write_text(dir_ / "config.yaml", "Aliases:\n  " + kUpload + ": other.png\n"
                     "  texupload-C16-00000000000000CC-64x64-0-0-64x64: other.png\n");
  ASSERT_EQ(open(dir_), 1) << error_;
  ASSERT_EQ(pack_->entries.size(), 2u);
  EXPECT_EQ(pack_->entries[0].path, (rep() / (kUpload + ".png")).string());  // the file wins
  EXPECT_FALSE(pack_->entries[0].ambiguous);
  EXPECT_EQ(pack_->entries[1].path, (rep() / "other.png").string());
  EXPECT_EQ(pack_->upload_index[2].at(0xCC), std::vector<uint64_t>{1});
}

TEST_F(DuckTexturePackTest, UnreadableReplacementsFolder) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  fs::create_directories(dir_ / "shut" / "replacements");
  fs::permissions(dir_ / "shut", fs::perms::none);
  EXPECT_EQ(open(dir_ / "shut"), 0);
  EXPECT_EQ(std::string(error_).rfind("cannot inspect replacement directory: ", 0), 0u) << error_;
  EXPECT_EQ(pack_, nullptr);
  fs::permissions(dir_ / "shut", fs::perms::owner_all);
}

TEST_F(DuckTexturePackTest, NullGetters) {
  DuckTexturePackInfo i;
  std::memset(&i, 0xFF, sizeof i);
  duck_texture_pack_get_info(nullptr, &i);
  EXPECT_EQ(i.root, nullptr);
  EXPECT_EQ(i.replacements, 0u);
  duck_texture_pack_get_info(nullptr, nullptr);
  DuckTextureConfig c;
  duck_texture_pack_get_config(nullptr, &c);
  EXPECT_EQ(c.DumpTextureWidthThreshold, 0);
  EXPECT_FALSE(c.ReducePaletteRange);
  EXPECT_EQ(duck_texture_pack_linear_filter(nullptr), 0);
  EXPECT_EQ(duck_texture_pack_revision(nullptr), 0u);
  ASSERT_EQ(open(dir_), 1);
  duck_texture_pack_get_config(pack_, &c);
  EXPECT_EQ(c.DumpTextureWidthThreshold, 16);
  EXPECT_TRUE(c.ReducePaletteRange);
}

}  // namespace
