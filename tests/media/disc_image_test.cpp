// Disc images from the builder, opened with the runtime's disc reader and
// cue parser, and their raw sectors checked against the CD standard with
// code of this test only: the EDC as a bitwise CRC, the P and Q parity as
// Reed-Solomon syndromes over GF(2^8).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "cd_image.h"
#include "disc/cue_sheet.h"
#include "disc/iso_reader.h"
#include <cstdlib>

namespace {

using tavmedia::Bytes;

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 31 + seed * 7 + (i >> 11)) & 0xFF);
  return b;
}

uint32_t edc_bitwise(const uint8_t* p, size_t n) {
  uint32_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xD8018001u : 0);
  }
  return c;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1.
uint8_t gf_mul2(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0)); }

// A codeword c[0..n-1] (parity last) of the CD's RS codes has both
// syndromes zero: sum c_k = 0 and sum c_k alpha^(n-1-k) = 0 (Horner).
bool syndromes_zero(const std::vector<uint8_t>& c) {
  uint8_t s0 = 0, s1 = 0;
  for (uint8_t v : c) {
    s0 ^= v;
    s1 = static_cast<uint8_t>(gf_mul2(s1) ^ v);
  }
  return s0 == 0 && s1 == 0;
}

// P: 86 columns of 26 bytes over bytes 12.. of the sector (24 data rows,
// then the two parity rows); Q: 52 diagonals of 43 bytes plus 2 parity.
// Form 1 parity is computed with the 4 header bytes taken as zero.
bool ecc_ok(const uint8_t* raw) {
  uint8_t s[2340];
  std::memcpy(s, raw + 12, sizeof s);
  std::memset(s, 0, 4);
  for (int m = 0; m < 86; ++m) {
    std::vector<uint8_t> c;
    for (int k = 0; k < 26; ++k) c.push_back(s[m + 86 * k]);
    if (!syndromes_zero(c)) return false;
  }
  for (int m = 0; m < 52; ++m) {
    std::vector<uint8_t> c;
    for (int k = 0; k < 43; ++k) c.push_back(s[((m >> 1) * 86 + (m & 1) + 88 * k) % 2236]);
    c.push_back(s[2236 + m]);
    c.push_back(s[2236 + 52 + m]);
    if (!syndromes_zero(c)) return false;
  }
  return true;
}

// A temp folder removed with its contents.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string t = (std::filesystem::temp_directory_path() / "media_disc.XXXXXX").string();
    if (mkdtemp(t.data())) path = t;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

tavmedia::DiscSpec sample_spec() {
  tavmedia::DiscSpec layout;
  layout.volume_id = "TAVTEST";
  layout.bin_name = "t.bin";
  tavmedia::DiscFile cnf{"SYSTEM.CNF", tavmedia::form1_sectors(Bytes{'B', 'O', 'O', 'T'}), 4, false};
  tavmedia::DiscFile big{"DATA.BIN", tavmedia::form1_sectors(pattern(5000, 3)), 5000, false};
  tavmedia::DiscFile stream{"MOVIE.STR", {}, 0, true};
  for (int i = 0; i < 3; ++i) {
    tavmedia::Mode2Sector s;
    s.file = 1;
    s.channel = uint8_t(i);
    s.submode = tavmedia::kSubRealTime | tavmedia::kSubForm2 | tavmedia::kSubAudio;
    s.coding = 1;
    s.user = pattern(tavmedia::kForm2User, 10 + i);
    stream.sectors.push_back(s);
  }
  layout.files = {cnf, big, stream};
  layout.audio = pattern(2352 * 10 + 100, 99);
  return layout;
}

class DiscImage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path.empty());
    img_ = tavmedia::build_disc(sample_spec());
    cue_ = dir_.path / "t.cue";
    std::ofstream(dir_.path / "t.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(img_.bin.data()), static_cast<std::streamsize>(img_.bin.size()));
    std::ofstream(cue_) << img_.cue;
  }
  const uint8_t* raw(uint32_t lba) const { return &img_.bin[size_t{lba} * 2352]; }

  TempFolder dir_;
  tavmedia::DiscImage img_;
  std::filesystem::path cue_;
};

TEST_F(DiscImage, OpensWithTheRuntimeReaderAndFindsEveryFile) {
  PS1::ISOReader r;
  ASSERT_TRUE(r.Open(cue_.string())) << r.LastError();
  EXPECT_EQ(r.GetVolumeID(), "TAVTEST");
  ASSERT_EQ(r.TrackCount(), 2);
  EXPECT_FALSE(r.TrackIsAudio(1));
  EXPECT_TRUE(r.TrackIsAudio(2));
  EXPECT_EQ(r.TrackStartLBA(2), img_.audio_lba);
  EXPECT_EQ(r.TrackPregapLBA(2), img_.audio_pregap_lba);
  EXPECT_EQ(img_.audio_lba, img_.data_sectors + 150);
  EXPECT_EQ(r.GetSectorCount(), img_.audio_lba + 11);

  Bytes got(8192);
  ASSERT_EQ(r.ReadFile("DATA.BIN", got.data(), got.size()), 5000u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 5000), pattern(5000, 3));
  ASSERT_EQ(r.ReadFile("SYSTEM.CNF", got.data(), got.size()), 4u);
  EXPECT_EQ(std::memcmp(got.data(), "BOOT", 4), 0);

  // Files follow the root directory in the order given; the directory
  // lists them sorted by name.
  const std::vector<PS1::ISOFileEntry> root = r.ListFiles("");
  std::vector<std::string> names;
  for (const auto& e : root) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"DATA.BIN", "MOVIE.STR", "SYSTEM.CNF"}));
  PS1::ISOFileEntry e;
  ASSERT_TRUE(r.FindFile("MOVIE.STR", &e));
  EXPECT_EQ(e.lba, img_.places[2].lba);
  EXPECT_EQ(e.size, 3u * 2048);
  ASSERT_TRUE(r.FindFile("SYSTEM.CNF", &e));
  EXPECT_EQ(e.lba, 21u);

  // The audio track holds the PCM after two seconds of silence.
  uint8_t a[2352];
  ASSERT_TRUE(r.ReadRawSector(img_.audio_lba + 3, a));
  const Bytes audio = sample_spec().audio;
  EXPECT_EQ(Bytes(a, a + 2352), Bytes(audio.begin() + 3 * 2352, audio.begin() + 4 * 2352));
  ASSERT_TRUE(r.ReadRawSector(img_.audio_pregap_lba + 5, a));
  EXPECT_EQ(Bytes(a, a + 2352), Bytes(2352, 0));
}

