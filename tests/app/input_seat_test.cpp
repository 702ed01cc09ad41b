// Input seat and controller maps: the source grammar, input.ini written and
// read back, and maps evaluated on SDL virtual gamepads.
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <string>

#include "../support/file_contents.h"
#include "../support/scratch_folder.h"
#include "app/input_seat.h"
#include "app/pad_sampling.h"
#include "app/psx_stick.h"
#include "input_support.h"
#include "base/runtime_files.h"
#include "devices/sio.h"

namespace {

using Src = PsxButtonSource;

// A source is a pair of kind and SDL number: kind 1 is a button, 2 the positive half of an axis, 3
// the negative half. So "leftx+, a" gives {2,0} and {1,0}, in the order written. Blanks around an
// item and its case do not matter, and items that name no source are left out without spoiling the
// rest of the list.
TEST(SourceGrammar, Items) {
  struct Case {
    const char* text;
    std::vector<Src> want;
  } cases[] = {
      {"lefty", {}},  // a stick axis needs a sign
      {"l2", {{2, 4}}},
      {"lefttrigger-", {{3, 4}}},
      {"leftx+, a", {{2, 0}, {1, 0}}},
      {" LB , Menu ", {{1, 9}, {1, 6}}},
      {"a+", {{1, 0}}},  // a sign on a button is dropped
      {"lsup,rsright", {{3, 1}, {2, 2}}},
      {"paddle1", {{1, 16}}},  // SDL's own name
      {"misc2", {{1, 21}}},
      {"none, disabled,,", {}},
      {"dpadleft,dpleft", {{1, 13}, {1, 13}}},  // duplicates kept
      {"nosuchthing", {}},
      {"righty-", {{3, 3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_source_list(c.text), c.want) << c.text;
}

// The result is one byte per axis with 128 as the centre, 0 and 255 as the ends. In the
// anti-deadzone row the stick is one step past the deadzone, so the output starts near 8000 of
// 32767: 128 + 8000 x 127 / 32767 is about 159.
TEST(StickConversion, DeadzoneAndAntiDeadzone) {
  struct Case {
    int x, y, dz, ad;
    uint8_t ox, oy;
  } cases[] = {
      {0, 0, 3277, 0, 128, 128},
      {3000, 0, 3277, 0, 128, 128},  // inside the radial deadzone
      {32767, 0, 3277, 0, 255, 128},
      {-32768, 0, 3277, 0, 0, 128},
      {0, -32768, 3277, 0, 128, 0},
      {3278, 0, 3277, 8000, 159, 128},  // just past it starts at the anti-deadzone
      {32767, 0, 32767, 0, 128, 128},   // a deadzone above 32766 is the centre
  };
  for (const Case& c : cases) {
    uint8_t x = 0, y = 0;
    psx_stick_to_dualshock(c.x, c.y, c.dz, c.ad, &x, &y);
    EXPECT_EQ(x, c.ox) << c.x << "," << c.y;
    EXPECT_EQ(y, c.oy) << c.x << "," << c.y;
  }
  EXPECT_EQ(psx_trigger_byte(0), 0);
  EXPECT_EQ(psx_trigger_byte(-5), 0);
  EXPECT_EQ(psx_trigger_byte(32767), 255);
  // Half travel rounds up: 16384 x 255 / 32767 is about 127.5, which gives 128. Negative input is
  // clamped to 0.
  EXPECT_EQ(psx_trigger_byte(16384), 128);
}

// Two of the accepted names do not contain the word "wheel", so the match cannot rest on that word
// alone. The word itself is found in any case, and a null name counts as no wheel.
TEST(Wheel, Names) {
  EXPECT_TRUE(psx_controller_name_is_wheel("Logitech G29 Driving Force Racing WHEEL"));
  EXPECT_TRUE(psx_controller_name_is_wheel("Thrustmaster T300RS"));
  EXPECT_TRUE(psx_controller_name_is_wheel("MOZA R5 Base"));
  EXPECT_FALSE(psx_controller_name_is_wheel("Xbox Wireless Controller"));
  EXPECT_FALSE(psx_controller_name_is_wheel(""));
  EXPECT_FALSE(psx_controller_name_is_wheel(nullptr));
}

TEST(SeatDevice, Names) {
  // One seat is used for all the calls, so each of them also has to replace the kind and GUID left
  // by the one before.
  PlayerInput s{};
  set_player_device(&s, "  Keyboard ", 2);
  EXPECT_EQ(s.kind, SEAT_KEYBOARD);
  EXPECT_EQ(s.pad_mode, 2);
  set_player_device(&s, "none", 1);
  EXPECT_EQ(s.kind, SEAT_NONE);
  set_player_device(&s, "GunCon", 1);
  EXPECT_EQ(s.kind, SEAT_GUNCON);
  set_player_device(&s, "auto", 1);
  EXPECT_EQ(s.kind, SEAT_GAMEPAD);
  EXPECT_STREQ(s.guid, "");
  // Text that is none of the known words is taken as a GUID. The blanks around it go, but its
  // letters keep their case.
  set_player_device(&s, " 030000005E040000E002000000000000ABCDEF ", 1);
  EXPECT_EQ(s.kind, SEAT_GAMEPAD);
  EXPECT_STREQ(s.guid, "030000005E040000E002000000000000ABCDEF");
  // Too long a GUID is cut to 39 characters and still terminated, so strlen stays within the
  // array.
  set_player_device(&s, std::string(60, 'a').c_str(), 1);
  EXPECT_EQ(std::strlen(s.guid), 39u);
}

// Points the program's file lookup at a scratch folder, so that load_input_config reads and writes
// its input.ini there and not a real one.
class InputIni : public ScratchFolder {
 protected:
  InputIni() : ScratchFolder("input_ini") {}
  void SetUp() override {
    ScratchFolder::SetUp();
    runtime_files_set_module_path((dir_ + "/tavrun").c_str());
    // The dead zone is a global that a load changes only when the file sets a usable value, so
    // each test starts from the default 3277.
    controller_deadzone = 3277;
  }
  void TearDown() override {
    // The module path is cleared before the base class tears the folder down, so nothing later
    // looks for files in it.
    runtime_files_set_module_path(nullptr);
    ScratchFolder::TearDown();
  }
  // The unnamed stream is destroyed at the end of its statement, which closes the file before it
  // is read. Standard output is swallowed here, while standard error is left to the caller, which
  // may be capturing it to compare the messages.
  void load(const std::string& text) {
    std::ofstream(dir_ + "/input.ini", std::ios::binary) << text;
    testing::internal::CaptureStdout();
    load_input_config((dir_ + "/tavrun").c_str());
    testing::internal::GetCapturedStdout();
  }
  // The index follows the order of the lines in the default [mapping] section, from 0: 0 is up, 4
  // cross, 5 circle, 10 l2, 16 ls_up and 23 rs_right.
  static const std::vector<Src>& sources(const PsxControllerMap& m, int control) { return m[control].sources; }
};

// The whole text a new input.ini must have. A change to the comments, the order of the keys or a
// default value in the writer has to be made here as well.
const char kDefaultInputIni[] =
    "; Tavrun input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\u2212; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\n"
    "down = dpdown\n"
    "left = dpleft\n"
    "right = dpright\n"
    "cross = a\n"
    "circle = b\n"
    "square = x\n"
    "triangle = y\n"
    "l1 = leftshoulder\n"
    "r1 = rightshoulder\n"
    "l2 = lefttrigger\n"
    "r2 = righttrigger\n"
    "l3 = leftstick\n"
    "r3 = rightstick\n"
    "start = start\n"
    "select = back\n"
    "ls_up = lefty-\n"
    "ls_down = lefty+\n"
    "ls_left = leftx-\n"
    "ls_right = leftx+\n"
    "rs_up = righty-\n"
    "rs_down = righty+\n"
    "rs_left = rightx-\n"
    "rs_right = rightx+\n";

TEST_F(InputIni, MissingFileGetsTheDefaultsByteForByteAndReadsBack) {
  testing::internal::CaptureStdout();
  load_input_config((dir_ + "/tavrun").c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(file_text(dir_ + "/input.ini"), kDefaultInputIni);
  EXPECT_EQ(sources(controller_map, 4), (std::vector<Src>{{1, 0}}));
  EXPECT_EQ(sources(controller_map, 16), (std::vector<Src>{{3, 1}}));
  // A stick direction also carries the d-pad bit it stands for when the pad is read as digital:
  // 0x0010, up, for ls_up. Cross has its button bit, 0x4000.
  EXPECT_EQ(controller_map[16].dpad_mask, 0x0010);
  EXPECT_EQ(controller_map[4].mask, 0x4000);
  // keybinds.ini is set up at the same time.
  EXPECT_FALSE(file_text(dir_ + "/keybinds.ini").empty());
  // A copy is needed, since the next load fills controller_map again. Reading the written defaults
  // must give the same 24 source lists as having no file.
  const PsxControllerMap before = controller_map;
  load(kDefaultInputIni);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(controller_map[i].sources, before[i].sources) << i;
}

TEST_F(InputIni, MappingLinesAndPerDeviceSections) {
  load(
      "[mapping.ABCD]\n"  // before [mapping]: copies the defaults
      "cross = b\n"
      "deadzone = 8000   ; the launcher's per-device keys are ignored\n"
      "[mapping]\n"
      "ls_up = lefty     # no sign: nothing\n"
      "l2 = l2\n"
      "cross = leftx+, a\n"
      "[gamepads]\n"
      "abcd = My Pad\n"
      "[controller]\n"
      "deadzone = 40000\n");
  // A key whose list has no usable source ends up empty and does not fall back to its default.
  EXPECT_TRUE(sources(controller_map, 16).empty());
  EXPECT_EQ(sources(controller_map, 10), (std::vector<Src>{{2, 4}}));
  EXPECT_EQ(sources(controller_map, 4), (std::vector<Src>{{2, 0}, {1, 0}}));
  ASSERT_EQ(controller_maps_by_guid.count("abcd"), 1u);  // section names are lower-cased
  const PsxControllerMap& g = controller_maps_by_guid["abcd"];
  EXPECT_EQ(sources(g, 4), (std::vector<Src>{{1, 1}}));
  EXPECT_EQ(sources(g, 16), (std::vector<Src>{{3, 1}}));  // the default, not the later line
  // 40000 is above the largest axis value and is clamped to 32767. The 8000 in the device section
  // has no effect on this global.
  EXPECT_EQ(controller_deadzone, 32767);
  // A seat wanting that GUID reads its own map.
  PlayerInput seat{};
  std::snprintf(seat.guid, sizeof seat.guid, "abcd");
  // Addresses are compared, so the seat must be handed the stored map itself and not an equal
  // copy.
  EXPECT_EQ(&controller_map_for(&seat), &g);
  seat.guid[0] = '\0';
  EXPECT_EQ(&controller_map_for(&seat), &controller_map);
}

TEST_F(InputIni, DisabledEmptiesEveryMap) {
  // The switch stands after the mapping section here, so it has to empty maps that were already
  // filled, those of single devices included.
  load("[mapping.ff]\ncross = b\n[controller]\nenabled = off\n");
  for (int i = 0; i < 24; ++i) EXPECT_TRUE(controller_map[i].sources.empty());
  for (int i = 0; i < 24; ++i) EXPECT_TRUE(controller_maps_by_guid["ff"][i].sources.empty());
}

TEST_F(InputIni, UnknownKeysAndForeignFilesAreLogged) {
  testing::internal::CaptureStderr();
  load("[controller]\nenable = yes\n[mapping]\ncrosss = a\ncross = b\n");
  // Lines are counted from 1, and reading goes on after an unknown key: the valid cross line that
  // follows still takes effect.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: " + dir_ + "/input.ini:2: unknown key 'enable' ignored\n"
            "tavrun: " + dir_ + "/input.ini:4: unknown key 'crosss' ignored\n");
  EXPECT_EQ(sources(controller_map, 4), (std::vector<Src>{{1, 1}}));
  // The explicit length is needed because the text contains zero bytes, at which a plain C string
  // would end.
  const std::string binary("\x1f\x8b\x08\0\0\0\0\0[mapping]\ncross = b\n", 27);
  testing::internal::CaptureStderr();
  load(binary);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: " + dir_ + "/input.ini is not a text file; using the default controller map\n");
  // The file is refused as a whole: its readable "cross = b" is not applied, and cross keeps the
  // default a.
  EXPECT_EQ(sources(controller_map, 4), (std::vector<Src>{{1, 0}}));
  EXPECT_EQ(file_text(dir_ + "/input.ini"), binary);  // left as it was
}

// Values the reader cannot use are named with their line and what stands
// instead; the maps keep what the Part's rules give.
TEST_F(InputIni, BadValuesAreNamedWithTheirLineAndTheKeptValue) {
  const std::string ini = dir_ + "/input.ini";
  const struct {
    std::string file;
    std::string line;  // the one line expected on stderr
    int deadzone;
    int control;  // checked control, -1 none
    std::vector<Src> sources;
  } cases[] = {
      {"[controller]\ndeadzone = notanumber\n",
       "tavrun: " + ini + ":2: [controller] deadzone = notanumber: not a number; keeping 3277\n", 3277, -1, {}},
      {"[controller]\ndeadzone = 123456789012345678901234567890\n",
       "tavrun: " + ini +
           ":2: [controller] deadzone = 123456789012345678901234567890: not an integer from 0 to 32767; taken as "
           "32767\n",
       32767, -1, {}},
      {"[controller]\nenabled = maybe\n",
       "tavrun: " + ini + ":2: [controller] enabled = maybe: not true or false; keeping true\n", 3277, 4, {{1, 0}}},
      {"[mapping]\ncross = 123456789012345678901234567890, b\n",
       "tavrun: " + ini +
           ":2: [mapping] cross = 123456789012345678901234567890, b: \"123456789012345678901234567890\" is not a "
           "gamepad source (a stick axis needs + or -); ignored\n",
       3277, 4, {{1, 1}}},
      {"[mapping.ab]\nup = banana\n",
       "tavrun: " + ini + ":2: [mapping.ab] up = banana: \"banana\" is not a gamepad source (a stick axis needs + or "
                          "-); ignored\n",
       3277, -1, {}},
      {"[joystick]\nx = 1\n[joystick]\ny = 2\n", "tavrun: " + ini + ":1: unknown section [joystick] ignored\n", 3277,
       4, {{1, 0}}},
      {"[mapping]\ncross\n", "tavrun: " + ini + ":2: a line without '=' ignored\n", 3277, 4, {{1, 0}}},
      // A quote of the line stops at 200 bytes: 197 of the text and the
      // three of the ellipsis.
      {"[mapping]\ncross = " + std::string(300, 'z') + ", b\n",
       "tavrun: " + ini + ":2: [mapping] cross = " + std::string(197, 'z') + "\xE2\x80\xA6: \"" +
           std::string(197, 'z') + "\xE2\x80\xA6\" is not a gamepad source (a stick axis needs + or -); ignored\n",
       3277, 4, {{1, 1}}},
  };
  for (const auto& c : cases) {
    // A row may have left 32767 behind, and the message "keeping 3277" quotes the value in force
    // before the load.
    controller_deadzone = 3277;
    testing::internal::CaptureStderr();
    load(c.file);
    // The whole of standard error is compared, so a second message would fail the row. That is how
    // the repeated [joystick] section is shown to be reported once.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.file;
    EXPECT_EQ(controller_deadzone, c.deadzone) << c.file;
    if (c.control >= 0) {
      EXPECT_EQ(sources(controller_map, c.control), c.sources) << c.file;
    }
  }
  testing::internal::CaptureStderr();
  // Loaded again to look at the device's own map, which the table cannot name because its control
  // index refers to the default map.
  load("[mapping.ab]\nup = banana\n");
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sources(controller_maps_by_guid.at("ab"), 0).empty());  // the list is replaced, as the rule says
}

// What a file may make the reader hold or print is bounded, and each bound
// says once that it stopped.
TEST_F(InputIni, SectionsLinesAndRepeatedProblemsAreBounded) {
  const std::string ini = dir_ + "/input.ini";
  std::string many;
  for (int i = 0; i < 300; ++i) many += "[mapping.g" + std::to_string(i) + "]\ncross = b\n";
  testing::internal::CaptureStderr();
  load(many);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: " + ini + ":513: more than 256 [mapping.<guid>] sections; this one and the later new ones are "
                               "ignored\n");
  EXPECT_EQ(controller_maps_by_guid.size(), 256u);
  EXPECT_EQ(controller_maps_by_guid.count("g255"), 1u);
  EXPECT_EQ(controller_maps_by_guid.count("g256"), 0u);

  std::string unknown = "[mapping]\n";
  for (int i = 0; i < 300; ++i) unknown += "key" + std::to_string(i) + " = a\n";
  unknown += "cross = y\n";
  testing::internal::CaptureStderr();
  load(unknown);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 11) << err;
  EXPECT_NE(err.find("input.ini:11: unknown key 'key9' ignored\n"), std::string::npos);
  EXPECT_EQ(err.find("key10"), std::string::npos);
  EXPECT_NE(err.find("tavrun: " + ini + ": \xE2\x80\xA6 and 290 more\n"), std::string::npos);
  EXPECT_EQ(sources(controller_map, 4), (std::vector<Src>{{1, 3}}));  // read on after the cap

  // A bound that stops the reading is said even past the cap.
  std::string both = "[mapping]\n";
  for (int i = 0; i < 12; ++i) both += "key" + std::to_string(i) + " = a\n";
  for (int i = 0; i < 257; ++i) both += "[mapping.h" + std::to_string(i) + "]\n";
  testing::internal::CaptureStderr();
  load(both);
  const std::string err2 = testing::internal::GetCapturedStderr();
  EXPECT_NE(err2.find("input.ini:270: more than 256 [mapping.<guid>] sections"), std::string::npos) << err2;
  EXPECT_NE(err2.find(": \xE2\x80\xA6 and 2 more\n"), std::string::npos) << err2;

  testing::internal::CaptureStderr();
  // "cross = " and 20,000 letters make 20,008 bytes. Only that line is dropped: cross keeps its
  // default, and circle on the next line is still read.
  load("[mapping]\ncross = " + std::string(20000, 'b') + "\ncircle = a\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: " + ini + ":2: the line is 20,008 bytes long, more than 16,384; ignored\n");
  EXPECT_EQ(sources(controller_map, 4), (std::vector<Src>{{1, 0}}));
  EXPECT_EQ(sources(controller_map, 5), (std::vector<Src>{{1, 0}}));

  std::string lines = "[mapping]\n";
  // With the header these are 20,001 lines, so the cross line after them lies past the 20,000 that
  // are read and the default stays.
  for (int i = 0; i < 20000; ++i) lines += "; note\n";
  lines += "cross = y\n";
  testing::internal::CaptureStderr();
  load(lines);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tavrun: " + ini + " has more than 20,000 lines; the rest are not read\n");
  EXPECT_EQ(sources(controller_map, 4), (std::vector<Src>{{1, 0}}));

  // The two lines before the filler are 20 bytes, which takes the file 20 bytes over the limit of
  // 1,048,576. It is then refused whole, so its "cross = b" does not count either.
  const std::string big = "[mapping]\ncross = b\n" + std::string(1u << 20, ';');
  testing::internal::CaptureStderr();
  load(big);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: " + ini + " is 1,048,596 bytes, more than the 1,048,576 a configuration file may hold; using the "
                               "default controller map\n");
  EXPECT_EQ(sources(controller_map, 4), (std::vector<Src>{{1, 0}}));
  EXPECT_EQ(file_text(ini), big);  // left as it was
}

