// keybinds.ini: the default file byte for byte, reading it back, broken and
// foreign files, and the bind queries over a keyboard state.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "../support/file_contents.h"
#include "../support/scratch_folder.h"
#include "app/input_seat.h"
#include "app/psx_keybinds.h"
#include "base/runtime_files.h"

namespace {

// One seat's section as the writer lays it out; only the number differs between seats. The order
// of the lines is also the row order of the bind calls: up is row 0, cross 4, circle 5, square 6,
// l1 8, start 14 and rs_right 23. The closing blank line belongs to the section, so sections can
// be joined with nothing between them.
std::string player_section(int n) {
  return "[player" + std::to_string(n) +
         "]\n"
         "up        = Up\n"
         "down      = Down\n"
         "left      = Left\n"
         "right     = Right\n"
         "cross     = X\n"
         "circle    = S\n"
         "square    = Z\n"
         "triangle  = A\n"
         "l1        = Q\n"
         "r1        = W\n"
         "l2        = E\n"
         "r2        = R\n"
         "l3        = T\n"
         "r3        = Y\n"
         "start     = Return\n"
         "select    = Right Shift\n"
         "ls_up     = Up\n"
         "ls_down   = Down\n"
         "ls_left   = Left\n"
         "ls_right  = Right\n"
         "rs_up     = None\n"
         "rs_down   = None\n"
         "rs_left   = None\n"
         "rs_right  = None\n"
         "\n";
}

// Compared byte for byte with what the writer puts out, so a change of wording or spacing there
// has to be made here as well.
const char kHeader[] =
    "# Tavrun Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Escape, Backspace. The name None leaves an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# when a console port is routed to the keyboard for multi-keyboard play.\n"
    "\n";

// The first two lines are rows 0 and 1 of psx_keybinds_guncon_get: trigger, then a. Names are
// padded to fourteen columns here, not ten as in the player sections, and with_line needs that
// exact spacing to find a line.
const char kGuncon[] =
    "[guncon]\n"
    "# The GunCon is the device of a player whose device is \"guncon\"; the mouse aims.\n"
    "# a and b are the gun's side buttons.\n"
    "# no_light held: the gun sees no light.\n"
    "# offscreen_shot held: no light and the trigger together.\n"
    "trigger        = Mouse1\n"
    "a              = Mouse3, A\n"
    "b              = Mouse2, D\n"
    "no_light       = Mouse4\n"
    "offscreen_shot = W\n"
    "\n";

// The file a fresh start writes: the header, five default seats, the gun.
std::string default_file() {
  std::string text = kHeader;
  for (int p = 1; p <= 5; ++p) text += player_section(p);
  return text + kGuncon;
}

// text with the first line `from` after the header `section` made `to`.
std::string with_line(std::string text, const std::string& section, const std::string& from, const std::string& to) {
  // A missing section makes the inner find return npos, and a search starting at npos also finds
  // nothing, so one check covers both cases. The newline added to `from` makes the match run to
  // the end of the line: "circle    = S" cannot match a line that goes on after the S.
  const size_t at = text.find(from + "\n", text.find(section + "\n"));
  if (at == std::string::npos) {
    // ADD_FAILURE marks the test failed but does not stop it, so the text still has to be
    // returned, unchanged.
    ADD_FAILURE() << "no line " << from << " under " << section;
    return text;
  }
  // The length replaced leaves out the newline that was searched for, so the line keeps its
  // ending.
  return text.replace(at, from.size(), to);
}

// Bit n stands for mouse button n, so 1 << 1 holds Mouse1. In the binds the same button has code
// 512 + n: Mouse1 is 513 and Mouse5 is 517.
int s_mouse_mask = 0;
int fake_mouse(int button) { return (s_mouse_mask >> button) & 1; }

// Fixture for tests that read or change the binds. The binds live in the keybinds module and
// outlast a test, so SetUp puts back the state the tests count on: default binds for five players,
// no session binds, no mouse button and no key held.
class Keybinds : public ScratchFolder {
 protected:
  Keybinds() : ScratchFolder("keybinds") {}
  void SetUp() override {
    ScratchFolder::SetUp();
    for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
    // Session binds take the place of a player's own primaries, so a set left by an earlier test
    // would hide the defaults just restored.
    psx_keybinds_clear_session_players();
    // Mouse binds now follow s_mouse_mask, which a test can set, and not a real mouse.
    psx_keybinds_set_mouse_reader(fake_mouse);
    s_mouse_mask = 0;
    std::memset(keys_, 0, sizeof keys_);
  }
  void TearDown() override {
    // The mouse reader and the module path are set outside the fixture, so both are taken back
    // here; otherwise later tests would still see fake_mouse and this test's folder.
    psx_keybinds_set_mouse_reader(nullptr);
    runtime_files_set_module_path(nullptr);
    ScratchFolder::TearDown();
  }
  // A session's reading of the controls, as bring-up does it: input.ini,
  // then keybinds.ini beside the program.
  void session_reads() {
    // Only the folder part matters: it leads to the keybinds.ini that file() names. No program has
    // to exist at this path.
    const std::string argv0 = dir_ + "/tavrun";
    runtime_files_set_module_path(argv0.c_str());
    // GoogleTest allows one capture per stream at a time, so a test must not call this while it is
    // capturing stdout or stderr itself.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    load_input_config(argv0.c_str());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
  }
  void write(const std::string& text) {
    // Binary mode keeps line endings and zero bytes as given. The temporary stream closes at the
    // end of the statement, so the file is complete before the next read.
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string file() const { return dir_ + "/keybinds.ini"; }
  // Indexed by SDL scancode, nonzero while the key is held. Mouse buttons have codes above 512 and
  // come through the mouse reader instead.
  uint8_t keys_[512];
};

TEST_F(Keybinds, MissingFileGetsTheDefaultsByteForByte) {
  testing::internal::CaptureStdout();
  // No file exists yet, so init writes one. The tests use three forms of path that must all lead
  // to the same file: a program path, a folder with a closing slash, and a bare folder.
  psx_keybinds_init((dir_ + "/tavrun").c_str());  // argv[0] beside the file
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + file() + "\n");
  std::string want = kHeader;
  for (int p = 1; p <= 5; ++p) want += player_section(p);
  want += kGuncon;
  EXPECT_EQ(file_text(file()), want);
  EXPECT_EQ(psx_keybinds_path(), file());
  // Reading it back changes nothing.
  testing::internal::CaptureStdout();
  psx_keybinds_init((dir_ + "/").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + file() + "\n");
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);
  // Save writes the file again from the binds in memory, so equal text shows that reading lost and
  // changed nothing.
  ASSERT_EQ(psx_keybinds_save(), 1);
  EXPECT_EQ(file_text(file()), want);
}

