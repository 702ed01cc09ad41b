// The launcher model tests' fixture: a folder of their own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_files.h"

// A folder of its own for each test, the current folder and the program's
// folder (dir/exe) pointed into it, so sidecar files stay inside.
class LauncherFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/launcher_model_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    ASSERT_NE(::mkdtemp(buf.data()), nullptr) << pattern;
    dir = buf.data();
    ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    std::filesystem::create_directories(dir / "exe");
    lm_set_program_dir_for_tests((dir / "exe").c_str());
  }
  void TearDown() override {
    launcher_job_join();
    lm_set_program_dir_for_tests(nullptr);
    (void)!::chdir(old_cwd);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Polls as the window does once per frame until the job is collected.
  static void run_job(LauncherModel* m) {
    for (long i = 0; i < 100000000 && m->job_busy; ++i) {
      launcher_model_poll_prepare_disc(m);
      std::this_thread::yield();
    }
    launcher_job_join();
  }

  std::filesystem::path dir;
  char old_cwd[4096] = {};
};
