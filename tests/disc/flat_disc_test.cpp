// The flat disc interface, with and without mod content routed into it.
#include <gtest/gtest.h>

#include <cstring>

#include "disc_image_builder.h"
#include "disc/iso_reader.h"
#include "disc/iso.h"

using namespace discfix;

namespace {

// State behind the callbacks of routing_for, read at each call through the user pointer. A zero
// extent_start means no mod extent, and extent_end is one past its last sector. cdda_starts is
// indexed by track number, with the lead-out at index 0.
struct FakeMods {
  uint32_t extent_start = 0, extent_end = 0;
  int cdda_tracks = 0;
  uint32_t cdda_starts[8] = {};
  int patches = 0;
};

// The callbacks capture nothing and get m back as u, so m must outlive the use of the routing.
IsoModRouting routing_for(FakeMods* m) {
  IsoModRouting r{};
  r.user = m;
  r.disc_extent_start = [](void* u) { return static_cast<FakeMods*>(u)->extent_start; };
  r.disc_sector_count = [](void* u, uint32_t n) {
    auto* m = static_cast<FakeMods*>(u);
    return m->extent_start && m->extent_end > n ? m->extent_end : n;
  };
  r.read_disc_extent = [](void* u, uint32_t lba, int raw, uint8_t* buf, uint32_t len) -> int {
    auto* m = static_cast<FakeMods*>(u);
    if (!m->extent_start || lba < m->extent_start || lba >= m->extent_end || len < (raw ? 2352u : 2048u)) return 0;
    // The fill value tells which sector was served: the first gives 0xE0, the next 0xE1.
    std::memset(buf, 0xE0 + static_cast<int>(lba - m->extent_start), raw ? 2352 : 2048);
    return 1;
  };
  r.patch_disc_sector = [](void* u, int lba, int, uint8_t* buf, int len) {
    auto* m = static_cast<FakeMods*>(u);
    if (lba == 17 && len >= 4) {
      // Marks the last byte of the buffer, so cooked and raw reads of sector 17 show it at 2047
      // and 2351.
      buf[len - 1] = 0x42;
      ++m->patches;
    }
  };
  r.cdda_track_count = [](void* u) { return static_cast<FakeMods*>(u)->cdda_tracks; };
  r.cdda_track_start = [](void* u, int i) {
    auto* m = static_cast<FakeMods*>(u);
    return i >= 0 && i < 8 ? m->cdda_starts[i] : 0u;
  };
  // A return of 1 means buf is filled; 2 leaves buf alone and names in src the image sector to
  // read instead.
  r.read_cdda_sector = [](void*, uint32_t lba, uint8_t* buf, uint32_t, int* src) -> int {
    if (lba >= 1000) {
      *src = 5;  // the image's sector 5, unpatched
      return 2;
    }
    std::memset(buf, 0xCD, 2352);
    return 1;
  };
  return r;
}

// Opens one cue sheet twice, through the flat interface and through ISOReader, so a test can
// compare the two.
class FlatDisc : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_ = make_two_track_disc(dir_);
    h_ = iso_open(disc_.cue.string().c_str());
    ASSERT_NE(h_, nullptr);
    ASSERT_TRUE(reader_.Open(disc_.cue.string()));
  }
  // The routing is set without a handle, and a test's FakeMods is a local that is gone by now, so
  // it must be cleared here before the next test.
  void TearDown() override {
    iso_set_mod_routing(nullptr);
    iso_close(h_);
  }
  // Declared first and so destroyed last: the folder goes after reader_.
  TempDir dir_;
  TwoTrackDisc disc_;
  IsoHandle* h_ = nullptr;
  PS1::ISOReader reader_;
};

