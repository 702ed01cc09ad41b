// The N64 controls in input.cfg. Expected files are written out by hand
// from the line format and the default tables (Z: Left Shift 225, then
// Space 44; START: Return 40, then keypad Enter 88).
#include "launcher/kvu_n64_binds.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/file_contents.h"

namespace fs = std::filesystem;

namespace {

// Checks the N64 binding store through its public functions. Each fixture test puts its own
// input.cfg (or a folder of that name) in a temporary directory, calls init to load it, and reads
// binds back as a kind and code pair. Saves are compared with the file's text and read again after
// another init, so a change held only in memory cannot pass. The enum gives the input indexes;
// device 0 is the keyboard and 1 the pad.
enum { kA, kB, kZ, kStart };

const char kHeader[] =
    "# brantel input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";

struct N64Binds : ::testing::Test {
  fs::path dir;
  std::string path;
  void SetUp() override {
    // mkdtemp replaces the trailing X characters in place, so it needs a writable string.
    std::string t = (fs::temp_directory_path() / "kvu_n64_binds_XXXXXX").string();
    dir = mkdtemp(t.data());
    path = (dir / "input.cfg").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next call loads it.
  void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // No test expects 99, so a getter that leaves its outputs alone fails the comparison.
  std::pair<int32_t, int32_t> get(int device, int input, int slot) {
    int32_t kind = 99, code = 99;
    kvu_n64_binds_get(path.c_str(), device, input, slot, &kind, &code);
    return {kind, code};
  }
};

TEST_F(N64Binds, ReadsBindLinesAndASlotZeroLineUnbindsSlotOne) {
  struct Want {
    int device, input, slot;
    int32_t kind, code;
  };
  // Kinds follow the field words: 0 none, 1 key, 2 button, 3 axis+, 4 axis-, 5 joybtn, 6 joyaxis+,
  // 7 joyaxis-. Lines apply in file order: after Z.1=key:5, the line Z.0=key:6 sets slot 0 to 6
  // and clears slot 1, which ends as 0, -1.
  const struct {
    const char* what;
    const char* text;
    std::vector<Want> want;
  } cases[] = {
      {"defaults", "", {{0, kZ, 0, 1, 225}, {0, kZ, 1, 1, 44}, {1, kZ, 1, 3, 5}, {1, 13, 0, 3, 2}}},
      {"a slot-0 line leaves slot 1 unbound", "kb.Z.0=key:225\n", {{0, kZ, 0, 1, 225}, {0, kZ, 1, 0, -1}}},
      {"an alternate after its primary lives", "kb.Z.0=key:225\nkb.Z.1=joyaxis-:3\r\n",
       {{0, kZ, 0, 1, 225}, {0, kZ, 1, 7, 3}}},
      {"an alternate before its primary is lost", "kb.Z.1=key:5\nkb.Z.0=key:6\n", {{0, kZ, 0, 1, 6}, {0, kZ, 1, 0, -1}}},
      {"every field word", "pad.A.0=button:7\npad.B.0=axis-:2\npad.Z.0=joybtn:3\npad.START.0=joyaxis+:1\n",
       {{1, kA, 0, 2, 7}, {1, kB, 0, 4, 2}, {1, kZ, 0, 5, 3}, {1, kStart, 0, 6, 1}}},
      {"none", "kb.A.0=none\n", {{0, kA, 0, 0, -1}}},
      {"skipped: slot 2, another device, lower case, an abbreviation, no number, a comment",
       "kb.A.2=key:5\njoy.A.0=key:5\nkb.a.0=key:5\nkb.B.0=btn:5\nkb.B.0=key:\n#kb.B.0=key:5\nkb.Z=key:5\nkbZ0=key:5\n",
       {{0, kA, 0, 1, 27}, {0, kB, 0, 1, 29}, {0, kZ, 0, 1, 225}, {0, kZ, 1, 1, 44}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.text);
    kvu_n64_binds_init(path.c_str());
    for (const Want& w : c.want)
      EXPECT_EQ(get(w.device, w.input, w.slot), std::make_pair(w.kind, w.code))
          << w.device << "." << w.input << "." << w.slot;
  }
  // Device 2, input 18 and slot 2 are out of range and give the same pair as an unbound slot.
  EXPECT_EQ(get(2, 0, 0), std::make_pair(0, -1));
  EXPECT_EQ(get(0, 18, 0), std::make_pair(0, -1));
  EXPECT_EQ(get(0, 0, 2), std::make_pair(0, -1));
}

TEST_F(N64Binds, ASaveWritesTheWholeFileAndKeepsAnUnbindAcrossARestart) {
  write("# someone's note\nkb.A.0=key:4\n");
  kvu_n64_binds_init(path.c_str());
  kvu_n64_binds_set(path.c_str(), 0, kB, 0, KVU_N64_NONE, -1);  // unbind B's primary
  kvu_n64_binds_set(path.c_str(), 0, kZ, 1, KVU_N64_NONE, -1);  // and Z's Space
  const std::string text = file_text(path);
  // rfind from position 0 can match only at the start, so this is a prefix test. B needs its none
  // line: without one, the next load would give it the default key 29 again.
  EXPECT_EQ(text.rfind(std::string(kHeader) + "kb.A.0=key:4\nkb.B.0=none\nkb.Z.0=key:225\nkb.Z.1=none\n"
                                              "kb.START.0=key:40\nkb.START.1=key:88\nkb.DPAD_UP.0=key:82\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\npad.Z.0=axis+:4\npad.Z.1=axis+:5\n"), std::string::npos);
  EXPECT_NE(text.find("\npad.STICK_RIGHT.0=axis+:0\n"), std::string::npos);
  // A save builds the file anew, so a comment added by hand is lost.
  EXPECT_EQ(text.find("someone"), std::string::npos);
  kvu_n64_binds_init(path.c_str());
  EXPECT_EQ(get(0, kB, 0), std::make_pair(0, -1));
  EXPECT_EQ(get(0, kZ, 1), std::make_pair(0, -1));
  EXPECT_EQ(get(0, kA, 0), std::make_pair(1, 4));
  kvu_n64_binds_reset_device(path.c_str(), 0);
  kvu_n64_binds_init(path.c_str());
  EXPECT_EQ(get(0, kB, 0), std::make_pair(1, 29));
  EXPECT_EQ(get(0, kZ, 1), std::make_pair(1, 44));
  int32_t kind = 9, code = 9;
  kvu_n64_binds_default(1, kStart, 0, &kind, &code);
  EXPECT_EQ(std::make_pair(kind, code), std::make_pair(2, 6));
  kvu_n64_binds_default(1, kStart, 2, &kind, &code);
  EXPECT_EQ(std::make_pair(kind, code), std::make_pair(0, -1));
}

TEST(N64Labels, EachKindHasItsText) {
  // Codes without a name fall back to a general text, as button 15 gives "Button". The bytes E2 80
  // 94 are a UTF-8 dash, shown for none and for the unknown kind 8.
  const struct {
    int32_t kind, code;
    const char* text;
  } cases[] = {
      {1, 27, "X"},           {1, 3, "Key 3"},          {2, 11, "D-Pad Up"},   {2, 9, "LB"},
      {2, 15, "Button"},      {3, 4, "LT"},             {4, 4, "LT"},          {3, 0, "L-Stick Right"},
      {4, 1, "L-Stick Up"},   {4, 9, "Axis-"},          {5, 7, "Btn 7"},       {6, 2, "Axis 2+"},
      {7, 0, "Axis 0-"},      {0, -1, "\xE2\x80\x94"},  {8, 1, "\xE2\x80\x94"},
  };
  for (const auto& c : cases) {
    char out[32] = "junk";
    kvu_n64_binds_label(c.kind, c.code, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.kind << " " << c.code;
  }
  // Four bytes hold three characters and the ending NUL.
  char small[4];
  kvu_n64_binds_label(3, 0, small, sizeof small);
  EXPECT_STREQ(small, "L-S");
}

TEST_F(N64Binds, AFileThatCannotBeReadIsLeftAlone) {
  fs::create_directory(path);  // reads fail with EISDIR
  kvu_n64_binds_init(path.c_str());
  kvu_n64_binds_set(path.c_str(), 0, kA, 0, KVU_N64_KEY, 4);
  // The change still holds in memory although it cannot be saved.
  EXPECT_EQ(get(0, kA, 0), std::make_pair(1, 4));
  EXPECT_TRUE(fs::is_directory(path));
}

}  // namespace
