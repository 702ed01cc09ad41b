// Disc path resolution, identity, TOC fingerprint and the boot executable.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disc_image_builder.h"
#include "disc/iso_reader.h"
#include "disc/disc_identity.h"
#include "../support/file_contents.h"

using namespace discfix;
using namespace TavrunV4;
namespace fs = std::filesystem;

namespace {

// Asking for a track file must lead to the cue that lists it, since a lone .bin carries no track
// layout. via_cue is set whenever a usable cue is mounted, while owning_cue is set only when the
// cue was found from a track file. Asking for the cue itself therefore gives via_cue without
// owning_cue, and no message, as nothing was swapped.
TEST(DiscPath, TrackFileIsSwappedForItsCue) {
  TempDir dir;
  const TwoTrackDisc d = make_two_track_disc(dir, "Game");
  const DiscPathResolution r = resolve_disc_path(d.data_bin);
  EXPECT_EQ(r.mount_path, d.cue);
  EXPECT_EQ(r.data_path, d.data_bin);
  EXPECT_TRUE(r.via_cue && r.owning_cue);
  EXPECT_FALSE(r.cue_fallback);
  EXPECT_EQ(r.message,
            "Mounting \"Game.cue\" instead of \"Game (Track 1).bin\" so the disc's 2 tracks (including CD audio) are "
            "available.");
  const DiscPathResolution c = resolve_disc_path(d.cue);
  EXPECT_TRUE(c.via_cue);
  EXPECT_FALSE(c.owning_cue);
  EXPECT_EQ(c.data_path, d.data_bin);
  EXPECT_TRUE(c.message.empty());
}

TEST(DiscPath, OtherOwningCueAndSingleTrack) {
  TempDir dir;
  write_file(dir / "x.bin", audio_track(4, 1));
  // x.cue shares its stem with x.bin but names another file, so it does not own it. The owner is
  // found by what a sheet references, and real.cue wins in spite of its different name.
  write_text(dir / "x.cue", "FILE other.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
  write_text(dir / "real.cue", "FILE x.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
  const DiscPathResolution r = resolve_disc_path(dir / "x.bin");
  EXPECT_EQ(r.mount_path, dir / "real.cue");
  EXPECT_TRUE(r.owning_cue);
  EXPECT_TRUE(r.message.empty());  // single track: swapped silently
}

TEST(DiscPath, UnusableCueMessages) {
  TempDir dir;
  write_file(dir / "ok.bin", audio_track(4, 1));
  // The rows share one folder, so ok.bin is there for all of them, yet only miss1.cue falls back
  // to it because only that sheet names it. wave2.cue names no BINARY file, and its fallback is
  // the .bin with the same stem. Without either kind of payload the resolution reports why and
  // does not pick an unrelated file.
  const struct {
    const char* cue;
    const char* text;
    const char* sibling;  // written beside as <stem><ext>
    bool fallback;
    const char* message;
  } cases[] = {
      {"miss1.cue", "FILE gone.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE ok.bin BINARY\n", nullptr, true,
       "The cue sheet \"miss1.cue\" does not resolve to a usable BINARY payload; falling back to \"ok.bin\". CD audio "
       "tracks described by the cue will not be available."},
      {"wave.cue", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", nullptr, false,
       "The cue sheet \"wave.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry "
       "and cannot be mounted."},
      {"wave2.cue", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", ".bin", true,
       "The cue sheet \"wave2.cue\" does not resolve to a usable BINARY payload; falling back to \"wave2.bin\". CD "
       "audio tracks described by the cue will not be available."},
      {"empty.cue", "REM nothing\n", nullptr, false, "The cue sheet \"empty.cue\" names no FILE."},
      {"two.cue", "FILE \"a b.bin\" BINARY\nFILE sub\\c.bin BINARY\n", nullptr, false,
       "The cue sheet \"two.cue\" references files that are not next to it: \"a b.bin\", \"sub\\c.bin\"."},
      {"absent.cue", nullptr, nullptr, false, "The cue sheet \"absent.cue\" could not be read."},
  };
  for (const auto& c : cases) {
    // A null text leaves the sheet unwritten, which is how absent.cue comes to be missing.
    if (c.text) write_text(dir / c.cue, c.text);
    if (c.sibling) write_file(fs::path(dir / c.cue).replace_extension(c.sibling), audio_track(2, 1));
    const DiscPathResolution r = resolve_disc_path(dir / c.cue);
    EXPECT_EQ(r.cue_fallback, c.fallback) << c.cue;
    EXPECT_FALSE(r.via_cue) << c.cue;
    EXPECT_EQ(r.message, c.message) << c.cue;
    if (c.fallback) {
      // After a fallback the payload itself is mounted. Otherwise the path stays on the unusable
      // cue, so a caller cannot take a filled mount_path as proof that the disc can be opened.
      EXPECT_EQ(r.mount_path, r.data_path);
    } else {
      EXPECT_EQ(r.mount_path, dir / c.cue);
    }
  }
}

// None of these files exist. Resolution hands such paths on unchanged and without a message, and
// leaves it to the later open to fail. A relative path is still made absolute, while an empty one
// stays empty.
TEST(DiscPath, PassThrough) {
  TempDir dir;
  const DiscPathResolution e = resolve_disc_path("");
  EXPECT_TRUE(e.requested_path.empty() && e.mount_path.empty() && e.data_path.empty());
  const DiscPathResolution chd = resolve_disc_path(dir / "Disc.CHD");
  EXPECT_EQ(chd.mount_path, dir / "Disc.CHD");
  EXPECT_FALSE(chd.via_cue);
  const DiscPathResolution bin = resolve_disc_path(dir / "Disc.BIN");
  EXPECT_EQ(bin.mount_path, dir / "Disc.BIN");
  EXPECT_TRUE(bin.message.empty());
  EXPECT_TRUE(resolve_disc_path("relative.iso").mount_path.is_absolute());
}

TEST(DiscIdentity, SyntheticCueDisc) {
  TempDir dir;
  const TwoTrackDisc d = make_two_track_disc(dir);
  NetplayDiscExpect ex;
  ex.require_cue = true;
  ex.required_tracks = 2;
  // The 0 and the false mean that no CRC is expected, and the true after them asks for one to be
  // computed. That is why crc_computed is true below while crc_match stays false. The expected
  // serial is in lower case on purpose, as the match must ignore letter case.
  const DiscIdentity id = identify_disc(d.data_bin.string(), "slus-01234", 0, false, true, &ex);
  EXPECT_TRUE(id.opened);
  EXPECT_TRUE(id.iso_header);
  EXPECT_TRUE(id.toc_opened);
  EXPECT_TRUE(id.via_cue && id.owning_cue);
  EXPECT_EQ(id.volume_id.substr(0, 7), "TAVTEST");
  EXPECT_EQ(id.boot_serial, "SLUS-01234");
  EXPECT_EQ(id.region, "NTSC-U");
  EXPECT_TRUE(id.serial_expected && id.serial_match);
  EXPECT_EQ(id.track_count, 2u);
  // The lead-out is the first sector after the last track, so with the two files back to back it
  // is the sum of their lengths.
  EXPECT_EQ(id.leadout_lba, d.data_sectors + d.audio_sectors);
  ASSERT_EQ(id.toc_fingerprint.size(), 64u);
  EXPECT_EQ(id.toc_fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(id.crc_computed);
  EXPECT_FALSE(id.crc_match);
  EXPECT_TRUE(id.netplay_ok) << id.netplay_error;
  EXPECT_TRUE(id.error.empty()) << id.error;

  // The first call named the .bin and this one names the .cue. Both end up on the same mounted
  // disc, so the fingerprints must agree, and the CRC from the first run serves as the expected
  // value here.
  const DiscIdentity again = identify_disc(d.cue.string(), "", id.crc32, true, true, nullptr);
  EXPECT_EQ(again.toc_fingerprint, id.toc_fingerprint);
  EXPECT_TRUE(again.crc_match);
  // The expected CRC is the right one, but computing is switched off, so there is nothing to
  // compare and crc_match must stay false.
  const DiscIdentity nocrc = identify_disc(d.cue.string(), "", id.crc32, true, false, nullptr);
  EXPECT_FALSE(nocrc.crc_computed);
  EXPECT_FALSE(nocrc.crc_match);
}

// A large image is summed in pieces on threads; its CRC must be the CRC of
// the whole file in one pass (zlib's crc32 here, over every byte read back),
// whatever the piece edges cut through.
TEST(DiscIdentity, ALargeImageGetsTheCrcOfItsWholeFile) {
  TempDir dir;
  const fs::path iso = dir / "big.iso";
  write_file(iso, build_iso9660(standard_files(), 64));
  // The extra 12345 bytes are 6 sectors of 2048 and 57 bytes more, so the file does not end on a
  // sector edge or on a round piece size.
  const uint64_t size = (100ull << 20) + 12345;
  fs::resize_file(iso, size);
  {
    std::FILE* f = std::fopen(iso.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // Growing the file fills it with zeros, and equal runs of zeros have equal CRCs, so pieces
    // joined in the wrong order could go unnoticed. These bytes make the pieces differ. None of
    // them is zero: the low address byte is 0 at 17 MiB, which gives 0x5A, and 7 at the third
    // place, which gives 0x5D. The last one sits on the final byte, to catch a tail that is
    // dropped.
    for (const uint64_t at : {uint64_t{17} << 20, uint64_t{40} << 20, (uint64_t{58} << 20) + 7, size - 1}) {
      ASSERT_EQ(fseeko(f, static_cast<off_t>(at), SEEK_SET), 0);
      std::fputc(static_cast<int>(0x5A ^ (at & 0xFF)), f);
    }
    // Bytes may wait in the stdio buffer until the close, so the file must not be read back before
    // this.
    std::fclose(f);
  }
  const std::string bytes = file_text(iso);
  // A short read would give a wrong expected CRC, so the length is checked first. At about 105
  // million bytes it also fits the uInt that zlib takes in one call.
  ASSERT_EQ(bytes.size(), size);
  const uint32_t expected = static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  const DiscIdentity id = identify_disc(iso.string(), "", expected, true, true, nullptr);
  EXPECT_TRUE(id.crc_computed);
  EXPECT_EQ(id.crc32, expected);
  EXPECT_TRUE(id.crc_match);
}

TEST(DiscIdentity, CookedImageAndNetplayRules) {
  TempDir dir;
  std::vector<IsoFile> files = standard_files();
  // The first entry holds the boot line. The serial comes from the last part of the path: folder
  // and version are dropped, the underscore becomes a dash and the dot goes, so SCES_123.45;1
  // gives SCES-12345.
  files[0].data = text_bytes("BOOT=cdrom:\\GAME\\SCES_123.45;1\n");
  write_file(dir / "pal.iso", build_iso9660(files, 64));
  const DiscIdentity id = identify_disc((dir / "pal.iso").string(), "", 0, false, false, nullptr);
  EXPECT_TRUE(id.iso_header);
  EXPECT_EQ(id.boot_serial, "SCES-12345");
  EXPECT_EQ(id.region, "PAL");
  EXPECT_FALSE(id.serial_expected);

  const struct {
    // The fields in order are the cue demand, the track count, whether a lead-out is demanded and
    // its value, and the fingerprint. A count of 0 and an empty fingerprint demand nothing. The
    // image is built with 64 sectors and has a single track, so the last row is the one that
    // passes.
    NetplayDiscExpect ex;
    const char* error;
  } cases[] = {
      {{true, 0, false, 0, ""}, "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
      {{false, 3, false, 0, ""}, "Disc has 1 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
      {{false, 0, true, 7, ""}, "Disc lead-out LBA 64 != required 7."},
      {{false, 0, false, 0, "00"}, "Disc TOC fingerprint does not match this build's required dump."},
      {{false, 1, true, 64, ""}, ""},
  };
  for (const auto& c : cases) {
    // The check writes its verdict into the identity it is given, so each row works on its own
    // copy and does not inherit the error of the row before.
    DiscIdentity copy = id;
    apply_netplay_disc_expect(copy, c.ex);
    EXPECT_EQ(copy.netplay_error, c.error);
    EXPECT_EQ(copy.netplay_ok, std::string(c.error).empty());
  }
}

// A disc without SYSTEM.CNF still names its serial from a boot line
// anywhere in its first 16 MiB, in any letter case.
TEST(DiscIdentity, TheBootLineIsFoundInTheHeadInAnyLetterCase) {
  TempDir dir;
  const struct {
    // NOTE.TXT is the sole file on the disc, so the serial can only come from the scan. The second
    // row puts two false starts without a colon ahead of the real match, which the scan has to get
    // past. The third holds near misses, one lacking the final M and one with a wrong first
    // letter, and must give no serial.
    const char* text;
    const char* serial;
  } cases[] = {
      {"BOOT = CdRoM:\\SLUS_012.34;1", "SLUS-01234"},
      {"cdrom cdrom;x CDROM:/exe/SCES_123.45", "SCES-12345"},
      {"CDRO:\\SLUS_012.34 BDROM:SLUS_012.34", ""},
  };
  for (const auto& c : cases) {
    write_file(dir / "raw.iso", build_iso9660({{"", "NOTE.TXT", text_bytes(c.text)}}, 64));
    const DiscIdentity id = identify_disc((dir / "raw.iso").string(), "", 0, false, false, nullptr);
    EXPECT_TRUE(id.iso_header) << c.text;
    EXPECT_EQ(id.boot_serial, c.serial) << c.text;
  }
}

TEST(DiscIdentity, Failures) {
  TempDir dir;
  const DiscIdentity bin = identify_disc((dir / "none.bin").string(), "", 0, false, false, nullptr);
  EXPECT_FALSE(bin.opened);
  EXPECT_FALSE(bin.toc_opened);
  // This stays false with no expectations passed, unlike the missing .chd further down, so
  // netplay_ok has a meaning only together with opened.
  EXPECT_FALSE(bin.netplay_ok);
  EXPECT_EQ(bin.error, "Could not open the disc image or its CUE-referenced BIN file.");
  const DiscIdentity cue = identify_disc((dir / "none.cue").string(), "", 0, false, false, nullptr);
  // This text comes from resolving the path and takes the place of the general open error, so the
  // user learns which sheet failed.
  EXPECT_EQ(cue.error, "The cue sheet \"none.cue\" could not be read.");
  const DiscIdentity chd = identify_disc((dir / "none.chd").string(), "", 0, false, false, nullptr);
  EXPECT_EQ(chd.error, "Could not open or decode the CHD disc image.");
  EXPECT_TRUE(chd.netplay_ok);  // nothing was expected
  // A CHD is held to netplay expectations like every other image.
  NetplayDiscExpect ex;
  const DiscIdentity chd_np = identify_disc((dir / "none.chd").string(), "", 0, false, false, &ex);
  EXPECT_FALSE(chd_np.netplay_ok);
  EXPECT_EQ(chd_np.netplay_error, "Disc TOC could not be opened for netplay.");

  // 40 sectors reach past sector 16, where ISO 9660 puts its first volume descriptor. The image is
  // thus long enough to be searched, and what it lacks is the header.
  write_file(dir / "blank.iso", Bytes(40 * 2048, 0));
  const DiscIdentity blank = identify_disc((dir / "blank.iso").string(), "SLPS-00001", 0, false, false, nullptr);
  EXPECT_TRUE(blank.opened);
  EXPECT_FALSE(blank.iso_header);
  // The blank disc names no serial, so the region is taken from the expected one, SLPS-00001.
  EXPECT_EQ(blank.region, "NTSC-J");
  EXPECT_EQ(blank.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
}

TEST(DiscIdentity, ChdImage) {
  if (!have_chdman()) GTEST_SKIP() << "chdman is not installed";
  TempDir dir;
  const TwoTrackDisc d = make_two_track_disc(dir);
  ASSERT_TRUE(chdman_createcd(d.cue, dir / "game.chd", "cdzl"));
  NetplayDiscExpect ex;
  ex.required_tracks = 3;
  const DiscIdentity id = identify_disc((dir / "game.chd").string(), "SLUS-01234", 0, false, true, &ex);
  // The same disc read through its cue gives the reference value: the fingerprint describes the
  // track layout and must not depend on the container.
  const DiscIdentity cue = identify_disc(d.cue.string(), "", 0, false, false, nullptr);
  EXPECT_TRUE(id.opened && id.iso_header && id.toc_opened);
  EXPECT_EQ(id.boot_serial, "SLUS-01234");
  EXPECT_TRUE(id.serial_match);
  EXPECT_EQ(id.toc_fingerprint, cue.toc_fingerprint);
  EXPECT_TRUE(id.crc_computed);
  EXPECT_FALSE(id.netplay_ok);  // two tracks, three required
}

TEST(TocFingerprint, CanonicalText) {
  TempDir dir;
  const TwoTrackDisc d = make_two_track_disc(dir);
  PS1::ISOReader r;
  ASSERT_TRUE(r.Open(d.cue.string()));
  // The pregap field of track 2 holds a disc position and not a length. The gap begins where the
  // data ends, at sector n, and the track starts 150 sectors (two seconds) later, at n + 150.
  const std::string n = std::to_string(d.data_sectors);
  EXPECT_EQ(disc_toc_text(r), std::string(kTocFingerprintTag) + "\ntracks=2\nleadout=" +
                                  std::to_string(d.data_sectors + d.audio_sectors) +
                                  "\nt=1,a=0,start=0,pregap=0\nt=2,a=1,start=" + std::to_string(d.data_sectors + 150) +
                                  ",pregap=" + n + "\n");
  // The tag is part of the hashed text, so a change to it changes every fingerprint, including
  // those stored as netplay requirements.
  EXPECT_EQ(std::strlen(kTocFingerprintTag), 16u);
  // One sector more in the lead-out changes the fingerprint.
  write_file(d.audio_bin, audio_track(d.audio_sectors + 1, 7));
  // A second reader is needed, because r opened the disc before the file grew and still holds the
  // old lead-out.
  PS1::ISOReader longer;
  ASSERT_TRUE(longer.Open(d.cue.string()));
  EXPECT_NE(disc_toc_fingerprint(longer), disc_toc_fingerprint(r));
  // A reader that was never opened still gives a well-formed text with one data track and a
  // lead-out of 0. A fingerprint alone therefore does not show that a disc was read, and callers
  // have to check the open first.
  PS1::ISOReader closed;
  EXPECT_NE(disc_toc_text(closed).find("tracks=1\nleadout=0\nt=1,a=0,start=0,pregap=0\n"), std::string::npos);
}

// Each test builds its own small images with make, which swaps in the given SYSTEM.CNF text and
// appends extra files to the standard set. The running number gives every image its own name, so a
// test can make several without overwriting one. A body returned by read belongs to the caller and
// must go to std::free; on failure it is null.
class BootImage : public ::testing::Test {
 protected:
  std::string make(const std::string& cnf, std::vector<IsoFile> extra = {}) {
    std::vector<IsoFile> files = standard_files();
    files[0].data = text_bytes(cnf);
    files.insert(files.end(), extra.begin(), extra.end());
    std::string name = "d";
    name += std::to_string(n_++);
    name += ".iso";
    const fs::path p = dir_ / name;
    write_file(p, build_iso9660(files, 64));
    return p.string();
  }
  uint8_t* read(const std::string& hint, const std::string& disc, uint32_t* size, std::string* name) {
    return psx_read_disc_boot_image(hint.c_str(), disc.c_str(), size, name);
  }
  TempDir dir_;
  int n_ = 0;
};

TEST_F(BootImage, FromSystemCnf) {
  const std::string disc = make("BOOT = cdrom:\\SLUS_012.34;1\r\n");
  uint32_t size = 0;
  std::string name;
  uint8_t* body = read("", disc, &size, &name);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(size, 6000u);
  EXPECT_EQ(name, "SLUS_012.34");
  // The returned body starts after the 2048-byte header of the executable, so the comparison skips
  // that much, and the size of 6000 does not count it either.
  const Bytes exe = psx_exe(6000);
  EXPECT_EQ(0, std::memcmp(body, &exe[2048], 6000));
  std::free(body);
}

TEST_F(BootImage, CandidatesInOrder) {
  // MAIN.EXE lies in a folder and HINT.EXE in the root, to tell the two kinds of lookup apart.
  // TINY.EXE is a header with no body.
  const std::vector<IsoFile> extra = {{"EXE", "MAIN.EXE", psx_exe(3000)}, {"", "HINT.EXE", psx_exe(2500)},
                                      {"", "TINY.EXE", psx_exe(0)}};
  const struct {
    const char* cnf;
    const char* hint;
    const char* name;  // null: nothing found
    // Size 0 marks a refusal, and name then holds the expected reason instead of a file name. The
    // hint is tried before the boot line: by its file name in the root, then with its folder, so
    // build/EXE/MAIN.EXE finds EXE/MAIN.EXE. A hint that matches nothing falls through to
    // SYSTEM.CNF. The reported name keeps the spelling of the boot line, as the row with
    // exe/main.exe shows.
    uint32_t size;
  } cases[] = {
      {"BOOT=cdrom:\\EXE\\MAIN.EXE;1\n", "", "EXE/MAIN.EXE", 3000},
      {"boot = CDROM:/exe/main.exe\n", "", "exe/main.exe", 3000},
      {"BOOT=cdrom:\\SLUS_012.34;1\n", "C:\\games\\HINT.EXE", "HINT.EXE", 2500},
      {"BOOT=cdrom:\\SLUS_012.34;1\n", "/local/NOPE.EXE", "SLUS_012.34", 6000},
      {"BOOT=cdrom:\\SLUS_012.34;1\n", "build/EXE/MAIN.EXE", "EXE/MAIN.EXE", 3000},  // no root MAIN.EXE
      {"BOOT=cdrom:\\\\//\n", "", nullptr, 0},
      {"BOOT=cdrom:TINY.EXE\n", "", "the boot executable TINY.EXE holds no more than its header", 0},
      {"BOOT=cdrom:MOVIE\n", "", nullptr, 0},  // a folder
      {"no boot line\n", "", nullptr, 0},
  };
  for (const auto& c : cases) {
    const std::string disc = make(c.cnf, extra);
    uint32_t size = 0;
    std::string name;
    uint8_t* body = read(c.hint, disc, &size, &name);
    // A refusal says which step refused.
    if (!c.name || !c.size) {
      EXPECT_EQ(body, nullptr) << c.cnf;
      std::string why;
      EXPECT_EQ(psx_read_disc_boot_image(c.hint, disc.c_str(), &size, &name, &why), nullptr);
      EXPECT_EQ(why, c.name ? c.name : "the disc names no boot executable that it holds") << c.cnf;
      continue;
    }
    ASSERT_NE(body, nullptr) << c.cnf << " / " << c.hint;
    EXPECT_EQ(size, c.size) << c.cnf;
    EXPECT_EQ(name, c.name) << c.cnf;
    std::free(body);
  }
  uint32_t size = 0;
  std::string name;
  // With no disc path, or one that cannot be opened, the result is null as well, whatever the
  // hint.
  EXPECT_EQ(read("", "", &size, &name), nullptr);
  EXPECT_EQ(read("", (dir_ / "none.iso").string(), &size, &name), nullptr);
}

// An executable whose directory record claims gigabytes is refused before
// anything of that size is allocated.
TEST_F(BootImage, HostileSize) {
  const std::string disc = make("BOOT=cdrom:\\SLUS_012.34;1\n");
  Bytes img = file_bytes(disc);
  const std::string id = "SLUS_012.34;1";
  // The same text also stands in the boot line of SYSTEM.CNF, so this relies on the directory
  // record being the first match from sector 20 on.
  auto it = std::search(img.begin() + 20 * 2048, img.end(), id.begin(), id.end());
  ASSERT_NE(it, img.end());
  // In an ISO 9660 directory record the file name begins at byte 33, so stepping back 33 bytes
  // from the name reaches the start of the record.
  uint8_t* rec = &*(it - 33);
  // The first size would wrap if rounded up to whole sectors in 32 bits, the second is one byte
  // over the limit for boot files, and the third is modest but needs 200 sectors from an image of
  // 64.
  for (uint32_t size : {0xFFFFFF00u, PS1::kIsoMaxBootFileBytes + 1, 200u * 2048}) {
    // Bytes 10 to 13 hold the little-endian size, low byte first: 200 * 2048 = 0x64000 is stored
    // as 00 40 06 00. The big-endian copy that follows it in the record is left as it was.
    for (int i = 0; i < 4; ++i) rec[10 + i] = static_cast<uint8_t>(size >> (8 * i));
    write_file(disc, img);
    uint32_t got = 0;
    std::string name;
    EXPECT_EQ(read("", disc, &got, &name), nullptr) << size;
  }
}

}  // namespace