TEST_F(FlatDisc, WithoutModsEqualsTheReader) {
  EXPECT_EQ(iso_track_count(h_), reader_.TrackCount());
  EXPECT_EQ(iso_sector_count(h_), reader_.GetSectorCount());
  EXPECT_EQ(iso_track_start_lba(h_, 2), reader_.TrackStartLBA(2));
  EXPECT_EQ(iso_track_pregap_lba(h_, 2), reader_.TrackPregapLBA(2));
  EXPECT_EQ(iso_track_is_audio(h_, 2), 1);
  EXPECT_EQ(iso_cdda_track_count(h_), 2);
  EXPECT_EQ(iso_cdda_sector_count(h_), reader_.GetSectorCount());
  uint8_t a[2352], b[2352];
  // Covers the first sector, the volume descriptor at 16, and sector 310, which lies in the pregap
  // of the audio track.
  for (int lba : {0, 16, static_cast<int>(disc_.data_sectors) + 10}) {
    ASSERT_EQ(iso_read_raw_sector(h_, lba, a, sizeof a), 1);
    ASSERT_TRUE(reader_.ReadRawSector(static_cast<uint32_t>(lba), b));
    EXPECT_EQ(0, std::memcmp(a, b, 2352));
    ASSERT_EQ(iso_read_cdda_sector(h_, lba, a, sizeof a), 1);
    EXPECT_EQ(0, std::memcmp(a, b, 2352));
    ASSERT_EQ(iso_read_sector(h_, lba, a, 2048), 1);
    ASSERT_TRUE(reader_.ReadSector(static_cast<uint32_t>(lba), b));
    EXPECT_EQ(0, std::memcmp(a, b, 2048));
  }
  uint8_t q[12];
  int f = 0;
  ASSERT_EQ(iso_read_subq(h_, 0, q, 12, &f), 1);
  EXPECT_EQ(f, 1);
  // Control 4 for data and ADR 1, track 1, index 1, relative time zero, absolute time 00:02:00
  // because LBA 0 comes after 150 lead-in frames, then a two-byte CRC.
  const uint8_t lba0[12] = {0x41, 0x01, 0x01, 0, 0, 0, 0, 0, 0x02, 0, 0x28, 0x32};
  EXPECT_EQ(0, std::memcmp(q, lba0, 12));
}

// Every read, failed ones too, is timed as a "disc_read" span (kind 16)
// carrying its LBA.
int g_span_begins = 0;
int g_span_last_kind = 0, g_span_last_lba = 0;

TEST_F(FlatDisc, ReadsAreTimed) {
  static const IsoSpanHooks hooks = {
      []() -> uint64_t { return static_cast<uint64_t>(++g_span_begins); },
      [](int kind, uint64_t, int lba) {
        g_span_last_kind = kind;
        g_span_last_lba = lba;
      }};
  iso_set_span_hooks(&hooks);
  uint8_t buf[2352];
  ASSERT_EQ(iso_read_sector(h_, 16, buf, 2048), 1);
  EXPECT_EQ(g_span_last_kind, 16);
  EXPECT_EQ(g_span_last_lba, 16);
  // Sector 1048576 lies past the end, so the read fails, yet it still counts as the second span.
  EXPECT_EQ(iso_read_raw_sector(h_, 1 << 20, buf, 2352), 0);
  EXPECT_EQ(g_span_last_lba, 1 << 20);
  EXPECT_EQ(g_span_begins, 2);
  EXPECT_EQ(iso_read_sector(h_, 16, buf, 100), 0);  // refused before any read
  EXPECT_EQ(g_span_begins, 2);
  // TearDown resets the mod routing and not the hooks, so the test removes them itself.
  iso_set_span_hooks(nullptr);
}

TEST_F(FlatDisc, BadArgumentsAndNullHandle) {
  uint8_t buf[2352];
  int f = 0;
  // The lengths 2047, 2351 and 11 are one byte short of a cooked sector, a raw sector and a Q
  // frame.
  EXPECT_EQ(iso_read_sector(h_, 0, buf, 2047), 0);
  EXPECT_EQ(iso_read_raw_sector(h_, 0, buf, 2351), 0);
  EXPECT_EQ(iso_read_sector(h_, 0, nullptr, 2048), 0);
  EXPECT_EQ(iso_read_subq(h_, 0, buf, 11, &f), 0);
  EXPECT_EQ(iso_read_subq(h_, 0, buf, 12, nullptr), 0);
  EXPECT_EQ(iso_read_sector(h_, -1, buf, 2048), 0);
  EXPECT_EQ(iso_read_sector(h_, 1 << 30, buf, 2048), 0);
  EXPECT_EQ(iso_read_sector(nullptr, 0, buf, 2048), 0);
  EXPECT_EQ(iso_track_count(nullptr), 1);
  EXPECT_EQ(iso_cdda_track_count(nullptr), 1);
  EXPECT_EQ(iso_sector_count(nullptr), 0u);
  EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
  EXPECT_EQ(iso_open((dir_ / "missing.cue").string().c_str()), nullptr);
  EXPECT_EQ(iso_open(nullptr), nullptr);
  iso_close(nullptr);
}