TEST_F(DiscImage, CueSheetNamesOneFileWithTwoTracks) {
  const TavrunV4::CueSheet cue = TavrunV4::parse_cue_sheet(cue_);
  ASSERT_TRUE(cue.usable());
  ASSERT_EQ(cue.files.size(), 1u);
  ASSERT_EQ(cue.tracks.size(), 2u);
  EXPECT_FALSE(cue.tracks[0].audio);
  EXPECT_EQ(cue.tracks[0].sector_size, 2352);
  EXPECT_TRUE(cue.tracks[1].audio);
  ASSERT_TRUE(cue.tracks[1].has_index00);
  EXPECT_EQ(uint32_t(cue.tracks[1].index00), img_.data_sectors);
  EXPECT_EQ(uint32_t(cue.tracks[1].index01), img_.data_sectors + 150);
}

TEST_F(DiscImage, SectorsCarryHeadersSubheadersEdcAndParity) {
  for (uint32_t lba = 0; lba < img_.data_sectors; ++lba) {
    const uint8_t* s = raw(lba);
    ASSERT_EQ(s[0], 0x00);
    ASSERT_EQ(s[11], 0x00);
    for (int i = 1; i < 11; ++i) ASSERT_EQ(s[i], 0xFF);
    const uint32_t a = lba + 150;
    auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | v % 10); };
    ASSERT_EQ(s[12], bcd(a / 4500));
    ASSERT_EQ(s[13], bcd(a / 75 % 60));
    ASSERT_EQ(s[14], bcd(a % 75)) << lba;
    ASSERT_EQ(s[15], 2);
    ASSERT_EQ(std::memcmp(s + 16, s + 20, 4), 0) << "subheader copy, LBA " << lba;
    if (s[18] & 0x20) {
      ASSERT_EQ(le32(s + 2348), edc_bitwise(s + 16, 2332)) << "Form 2 EDC, LBA " << lba;
    } else {
      ASSERT_EQ(le32(s + 2072), edc_bitwise(s + 16, 2056)) << "Form 1 EDC, LBA " << lba;
      ASSERT_TRUE(ecc_ok(s)) << "Form 1 parity, LBA " << lba;
    }
  }
  // The descriptors and the last sector of each Form 1 file.
  EXPECT_EQ(raw(16)[18], 0x08);
  EXPECT_EQ(raw(img_.places[1].lba + 2)[18], 0x89);
  EXPECT_EQ(raw(img_.places[1].lba)[18], 0x08);
  const uint8_t* st = raw(img_.places[2].lba + 1);
  EXPECT_EQ(st[16], 1);
  EXPECT_EQ(st[17], 1);
  EXPECT_EQ(st[18], 0x64);
  EXPECT_EQ(st[19], 1);
  // The volume descriptor's CD-XA signature and the path tables.
  EXPECT_EQ(std::memcmp(raw(16) + 24 + 1024, "CD-XA001", 8), 0);
  EXPECT_EQ(le32(raw(16) + 24 + 140), 18u);
  EXPECT_EQ(raw(18)[24 + 2], 20);
  EXPECT_EQ(raw(19)[24 + 5], 20);
}

TEST(DiscImageErrors, RefusesNamesOutsideLevelOneAndDuplicates) {
  for (const char* bad : {"lower.bin", "TOOLONGNAME.BIN", "A.LONG", "SP ACE", ".BIN", "A-B.BIN"}) {
    tavmedia::DiscSpec layout;
    layout.files.push_back({bad, tavmedia::form1_sectors(Bytes(10)), 10, false});
    EXPECT_THROW(tavmedia::build_disc(layout), std::invalid_argument) << bad;
  }
  tavmedia::DiscSpec twice;
  twice.files.push_back({"A.BIN", tavmedia::form1_sectors(Bytes(10)), 10, false});
  twice.files.push_back({"A.BIN", tavmedia::form1_sectors(Bytes(10)), 10, false});
  EXPECT_THROW(tavmedia::build_disc(twice), std::invalid_argument);
  tavmedia::Mode2Sector too_big;
  too_big.user.assign(2049, 0);
  uint8_t out[2352];
  EXPECT_THROW(tavmedia::cd_encode_mode2(out, 0, too_big), std::invalid_argument);
}

TEST(DiscImageCue, MsfOfSectorCounts) {
  EXPECT_EQ(tavmedia::cue_msf(0), "00:00:00");
  EXPECT_EQ(tavmedia::cue_msf(74), "00:00:74");
  EXPECT_EQ(tavmedia::cue_msf(75 * 61 + 3), "01:01:03");
}

}  // namespace
