// The Game Boy keyboard binds in runtime_prefs.ini. Expected files are
// written out by hand from the line format and the default table (up 82/W
// 26, down 81/S 22, left 80/A 4, right 79/D 7, a Z 29/J 13, b X 27/K 14,
// start Return 40, select Backspace 42/Right Shift 229).
#include "launcher/kvu_gb_binds.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/file_contents.h"

namespace fs = std::filesystem;

namespace {

// The order is the input index the calls take and the order in which bind lines are appended; 8 is
// one past the end.
enum { kUp, kDown, kLeft, kRight, kA, kB, kStart, kSelect };

struct GbBinds : ::testing::Test {
  fs::path dir;
  std::string path;
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "kvu_gb_binds_XXXXXX").string();
    dir = mkdtemp(t.data());
    path = (dir / "runtime_prefs.ini").string();
  }
  // With an error_code, remove_all reports a failure there instead of throwing out of the
  // teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // Slot 0 is the primary key and slot 1 the alternate; 0 as a result means the slot is unbound.
  int32_t get(int input, int slot) { return kvu_gb_binds_get_slot(path.c_str(), input, slot); }
};

TEST_F(GbBinds, ReadsTheBindLinesAndKeepsEachKeyInOnePlace) {
  struct Key {
    int input, slot;
    int32_t key;
  };
  const struct {
    const char* what;
    const char* text;  // null: no file
    // Just the slots a case is about. Key 10 goes to start's primary although b's alternate has
    // the earlier line and the lower input. Key 9 goes to down (1) over right (3), again against
    // line order. A bad word such as "bogus" keeps the default, while a number out of range
    // unbinds.
    std::vector<Key> keys;
  } cases[] = {
      {"no file: the defaults", nullptr, {{kUp, 0, 82}, {kUp, 1, 26}, {kStart, 1, 0}, {kSelect, 1, 229}}},
      {"the player's own binding wins over a default", "keyboard.select.0=key:82\n",
       {{kSelect, 0, 82}, {kUp, 0, 0}, {kUp, 1, 26}}},
      {"a primary wins over an alternate", "keyboard.b.1=key:10\nkeyboard.start.0=key:10\n",
       {{kStart, 0, 10}, {kB, 1, 0}, {kB, 0, 27}}},
      {"a lower input wins among equals", "keyboard.right.1=key:9\nkeyboard.down.1=key:9\n",
       {{kDown, 1, 9}, {kRight, 1, 0}}},
      {"\"key:\" and nothing unbinds", "keyboard.a.0=key:\n", {{kA, 0, 0}}},
      {"another value keeps the default", "keyboard.a.0=bogus\nkeyboard.a.1=KEY:5\n", {{kA, 0, 29}, {kA, 1, 13}}},
      {"blanks round the key and value, CRLF", "  keyboard.a.1 = none \r\n\tkeyboard.b.0\t=key:5\r\n",
       {{kA, 1, 0}, {kB, 0, 5}}},
      {"keys are case-sensitive; comments and lines without \"=\" skipped",
       "Keyboard.a.0=key:5\n# keyboard.a.1=key:6\n;keyboard.b.0=key:7\nkeyboard.b.1\n",
       {{kA, 0, 29}, {kA, 1, 13}, {kB, 0, 27}, {kB, 1, 14}}},
      {"later lines win", "keyboard.a.0=key:5\nkeyboard.a.0=key:6\n", {{kA, 0, 6}}},
      {"keys outside 1 to 511 unbind", "keyboard.a.0=key:600\nkeyboard.b.0=key:-4\n", {{kA, 0, 0}, {kB, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this a case with no file would read the text of the case before it.
    fs::remove(path);
    if (c.text) write(c.text);
    // Init has to drop what the last case left: one case unbinds a's primary, and the next expects
    // its default 29 again.
    kvu_gb_binds_init(path.c_str());
    for (const Key& k : c.keys) EXPECT_EQ(get(k.input, k.slot), k.key) << k.input << "." << k.slot;
    EXPECT_EQ(c.text ? file_text(path) : std::string(), c.text ? c.text : "");  // a read never writes
    // A missing file stays missing after init; the defaults are held in memory only.
    EXPECT_EQ(fs::exists(path), c.text != nullptr);
  }
  // Input 8 and slot 2 are each one past the end and read as unbound.
  EXPECT_EQ(get(8, 0), 0);
  EXPECT_EQ(get(0, 2), 0);
}

TEST_F(GbBinds, AChangeRewritesOnlyTheBindLines) {
  // Mixes CRLF with a last line that has no line end. The rewrite puts LF everywhere and ends
  // "scale=2" before it appends.
  write("volume=3\r\n# note\r\nkeyboard.up.0=key:82\r\n\r\nscale=2");
  kvu_gb_binds_init(path.c_str());
  kvu_gb_binds_set_slot(path.c_str(), kB, 0, 4);  // A moves away from left's alternate
  EXPECT_EQ(get(kLeft, 1), 0);
  // The up.0 line stays where it was, and the other 15 of the 16 slots follow in input and slot
  // order. Empty slots are written as "none", because a slot without a line would fall back to its
  // default.
  EXPECT_EQ(file_text(path),
            "volume=3\n# note\nkeyboard.up.0=key:82\n\nscale=2\n"
            "keyboard.up.1=key:26\nkeyboard.down.0=key:81\nkeyboard.down.1=key:22\nkeyboard.left.0=key:80\n"
            "keyboard.left.1=none\nkeyboard.right.0=key:79\nkeyboard.right.1=key:7\nkeyboard.a.0=key:29\n"
            "keyboard.a.1=key:13\nkeyboard.b.0=key:4\nkeyboard.b.1=key:14\nkeyboard.start.0=key:40\n"
            "keyboard.start.1=none\nkeyboard.select.0=key:42\nkeyboard.select.1=key:229\n");
}

TEST_F(GbBinds, SettingMovesAKeyAndOutOfRangeIsIgnored) {
  kvu_gb_binds_init(path.c_str());
  // This is a move and not a swap: the old primary, Z (29), does not end up in the alternate slot.
  kvu_gb_binds_set_slot(path.c_str(), kA, 0, 13);  // J leaves a's alternate
  EXPECT_EQ(get(kA, 0), 13);
  EXPECT_EQ(get(kA, 1), 0);
  kvu_gb_binds_set_slot(path.c_str(), kUp, 1, 0);  // 0 unbinds that slot only
  EXPECT_EQ(get(kUp, 1), 0);
  EXPECT_EQ(get(kUp, 0), 82);
  // Taken before four calls with a bad key, slot or input. A key out of range is refused here,
  // unlike in the file, where it unbinds the slot.
  const std::string before = file_text(path);
  kvu_gb_binds_set_slot(path.c_str(), kB, 0, 512);
  kvu_gb_binds_set_slot(path.c_str(), kB, 0, -1);
  kvu_gb_binds_set_slot(path.c_str(), kB, 2, 5);
  kvu_gb_binds_set_slot(path.c_str(), 8, 0, 5);
  EXPECT_EQ(get(kB, 0), 27);
  EXPECT_EQ(file_text(path), before);
  kvu_gb_binds_init(path.c_str());
  EXPECT_EQ(get(kA, 0), 13);
  EXPECT_EQ(get(kA, 1), 0);
  // Reset has to reach the file as well: the init after it reads 29 for a's primary and not the
  // saved 13.
  kvu_gb_binds_reset(path.c_str());
  EXPECT_EQ(get(kA, 1), 13);
  kvu_gb_binds_init(path.c_str());
  EXPECT_EQ(get(kA, 0), 29);
  EXPECT_EQ(kvu_gb_binds_default(kSelect, 1), 229);
  EXPECT_EQ(kvu_gb_binds_default(kStart, 1), 0);
  EXPECT_EQ(kvu_gb_binds_default(8, 0), 0);
}

// A key on two lines: the change replaces the first and the stale second
// one goes, so the next start reads the change back.
TEST_F(GbBinds, AKeyOnTwoLinesKeepsTheChange) {
  write("keyboard.a.0=key:5\nx=1\nkeyboard.a.0=key:6\n");
  kvu_gb_binds_init(path.c_str());
  EXPECT_EQ(get(kA, 0), 6);
  kvu_gb_binds_set_slot(path.c_str(), kA, 0, 9);
  const std::string text = file_text(path);
  // rfind from position 0 can match only at the start, so this is a prefix test. The up.0 line
  // comes right after x=1, which shows that the second a.0 line is gone and the missing binds
  // begin there.
  EXPECT_EQ(text.rfind("keyboard.a.0=key:9\nx=1\nkeyboard.up.0=key:82\n", 0), 0u) << text;
  kvu_gb_binds_init(path.c_str());
  EXPECT_EQ(get(kA, 0), 9);
}

TEST_F(GbBinds, AFileThatCannotBeReadIsLeftAlone) {
  fs::create_directory(path);  // reads fail with EISDIR
  kvu_gb_binds_init(path.c_str());
  EXPECT_EQ(get(kA, 0), 29);
  // There is no separate save call in this interface: setting a slot also tries to write the file,
  // which cannot work here.
  kvu_gb_binds_set_slot(path.c_str(), kA, 0, 5);
  EXPECT_EQ(get(kA, 0), 5);  // kept in memory
  EXPECT_TRUE(fs::is_directory(path));
}

}  // namespace
