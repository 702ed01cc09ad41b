// The runner-neutral keyboard map. The expected file is written out by
// hand from the layout (names padded to 7, SDL's scancode names).
#include "launcher/kelvaneui_keybinds.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "../support/file_contents.h"

namespace fs = std::filesystem;

namespace {

// Compared byte for byte with the file on disk, so a changed word or space in the writer must be
// matched here. The blank last line belongs to the header; the first section follows straight
// after it.
const char kHeader[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

// The line order is also the button index the calls take: a is 0, b 1, y 3, start 6, l2 12 and r3
// 15. The blank last line ends the section, so expected files can be built by plain concatenation.
const char kDefaultKeys[] =
    "a       = X\n"
    "b       = Z\n"
    "x       = S\n"
    "y       = A\n"
    "l       = C\n"
    "r       = V\n"
    "start   = Return\n"
    "select  = Right Shift\n"
    "up      = Up\n"
    "down    = Down\n"
    "left    = Left\n"
    "right   = Right\n"
    "l2      = Q\n"
    "r2      = E\n"
    "l3      = None\n"
    "r3      = None\n"
    "\n";

// Gives the section of a player with nothing bound. "a" gets 6 spaces of padding and "select" gets
// 1, which lines up the equals signs. A name longer than 7 would wrap the unsigned count and make
// the string constructor throw.
std::string unbound_player(int n) {
  std::string s = "[player" + std::to_string(n) + "]\n";
  for (const char* b : {"a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right", "l2", "r2",
                        "l3", "r3"}) {
    s += b;
    s += std::string(7 - std::strlen(b), ' ') + " = None\n";
  }
  return s + "\n";
}

struct GenericKeys : ::testing::Test {
  fs::path dir;
  std::string hint, ini;
  // mkdtemp writes the final name over the XXXXXX in the buffer it is given, so t has to be a
  // writable string. Each test works in a fresh folder.
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kelvaneui_keybinds_XXXXXX").string();
    dir = mkdtemp(t.data());
    hint = (dir / "whatever.cfg").string();  // only its folder counts
    ini = (dir / "keybinds.ini").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Binary mode keeps \r\n as typed. The stream is a temporary, closed at the end of the
  // statement, so the text is on file before the next init reads it.
  void write(const std::string& text) { std::ofstream(ini, std::ios::binary) << text; }
};

TEST_F(GenericKeys, AMissingFileGetsTheHeaderAndTwoPlayers) {
  // No save call follows: init itself has to create the file.
  kelvaneui_keybinds_init(hint.c_str());
  EXPECT_EQ(file_text(ini), std::string(kHeader) + "[player1]\n" + kDefaultKeys + "[player2]\n" + kDefaultKeys);
}

TEST_F(GenericKeys, ReadsButtonsByNameAndKeysBySdlOrShortNames) {
  const struct {
    const char* text;
    int player;
    int index;
    // 27 for a or 29 for b is the default, so the line was ignored; 0 means unbound. "[Player1]"
    // is ignored because section names are case-sensitive, yet "B" still finds b. "backspace;" is
    // no known key name and unbinds l2 instead of leaving its default Q.
    int32_t key;
  } cases[] = {
      {"[player1]\na = lshift\n", 1, 0, 225},
      {"[player1]\na = Left Shift\n", 1, 0, 225},
      {"[player1]\na =\n", 1, 0, 0},
      {"[player1]\nb = Nonsense\n", 1, 1, 0},
      {"[Player1]\na = lshift\n", 1, 0, 27},
      {"[player9]\na = lshift\n", 1, 0, 27},
      {"[player1 ]\na = lshift\n", 1, 0, 27},
      {"a = lshift\n", 1, 0, 27},
      {"[player2]\n\t B = esc \r\n", 2, 1, 41},
      {"[player2]\nB = esc\n", 0, 1, 29},  // player 0 answers for player 1
      {"[player8]\nr3 = F1\n", 8, 15, 58},
      {"[player8]\nr3 = F1\n", 9, 15, 0},
      {"[player1]\nL2=backspace;\n", 1, 12, 0},
      {"[player1]\n# a = lshift\n; a = tab\n", 1, 0, 27},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    // Each init has to start again from the defaults: the first case leaves a at 225, and the
    // later "[Player1]" case expects 27.
    kelvaneui_keybinds_init(hint.c_str());
    EXPECT_EQ(kelvaneui_keybinds_get_button(c.player, c.index), c.key);
  }
  // Index 16 is one past r3: it reads as unbound and its name is "?".
  EXPECT_EQ(kelvaneui_keybinds_get_button(1, 16), 0);
  EXPECT_STREQ(kelvaneui_keybinds_button_name(16), "?");
  EXPECT_STREQ(kelvaneui_keybinds_button_name(12), "l2");
}

TEST_F(GenericKeys, NamedAndBoundPlayersKeepTheirSections) {
  // Player 5 binds nothing but is named in the file, so its section survives the save. The saved
  // sections come out in player order, although 5 stands before 2 here.
  write("[player5]\na = None\n[player2]\nstart = Tab\n");
  kelvaneui_keybinds_init(hint.c_str());
  kelvaneui_keybinds_set_button(6, 3, 4);  // player 6, y = A
  kelvaneui_keybinds_set_button(7, 3, 0);  // nothing bound: no section
  kelvaneui_keybinds_save();
  std::string p2 = std::string("[player2]\n") + kDefaultKeys;
  // 16 is the length of "start   = Return": 8 for the padded name, 2 for "= " and 6 for the key.
  // The same sum gives 14 for "y       = None" below.
  p2.replace(p2.find("start   = Return"), 16, "start   = Tab");
  std::string p6 = unbound_player(6);
  p6.replace(p6.find("y       = None"), 14, "y       = A");
  EXPECT_EQ(file_text(ini), std::string(kHeader) + "[player1]\n" + kDefaultKeys + p2 + unbound_player(5) + p6);
  // Reset gives the defaults back: players 3 to 8 have none.
  kelvaneui_keybinds_reset_player(6);
  // Start was Tab from the file; the reset brings back Return, 40.
  kelvaneui_keybinds_reset_player(2);
  EXPECT_EQ(kelvaneui_keybinds_get_button(6, 3), 0);
  EXPECT_EQ(kelvaneui_keybinds_get_button(2, 6), 40);
  EXPECT_EQ(kelvaneui_keybinds_default_button(2, 6), 40);
  EXPECT_EQ(kelvaneui_keybinds_default_button(3, 6), 0);
}

TEST_F(GenericKeys, HeldKeysGiveTheSnesReportBits) {
  kelvaneui_keybinds_init(hint.c_str());
  // Indexed by SDL scancode, with a nonzero entry for a held key; 512 covers SDL's whole scancode
  // range.
  uint8_t keys[512] = {};
  keys[27] = 1;   // X: a, bit 3
  keys[82] = 1;   // Up, bit 7
  keys[229] = 1;  // Right Shift: select, bit 9
  keys[20] = 1;   // Q: l2, not reported
  // Bits 3, 7 and 9 are 0x8, 0x80 and 0x200, together 0x288. The held Q adds nothing.
  EXPECT_EQ(kelvaneui_keybinds_read_player(keys, 1), 0x288u);
  EXPECT_EQ(kelvaneui_keybinds_read_player(keys, 3), 0u);  // players 3 to 8 bind nothing
  EXPECT_EQ(kelvaneui_keybinds_read_player(nullptr, 1), 0u);
  keys[25] = keys[6] = keys[29] = keys[4] = 1;  // V r, C l, Z b, A y
  // Player 2 has the same default keys, and the four keys from before are still held, so the sum
  // is 0xE8B.
  EXPECT_EQ(kelvaneui_keybinds_read_player(keys, 2), 0x288u | 0x1u | 0x2u | 0x800u | 0x400u);
}

TEST_F(GenericKeys, AFileThatCannotBeReadIsLeftAlone) {
  fs::create_directory(ini);  // reads fail with EISDIR
  kelvaneui_keybinds_init(hint.c_str());
  // The failed read leaves the defaults in force, and a later change still works in memory.
  EXPECT_EQ(kelvaneui_keybinds_get_button(1, 0), 27);
  kelvaneui_keybinds_set_button(1, 0, 4);
  kelvaneui_keybinds_save();
  EXPECT_TRUE(fs::is_directory(ini));
  EXPECT_EQ(kelvaneui_keybinds_get_button(1, 0), 4);
}

TEST_F(GenericKeys, WithoutAFolderTheFileIsInTheWorkingFolder) {
  // The working folder belongs to the whole process, so it is put back before TearDown deletes dir
  // and other tests run.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir);
  kelvaneui_keybinds_init("plain-name");
  kelvaneui_keybinds_set_button(1, 0, 4);
  kelvaneui_keybinds_save();
  // The save has to come before this, while dir is still the working folder. ini is built from the
  // temp path, so it can be read from anywhere.
  fs::current_path(cwd);
  EXPECT_NE(file_text(ini).find("a       = A\n"), std::string::npos);
}

}  // namespace
