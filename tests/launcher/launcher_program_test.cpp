// The program as a new user starts it, on a private X server: an
// interactive start opens the launcher window, closing it ends the run
// with "tavrun: launcher closed; exiting." and exit code 0; --headless and
// --no-launcher starts never open it. The program runs from a copy in a
// temporary folder, so the settings.toml it writes stays there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "../support/file_contents.h"
#include "../support/xvfb.h"

namespace fs = std::filesystem;

namespace {

class LauncherProgram : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    x_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
    std::string t = (fs::temp_directory_path() / "launcher_program_XXXXXX").string();
    dir_ = mkdtemp(t.data());
    exe_ = dir_ / "tavrun";
    fs::copy_file(fs::path(TAVRUN_BINARY_DIR) / "tavrun", exe_);
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  PlatProcessResult run(const std::vector<std::string>& args, bool no_launcher_env) {
    std::vector<std::string> env = {"DISPLAY=" + x_->display(), "SDL_AUDIODRIVER=dummy", "DAV_SCRIPT=wait:2;quit",
                                    "PSX_EXIT_AFTER_FRAMES=1", "ASAN_OPTIONS=detect_leaks=0"};
    // ctest gives every test PSX_NO_LAUNCHER; this one needs it gone.
    const char* saved = std::getenv("PSX_NO_LAUNCHER");
    const std::string keep = saved ? saved : "";
    if (!no_launcher_env) unsetenv("PSX_NO_LAUNCHER");
    else setenv("PSX_NO_LAUNCHER", "1", 1);
    std::vector<std::string> argv = {exe_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    PlatSpawnOptions o;
    const std::string cwd = dir_.string();
    o.working_dir = cwd.c_str();
    o.environment = &env;
    PlatProcessResult r;
    std::string error;
    EXPECT_TRUE(plat_process_run(argv, &o, 120000, &r, &error)) << error;
    if (saved) setenv("PSX_NO_LAUNCHER", keep.c_str(), 1);
    else unsetenv("PSX_NO_LAUNCHER");
    return r;
  }
  std::unique_ptr<Xvfb> x_;
  fs::path dir_, exe_;
};

TEST_F(LauncherProgram, InteractiveStartOpensTheLauncherAndClosingEnds) {
  const PlatProcessResult r = run({}, false);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("tavrun: launcher closed; exiting.\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("[dbg] script: 2 commands"), std::string::npos) << r.err;
  // Closing stores the player's settings beside the program, nothing else.
  EXPECT_TRUE(fs::exists(dir_ / "settings.toml"));
  EXPECT_FALSE(fs::exists(dir_ / "disc.cfg"));
  // Without an assets folder beside the program the flags fall back.
  const std::string no_sheet = "[kvu] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n";
  EXPECT_NE(r.err.find(no_sheet), std::string::npos) << r.err;
  // --launcher wins over PSX_NO_LAUNCHER; with the shipped sheet beside the
  // program the window loads it.
  fs::create_directories(dir_ / "assets" / "img");
  fs::copy_file(fs::path(TAVRUN_SOURCE_DIR) / "assets" / "img" / "flags.png", dir_ / "assets" / "img" / "flags.png");
  const PlatProcessResult forced = run({"--launcher"}, true);
  EXPECT_NE(forced.out.find("tavrun: launcher closed; exiting.\n"), std::string::npos) << forced.err;
  EXPECT_EQ(forced.err.find(no_sheet), std::string::npos) << forced.err;
}

TEST_F(LauncherProgram, SuppressedStartsNeverOpenIt) {
  for (const char* flag : {"--headless", "--no-launcher"}) {
    const PlatProcessResult r = run({flag}, false);
    EXPECT_EQ(r.err.find("[launcher] SDL runtime"), std::string::npos) << flag << r.err;
    EXPECT_EQ(r.out.find("launcher closed"), std::string::npos) << flag;
  }
  const PlatProcessResult env = run({}, true);
  EXPECT_EQ(env.err.find("[launcher] SDL runtime"), std::string::npos) << env.err;
}

}  // namespace
