// The gamepad-mapping store over input.ini. Expected files are written out
// by hand from the file's layout (keys padded to the description's key width, "none"
// for unbound), not taken from the store's own output.
#include "launcher/kvu_pad_binds.h"
#include "launcher/kvu_pad_binds_consoles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/file_contents.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "kvu_pad_binds_XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

ino_t inode(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

const char kPsxSeedText[] =
    "; Tavrun input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

const char kPsxDefaultMapping[] =
    "[mapping]\n"
    "up        = dpup\n"
    "down      = dpdown\n"
    "left      = dpleft\n"
    "right     = dpright\n"
    "triangle  = y\n"
    "circle    = b\n"
    "cross     = a\n"
    "square    = x\n"
    "l1        = leftshoulder\n"
    "l2        = lefttrigger\n"
    "r1        = rightshoulder\n"
    "r2        = righttrigger\n"
    "l3        = leftstick\n"
    "r3        = rightstick\n"
    "start     = start\n"
    "select    = back\n"
    "ls_up     = lefty-\n"
    "ls_down   = lefty+\n"
    "ls_left   = leftx-\n"
    "ls_right  = leftx+\n"
    "rs_up     = righty-\n"
    "rs_down   = righty+\n"
    "rs_left   = rightx-\n"
    "rs_right  = rightx+\n"
    "\n";

std::string label(const KvuPadSpec* pad_desc, const fs::path& ini, const char* guid, int index) {
  char out[64];
  kvu_pad_binds_label(pad_desc, ini.c_str(), guid, index, out, sizeof out);
  return out;
}

TEST(PadBinds, ANewFileGetsTheSeedAndTheMappingPaddedToItsKeyWidth) {
  TempDir dir;
  const fs::path ini = dir.path / "input.ini";
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  EXPECT_EQ(file_text(ini), std::string(kPsxSeedText) + kPsxDefaultMapping);
  EXPECT_EQ(kvu_pad_binds_known_count(&kPsxPadSpec, ini.c_str()), 0);

  // The SNES keys are shorter than 11 characters: padded to 11.
  const fs::path snes = dir.path / "snes" ;
  fs::create_directory(snes);
  kvu_pad_binds_init(&kSnesPadSpec, (snes / "input.ini").c_str());
  const std::string t = file_text(snes / "input.ini");
  EXPECT_EQ(t.rfind("; corvalen input mapping.", 0), 0u) << t;
  EXPECT_NE(t.find("\n[mapping]\nup          = dpup\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\nselect      = back\nstart       = start\na           = b\n"), std::string::npos) << t;
}

TEST(PadBinds, SourcesAreReadAsTheirFirstItemInLowerCase) {
  TempDir dir;
  const fs::path ini = dir.path / "input.ini";
  write(ini,
        "[mapping]\n"
        "cross = none\n"
        "circle = Disabled\n"
        "triangle =   Y , a\n"
        "square = " + std::string(60, 'q') + "\n"
        "a_very_long_key_of_more_than_31_chars = b\n"
        "ls_up = lefty-\n"
        // A comment after the value, as the runtime reads it.
        "l1 = Back # was leftshoulder\n"
        "r1 = start;x\n"
        "[MAPPING.03ABCDEF000000001234]\n"
        "deadzone = 250\n"
        "name = Arcade Stick\n"
        "square = LeftX- , b\n"
        "r2 = disabled\n"
        "[mapping.0300aa]\n"
        "deadzone = -5\n");
  const char* g = "03abcdef000000001234";
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  EXPECT_EQ(label(&kPsxPadSpec, ini, g, 7), "leftx-");
  EXPECT_EQ(label(&kPsxPadSpec, ini, g, 4), "y");  // from [mapping], which the pad took when it came
  EXPECT_EQ(label(&kPsxPadSpec, ini, "", 4), "y");
  EXPECT_EQ(label(&kPsxPadSpec, ini, "", 7), std::string(47, 'q'));
  EXPECT_EQ(label(&kPsxPadSpec, ini, "", 6), "a");  // unbound base: the default is shown
  EXPECT_EQ(label(&kPsxPadSpec, ini, "", 24), "(unbound)");
  EXPECT_EQ(label(&kPsxPadSpec, ini, "", 8), "back");
  EXPECT_EQ(label(&kPsxPadSpec, ini, "", 10), "start");
  EXPECT_EQ(kvu_pad_binds_deadzone(&kPsxPadSpec, ini.c_str(), g), 100);
  EXPECT_EQ(kvu_pad_binds_deadzone(&kPsxPadSpec, ini.c_str(), "0300AA"), 0);
  EXPECT_EQ(kvu_pad_binds_deadzone(&kPsxPadSpec, ini.c_str(), "ffff"), 10);  // unknown: the pad_desc's
  char name[64];
  kvu_pad_binds_name(&kPsxPadSpec, ini.c_str(), g, name, sizeof name);
  EXPECT_STREQ(name, "Arcade Stick");

  // The first edit writes "none" for every unbound source, one source each.
  kvu_pad_binds_remember(&kPsxPadSpec, ini.c_str(), g, "Gamepad", -1);
  const std::string t = file_text(ini);
  EXPECT_EQ(t.rfind(kPsxSeedText, 0), 0u) << t;  // nothing of the old file was another reader's
  EXPECT_NE(t.find("[gamepads]\n03abcdef000000001234 = Arcade Stick\n\n[mapping]\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\ntriangle  = y\ncircle    = none\ncross     = none\nsquare    = " + std::string(47, 'q') + "\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("[mapping.03abcdef000000001234]\ndeadzone  = 100\nname_custom = 0\nup        = dpup\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\nsquare    = leftx-\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\nr2        = none\n"), std::string::npos) << t;
  EXPECT_NE(t.find("[mapping.0300aa]\ndeadzone  = 0\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("Disabled"), std::string::npos);
  EXPECT_EQ(t.find("a_very_long"), std::string::npos);
}

TEST(PadBinds, RepairsRewriteOnceAndASoundFileIsNotTouched) {
  TempDir dir;
  const fs::path ini = dir.path / "input.ini";
  // No ls_/rs_ line: a file from before the stick keys, rewritten once.
  const std::string old_file =
      "; mine\r\n[controller]\r\nenabled = false\r\n\r\n[mapping]\r\ncross = b\r\n\r\n[other]\r\nk = v  \r\n";
  write(ini, old_file);
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  std::string mapping = kPsxDefaultMapping;
  mapping.replace(mapping.find("cross     = a"), 13, "cross     = b");
  const std::string expected = "; mine\n[controller]\nenabled = false\n[other]\nk = v  \n" + mapping;
  EXPECT_EQ(file_text(ini), expected);

  // Now current: neither a load nor a forced reload writes it again.
  const ino_t before = inode(ini);
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  EXPECT_EQ(inode(ini), before);
  EXPECT_EQ(file_text(ini), expected);

  // A hand-written current file stays byte for byte.
  const std::string hand = "[mapping]\nls_up=lefty-\n\n\n; note\n";
  write(ini, hand);
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  EXPECT_EQ(file_text(ini), hand);

  // Rewriting many times keeps the other readers' lines once, unchanged.
  for (int i = 0; i < 5; ++i) kvu_pad_binds_remember(&kPsxPadSpec, ini.c_str(), "03ab", nullptr, i);
  kvu_pad_binds_init(&kPsxPadSpec, (dir.path / "x.ini").c_str());  // read elsewhere, then back
  write(ini, "; keep\n[controller]\r\r\ndevice = 1\n" + file_text(ini).substr(file_text(ini).find("[mapping]")));
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  for (int i = 0; i < 3; ++i) kvu_pad_binds_remember(&kPsxPadSpec, ini.c_str(), "03ab", nullptr, 20);
  const std::string t = file_text(ini);
  EXPECT_EQ(t.rfind("; keep\n[controller]\ndevice = 1\n[mapping]\n", 0), 0u) << t;
  EXPECT_EQ(t.find("[controller]", 1), t.find("[controller]"));
  EXPECT_NE(t.find("[mapping.03ab]\ndeadzone  = 20\n"), std::string::npos) << t;
}

TEST(PadBinds, ADirectionBoundToAnothersSourceIsRepaired) {
  TempDir dir;
  const fs::path ini = dir.path / "input.ini";
  write(ini, "[mapping]\nls_up = lefty-\n[mapping.0300ff]\nup = dpdown\ndown = dpdown\nleft = dpright\n"
             "right = b\n");
  const ino_t before = inode(ini);
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  EXPECT_NE(inode(ini), before);  // rewritten
  EXPECT_EQ(label(&kPsxPadSpec, ini, "0300ff", 0), "dpup");
  EXPECT_EQ(label(&kPsxPadSpec, ini, "0300ff", 2), "dpright");  // right no longer holds dpright
  EXPECT_EQ(label(&kPsxPadSpec, ini, "0300ff", 3), "b");
  EXPECT_NE(file_text(ini).find("[mapping.0300ff]\ndeadzone  = 10\nname_custom = 0\nup        = dpup\n"
                                "down      = dpdown\nleft      = dpright\nright     = b\n"),
            std::string::npos);

  // A chain: up holds left's source, left holds right's, right its own.
  // Left is repaired first, which makes up a clash too; both go back in
  // the one load, and the next load finds nothing to repair.
  write(ini, "[mapping]\nls_up = lefty-\n[mapping.0300ee]\nup = dpleft\nleft = dpright\n");
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  EXPECT_EQ(label(&kPsxPadSpec, ini, "0300ee", 0), "dpup");
  EXPECT_EQ(label(&kPsxPadSpec, ini, "0300ee", 2), "dpleft");
  const ino_t repaired = inode(ini);
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  EXPECT_EQ(inode(ini), repaired);

  // A new pad takes [mapping]'s up = dpleft, and left's default dpleft
  // since [mapping] leaves left unbound: repaired as it is made known, so
  // the next start finds what this one wrote.
  write(ini, "[mapping]\nls_up = lefty-\nup = dpleft\nleft =\n");
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  kvu_pad_binds_remember(&kPsxPadSpec, ini.c_str(), "0300dd", "New", -1);
  EXPECT_EQ(label(&kPsxPadSpec, ini, "0300dd", 0), "dpup");
  EXPECT_EQ(label(&kPsxPadSpec, ini, "", 0), "dpleft");  // [mapping] itself is as the player wrote it
  const ino_t written = inode(ini);
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  EXPECT_EQ(inode(ini), written);
  EXPECT_EQ(label(&kPsxPadSpec, ini, "0300dd", 0), "dpup");
}

TEST(PadBinds, KnownPadsNamesAndBinds) {
  TempDir dir;
  const fs::path ini = dir.path / "input.ini";
  const char* p = ini.c_str();
  const char* g = "030000005e0400008e02000014010000";
  kvu_pad_binds_remember(&kPsxPadSpec, p, g, "Gamepad", 30);
  char guid[40], name[64];
  ASSERT_EQ(kvu_pad_binds_known_at(&kPsxPadSpec, p, 0, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, g);
  EXPECT_STREQ(name, "Controller \xE2\x80\xA6" "14010000");
  kvu_pad_binds_remember(&kPsxPadSpec, p, "ab12", "", -1);
  ASSERT_EQ(kvu_pad_binds_known_at(&kPsxPadSpec, p, 1, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(name, "Controller");
  EXPECT_EQ(kvu_pad_binds_known_at(&kPsxPadSpec, p, 2, guid, sizeof guid, name, sizeof name), 0);
  EXPECT_EQ(kvu_pad_binds_deadzone(&kPsxPadSpec, p, g), 30);

  // A name the player gave is not replaced by the device's.
  kvu_pad_binds_remember(&kPsxPadSpec, p, g, "Xbox 360 Controller", -1);
  kvu_pad_binds_rename(&kPsxPadSpec, p, g, "Left hand");
  kvu_pad_binds_remember(&kPsxPadSpec, p, g, "Xbox 360 Controller", -1);
  kvu_pad_binds_name(&kPsxPadSpec, p, g, name, sizeof name);
  EXPECT_STREQ(name, "Left hand");
  EXPECT_EQ(kvu_pad_binds_name_is_custom(&kPsxPadSpec, p, g), 1);
  // A name cannot open a line of its own in the file.
  kvu_pad_binds_rename(&kPsxPadSpec, p, "ab12", "Pad\n[mapping]\ncross = guide");
  kvu_pad_binds_init(&kPsxPadSpec, p);
  kvu_pad_binds_name(&kPsxPadSpec, p, "ab12", name, sizeof name);
  EXPECT_STREQ(name, "Pad [mapping] cross = guide");
  EXPECT_EQ(label(&kPsxPadSpec, ini, "", 6), "a");

  // Binding from SDL's codes, read back after a reload from the file.
  kvu_pad_binds_set(&kPsxPadSpec, p, g, 6, KVU_PAD_KIND_BUTTON, 1, 0);  // SDL button 1: "b"
  kvu_pad_binds_set(&kPsxPadSpec, p, g, 16, KVU_PAD_KIND_AXIS, 1, -1);  // axis 1: "lefty"
  kvu_pad_binds_set(&kPsxPadSpec, p, g, 9, KVU_PAD_KIND_AXIS, 5, 1);  // axis 5: "righttrigger"
  kvu_pad_binds_set(&kPsxPadSpec, p, g, 5, 0, 0, 0);  // unbind
  kvu_pad_binds_set(&kPsxPadSpec, p, g, 24, KVU_PAD_KIND_BUTTON, 0, 0);  // no such button
  kvu_pad_binds_init(&kPsxPadSpec, p);
  EXPECT_EQ(label(&kPsxPadSpec, ini, g, 6), "b");
  EXPECT_EQ(label(&kPsxPadSpec, ini, g, 16), "lefty-");
  EXPECT_EQ(label(&kPsxPadSpec, ini, g, 9), "righttrigger+");
  EXPECT_NE(file_text(ini).find("\ncircle    = none\n"), std::string::npos);
  kvu_pad_binds_reset(&kPsxPadSpec, p, g);
  EXPECT_EQ(label(&kPsxPadSpec, ini, g, 6), "a");
  EXPECT_EQ(kvu_pad_binds_deadzone(&kPsxPadSpec, p, g), 30);  // kept by the reset

  // GUIDs outside SDL's alphabet name no pad.
  for (const char* bad : {"ab=cd", "ab cd", "ab]", "", "0123456789012345678901234567890123456789"})
    kvu_pad_binds_remember(&kPsxPadSpec, p, bad, "Odd", 5);
  EXPECT_EQ(kvu_pad_binds_known_count(&kPsxPadSpec, p), 2);

  // Forgetting frees the slot; the next pad takes it.
  kvu_pad_binds_delete(&kPsxPadSpec, p, g);
  kvu_pad_binds_remember(&kPsxPadSpec, p, "cd34", "New", -1);
  ASSERT_EQ(kvu_pad_binds_known_at(&kPsxPadSpec, p, 0, guid, sizeof guid, name, sizeof name), 1);
  EXPECT_STREQ(guid, "cd34");

  // A folder that is gone: the change stays in memory, and says so.
  const std::string gone = (dir.path / "gone" / "input.ini").string();
  fs::create_directory(dir.path / "gone");
  kvu_pad_binds_init(&kPsxPadSpec, gone.c_str());
  fs::remove_all(dir.path / "gone");
  testing::internal::CaptureStderr();
  kvu_pad_binds_rename(&kPsxPadSpec, gone.c_str(), "ab12", "Kept");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pad_binds] cannot write " + gone + " ("), std::string::npos) << err;
  kvu_pad_binds_name(&kPsxPadSpec, gone.c_str(), "ab12", name, sizeof name);
  EXPECT_STREQ(name, "Kept");

  // Sixteen pads at most.
  for (int i = 0; i < 20; ++i) kvu_pad_binds_remember(&kPsxPadSpec, p, ("ee" + std::to_string(i)).c_str(), "", -1);
  EXPECT_EQ(kvu_pad_binds_known_count(&kPsxPadSpec, p), 16);
}

TEST(PadBinds, MalformedFilesGiveDefaultsForWhatTheyBreak) {
  std::string binary = "[mapping]\nls_up = lefty-\n";
  for (int i = 0; i < 512; ++i) binary += static_cast<char>((i * 37) & 0xFF);
  binary += "\ncross = b\n";
  // A long line is taken whole (not in pieces that could read as other
  // lines); the line after it still counts.
  const std::string huge = "[mapping]\nls_up = lefty-\n" + std::string(16384, 'z') + "\ncircle = x\n";
  const struct {
    const char* what;
    std::string text;
    int index;
    const char* label;
    const char* log;  // the line the read logs; null: nothing logged
  } cases[] = {
      // The binary bytes' lines hold no "=", and "cross = b" reads.
      {"binary bytes, then a line", binary, 6, "b", "line(s) of [mapping] or [gamepads] set nothing"},
      {"a 16 KiB line, then a line", huge, 5, "x", ": 1 line(s) of [mapping]"},
      {"duplicate sections: both are read, the later line wins",
       "[mapping]\nls_up = lefty-\ncross = b\n[mapping]\ncross = y\n", 6, "y", ": 1 section(s) appear again"},
      {"lines without \"=\" and unknown keys are skipped",
       "[mapping]\nls_up = lefty-\ncross\n= b\ncross b\ncros = b\n[gamepads]\nno pad = X\n", 6, "a",
       ": 5 line(s) of [mapping] or [gamepads] set nothing"},
      {"a header without its bracket", "[mapping\nls_up = lefty-\ncross = b\n", 6, "b", nullptr},
      {"a NUL byte ends the line", std::string("[mapping]\nls_up = lefty-\ncross = b \0\0x\n", 39), 6, "b", nullptr},
      {"other readers' sections are theirs", "[controller]\nenabled\n[mapping]\nls_up = lefty-\n", 0, "dpup",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path ini = dir.path / "input.ini";
    write(ini, c.text);
    ::testing::internal::CaptureStderr();
    kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (c.log)
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    else
      EXPECT_EQ(log, "");
    EXPECT_EQ(label(&kPsxPadSpec, ini, "", c.index), c.label);
    EXPECT_EQ(label(&kPsxPadSpec, ini, "", 0), "dpup");
    // A rewrite drops what the store owns, and reads back the same.
    kvu_pad_binds_remember(&kPsxPadSpec, ini.c_str(), "ab12", "Pad", -1);
    kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
    EXPECT_EQ(label(&kPsxPadSpec, ini, "", c.index), c.label);
    EXPECT_EQ(kvu_pad_binds_known_count(&kPsxPadSpec, ini.c_str()), 1);
  }
}

TEST(PadBinds, AFileThatCannotBeReadIsNeverReplaced) {
  TempDir dir;
  const fs::path ini = dir.path / "input.ini";
  fs::create_directory(ini);
  write(ini / "inside", "kept");
  testing::internal::CaptureStderr();
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  kvu_pad_binds_remember(&kPsxPadSpec, ini.c_str(), "ab12", "Pad", 5);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pad_binds] cannot read " + ini.string() + " (Is a directory); using the default binds"),
            std::string::npos)
      << err;
  EXPECT_TRUE(fs::is_directory(ini));
  EXPECT_EQ(file_text(ini / "inside"), "kept");
  // The edit stays in memory only; a reload finds the defaults again.
  EXPECT_EQ(kvu_pad_binds_known_count(&kPsxPadSpec, ini.c_str()), 1);
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  EXPECT_EQ(kvu_pad_binds_known_count(&kPsxPadSpec, ini.c_str()), 0);
  EXPECT_EQ(file_text(ini / "inside"), "kept");
}

// The reader and the writer judge a line alike: a NUL byte ends it for
// both, so a header cut by one is dropped by the rewrite as the reader took
// it, and what the store held reads back the same (the fuzzer's file: a
// stale "[gamepads" was kept and the pad's name changed on the next read).
TEST(PadBinds, ReaderAndWriterAgreeOnALineWithANul) {
  TempDir dir;
  const fs::path ini = dir.path / "input.ini";
  const std::string fixture = file_text(fs::path(TAVRUN_SOURCE_DIR) / "tests/launcher/fixtures/input-ini-nul-in-header.ini");
  ASSERT_EQ(fixture.size(), 34u);
  write(ini, fixture.substr(1));  // the fuzzer's first byte chose the key and section
  ::testing::internal::CaptureStderr();
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  char guid[40], name[64];
  ASSERT_EQ(kvu_pad_binds_known_count(&kPsxPadSpec, ini.c_str()), 1);
  kvu_pad_binds_known_at(&kPsxPadSpec, ini.c_str(), 0, guid, sizeof guid, name, sizeof name);
  EXPECT_STREQ(guid, "03ab");
  const std::string held = label(&kPsxPadSpec, ini, "03ab", 6) + "|" + std::string(name);
  kvu_pad_binds_remember(&kPsxPadSpec, ini.c_str(), "f0220000", nullptr, -1);  // a rewrite
  const std::string rewritten = file_text(ini);
  EXPECT_EQ(rewritten.find(std::string("[gamepads\0", 10)), std::string::npos) << "the header the reader took was kept";
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  ::testing::internal::GetCapturedStderr();
  kvu_pad_binds_known_at(&kPsxPadSpec, ini.c_str(), 0, guid, sizeof guid, name, sizeof name);
  EXPECT_EQ(label(&kPsxPadSpec, ini, "03ab", 6) + "|" + std::string(name), held);
  EXPECT_EQ(kvu_pad_binds_known_count(&kPsxPadSpec, ini.c_str()), 2);
}

// A file past the configuration files' bounds is named and never replaced;
// gamepads past the 16 the store shows are named, ten of them and then
// counted, and their lines are not taken for lines that set nothing.
TEST(PadBinds, BoundsAndThePadsPastTheSixteenthAreNamed) {
  TempDir dir;
  const fs::path ini = dir.path / "input.ini";
  const std::string big = "[mapping]\ncross = b\n" + std::string(1u << 20, ';');
  write(ini, big);
  ::testing::internal::CaptureStderr();
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  kvu_pad_binds_remember(&kPsxPadSpec, ini.c_str(), "ab12", "Pad", -1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pad_binds] " + ini.string() +
                     " is 1,048,596 bytes, more than the 1,048,576 a configuration file may hold; using the default "
                     "binds and leaving the file as it is\n"),
            std::string::npos)
      << err.substr(0, 400);
  EXPECT_EQ(file_text(ini), big);
  EXPECT_EQ(label(&kPsxPadSpec, ini, "", 6), "a");

  std::string text = "[gamepads]\n";
  for (int i = 0; i < 30; ++i) text += "aa" + std::to_string(10 + i) + " = Pad " + std::to_string(i) + "\n";
  write(ini, text);
  ::testing::internal::CaptureStderr();
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  err = ::testing::internal::GetCapturedStderr();
  std::string expect;
  for (int i = 16; i < 26; ++i)
    expect += "[pad_binds] " + ini.string() + ":" + std::to_string(i + 2) + ": gamepad aa" + std::to_string(10 + i) +
              " is past the 16 the launcher shows; its lines are kept as they stand\n";
  expect += "[pad_binds] " + ini.string() + ": \xE2\x80\xA6 and 4 more\n";
  EXPECT_EQ(err, expect);
  EXPECT_EQ(kvu_pad_binds_known_count(&kPsxPadSpec, ini.c_str()), 16);
}

// Pads past the store's 16, in the layout the store writes: each has a
// [gamepads] line and a section whose cross holds the given value.
std::string pad_guid(int n) {
  char g[33];
  std::snprintf(g, sizeof g, "03000000%024x", n);
  return g;
}

std::string pad_section(int n, const std::string& cross, const char* head = "deadzone  = 10\nname_custom = 0\n") {
  std::string body = std::string(kPsxDefaultMapping).substr(std::strlen("[mapping]\n"));
  const std::string from = "cross     = a\n";
  body.replace(body.find(from), from.size(), "cross     = " + cross + "\n");
  return "[mapping." + pad_guid(n) + "]\n" + head + body;
}

// Twenty pads, as a file the store wrote for sixteen and another program
// grew: pads 17 to 20 hold what the store does not model (two sources, a
// comment, a player's dead zone).
struct TwentyPads {
  static std::string names(int from, int to) {
    std::string t;
    for (int n = from; n <= to; ++n) t += pad_guid(n) + " = " + (n > 16 ? "Stick " : "Pad ") + std::to_string(n) + "\n";
    return t;
  }
  static std::string section(int n) {
    return n > 16 ? pad_section(n, "x, a", "deadzone  = 25\nname_custom = 1\n; the arcade stick\n")
                  : pad_section(n, n == 3 ? "b" : "a");
  }
  // The file, with pad 3's cross bound to "b" when edited.
  static std::string file(bool edited, bool rewritten) {
    std::string t = rewritten ? "[controller]\nenabled = true\n[gamepads]\n" : "[controller]\nenabled = true\n\n[gamepads]\n";
    t += names(1, rewritten ? 16 : 20) + "\n" + kPsxDefaultMapping;
    for (int n = 1; n <= (rewritten ? 16 : 20); ++n) t += n == 3 && !edited ? pad_section(3, "a") : section(n);
    if (rewritten) {
      t += "[gamepads]\n" + names(17, 20) + "\n";
      for (int n = 17; n <= 20; ++n) t += section(n);
    }
    return t;
  }
};

// The known pads' GUIDs, sorted (a rewrite lists the named pads first).
std::vector<std::string> known_guids(const fs::path& ini) {
  std::vector<std::string> out;
  char guid[40], name[64];
  for (int i = 0; kvu_pad_binds_known_at(&kPsxPadSpec, ini.c_str(), i, guid, sizeof guid, name, sizeof name); ++i)
    out.push_back(guid);
  std::sort(out.begin(), out.end());
  return out;
}

// The store shows 16 pads; the others' lines stand in the rewrite
// unchanged and in their order, after the store's own sections.
TEST(PadBinds, PadsPastTheSixteenthAreCarriedThroughARewrite) {
  TempDir dir;
  const fs::path ini = dir.path / "input.ini";
  write(ini, TwentyPads::file(false, false));
  ::testing::internal::CaptureStderr();
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  EXPECT_EQ(file_text(ini), TwentyPads::file(false, false));  // a sound file is not touched at load
  EXPECT_EQ(kvu_pad_binds_known_count(&kPsxPadSpec, ini.c_str()), 16);
  kvu_pad_binds_set(&kPsxPadSpec, ini.c_str(), pad_guid(3).c_str(), 6, KVU_PAD_KIND_BUTTON, 1, 0);  // cross: b
  EXPECT_EQ(file_text(ini), TwentyPads::file(true, true));

  // Read again: the same 16 pads, nothing repeated or passed over, and a
  // second rewrite writes the same bytes.
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  std::vector<std::string> first16;
  for (int n = 1; n <= 16; ++n) first16.push_back(pad_guid(n));
  EXPECT_EQ(known_guids(ini), first16);
  kvu_pad_binds_set(&kPsxPadSpec, ini.c_str(), pad_guid(3).c_str(), 6, KVU_PAD_KIND_BUTTON, 1, 0);
  EXPECT_EQ(file_text(ini), TwentyPads::file(true, true));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("appear again"), std::string::npos) << err;
  EXPECT_EQ(err.find("set nothing"), std::string::npos) << err;
  EXPECT_NE(err.find("gamepad " + pad_guid(20) + " is past the 16"), std::string::npos) << err;

  // A forgotten pad frees a slot: pad 17, when it comes, takes what the file
  // held for it, and its lines stand once, in the store's layout.
  kvu_pad_binds_delete(&kPsxPadSpec, ini.c_str(), pad_guid(5).c_str());
  const std::string g17 = pad_guid(17);
  kvu_pad_binds_remember(&kPsxPadSpec, ini.c_str(), g17.c_str(), "Gamepad", -1);
  char name[64];
  kvu_pad_binds_name(&kPsxPadSpec, ini.c_str(), g17.c_str(), name, sizeof name);
  EXPECT_STREQ(name, "Stick 17");
  EXPECT_EQ(kvu_pad_binds_name_is_custom(&kPsxPadSpec, ini.c_str(), g17.c_str()), 1);
  EXPECT_EQ(kvu_pad_binds_deadzone(&kPsxPadSpec, ini.c_str(), g17.c_str()), 25);
  EXPECT_EQ(label(&kPsxPadSpec, ini, g17.c_str(), 6), "x");
  const std::string t = file_text(ini);
  EXPECT_EQ(t.find("[mapping." + g17 + "]"), t.rfind("[mapping." + g17 + "]"));
  EXPECT_EQ(t.find(g17 + " = Stick 17"), t.rfind(g17 + " = Stick 17"));
  EXPECT_EQ(t.find("; the arcade stick\n[mapping." + pad_guid(18)), std::string::npos) << "pad 17's lines kept aside";
  EXPECT_NE(t.find("[mapping." + g17 + "]\ndeadzone  = 25\nname_custom = 1\nup        = dpup\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("[mapping." + pad_guid(5) + "]"), std::string::npos);
  EXPECT_NE(t.find(TwentyPads::section(18) + TwentyPads::section(19) + TwentyPads::section(20)), std::string::npos);
}

// A slot goes to a pad at its first mention: the names of the pads past the
// 16 stand after the store's sections, or a read of the rewrite would give
// their slots to them instead of to the unnamed pads.
TEST(PadBinds, ARewriteKeepsTheSixteenPadsOfItsRead) {
  TempDir dir;
  const fs::path ini = dir.path / "input.ini";
  std::string text = "[mapping]\nls_up = lefty-\n";
  for (int n = 1; n <= 16; ++n) text += pad_section(n, "a");
  text += "[gamepads]\n" + pad_guid(4) + " = Pad 4\n" + pad_guid(17) + " = Stick 17\n" + pad_guid(18) + " = Stick 18\n";
  write(ini, text);
  ::testing::internal::CaptureStderr();
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  const std::vector<std::string> held = known_guids(ini);
  std::vector<std::string> first16;
  for (int n = 1; n <= 16; ++n) first16.push_back(pad_guid(n));
  ASSERT_EQ(held, first16);
  kvu_pad_binds_rename(&kPsxPadSpec, ini.c_str(), pad_guid(2).c_str(), "Pad 2");
  kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(known_guids(ini), held);
  const std::string t = file_text(ini);
  EXPECT_NE(t.find("[gamepads]\n" + pad_guid(2) + " = Pad 2\n" + pad_guid(4) + " = Pad 4\n\n[mapping]\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\n[gamepads]\n" + pad_guid(17) + " = Stick 17\n" + pad_guid(18) + " = Stick 18\n\n"),
            std::string::npos)
      << t;
  EXPECT_GT(t.find(pad_guid(17) + " = "), t.find("[mapping." + pad_guid(16) + "]"));
}

TEST(PadBinds, AFifthPadDescriptionHasNoStore) {
  TempDir dir;
  const std::string p = (dir.path / "input.ini").string();
  for (const KvuPadSpec* pad_desc : {&kPsxPadSpec, &kSnesPadSpec, &kN64PadSpec, &kKvuGbaPadSpec})
    kvu_pad_binds_remember(pad_desc, p.c_str(), "ab12", "Pad", -1);
  static const char* const kKeys[] = {"fire"};
  static const char* const kDefaults[] = {"a"};
  const KvuPadSpec fifth = {kKeys, kDefaults, 1, 0, 33, 0, nullptr, nullptr, 0};
  const std::string other = (dir.path / "fifth.ini").string();
  testing::internal::CaptureStderr();
  kvu_pad_binds_remember(&fifth, other.c_str(), "ab12", "Pad", 5);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pad_binds] no free store for pad_desc 0x"), std::string::npos) << err;
  EXPECT_NE(err.find(" \xE2\x80\x94 raise KVU_PAD_MAX_STORES\n"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(kvu_pad_binds_known_count(&fifth, other.c_str()), 0);
  EXPECT_EQ(kvu_pad_binds_deadzone(&fifth, other.c_str(), "ab12"), 33);
  // The four that have stores all wrote the one file in turn; the last
  // one's layout (20 Game Boy Advance keys, no seed) is what it holds.
  EXPECT_EQ(kvu_pad_binds_known_count(&kKvuGbaPadSpec, p.c_str()), 1);
  EXPECT_NE(file_text(p).find("\nselect_alt  = none\n"), std::string::npos);
}

TEST(PadBinds, SiblingPath) {
  const struct {
    const char* base;
    const char* file;
    const char* out;
  } cases[] = {
      {"games/runner/input.cfg", "input.ini", "games/runner/input.ini"},
      {"input.cfg", "input.ini", "input.ini"},
      {"C:\\games/x\\keybinds.ini", "input.ini", "C:\\games/x\\input.ini"},
      {nullptr, "input.ini", "input.ini"},
      {"a/b", "", ""},
  };
  for (const auto& c : cases) {
    char out[64] = "junk";
    kvu_pad_binds_sibling_path(c.base, c.file, out, sizeof out);
    EXPECT_STREQ(out, c.out) << (c.base ? c.base : "(null)");
  }
  char small[6];
  kvu_pad_binds_sibling_path("dir/x", "input.ini", small, sizeof small);
  EXPECT_STREQ(small, "dir/i");
}

TEST(ConsolePadBinds, SnesNamesAndOrder) {
  const struct {
    const char* name;
    const char* store;  // nullptr: none
  } tokens[] = {{"DPadUp", "dpup"}, {"LB", "leftshoulder"}, {"r3", "rightstick"}, {"Guide", "guide"},
                {"leftshoulder", nullptr}, {"", nullptr}, {nullptr, nullptr},
                {"dpadupdpadupdpadupdpadu", nullptr},  // 23 characters, no such name
                {"DPADUP                  ", nullptr}};
  for (const auto& t : tokens) {
    const char* got = kvu_snes_pad_binds_legacy_token(t.name);
    if (t.store)
      EXPECT_STREQ(got, t.store) << t.name;
    else
      EXPECT_EQ(got, nullptr) << (t.name ? t.name : "(null)");
  }
  // Launcher order a, b, x, y, l, r, start, select against the store's.
  const int expected[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(kvu_snes_pad_binds_index_from_ui(i), expected[i]) << i;
  EXPECT_EQ(kvu_snes_pad_binds_index_from_ui(12), -1);
  EXPECT_EQ(kvu_snes_pad_binds_index_from_ui(-1), -1);
  EXPECT_STREQ(kSnesPadSpec.key_names[kvu_snes_pad_binds_index_from_ui(10)], "start");
  EXPECT_STREQ(kSnesPadSpec.key_names[kvu_snes_pad_binds_index_from_ui(11)], "select");
}

TEST(ConsolePadBinds, EachConsoleKeepsItsOwnFile) {
  TempDir dir;
  fs::create_directories(dir.path / "runner");
  char n64[256];
  kvu_n64_pad_binds_path((dir.path / "runner" / "input.cfg").c_str(), n64, sizeof n64);
  EXPECT_EQ(fs::path(n64), dir.path / "runner" / "input.ini");
  const std::string psx = (dir.path / "input.ini").string();
  // The N64 repair covers its d-pad keys (4 to 7): dpad_up bound to
  // dpad_down's source while that one still holds it goes back to dpup.
  // c_up (10) lies outside it and keeps "a", button a's own source.
  write(n64, "[mapping.ab12]\ndpad_up = dpdown\nc_up = a\n");
  kvu_n64_pad_binds_init(n64);
  kvu_psx_pad_binds_set(psx.c_str(), "ab12", 6, KVU_PAD_KIND_BUTTON, 3, 0);  // cross = y
  kvu_n64_pad_binds_set(n64, "ab12", 0, KVU_PAD_KIND_BUTTON, 2, 0);          // a = x
  char out[48];
  kvu_n64_pad_binds_source(n64, "ab12", 0, out, sizeof out);
  EXPECT_STREQ(out, "x");
  kvu_n64_pad_binds_source(n64, "ab12", 4, out, sizeof out);
  EXPECT_STREQ(out, "dpup");  // dpad_up held dpad_down's source: repaired
  kvu_n64_pad_binds_source(n64, "ab12", 10, out, sizeof out);
  EXPECT_STREQ(out, "a");
  kvu_psx_pad_binds_label(psx.c_str(), "ab12", 6, out, sizeof out);
  EXPECT_STREQ(out, "y");
  EXPECT_EQ(kvu_n64_pad_binds_deadzone(n64, "ab12"), 15);
  EXPECT_EQ(kvu_psx_pad_binds_deadzone(psx.c_str(), "ab12"), 10);
  const std::string t = file_text(n64);
  EXPECT_EQ(t.rfind("; dravel input mapping.", 0), 0u) << t;
  // Automatic width: the longest key, "stick_right", is 11.
  EXPECT_NE(t.find("[mapping.ab12]\ndeadzone    = 15\nname_custom = 0\na           = x\n"), std::string::npos) << t;
  EXPECT_EQ(file_text(psx).find("dravel"), std::string::npos);
}

}  // namespace