// Section names, keys and values are matched whatever their case, spaces around them are dropped,
// and aliases work: lmb is Mouse1 (513), enter is Return (40), mouse x2 is Mouse5 (517). The cross
// line under [somewhere] must not reach player 2, whose Cross stays on X (27).
TEST_F(Keybinds, ReadsBindsAlternatesAndAliases) {
  write(
      "# comment\n"
      "[Player2]\n"
      "  cross = X, Mouse1  \n"
      "circle=lmb\n"
      "START = enter\n"
      "l1 = Keypad +, mouse x2\n"
      "up =\n"
      "; comment\n"
      "[guncon]\n"
      "trigger = Space\n"
      "[somewhere]\n"
      "cross = Z\n");
  testing::internal::CaptureStdout();
  psx_keybinds_init(dir_.c_str());  // a folder
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(psx_keybinds_get_button(2, 4), 27);
  EXPECT_EQ(psx_keybinds_get_button_alt(2, 4), 513);
  // Mouse1 is now both Cross's alternate and Circle's primary. Reading a file keeps such a shared
  // code, while psx_keybinds_set_button takes it from its earlier row.
  EXPECT_EQ(psx_keybinds_get_button(2, 5), 513);
  EXPECT_EQ(psx_keybinds_get_button(2, 14), 40);
  EXPECT_EQ(psx_keybinds_get_button(2, 8), 87);
  EXPECT_EQ(psx_keybinds_get_button_alt(2, 8), 517);
  EXPECT_EQ(psx_keybinds_get_button(2, 0), 0);  // "up =" unbinds
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);  // player 1 untouched
  EXPECT_EQ(psx_keybinds_guncon_get(0, 0), 44);
  EXPECT_EQ(psx_keybinds_guncon_get(1, 0), 515);  // reset to the defaults before reading
  // Either key presses Cross for player 2.
  keys_[27] = 1;
  // The pad word is active low: 0xFFFF means nothing is pressed, and a pressed button clears its
  // bit. Cross is 0x4000, giving 0xBFFF.
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 2), 0xFFFF & ~0x4000);
  keys_[27] = 0;
  s_mouse_mask = 1 << 1;
  // Mouse1 alone presses both buttons bound to it, Cross (0x4000) and Circle (0x2000), giving
  // 0x9FFF.
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 2), 0xFFFF & ~0x4000 & ~0x2000);
}

