// The launcher's preparation callbacks: the dump conversion runs the
// project's script from an argument vector (a fake script records what it
// was given), found only beside the program or in the package root; the
// BIOS check waits out a backend being built.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/launcher_bridge.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A package: pkg/build as the program folder, the script where asked.
class LauncherPrepare : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/launcher_prepare_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    ASSERT_NE(::mkdtemp(buf.data()), nullptr);
    dir = buf.data();
    fs::create_directories(dir / "pkg" / "build");
    launcher_prepare_set_program_folder_for_tests((dir / "pkg" / "build").c_str());
  }
  void TearDown() override {
    launcher_prepare_set_program_folder_for_tests(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The fake converter: records its arguments, one per line, and writes
  // the image, or exits with the code given.
  void script(const fs::path& root, int exit_code) {
    fs::create_directories(root / "tools");
    std::ofstream(root / "tools" / "prepare_disc.py")
        << "import os, sys\n"
        << "open(os.path.join(os.path.dirname(__file__), 'argv.txt'), 'w').write('\\n'.join(sys.argv[1:]))\n"
        << "if " << exit_code << ": sys.exit(" << exit_code << ")\n"
        << "open(os.path.join(sys.argv[3], 'Vellum Tide (USA).cue'), 'w').write('FILE')\n";
  }
  fs::path dir;
};

}  // namespace

TEST_F(LauncherPrepare, DumpConversionRunsTheScriptWithoutAShell) {
  script(dir / "pkg", 0);
  const fs::path source = dir / "my dump \"; touch pwned; \".iso";
  std::ofstream(source) << "dump";
  char out[512], err[640];
  ASSERT_EQ(ae_prepare_disc(source.c_str(), out, sizeof out, err, sizeof err), 1) << err;
  EXPECT_EQ(std::string(out), (dir / "pkg" / "vltd" / "Vellum Tide (USA).cue").string());
  EXPECT_EQ(slurp(dir / "pkg" / "tools" / "argv.txt"),
            source.string() + "\n--out-dir\n" + (dir / "pkg" / "vltd").string());
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir / "pkg" / "pwned"));
}

TEST_F(LauncherPrepare, DumpConversionFailures) {
  const fs::path source = dir / "dump.iso";
  std::ofstream(source) << "dump";
  char out[512], err[640];
  struct Case {
    const char* where;  // folder of the script below dir, "" none
    int exit_code;
    const char* source;
    const char* message;
  } cases[] = {
      {"", 0, "dump.iso", "tools/prepare_disc.py not found near the executable."},
      {".", 0, "dump.iso", "tools/prepare_disc.py not found near the executable."},  // too far up
      {"pkg/build", 2, "dump.iso", "prepare_disc.py failed (exit 2). Check the dump is 2448 bytes/sector."},
      {"pkg/build", 0, "missing.iso", "Source dump not found."},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir / "tools");
    fs::remove_all(dir / "pkg" / "build" / "tools");
    if (*c.where) script(dir / c.where, c.exit_code);
    EXPECT_EQ(ae_prepare_disc((dir / c.source).c_str(), out, sizeof out, err, sizeof err), 0) << c.where;
    EXPECT_STREQ(err, c.message) << c.where;
    EXPECT_STREQ(out, "");
  }
}

TEST_F(LauncherPrepare, BiosCheckWaitsForABackendBeingBuilt) {
  char err[640];
  EXPECT_EQ(ae_bios_prepare("", err, sizeof err, nullptr, nullptr), 0);
  EXPECT_STREQ(err, "No BIOS selected.");

  std::ofstream(dir / "bios.bin") << std::string(524288, '\0');
  KelvaneLauncherCBiosVerify during{}, after{};
  {
    std::lock_guard<std::mutex> building(launcher_bios_registry_lock());
    std::thread ui([&] { ae_bios_verify((dir / "bios.bin").c_str(), &during); });
    ui.join();
  }
  ae_bios_verify((dir / "bios.bin").c_str(), &after);
  EXPECT_STREQ(during.message, "This BIOS is being prepared; check again when it is done.");
  EXPECT_EQ(during.ok, 0);
  EXPECT_STRNE(after.message, during.message);
}
