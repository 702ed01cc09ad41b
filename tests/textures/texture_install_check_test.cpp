// The installer check on folder trees made by the test: where the pack is
// found, which packs are meant for the game, and each refusal's text.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "texture_fixtures.h"
#include "textures/gpu_hd_textures.h"

namespace {

namespace fs = std::filesystem;

// The tests match this spelling against "ABCD-12345", "abcd12345" and "ABCD 123 45", so case and
// punctuation must not count; the messages repeat it as written here.
constexpr const char* kGame = "abcd_123.45";
// A 64 x 32 texel 15-bit texture.
constexpr const char* kImage = "texupload-C16-00000000000000AA-64x32-0-0-64x32.png";
// Differs from kImage in the hash alone: a second key of the same texel size, which can lie beside
// the first without a clash.
constexpr const char* kOther = "texupload-C16-00000000000000BB-64x32-0-0-64x32.png";

class TextureInstallCheck : public texfix::Folder {
 protected:
  // A pack folder with one image of w x h pixels.
  fs::path pack(const fs::path& at, int w = 256, int h = 128, const char* file = kImage) {
    // The default 256 x 128 is 4 times the 64 x 32 texels in the name on both axes. Parent folders
    // are made on the way, so `at` need not exist yet.
    texfix::write_png(at / "replacements" / file, w, h);
    return at;
  }
  int check(const fs::path& folder, size_t path_room = 4096) {
    // Filled with 'x', not zeros, so an empty path_ after a refusal shows that the check itself
    // wrote the terminator.
    std::vector<char> out(path_room + 1, 'x');
    char status[1024] = "";
    // An empty path goes in as a null pointer, which is how the "no folder" case says that nothing
    // was chosen.
    const int r = gpu_hd_textures_validate_install(folder.empty() ? nullptr : folder.c_str(), kGame, out.data(),
                                                   path_room, status, sizeof status);
    path_ = out.data();
    status_ = status;
    return r;
  }
  // What the latest check() call reported; the next call overwrites both.
  std::string path_, status_;
};

// Also the mark of success in both tables: a case with this status expects a return of 1, all
// others 0.
const std::string kInstalled =
    "Installed - 1 validated images; target abcd_123.45. Asset coverage depends on the pack.";
const std::string kNoTarget =
    "Not installed - Incompatible or unidentified pack: no target for abcd_123.45. Select a matching game-ID "
    "folder or a pack declaring game_ids in texture-pack.toml.";

// Depth counts from the chosen folder: a pack at a/b/c/ABCD-12345 is still found, while one a
// level deeper ends in kNoTarget, as if it were not there.
TEST_F(TextureInstallCheck, WhereThePackIsFound) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> make;  // builds the tree; the folder to choose
    std::string pack;                               // the pack found, relative to the test folder
    std::string status;
  } cases[] = {
      {"the pack itself", [&](const fs::path& d) { return pack(d / "ABCD-12345"); }, "ABCD-12345", kInstalled},
      {"its replacements folder", [&](const fs::path& d) { return pack(d / "ABCD-12345") / "replacements"; },
       "ABCD-12345", kInstalled},
      {"a parent", [&](const fs::path& d) { pack(d / "ABCD-12345"); return d; }, "ABCD-12345", kInstalled},
      {"depth 3", [&](const fs::path& d) { pack(d / "a/b/c/ABCD-12345"); return d; }, "a/b/c/ABCD-12345",
       kInstalled},
      {"depth 4", [&](const fs::path& d) { pack(d / "a/b/c/d/ABCD-12345"); return d; }, "", kNoTarget},
      {"declared by texture-pack.toml",
       [&](const fs::path& d) {
         // The folder name "any" identifies nothing, so the match must come from the file, and the
         // second of its two ids is enough.
         texfix::write_text(d / "any/texture-pack.toml", "game_ids = [\"XYZ\", \"ABCD 123 45\"]\n");
         pack(d / "any");
         return d;
       },
       "any", kInstalled},
      {"a toml that names another game",
       [&](const fs::path& d) {
         // The folder name alone would match, but the ids declared in the file take precedence
         // over it.
         texfix::write_text(d / "ABCD-12345/texture-pack.toml", "game_ids = [\"XYZ\"]\n");
         return pack(d / "ABCD-12345");
       },
       "", kNoTarget},
      {"two packs",
       [&](const fs::path& d) {
         // The two packs differ in depth and spelling, yet neither is preferred: the choice is
         // left to the player and no path is given.
         pack(d / "ABCD-12345");
         pack(d / "more/abcd12345");
         return d;
       },
       "", "Not installed - Several compatible packs found; select the desired pack folder."},
      {"no folder", [&](const fs::path&) { return fs::path(); }, "", "No texture pack installed"},
      {"a missing folder", [&](const fs::path& d) { return d / "absent"; }, "",
       "No texture pack installed - selected folder is missing."},
      {"no images", [&](const fs::path& d) {
         fs::create_directories(d / "ABCD-12345/replacements");
         return d / "ABCD-12345";
       }, "", "No texture pack installed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own for each case, so that one case's packs never turn up in another's
    // search.
    const fs::path d = dir_ / std::to_string(n++);
    fs::create_directories(d);
    const fs::path chosen = c.make(d);
    EXPECT_EQ(check(chosen), c.status == kInstalled ? 1 : 0);
    EXPECT_EQ(status_, c.status);
    // The path is that of the pack, not of the folder chosen: choosing ABCD-12345/replacements or
    // a parent still gives ABCD-12345.
    EXPECT_EQ(path_, c.pack.empty() ? "" : fs::absolute(d / c.pack).lexically_normal().string());
  }
}