// Runs seat 0 on virtual pads made through SDL. SDL is started once for the suite, while the seat,
// the maps and the serial port state are set up again for each test, because they are globals.
class Gamepads : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }
  void SetUp() override {
    sio_init();
    // A path that does not exist keeps a real configuration out of the tests. The maps are taken
    // from the built-in defaults instead.
    runtime_files_set_module_path("/nonexistent/tavrun");
    load_default_controller_map();
    controller_deadzone = 3277;
    g_p1_claimed_buttons = 0;
    PlayerInput& s = g_players[0];
    // The pad is closed before the fields are reset, so a device still open from elsewhere is
    // released and not just forgotten.
    close_player(&s);
    s.kind = SEAT_GAMEPAD;
    // A seat that has opened a pad goes on wanting that pad's GUID, so the GUID must be cleared
    // for the next test's pad to be accepted.
    s.guid[0] = '\0';
    s.pad_mode = PAD_MODE_DIGITAL;
    s.deadzone = 3277;
    s.preferred_instance = -1;
    s.adopted = 0;
  }
  void TearDown() override {
    // The seat lets go of its pad while the virtual device still exists. Only then are the devices
    // detached.
    close_player(&g_players[0]);
    detach_all_virtual_pads();
  }
  // Lets the seats look for devices once, as after a change of controllers, and returns what was
  // logged. Attaching or detaching a virtual pad does not reach the seat until this has run.
  std::string open() {
    testing::internal::CaptureStdout();
    refresh_player_devices();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Gamepads, DigitalReadingMakesTheLeftStickADpad) {
  VirtualPad p = VirtualPad::attach("Test Pad");
  const std::string log = open();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  EXPECT_EQ(log, "tavrun runtime: opened controller for slot 1 (instance " + std::to_string(p.instance()) +
                     "): Test Pad\n");
  p.axis(0, -20000);  // left stick left
  // Pad bits are active low: 0xFFFF means nothing is pressed, and Left clears 0x0080. The last
  // argument chooses the digital (0) or analog (1) reading.
  EXPECT_EQ(pad_buttons_for(&g_players[0], 1, 0), 0xFFFF & ~0x0080);
  // Analog reading leaves the stick to the stick bytes.
  EXPECT_EQ(pad_buttons_for(&g_players[0], 1, 1), 0xFFFF);
  uint8_t sticks[4];
  p.axis(0, -32768);
  pad_sticks_for(&g_players[0], 1, sticks);
  EXPECT_EQ(sticks[0], 0);
  EXPECT_EQ(sticks[1], 128);
  // Buttons and triggers.
  p.button(0, true);  // south: Cross
  p.axis(5, 32767);   // right trigger: R2
  EXPECT_EQ(pad_buttons_for(&g_players[0], 1, 1), 0xFFFF & ~0x4000 & ~0x0200);
  // A button a host shortcut claims is hidden from the game.
  g_p1_claimed_buttons = 1u << 0;
  // The claim mask is indexed by SDL button number, so bit 0 hides the south button. Cross reads
  // as released again while R2 stays pressed.
  EXPECT_EQ(pad_buttons_for(&g_players[0], 1, 1), 0xFFFF & ~0x0200);
  EXPECT_EQ(pad_buttons_for(&g_players[0], 2, 1), 0xFFFF & ~0x4000 & ~0x0200);  // player 1 only
}

