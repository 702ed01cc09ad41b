// Verified media: one disc in its image forms gives one payload, a Mode-2
// payload keeps its sub-headers, ROMs normalise their byte order, and files
// are taken only at their exact size and digest. Discs come from the disc
// tests' image builder; expected digests from libcrypto over bytes built
// here, not from the loader.
#include <gtest/gtest.h>

#include "disc_image_builder.h"
#include "mods/mod_media.h"
#include "mods_fixture.h"

using namespace TavrunV4;
using discfix::Bytes;
namespace fs = std::filesystem;

namespace {

std::string sha(const Bytes& b) { return modfix::libcrypto_sha256(b); }

// Asks the loader for exactly the expected bytes, taking both size and digest from them, and folds
// the outcome into one string: "ok", the loader's error, or a mismatch. out is assigned after a
// refusal too.
std::string load(const fs::path& p, const std::string& format, const Bytes& expected, ModMediaBytes* out = nullptr) {
  ModMediaBytes bytes;
  std::string error;
  const bool ok = load_mod_media(p, format, expected.size(), sha(expected), bytes, &error);
  // A true return is not enough: a null result or differing bytes must fail here, even though the
  // digest was passed in.
  if (ok && (!bytes || *bytes != expected)) return "loaded other bytes";
  if (out) *out = bytes;
  return ok ? "ok" : error;
}

// Names disc.bin, so a test has to write its raw track under that name beside the cue.
const char* kCue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

// Bytes 16..2351 of each raw sector: what a Mode-2 payload holds.
Bytes mode2_payload(const Bytes& raw) {
  Bytes out;
  // Drops the 12 sync and 4 header bytes, leaving 2336 per sector with the sub-header in front.
  // The raw size must be a multiple of 2352, or the last range would run past the end.
  for (size_t s = 0; s < raw.size(); s += 2352) out.insert(out.end(), raw.begin() + s + 16, raw.begin() + s + 2352);
  return out;
}

}  // namespace

