// config.yaml of a DuckStation-layout pack, on files written by the test:
// settings with their caps and spellings, the notes for unusable lines, and
// aliases that name an existing replacement image.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../../runtime/textures/duck_texture_internal.h"
#include "texture_fixtures.h"

namespace {

namespace fs = std::filesystem;

// The two names differ only in their hash digits, AA against BB, so they parse to two separate
// keys: the first is used for an alias, the second for a file on disk.
const char* const kAliasName = "texupload-C16-00000000000000AA-64x64-0-0-64x64";
const char* const kFileName = "texupload-C16-00000000000000BB-64x64-0-0-64x64";

// Runs the config reader on a pack built by hand and copies what it left there into the fixture's
// fields, which the tests then check. Settings carry over from one read to the next, and notes and
// entries pile up, so a test that reads twice has to clear what it checks.
class DuckTextureConfigTest : public texfix::Folder {
 protected:
  void SetUp() override {
    texfix::Folder::SetUp();
    fs::create_directories(dir_ / "replacements" / "sub");
    // One letter is enough for an image here: aliases to this file are accepted below, so reading
    // the config doesn't decode the target.
    texfix::write_text(dir_ / "replacements" / "sub" / "a.png", "x");
    texfix::write_text(dir_ / "replacements" / (std::string(kFileName) + ".png"), "x");
  }

  void read(const std::string& yaml) {
    texfix::write_text(dir_ / "config.yaml", yaml);
    read_file();
  }
  // A pack whose only entry is the file: config.yaml is read as the last
  // step of opening, so the file's key text is already known.
  void read_file() {
    // A new pack for each read, so the three limits start again from the pack's own initial
    // values, while the settings start from config_ as the last read or the test left it.
    DuckTexturePack pack;
    pack.replacements_dir = dir_ / "replacements";
    pack.config = config_;
    DuckTextureKey k;
    // A failed ASSERT returns from this helper only; the calling test still goes on to its own
    // checks.
    ASSERT_EQ(duck_texture_parse_name(kFileName, &k), 1);
    duck_tex::add_entry(pack, k, pack.replacements_dir / (std::string(kFileName) + ".png"));
    duck_tex::read_config(dir_ / "config.yaml", pack);
    config_ = pack.config;
    hash_cache_limit_ = pack.hash_cache_limit;
    snapshot_budget_ = pack.snapshot_budget;
    decode_budget_ = pack.decode_budget;
    // Entry 0 is the file added above, so the loop starts at 1 and collects just the entries that
    // aliases added, in the order they were added.
    for (size_t i = 1; i < pack.entries.size(); ++i)
      entries_.emplace_back(duck_tex::stem(pack.entries[i].key), pack.entries[i].path);
    // The pack joins its notes with "; ". For "a; b" the first pass takes "a" and moves to 3, the
    // second finds no separator, takes "b" up to the size of 4 and moves to 6, which ends the
    // loop. A note with "; " in its own text would come out as two.
    for (size_t at = 0; at < pack.notes.size();) {
      size_t end = pack.notes.find("; ", at);
      if (end == std::string::npos) end = pack.notes.size();
      notes_.push_back(pack.notes.substr(at, end - at));
      at = end + 2;
    }
    // The count covers this read alone but notes_ also holds earlier ones, so notes_ must be empty
    // before each read.
    EXPECT_EQ(pack.ignored_count, notes_.size());
  }

