// CHD images made by chdman from synthetic cue sheets must read back exactly
// like the cue sheets they came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "disc_image_builder.h"
#include "disc/iso_reader.h"
#include "disc/disc_identity.h"
#include "../support/file_contents.h"

using namespace discfix;
using PS1::ISOReader;

namespace {

// Data tracks in Mode 2 Form 1 and in Mode 1 (chdman drops the sync and
// parity of both, and the reader must rebuild them), an audio track with its
// pregap in the file, and an audio track whose pregap is not stored. The
// images are a few hundred sectors long: chdman 0.251 writes unreadable hunk
// maps for images of only a few hunks.
void make_source(const TempDir& dir) {
  const Bytes cooked = build_iso9660(standard_files(), 200);
  write_file(dir / "data.bin", raw_mode2_track(cooked, 0));
  write_file(dir / "mode1.bin", raw_mode1_track(build_iso9660(standard_files(), 240, "MODE1"), 0));
  write_file(dir / "a1.bin", audio_track(150 + 77, 11));
  write_file(dir / "a2.bin", audio_track(61, 12));
  write_text(dir / "disc.cue",
             "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
             "FILE \"a1.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
             "FILE \"a2.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n");
  write_text(dir / "mode1.cue", "FILE \"mode1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
}

class ChdCodec : public ::testing::TestWithParam<const char*> {};

TEST_P(ChdCodec, ReadsBackLikeTheCue) {
  if (!have_chdman()) GTEST_SKIP() << "chdman is not installed";
  TempDir dir;
  make_source(dir);
  for (const char* stem : {"disc", "mode1"}) {
    const auto cue = dir / (std::string(stem) + ".cue");
    const auto chd = dir / (std::string(stem) + ".chd");
    if (!chdman_createcd(cue, chd, GetParam())) {
      if (std::string(GetParam()) == "cdzs") GTEST_SKIP() << "this chdman has no cdzs";
      FAIL() << "chdman createcd failed for " << GetParam();
    }
    ISOReader a, b;
    ASSERT_TRUE(a.Open(cue.string())) << a.LastError();
    ASSERT_TRUE(b.Open(chd.string())) << b.LastError();
    ASSERT_EQ(a.TrackCount(), b.TrackCount()) << stem;
    for (int t = 1; t <= a.TrackCount(); ++t) {
      EXPECT_EQ(a.TrackIsAudio(t), b.TrackIsAudio(t)) << stem << " track " << t;
      EXPECT_EQ(a.TrackStartLBA(t), b.TrackStartLBA(t)) << stem << " track " << t;
      EXPECT_EQ(a.TrackPregapLBA(t), b.TrackPregapLBA(t)) << stem << " track " << t;
    }
    ASSERT_EQ(a.GetSectorCount(), b.GetSectorCount()) << stem;
    EXPECT_EQ(TavrunV4::disc_toc_fingerprint(a), TavrunV4::disc_toc_fingerprint(b));
    uint8_t ra[2352], rb[2352];
    for (uint32_t lba = 0; lba < a.GetSectorCount(); ++lba) {
      ASSERT_TRUE(a.ReadRawSector(lba, ra)) << lba;
      ASSERT_TRUE(b.ReadRawSector(lba, rb)) << stem << " lba " << lba << ": " << GetParam();
      ASSERT_EQ(0, std::memcmp(ra, rb, 2352)) << stem << " lba " << lba << " differs with " << GetParam();
    }
    // User data: Mode 2 at offset 24, Mode 1 at 16 (a raw .bin is always
    // read as Mode 2, so only the CHD finds the Mode 1 volume).
    uint8_t ua[2048];
    ASSERT_TRUE(b.ReadSector(16, ua));
    EXPECT_EQ(0, std::memcmp(ua, "\x01" "CD001", 6)) << stem;
    EXPECT_EQ(b.GetVolumeID(), std::string(stem) == "disc" ? "TAVTEST" : "MODE1");
    PS1::ISOFileEntry e;
    EXPECT_TRUE(b.FindFile("SYSTEM.CNF", &e)) << stem;
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChdCodec, ::testing::Values("none", "cdzl", "cdlz", "cdfl", "cdzs", "cdlz,cdzl,cdfl"));

// Damaged or lying CHDs: each is refused with a reason, without reading or
// allocating what the file claims.
class ChdDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_chdman()) GTEST_SKIP() << "chdman is not installed";
    make_source(dir_);
    ASSERT_TRUE(chdman_createcd(dir_ / "disc.cue", dir_ / "good.chd", "cdzl"));
    good_ = file_bytes(dir_ / "good.chd");
    ASSERT_GT(good_.size(), 200u);
  }
  static void put_be32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  static uint64_t be64(const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | b[at + i];
    return v;
  }
  std::string open_error(const Bytes& b) {
    write_file(dir_ / "bad.chd", b);
    ISOReader r;
    EXPECT_FALSE(r.Open((dir_ / "bad.chd").string()));
    EXPECT_FALSE(r.IsOpen());
    return r.LastError();
  }
  TempDir dir_;
  Bytes good_;
};

