// Project root, output stem, aspect ratio, resolution presets, hexadecimal
// words, C-locale numbers and the atomic file replacement.
#include <clocale>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../runtime/config/config_internal.h"
#include "config_test_util.h"
#include "config/config_values.h"

using namespace TavrunV4;
using config_test::read_file;
namespace fs = std::filesystem;

class ProjectRoot : public config_test::ScratchDir {};

TEST_F(ProjectRoot, LicenceMarkerWinsInsideALargerRepository) {
  write(".git/HEAD", "ref");
  write("pkg/licenses/tavrun-LICENSE", "x");
  fs::path cfg = write("pkg/game.toml", "");
  // The search includes the file's own folder, so pkg is found before the .git folder above it is
  // considered.
  EXPECT_EQ(find_project_root(cfg), dir_ / "pkg");
}

TEST_F(ProjectRoot, FolderMarkerThreeLevelsUp) {
  write(".git/HEAD", "ref");
  fs::path cfg = write("a/b/c/game.toml", "");
  // From c the search passes b and a before it reaches dir_, where writing HEAD has created the
  // .git folder.
  EXPECT_EQ(find_project_root(cfg), dir_);
}

TEST_F(ProjectRoot, NoMarkerWithinEightFoldersGivesTheFileFolder) {
  write(".gitignore", "");
  fs::path cfg = write("1/2/3/4/5/6/7/8/game.toml", "");
  // Counting the file's own folder, 8 up to 1 make eight folders, so dir_ would be the ninth.
  EXPECT_EQ(find_project_root(cfg), dir_ / "1/2/3/4/5/6/7/8");
}

TEST_F(ProjectRoot, RelativePathIsTakenAgainstTheCurrentFolder) {
  write("CMakeLists.txt", "");
  write("sub/game.toml", "");
  fs::path old = fs::current_path();
  fs::current_path(dir_ / "sub");
  fs::path root = find_project_root("game.toml");
  // The current folder belongs to the whole process, so it is restored before the check and before
  // the teardown deletes the folder.
  fs::current_path(old);
  EXPECT_EQ(root, dir_);
}

// One .bin or .exe ending is removed, whatever its case: boot.bin.bin keeps its first .bin. A bare
// ".bin" leaves an empty stem, other endings stay, and a folder in front is kept.
TEST(DeriveOutStem, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"SLUS_123.45", "SLUS_123.45"}, {"GAME.EXE", "GAME"}, {"boot.bin.bin", "boot.bin"},
               {".bin", ""},                   {"bin", "bin"},       {"dir/a.Exe", "dir/a"},
               {"a.elf", "a.elf"}};
  for (const Case& c : cases) EXPECT_EQ(derive_out_stem(c.in), c.out) << c.in;
}

// 4:3 and 32:9 are accepted, while 5:4 lies below that range and 33:9 above it. 100:50 is refused
// although its ratio of 2 lies inside. A leading space or plus sign passes, but trailing text does
// not.
TEST(ParseAspectRatio, Table) {
  struct Case {
    const char* text;
    bool ok;
    int w, h;
  } cases[] = {{"16:9", true, 16, 9}, {"4:3", true, 4, 3},   {"32:9", true, 32, 9},
               {" 16:+9", true, 16, 9}, {"5:4", false, 0, 0}, {"33:9", false, 0, 0},
               {"100:50", false, 0, 0}, {"16:", false, 0, 0}, {":9", false, 0, 0},
               {"16/9", false, 0, 0}, {"16:9x", false, 0, 0}, {"99999999999999999999:9", false, 0, 0}};
  for (const Case& c : cases) {
    // No accepted case yields -7, so finding it afterwards shows that a refused text left both
    // outputs untouched.
    int32_t w = -7, h = -7;
    EXPECT_EQ(parse_aspect_ratio(c.text, w, h), c.ok) << c.text;
    EXPECT_EQ(w, c.ok ? c.w : -7) << c.text;
    EXPECT_EQ(h, c.ok ? c.h : -7) << c.text;
  }
}