  DuckTextureConfig config_;
  uint64_t hash_cache_limit_ = duck_tex::kHashCacheLimitDefault;
  uint64_t snapshot_budget_ = duck_tex::kByteBudgetMax;
  uint64_t decode_budget_ = duck_tex::kByteBudgetMax;
  std::vector<std::string> notes_;
  std::vector<std::pair<std::string, fs::path>> entries_;
};

using Notes = std::vector<std::string>;

TEST_F(DuckTextureConfigTest, NoFileKeepsTheDefaults) {
  // Called without writing config.yaml first: a missing file is no error and leaves no note.
  read_file();
  EXPECT_TRUE(notes_.empty());
  EXPECT_EQ(config_.DumpTextureWidthThreshold, 16);
  EXPECT_EQ(config_.DumpVRAMWriteHeightThreshold, 128);
  EXPECT_TRUE(config_.DumpVRAMWriteForceAlphaChannel);
  EXPECT_TRUE(config_.ReducePaletteRange);
  EXPECT_FALSE(config_.DumpC16Textures);
  EXPECT_EQ(hash_cache_limit_, 256u);
}

TEST_F(DuckTextureConfigTest, SettingsCapsAndSpellings) {
  // Each line tries one spelling or fault. A # after a space starts a comment, so "7 # seven"
  // reads as 7, while "9#nine" is one value and is refused. The first line's carriage return draws
  // no note.
  read("# a pack\n"
       "MaxVRAMWriteSplits: 1\r\n"
       "DumpTextureWidthThreshold: '8'\n"
       "DumpTextureHeightThreshold: 65536\n"
       "DumpVRAMWriteWidthThreshold: 7 # seven\n"
       "DumpVRAMWriteHeightThreshold: 9#nine\n"
       "DumpC16Textures: Yes\n"
       "ReducePaletteRange: OFF\n"
       "DumpTexturePages: 2\n"
       "DumpFullTexturePages:\n"
       "MaxHashCacheEntries: 10000\n"
       "MaxHashCacheVRAMUsageMB: 32\n"
       "MaxReplacementCacheVRAMUsage: 128\n"
       "MaxVRAMWriteSplits: 3\n"
       "Mystery: 1\n"
       "  ConvertCopiesToWrites: true\n"
       "- item\n"
       "    - nested item\n");
  EXPECT_EQ(config_.MaxVRAMWriteSplits, 3);  // the later line wins
  EXPECT_EQ(config_.DumpTextureWidthThreshold, 8);
  // 65536 is refused, not capped, so the earlier value stays.
  EXPECT_EQ(config_.DumpTextureHeightThreshold, 16);
  EXPECT_EQ(config_.DumpVRAMWriteWidthThreshold, 7);
  EXPECT_EQ(config_.DumpVRAMWriteHeightThreshold, 128);
  EXPECT_TRUE(config_.DumpC16Textures);
  EXPECT_FALSE(config_.ReducePaletteRange);
  EXPECT_FALSE(config_.DumpTexturePages);
  // The line says true, but it is indented outside an alias block and so isn't applied.
  EXPECT_FALSE(config_.ConvertCopiesToWrites);
  // 10000 is cut to the cap of 4096, and no note tells of it.
  EXPECT_EQ(hash_cache_limit_, 4096u);
  // Megabytes become bytes: 32 * 1048576 = 33554432.
  EXPECT_EQ(snapshot_budget_, 33554432u);
  // 128 MB is cut to the cap of 64 MB, 64 * 1048576 = 67108864, again without a note.
  EXPECT_EQ(decode_budget_, 67108864u);
  EXPECT_EQ(notes_, (Notes{"invalid config.yaml integer: DumpTextureHeightThreshold",
                           "invalid config.yaml integer: DumpVRAMWriteHeightThreshold",
                           "invalid config.yaml boolean: DumpTexturePages",
                           "invalid config.yaml boolean: DumpFullTexturePages",
                           "unsupported config.yaml option: Mystery",
                           "unsupported nested config.yaml option: ConvertCopiesToWrites",
                           "unsupported config.yaml syntax", "unsupported config.yaml syntax"}));
}

TEST_F(DuckTextureConfigTest, CacheLimits) {
  read("MaxHashCacheEntries: 0\nMaxHashCacheVRAMUsageMB: 64MB\nMaxReplacementCacheVRAMUsage: 4294967296\n"
       "MaxReplacementCacheVRAMUsage: 1\n");
  EXPECT_EQ(hash_cache_limit_, 0u);
  // "64MB" is refused for its suffix. The budget keeps its initial value, which happens to equal
  // 64 MB, so only the note shows that the line wasn't taken.
  EXPECT_EQ(snapshot_budget_, 67108864u);
  // The refused 4294967296 doesn't block the key: the later line with 1 still sets it, to 1 *
  // 1048576 bytes.
  EXPECT_EQ(decode_budget_, 1048576u);
  EXPECT_EQ(notes_, (Notes{"invalid config.yaml cache limit: MaxHashCacheVRAMUsageMB",
                           "invalid config.yaml cache limit: MaxReplacementCacheVRAMUsage"}));
}

TEST_F(DuckTextureConfigTest, SizeAndLineLimits) {
  // Exactly 1 MiB is read: a setting, a line of 4097 characters that would
  // be a setting once trimmed, and comment lines up to the size.
  const std::string setting = "MaxVRAMWriteSplits: 5";
  // Padded to 4096 characters this line is just short enough to be read, the counterpart of the
  // 4097 above.
  const std::string at_limit = "DumpTextureWidthThreshold: 3";
  std::string padded = "DumpC16Textures: on\n" + setting + std::string(4097 - setting.size(), ' ') + "\n" +
                       at_limit + std::string(4096 - at_limit.size(), ' ') + "\n";
  while (padded.size() < (1u << 20)) padded += '#';
  read(padded);
  EXPECT_TRUE(config_.DumpC16Textures);
  EXPECT_EQ(config_.MaxVRAMWriteSplits, 0);
  EXPECT_EQ(config_.DumpTextureWidthThreshold, 3);
  // Only the padded setting is noted. The closing run of # is far longer than 4096 characters, yet
  // as a comment it passes silently.
  EXPECT_EQ(notes_, (Notes{"oversized config.yaml line"}));

  config_ = {};
  notes_.clear();
  read(padded + "#");
  // One byte over the size drops the whole file, even the setting on its first line.
  EXPECT_FALSE(config_.DumpC16Textures);
  EXPECT_EQ(notes_, (Notes{"config.yaml exceeds 1 MiB"}));

  // A setting on line 100,000 is read; on line 100,001 it is past the line
  // count and not read, which the note says once.
  const struct {
    size_t empty_lines;
    bool read;
    Notes notes;
  } counts[] = {{99999, true, {}}, {100000, false, {"config.yaml has more than 100,000 lines: the rest are not read"}}};
  for (const auto& c : counts) {
    config_ = {};
    notes_.clear();
    read(std::string(c.empty_lines, '\n') + "DumpC16Textures: on\n");
    EXPECT_EQ(config_.DumpC16Textures, c.read) << c.empty_lines;
    EXPECT_EQ(notes_, c.notes) << c.empty_lines;
  }
}

TEST_F(DuckTextureConfigTest, AliasesNameExistingImages) {
  const std::string a = kAliasName;
  texfix::write_text(dir_ / "outside.png", "x");
  // The link's own path lies inside the replacements folder and ends in .png; only following it
  // shows that the image is outside.
  fs::create_symlink(dir_ / "outside.png", dir_ / "replacements" / "link.png");
  // The path is judged before the file is looked for: sub/a.txt doesn't exist either, but is noted
  // as an unsupported path, not as missing. The unindented DumpTexturePages line ends the alias
  // block, so the valid alias after it counts as a nested option.
  read("Aliases:\n"
       "  " + a + ": sub/a.png\n"                  // taken
       "  " + a + ".png: sub/a.png\n"              // same key again: silent
       "  " + std::string(kFileName) + ": sub/a.png\n"  // a file has this key: silent
       "  texupload-C16-00000000000000CC-64x64-0-0-64x64: missing.png\n"
       "  texupload-C16-00000000000000CD-64x64-0-0-64x64: ../outside.png\n"
       "  texupload-C16-00000000000000CE-64x64-0-0-64x64: /etc/a.png\n"
       "  texupload-C16-00000000000000CF-64x64-0-0-64x64: sub/a.txt\n"
       "  texupload-C16-00000000000000D0-64x64-0-0-64x64: link.png\n"
       "  texupload-C16-00000000000000D1-64x64-0-0-64x64: |\n"
       "      sub/a.png\n"
       "  texupload-C16-00000000000000D2-64x64-0-0-64x64: >-\n"
       "  DumpC16Textures: true\n"                 // consumed by the block, not read again
       "  not-a-key: sub/a.png\n"
       "DumpTexturePages: true\n"
       "  texupload-C16-00000000000000D3-64x64-0-0-64x64: sub/a.png\n");
  // Two aliases survive: the plain one, and D1, whose path stands on the deeper line after "|". D2
  // has no deeper line to take its path from.
  EXPECT_EQ(entries_, (std::vector<std::pair<std::string, fs::path>>{
                          {a, dir_ / "replacements" / "sub/a.png"},
                          {"texupload-C16-00000000000000D1-64x64-0-0-64x64", dir_ / "replacements" / "sub/a.png"}}))
      << entries_.size();
  EXPECT_TRUE(config_.DumpTexturePages);
  EXPECT_FALSE(config_.DumpC16Textures);
  // Each refusal names its alias.
  EXPECT_EQ(notes_, (Notes{"alias target missing: texupload-C16-00000000000000CC-64x64-0-0-64x64 -> missing.png",
                           "unsupported alias path: texupload-C16-00000000000000CD-64x64-0-0-64x64 -> ../outside.png",
                           "unsupported alias path: texupload-C16-00000000000000CE-64x64-0-0-64x64 -> /etc/a.png",
                           "unsupported alias path: texupload-C16-00000000000000CF-64x64-0-0-64x64 -> sub/a.txt",
                           "unsupported alias path: texupload-C16-00000000000000D0-64x64-0-0-64x64 -> link.png",
                           "unsupported alias block", "invalid alias key",
                           "unsupported nested config.yaml option: "
                           "texupload-C16-00000000000000D3-64x64-0-0-64x64"}));
}

}  // namespace
