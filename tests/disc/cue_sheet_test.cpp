/*
 * Checks how the text of a cue sheet becomes lists of files and tracks, and how the names in it
 * resolve to paths on disk. Tests that parse text share one helper, which writes it to t.cue in a
 * temporary folder and parses it there, so that folder is also the base for the FILE names.
 * Payload files and links have to be in place before that call, because the returned sheet records
 * whether a file exists. The resolver is also called directly, to pin its answers for missing
 * names, for names that leave the folder and for links.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "disc_image_builder.h"
#include "disc/cue_sheet.h"

using namespace TavrunV4;
using discfix::TempDir;

namespace {

// The name t.cue is fixed, so a second call with the same folder replaces the first sheet. The
// tables of cases make a new TempDir per row for that reason, which also keeps the files of one
// row out of the next.
CueSheet parse_text(const TempDir& dir, const std::string& text) {
  discfix::write_text(dir / "t.cue", text);
  return parse_cue_sheet(dir / "t.cue");
}

TEST(CueSheet, LowerCaseKeywordsAndTwoFiles) {
  TempDir dir;
  discfix::write_text(dir / "a.bin", "x");
  discfix::write_text(dir / "B.bin", "x");
  // The text mixes CRLF and LF line ends, quoted and bare names and both letter cases, and all of
  // it must parse the same way.
  const CueSheet s = parse_text(dir,
                                "file \"a.bin\" binary\r\n"
                                "  track 01 mode2/2352\r\n"
                                "    index 01 00:00:00\r\n"
                                "file B.bin BINARY\n"
                                "  track 02 audio\n"
                                "    pregap 00:02:00\n"
                                "    index 00 00:00:00\n"
                                "    index 01 00:02:05\n"
                                "  postgap 00:01:00\n");
  ASSERT_TRUE(s.opened);
  ASSERT_EQ(s.files.size(), 2u);
  EXPECT_EQ(s.files[0].name, "a.bin");
  EXPECT_EQ(s.files[1].name, "B.bin");
  EXPECT_TRUE(s.files[0].binary && s.files[0].exists && s.files[1].binary && s.files[1].exists);
  ASSERT_EQ(s.tracks.size(), 2u);
  EXPECT_EQ(s.tracks[0].number, 1);
  EXPECT_FALSE(s.tracks[0].audio);
  EXPECT_EQ(s.tracks[0].sector_size, 2352);
  EXPECT_EQ(s.tracks[0].file_index, 0u);
  const CueTrack& t2 = s.tracks[1];
  EXPECT_TRUE(t2.audio);
  EXPECT_EQ(t2.file_index, 1u);
  EXPECT_TRUE(t2.has_index00);
  EXPECT_EQ(t2.index00, 0);
  // Times are minutes:seconds:frames with 75 frames to the second, so 00:02:05 is 2 * 75 + 5 =
  // 155. The gaps below follow the same rule: 00:02:00 is 150 and 00:01:00 is 75.
  EXPECT_EQ(t2.index01, 155);
  EXPECT_EQ(t2.pregap, 150);
  EXPECT_EQ(t2.postgap, 75);
  EXPECT_TRUE(s.usable());
  // Track 1 is the data track and sits in the first file, so the answer is 0 although track 2
  // belongs to file 1.
  EXPECT_EQ(s.data_file_index(), 0u);
}

// A line that merely mentions FILE is not a FILE line: only the first word
// counts (REM, TITLE and CDTEXTFILE lines would otherwise add entries that
// are not BINARY and make the sheet unmountable).
TEST(CueSheet, OnlyFirstWordFileIsAFileLine) {
  TempDir dir;
  discfix::write_text(dir / "a.bin", "x");
  const CueSheet s = parse_text(dir,
                                "REM FILE \"x.wav\" WAVE\n"
                                "TITLE \"MY FILE\"\n"
                                "CDTEXTFILE \"disc.cdt\"\n"
                                "PERFORMER \"PROFILE\"\n"
                                "FILE \"a.bin\" BINARY\n"
                                "  TRACK 01 MODE2/2352\n"
                                "    INDEX 01 00:00:00\n");
  // ASSERT stops the test here if the count is wrong, so files[0] below is not read from an empty
  // list.
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].name, "a.bin");
  EXPECT_FALSE(s.has_non_binary_file());
  EXPECT_TRUE(s.usable());
}

TEST(CueSheet, ModeWordsGiveSectorSizes) {
  // A mode word without a known sector size still yields a track, with sector_size 0 and audio
  // false. Code that divides by the size or seeks with it has to check for 0 first.
  const struct {
    const char* mode;
    int size;
    bool audio;
  } cases[] = {{"MODE1/2048", 2048, false}, {"MODE2/2352", 2352, false}, {"MODE2/2336", 2336, false},
               {"AUDIO", 2352, true},       {"CDG", 0, false},          {"MODE2", 0, false},
               {"MODE1/1234", 0, false}};
  for (const auto& c : cases) {
    TempDir dir;
    const CueSheet s = parse_text(dir, std::string("FILE a.bin BINARY\nTRACK 01 ") + c.mode + "\nINDEX 01 00:00:00\n");
    ASSERT_EQ(s.tracks.size(), 1u) << c.mode;
    EXPECT_EQ(s.tracks[0].sector_size, c.size) << c.mode;
    EXPECT_EQ(s.tracks[0].audio, c.audio) << c.mode;
  }
}

TEST(CueSheet, MalformedLinesAreIgnored) {
  const struct {
    const char* text;
    // A TRACK line only opens a pending track, and INDEX 01 commits it to the list. In the row
    // with the unclosed quote the FILE line is rejected, so the TRACK and INDEX after it have no
    // file to belong to and both counts are 0. The last row checks that a minute count too large
    // for the number type does not cost the sheet its track; the value itself is not compared.
    size_t files, tracks;
  } cases[] = {
      {"INDEX 01 00:00:00\nFILE a.bin BINARY\n", 1, 0},                               // INDEX before FILE/TRACK
      {"FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 02 00:00:00\n", 1, 0},          // INDEX 02 never commits
      {"FILE a.bin BINARY\nTRACK 00 MODE1/2048\nINDEX 01 00:00:00\n", 1, 0},          // track 0
      {"FILE a.bin BINARY\nTRACK -3 MODE1/2048\nINDEX 01 00:00:00\n", 1, 0},          // negative track
      {"FILE \"a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", 0, 0},        // no closing quote
      {"FILE \"\" BINARY\n", 0, 0},                                                   // empty name
      {"FILE\n", 0, 0},                                                               // no name
      {"FILE a.bin BINARY\nTRACK 01 MODE1/2048\nFILE b.bin BINARY\nINDEX 01 00:00:00\n", 2, 0},  // FILE drops pending
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 01 00:10:00\n", 1, 1},      // second INDEX 01
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 99999999999999:00:00\n", 1, 1},             // saturates
  };
  for (const auto& c : cases) {
    TempDir dir;
    const CueSheet s = parse_text(dir, c.text);
    EXPECT_EQ(s.files.size(), c.files) << c.text;
    EXPECT_EQ(s.tracks.size(), c.tracks) << c.text;
  }
}

TEST(CueSheet, GapsApplyOnlyInTheirPlace) {
  TempDir dir;
  const CueSheet s = parse_text(dir,
                                "FILE a.bin BINARY\n"
                                "TRACK 01 MODE2/2352\n"
                                "POSTGAP 00:01:00\n"  // before INDEX 01: ignored
                                "INDEX 01 00:00:00\n"
                                "PREGAP 00:02:00\n"   // after INDEX 01: ignored
                                "TRACK 02 AUDIO\n"
                                "INDEX 01 00:10:00\n"
                                "POSTGAP 00:00:30\n");
  ASSERT_EQ(s.tracks.size(), 2u);
  // Both ignored lines fall inside track 1. The PREGAP after its INDEX 01 must not be carried over
  // to track 2 either, which is why track 2 is expected to have 0.
  EXPECT_EQ(s.tracks[0].postgap, 0);
  EXPECT_EQ(s.tracks[1].pregap, 0);
  EXPECT_EQ(s.tracks[1].postgap, 30);
}

TEST(CueSheet, TypeWordsAndDataFileIndex) {
  TempDir dir;
  const CueSheet s = parse_text(dir,
                                "FILE a.bin binary\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                "FILE b.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
                                "FILE c.mp3\n");
  ASSERT_EQ(s.files.size(), 3u);
  EXPECT_TRUE(s.files[0].binary);
  EXPECT_FALSE(s.files[1].binary);
  // A FILE line without a type word is kept in the list but counts as not BINARY.
  EXPECT_FALSE(s.files[2].binary);
  EXPECT_TRUE(s.has_non_binary_file());
  EXPECT_EQ(s.data_file_index(), 0u);  // all tracks audio
  EXPECT_FALSE(s.usable());
}

TEST(CueSheet, FileResolution) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  discfix::write_text(dir / "sub" / "track.bin", "x");
  discfix::write_text(dir / "TRACK2.BIN", "x");
  // A backslash in the sheet separates folders, as a slash does. When only the letter case
  // differs, the result carries the spelling found on disk, not the one in the sheet.
  EXPECT_EQ(resolve_cue_relative_file(dir.path(), "sub\\track.bin"), dir / "sub/track.bin");
  EXPECT_EQ(resolve_cue_relative_file(dir.path(), "track2.bin"), dir / "TRACK2.BIN");
  // A missing name resolves to its candidate, which does not exist.
  EXPECT_EQ(resolve_cue_relative_file(dir.path(), "none.bin"), dir / "none.bin");
  // Names that leave the cue folder do not resolve at all.
  for (const char* name : {"/etc/passwd", "\\\\server\\share\\x.bin", "../x.bin", "sub/../../x.bin", "C:\\x.bin"})
    EXPECT_TRUE(resolve_cue_relative_file(dir.path(), name).empty()) << name;
}

// The folder check holds after links are followed: a link in the cue's
// folder, or a linked sub-folder, may only lead to files inside it. The cue
// folder itself may be reached through a link.
TEST(CueSheet, LinksResolveOnlyInsideTheCueFolder) {
  TempDir outside, dir;
  discfix::write_text(outside / "secret.bin", "x");
  std::filesystem::create_directory(dir / "sub");
  discfix::write_text(dir / "sub" / "track.bin", "x");
  std::filesystem::create_symlink(outside / "secret.bin", dir / "link.bin");
  std::filesystem::create_symlink(outside.path(), dir / "away");
  std::filesystem::create_symlink(dir / "sub" / "track.bin", dir / "inner.bin");
  // This link runs the other way, from outside into the cue's folder, for the check that the
  // folder itself may be named through a link.
  std::filesystem::create_symlink(dir.path(), outside / "games");
  EXPECT_TRUE(resolve_cue_relative_file(dir.path(), "link.bin").empty());
  EXPECT_TRUE(resolve_cue_relative_file(dir.path(), "LINK.BIN").empty());  // the case-blind match too
  EXPECT_TRUE(resolve_cue_relative_file(dir.path(), "away/secret.bin").empty());
  // The result keeps the path as named and not the target of the link. Links are followed for the
  // check alone, here and for the linked cue folder on the next line.
  EXPECT_EQ(resolve_cue_relative_file(dir.path(), "inner.bin"), dir / "inner.bin");
  EXPECT_EQ(resolve_cue_relative_file(outside / "games", "sub/track.bin"), outside / "games" / "sub/track.bin");
  const CueSheet s = parse_text(dir, "FILE link.bin BINARY\nFILE inner.bin BINARY\n");
  ASSERT_EQ(s.files.size(), 2u);
  // A refused name keeps its entry in the list, so file indexes still match the FILE lines.
  EXPECT_FALSE(s.files[0].exists);
  EXPECT_TRUE(s.files[1].exists);
  // Which names left only through a link: those are told apart from names
  // that leave by themselves.
  const struct {
    const char* name;
    bool by_link;
  } cases[] = {{"link.bin", true}, {"LINK.BIN", true}, {"away/secret.bin", true}, {"inner.bin", false},
               {"../secret.bin", false}, {"/etc/passwd", false}, {"missing.bin", false}};
  for (const auto& c : cases) {
    // Starting from the opposite of the expected value makes the row fail if the resolver leaves
    // the flag unwritten, so it has to store false as well as true.
    bool by_link = !c.by_link;
    resolve_cue_relative_file(dir.path(), c.name, &by_link);
    EXPECT_EQ(by_link, c.by_link) << c.name;
  }
  EXPECT_TRUE(s.files[0].link_leads_outside);
  EXPECT_FALSE(s.files[1].link_leads_outside);
}

// Only regular files count as present: a FIFO would block the reader, a
// device or a folder is no track.
TEST(CueSheet, OnlyRegularFilesExist) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.bin");
  std::filesystem::create_symlink("/dev/zero", dir / "dev.bin");
  const CueSheet s = parse_text(dir,
                                "FILE fifo.bin BINARY\nFILE folder.bin BINARY\nFILE dev.bin BINARY\n"
                                "FILE ../outside.bin BINARY\n");
  // All four names are listed, including the one that leaves the folder; what they lack is the
  // exists flag.
  ASSERT_EQ(s.files.size(), 4u);
  for (const CueFileRef& f : s.files) EXPECT_FALSE(f.exists) << f.name;
  EXPECT_FALSE(s.usable());
}

TEST(CueSheet, UnreadableSheet) {
  TempDir dir;
  EXPECT_FALSE(parse_cue_sheet(dir / "missing.cue").opened);
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo((dir / "pipe.cue").c_str(), 0600), 0);
  EXPECT_FALSE(parse_cue_sheet(dir / "pipe.cue").opened);  // returns at once
  // One byte over the limit is refused outright; the sheet is not cut to the limit and parsed.
  discfix::write_file(dir / "huge.cue", discfix::Bytes(kCueMaxBytes + 1, ' '));
  EXPECT_FALSE(parse_cue_sheet(dir / "huge.cue").opened);
}

// Only the last suffix counts, in any letter case, and a name that consists of nothing but the
// extension does not have one.
TEST(CueSheet, ExtensionTest) {
  EXPECT_TRUE(path_has_extension_ci("dir/GAME.CUE", ".cue"));
  EXPECT_TRUE(path_has_extension_ci("Disc.Chd", ".chd"));
  EXPECT_FALSE(path_has_extension_ci("game.cue.bak", ".cue"));
  EXPECT_FALSE(path_has_extension_ci(".cue", ".cue"));
  EXPECT_FALSE(path_has_extension_ci("game", ".cue"));
}

}  // namespace