// One integer carries several kinds of choice. Plain values are line counts, so 4K gives 2160, and
// NATIVE gives 1. A multiplier N is stored as -100 - N, so 2X gives -102 and 32x gives -132. The
// codes -1 and -2 stand for display and auto. The text "1" is refused, though NATIVE yields that
// value.
TEST(IrParse, Table) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {{"4K", true, 2160},  {"NATIVE", true, 1},  {"2X", true, -102}, {"32x", true, -132},
               {"1080", true, 1080}, {"8640", true, 8640}, {"display", true, -1}, {"auto", true, -2},
               {"1", false, 0},      {"8641", false, 0},  {"+720", false, 0}, {" 720", false, 0},
               {"", false, 0},       {"33x", false, 0}};
  for (const Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(psx_ir_parse(c.text, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  int32_t v = 0;
  EXPECT_FALSE(psx_ir_parse(nullptr, &v));
}

// The accepted forms follow strtoul in base 16: leading blanks, a sign and 0x are allowed, and
// reading stops at the first character that is not a digit. So "80010000zz" passes and "-1" wraps
// to 0xFFFFFFFF. "100000000" is 2^32, one past the largest word, while leading zeros do not count
// towards the size.
TEST(HexWord, Table) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {{"0x80010000", true, 0x80010000u}, {"80010000", true, 0x80010000u},
               {"  0X80010000", true, 0x80010000u}, {"80010000zz", true, 0x80010000u},
               {"-1", true, 0xFFFFFFFFu},          {"+10", true, 0x10u},
               {"0x", true, 0u},                   {"xyz", false, 0},
               {"", false, 0},                     {"100000000", false, 0},
               {"0x0000000080010000", true, 0x80010000u}};
  for (const Case& c : cases) {
    uint32_t v = 0;
    EXPECT_EQ(hex_word_from_text(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // The exception must name both the field and the offending text, so a user can find the entry in
  // the file.
  try {
    parse_hex("xyz", "game.load_address");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "config field 'game.load_address': expected hex string, got 'xyz' (stoul)");
  }
}

TEST(CLocaleNumbers, DecimalPointIgnoresTheProcessLocale) {
  // A locale with a decimal comma must not change how "1.5" reads.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string that the pointer refers to.
  std::string saved = old ? old : "C";
  bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  double v = 0;
  EXPECT_TRUE(c_locale_strtod("1.5", v));
  EXPECT_EQ(v, 1.5);
  EXPECT_FALSE(c_locale_strtod("1,5", v));
  EXPECT_FALSE(c_locale_strtod("1.5x", v));
  // Too large for a double, and refused instead of being returned as infinity.
  EXPECT_FALSE(c_locale_strtod("1e999", v));
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!switched) GTEST_LOG_(INFO) << "de_DE.UTF-8 not installed; checked in the C locale only";
}

TEST(Utf8, RefusesWhatTomlCannotHold) {
  // Covers sequences of one, two, three and four bytes.
  EXPECT_TRUE(valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
  size_t at = 0;
  EXPECT_FALSE(valid_utf8("ab\xBD", &at));
  // The offset of the first bad byte: a and b occupy 0 and 1.
  EXPECT_EQ(at, 2u);
  EXPECT_FALSE(valid_utf8("\xC0\xAF"));          // overlong '/'
  EXPECT_FALSE(valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(valid_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(valid_utf8("\xE2\x82"));          // cut short
  // toml11 misreads an invalid byte inside a literal string; it must be
  // refused before the parser sees it.
  EXPECT_THROW(parse_toml_text("a = '\xBD'\n", "t.toml"), TomlSyntaxError);
}

TEST(TomlText, NestingIsBoundedBeforeTheRecursiveParser) {
  // nested(2) gives "a = [[]]", so n is the depth of the arrays.
  auto nested = [](int n) { return "a = " + std::string(n, '[') + std::string(n, ']') + "\n"; };
  // 64 levels is the deepest nesting accepted. The size is 1 because the outermost array holds
  // just the next one.
  EXPECT_EQ(parse_toml_text(nested(64), "t.toml").at("a").as_array().size(), 1u);
  EXPECT_THROW(parse_toml_text(nested(65), "t.toml"), TomlSyntaxError);
  // Without the bound this overflows the stack.
  EXPECT_THROW(parse_toml_text("a = " + std::string(100000, '['), "t.toml"), TomlSyntaxError);
  // Brackets in strings and comments are text, not nesting.
  std::string text = "s = \"" + std::string(100, '[') + "\"\nl = '" + std::string(100, '{') +
                     "'\nm = \"\"\"\n" + std::string(100, '[') + "\"\"\"\n# " + std::string(100, '[') +
                     "\nt = { x = [1, [2]] }\n";
  // Each run of 100 brackets would exceed the bound if it were counted. The array x holds two
  // elements, 1 and [2].
  EXPECT_EQ(parse_toml_text(text, "t.toml").at("t").at("x").as_array().size(), 2u);
}

class AtomicWrite : public config_test::ScratchDir {};

TEST_F(AtomicWrite, ReplacesAndCreatesParents) {
  std::string err;
  fs::path target = dir_ / "x/y/file.txt";
  ASSERT_TRUE(write_file_atomically(target, "one\n", true, err)) << err;
  // The second write meets an existing file and existing folders, so it tests replacement where
  // the first tested creation.
  ASSERT_TRUE(write_file_atomically(target, "two\n", true, err)) << err;
  EXPECT_EQ(read_file(target), "two\n");
  int files = 0;
  for (auto& e : fs::directory_iterator(target.parent_path())) (void)e, ++files;
  EXPECT_EQ(files, 1) << "no temporary file is left behind";
}

TEST_F(AtomicWrite, MissingFolderFailsWithoutParents) {
  std::string err;
  // With false the missing parent folder is not created, and the failure must come with a message.
  EXPECT_FALSE(write_file_atomically(dir_ / "none/file.txt", "x", false, err));
  EXPECT_FALSE(err.empty());
}

TEST_F(AtomicWrite, CrashDuringTheWriteKeepsThePreviousFile) {
  fs::path target = write("keep.txt", "previous contents\n");
  // The write runs in a child process, so the signal that ends it leaves the test program alive.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The kernel kills the writer (SIGXFSZ) once the file passes 4 KiB.
    struct rlimit lim {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::string err;
    write_file_atomically(target, std::string(1 << 20, 'n'), false, err);
    // Reached only if the write returns, which then fails the WIFSIGNALED check below. _exit keeps
    // the child from running the test program's own exit handlers.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer should have died mid-write";
  // The old text survives only if the target is left alone until the new contents are complete.
  EXPECT_EQ(read_file(target), "previous contents\n");
}
