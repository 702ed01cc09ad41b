// The INI key writer on a table of files written by hand: every expected
// text below is what a player would see after the edit, worked out from the
// file's rules and not from the writer's output.
#include "launcher/launcher_ini.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/file_contents.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "launcher_ini_XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(LauncherIni, EditsOneKeyAndKeepsEveryOtherByte) {
  const struct {
    const char* what;
    const char* before;  // nullptr: no file
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      {"missing file", nullptr, "Graphics", "Scale", "2", "[Graphics]\nScale = 2\n"},
      {"empty file", "", "Graphics", "Scale", "2", "[Graphics]\nScale = 2\n"},
      {"CRLF ends become LF, a lone CR and trailing blanks stay", "; top  \r\n[Graphics]\r\nScale=1 ; old\r\n"
       "\tVSync =  on \r\nTitle = a\rb\r\n",
       "Graphics", "Scale", "3", "; top  \n[Graphics]\nScale = 3\n\tVSync =  on \nTitle = a\rb\n"},
      {"section in lower case keeps its spelling", "[graphics]\nscale = 1\n", "Graphics", "Scale", "2",
       "[graphics]\nScale = 2\n"},
      {"commented key revived", "[Sound]\n# Volume = 40\nRate = 44100\n", "Sound", "Volume", "70",
       "[Sound]\nVolume = 70\nRate = 44100\n"},
      {"active key preferred over the commented one", "[Sound]\n#Volume=40\nvolume  = 50 ; loud\n", "Sound",
       "Volume", "70", "[Sound]\n#Volume=40\nVolume = 70\n"},
      {"new key before the blank lines that end the section", "[A]\nx = 1\n\n\n[B]\ny = 2\n", "A", "z", "3",
       "[A]\nx = 1\nz = 3\n\n\n[B]\ny = 2\n"},
      {"new key before the file's trailing blank lines", "[A]\nx = 1\n\n\t\n", "A", "z", "3",
       "[A]\nx = 1\nz = 3\n\n\t\n"},
      {"header without its bracket", "[Graphics\nScale = 1\n", "Graphics", "Scale", "2", "[Graphics\nScale = 2\n"},
      {"blanks inside the brackets name another section", "[ Graphics ]\nScale = 1\n", "Graphics", "Scale", "2",
       "[ Graphics ]\nScale = 1\n\n[Graphics]\nScale = 2\n"},
      {"only the first section of a name counts", "[A]\nx = 1\n[a]\nz = 9\n", "A", "z", "3",
       "[A]\nx = 1\nz = 3\n[a]\nz = 9\n"},
      {"appended section after an empty last line", "[A]\nx = 1\n\n", "B", "y", "2", "[A]\nx = 1\n\n[B]\ny = 2\n"},
      {"a line of blanks is not empty", "[A]\n  \n", "B", "y", "2", "[A]\n  \n\n[B]\ny = 2\n"},
      {"absent value, section with no line", "[A]\n", "A", "x", nullptr, "[A]\nx = \n"},
      {"empty section before the next header", "[A]\n[B]\n", "A", "x", "1", "[A]\nx = 1\n[B]\n"},
      {"only the first duplicate replaced", "[A]\nx = 1\n  X\t= 2\n", "A", "x", "9", "[A]\nx = 9\n  X\t= 2\n"},
      {"a longer word and a ';' line are not the key", "[A]\nxy = 1\n; x = 2\n", "A", "x", "3",
       "[A]\nxy = 1\n; x = 2\nx = 3\n"},
      {"the same key in another section stays", "[B]\nx = 1\n[A]\n", "A", "x", "2", "[B]\nx = 1\n[A]\nx = 2\n"},
      {"no final line feed, a carriage return last", "[A]\nx = 1\r", "A", "y", "2", "[A]\nx = 1\ny = 2\n"},
      {"every carriage return before a line feed goes", "[A]\r\r\nx = 1\r\r\r\n", "A", "y", "2",
       "[A]\nx = 1\ny = 2\n"},
      {"lines before the first header are no section", "x = 1\n[B]\n", "A", "x", "2",
       "x = 1\n[B]\n\n[A]\nx = 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path ini = dir.path / "config.ini";
    if (c.before) write(ini, c.before);
    EXPECT_TRUE(launcher_ini_kv_write(ini.c_str(), c.section, c.key, c.value));
    EXPECT_EQ(file_text(ini), c.after);
    // The rewrite leaves no temporary file beside the target.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path)) entries += e.path() != ini;
    EXPECT_EQ(entries, 0u);
  }
}

