// Disc roster keys and ownership, disc validation and where the disc comes
// from, and BIOS resolution and validation, over synthetic discs and ROM
// files in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/file_contents.h"
#include "../support/scratch_folder.h"
#include "app/bios_resolution.h"
#include "app/disc_roster.h"
#include "app/disc_validation.h"
#include "app/launcher_bridge.h"
#include "disc_image_builder.h"
#include "disc/disc_identity.h"
#include "core/bios_backend.h"
#include "platform/crypto.h"
#include "app/refuse.h"
#include "base/runtime_files.h"
#include "base/crc32.h"

namespace fs = std::filesystem;
using namespace TavrunV4;

namespace {

// These tests write small synthetic discs and ROM files into a fresh scratch folder and pass their
// paths to the roster, disc validation, disc lookup and BIOS code, comparing returned paths and
// exact messages. The fixture gives the program a module path inside that folder, so files such as
// disc.cfg and bios.cfg can be planted beside a pretend executable. The roster, the serial list
// and the program's disc numbers are globals: SetUp empties them, and a test fills in what it
// needs before the first call. Tests of pure text functions skip the fixture.
class DiscFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string; afterwards tmpl holds the name of the folder really created.
    std::string tmpl = (fs::temp_directory_path() / "tav_discbios_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    const std::string exe = (root_ / "tavrun").string();
    runtime_files_set_module_path(exe.c_str());
    // While this is set, pick_runtime_file refuses with a message instead of showing a chooser.
    g_headless = 1;
    // The three lists outlive a test. A roster left behind would change the ownership and serial
    // verdicts of the next one.
    g_disc_metadata_roster.clear();
    g_disc_serials.clear();
    g_program_discs.clear();
  }
  void TearDown() override {
    runtime_files_set_module_path(nullptr);
    // With an error_code, remove_all reports a failure there instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A disc whose SYSTEM.CNF boots the given executable name; the cue path.
  fs::path disc(const std::string& stem, const std::string& boot = "SLUS_012.34") {
    // The executable is stored under the very name that SYSTEM.CNF boots, and that name supplies
    // the disc's serial: SLUS_012.34 is reported as SLUS-01234.
    std::vector<discfix::IsoFile> files = {
        {"", "SYSTEM.CNF", discfix::text_bytes("BOOT = cdrom:\\" + boot + ";1\r\n")},
        {"", boot, discfix::psx_exe(4000)}};
    const discfix::Bytes iso = discfix::build_iso9660(files, 40);
    // The track is written as raw 2352-byte sectors because the cue sheet declares MODE2/2352; the
    // plain ISO bytes would not fit that sheet.
    discfix::write_file(root_ / (stem + ".bin"), discfix::raw_mode2_track(iso, 0));
    // The sheet names its track by bare file name, so the pair belongs together in one folder. The
    // extension is appended to the stem, not replaced, so a stem containing a dot survives.
    discfix::write_text(root_ / (stem + ".cue"),
                        "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return root_ / (stem + ".cue");
  }
  fs::path root_;
};

// Hashes the whole file independently of the disc code, giving lower-case hex with the high nibble
// first: byte 0xA7 becomes "a7".
std::string sha256_of(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  uint8_t d[32];
  plat_sha256(s.data(), s.size(), d);
  static const char kHex[] = "0123456789abcdef";
  std::string h;
  for (uint8_t b : d) h += std::string{kHex[b >> 4], kHex[b & 15]};
  return h;
}

}  // namespace

// ---- Roster ----

TEST(DiscRoster, KeysIgnoreExtensionAndCase) {
  EXPECT_EQ(disc_roster_key("/Games/Set/disc2.bin"), disc_roster_key("/games/set/DISC2.CUE"));
  // The dot-dot step is resolved before the key is made, so two spellings of one location cannot
  // become two discs.
  EXPECT_EQ(disc_roster_key("/a/b/../c/x.cue"), "/A/C/X");
  // A relative path is keyed by its absolute form, which ties the key to the current directory at
  // the time of the call.
  EXPECT_EQ(disc_roster_key("rel/x.cue"), disc_roster_key(fs::absolute("rel/x.bin")));
}

// Four letters and five digits are brought to the form SLUS-12345, whatever the case or
// separators, and a trailing ;1 is dropped. Even the X in SLPMX12345 counts as a separator. Text
// that does not fit, such as LSP 9001.23 with its three letters, is only upper-cased.
TEST(DiscRoster, SerialKeysAndLists) {
  struct Case {
    const char* in;
    const char* key;
  } cases[] = {{"slus_123.45", "SLUS-12345"}, {"SLUS-12345", "SLUS-12345"}, {"SLUS_123.45;1", "SLUS-12345"},
               {"SLPMX12345", "SLPM-12345"},  {"LSP 9001.23", "LSP 9001.23"}, {"abc", "ABC"}};
  for (const Case& c : cases) EXPECT_EQ(disc_roster_serial_key(c.in), c.key) << c.in;
  // Empty entries are left out together with their comma, so a list of nothing but empty entries
  // gives an empty string.
  EXPECT_EQ(disc_roster_serial_list({"SLUS-12345", "", "custom 7"}), "SLUS-12345, custom 7");
  EXPECT_EQ(disc_roster_serial_list({"", ""}), "");
}

TEST(DiscRoster, PositionsSubsetsAndExpectedSerials) {
  const std::vector<fs::path> roster = {"/set/a/disc1.cue", "/set/a/disc2.cue", "/set/b/disc2.cue"};
  EXPECT_EQ(disc_roster_index(roster, "/set/a/DISC2.bin"), 1);  // by key
  EXPECT_EQ(disc_roster_index(roster, "/other/disc1.cue"), 0);  // by its one stem
  EXPECT_EQ(disc_roster_index(roster, "/other/disc2.cue"), -1);  // two such stems
  EXPECT_EQ(disc_roster_index(roster, ""), -1);
  // Program disc numbers count from 1, so 2 selects roster[1]; 7 lies beyond the three entries and
  // is dropped.
  EXPECT_EQ(disc_roster_program_subset(roster, {2, 7}), (std::vector<fs::path>{roster[1]}));
  // An empty number list means the program owns the whole roster, not that it owns nothing.
  EXPECT_EQ(disc_roster_program_subset(roster, {}), roster);
  // The result follows the order of the numbers, not the order of the roster.
  EXPECT_EQ(disc_roster_program_subset(roster, {3, 1}), (std::vector<fs::path>{roster[2], roster[0]}));
  const std::vector<std::string> serials = {"SLUS-00001", ""};
  // The fallback serial applies when there is no serial list at all, or when the disc is outside
  // the program's own numbers. Once a list exists, a disc it cannot answer for gets an empty
  // string instead, which the later cases check.
  EXPECT_EQ(disc_roster_expected_serial(roster, {}, {}, roster[0], "FALLBACK"), "FALLBACK");
  EXPECT_EQ(disc_roster_expected_serial(roster, serials, {}, roster[0], "FALLBACK"), "SLUS-00001");
  EXPECT_EQ(disc_roster_expected_serial(roster, serials, {2}, roster[0], "FALLBACK"), "FALLBACK");  // not ours
  // Neither the key nor the stem matches a roster entry, so no position and no serial can be
  // found.
  EXPECT_EQ(disc_roster_expected_serial(roster, serials, {}, "/elsewhere/x.cue", "FALLBACK"), "");
  EXPECT_EQ(disc_roster_expected_serial(roster, serials, {}, roster[1], "FALLBACK"), "");  // empty entry
  EXPECT_EQ(disc_roster_expected_serial(roster, serials, {}, "/set/b/disc2.cue", "F"), "");  // beyond the list
}

TEST_F(DiscFiles, OwnershipByRosterPositionAndBySerial) {
  const fs::path d1 = disc("disc1", "SLUS_000.01"), d2 = disc("disc2", "SLUS_000.02");
  const fs::path copy = disc("renamed", "SLUS_000.02"), foreign = disc("other", "SLUS_999.99");
  g_disc_metadata_roster = {d1, d2};
  g_disc_serials = {"SLUS-00001", "SLUS-00002"};
  // Number 1 is d1, the first roster entry, so d2 is left to another program.
  g_program_discs = {1};
  EXPECT_FALSE(disc_belongs_to_other_program(d1));
  EXPECT_TRUE(disc_belongs_to_other_program(d2));
  EXPECT_TRUE(disc_belongs_to_other_program(copy));  // disc 2's serial under another name
  // A serial that is not in the list proves nothing about ownership, so the disc is not claimed
  // for another program. The same holds for a file that cannot be read.
  EXPECT_FALSE(disc_belongs_to_other_program(foreign));
  EXPECT_FALSE(disc_belongs_to_other_program(root_ / "missing.cue"));
  // Without program numbers the whole roster is this program's, and the same d2 is no longer
  // foreign.
  g_program_discs.clear();
  EXPECT_FALSE(disc_belongs_to_other_program(d2));
}

TEST_F(DiscFiles, PersistedPathsResolveAgainstTheBaseAndToTheirCueSheet) {
  disc("game");
  const fs::path resolved = resolve_persisted_disc_path("game.bin", root_);
  EXPECT_EQ(resolved, root_ / "game.cue");  // the track file's owning sheet
  // An empty saved path must stay empty; joined to the base it would name the folder itself.
  EXPECT_TRUE(resolve_persisted_disc_path("", root_).empty());
  EXPECT_EQ(session_disc_path(root_ / "game.cue"), (root_ / "game.cue").string());
}

// A cue whose audio track file is missing boots from its data file: the
// start says so once in the log, and the launcher's disc check carries the
// same sentence for its disc report.
TEST_F(DiscFiles, ACueWithoutItsAudioTrackIsToldNotSwallowed) {
  disc("game");
  const std::string sheet =
      "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "FILE \"game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  // Only game.bin exists, written by disc(). The file for track 2 is deliberately absent, so the
  // sheet as a whole cannot be used.
  discfix::write_text(root_ / "audio.cue", sheet);
  const std::string sentence =
      "The cue sheet \"audio.cue\" does not resolve to a usable BINARY payload; falling back to \"game.bin\". CD "
      "audio tracks described by the cue will not be available.";
  testing::internal::CaptureStderr();
  EXPECT_EQ(normalize_disc_path_for_launch(root_ / "audio.cue"), root_ / "game.bin");
  EXPECT_EQ(normalize_disc_path_for_launch(root_ / "audio.cue"), root_ / "game.bin");
  // An intact sheet is returned as it is and adds nothing to the captured log.
  EXPECT_EQ(normalize_disc_path_for_launch(root_ / "game.cue"), root_ / "game.cue");
  // All three calls above share one capture, so this exact comparison fails if the second fallback
  // repeats the sentence.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tavrun: " + sentence + "\n");  // once
  // The expectation is global; clearing it here keeps a required serial from an earlier caller out
  // of this check.
  launcher_set_disc_expectation("", 0, false, "");
  KelvaneLauncherCDiscVerify v{};
  ASSERT_EQ(ae_disc_verify((root_ / "audio.cue").c_str(), &v), 1);
  EXPECT_EQ(v.verdict, 1);
  EXPECT_EQ(std::string(v.note), sentence);
  // The same result structure is reused, so the empty note also shows that the previous sentence
  // was overwritten.
  ASSERT_EQ(ae_disc_verify((root_ / "game.cue").c_str(), &v), 1);
  EXPECT_STREQ(v.note, "");
  // Falling back must not rewrite the player's cue sheet.
  EXPECT_EQ(file_text(root_ / "audio.cue"), sheet);
}

// The checklist's region: from the serial where the serial tells it; for
// a serial no region table knows (this game's own, as the demo's TAVR-),
// the game's release region once the disc is the game's; none for another
// game's disc.
TEST_F(DiscFiles, TheRegionOfTheGamesOwnDiscIsTheReleases) {
  const struct {
    const char* expected;
    const char* boot;
    const char* region;
  } cases[] = {
      {"TAVR-00001", "TAVR_000.01", "NTSC-U"},  // the game's own disc: the release's region
      {"TAVR-00002", "TAVR_000.01", ""},        // another disc of an unknown prefix: unknown
      {"SLUS-01234", "SLUS_012.34", "NTSC-U"},  // a known prefix answers by itself
      {"SLES-01234", "SLES_012.34", "PAL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.boot);
    launcher_set_disc_expectation(c.expected, 0, false, "NTSC-U");
    KelvaneLauncherCDiscVerify v{};
    // The path returned by disc() is a temporary, but it lives until the end of the full
    // expression, so its c_str() stays valid during the call.
    ASSERT_EQ(ae_disc_verify(disc(std::string("r") + c.boot, c.boot).c_str(), &v), 1);
    EXPECT_STREQ(v.region, c.region);
  }
  // The last case leaves a SLES serial expected, which would otherwise carry over into later disc
  // checks.
  launcher_set_disc_expectation("", 0, false, "");
}

// ---- Validation ----

TEST_F(DiscFiles, ContentDigestIsTheDataTrackWhicheverWayItIsOpened) {
  const fs::path cue = disc("game");
  std::string via_cue, via_bin, empty;
  ASSERT_TRUE(disc_content_sha256(cue, via_cue, nullptr));
  ASSERT_TRUE(disc_content_sha256(root_ / "game.bin", via_bin, nullptr));
  // The digest covers every raw byte of the track file, sector headers included, and not the text
  // of the cue sheet. That is why both ways of opening agree.
  EXPECT_EQ(via_cue, sha256_of(root_ / "game.bin"));
  EXPECT_EQ(via_cue, via_bin);
  // No disc chosen is not a failure: the call succeeds and leaves the digest empty.
  EXPECT_TRUE(disc_content_sha256("", empty, nullptr));
  EXPECT_TRUE(empty.empty());
  std::string error;
  EXPECT_FALSE(disc_content_sha256(root_ / "none.bin", via_bin, &error));
  EXPECT_EQ(error, "cannot fingerprint image: " + (root_ / "none.bin").string());
}

TEST_F(DiscFiles, RequiredContentAndLayout) {
  const fs::path cue = disc("game");
  std::string digest;
  ASSERT_TRUE(disc_content_sha256(cue, digest, nullptr));
  std::string error;
  // An empty path passes, so having no disc is not reported here as having the wrong one.
  EXPECT_TRUE(required_disc_content_matches("", {}, &error, {}));
  EXPECT_TRUE(required_disc_content_matches(cue, {digest}, &error, {}));
  EXPECT_FALSE(required_disc_content_matches(cue, {std::string(64, 'a')}, &error, {}));
  EXPECT_EQ(error, "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
                       digest);
  // With no digests listed the content check is skipped, and the track layout alone decides.
  EXPECT_FALSE(required_disc_content_matches(cue, {}, &error, {std::string(64, 'b')}));
  EXPECT_EQ(error, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
  // The fingerprint is taken from the disc itself, so the next call must accept it.
  const DiscIdentity id = identify_disc(cue.string(), "", 0, false, false, nullptr);
  EXPECT_TRUE(required_disc_content_matches(cue, {}, &error, {id.toc_fingerprint}));  // no digest needed
  // Forty raw sectors of zeros without a cue sheet. No layout can be read from them, which has its
  // own sentence, apart from the one for a layout that was read and differs.
  discfix::write_file(root_ / "flat.bin", discfix::Bytes(2352 * 40, 0));
  EXPECT_FALSE(required_disc_content_matches(root_ / "flat.bin", {}, &error, {id.toc_fingerprint}));
  EXPECT_EQ(error, "Cannot verify the required original disc layout. Select the original supported disc image.");
}

TEST_F(DiscFiles, WrongDiscSentences) {
  const fs::path ours = disc("ours", "SLUS_012.34");
  // The required serial is given in lower case with an underscore, yet both the comparison and the
  // sentence use the form SLUS-67890.
  DiscValidation v = validate_disc_image(ours, "slus_678.90");
  // A wrong disc is still a readable disc; only the serial verdict fails.
  EXPECT_TRUE(v.opened && v.iso_header);
  EXPECT_FALSE(v.serial_accepted);
  EXPECT_EQ(v.wrong_disc_sentence, "This disc is SLUS-01234. This build needs SLUS-67890.");
  EXPECT_TRUE(validate_disc_image(ours, "SLUS-01234").serial_accepted);
  // No serial required: a disc outside the roster must carry one of the set's.
  g_disc_serials = {"SLUS-00001", "slus_000.02"};
  // These two files are never created. The roster only has to lack the tested disc, so that its
  // serial is compared with the list.
  g_disc_metadata_roster = {root_ / "d1.cue", root_ / "d2.cue"};
  v = validate_disc_image(ours, "");
  EXPECT_FALSE(v.serial_accepted);
  EXPECT_EQ(v.wrong_disc_sentence, "This disc is SLUS-01234. This build needs SLUS-00001, SLUS-00002.");
  g_disc_serials = {"SLUS-00001", ""};  // an empty entry gives no verdict
  EXPECT_TRUE(validate_disc_image(ours, "").serial_accepted);
}

TEST_F(DiscFiles, TheCommandLineDiscIsTheOnlyCandidateWhenGiven) {
  const fs::path good = disc("good", "SLUS_012.34"), bad = disc("bad", "SLUS_999.99");
  // disc.cfg beside the executable names a disc that would pass, so the empty result below shows
  // that it was not tried once the command line named another.
  ASSERT_TRUE(write_cached_path((root_ / "tavrun").c_str(), "disc.cfg", good));
  testing::internal::CaptureStderr();
  EXPECT_TRUE(resolve_disc_for_runtime({}, bad.c_str(), "SLUS-01234", (root_ / "tavrun").c_str()).empty());
  EXPECT_EQ(wrong_disc_sentence(), "This disc is SLUS-99999. This build needs SLUS-01234.");
  // Without one, the current disc comes first, then disc.cfg.
  EXPECT_EQ(resolve_disc_for_runtime(bad, nullptr, "SLUS-01234", (root_ / "tavrun").c_str()), good);
  EXPECT_EQ(resolve_disc_for_runtime({}, nullptr, "SLUS-01234", (root_ / "tavrun").c_str()), good);
  // A track file given as the current disc comes back as its cue sheet.
  EXPECT_EQ(resolve_disc_for_runtime(root_ / "good.bin", nullptr, "SLUS-01234", (root_ / "tavrun").c_str()), good);
  testing::internal::GetCapturedStderr();
}

// The prefix alone decides the region, regardless of case and punctuation. A text too short to
// hold one and an unknown prefix both give an empty label.
TEST(DiscValidation, RegionLabels) {
  struct Case {
    const char* serial;
    const char* label;
  } cases[] = {{"SLUS-00001", "(USA)"}, {"scus_944.55", "(USA)"}, {"lsp90012", "(USA)"}, {"SLES-12345", "(Europe)"},
               {"SCPS-10001", "(Japan)"}, {"SLPM-86000", "(Japan)"}, {"SL", ""}, {"ABCD-12345", ""}};
  for (const Case& c : cases) EXPECT_EQ(region_label_from_serial(c.serial), c.label) << c.serial;
}

// ---- BIOS ----

TEST(BiosResolution, ModelTokens) {
  // The token is the part of the file stem after its last dash, in upper case, so scph-1001-jp
  // yields JP and not the model number.
  EXPECT_EQ(bios_model_token("bios-scph1001.BIN"), "SCPH1001");
  EXPECT_EQ(bios_model_token("SCPH1001"), "SCPH1001");
  EXPECT_EQ(bios_model_token("dir/scph-1001-jp.bin"), "JP");
}

TEST_F(DiscFiles, RomNamesFindASiblingOfTheSameToken) {
  fs::create_directories(root_ / "bios");
  discfix::write_file(root_ / "bios" / "bios-scph1001.rom", discfix::Bytes(16, 1));
  // The requested file does not exist; a file with the same token in the bios subfolder is taken
  // instead. When no token matches, as with 1001 below, the requested path comes back unchanged.
  EXPECT_EQ(resolve_bios_rom(root_ / "SCPH1001.BIN"), root_ / "bios" / "bios-scph1001.rom");
  EXPECT_EQ(resolve_bios_rom(root_ / "bios" / "SCPH1001.BIN"), root_ / "bios" / "bios-scph1001.rom");
  EXPECT_EQ(resolve_bios_rom(root_ / "scph-1001.bin"), root_ / "scph-1001.bin");  // token 1001
  EXPECT_EQ(resolve_bios_path((root_ / "SCPH1001.BIN").c_str(), (root_ / "tavrun").c_str()),
            root_ / "bios" / "bios-scph1001.rom");
  // Found upward from the executable folder.
  fs::create_directories(root_ / "deep" / "er");
  // The relative name is tried from deep/er, then deep, then the scratch folder, where it exists.
  EXPECT_EQ(resolve_bios_path("bios/bios-scph1001.rom", (root_ / "deep" / "er" / "tavrun").c_str()),
            root_ / "bios" / "bios-scph1001.rom");
  EXPECT_TRUE(resolve_bios_path(nullptr, nullptr).empty());
}

// A player's BIOS registered beside the built-in one: the file matches it
// by size and CRC-32 and activates it; another file is refused with its
// size and CRC-32 and the images this build accepts.
TEST_F(DiscFiles, FilesMatchBackendsBySizeAndCrc) {
  discfix::Bytes rom(4096);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 31);
  // The image and its backend are static because the BIOS code hands back this same pointer and
  // keeps it as the active one; locals would leave it dangling after the test.
  static PsxBiosImage image = {};
  image.size = static_cast<uint32_t>(rom.size());
  image.crc32 = crc32_compute(rom.data(), static_cast<uint32_t>(rom.size()));
  image.image_id = "TESTROM";
  image.bundled = 0;
  static const PsxBiosBackend backend = {&image, nullptr, nullptr, nullptr, 0, nullptr, 0};
  ASSERT_EQ(psx_bios_register(&backend), 1);
  discfix::write_file(root_ / "mine.bin", rom);
  uint32_t crc = 0;
  uint64_t size = 0;
  EXPECT_EQ(bios_backend_for_file(root_ / "mine.bin", &crc, &size), &backend);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(crc, image.crc32);
  EXPECT_EQ(bios_accepted_images(), "TESTROM (4 KB)");
  EXPECT_TRUE(validate_bios_for_launch(root_ / "mine.bin"));
  EXPECT_EQ(psx_bios_active, &backend);
  // Flipping one bit leaves the size at 4096, so only the CRC-32 can tell the two files apart.
  rom[0] ^= 1;
  discfix::write_file(root_ / "other.bin", rom);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(validate_bios_for_launch(root_ / "other.bin"));
  char line[160];
  std::snprintf(line, sizeof line, "BIOS Mismatch: That BIOS (4096 bytes, CRC32 %08X) is not an image this build",
                crc32_compute(rom.data(), 4096));
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 can only match at the start, so this checks that the message begins with
  // the line.
  EXPECT_EQ(err.rfind(line, 0), 0u) << err;
  EXPECT_NE(err.find("This build accepts: TESTROM (4 KB)"), std::string::npos);
  // A file that does not open: 0 bytes, CRC 00000000.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(validate_bios_for_launch(root_ / "missing.bin"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("(0 bytes, CRC32 00000000)"), std::string::npos);
  // With a choice to make, an explicit request wins and the built-in image
  // is the fallback of a request that fails.
  EXPECT_EQ(resolve_bios_for_runtime((root_ / "mine.bin").c_str(), (root_ / "tavrun").c_str(), true),
            root_ / "mine.bin");
  // The same request not made explicitly gives way to bios.cfg.
  ASSERT_TRUE(write_cached_path((root_ / "tavrun").c_str(), "bios.cfg", root_ / "mine.bin"));
  EXPECT_EQ(resolve_bios_for_runtime((root_ / "other.bin").c_str(), (root_ / "tavrun").c_str(), false),
            root_ / "mine.bin");
}

TEST(BiosResolution, TheExpectedLabel) { EXPECT_STREQ(psx_expected_bios_label_text(), "SCPH1001.BIN"); }
