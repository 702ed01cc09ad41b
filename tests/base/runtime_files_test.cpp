/*
 * Checks how the runtime finds its own folder and, from it, the configuration, card and
 * cached-path files. The fixture builds a temporary tree with pkg/bin as the executable's folder
 * and overrides the module path to point there, so a null argv[0] still resolves inside the tree.
 * Tests that need another source replace the override themselves. The overrides are process-wide,
 * so TearDown resets them before the next test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/runtime_files.h"
#include "../support/file_contents.h"

namespace fs = std::filesystem;

namespace {

class RuntimeFiles : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tav_files_XXXXXX";
    // mkdtemp fills in the X characters in place, which is why the template is a writable array. A
    // failure here makes gtest skip the test body.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = fs::path(tmpl);
    exe_dir_ = root_ / "pkg" / "bin";
    fs::create_directories(exe_dir_);
    runtime_files_set_module_path((exe_dir_ / "tavrun").c_str());
    runtime_files_set_appimage(nullptr);
  }
  void TearDown() override {
    runtime_files_set_module_path(nullptr);
    runtime_files_set_appimage(nullptr);
    // With an error code, remove_all reports a failed removal without throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The temporary stream closes at the end of the statement, so the text is on disc before the
  // next line runs. The parent folder must already exist, as ofstream does not create it.
  static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  fs::path root_, exe_dir_;
};

}  // namespace

TEST_F(RuntimeFiles, ExecutableFolderSourcesInOrder) {
  // The module path wins over argv[0], whose folder is /elsewhere.
  EXPECT_EQ(exe_dir_from_argv("/elsewhere/tool"), exe_dir_);
  runtime_files_set_module_path(nullptr);
  EXPECT_TRUE(exe_dir_from_argv(nullptr).is_absolute());  // the real executable

  // An empty string means that there is no module path, while null above goes back to the real
  // executable. The AppImage's folder comes next, and argv[0] counts only when both are empty.
  runtime_files_set_module_path("");  // no module path
  runtime_files_set_appimage((root_ / "Tavrun.AppImage").c_str());
  EXPECT_EQ(exe_dir_from_argv("/elsewhere/tool"), root_);
  runtime_files_set_appimage("");
  EXPECT_EQ(exe_dir_from_argv("/elsewhere/tool"), fs::path("/elsewhere"));
  // A relative argv[0] is taken from the current directory; an empty or null one gives ".".
  EXPECT_EQ(exe_dir_from_argv("rel/tool"), fs::current_path() / "rel");
  EXPECT_EQ(exe_dir_from_argv(""), fs::path("."));
  EXPECT_EQ(exe_dir_from_argv(nullptr), fs::path("."));
}

TEST_F(RuntimeFiles, AbsoluteTestAndAnchoring) {
  EXPECT_TRUE(TavrunV4::host_path_is_absolute("/a/b"));
  EXPECT_TRUE(TavrunV4::host_path_is_absolute("//server/x"));
  EXPECT_FALSE(TavrunV4::host_path_is_absolute("C:x"));
  EXPECT_FALSE(TavrunV4::host_path_is_absolute("a/b"));
  std::error_code ec;
  EXPECT_EQ(TavrunV4::host_absolute("/a/b", ec), fs::path("/a/b"));
  EXPECT_FALSE(ec);
  EXPECT_EQ(TavrunV4::host_resolve("/base", "x/y"), fs::path("/base/x/y"));
  EXPECT_EQ(TavrunV4::host_resolve("/base", "/abs"), fs::path("/abs"));

  EXPECT_EQ(anchor_on_exe_dir(nullptr, ""), fs::path());
  // "C:x" is an ordinary relative name here, so it is joined to the executable's folder.
  EXPECT_EQ(anchor_on_exe_dir(nullptr, "C:x"), exe_dir_ / "C:x");
  EXPECT_EQ(anchor_on_exe_dir(nullptr, "/abs/bios.bin"), fs::path("/abs/bios.bin"));
  EXPECT_EQ(anchor_card_path(nullptr, ""), fs::path());
  EXPECT_EQ(anchor_card_path(nullptr, "/abs/../cards"), fs::path("/abs/../cards"));
  // A relative card path is normalised after joining, so cards/../x becomes x; the absolute path
  // above keeps its "..".
  EXPECT_EQ(anchor_card_path(nullptr, "cards/../x"), exe_dir_ / "x");
  EXPECT_EQ(sidecar_cfg_path(nullptr, "bios.cfg"), exe_dir_ / "bios.cfg");
}

TEST_F(RuntimeFiles, FindUpwardReturnsTheHoldingFolder) {
  fs::create_directories(root_ / "pkg" / "tools");
  put(root_ / "pkg" / "tools" / "prepare_disc.py", "");
  // The result is the folder from which the whole relative entry resolves: pkg, not pkg/tools. The
  // search starts in pkg/bin, finds nothing there and moves up one level.
  EXPECT_EQ(find_upward(exe_dir_, "tools/prepare_disc.py"), root_ / "pkg");
  put(exe_dir_ / "game.toml", "");
  EXPECT_EQ(find_upward(exe_dir_ / "game.toml", "game.toml"), exe_dir_);  // a file starts in its folder
  EXPECT_EQ(find_upward(exe_dir_, "no-such-entry-anywhere.xyz"), fs::path());
}

TEST_F(RuntimeFiles, ResolveExistingRuntimePath) {
  EXPECT_EQ(resolve_existing_runtime_path(nullptr, nullptr), fs::path());
  EXPECT_EQ(resolve_existing_runtime_path("", nullptr), fs::path());
  EXPECT_EQ(resolve_existing_runtime_path("game.toml", nullptr), fs::path());
  put(root_ / "pkg" / "game.toml", "");
  EXPECT_EQ(resolve_existing_runtime_path("game.toml", nullptr), root_ / "pkg" / "game.toml");
  put(exe_dir_ / "game.toml", "");
  // Both folders now hold a game.toml, and the nearer one wins over the copy in pkg.
  EXPECT_EQ(resolve_existing_runtime_path("game.toml", nullptr), exe_dir_ / "game.toml");
  EXPECT_EQ(resolve_existing_runtime_path((exe_dir_ / "game.toml").c_str(), nullptr), exe_dir_ / "game.toml");
  // A missing absolute path gives an empty result, although a game.toml exists in the executable's
  // folder.
  EXPECT_EQ(resolve_existing_runtime_path("/nonexistent/game.toml", nullptr), fs::path());
}

TEST_F(RuntimeFiles, PerExecutableGameConfiguration) {
  EXPECT_EQ(exe_specific_game_config(nullptr), fs::path());
  put(exe_dir_ / "tavrun.game.toml", "");
  EXPECT_EQ(exe_specific_game_config(nullptr), exe_dir_ / "tavrun.game.toml");

  runtime_files_set_module_path("");  // argv[0] decides the stem, APPIMAGE unset
  fs::path tool_dir = root_ / "tooldir";
  fs::create_directories(tool_dir);
  put(tool_dir / "tool.game.toml", "");
  EXPECT_EQ(exe_specific_game_config((tool_dir / "tool").c_str()), tool_dir / "tool.game.toml");
  // The extension is dropped before the suffix is added, so tool and tool.exe share
  // tool.game.toml.
  EXPECT_EQ(exe_specific_game_config((tool_dir / "tool.exe").c_str()), tool_dir / "tool.game.toml");
  EXPECT_EQ(exe_specific_game_config(""), fs::path());
  fs::create_directories(tool_dir / "dir.game.toml");  // a folder is not used
  EXPECT_EQ(exe_specific_game_config((tool_dir / "dir").c_str()), fs::path());
}

TEST_F(RuntimeFiles, ReadCachedPathTakesTheFirstLine) {
  struct Case {
    const char* content;
    fs::path expected;
  } cases[] = {
      {"/abs/scph1001.bin\r\n", "/abs/scph1001.bin"},
      {"bios/x.bin\n", exe_dir_ / "bios/x.bin"},
      {"discs/a.cue\nsecond\nthird\n", exe_dir_ / "discs/a.cue"},
      {" spaced name.cue \n", exe_dir_ / " spaced name.cue "},
      {"\n/abs/ignored\n", fs::path()},
      {"", fs::path()},
  };
  // Only the line ending is stripped, so spaces stay part of the name. An empty first line gives
  // an empty path even when a later line holds one.
  for (const Case& c : cases) {
    put(exe_dir_ / "bios.cfg", c.content);
    EXPECT_EQ(read_cached_path(nullptr, "bios.cfg"), c.expected) << c.content;
  }
  EXPECT_EQ(read_cached_path(nullptr, "disc.cfg"), fs::path());  // missing
}

TEST_F(RuntimeFiles, WriteCachedPathStoresOneLineAtomically) {
  // A path below the executable's folder is stored relative to it, and reading it back joins it to
  // that folder again.
  ASSERT_TRUE(write_cached_path(nullptr, "disc.cfg", exe_dir_ / "discs" / "game.cue"));
  EXPECT_EQ(file_text(exe_dir_ / "disc.cfg"), "discs/game.cue\n");
  EXPECT_EQ(read_cached_path(nullptr, "disc.cfg"), exe_dir_ / "discs/game.cue");
  ASSERT_TRUE(write_cached_path(nullptr, "disc.cfg", "/media/other/game.cue"));
  EXPECT_EQ(file_text(exe_dir_ / "disc.cfg"), "/media/other/game.cue\n");
  ASSERT_TRUE(write_cached_path(nullptr, "bios.cfg", root_ / "pkg" / "bios.bin"));  // outside: absolute
  EXPECT_EQ(file_text(exe_dir_ / "bios.cfg"), (root_ / "pkg" / "bios.bin").string() + "\n");
  // Only the side files are there: no temporary file was left.
  int count = 0;
  for (const auto& e : fs::directory_iterator(exe_dir_)) {
    (void)e;
    ++count;
  }
  // disc.cfg and bios.cfg; the second write to disc.cfg replaced the first.
  EXPECT_EQ(count, 2);

  testing::internal::CaptureStderr();
  // The folder root_/missing does not exist, so the save fails, returns false and says so on
  // standard error.
  runtime_files_set_module_path((root_ / "missing" / "tavrun").c_str());
  EXPECT_FALSE(write_cached_path(nullptr, "disc.cfg", "/x.cue"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("tavrun: could not save"), std::string::npos);
}