TEST_F(FlatDisc, ModExtentAndPatches) {
  FakeMods mods;
  // The first sector past the image, so the extent adds to the disc and hides nothing; it shows up
  // as one more data track without a pregap.
  const uint32_t x = reader_.GetSectorCount();
  mods.extent_start = x;
  mods.extent_end = x + 4;
  const IsoModRouting r = routing_for(&mods);
  iso_set_mod_routing(&r);
  EXPECT_EQ(iso_track_count(h_), reader_.TrackCount() + 1);
  EXPECT_EQ(iso_track_start_lba(h_, 3), x);
  EXPECT_EQ(iso_track_pregap_lba(h_, 3), x);
  EXPECT_EQ(iso_track_is_audio(h_, 3), 0);
  EXPECT_EQ(iso_sector_count(h_), x + 4);

  uint8_t buf[2352];
  ASSERT_EQ(iso_read_sector(h_, static_cast<int>(x), buf, 2048), 1);
  EXPECT_EQ(buf[0], 0xE0);
  ASSERT_EQ(iso_read_raw_sector(h_, static_cast<int>(x) + 1, buf, 2352), 1);
  EXPECT_EQ(buf[100], 0xE1);

  ASSERT_EQ(iso_read_sector(h_, 17, buf, 2048), 1);
  EXPECT_EQ(buf[2047], 0x42);
  ASSERT_EQ(iso_read_raw_sector(h_, 17, buf, 2352), 1);
  EXPECT_EQ(buf[2351], 0x42);
  EXPECT_EQ(mods.patches, 2);

  uint8_t q[12];
  int f = 0;
  ASSERT_EQ(iso_read_subq(h_, x, q, 12, &f), 1);
  EXPECT_EQ(q[0], 0x41);
  EXPECT_EQ(q[1], 0x03);  // track TrackCount() + 1
  EXPECT_EQ(q[2], 0x01);
  EXPECT_EQ(q[3] | q[4] | q[5], 0);
  // Absolute time counts 150 frames more than the LBA. A minute has 75 * 60 = 4500 frames and is
  // stored as BCD, so minute 12 would be 0x12.
  const uint32_t abs = x + 150;
  EXPECT_EQ(q[7], ((abs / 4500) / 10) * 16 + (abs / 4500) % 10);
  EXPECT_EQ(f, 1);
}

TEST_F(FlatDisc, ModCddaTracks) {
  FakeMods mods;
  mods.cdda_tracks = 4;
  mods.cdda_starts[0] = 5000;  // lead-out
  mods.cdda_starts[2] = 2000;
  mods.cdda_starts[3] = 3000;
  mods.cdda_starts[4] = 4000;
  const IsoModRouting r = routing_for(&mods);
  iso_set_mod_routing(&r);
  // The four mod tracks replace the image's two in the CD audio view.
  EXPECT_EQ(iso_cdda_track_count(h_), 4);
  EXPECT_EQ(iso_cdda_track_is_audio(h_, 1), 0);
  for (int t = 2; t <= 4; ++t) EXPECT_EQ(iso_cdda_track_is_audio(h_, t), 1);
  EXPECT_EQ(iso_cdda_track_is_audio(h_, 5), 0);
  EXPECT_EQ(iso_cdda_track_pregap_lba(h_, 3), iso_cdda_track_start_lba(h_, 3));
  EXPECT_EQ(iso_cdda_track_start_lba(h_, 3), 3000u);
  EXPECT_EQ(iso_cdda_sector_count(h_), 5000u);
  uint8_t buf[2352], img[2352];
  ASSERT_EQ(iso_read_cdda_sector(h_, 10, buf, 2352), 1);
  EXPECT_EQ(buf[0], 0xCD);
  // From 1000 on the callback returns 2 with sector 5, so the bytes must equal the image's raw
  // sector 5.
  ASSERT_EQ(iso_read_cdda_sector(h_, 1200, buf, 2352), 1);
  ASSERT_TRUE(reader_.ReadRawSector(5, img));
  EXPECT_EQ(0, std::memcmp(buf, img, 2352));
}

}  // namespace
