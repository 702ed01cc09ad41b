// The program's start-up, run and shutdown, with a small test ROM of ours
// translated as the built-in BIOS (tests/app/boot_rom): each case runs the
// entry in a child process with a folder of its own beside the "executable"
// and checks its log lines, exit code and the files it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "startup_child.h"

namespace fs = std::filesystem;

namespace {

class StartupRun : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tav_startup_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(exe_dir());
    fs::create_directories(work_dir());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path exe_dir() const { return root_ / "exe"; }
  fs::path work_dir() const { return root_ / "work"; }
  void install_rom() {
    fs::create_directories(exe_dir() / "bios");
    fs::copy_file(BOOT_ROM, exe_dir() / "bios" / "openbios.bin", fs::copy_options::overwrite_existing);
  }
  ChildRun run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    ChildSpec spec;
    spec.exe_dir = exe_dir();
    spec.cwd = work_dir();
    spec.args = std::move(args);
    spec.env = std::move(env);
    return run_tavrun_child(spec);
  }
  fs::path root_;
};

}  // namespace

TEST_F(StartupRun, HeadlessRunOfTheTestRomEndsAtTheFrameLimit) {
  install_rom();
  const ChildRun r = run({"--headless", "--memcard-dir", (work_dir() / "saves").string()},
                         {{"PSX_EXIT_AFTER_FRAMES", "100"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has_line(r.out, "tavrun runtime: executing from PC=0xBFC00000")) << r.out;
  EXPECT_TRUE(has_line(r.out, "tavrun: frame limit reached after 100 frames (PSX_EXIT_AFTER_FRAMES)")) << r.out;
  std::cout << r.out << r.err;
}