TEST_F(Gamepads, DeadzonesAndDigitalStickMaps) {
  VirtualPad p = VirtualPad::attach("Test Pad");
  open();
  PlayerInput& s = g_players[0];
  p.axis(0, -3000);  // inside the default deadzone
  EXPECT_EQ(pad_buttons_for(&s, 1, 0), 0xFFFF);
  s.deadzone = 0;  // the seat follows controller_deadzone
  controller_deadzone = 2000;
  // The stick has not moved since the first check: 3000 is inside a dead zone of 3277 but outside
  // 2000.
  EXPECT_EQ(pad_buttons_for(&s, 1, 0), 0xFFFF & ~0x0080);
  controller_deadzone = 32767;  // "deadzone = 40000" stored as 32767: analog reads the centre
  p.axis(0, -32768);
  uint8_t sticks[4];
  pad_sticks_for(&s, 1, sticks);
  EXPECT_EQ(sticks[0], 128);
  controller_deadzone = 3277;
  // ls_left on the d-pad: the left stick becomes digital.
  apply_sources_to_map(controller_map, "ls_left", "dpleft");
  // The stick is centred first, so the full-left byte below can come only from the d-pad button.
  p.axis(0, 0);
  p.button(13, true);
  pad_sticks_for(&s, 1, sticks);
  EXPECT_EQ(sticks[0], 0);
  EXPECT_EQ(sticks[1], 128);
  EXPECT_EQ(controller_mapped_dpad_active(&s, s.gamepad, 0), 1);
}

