#include <gtest/gtest.h>

#include <cstring>

#include "disc_image_builder.h"
#include "disc/iso_reader.h"

using namespace discfix;
using PS1::ISOFileEntry;
using PS1::ISOReader;

namespace {

class Iso9660 : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = standard_files();
    write_file(dir_ / "disc.iso", build_iso9660(files_, 64));
    ASSERT_TRUE(reader_.Open((dir_ / "disc.iso").string()));
  }
  TempDir dir_;
  std::vector<IsoFile> files_;
  ISOReader reader_;
};

TEST_F(Iso9660, FindFileByPath) {
  const struct {
    const char* path;
    bool found;
    const char* name;
  } cases[] = {
      {"SYSTEM.CNF", true, "SYSTEM.CNF"}, {"system.cnf", true, "SYSTEM.CNF"}, {"/SYSTEM.CNF", true, "SYSTEM.CNF"},
      {"\\system.cnf", true, "SYSTEM.CNF"}, {"SYSTEM.CNF;1", false, ""},    {"MOVIE\\INTRO.STR", true, "INTRO.STR"},
      {"movie/intro.str", true, "INTRO.STR"}, {"MOVIE", true, "MOVIE"},     {"A/B/C.DAT", false, ""},
      {"MOVIE/INTRO.STR/X", false, ""},     {"cdrom:SYSTEM.CNF", false, ""}, {"NOPE.BIN", false, ""},
  };
  for (const auto& c : cases) {
    ISOFileEntry e;
    EXPECT_EQ(reader_.FindFile(c.path, &e), c.found) << c.path;
    if (c.found) {
      EXPECT_EQ(e.name, c.name) << c.path;
    }
  }
  ISOFileEntry movie;
  ASSERT_TRUE(reader_.FindFile("MOVIE", &movie));
  EXPECT_TRUE(movie.directory);
  EXPECT_EQ(reader_.GetFileSize("MOVIE/INTRO.STR"), 5000u);
}

TEST_F(Iso9660, ListingsAndReads) {
  const auto root = reader_.ListFiles("");
  ASSERT_EQ(root.size(), 4u);  // three files and MOVIE, without "." and ".."
  EXPECT_EQ(root[0].name, "SYSTEM.CNF");
  EXPECT_TRUE(reader_.ListFiles("SYSTEM.CNF").empty());  // not a folder
  EXPECT_TRUE(reader_.ListFiles("MOVIE/X").empty());
  ASSERT_EQ(reader_.ListFiles("movie").size(), 1u);

  const Bytes& exe = files_[1].data;
  Bytes buf(exe.size() + 100, 0xEE);
  EXPECT_EQ(reader_.ReadFile("SLUS_012.34", buf.data(), buf.size()), exe.size());
  EXPECT_EQ(0, std::memcmp(buf.data(), exe.data(), exe.size()));
  EXPECT_EQ(buf[exe.size()], 0xEE);
  EXPECT_EQ(reader_.ReadFile("SLUS_012.34", buf.data(), 0), 0u);
  EXPECT_EQ(reader_.ReadFile("SLUS_012.34", buf.data(), 10), 10u);
  EXPECT_EQ(reader_.ReadFile("SLUS_012.34", nullptr, 10), 0u);
}

// Records continue in the next sector after the zero padding at the end of
// a sector; a zero length byte at the start of a sector ends the listing.
TEST(Iso9660Dir, ListingSpansSectors) {
  TempDir dir;
  std::vector<IsoFile> files;
  for (int i = 0; i < 80; ++i) files.push_back({"", "FILE" + std::to_string(i) + ".DAT", text_bytes("x")});
  const Bytes img = build_iso9660(files, 128);
  write_file(dir / "many.iso", img);
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "many.iso").string()));
  ASSERT_GT(r.GetRootDirectory() >> 32, 2048u);
  EXPECT_EQ(r.ListFiles("").size(), 80u);
  ISOFileEntry e;
  EXPECT_TRUE(r.FindFile("file79.dat", &e));

  // Only the first sector is listed when the second starts with zero.
  Bytes cut = img;
  std::memset(&cut[21 * 2048], 0, 2048);
  write_file(dir / "cut.iso", cut);
  ISOReader c;
  ASSERT_TRUE(c.Open((dir / "cut.iso").string()));
  const size_t n = c.ListFiles("").size();
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, 80u);
}

