// Game options: game_options.toml, the options file across a restart, the
// store hook and the status report.
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config_test_util.h"
#include "config/game_options.h"

using namespace TavrunV4;
using config_test::read_file;
namespace fs = std::filesystem;

namespace {

// Guest memory as the save sees it.
std::map<uint32_t, uint8_t> g_ram;
// Masking to 29 bits makes the segment views of an address share one key: 0x80100000 and
// 0x00100000 both give 0x100000, which is why the tests fill g_ram under the short address. A byte
// that was not set reads as 0, and find keeps a read from adding an entry.
uint8_t ram_read(uint32_t addr) {
  auto it = g_ram.find(addr & 0x1FFFFFFFu);
  return it == g_ram.end() ? 0 : it->second;
}

// ValuesSurviveARestart puts the option lines after this text and compares the whole file, so a
// change of wording or of version number in the saved header must be made here too.
const char* kExpectedHeader = "# Persistent game options. Written by the runtime on exit.\nformat_version=1\n";

}  // namespace

class GameOptions : public config_test::ScratchDir {
 protected:
  // g_ram outlives a single test, so it is emptied here; otherwise bytes left by one test would be
  // saved by the next. file_ is built from dir_ only after the base SetUp has run.
  void SetUp() override {
    ScratchDir::SetUp();
    g_ram.clear();
    game_options_set_memory_reader(ram_read);
    file_ = (dir_ / "SLUS-01234.options").string();
  }
  // The options module keeps its configuration between calls, so it is given a null path and a
  // count of 0 before the base class finishes with the directory.
  void TearDown() override {
    game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    ScratchDir::TearDown();
  }
  // Two options: volume (1 byte, 0..10) at 0x80100000 and speed (2 bytes,
  // no range) at 0x80100010.
  int arm() {
    // The tables are parallel: index i in each describes one option. They are static, so the
    // pointers stay valid after arm() returns. The full int32 range stands for no range, since a
    // 2-byte value cannot leave it.
    static const uint32_t addrs[] = {0x80100000u, 0x80100010u};
    static const uint8_t sizes[] = {1, 2};
    static const char* const names[] = {"volume", "speed"};
    static const int32_t mins[] = {0, INT32_MIN};
    static const int32_t maxs[] = {10, INT32_MAX};
    // This call also reads file_ if it exists, so a test has to write the file before arm(), and
    // messages about its lines come out during the call. Calling it again replaces the values
    // loaded before, which is how the tests play a restart.
    return game_options_configure(file_.c_str(), addrs, sizes, names, mins, maxs, 2);
  }
  std::string json() {
    char buf[3072];
    game_options_debug_json(buf, sizeof buf);
    return buf;
  }
  std::string file_;
};