TEST_F(Gamepads, AWheelBootsAsAJogcon) {
  VirtualPad wheel = VirtualPad::attach("Logitech G920 Driving Force Racing Wheel", 0x046D, 0xC262);
  const std::string log = open();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  EXPECT_TRUE(g_players[0].wheel);
  EXPECT_NE(log.find("tavrun runtime: steering wheel detected for slot 1; using JogCon SIO input\n"), std::string::npos);
  EXPECT_EQ(sio_get_pad_analog(0), 2);  // JogCon
  EXPECT_EQ(live_pad_mode(0), 0);
  // The detected wheel wins over the digital mode asked for: the boot type is 2, the same value
  // the serial port reports above.
  EXPECT_EQ(pad_type_boot_for_slot(0, &g_players[0], PAD_MODE_DIGITAL), 2);
  // Its wheel axis is the left stick, live in every pad mode.
  wheel.axis(0, 32767);
  uint8_t sticks[4];
  pad_sticks_for(&g_players[0], 1, sticks);
  EXPECT_EQ(sticks[0], 255);
}

// The pad that should lose is attached first, so taking the first device found would fail this
// test.
TEST_F(Gamepads, AnOrdinaryPadIsChosenBeforeValveHardware) {
  VirtualPad valve = VirtualPad::attach("Steam Controller", 0x28DE, 0x1102);
  VirtualPad other = VirtualPad::attach("Other Pad", 0x2222, 0x0001);
  open();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  EXPECT_EQ(g_players[0].instance, other.instance());
  // The seat now wants that pad's GUID; once it is gone the seat has none.
  close_player(&g_players[0]);
  other.detach();
  g_players[0].preferred_instance = -1;
  // The remaining pad is still attached, but the seat's GUID names the one that has gone, and no
  // substitute is taken. Clearing the GUID below makes any pad acceptable again.
  open();
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  g_players[0].guid[0] = '\0';
  open();
  EXPECT_EQ(g_players[0].instance, valve.instance());  // Valve hardware as the last choice
}

