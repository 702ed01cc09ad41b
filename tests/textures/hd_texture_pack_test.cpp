// The Beetle-layout pack: the key grammar, the two hashes, and opening
// folders made by the test (layouts, refusals, labels, ambiguity, identity).
#include "textures/hd_texture_pack.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "base/crc32.h"
#include "texture_fixtures.h"

namespace {

namespace fs = std::filesystem;

// A key is two hex numbers of one to eight digits joined by a single dash, in either letter case.
// Only the second may instead be the word index, which yields the same value as ffffffff.
TEST(HdTextureKeys, TheKeyGrammar) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t tex, pal;
  };
  const Case cases[] = {
      {"0-0", true, 0, 0},
      {"ffffffff-FFFFFFFF", true, 0xFFFFFFFF, 0xFFFFFFFF},
      {"0000000a-000000B", true, 0xA, 0xB},
      {"ABCDEF01-Index", true, 0xABCDEF01, kHdPaletteIndex},
      {"abcdef01-ffffffff", true, 0xABCDEF01, kHdPaletteIndex},
      {"123456789-0", false, 0, 0},  // nine digits
      {"-1", false, 0, 0},
      {"1-", false, 0, 0},
      {"1-2-3", false, 0, 0},
      {"0x1-2", false, 0, 0},
      {"1_2", false, 0, 0},
      {" 1-2", false, 0, 0},
      {"", false, 0, 0},
      {"index-1", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both outputs start at 7, which no case expects, so an accepted 0-0 passes only if the parser
    // really wrote the zeros.
    uint32_t t = 7, p = 7;
    ASSERT_EQ(hd_texture_parse_key_text(c.text, &t, &p), c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(t, c.tex);
      EXPECT_EQ(p, c.pal);
    }
  }
}

// The word 0x0201 must hash like the bytes 01 02, whatever the host's byte order. Null words or a
// count of 0 give 0.
TEST(HdTextureKeys, TheWordCrcReadsLowBytesFirst) {
  const uint16_t word = 0x0201;
  const uint8_t bytes[2] = {0x01, 0x02};
  EXPECT_EQ(hd_texture_crc32_words_le(&word, 1), crc32_compute(bytes, 2));
  EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 3), 0u);
  EXPECT_EQ(hd_texture_crc32_words_le(&word, 0), 0u);
}

TEST(HdTextureKeys, ThePaletteWrapsWithinItsRow) {
  // 1024 columns by 512 rows. Neighbouring words differ by 7, so a window shifted by one column
  // reads other values.
  std::vector<uint16_t> vram(524288);
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 7 + 3);
  // 4-bit palette at column 1020 of row 5: columns 1020-1023 then 0-11.
  uint16_t expect[16];
  // The mask wraps the column alone: i = 3 reads index 6143, the end of row 5, and i = 4 reads
  // 5120, the start of the same row, not 6144 in row 6.
  for (int i = 0; i < 16; ++i) expect[i] = vram[5 * 1024 + ((1020 + i) & 1023)];
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 5, 0), hd_texture_crc32_words_le(expect, 16));
  // Row 517 is row 5.
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 517, 0), hd_texture_crc32_words_le(expect, 16));
  // An 8-bit palette has 256 words: from column 900 that is 124 words up to column 1023, then
  // columns 0 to 131.
  uint16_t expect8[256];
  for (int i = 0; i < 256; ++i) expect8[i] = vram[9 * 1024 + ((900 + i) & 1023)];
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 900, 9, 1), hd_texture_crc32_words_le(expect8, 256));
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 0, 0, 2), 0u);
  // One word short of full VRAM gives 0, although the 16 palette words asked for would fit.
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), 524287, 0, 0, 0), 0u);
}

class HdTexturePackOpen : public texfix::Folder {
 protected:
  // pack_ is cleared before the create call, so after a refusal TearDown does not destroy the old
  // pack a second time. The x spoils a message left by an earlier call, which therefore cannot
  // pass for the new one.
  int open(const fs::path& root) {
    hd_texture_pack_destroy(pack_);
    pack_ = nullptr;
    error_[0] = 'x';
    return hd_texture_pack_create(root.string().c_str(), &pack_, error_, sizeof error_);
  }
  void TearDown() override {
    hd_texture_pack_destroy(pack_);
    texfix::Folder::TearDown();
  }
  HdTexturePack* pack_ = nullptr;
  char error_[256] = {};
};

