// The translator in the program, against the demo's TTY: a table in the
// "translations" folder beside the program replaces the demo's line
// "demo: start\n" with "Go" in full-width Shift-JIS, and the line still
// ends where the game ended it, so the next line is printed on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

const std::string kBuild = TAVRUN_BINARY_DIR;

class DemoTty : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kBuild + "/tavrun") || !fs::exists(kBuild + "/demo/demo.cue"))
      GTEST_SKIP() << "the program or the demo disc is not built";
    char pattern[] = "/tmp/tav_xlate_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The program finds its translations beside itself: a copy of it.
    fs::create_directories(dir_ / "bios");
    fs::create_directories(dir_ / "translations");
    fs::copy_file(kBuild + "/tavrun", dir_ / "tavrun");
    fs::copy_file(kBuild + "/bios/openbios.bin", dir_ / "bios" / "openbios.bin");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // The TTY lines of a headless run of 200 frames in `language`.
  std::vector<std::string> tty_lines(const char* language, std::string& log) {
    const std::vector<std::string> env = {"PSX_LANG=" + std::string(language), "PSX_EXIT_AFTER_FRAMES=200",
                                          "SDL_AUDIODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"};
    PlatSpawnOptions options;
    const std::string cwd = dir_.string();
    options.working_dir = cwd.c_str();
    options.environment = &env;
    PlatProcessResult r;
    std::string error;
    const std::vector<std::string> argv = {(dir_ / "tavrun").string(), "--headless", "--no-launcher", "--game",
                                           kBuild + "/game.toml", "--disc", kBuild + "/demo/demo.cue",
                                           "--memcard-dir", (dir_ / "cards").string()};
    EXPECT_NE(plat_process_run(argv, &options, 240000, &r, &error), 0) << error;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    log = r.out + r.err;
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
      if (log.compare(at, 5, "tty: ") == 0) lines.push_back(log.substr(at + 5, nl - at - 5));
    return lines;
  }
  fs::path dir_;
};

TEST_F(DemoTty, ATranslatedLineKeepsItsLineEnd) {
  // The table's source is the line's bytes as the demo passes them,
  // line feed included ("demo: start\n").
  std::ofstream(dir_ / "translations" / "demo.toml")
      << "[[entry]]\nsrc_hex = \"64656d6f3a2073746172740a\"\nen = \"Go\"\n";
  std::string log;
  const std::vector<std::string> en = tty_lines("en", log);
  std::string off_log;
  const std::vector<std::string> off = tty_lines("off", off_log);
  // The game's own lines: the start line, then the next one on its own.
  const auto start = std::find(off.begin(), off.end(), "demo: start");
  ASSERT_NE(start, off.end()) << off_log;
  ASSERT_NE(start + 1, off.end());
  const std::string next = *(start + 1);
  // Translated: "Go" (G 0x8266, o 0x828F) as a line of its own, followed by
  // the same next line.
  const auto go = std::find(en.begin(), en.end(), "\x82\x66\x82\x8F");
  ASSERT_NE(go, en.end()) << log;
  ASSERT_NE(go + 1, en.end());
  EXPECT_EQ(*(go + 1), next) << log;
  EXPECT_EQ(std::find(en.begin(), en.end(), "demo: start"), en.end());
}

}  // namespace