TEST(LauncherIni, RefusesWithoutTouchingTheFile) {
  TempDir dir;
  const fs::path ini = dir.path / "config.ini";
  const std::string kept = "[A]\r\nx = 1\r\n";
  write(ini, kept);
  const std::string long_value(kLauncherIniLineMax - 4, 'v');  // "x = " + value: exactly the limit
  const struct {
    const char* what;
    std::string section;
    const char* key;
    std::string value;
  } refused[] = {
      {"line feed in the value", "A", "x", "2\n[B]"},
      {"carriage return in the key", "A", "x\r", "2"},
      {"line feed in the section", "A]\n[B", "x", "2"},
      {"line one byte too long", "A", "x", long_value + "v"},
      {"header too long", std::string(kLauncherIniHeaderMax - 1, 'S'), "x", "2"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(launcher_ini_kv_write(ini.c_str(), c.section.c_str(), c.key, c.value.c_str()));
    EXPECT_EQ(file_text(ini), kept);
  }
  // At the limit it is written.
  EXPECT_TRUE(launcher_ini_kv_write(ini.c_str(), "A", "x", long_value.c_str()));
  EXPECT_EQ(file_text(ini), "[A]\nx = " + long_value + "\n");

  // A folder that is missing: nothing created, false.
  const fs::path nowhere = dir.path / "missing" / "config.ini";
  EXPECT_FALSE(launcher_ini_kv_write(nowhere.c_str(), "A", "x", "1"));
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

TEST(LauncherIni, AFileThatExistsButCannotBeReadIsLeftAlone) {
  TempDir dir;
  // A folder in the file's place reads as an error, not as an empty file.
  const fs::path folder = dir.path / "input.ini";
  fs::create_directory(folder);
  write(folder / "inside", "kept");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(launcher_ini_kv_write(folder.c_str(), "A", "x", "1"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[launcher] cannot read " + folder.string() + " (Is a directory); x was not written"),
            std::string::npos)
      << err;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(file_text(folder / "inside"), "kept");

  // A file without read permission (root reads it anyway: then the edit
  // simply succeeds and keeps the text).
  const fs::path locked = dir.path / "keybinds.ini";
  write(locked, "[seat1]\ncross = X\n");
  fs::permissions(locked, fs::perms::owner_write);
  const bool wrote = launcher_ini_kv_write(locked.c_str(), "seat1", "circle", "C");
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
  if (geteuid() != 0) {
    EXPECT_FALSE(wrote);
    EXPECT_EQ(file_text(locked), "[seat1]\ncross = X\n");
  } else {
    EXPECT_TRUE(wrote);
    EXPECT_EQ(file_text(locked), "[seat1]\ncross = X\ncircle = C\n");
  }
}

// The launcher's INI files are read within the configuration files' bounds:
// a file just inside each bound is read and edited; one just outside is
// refused by name, and the edit leaves it byte for byte.
TEST(LauncherIni, FilesPastTheBoundsAreNamedAndLeftAlone) {
  TempDir dir;
  const fs::path ini = dir.path / "keybinds.ini";
  std::string sections, mib = "[A]\n";
  for (int i = 0; i < 1024; ++i) sections += "[s" + std::to_string(i) + "]\n";
  for (int i = 0; i < 16383; ++i) mib += std::string(63, '#') + "\n";
  mib += std::string(60, '#');  // 1,048,576 bytes in 16,384 lines
  const struct {
    const char* what;
    std::string text;
    const char* why;  // after the path; empty: read
  } cases[] = {
      {"1 MiB", mib, ""},
      {"1 MiB and a byte", mib + "#",
       " is 1,048,577 bytes, more than the 1,048,576 a configuration file may hold"},
      {"a line of 16 KiB", "[A]\n" + std::string(16384, '#') + "\n", ""},
      {"a line of 16 KiB and a byte", "[A]\n" + std::string(16385, '#') + "\n",
       " line 2 is 16,385 bytes long, more than the 16,384 a line may hold"},
      {"20,000 lines", "[A]\n" + std::string(19999, '\n'), ""},
      {"20,001 lines", "[A]\n" + std::string(20000, '\n'), " has more than 20,000 lines"},
      {"1,024 sections", sections, ""},
      {"1,025 sections", sections + "[A]\n", " has more than 1,024 sections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(ini, c.text);
    std::string text, why;
    const int r = launcher_ini_read_file(ini.c_str(), &text, &why);
    testing::internal::CaptureStderr();
    const bool wrote = launcher_ini_kv_write(ini.c_str(), "A", "x", "1");
    const std::string err = testing::internal::GetCapturedStderr();
    if (!*c.why) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(text, c.text);
      EXPECT_TRUE(wrote);
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(why, ini.string() + c.why);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(err, "[launcher] " + ini.string() + c.why + "; x was not written\n");
    EXPECT_EQ(file_text(ini), c.text);
  }
}

}  // namespace