TEST_F(Gamepads, ADetachedPadIsClosedAndAKeyboardSeatAdoptsOne) {
  VirtualPad p = VirtualPad::attach("Test Pad");
  open();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  p.detach();
  open();
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  // Closing resets the instance number as well, so the seat does not keep the id of a device that
  // no longer exists.
  EXPECT_EQ(g_players[0].instance, -1);
  // A keyboard seat adopts a gamepad and keeps the keyboard live.
  g_players[0].kind = SEAT_KEYBOARD;
  // The GUID of the first pad is cleared, since the seat would otherwise go on asking for that one
  // and not for the second pad.
  g_players[0].guid[0] = '\0';
  VirtualPad q = VirtualPad::attach("Second Pad", 0x3333, 0x0001);
  const std::string log = open();
  EXPECT_EQ(g_players[0].kind, SEAT_GAMEPAD);
  EXPECT_TRUE(g_players[0].adopted);
  EXPECT_NE(log.find("tavrun runtime: keyboard seat 1 adopted controller (instance " + std::to_string(q.instance()) +
                     "); keyboard binds stay live"),
            std::string::npos);
  // Losing it returns the seat to the keyboard.
  q.detach();
  open();
  EXPECT_EQ(g_players[0].kind, SEAT_KEYBOARD);
  // The adopted flag records that the gamepad was only borrowed. It is cleared together with the
  // return to the keyboard, so that a later pad can be adopted afresh.
  EXPECT_FALSE(g_players[0].adopted);
}

}  // namespace