TEST_F(ChdDamage, HeaderLies) {
  const struct {
    const char* what;
    size_t at;
    uint32_t value;
    const char* reason;
  } cases[] = {
      {"hunk size 0", 56, 0, "hunk size"},
      {"hunk size 2 GiB", 56, 0x7FFFF800u, "hunk size"},
      {"hunk size not frames", 56, 2448 * 8 + 16, "CD frames"},
      {"version 4", 12, 4, "version"},
      {"unknown codec", 16, 0x41424344u, "codec"},
      {"logical size 4 PiB", 32, 0x00100000u, "more than a CD"},
  };
  for (const auto& c : cases) {
    Bytes b = good_;
    put_be32(b, c.at, c.value);
    if (c.at == 56 && c.value == 2448 * 8 + 16) put_be32(b, 60, 4);  // keep the unit dividing the hunk
    const std::string err = open_error(b);
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.what << ": " << err;
  }
  Bytes magic = good_;
  magic[0] = 'X';
  EXPECT_NE(open_error(magic).find("not a CHD"), std::string::npos);
}

TEST_F(ChdDamage, MapAndHunks) {
  const uint64_t map_off = be64(good_, 40);
  // A flipped bit inside the compressed map fails its CRC (or its code).
  Bytes map = good_;
  map[map_off + 16 + 3] ^= 0x10;
  EXPECT_FALSE(open_error(map).empty());
  // A map length beyond the file.
  Bytes len = good_;
  put_be32(len, map_off, 0x7FFFFFFFu);
  EXPECT_NE(open_error(len).find("longer than the file"), std::string::npos);
  // Cut in the middle: hunks or metadata beyond the end.
  Bytes cut(good_.begin(), good_.begin() + static_cast<long>(good_.size() / 2));
  write_file(dir_ / "cut.chd", cut);
  ISOReader r;
  if (r.Open((dir_ / "cut.chd").string())) {
    uint8_t s[2352];
    bool any_failed = false;
    for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) any_failed |= !r.ReadRawSector(lba, s);
    EXPECT_TRUE(any_failed);
  } else {
    EXPECT_FALSE(r.LastError().empty());
  }
  // Damaged hunk data just before the map (the last hunks): decompression
  // or the hunk CRC catches it, and the reader stays usable for the others.
  Bytes hunk = good_;
  for (size_t i = map_off - 400; i < map_off - 100; ++i) hunk[i] ^= 0x5A;
  write_file(dir_ / "hunk.chd", hunk);
  ISOReader h;
  ASSERT_TRUE(h.Open((dir_ / "hunk.chd").string())) << h.LastError();
  uint8_t s[2352];
  bool any_failed = false;
  for (uint32_t lba = 0; lba < h.GetSectorCount(); ++lba) any_failed |= !h.ReadRawSector(lba, s);
  EXPECT_TRUE(any_failed);
  EXPECT_TRUE(h.ReadRawSector(0, s));
}