TEST_F(GameOptions, TomlRows) {
  // A missing file, an empty path and a file with no [[option]] table all give an empty list
  // rather than an exception.
  EXPECT_TRUE(load_game_options(dir_ / "missing.toml").empty());
  EXPECT_TRUE(load_game_options("").empty());
  EXPECT_TRUE(load_game_options(write("a.toml", "other = 1\n")).empty());
  // The hex strings are given with and without the 0x prefix, and both forms must be read as base
  // 16. The first option has only min and the second only max, to show that the two are not
  // treated alike.
  auto opts = load_game_options(write("b.toml", R"([[option]]
name = "volume"
addr = "0x80100000"
size = 1
init_store_pc = "80012340"
min = 5
[[option]]
name = "speed"
addr = "80100010"
size = 2
max = 10
)"));
  ASSERT_EQ(opts.size(), 2u);
  EXPECT_EQ(opts[0].addr, 0x80100000u);
  EXPECT_EQ(opts[0].init_store_pc, 0x80012340u);
  EXPECT_FALSE(opts[0].has_range) << "min without max gives no range";
  // A max alone is enough for a range, and min is then 0, so speed gets 0..10.
  EXPECT_TRUE(opts[1].has_range);
  EXPECT_EQ(opts[1].min, 0);
  EXPECT_EQ(opts[1].max, 10);

  // Each text must throw with exactly this message. The second row puts max before min, so the
  // comparison of the two cannot depend on the order of the keys.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[[option]]\nname=\"v\"\naddr=\"80100000\"\nsize=3\n", "game_options [[option]] 'v' size must be 1 or 2: 3"},
      {"[[option]]\nname=\"v\"\naddr=\"80100000\"\nsize=1\nmax=1\nmin=5\n", "game_options 'v' max (1) < min (5)"},
      {"[[option]]\nname=\"v\"\naddr=\"zz\"\nsize=1\n",
       "config field 'game_options [[option]] 'v' addr': expected hex string, got 'zz' (stoul)"},
      {"[[option]]\nname=\"v\"\naddr=\"1\"\nsize=1\ninit_store_pc=\"\"\n",
       "config field 'game_options 'v' init_store_pc': expected hex string, got '' (stoul)"},
  };
  for (const Case& c : cases) {
    try {
      load_game_options(write("c.toml", c.text));
      // This does not throw, so the catch block is skipped and the remaining rows still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // With no name, only the refusal is checked, not its wording.
  EXPECT_THROW(load_game_options(write("d.toml", "[[option]]\naddr=\"1\"\nsize=1\n")), std::exception);
}

TEST_F(GameOptions, ValuesSurviveARestart) {
  ASSERT_EQ(arm(), 1);
  // 77 is outside 0..10 and still comes back: with nothing loaded, the guest's own value passes
  // through and the range is not applied to it.
  EXPECT_EQ(psx_game_option_store(0x80100000u, 77), 77u) << "no file yet";
  g_ram[0x100000] = 7;
  // Guest memory is little-endian: 0x34 + 0x12 * 256 = 4660, the number expected in the file.
  g_ram[0x100010] = 0x34;
  g_ram[0x100011] = 0x12;
  ASSERT_EQ(game_options_save_now(), 1);
  EXPECT_EQ(read_file(file_), std::string(kExpectedHeader) + "volume=7\nspeed=4660\n");

  // Next run.
  g_ram.clear();
  ASSERT_EQ(arm(), 1);
  // RAM was cleared, so 7 can only come from the file; the hook hands it back in place of the 0
  // the guest was about to store.
  EXPECT_EQ(psx_game_option_store(0x80100000u, 0), 7u);
  EXPECT_EQ(psx_game_option_store(0x00100010u, 0), 4660u) << "KUSEG view of a KSEG0 option";
  // No option lives at this address, so the value is returned unchanged.
  EXPECT_EQ(psx_game_option_store(0x80100020u, 5), 5u);
  EXPECT_NE(json().find("\"matched\":2"), std::string::npos);
}

TEST_F(GameOptions, NothingIsCreatedForAllZeroValues) {
  arm();
  EXPECT_EQ(game_options_save_now(), 0);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(GameOptions, FileLines) {
  // volume=99 is out of range and counts as the one rejected line, leaving 3 in force. A space
  // after the equals sign is accepted, but one before it makes "speed " a different name, so speed
  // stays 16 and not 5. The unknown name and the line without an equals sign enter neither count.
  config_test::ScratchDir::write("SLUS-01234.options",
                                 "# comment\nformat_version=0\nvolume=3\nvolume=99\nspeed= 0x10\n"
                                 "speed =5\nunknown=1\nno equals sign\n");
  arm();
  EXPECT_EQ(psx_game_option_store(0x80100000u, 0), 3u);
  EXPECT_EQ(psx_game_option_store(0x80100010u, 0), 16u);
  std::string j = json();
  EXPECT_NE(j.find("\"matched\":2,\"rejected\":1"), std::string::npos) << j;
  // A leading zero means octal, as 0x means hex, so 010 is 8.
  config_test::ScratchDir::write("SLUS-01234.options", "speed=010\n");
  arm();
  EXPECT_EQ(psx_game_option_store(0x80100010u, 0), 8u);
}

// Each bound of the options file, a file just inside and just outside it:
// 64 KiB, 4,096 lines, lines of 255 bytes. A file past the size is not
// read; a line past the line bound is named and passed over, never split
// into a second line that would set an option of its own.
TEST_F(GameOptions, EachBoundJustInsideAndJustOutside) {
  // After the 9 bytes of the setting, 65,527 remain: 256 comment lines of 255 bytes and a last one
  // of 247. That is 258 lines, so only the size bound is in play. A remainder of 1 would wrap the
  // unsigned subtraction and overshoot, which the assertion below would catch.
  std::string full = "volume=3\n";
  while (full.size() < 65536) full += "#" + std::string(std::min<size_t>(253, 65536 - full.size() - 2), 'c') + "\n";
  ASSERT_EQ(full.size(), 65536u);
  // Line lengths leave out the newline: 8 + 247 spaces is 255. In the last row 255 + 8 = 263, and
  // a reader that cut the line at 255 would find volume=7 in the rest, so a 7 would show the
  // split.
  const struct {
    const char* what;
    std::string text;
    uint32_t volume;       // 9: the default, nothing read
    std::string problem;   // {file} for the path
  } cases[] = {
      {"64 KiB", full, 3, ""},
      {"64 KiB and a byte", full + "\n", 9,
       "tavrun: {file} is 65,537 bytes, more than the 65,536 an options file may hold; the game's options keep "
       "their defaults\n"},
      {"the setting on line 4,096", std::string(4095, '\n') + "volume=3\n", 3, ""},
      {"the setting on line 4,097", std::string(4096, '\n') + "volume=3\n", 9,
       "tavrun: {file} has more than 4,096 lines; the rest are not read\n"},
      {"a line of 255 bytes", "volume=3" + std::string(247, ' ') + "\n", 3, ""},
      {"a line of 256 bytes", "volume=3" + std::string(248, ' ') + "\n", 9,
       "tavrun: {file}:1: the line is 256 bytes long, more than 255; ignored\n"},
      {"a long line ending in a setting", std::string(255, 'x') + "volume=7\n", 9,
       "tavrun: {file}:1: the line is 263 bytes long, more than 255; ignored\n"},
  };
  for (const auto& c : cases) {
    config_test::ScratchDir::write("SLUS-01234.options", c.text);
    std::string problem = c.problem;
    // The path is known only at run time. Rows with no message have no placeholder, and replace at
    // npos would throw.
    if (const size_t at = problem.find("{file}"); at != std::string::npos) problem.replace(at, 6, file_);
    testing::internal::CaptureStderr();
    arm();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), problem) << c.what;
    EXPECT_EQ(psx_game_option_store(0x80100000u, 9), c.volume) << c.what;
  }
}

TEST_F(GameOptions, NewerFormatIsNeitherUsedNorOverwritten) {
  const std::string newer = "format_version=2\nvolume=3\n";
  // volume=4 stands before the version line, so getting 9 back shows that values already read are
  // dropped once the newer version is seen.
  config_test::ScratchDir::write("SLUS-01234.options", "volume=4\n" + newer);
  arm();
  EXPECT_EQ(psx_game_option_store(0x80100000u, 9), 9u);
  EXPECT_NE(json().find("\"version_rejected\":1"), std::string::npos);
  // A nonzero value gives the save something to write, so its return of 0 comes from the newer
  // file and not from all-zero options.
  g_ram[0x100000] = 5;
  testing::internal::CaptureStderr();
  EXPECT_EQ(game_options_save_now(), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(file_), "volume=4\n" + newer);
}

TEST_F(GameOptions, CrashDuringASaveKeepsThePreviousFile) {
  arm();
  g_ram[0x100000] = 1;
  ASSERT_EQ(game_options_save_now(), 1);
  const std::string before = read_file(file_);
  // The value must differ from the saved one, or an overwritten file would look the same as a kept
  // one.
  g_ram[0x100000] = 2;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The limit binds the child alone. Writing past it raises SIGXFSZ, which by default kills the
    // process.
    struct rlimit lim {16, 16};  // the writer dies on its first write
    setrlimit(RLIMIT_FSIZE, &lim);
    game_options_save_now();
    // Reached only if the save did not die. _exit stops the child from running on into the
    // parent's test and its teardown.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Without a real crash the comparison below would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_file(file_), before);
}

TEST_F(GameOptions, LongNamesAndPathsAreRefusedNotCut) {
  static const uint32_t addrs[] = {0x80100000u};
  static const uint8_t sizes[] = {1};
  std::string name31(31, 'n'), name32(32, 'n');
  const char* ok_names[] = {name31.c_str()};
  const char* long_names[] = {name32.c_str()};
  EXPECT_EQ(game_options_configure(file_.c_str(), addrs, sizes, ok_names, nullptr, nullptr, 1), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(game_options_configure(file_.c_str(), addrs, sizes, long_names, nullptr, nullptr, 1), 0);
  // With the slash this is 1,024 characters; the name is a valid one, so the path alone causes the
  // refusal.
  std::string long_path = "/" + std::string(1023, 'p');
  EXPECT_EQ(game_options_configure(long_path.c_str(), addrs, sizes, ok_names, nullptr, nullptr, 1), 0);
  testing::internal::GetCapturedStderr();
  // The first call had set up one option, so a count of 0 shows that a refused call does not leave
  // the earlier set active.
  EXPECT_NE(json().find("\"count\":0"), std::string::npos);
}

TEST_F(GameOptions, AtMost32Options) {
  std::vector<uint32_t> addrs(40);
  std::vector<uint8_t> sizes(40, 1);
  std::vector<std::string> names(40);
  std::vector<const char*> ptrs(40);
  for (int i = 0; i < 40; ++i) {
    addrs[i] = 0x80100000u + i;
    names[i] = std::string(1, 'o').append(std::to_string(i));
    // names already has its final size; growing it later could move the strings and leave these
    // pointers dangling.
    ptrs[i] = names[i].c_str();
  }
  // Too many options is not a failure: the call returns 1 and keeps 32 of the 40.
  EXPECT_EQ(game_options_configure(file_.c_str(), addrs.data(), sizes.data(), ptrs.data(), nullptr, nullptr, 40), 1);
  EXPECT_NE(json().find("\"count\":32"), std::string::npos);
}

TEST_F(GameOptions, FileNameFromTheGameId) {
  fs::path out;
  std::string err;
  EXPECT_TRUE(game_options_file_path(dir_, "SLUS-012.34_x", out, err));
  EXPECT_EQ(out, dir_ / "SLUS-012.34_x.options");
  EXPECT_TRUE(game_options_file_path(dir_, "", out, err));
  EXPECT_EQ(out, dir_ / "game.options");
  // Path separators, a space, a newline and non-ASCII bytes are refused rather than replaced,
  // while dots, dashes and underscores pass above.
  for (const char* bad : {"../../etc/x", "a/b", "a b", "x\n", "caf\xC3\xA9"})
    EXPECT_FALSE(game_options_file_path(dir_, bad, out, err)) << bad;
}

TEST_F(GameOptions, StatusJsonIsEscapedAndBounded) {
  static const uint32_t addrs[] = {0x80100000u};
  static const uint8_t sizes[] = {1};
  const char* names[] = {"a\"b\\c"};
  std::string path = (dir_ / "we\"ird\\name.options").string();
  ASSERT_EQ(game_options_configure(path.c_str(), addrs, sizes, names, nullptr, nullptr, 1), 1);
  g_ram[0x100000] = 9;
  std::string j = json();
  // The quote is escaped, but the backslash of the path becomes a forward slash, unlike the one in
  // the option name, which is doubled.
  std::string path_json = (dir_ / "we\\\"ird/name.options").string();
  // cur is 9 because it is read from guest memory at the time of the call, while loaded and valid
  // stay 0 without a file. Null range tables show up as the int32 limits.
  EXPECT_EQ(j, "{\"count\":1,\"have_file\":0,\"fopen\":0,\"matched\":0,\"rejected\":0,"
               "\"version_rejected\":0,\"format_version\":1,\"path\":\"" + path_json +
               "\",\"fields\":[{\"name\":\"a\\\"b\\\\c\",\"addr\":\"0x80100000\",\"size\":1,"
               "\"min\":-2147483648,\"max\":2147483647,\"loaded\":0,\"valid\":0,\"cur\":9}]}");
  // Too small for the field: the field is left out, the object stays whole.
  std::vector<char> small(j.size() - 10);
  int n = game_options_debug_json(small.data(), static_cast<int>(small.size()));
  EXPECT_EQ(n, static_cast<int>(std::strlen(small.data())));
  EXPECT_LT(n, static_cast<int>(small.size()));
  EXPECT_EQ(std::string(small.data()).substr(n - 3), "[]}");
  char tiny[8];
  // Eight bytes cannot hold even the object without fields, so the result is an empty string and a
  // length of 0.
  EXPECT_EQ(game_options_debug_json(tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "");
}
