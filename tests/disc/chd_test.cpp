// CHD images made by chdman from synthetic cue sheets must read back exactly
// like the cue sheets they came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../../runtime/disc/chd_file.h"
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

// A map entry whose bytes run past the end of the file is refused at open,
// naming the hunk (nothing of the size it claims is read or allocated); one
// that ends at the last byte opens, and its hunk still decompresses (the
// codec stops at its end). Too short a length opens too: that hunk no
// longer decompresses, and the others still read.
TEST_F(HandMadeChd, LyingHunkLength) {
  const Bytes good = make_chd(raw_, ChdOptions{});
  PS1::ChdFile chd;
  write_file(dir_ / "good.chd", good);
  ASSERT_TRUE(chd.open((dir_ / "good.chd").string())) << chd.error();
  ASSERT_EQ(chd.hunk_count(), 6u);
  uint64_t last = 0;
  uint32_t length = 0;
  ASSERT_TRUE(chd.hunk_extent(5, &last, &length));
  const uint32_t to_end = static_cast<uint32_t>(good.size() - last);  // the map follows the hunks
  const struct {
    uint32_t hunk, length;
    bool opens, reads;
  } cases[] = {{5, 0xFFFFFF, false, false}, {5, to_end + 1, false, false}, {5, to_end, true, true}, {2, 20, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hunk) + ": " + std::to_string(c.length));
    ChdOptions o;
    o.lie_hunk = c.hunk;
    o.lie_length = c.length;
    const Bytes lying = make_chd(raw_, o);
    ASSERT_EQ(lying.size(), good.size());
    ISOReader r;
    ASSERT_EQ(open(lying, r), c.opens) << r.LastError();
    uint8_t s[2352];
    if (!c.opens) {
      EXPECT_EQ(r.LastError(), "CHD hunk 5 of 6 lies beyond the end of the file (bytes " + std::to_string(last) + " to " +
                                   std::to_string(last + c.length) + " of " + std::to_string(good.size()) +
                                   "): the file is cut short or damaged");
      EXPECT_FALSE(r.ReadRawSector(0, s));
      PS1::ChdFile refused;  // and holds no hunk to read
      uint64_t at = 0;
      uint32_t bytes = 0;
      EXPECT_FALSE(refused.open((dir_ / "h.chd").string()));
      EXPECT_FALSE(refused.hunk_extent(0, &at, &bytes));
      continue;
    }
    EXPECT_EQ(r.ReadRawSector(c.hunk * 8 + 1, s), c.reads);
    if (c.reads) {
      EXPECT_EQ(0, std::memcmp(s, &raw_[(c.hunk * 8 + 1) * 2352], 2352));
    }
    ASSERT_TRUE(r.ReadRawSector(9, s));
    EXPECT_EQ(0, std::memcmp(s, &raw_[9 * 2352], 2352));
  }
}

// Where each hunk lies: a copy lies where the hunk it copies does, a hunk
// past the count or a copy of a later hunk lies nowhere, with a reason.
TEST_F(HandMadeChd, HunkExtents) {
  ChdOptions o;
  o.self_refs = {{1, 0}, {3, 4}};
  write_file(dir_ / "e.chd", make_chd(raw_, o));
  PS1::ChdFile chd;
  ASSERT_TRUE(chd.open((dir_ / "e.chd").string())) << chd.error();
  EXPECT_EQ(chd.error(), "");
  uint64_t at[6] = {};
  uint32_t length[6] = {};
  for (uint32_t h : {0u, 1u, 2u, 4u, 5u}) ASSERT_TRUE(chd.hunk_extent(h, &at[h], &length[h])) << h;
  EXPECT_EQ(at[0], 124u + 16 + 89);  // the header, then the track entry and its 89-byte text
  EXPECT_EQ(at[1], at[0]);
  EXPECT_EQ(length[1], length[0]);
  EXPECT_EQ(at[2], at[0] + length[0]);  // hunk 1 takes no bytes
  EXPECT_EQ(at[4], at[2] + length[2]);
  EXPECT_FALSE(chd.hunk_extent(3, &at[3], &length[3]));
  EXPECT_EQ(chd.error(), "CHD hunk refers to itself or a later hunk");
  EXPECT_FALSE(chd.hunk_extent(6, &at[3], &length[3]));
  EXPECT_EQ(chd.error(), "CHD hunk number out of range");
}

}  // namespace
