// Opening DuckStation-layout packs from folders made by the test: the root
// and its replacements folder, the scan and its notes, duplicate key texts,
// the refusals with their texts and the getters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "../../runtime/textures/duck_texture_internal.h"
#include "textures/texture_preload.h"
#include "texture_fixtures.h"

namespace {

namespace fs = std::filesystem;

// The tests look this up by its parts: C16 leads to upload_index[2], and the 16 hex digits are the
// texture hash, 0xAA.
const std::string kUpload = "texupload-C16-00000000000000AA-64x64-0-0-64x64";
// Here P4 leads to page_index[0], 0xBB is the texture hash, and 4-8-16x16 gives the offset and
// size of the applied area.
const std::string kPage = "texpage-P4-00000000000000BB-0000000000000011-64x256-4-8-16x16-P0-15";

class DuckTexturePackTest : public texfix::Folder {
 protected:
  void TearDown() override {
    // A test that never opened a pack, or whose last open was refused, gets here with pack_ null,
    // so destroy has to accept null.
    duck_texture_pack_destroy(pack_);
    texfix::Folder::TearDown();
  }
  fs::path rep() const { return dir_ / "replacements"; }
  // Returns the result of create, 1 or 0. The earlier pack is destroyed first, so a test may open
  // several in turn. pack_ is cleared before the call so that a refused open can't leave a stale
  // pointer for TearDown to destroy again.
  int open(const fs::path& root) {
    duck_texture_pack_destroy(pack_);
    pack_ = nullptr;
    // error_ has no initial value, and the assertions stream it on failure, so it must hold a
    // terminated string even when create writes nothing.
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

// An absent root is not an error, unlike a root that is a plain file. The first revision is 1,
// which keeps it apart from the 0 returned for a null pack.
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

// When the given folder is itself the replacements folder, its parent becomes the root, and
// config.yaml and dumps are taken from there. The file holds just "x" and still counts, because
// opening goes by names and does not decode.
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
    // "FILE" is a marker for a path known only at run time. The null case also yields an empty
    // string here, so the call below must test c.root again to pass a real null.
    const std::string root = c.root && std::string(c.root) == "FILE" ? (dir_ / "file").string() : "";
    char error[64] = "";
    DuckTexturePack* p = reinterpret_cast<DuckTexturePack*>(error);  // must be cleared
    EXPECT_EQ(duck_texture_pack_create(c.root ? root.c_str() : nullptr, &p, error, sizeof error), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_STREQ(error, c.error);
  }
  // No result address; a short buffer truncates; a missing buffer is fine.
  char error[8] = "";
  // Eight bytes hold seven characters and the terminator, so "texture pack root..." is cut to
  // "texture".
  EXPECT_EQ(duck_texture_pack_create(dir_.c_str(), nullptr, error, sizeof error), 0);
  EXPECT_STREQ(error, "texture");
  DuckTexturePack* p = nullptr;
  // The size of 100 comes with a null buffer: the pointer has to be checked, not just the size.
  EXPECT_EQ(duck_texture_pack_create("", &p, nullptr, 100), 0);
}

// A plain file in place of the replacements folder neither refuses the pack nor adds to the
// ignored count.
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
  // Five files carry valid names but only two key texts, so there are two entries. ambiguous is 2
  // as well: it counts the keys with duplicates, not the three surplus files.
  EXPECT_EQ(i.replacements, 2u);
  EXPECT_EQ(i.ambiguous, 2u);
  EXPECT_EQ(i.ignored, 3u);
  // Notes do not follow path order: texupload-garbage.png sorts before texupload-notes.txt, yet
  // the format note comes first.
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
  // Four 16-bit fields, from the top: offset x, offset y, width, height. For 4, 8, 16, 16 this
  // gives 0x0004000800100010. Textures applied to the same area share one page record, and by_hash
  // then tells them apart.
  const uint64_t packed = (4ull << 48) | (8ull << 32) | (16ull << 16) | 16;
  const DuckTexturePage& page = pack_->page_index[0].at(packed);
  EXPECT_EQ(page.offset_x, 4u);
  EXPECT_EQ(page.apply_height, 16u);
  EXPECT_EQ(page.by_hash.at(0xBB), std::vector<uint64_t>{1});
  EXPECT_EQ(pack_->stems.at(kPage), 1u);
}

TEST_F(DuckTexturePackTest, DeepFoldersAreNotedAndNotEntered) {
  fs::path deep = rep();
  // Builds sixteen nested folders below replacements, the deepest level whose files are still
  // collected.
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
  // Its name is no key, so this file gives no entry of its own; it only serves as a link target
  // inside the pack.
  texfix::write_text(rep() / "in.png", "x");
  fs::create_directories(rep());
  fs::create_symlink(dir_ / "outside" / (kUpload + ".png"), rep() / (kUpload + ".png"));
  // The linked folder contains a validly named upload, so walking into it would show up as an
  // extra entry.
  fs::create_directory_symlink(dir_ / "outside", rep() / "texupload-dir");
  const std::string inner = "texupload-C16-00000000000000CC-64x64-0-0-64x64.png";
  fs::create_symlink(rep() / "in.png", rep() / inner);
  ASSERT_EQ(open(dir_), 1) << error_;
  ASSERT_EQ(pack_->entries.size(), 1u);
  // An accepted link keeps its own path in the entry, since the key is in the link's name and not
  // in that of in.png.
  EXPECT_EQ(pack_->entries[0].path, (rep() / inner).string());
}

// Every file below `root` with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::error_code ec;
    const std::string rel = e.path().lexically_relative(root).string();
    // Links are tested first because status() follows them; a link is recorded by its target text,
    // not by the bytes behind it. Folders get no record, so a comparison covers files and links
    // only.
    if (fs::is_symlink(e.symlink_status(ec))) {
      files[rel] = "-> " + fs::read_symlink(e.path(), ec).string();
    } else if (fs::is_regular_file(e.status(ec))) {
      std::ifstream in(e.path(), std::ios::binary);
      files[rel].assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  return files;
}

// A pack of one good image and one bad file: the bad one is named with
// its reason in the pack's diagnostic, the good one is still preloaded,
// and opening and preloading change no file.
TEST_F(DuckTexturePackTest, BadReplacementFilesAreNamedAndTheRestIsLoaded) {
  const std::string good = "texupload-C16-00000000000000A1-16x16-0-0-16x16.png";
  // Without an extension, because one case uses it as an alias key in config.yaml. Its hash
  // differs from the good one's, so the two never become duplicates.
  const std::string bad = "texupload-C16-00000000000000B2-16x16-0-0-16x16";
  const std::vector<uint8_t> png = texfix::png_bytes(texfix::gradient(64, 64), 64, 64);
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> make;
    std::string note;
    // With 2 and 1 the bad file passes the scan and fails when decoded. With 1 and 0 it is refused
    // on opening, so the preload never meets it and returns 1.
    uint32_t entries, failed;
  } cases[] = {
      {"a truncated PNG",
       [&](const fs::path& root) {
         texfix::write_file(root / "replacements" / (bad + ".png"),
                            std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2));
       },
       "replacement image not loaded: " + bad + ".png: malformed PNG/JPEG texture image payload", 2, 1},
      {"a PNG wider than 8192 pixels",
       [&](const fs::path& root) {
         // One row of 8200 pixels is only 32,800 bytes as RGBA, so the limit on the side is what
         // refuses it, not the file size.
         texfix::write_file(root / "replacements" / (bad + ".png"),
                            texfix::png_bytes(texfix::gradient(8200, 1), 8200, 1));
       },
       "replacement image not loaded: " + bad + ".png: texture image dimensions exceed 8192 pixels per side", 2,
       1},
      {"an empty file",
       [&](const fs::path& root) { texfix::write_file(root / "replacements" / "sub" / (bad + ".png"), {}); },
       "replacement image not loaded: sub/" + bad +
           ".png: cannot read it (empty, over 64 MiB or not a readable file)",
       2, 1},
      {"an alias out of the pack",
       [&](const fs::path& root) { texfix::write_text(root / "config.yaml", "Aliases:\n  " + bad + ": ../outside.png\n"); },
       "unsupported alias path: " + bad + " -> ../outside.png", 1, 0},
      {"a link out of the pack",
       [&](const fs::path& root) { fs::create_symlink(root / "outside.png", root / "replacements" / (bad + ".png")); },
       "replacement link out of the pack refused: " + bad + ".png", 1, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir_ / ("pack" + std::to_string(n++));
    texfix::write_file(root / "replacements" / good, texfix::png_bytes(texfix::gradient(16, 16), 16, 16));
    // A valid image, so the alias and the link to it are refused for where they lead and not for
    // what they contain.
    texfix::write_file(root / "outside.png", png);
    c.make(root);
    const std::map<std::string, std::string> before = tree(root);
    ASSERT_EQ(open(root), 1) << error_;
    TexturePreloadStats st{};
    EXPECT_EQ(duck_texture_pack_preload(pack_, 64u << 20, 2, &st), c.failed ? 0 : 1);
    // Read after the preload, since decode failures add their notes then. Paths in those notes are
    // relative to the replacements folder, hence "sub/" for the empty file.
    EXPECT_STREQ(info().diagnostic, c.note.c_str());
    EXPECT_EQ(pack_->entries.size(), c.entries);
    EXPECT_EQ(st.total, c.entries);
    EXPECT_EQ(st.failed, c.failed);
    EXPECT_EQ(st.preloaded, 1u);
    // The preloaded image is the good one, whole.
    uint64_t number = 0;  // the good image's entry number
    // Decode records are keyed by entry number, which is the position plus one; 0 is no entry. The
    // position varies: "sub/..." sorts before "texupload-...", so in the empty file case the good
    // image is number 2.
    for (size_t i = 0; i < pack_->entries.size(); ++i)
      if (pack_->entries[i].path == (root / "replacements" / good).string()) number = i + 1;
    const auto held = pack_->worker.decodes.find(number);
    ASSERT_NE(held, pack_->worker.decodes.end());
    ASSERT_TRUE(held->second.image);
    EXPECT_EQ(held->second.image->width, 16u);
    EXPECT_EQ(held->second.image->rgba, texfix::gradient(16, 16));
    // Destroyed before the second listing, so that a file written while closing would be noticed
    // too.
    duck_texture_pack_destroy(pack_);
    pack_ = nullptr;
    EXPECT_EQ(tree(root), before);
  }
}

