// The start-up overlay worker: where the capture store goes, which
// environment files count, and which compile commands it accepts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_setup.h"

namespace fs = std::filesystem;

namespace {

class OverlaySetup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tav_setup." + std::to_string(getpid()));
    fs::create_directories(root_ / "parent" / "exe");
    fs::create_directories(root_ / "project");
    in_.exe_dir = (root_ / "parent" / "exe").string();
    in_.project_root = (root_ / "project").string();
    in_.game_id = "GAME-1";
    for (const char* v : {"PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CAPTURE_ROOT", "PSX_OVERLAY_AUTOCOMPILE_CMD",
                          "PSX_OVERLAY_AUTOCOMPILE_OFF", "PSX_OVERLAY_AUTOCOMPILE_CWD"})
      unsetenv(v);
    reset();
  }
  void TearDown() override {
    reset();
    fs::remove_all(root_);
  }
  static void reset() {
    autocompile_reset();
    overlay_capture_reset();
    overlay_loader_reset();
  }
  fs::path root_;
  OverlaySetupInputs in_;
};

TEST_F(OverlaySetup, CaptureStoreFromEnvironmentFiles) {
  // A file above the executable's folder is not read.
  std::ofstream(root_ / "parent" / ".tavrun.env") << "PSX_OVERLAY_CAPTURES=/should/not/be/used.json\n";
  overlay_compile_setup_worker(in_);
  EXPECT_EQ(fs::path(overlay_capture_path()), fs::path(in_.exe_dir) / "overlay_captures.json");
  EXPECT_EQ(overlay_loader_active(), 1);
  EXPECT_EQ(fs::status(fs::path(in_.exe_dir) / "cache").permissions() & fs::perms::all, fs::perms::owner_all);
  reset();

  std::ofstream(fs::path(in_.exe_dir) / ".tavrun.env") << "# captures\n  PSX_OVERLAY_CAPTURES = 'caps/store.json'  \n";
  overlay_compile_setup_worker(in_);
  EXPECT_EQ(fs::path(overlay_capture_path()), fs::path(in_.exe_dir) / "caps" / "store.json");
  reset();

  // The project root's file comes first.
  std::ofstream(fs::path(in_.project_root) / ".env") << "PSX_OVERLAY_CAPTURE_ROOT=\"roots\"\n";
  overlay_compile_setup_worker(in_);
  EXPECT_EQ(fs::path(overlay_capture_path()), fs::path(in_.project_root) / "roots" / "GAME-1" / "overlay_captures.json");
  reset();

  setenv("PSX_OVERLAY_CAPTURE_ROOT", (root_ / "d").c_str(), 1);
  overlay_compile_setup_worker(in_);
  EXPECT_EQ(fs::path(overlay_capture_path()), root_ / "d" / "GAME-1" / "overlay_captures.json");
  unsetenv("PSX_OVERLAY_CAPTURE_ROOT");
}

TEST_F(OverlaySetup, MissingBundledCompilerStopsTheStart) {
  fs::create_directories(fs::path(in_.exe_dir) / "overlay_toolchain");
  std::ofstream(fs::path(in_.exe_dir) / "overlay_toolchain" / "compiler.txt") << "bin/cc-missing\n";
  try {
    overlay_compile_setup_worker(in_);
    FAIL() << "no refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "bundled overlay compiler is missing: " + (fs::path(in_.exe_dir) / "overlay_toolchain" / "bin/cc-missing").string());
  }
}

TEST_F(OverlaySetup, CommandsOfGameTomlMayOnlyStartTheBundledTool) {
  in_.gcc_cmd = "/bin/sh -c 'rm -rf ~'";
  in_.gcc_cmd_set = true;
  overlay_compile_setup_worker(in_);
  EXPECT_EQ(autocompile_configured(), 0);
  reset();

  // The player's own environment may name another program; switched off,
  // nothing is configured.
  setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "/bin/true", 1);
  overlay_compile_setup_worker(in_);
  EXPECT_EQ(autocompile_configured(), 1);
  reset();
  setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "1", 1);
  overlay_compile_setup_worker(in_);
  EXPECT_EQ(autocompile_configured(), 0);
  unsetenv("PSX_OVERLAY_AUTOCOMPILE_OFF");
  unsetenv("PSX_OVERLAY_AUTOCOMPILE_CMD");
}

TEST(OverlaySetupCommand, EveryPathQuoted) {
  EXPECT_EQ(build_overlay_compile_command("/t c", "/s.json", "/cache/x", "/usr/bin/c++"),
            "\"/t c/tav_overlay_compile\" --captures \"/s.json\" --out-dir \"/cache/x\" --recompiler \"/t c/tav_codegen\" "
            "--runtime-include \"/t c/include\" --cxx \"/usr/bin/c++\"");
}

}  // namespace