TEST(Media, OneDiscInThreeFormsGivesOnePayload) {
  discfix::TempDir dir;
  const Bytes cooked = discfix::build_iso9660(discfix::standard_files(), 40);
  const Bytes raw = discfix::raw_mode2_track(cooked, 0);
  discfix::write_file(dir / "disc.iso", cooked);
  discfix::write_file(dir / "disc.bin", raw);
  discfix::write_text(dir / "disc.cue", kCue);
  discfix::write_file(dir / "disc.chd", discfix::make_chd(raw, {}));
  discfix::write_file(dir / "m1.bin", discfix::raw_mode1_track(cooked, 0));
  discfix::write_text(dir / "m1.cue", "FILE \"m1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  // One expected value serves all four, so raw sectors must come out reduced to their 2048 user
  // bytes.
  for (const char* name : {"disc.cue", "disc.iso", "disc.chd", "m1.cue"}) EXPECT_EQ(load(dir / name, "psx-disc", cooked), "ok") << name;
  // One byte more than the disc holds does not match its data track.
  Bytes longer = cooked;
  longer.push_back(0);
  EXPECT_EQ(load(dir / "disc.cue", "psx-disc", longer), "donor data-track size does not match");
  EXPECT_EQ(load(dir / "none.cue", "psx-disc", cooked), "cannot open donor disc");
}

TEST(Media, ATwoTrackDiscGivesItsDataTrackOnly) {
  discfix::TempDir dir;
  const discfix::TwoTrackDisc disc = discfix::make_two_track_disc(dir);
  const Bytes cooked = discfix::build_iso9660(discfix::standard_files(), 300);
  // Guards the fixture: the rebuilt image must have the length of the disc's data track, or the
  // comparisons below would mean nothing.
  ASSERT_EQ(cooked.size(), size_t{disc.data_sectors} * 2048);
  EXPECT_EQ(load(disc.cue, "psx-disc", cooked), "ok");
  EXPECT_EQ(load(disc.cue, "psx-mode2", mode2_payload(discfix::raw_mode2_track(cooked, 0))), "ok");
}

TEST(ModMode2Disc, ReadsFilesOfAMode2Image) {
  discfix::TempDir dir;
  const std::vector<discfix::IsoFile> files = discfix::standard_files();
  const Bytes cooked = discfix::build_iso9660(files, 40);
  const Bytes raw = discfix::raw_mode2_track(cooked, 0);
  discfix::write_file(dir / "disc.bin", raw);
  discfix::write_text(dir / "disc.cue", kCue);
  discfix::write_file(dir / "disc.iso", cooked);
  ModMediaBytes bytes;
  ASSERT_EQ(load(dir / "disc.cue", "psx-mode2", mode2_payload(raw), &bytes), "ok");
  // A cooked image has lost the sub-headers.
  EXPECT_EQ(load(dir / "disc.iso", "psx-mode2", mode2_payload(raw)),
            "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
  // The view gets a bare pointer into bytes, so bytes must outlive it.
  const ModMode2Disc view{bytes->data(), bytes->size()};
  std::vector<uint8_t> out;
  // Slash direction, a leading slash and letter case make no difference to the lookup.
  for (const char* path : {"MOVIE/INTRO.STR", "\\movie\\intro.str", "/Movie/Intro.str"}) {
    ASSERT_TRUE(view.read(path, out)) << path;
    EXPECT_EQ(out, files[3].data) << path;
  }
  ASSERT_TRUE(view.read("slus_012.34", out));
  EXPECT_EQ(out, files[1].data);
  uint32_t lba = 0, size = 0;
  // A "./" prefix is not resolved, although the plain name is found below.
  EXPECT_FALSE(view.find("./README.TXT", lba, size));
  EXPECT_FALSE(view.find("MOVIE", lba, size));  // a directory
  EXPECT_FALSE(view.find("MOVIE/NONE.STR", lba, size));
  // A file cannot serve as a directory within a path.
  EXPECT_FALSE(view.find("README.TXT/X", lba, size));
  EXPECT_TRUE(view.find("README.TXT", lba, size));
  EXPECT_EQ(size, files[2].data.size());
  // ISO 9660 puts its first volume descriptor in sector 16, so a view of sectors 0 to 15 ends just
  // before it and nothing can be found.
  const ModMode2Disc short_view{bytes->data(), 16 * ModMode2Disc::kSectorBytes};
  EXPECT_FALSE(short_view.find("README.TXT", lba, size));
}

TEST(Media, FilesAndRomsByteForByte) {
  discfix::TempDir dir;
  Bytes rom(64);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 7 + 1);
  // The big-endian header 80 37 12 40. Swapped in pairs it reads 37 80 40 12, reversed in fours 40
  // 12 37 80.
  rom[0] = 0x80, rom[1] = 0x37, rom[2] = 0x12, rom[3] = 0x40;
  Bytes byteswapped = rom, little = rom;
  for (size_t i = 0; i < rom.size(); i += 2) std::swap(byteswapped[i], byteswapped[i + 1]);
  for (size_t i = 0; i < rom.size(); i += 4) {
    std::swap(little[i], little[i + 3]);
    std::swap(little[i + 1], little[i + 2]);
  }
  ASSERT_EQ(byteswapped[0], 0x37);
  ASSERT_EQ(little[0], 0x40);
  discfix::write_file(dir / "z64", rom);
  discfix::write_file(dir / "v64", byteswapped);
  discfix::write_file(dir / "n64", little);
  for (const char* name : {"z64", "v64", "n64"}) EXPECT_EQ(load(dir / name, "n64-rom", rom), "ok") << name;
  Bytes odd = rom;
  // 12 37 12 40 fits none of the three orders. Size and digest are those of this very file, so
  // only the order can be refused.
  odd[0] = 0x12;
  discfix::write_file(dir / "odd", odd);
  EXPECT_EQ(load(dir / "odd", "n64-rom", odd), "unrecognized N64 ROM byte order");
  // The fill is no valid header either, so the error shows that size is checked before byte order.
  discfix::write_file(dir / "small", Bytes(60, 0x80));
  EXPECT_EQ(load(dir / "small", "n64-rom", Bytes(60, 0x80)), "invalid N64 ROM size");

  const Bytes file = {1, 2, 3, 4, 5};
  discfix::write_file(dir / "file", file);
  EXPECT_EQ(load(dir / "file", "file", file), "ok");
  Bytes over = file;
  over.push_back(6);
  discfix::write_file(dir / "over", over);
  EXPECT_EQ(load(dir / "over", "file", file), "donor file size does not match");
  // Same length with only the last byte changed, so it passes the size check and fails on the
  // digest.
  discfix::write_file(dir / "changed", {1, 2, 3, 4, 6});
  EXPECT_EQ(load(dir / "changed", "file", file), "donor SHA-256 does not match");
  EXPECT_EQ(load(dir / "file", "floppy", file), "unsupported donor media format");

  ModMediaBytes out;
  std::string error;
  // The same digest in upper case is refused as malformed, not compared. These calls bypass
  // load(), which always derives a matching size and digest.
  std::string upper = sha(file);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(load_mod_media(dir / "file", "file", file.size(), upper, out, &error));
  EXPECT_EQ(error, "invalid donor size or SHA-256");
  EXPECT_FALSE(load_mod_media(dir / "file", "file", 0, sha(file), out, &error));
  EXPECT_EQ(error, "invalid donor size or SHA-256");
  // Neither refused call may leave a payload behind.
  EXPECT_FALSE(out);
}