TEST_F(ChdDamage, TrackMetadata) {
  // Rewrite the first CHT2 text in place (same length) to lie.
  const std::string key = "TRACK:1 TYPE:MODE2_RAW";
  auto it = std::search(good_.begin(), good_.end(), key.begin(), key.end());
  ASSERT_NE(it, good_.end());
  const size_t at = static_cast<size_t>(it - good_.begin());
  const struct {
    const char* from;
    const char* to;
    const char* reason;
  } cases[] = {
      {"TRACK:1 ", "TRACK:5 ", "out of sequence"},
      {"MODE2_RAW", "MODE9_RAW", "not supported"},
  };
  for (const auto& c : cases) {
    Bytes b = good_;
    const std::string from = c.from, to = c.to;
    auto f = std::search(b.begin() + static_cast<long>(at), b.end(), from.begin(), from.end());
    ASSERT_NE(f, b.end());
    std::copy(to.begin(), to.end(), f);
    const std::string err = open_error(b);
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
  // FRAMES far beyond the hunks.
  Bytes b = good_;
  const std::string frames = "FRAMES:";
  auto f = std::search(b.begin() + static_cast<long>(at), b.end(), frames.begin(), frames.end());
  ASSERT_NE(f, b.end());
  f += 7;
  while (*f >= '0' && *f <= '9') *f++ = '9';
  EXPECT_NE(open_error(b).find("more frames"), std::string::npos);
}

}  // namespace

// CHDs written here without chdman: the zstd CD codec (which chdman 0.251
// lacks), hunk copies, and entries that lie about where their data is.
namespace {

class HandMadeChd : public ::testing::Test {
 protected:
  void SetUp() override {
    raw_ = raw_mode2_track(build_iso9660(standard_files(), 45), 0);
  }
  bool open(const Bytes& chd, ISOReader& r) {
    write_file(dir_ / "h.chd", chd);
    return r.Open((dir_ / "h.chd").string());
  }
  TempDir dir_;
  Bytes raw_;
};

TEST_F(HandMadeChd, CodecsReadBackExactly) {
  for (const char* codec : {"cdzs", "cdzl"}) {
    ChdOptions o;
    o.codec = codec;
    ISOReader r;
    ASSERT_TRUE(open(make_chd(raw_, o), r)) << codec << ": " << r.LastError();
    ASSERT_EQ(r.GetSectorCount(), 45u);
    EXPECT_EQ(r.GetVolumeID(), "TAVTEST");
    uint8_t s[2352];
    for (uint32_t lba = 0; lba < 45; ++lba) {
      ASSERT_TRUE(r.ReadRawSector(lba, s)) << codec << " " << lba;
      ASSERT_EQ(0, std::memcmp(s, &raw_[lba * 2352], 2352)) << codec << " " << lba;
    }
    EXPECT_FALSE(r.ReadRawSector(45, s));
  }
}

TEST_F(HandMadeChd, SelfReferences) {
  // Hunks 0 and 1 hold the (all zero) system area: hunk 1 may copy hunk 0.
  ChdOptions o;
  o.self_refs = {{1, 0}};
  ISOReader r;
  ASSERT_TRUE(open(make_chd(raw_, o), r)) << r.LastError();
  uint8_t s[2352];
  ASSERT_TRUE(r.ReadRawSector(9, s));
  EXPECT_EQ(0, std::memcmp(s, &raw_[1 * 2352], 2352));  // frame 1 of hunk 0
  // A copy of itself or of a later hunk is refused instead of looping.
  for (const auto& ref : {std::pair<uint32_t, uint32_t>{2, 2}, {2, 4}}) {
    ChdOptions bad;
    bad.self_refs = {ref};
    ISOReader b;
    ASSERT_TRUE(open(make_chd(raw_, bad), b));
    EXPECT_FALSE(b.ReadRawSector(16, s));
    EXPECT_TRUE(b.ReadRawSector(0, s));
  }
}

// A map entry that claims 16 MiB for the last hunk is refused when that hunk
// is read (nothing of that size is read or allocated); earlier hunks and a
// later retry of good sectors still work.
TEST_F(HandMadeChd, LyingHunkLength) {
  ChdOptions o;
  o.lie_hunk = 5;
  o.lie_length = 0xFFFFFF;
  ISOReader r;
  ASSERT_TRUE(open(make_chd(raw_, o), r)) << r.LastError();
  uint8_t s[2352];
  EXPECT_FALSE(r.ReadRawSector(44, s));
  ASSERT_TRUE(r.ReadRawSector(17, s));
  EXPECT_EQ(0, std::memcmp(s, &raw_[17 * 2352], 2352));
  // Too short a length: the hunk no longer decompresses.
  o.lie_hunk = 2;
  o.lie_length = 20;
  ISOReader t;
  ASSERT_TRUE(open(make_chd(raw_, o), t));
  EXPECT_FALSE(t.ReadRawSector(16, s));
  EXPECT_TRUE(t.ReadRawSector(0, s));
}

}  // namespace