// A seat with all 24 rows set to None is given its defaults again, Up (82) and Return (40) among
// them. A single emptied row, such as "up =" in the test above, stays unbound.
TEST_F(Keybinds, AllNoneGetsTheDefaultsBack) {
  std::string text = "[player3]\n";
  for (int r = 0; r < 24; ++r) text += std::string(psx_keybinds_button_name(r)) + " = None\n";
  write(text);
  testing::internal::CaptureStdout();
  psx_keybinds_init(dir_.c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(psx_keybinds_get_button(3, 0), 82);
  EXPECT_EQ(psx_keybinds_get_button(3, 14), 40);
}

TEST_F(Keybinds, UnknownKeysAndForeignFilesAreLoggedAndLeaveTheDefaults) {
  write("[player1]\ncross = Z\nturbo = F\n");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  psx_keybinds_init(dir_.c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tavrun: " + file() + ":3: unknown key 'turbo' ignored\n");
  // The unknown key costs only its own line; Cross was still read as Z (29).
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 29);

  // A refused file leaves the current binds in place, so Cross has to be back on X first;
  // otherwise the Z just read would still be there.
  psx_keybinds_reset_player(1);
  // The length is given because the text holds zero bytes, and without it the string would end
  // after eight. The readable "cross = Q" near the end would show up as code 20 if the file were
  // parsed after all.
  const std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR[player1]\ncross = Q\n", 36);
  write(binary);
  testing::internal::CaptureStderr();
  psx_keybinds_init(dir_.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tavrun: " + file() + " is not a text file; using the current binds\n");
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);
  EXPECT_EQ(file_text(file()), binary);  // the player's file is left alone

  // A path too long for the file name is refused, not cut.
  std::string deep = dir_ + "/" + std::string(1100, 'a') + "/";
  testing::internal::CaptureStderr();
  psx_keybinds_init(deep.c_str());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("keybinds path too long"), std::string::npos);
  // The refused path is not taken over: the last accepted one stays in force.
  EXPECT_EQ(psx_keybinds_path(), file());
}

// A name that is no key, an unknown section and a stray line are each
// named with their line; the binds follow the file's rules (an unknown
// name unbinds, an unknown section binds nothing).
TEST_F(Keybinds, BadNamesAndSectionsAreNamedWithTheirLine) {
  // `err` is the whole of the expected output after the file name, so a second message fails the
  // case. That is how the two [joypad] sections show that an unknown section is reported once.
  // `primary` and `alternate` are the codes then expected at `row`; a bad alternate leaves a good
  // primary alone, as with Z (29) and 0.
  const struct {
    std::string file;
    std::string err;  // after "tavrun: <file>:"
    int player, row, primary, alternate;
  } cases[] = {
      {"[player1]\ncross = Banana\n",
       "2: [player1] cross = Banana: \"Banana\" is not a key name; that bind is left unbound (None)\n", 1, 4, 0, 0},
      {"[player1]\ncross = Z, 123456789012345678901234567890\n",
       "2: [player1] cross = Z, 123456789012345678901234567890: \"123456789012345678901234567890\" is not a key name; "
       "that bind is left unbound (None)\n",
       1, 4, 29, 0},
      {"[joypad]\ncross = Z\n[joypad]\ncircle = Z\n", "1: unknown section [joypad] ignored\n", 1, 4, 27, 0},
      {"cross = Z\n[player1]\n", "1: a line before any section ignored\n", 1, 4, 27, 0},
      {"[player1]\ncross Z\n", "2: a line without '=' ignored\n", 1, 4, 27, 0},
      // A quote of the line stops at 200 bytes: 197 of the text and the
      // three of the ellipsis.
      {"[player1]\ncross = " + std::string(300, 'Q') + "\n",
       "2: [player1] cross = " + std::string(197, 'Q') + "\xE2\x80\xA6: \"" + std::string(197, 'Q') +
           "\xE2\x80\xA6\" is not a key name; that bind is left unbound (None)\n",
       1, 4, 0, 0},
  };
  for (const auto& c : cases) {
    // Cases share the binds, so each starts from the defaults again.
    psx_keybinds_reset_player(c.player);
    write(c.file);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    psx_keybinds_init(dir_.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tavrun: " + file() + ":" + c.err) << c.file;
    EXPECT_EQ(psx_keybinds_get_button(c.player, c.row), c.primary) << c.file;
    EXPECT_EQ(psx_keybinds_get_button_alt(c.player, c.row), c.alternate) << c.file;
  }
}

TEST_F(Keybinds, RepeatedProblemsAreCountedAndABigFileIsNotRead) {
  std::string text = "[player1]\n";
  for (int i = 0; i < 25; ++i) text += "turbo" + std::to_string(i) + " = F\n";
  text += "cross = Q\n";
  write(text);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  psx_keybinds_init(dir_.c_str());
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 11) << err;
  EXPECT_NE(err.find(":11: unknown key 'turbo9' ignored\n"), std::string::npos);
  EXPECT_NE(err.find("tavrun: " + file() + ": \xE2\x80\xA6 and 15 more\n"), std::string::npos);
  // The cross line comes after all 25 bad ones and is still read (Q is 20): the limit is on
  // messages, not on parsing.
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 20);

  psx_keybinds_reset_player(1);
  // Two lines of 10 bytes plus 1,048,576 of filler make 1,048,596, which is 20 over the limit. The
  // valid bind stands at the front, so reading even the start of the file would show as 20 below.
  const std::string big = "[player1]\ncross = Q\n" + std::string(1u << 20, '#');
  write(big);
  testing::internal::CaptureStderr();
  psx_keybinds_init(dir_.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: " + file() +
                " is 1,048,596 bytes, more than the 1,048,576 a configuration file may hold; using the current binds\n");
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);
  EXPECT_EQ(file_text(file()), big);
}