TEST_F(HdTexturePackOpen, FoldersThatAreNotPacksAreRefusedByName) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // relative paths; a trailing '/' makes a folder
    const char* message;
  };
  // Hashes.ini decides which rule applies: without it a lone replacement folder is no pack at all,
  // with it the number of such folders is judged. The third case also needs the folder suffix to
  // match in either letter case, or only one folder would count.
  const std::vector<Case> cases = {
      {"empty folder", {}, "no numeric PNGs or Hashes.ini + replacement directory found"},
      {"one replacement folder, no Hashes.ini", {"a-texture-replacements/1-2.png"},
       "no numeric PNGs or Hashes.ini + replacement directory found"},
      {"Hashes.ini and two replacement folders",
       {"Hashes.ini", "a-texture-replacements/1-2.png", "B-Texture-Replacements/1-3.png"},
       "pack root must contain exactly one *-texture-replacements directory"},
      {"Hashes.ini and none", {"Hashes.ini", "other/1-2.png"},
       "pack root must contain exactly one *-texture-replacements directory"},
      {"replacement folder without numeric PNGs", {"Hashes.ini", "x-texture-replacements/notakey.png"},
       "replacement directory has no numeric PNGs"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = dir_ / std::to_string(n++);
    fs::create_directories(root);
    for (const std::string& f : c.files) {
      // Names ending in .png get a real 1 x 1 image. Anything else, Hashes.ini included, becomes
      // an empty file, so its presence alone decides these cases.
      if (f.size() > 4 && f.substr(f.size() - 4) == ".png") texfix::write_png(root / f, 1, 1);
      else texfix::write_text(root / f, "");
    }
    EXPECT_EQ(open(root), 0);
    EXPECT_STREQ(error_, c.message);
    EXPECT_EQ(pack_, nullptr);
  }
  EXPECT_EQ(open(dir_ / "missing"), 0);
  EXPECT_STREQ(error_, "HD asset root is not a directory");
  HdTexturePack* p = nullptr;
  EXPECT_EQ(hd_texture_pack_create(dir_.string().c_str(), nullptr, error_, sizeof error_), 0);
  EXPECT_STREQ(error_, "out_pack is null");
  unsetenv("TAVRUN_HD_TEXTURE_ROOT");
  EXPECT_EQ(hd_texture_pack_create(nullptr, &p, error_, sizeof error_), 0);
  EXPECT_STREQ(error_, "HD asset root is unset (TAVRUN_HD_TEXTURE_ROOT)");
  // A short buffer takes the message cut, never more.
  char tiny[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(hd_texture_pack_create((dir_ / "missing").string().c_str(), &p, tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "HD a");
}

TEST_F(HdTexturePackOpen, TheEnvironmentNamesTheRootWhenNoneIsGiven) {
  texfix::write_png(dir_ / "1-2.png", 1, 1);
  setenv("TAVRUN_HD_TEXTURE_ROOT", dir_.string().c_str(), 1);
  ASSERT_EQ(hd_texture_pack_create("", &pack_, error_, sizeof error_), 1) << error_;
  // The variable matters only during the create call: the open pack still answers once it is
  // unset.
  unsetenv("TAVRUN_HD_TEXTURE_ROOT");
  EXPECT_EQ(hd_texture_pack_has_texture(pack_, 1), 1);
}

TEST_F(HdTexturePackOpen, NumericPngsIndexedWithLabelsAndAmbiguity) {
  const fs::path root = dir_ / "game";
  const fs::path rep = root / "vellum-texture-replacements";
  // Two labels remain: the second 1-2 replaces the first, zz is not hex, and 4-5 has no text.
  // Spaces around the label are dropped.
  texfix::write_text(root / "Hashes.ini",
                     "[Textures]\r\n# comment\n1-2 = first\n1-2=second\nnot a line\nzz-1 = bad key\n"
                     "3-index = palette free \n4-5 =\n");
  texfix::write_png(rep / "00000001-00000002.png", 2, 2);
  texfix::write_png(rep / "3-INDEX.png", 2, 2);
  texfix::write_png(rep / "abcdef01-index.png", 1, 1);
  texfix::write_png(rep / "ABCDEF01-ffffffff.PNG", 1, 1);  // the same key: ambiguous
  texfix::write_png(rep / "1-2.jpg", 1, 1);                // not a PNG name
  texfix::write_png(rep / ".png", 1, 1);
  texfix::write_text(rep / "readme.txt", "");
  ASSERT_EQ(open(root), 1) << error_;
  HdTexturePackInfo info;
  hd_texture_pack_get_info(pack_, &info);
  // Four names parse as keys, .PNG included. Two of them share one key, which leaves 2
  // replacements and 1 ambiguous key.
  EXPECT_EQ(info.png_files, 4u);
  EXPECT_EQ(info.replacements, 2u);
  EXPECT_EQ(info.ambiguous, 1u);
  EXPECT_EQ(info.hash_labels, 2u);  // 1-2 and 3-index
  EXPECT_EQ(std::string(info.replacement_dir), rep.string());
  HdTextureLookup look;
  ASSERT_EQ(hd_texture_pack_lookup(pack_, 1, 2, &look), 1);
  EXPECT_STREQ(look.label, "second");
  EXPECT_EQ(fs::path(look.path).filename(), "00000001-00000002.png");
  ASSERT_EQ(hd_texture_pack_lookup(pack_, 3, kHdPaletteIndex, &look), 1);
  EXPECT_STREQ(look.label, "palette free");
  // Lookup answers 1 for a single file, 2 for a key that several files claim, 0 for an unknown key
  // and -1 for a null pack. With 2 there is no path, yet has_texture still says 1.
  EXPECT_EQ(hd_texture_pack_lookup(pack_, 0xABCDEF01, kHdPaletteIndex, &look), 2);
  EXPECT_EQ(look.path, nullptr);
  EXPECT_EQ(hd_texture_pack_has_texture(pack_, 0xABCDEF01), 1);
  EXPECT_EQ(hd_texture_pack_lookup(pack_, 9, 9, &look), 0);
  EXPECT_EQ(hd_texture_pack_lookup(nullptr, 1, 2, &look), -1);
}

TEST_F(HdTexturePackOpen, PngsInTheRootNeedNoHashesIniAndTakeTheParentsLabels) {
  texfix::write_text(dir_ / "Hashes.ini", "a-b = from the parent\n");
  texfix::write_png(dir_ / "pack" / "a-b.png", 1, 1);
  ASSERT_EQ(open(dir_ / "pack"), 1) << error_;
  HdTextureLookup look;
  ASSERT_EQ(hd_texture_pack_lookup(pack_, 0xA, 0xB, &look), 1);
  EXPECT_STREQ(look.label, "from the parent");
}

TEST_F(HdTexturePackOpen, TheIdentityIsTheFnvOfTheSortedKeys) {
  texfix::write_png(dir_ / "a" / "1-2.png", 1, 1);
  texfix::write_png(dir_ / "a" / "3-0.png", 1, 1);
  ASSERT_EQ(open(dir_ / "a"), 1);
  // Worked by hand from the rule: FNV-1a over keys 0x0000000100000002 and
  // 0x0000000300000000, low byte first, in ascending order.
  uint32_t v = 0x811C9DC5u;
  // The texture is the high half of the key and the palette the low half, so the first byte mixed
  // in for 1-2 is 02. Each store into v cuts the product to 32 bits.
  for (uint64_t k : {0x0000000100000002ull, 0x0000000300000000ull})
    for (int b = 0; b < 8; ++b) v = (v ^ ((k >> (8 * b)) & 0xFF)) * 16777619u;
  const uint32_t first = hd_texture_pack_identity(pack_);
  EXPECT_EQ(first, v);
  // The same two keys as in folder a, one spelled with leading zeros: the spelling of a file name
  // does not enter the identity.
  texfix::write_png(dir_ / "b" / "00000001-00000002.png", 1, 1);
  texfix::write_png(dir_ / "b" / "3-0.png", 1, 1);
  ASSERT_EQ(open(dir_ / "b"), 1);
  EXPECT_EQ(hd_texture_pack_identity(pack_), first);
  texfix::write_png(dir_ / "c" / "1-2.png", 1, 1);
  ASSERT_EQ(open(dir_ / "c"), 1);
  EXPECT_NE(hd_texture_pack_identity(pack_), first);
}

TEST_F(HdTexturePackOpen, ALinkOutOfThePackIsNotAnImage) {
  texfix::write_png(dir_ / "outside" / "5-6.png", 1, 1);
  texfix::write_png(dir_ / "pack" / "1-2.png", 1, 1);
  fs::create_symlink(dir_ / "outside" / "5-6.png", dir_ / "pack" / "5-6.png");
  fs::create_symlink(dir_ / "pack" / "1-2.png", dir_ / "pack" / "7-8.png");  // stays inside
  ASSERT_EQ(open(dir_ / "pack"), 1) << error_;
  // The link's target decides whether it counts, but the link's own name gives the key: 7-8 is
  // found although it points at 1-2.
  EXPECT_EQ(hd_texture_pack_has_texture(pack_, 5), 0);
  EXPECT_EQ(hd_texture_pack_has_texture(pack_, 7), 1);
}

TEST_F(HdTexturePackOpen, AnOversizedHashesIniGivesNoLabels) {
  std::string big = "1-2 = label\n";
  // One byte over 1 MiB, with a good label on the first line. Reading only up to the limit would
  // still give 1 label, so the expected 0 means the whole file is passed over.
  big.resize((1u << 20) + 1, '#');
  texfix::write_text(dir_ / "Hashes.ini", big);
  texfix::write_png(dir_ / "1-2.png", 1, 1);
  ASSERT_EQ(open(dir_), 1) << error_;
  HdTexturePackInfo info;
  hd_texture_pack_get_info(pack_, &info);
  EXPECT_EQ(info.hash_labels, 0u);
}

}  // namespace