TEST_F(DuckTexturePackTest, NotesStopGrowingButKeepCounting) {
  std::string yaml;
  // Each message takes about 43 characters with its separator, so some 48 of the 200 fill the
  // notes, while ignored goes on to 200.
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
  // The first alias repeats a key that a file already has and is dropped without marking the entry
  // ambiguous. The second makes other.png an entry, though the scan passed it over for its name.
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
  // With no rights on the parent, even looking up "replacements" fails. That must be reported as
  // an error and not taken for a missing folder, which would open as an empty pack.
  fs::permissions(dir_ / "shut", fs::perms::none);
  EXPECT_EQ(open(dir_ / "shut"), 0);
  EXPECT_EQ(std::string(error_).rfind("cannot inspect replacement directory: ", 0), 0u) << error_;
  EXPECT_EQ(pack_, nullptr);
  // Access is restored, or the folder could not be emptied and deleted afterwards. The checks
  // above use EXPECT, so a failure there does not skip this line.
  fs::permissions(dir_ / "shut", fs::perms::owner_all);
}

TEST_F(DuckTexturePackTest, NullGetters) {
  DuckTexturePackInfo i;
  // Filled with ones so that the null and zero checked below can only come from the getter.
  std::memset(&i, 0xFF, sizeof i);
  duck_texture_pack_get_info(nullptr, &i);
  EXPECT_EQ(i.root, nullptr);
  EXPECT_EQ(i.replacements, 0u);
  duck_texture_pack_get_info(nullptr, nullptr);
  DuckTextureConfig c;
  duck_texture_pack_get_config(nullptr, &c);
  // A null pack gives a zeroed config, not the defaults: an open pack without config.yaml reports
  // 16 and true below.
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