TEST_F(Keybinds, ArrowsPressTheDpadAndTheLeftStick) {
  keys_[80] = 1;  // Left
  keys_[81] = 1;  // Down
  // By default an arrow key is bound to a d-pad row and to a left stick row, so the same two keys
  // clear 0x0080 and 0x0040 here and move the stick below.
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF & ~0x0080 & ~0x0040);
  EXPECT_EQ(psx_keybinds_dpad_active(keys_, 1), 1);
  uint8_t sticks[4] = {128, 128, 128, 128};
  psx_keybinds_sticks(keys_, 1, sticks);
  // The first two bytes are the left stick's horizontal and vertical axes: 0 is full left, 255 is
  // full down and 128 is the centre.
  EXPECT_EQ(sticks[0], 0);
  EXPECT_EQ(sticks[1], 255);
  EXPECT_EQ(sticks[2], 128);
  keys_[79] = 1;  // Right as well: the later direction wins
  psx_keybinds_sticks(keys_, 1, sticks);
  EXPECT_EQ(sticks[0], 255);
  // Without a key state, or for a player outside 1 to 5, the answer is a pad with nothing pressed.
  EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 6), 0xFFFF);
}

TEST_F(Keybinds, ACodeIsBoundOncePerPlayer) {
  // Setting a bind moves the code: the row of that player that held it is left at 0, unbound. This
  // works across primaries and alternates, as the next step shows by taking X back from Circle's
  // primary for Cross's alternate.
  psx_keybinds_set_button(1, 5, 27);  // circle to X
  EXPECT_EQ(psx_keybinds_get_button(1, 5), 27);
  EXPECT_EQ(psx_keybinds_get_button(1, 4), 0);  // cross loses X
  psx_keybinds_set_button_alt(1, 4, 27);
  EXPECT_EQ(psx_keybinds_get_button(1, 5), 0);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 27);
  psx_keybinds_set_button_alt(1, 4, 0);
  EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 0);
  psx_keybinds_set_button(9, 4, 1);  // an invalid player changes nothing
  // Rows run from 0 to 23. For row 24 the setter does nothing, the getter gives 0 and the name is
  // an empty string, not null.
  psx_keybinds_set_button(1, 24, 1);
  EXPECT_EQ(psx_keybinds_get_button(1, 24), 0);
  EXPECT_STREQ(psx_keybinds_button_name(24), "");
  EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
}

TEST_F(Keybinds, SuppressedKeysCountAsReleasedUntilSeenReleased) {
  keys_[27] = 1;
  psx_keybinds_suppress_control(1, 27);
  EXPECT_EQ(psx_keybinds_control_suppressed(1, 27), 1);
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);  // held but hidden
  uint8_t host[512];
  // The copy in `host` is the key state with suppressed keys shown as up.
  psx_keybinds_host_keys(keys_, host);
  EXPECT_EQ(host[27], 0);
  keys_[27] = 0;
  // Called for its side effect: this query sees the key up and lifts the suppression. Without it
  // the press below would still be hidden.
  psx_keybinds_pad_word(keys_, 1);  // seen released: the suppression ends
  EXPECT_EQ(psx_keybinds_control_suppressed(1, 27), 0);
  keys_[27] = 1;
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF & ~0x4000);
  psx_keybinds_host_keys(nullptr, host);
  EXPECT_EQ(host[27], 0);
  // Keys end at 511 and mouse buttons start at 513, so 512 is neither, and the request is not
  // recorded.
  psx_keybinds_suppress_control(1, 512);  // not a control
  EXPECT_EQ(psx_keybinds_control_suppressed(1, 512), 0);
}

