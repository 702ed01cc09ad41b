// The Genesis keys and pad controls in settings.ini. Expected sections
// are written out by hand from the line formats and the default tables.
#include "launcher/kvu_genesis_binds.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/file_contents.h"

namespace fs = std::filesystem;

namespace {

// Gives the button index the calls take and the line order within a section; 12 is one past the
// end. Players count from 0, so player 0 is [input.p1].
enum { kUp, kDown, kLeft, kRight, kA, kB, kC, kStart, kX, kY, kZ, kMode };

// The pad defaults are the same for players with and without default keys: the tests below expect
// these lines in both [input.p2] and [input.p3].
const char kDefaultPadLines[] =
    "pad.Up = button:11\npad.Down = button:12\npad.Left = button:13\npad.Right = button:14\npad.A = button:1\n"
    "pad.B = button:0\npad.C = button:2\npad.Start = button:6\npad.X = button:3\npad.Y = button:9\n"
    "pad.Z = button:10\npad.Mode = button:4\n";

struct GenesisBinds : ::testing::Test {
  fs::path dir;
  std::string path;
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kvu_genesis_binds_XXXXXX").string();
    dir = mkdtemp(t.data());
    path = (dir / "settings.ini").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // kind is 0 for none, 1 for a button and 2 for an axis. sign is 1 or -1 for an axis and 0
  // otherwise.
  void pad(int player, int button, int32_t* kind, int32_t* index, int32_t* sign) {
    kvu_genesis_binds_get_pad(path.c_str(), player, button, kind, index, sign);
  }
};

TEST_F(GenesisBinds, ReadsKeysAndPadControlsOfFourPlayers) {
  const struct {
    const char* what;
    const char* text;
    int player, button;
    // In the case of the header without "]", the section stays [input.p3], so the 9 lands at
    // player index 2. Text that is no number reads as 0 but keeps its kind: "button:x" becomes
    // button 0, not an unbound control.
    int32_t key, kind, index, sign;
  } cases[] = {
      {"defaults", "", 1, kStart, 229, 1, 6, 0},
      {"axis 5, negative", "[input.p1]\npad.A = axis:5:-\n", 0, kA, 29, 2, 5, -1},
      {"axis 5 without a sign is positive", "[input.p1]\npad.A = axis:5\n", 0, kA, 29, 2, 5, 1},
      {"none clears", "[input.p1]\npad.A = none\n", 0, kA, 29, 0, 0, 0},
      {"a key in another case is ignored", "[input.p1]\nkey.a = 9\nkey.B = 10\n", 0, kA, 29, 1, 1, 0},
      {"blanks, CR, a comment", "  [input.p2]  \r\n\tkey.A =  9 \r\n# key.B = 3\n", 1, kA, 9, 1, 1, 0},
      {"player 5 is never read", "[input.p5]\nkey.A = 9\n", 4, kA, 0, 1, 1, 0},
      {"a header without \"]\" changes nothing", "[input.p3]\n[input.p1\nkey.A = 9\n", 2, kA, 9, 1, 1, 0},
      {"no number reads 0", "[input.p1]\nkey.A = Z\npad.A = button:x\n", 0, kA, 0, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.text);
    // An empty file still counts as read and gives 1; a missing one gives 0 below. Init also
    // starts from the defaults again: "none" clears pad.A in one case, and the next expects button
    // 1.
    EXPECT_EQ(kvu_genesis_binds_init(path.c_str()), 1);
    EXPECT_EQ(kvu_genesis_binds_get_key(path.c_str(), c.player, c.button), c.key);
    // No case expects a kind or index of -1, so a value the call left unwritten would show.
    int32_t kind = -1, index = -1, sign = -1;
    pad(c.player, c.button, &kind, &index, &sign);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(sign, c.sign);
  }
  fs::remove(path);
  EXPECT_EQ(kvu_genesis_binds_init(path.c_str()), 0);
  // Player 6 and button 12 are out of range and read as no key.
  EXPECT_EQ(kvu_genesis_binds_get_key(path.c_str(), 6, 0), 0);
  EXPECT_EQ(kvu_genesis_binds_get_key(path.c_str(), 0, 12), 0);
}

TEST_F(GenesisBinds, AChangeRewritesThePlayersSectionAndKeepsEverythingElse) {
  // Has a doubled key, an unknown key, comments and a section after the player's own, to show what
  // a rewrite may touch.
  write("; mine\r\n[video]\r\nscale = 2 ; big\r\n\r\n[input.p2]\r\nkey.A = 9\r\nkey.A = 10\r\nextra = 1\r\n\r\n"
        "[audio]\r\nrate = 44100\r\n");
  kvu_genesis_binds_init(path.c_str());
  EXPECT_EQ(kvu_genesis_binds_get_key(path.c_str(), 1, kA), 10);  // the later line
  kvu_genesis_binds_set_key(path.c_str(), 1, kB, 5);
  // Of the two key.A lines one remains, at the first one's place with the later value 10. The
  // missing lines go in after "extra = 1" but before the blank line, so [audio] stays apart. CRLF
  // becomes LF, and no section appears for the other players.
  EXPECT_EQ(file_text(path),
            std::string("; mine\n[video]\nscale = 2 ; big\n\n[input.p2]\nkey.A = 10\nextra = 1\n"
                        "key.Up = 12\nkey.Down = 14\nkey.Left = 13\nkey.Right = 15\nkey.B = 5\nkey.C = 54\n"
                        "key.Start = 229\nkey.X = 24\nkey.Y = 18\nkey.Z = 19\nkey.Mode = 56\n") +
                kDefaultPadLines + "\n[audio]\nrate = 44100\n");
  kvu_genesis_binds_init(path.c_str());
  EXPECT_EQ(kvu_genesis_binds_get_key(path.c_str(), 1, kB), 5);
  EXPECT_EQ(kvu_genesis_binds_get_key(path.c_str(), 1, kA), 10);
}

TEST_F(GenesisBinds, ResetAndNewSectionsAndAxisSigns) {
  // There is no line end after "scale = 2"; the writer has to add one, and a blank line, before
  // the new section.
  write("[video]\nscale = 2");
  kvu_genesis_binds_init(path.c_str());
  // Player index 2 is [input.p3], which has no default keys. The reset writes them out as 0 but
  // still gives the pad its default buttons.
  kvu_genesis_binds_reset(path.c_str(), 2);
  EXPECT_EQ(file_text(path),
            std::string("[video]\nscale = 2\n\n[input.p3]\nkey.Up = 0\nkey.Down = 0\nkey.Left = 0\nkey.Right = 0\n"
                        "key.A = 0\nkey.B = 0\nkey.C = 0\nkey.Start = 0\nkey.X = 0\nkey.Y = 0\nkey.Z = 0\n"
                        "key.Mode = 0\n") +
                kDefaultPadLines);
  // For an axis only the direction of the sign counts: 0 is stored as 1 and -3 as -1. The button
  // below drops its -1 and reads back 0.
  kvu_genesis_binds_set_pad(path.c_str(), 2, kUp, KVU_GENESIS_PAD_AXIS, 1, 0);
  kvu_genesis_binds_set_pad(path.c_str(), 2, kDown, KVU_GENESIS_PAD_AXIS, 1, -3);
  kvu_genesis_binds_set_pad(path.c_str(), 2, kC, KVU_GENESIS_PAD_BUTTON, 7, -1);
  kvu_genesis_binds_set_pad(path.c_str(), 2, kMode, KVU_GENESIS_PAD_NONE, 0, 0);
  kvu_genesis_binds_set_pad(path.c_str(), 6, kMode, KVU_GENESIS_PAD_NONE, 0, 0);  // ignored
  // Reads everything back from the file, so the values checked below have been through the written
  // text and are not just held in memory.
  kvu_genesis_binds_init(path.c_str());
  const struct {
    int button;
    int32_t kind, index, sign;
  } want[] = {{kUp, 2, 1, 1}, {kDown, 2, 1, -1}, {kC, 1, 7, 0}, {kMode, 0, 0, 0}};
  for (const auto& w : want) {
    int32_t kind, index, sign;
    pad(2, w.button, &kind, &index, &sign);
    EXPECT_EQ(kind, w.kind) << w.button;
    EXPECT_EQ(index, w.index) << w.button;
    EXPECT_EQ(sign, w.sign) << w.button;
  }
  // A positive axis is written with its "+", although the reader also takes "axis:1" without one.
  // The two lines are still neighbours, so they were changed in place.
  EXPECT_NE(file_text(path).find("pad.Up = axis:1:+\npad.Down = axis:1:-\n"), std::string::npos);
  EXPECT_EQ(kvu_genesis_binds_default_key(0, kMode), 42);
  EXPECT_EQ(kvu_genesis_binds_default_key(2, kMode), 0);
}

TEST_F(GenesisBinds, AFileThatCannotBeReadIsLeftAlone) {
  fs::create_directory(path);  // reads fail with EISDIR
  EXPECT_EQ(kvu_genesis_binds_init(path.c_str()), 0);
  // The change counts in memory even though init returned 0 and the write cannot succeed; the
  // folder standing in the file's place must remain.
  kvu_genesis_binds_set_key(path.c_str(), 0, kA, 4);
  EXPECT_EQ(kvu_genesis_binds_get_key(path.c_str(), 0, kA), 4);
  EXPECT_TRUE(fs::is_directory(path));
}

}  // namespace