// Sizes from the disc are not trusted: a root extent claiming gigabytes, or
// reaching past the disc, lists nothing instead of allocating it.
TEST(Iso9660Dir, HostileExtentSizes) {
  TempDir dir;
  Bytes img = build_iso9660(standard_files(), 64);
  const struct {
    uint32_t lba, size;
  } cases[] = {{20, 0xFFFFF000u}, {20, PS1::kIsoMaxDirectoryBytes + 1}, {60, 20 * 2048}, {0xFFFFFFF0u, 2048}};
  for (const auto& c : cases) {
    Bytes b = img;
    uint8_t* root = &b[16 * 2048 + 156];
    for (int i = 0; i < 4; ++i) {
      root[2 + i] = static_cast<uint8_t>(c.lba >> (8 * i));
      root[10 + i] = static_cast<uint8_t>(c.size >> (8 * i));
    }
    write_file(dir / "h.iso", b);
    ISOReader r;
    ASSERT_TRUE(r.Open((dir / "h.iso").string()));
    EXPECT_TRUE(r.ListFiles("").empty()) << c.size;
    ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF", &e));
  }
}

// An image cut short: a record whose extent reaches past the end is not
// listed (nothing would read that file whole), the others are.
TEST(Iso9660Dir, AnExtentPastTheImageIsNotListed) {
  TempDir dir;
  const Bytes img = build_iso9660({{"", "A.DAT", text_bytes("a")}, {"", "BIG.DAT", Bytes(5000, 7)}}, 24);
  write_file(dir / "whole.iso", img);
  ISOReader whole;
  ASSERT_TRUE(whole.Open((dir / "whole.iso").string()));
  ISOFileEntry last{};
  size_t listed = 0;
  for (const ISOFileEntry& e : whole.ListFiles("")) {
    ++listed;
    if (!e.directory && e.lba > last.lba) last = e;
  }
  ASSERT_GT(last.size, 2048u) << "the last file must span sectors";
  const Bytes cut(img.begin(), img.begin() + (last.lba + 1) * 2048);  // its first sector only
  write_file(dir / "cut.iso", cut);
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "cut.iso").string()));
  EXPECT_EQ(r.ListFiles("").size(), listed - 1);
  ISOFileEntry e;
  EXPECT_FALSE(r.FindFile(last.name, &e));
  std::vector<uint8_t> buf(last.size);
  EXPECT_EQ(r.ReadFile(last.name, buf.data(), buf.size()), 0u);
}

TEST(Iso9660Dir, NoVolume) {
  TempDir dir;
  write_file(dir / "blank.iso", Bytes(64 * 2048, 0));
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "blank.iso").string()));
  EXPECT_EQ(r.GetVolumeID(), "");
  EXPECT_EQ(r.GetRootDirectory(), 0u);
  EXPECT_TRUE(r.ListFiles("").empty());
  ISOFileEntry e;
  EXPECT_FALSE(r.FindFile("SYSTEM.CNF", &e));
}

TEST(Iso9660Dir, DirectoryRecords) {
  uint8_t rec[64] = {};
  rec[0] = 40;
  rec[2] = 22;
  rec[10] = 0x10;
  rec[25] = 2;
  rec[32] = 6;
  std::memcpy(rec + 33, "AB.C;1", 6);
  ISOFileEntry e;
  ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, &e));
  EXPECT_EQ(e.name, "AB.C");
  EXPECT_EQ(e.lba, 22u);
  EXPECT_EQ(e.size, 16u);
  EXPECT_TRUE(e.directory);
  rec[32] = 1;
  rec[33] = 1;
  ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, &e));
  EXPECT_EQ(e.name, "..");
  rec[32] = 0;
  EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec, &e));
  rec[0] = 32;
  EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec, &e));
  // An identifier longer than its record is cut at the record's end.
  rec[0] = 36;
  rec[32] = 200;
  std::memcpy(rec + 33, "XYZW", 4);
  ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec, &e));
  EXPECT_EQ(e.name, "XYZ");
}

}  // namespace