TEST_F(Keybinds, SessionBindsReplaceThePrimariesAndIgnoreAlternates) {
  // One primary code per row; a row left at 0 is unbound for the session.
  int binds[24] = {};
  binds[4] = 4;  // cross on A
  psx_keybinds_set_button_alt(1, 4, 7);
  ASSERT_EQ(psx_keybinds_set_session_player(1, binds), 1);
  EXPECT_EQ(psx_keybinds_set_session_player(0, binds), 0);
  keys_[27] = 1;
  keys_[7] = 1;
  // X is the player's own primary and D (7) the alternate just set; both are held, and neither
  // counts during the session.
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF);
  keys_[4] = 1;
  // A (4) is Triangle's default key, yet only Cross is pressed: the session set replaces all the
  // rows, not just those it fills.
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF & ~0x4000);
  psx_keybinds_clear_session_players();
  // A is let go so that the last check rests on X and D, still held, which count again once the
  // session binds are gone.
  keys_[4] = 0;
  EXPECT_EQ(psx_keybinds_pad_word(keys_, 1), 0xFFFF & ~0x4000);  // X again
}

// Sessions follow one another in one run (the launcher's lobby starts the
// next): the second reads its file as a fresh start would, whatever the
// first read. The first file moves player 1's Cross (with an alternate),
// player 2's Square and the gun's trigger; each later file is checked by
// the text the binds write back, against the default file by hand.
TEST_F(Keybinds, ANewSessionReadsItsFileAsAFreshStartWould) {
  const std::string first = "[player1]\ncross = Z, Mouse2\n[player2]\nsquare = Q\n[guncon]\ntrigger = Mouse3\n";
  const struct {
    const char* what;
    const char* file;  // nullptr: the player removed it to get the defaults back
    std::string want;
  } cases[] = {
      {"the file removed", nullptr, default_file()},
      {"a file naming one bind", "[player1]\ncircle = C\n",
       with_line(default_file(), "[player1]", "circle    = S", "circle    = C")},
      {"a file of the gun alone", "[guncon]\nb = Space\n",
       with_line(default_file(), "[guncon]", "b              = Mouse2, D", "b              = Space")},
  };
  for (const auto& c : cases) {
    write(first);
    session_reads();
    // These checks prove the first file was taken in. Otherwise the comparison at the end could
    // pass without anything having been reset.
    ASSERT_EQ(psx_keybinds_get_button(1, 4), 29) << c.what;
    ASSERT_EQ(psx_keybinds_get_button_alt(1, 4), 514) << c.what;
    ASSERT_EQ(psx_keybinds_get_button(2, 6), 20) << c.what;
    ASSERT_EQ(psx_keybinds_guncon_get(0, 0), 515) << c.what;
    if (c.file)
      write(c.file);
    else
      ASSERT_EQ(unlink(file().c_str()), 0);
    session_reads();
    // Only a removed file is written again by the session itself, and it has to be checked here
    // because the save below overwrites it.
    if (!c.file) {
      EXPECT_EQ(file_text(file()), c.want) << c.what << ": the file the session wrote";
    }
    ASSERT_EQ(psx_keybinds_save(), 1);
    // A bind left over from the first file would appear as a changed line, such as Z and Mouse2 on
    // player 1's Cross. In the gun case the new b line also drops the default alternate D.
    EXPECT_EQ(file_text(file()), c.want) << c.what;
  }
}

TEST(KeybindNames, CodesAndAliases) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {
      {"X", 27},       {"right shift", 229}, {"Enter", 40},     {"esc", 41},      {"LALT", 226},
      {"Mouse3", 515}, {"mouse6", 0},        {"RMB", 515},      {"Mouse X1", 516}, {"None", 0},
      {"", 0},         {"NoSuchKey", 0},     {"backslash", 49}, {"Space", 44},
  };
  // Case is ignored, and both "None" and an unknown name give 0, so the code alone does not tell
  // them apart. Mouse buttons stop at 5, so "mouse6" is unknown.
  for (const Case& c : cases) EXPECT_EQ(psx_keybinds_code_from_name(c.name), c.code) << c.name;
  EXPECT_STREQ(psx_keybinds_code_name(0), "None");
  EXPECT_STREQ(psx_keybinds_code_name(517), "Mouse5");
  // 512 would be mouse button 0, which does not exist, so it is named like an unbound row.
  EXPECT_STREQ(psx_keybinds_code_name(512), "None");
  EXPECT_STREQ(psx_keybinds_code_name(229), "Right Shift");
}

}  // namespace