// Each case starts from a pack that would be accepted and is chosen directly, so what `make` adds
// is the sole cause of the result. In "another scale", 256 x 96 for 64 x 32 texels is 4 times
// across but 3 times down.
TEST_F(TextureInstallCheck, EachRefusalGivesItsReason) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // adds to a good pack
    // A prefix because some messages go on with details that the test does not fix, such as the
    // reason after "Invalid image".
    std::string status;                          // a prefix
  } cases[] = {
      {"a zero-byte image", [](const fs::path& p) { texfix::write_text(p / "replacements" / kOther, ""); },
       "Not installed - Replacement image exceeds installer limits."},
      {"another scale", [&](const fs::path& p) { pack(p, 256, 96, kOther); },
       std::string("Not installed - Replacement image has an incompatible scale: ") + kOther},
      {"a name that is no key", [](const fs::path& p) { texfix::write_png(p / "replacements/hello.png", 4, 4); },
       "Not installed - Invalid replacement filename: hello.png"},
      {"an undecodable image",
       [](const fs::path& p) { texfix::write_text(p / "replacements" / kOther, "not a PNG at all"); },
       std::string("Not installed - Invalid image ") + kOther + ": "},
      {"the same key twice",
       [](const fs::path& p) {
         // The key comes from the file name, not its folder, so a copy in a subfolder clashes with
         // the first image.
         texfix::write_png(p / "replacements/sub" / kImage, 64, 32);
       },
       "Not installed - Ambiguous replacement names."},
      {"a linked image",
       [](const fs::path& p) {
         // The link leads to a good image under an unused key, so the link itself is what gets
         // refused.
         fs::create_symlink(p / "replacements" / kImage, p / "replacements" / kOther);
       },
       "Not installed - Linked replacement files are not supported."},
      {"an alias",
       [](const fs::path& p) {
         // The alias gives a second key to the one image file: two replacements against one image.
         texfix::write_text(p / "config.yaml",
                            std::string("Aliases:\n  texupload-C16-00000000000000CC-64x32-0-0-64x32: ") + kImage +
                                "\n");
       },
       "Not installed - Incomplete or aliased pack: replacement/image counts differ."},
      {"a toml without game_ids", [](const fs::path& p) { texfix::write_text(p / "texture-pack.toml", "x = 1\n"); },
       "Not installed - "},
      {"files that are no images",
       [](const fs::path& p) {
         // Neither file is counted or decoded as an image, so the status still says 1 validated
         // image.
         texfix::write_text(p / "replacements/readme.txt", "hello");
         texfix::write_text(p / "replacements/picture.dds", "x");
       },
       kInstalled},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = pack(dir_ / std::to_string(n++) / "ABCD-12345");
    c.make(p);
    EXPECT_EQ(check(p), c.status == kInstalled ? 1 : 0);
    // Searching backwards from position 0 can match only there, so this tests for a prefix.
    EXPECT_EQ(status_.rfind(c.status, 0), 0u) << status_;
    if (c.status != kInstalled) { EXPECT_EQ(path_, ""); }
  }
  // The path must fit its buffer with the terminator.
  const fs::path p = pack(dir_ / "fit" / "ABCD-12345");
  // The length without the terminator: a path of 40 characters is refused with room for 40 and
  // accepted with 41.
  const size_t len = fs::absolute(p).string().size();
  EXPECT_EQ(check(p, len), 0);
  EXPECT_EQ(status_, "Not installed - Selected path is too long.");
  EXPECT_EQ(check(p, len + 1), 1);
  EXPECT_EQ(path_, fs::absolute(p).string());
}

// One file more than the limit, and no pack among them: the status must say that the search was
// cut short, not that no pack matches.
TEST_F(TextureInstallCheck, TheSearchStopsAt4096Entries) {
  for (int i = 0; i < 4097; ++i) texfix::write_text(dir_ / "many" / std::to_string(i), "");
  EXPECT_EQ(check(dir_), 0);
  EXPECT_EQ(status_, "Not installed - Folder scan limit reached; select the pack folder itself.");
}

}  // namespace
