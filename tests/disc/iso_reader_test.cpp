/*
 * Builds small disc images and cue sheets in temporary folders, opens them through ISOReader and
 * compares the resulting layout, sector data and refusal messages with values worked out from the
 * fixtures. A test writes its files, opens them, then asks for track starts and sector counts
 * before reading at the edges of each region. Opens that later reads depend on use ASSERT, so a
 * failed open ends the test there. The last two groups check the 12-byte Q blocks the reader
 * synthesises and the EDC and parity routines behind the raw fixtures.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "disc_image_builder.h"
#include "disc/cd_sector.h"
#include "disc/iso_reader.h"
#include "../support/file_contents.h"

using namespace discfix;
using PS1::ISOReader;

namespace {

// Receives one Q block: ten bytes of control, track, index and times, then a two-byte CRC.
struct Q {
  uint8_t b[12];
};

// Prints bytes as spaced uppercase hex, so a block compares as one string and a mismatch is
// readable. Passing n as 6 covers control, track, index and relative time, leaving out the
// absolute time and CRC.
std::string hex(const uint8_t* p, size_t n) {
  static const char* k = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += k[p[i] >> 4];
    s += k[p[i] & 15];
  }
  return s;
}

// A refused open must look the same as a reader that was never opened, with no tracks or sectors
// left from a layout that was partly built.
void expect_closed(const ISOReader& r) {
  EXPECT_FALSE(r.IsOpen());
  EXPECT_EQ(r.TrackCount(), 0);
  EXPECT_EQ(r.GetSectorCount(), 0u);
}

// The same 64 sectors are stored raw and cooked, so both readers must report one layout and return
// identical user data whatever the file extension.
TEST(ISOReader, BareRawAndCookedImages) {
  TempDir dir;
  const Bytes cooked = build_iso9660(standard_files(), 64);
  write_file(dir / "raw.bin", raw_mode2_track(cooked, 0));
  write_file(dir / "cooked.iso", cooked);
  write_file(dir / "rerelease.car", raw_mode2_track(cooked, 0));  // a bare raw image too
  Bytes nosync = raw_mode2_track(cooked, 0);
  nosync[0] = 0x55;  // no sync pattern: read as 2048-byte sectors
  write_file(dir / "nosync.img", nosync);

  ISOReader raw, iso, odd, car;
  ASSERT_TRUE(raw.Open((dir / "raw.bin").string()));
  ASSERT_TRUE(iso.Open((dir / "cooked.iso").string()));
  ASSERT_TRUE(car.Open((dir / "rerelease.car").string()));
  ASSERT_TRUE(odd.Open((dir / "nosync.img").string()));
  EXPECT_EQ(raw.GetSectorCount(), 64u);
  EXPECT_EQ(iso.GetSectorCount(), 64u);
  EXPECT_EQ(car.GetSectorCount(), 64u);
  // Without the sync pattern the file is divided by 2048: 64 * 2352 = 150528 bytes give 73 whole
  // sectors, and the remaining half sector is dropped.
  EXPECT_EQ(odd.GetSectorCount(), 64u * 2352 / 2048);
  // The image without sync is left out: cut at 2048 bytes, its sectors no longer line up with the
  // volume.
  for (ISOReader* r : {&raw, &iso, &car}) {
    ASSERT_EQ(r->TrackCount(), 1);
    EXPECT_EQ(r->TrackStartLBA(1), 0u);
    EXPECT_EQ(r->TrackPregapLBA(1), 0u);
    EXPECT_FALSE(r->TrackIsAudio(1));
    EXPECT_EQ(r->GetVolumeID(), "TAVTEST");
    // The low 32 bits hold the root directory's LBA; the upper half carries its size and is masked
    // off.
    EXPECT_EQ(r->GetRootDirectory() & 0xFFFFFFFF, 20u);
  }
  // Raw and cooked reads agree with the source sectors.
  uint8_t a[2048], b[2048], rs[2352];
  // First sector, volume descriptor, root directory and last sector.
  for (uint32_t lba : {0u, 16u, 20u, 63u}) {
    uint8_t car_raw[2352];
    ASSERT_TRUE(car.ReadRawSector(lba, car_raw));
    ASSERT_TRUE(raw.ReadRawSector(lba, rs));
    EXPECT_EQ(0, std::memcmp(car_raw, rs, sizeof rs)) << "car " << lba;
    ASSERT_TRUE(raw.ReadSector(lba, a));
    ASSERT_TRUE(iso.ReadSector(lba, b));
    EXPECT_EQ(0, std::memcmp(a, &cooked[lba * 2048], 2048)) << lba;
    EXPECT_EQ(0, std::memcmp(b, &cooked[lba * 2048], 2048)) << lba;
    ASSERT_TRUE(raw.ReadRawSector(lba, rs));
    EXPECT_EQ(0, std::memcmp(rs, PS1::kCdSync, 12));
    // User data of a Mode 2 sector starts at byte 24, after 12 bytes of sync, 4 of header and 8 of
    // subheader.
    EXPECT_EQ(0, std::memcmp(rs + 24, a, 2048));
  }
  EXPECT_FALSE(iso.ReadRawSector(16, rs));  // no raw sector is made up
  // The image holds sectors 0 to 63, so 64 is the first one past the end.
  EXPECT_FALSE(raw.ReadSector(64, a));
  EXPECT_FALSE(raw.ReadSector(0, nullptr));
}

TEST(ISOReader, MultiFileCueWithAudioPregap) {
  TempDir dir;
  const TwoTrackDisc d = make_two_track_disc(dir);
  ISOReader r;
  ASSERT_TRUE(r.Open(d.cue.string())) << r.LastError();
  ASSERT_EQ(r.TrackCount(), 2);
  // The audio file begins with its own 150-sector pregap, so the track's start lies 150 past the
  // point where the file is laid down.
  EXPECT_EQ(r.TrackStartLBA(2), d.data_sectors + 150);
  EXPECT_EQ(r.TrackPregapLBA(2), d.data_sectors);
  EXPECT_TRUE(r.TrackIsAudio(2));
  EXPECT_FALSE(r.TrackIsAudio(3));
  // An absent track reads as start 0, the same as a real track 1, so the start alone does not tell
  // whether a track exists.
  EXPECT_EQ(r.TrackStartLBA(3), 0u);
  EXPECT_EQ(r.GetSectorCount(), d.data_sectors + d.audio_sectors);
  EXPECT_EQ(r.GetBinPath(), d.data_bin.string());
  const Bytes audio = file_bytes(d.audio_bin);
  uint8_t s[2352];
  // Disc sector data_sectors + 200 must map to sector 200 of the second file, counted from that
  // file's start with the pregap included.
  ASSERT_TRUE(r.ReadRawSector(d.data_sectors + 200, s));
  EXPECT_EQ(0, std::memcmp(s, &audio[200 * 2352], 2352));
  EXPECT_FALSE(r.ReadRawSector(r.GetSectorCount(), s));
}

TEST(ISOReader, PregapAndPostgapAreSilence) {
  TempDir dir;
  const Bytes cooked = build_iso9660(standard_files(), 40);
  Bytes bin = raw_mode2_track(cooked, 0);
  const Bytes audio = audio_track(100, 3);
  // The audio follows the 40 data sectors in the same file, hence INDEX 01 00:00:40 in the sheet.
  // The gaps take disc sectors but no file bytes.
  bin.insert(bin.end(), audio.begin(), audio.end());
  write_file(dir / "one.bin", bin);
  write_text(dir / "one.cue",
             "FILE \"one.bin\" BINARY\n"
             "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:00:10\n"
             "TRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:40\n");
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "one.cue").string())) << r.LastError();
  // data 0-39, postgap silence 40-49, pregap silence 50-199, audio 200-299.
  EXPECT_EQ(r.TrackPregapLBA(2), 50u);
  // 40 data + 10 postgap + 150 pregap (two seconds of 75 sectors) = 200.
  EXPECT_EQ(r.TrackStartLBA(2), 200u);
  EXPECT_EQ(r.GetSectorCount(), 300u);
  uint8_t s[2352], zero[2352] = {};
  // Both ends of each gap, where an error of one sector would read file data instead of silence.
  for (uint32_t lba : {40u, 49u, 50u, 199u}) {
    ASSERT_TRUE(r.ReadRawSector(lba, s)) << lba;
    EXPECT_EQ(0, std::memcmp(s, zero, 2352)) << lba;
    ASSERT_TRUE(r.ReadSector(lba, s)) << lba;
    EXPECT_EQ(0, std::memcmp(s, zero, 2048)) << lba;
  }
  ASSERT_TRUE(r.ReadRawSector(200, s));
  EXPECT_EQ(0, std::memcmp(s, &audio[0], 2352));
}

// INDEX 10:00:00 is 10 * 60 * 75 = sector 45000 of a file with 10 sectors. The open still
// succeeds, but no span may reach past the file and the track is reported.
TEST(ISOReader, IndexBeyondFileIsClamped) {
  TempDir dir;
  write_file(dir / "a.bin", audio_track(10, 1));
  write_text(dir / "a.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 10:00:00\n");
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "a.cue").string()));
  EXPECT_EQ(r.GetSectorCount(), 10u);
  for (int i = 0; i < 5; ++i) {
    const PS1::BinSpan* sp = r.SpanForLBA(static_cast<uint32_t>(i));
    ASSERT_NE(sp, nullptr);
    EXPECT_LE(sp->first_sector + sp->count, 10u);
  }
  // The track the file cannot hold is named with the sizes, for the drive
  // to report at mount; a whole layout has no such note.
  ASSERT_EQ(r.LayoutWarnings().size(), 1u);
  EXPECT_EQ(r.LayoutWarnings()[0], "track 2 starts at sector 45000 of " + (dir / "a.bin").string() +
                                       ", which holds 10 sectors (23520 bytes)");
  // Sector 9 is the last of the 10, so this track keeps one sector. Reusing the reader also shows
  // that a new open drops the earlier warnings.
  write_text(dir / "b.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:09\n");
  ASSERT_TRUE(r.Open((dir / "b.cue").string()));
  EXPECT_TRUE(r.LayoutWarnings().empty());
  write_text(dir / "c.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n");
  ASSERT_TRUE(r.Open((dir / "c.cue").string()));
  EXPECT_EQ(r.LayoutWarnings().size(), 1u);  // starts right at the end: no sector of its own
}

// Each case must fail with a reason and leave the reader closed. In huge.cue the pregap of 9999999
// minutes comes to 44999995500 sectors, more than a 32-bit LBA can hold.
TEST(ISOReader, RefusedImages) {
  TempDir dir;
  write_file(dir / "a.bin", audio_track(4, 1));
  write_file(dir / "empty.bin", {});
  // Opening a FIFO for reading normally waits for a writer, and none exists here, so a reader that
  // did so would hang the test.
  ASSERT_EQ(mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
  const struct {
    const char* name;
    const char* cue;  // null: open the name itself
  } cases[] = {
      {"missing.bin", nullptr},
      {"empty.bin", nullptr},
      {"fifo.bin", nullptr},  // must not block
      {"sizes.cue", "FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 MODE2/2352\nINDEX 01 00:00:01\n"},
      {"m2336.cue", "FILE a.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n"},
      {"nofile.cue", "TRACK 01 MODE2/2352\n"},
      {"wave.cue", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"},
      {"gone.cue", "FILE gone.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
      {"pipe.cue", "FILE fifo.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
      {"device.cue", "FILE /dev/zero BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
      {"escape.cue", "FILE ../a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
      {"huge.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nPREGAP 9999999:00:00\nINDEX 01 00:00:00\n"},
  };
  for (const auto& c : cases) {
    if (c.cue) write_text(dir / c.name, c.cue);
    ISOReader r;
    EXPECT_FALSE(r.Open((dir / c.name).string())) << c.name;
    EXPECT_FALSE(r.LastError().empty()) << c.name;
    expect_closed(r);
  }
  ISOReader folder;
  EXPECT_FALSE(folder.Open(dir.path().string()));
}

// A track file that is a link out of the cue's folder is refused with the
// link named as the reason, not as a cue naming an outside file.
TEST(ISOReader, ALinkOutOfTheFolderIsNamedAsALink) {
  // Two separate folders, so the link's target really lies outside the one holding the cue.
  TempDir outside, dir;
  write_file(outside / "game.bin", audio_track(4, 1));
  std::filesystem::create_symlink(outside / "game.bin", dir / "game.bin");
  const char* kSheet = "FILE game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
  write_text(dir / "game.cue", kSheet);
  write_text(dir / "escape.cue", "FILE ../game.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
  ISOReader r;
  EXPECT_FALSE(r.Open((dir / "game.cue").string()));
  EXPECT_EQ(r.LastError(), "the cue sheet's file game.bin is a link that leads outside the cue's folder");
  EXPECT_FALSE(r.Open((dir / "escape.cue").string()));
  EXPECT_EQ(r.LastError(), "the cue sheet names a file outside its folder: ../game.bin");
  // A refused open must leave the sheet's text as it was.
  EXPECT_EQ(file_text(dir / "game.cue"), kSheet);
}

// A track file cut short: the partial last sector is never read, and reads
// past the end fail instead of returning stale bytes.
TEST(ISOReader, TruncatedBin) {
  TempDir dir;
  const Bytes cooked = build_iso9660(standard_files(), 40);
  Bytes bin = raw_mode2_track(cooked, 0);
  // 40 * 2352 - 1000 = 93080 bytes, which is 39 whole sectors and a partial one, so sector 38 is
  // the last readable.
  bin.resize(bin.size() - 1000);
  write_file(dir / "t.bin", bin);
  write_text(dir / "t.cue", "FILE t.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
  ISOReader r;
  ASSERT_TRUE(r.Open((dir / "t.cue").string()));
  EXPECT_EQ(r.GetSectorCount(), 39u);
  uint8_t s[2352];
  EXPECT_TRUE(r.ReadRawSector(38, s));
  EXPECT_FALSE(r.ReadRawSector(39, s));
}

TEST(ISOReader, FirstFileIsRaw) {
  TempDir dir;
  const TwoTrackDisc d = make_two_track_disc(dir);
  write_file(dir / "c.iso", build_iso9660(standard_files(), 40));
  bool raw = false;
  ASSERT_TRUE(ISOReader::FirstFileIsRaw(d.cue.string(), &raw));
  EXPECT_TRUE(raw);
  // raw is still true from the cue above, so the check after this fails unless the call writes
  // false.
  ASSERT_TRUE(ISOReader::FirstFileIsRaw((dir / "c.iso").string(), &raw));
  EXPECT_FALSE(raw);
  EXPECT_FALSE(ISOReader::FirstFileIsRaw((dir / "none.bin").string(), &raw));
  EXPECT_FALSE(ISOReader::FirstFileIsRaw(d.cue.string(), nullptr));
}

// Times are BCD minutes, seconds and frames, 75 frames to a second. The absolute time runs 150
// frames ahead of the LBA, so LBA 16 gives 00:02:16. The leading 41 marks a data track and 01 an
// audio track.
TEST(SubchannelQ, SynthesisedBlocks) {
  TempDir dir;
  write_file(dir / "c.iso", build_iso9660(standard_files(), 40));
  ISOReader one;
  ASSERT_TRUE(one.Open((dir / "c.iso").string()));
  Q q;
  bool ok = false;
  ASSERT_TRUE(one.ReadSubChannelQ(0, q.b, &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(hex(q.b, 12), "41 01 01 00 00 00 00 00 02 00 28 32");
  ASSERT_TRUE(one.ReadSubChannelQ(16, q.b, &ok));
  EXPECT_EQ(hex(q.b, 12), "41 01 01 00 00 16 00 00 02 16 93 1A");
  // 100000 = 22 * 4500 + 13 * 75 + 25, hence the relative time 22:13:25.
  ASSERT_TRUE(one.ReadSubChannelQ(100000, q.b, &ok));  // beyond: counts up in the last track
  EXPECT_EQ(hex(q.b, 6), "41 01 01 22 13 25");

  // Audio track 2 with pregap LBA 1000 and start 1150.
  write_file(dir / "d.bin", audio_track(1000, 1));
  write_file(dir / "a.bin", audio_track(400, 2));
  write_text(dir / "two.cue",
             "FILE d.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
             "FILE a.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n");
  ISOReader two;
  ASSERT_TRUE(two.Open((dir / "two.cue").string()));
  ASSERT_EQ(two.TrackPregapLBA(2), 1000u);
  // In the pregap the index is 00 and the relative time counts down to the start: 150 frames left
  // at LBA 1000 is 00:02:00, and one frame is left at 1149. The absolute time keeps rising: 1000 +
  // 150 = 1150 frames is 00:15:25.
  ASSERT_TRUE(two.ReadSubChannelQ(1000, q.b, &ok));
  EXPECT_EQ(hex(q.b, 12), "01 02 00 00 02 00 00 00 15 25 55 DC");
  ASSERT_TRUE(two.ReadSubChannelQ(1149, q.b, &ok));
  EXPECT_EQ(hex(q.b, 6), "01 02 00 00 00 01");
  ASSERT_TRUE(two.ReadSubChannelQ(1150, q.b, &ok));
  EXPECT_EQ(hex(q.b, 6), "01 02 01 00 00 00");

  ISOReader closed;
  // A marker value, to show that a failed call leaves the caller's buffer alone.
  std::memset(q.b, 0xAA, 12);
  EXPECT_FALSE(closed.ReadSubChannelQ(0, q.b, &ok));
  EXPECT_EQ(q.b[0], 0xAA);
  EXPECT_FALSE(one.ReadSubChannelQ(0, nullptr, &ok));
  EXPECT_FALSE(one.ReadSubChannelQ(0, q.b, nullptr));
}

// The sector encoder of the fixtures produces what a drive checks: EDC over
// subheader and data, and parity that is all zero for an all-zero Mode 1
// sector without header.
TEST(CdSector, EdcAndEccBasics) {
  uint8_t s[2352] = {};
  PS1::cd_ecc_generate(s, false);
  // Parity fills the sector from byte 0x81C (2076) to its end, 276 bytes.
  for (int i = 0x81C; i < 2352; ++i) ASSERT_EQ(s[i], 0) << i;
  EXPECT_EQ(PS1::cd_edc(s, 16), 0u);
  const uint8_t one = 1;
  EXPECT_EQ(PS1::cd_edc(&one, 1), 0x90910101u);
  uint8_t user[2048];
  for (int i = 0; i < 2048; ++i) user[i] = static_cast<uint8_t>(i);
  encode_mode2_form1(s, 16, user, 0x08);
  // LBA 16 plus 150 is frame 166, or 00:02:16 in BCD, followed by the mode byte 2.
  const uint8_t hdr[4] = {0x00, 0x02, 0x16, 0x02};
  EXPECT_EQ(0, std::memcmp(s + 12, hdr, 4));
  uint8_t copy[2352];
  std::memcpy(copy, s, sizeof copy);
  // Byte 100 lies in the user data, so flipping one bit of it must change the regenerated parity.
  copy[100] ^= 1;
  PS1::cd_ecc_generate(copy, true);
  EXPECT_NE(0, std::memcmp(copy + 0x81C, s + 0x81C, 2352 - 0x81C));  // parity follows the data
}

}  // namespace
