/*
 * Checks which output stream a log line reaches and what psx_fatal_halt leaves behind when it ends
 * the process. Halts run inside EXPECT_EXIT, in a child process, so the parent test survives and
 * sees the result only through the exit code, the error text and files on disc. Those files can be
 * read only after EXPECT_EXIT returns.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/fatal.h"
#include "base/log.h"
#include "../support/crash_dir.h"

TEST(Log, ProblemLinesGoToStandardErrorWithOneNewline) {
  testing::internal::CaptureStderr();
  psx_log_problem("tavrun: start refused (%s)", "video_init");
  // This text brings its own newline and the one above does not; both must come out with exactly
  // one.
  psx_log_problem("tavrun: already ended\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: start refused (video_init)\ntavrun: already ended\n");
}

TEST(Log, ProgressLinesGoToStandardOutput) {
  testing::internal::CaptureStdout();
  psx_log_progress("tavrun runtime: executing from PC=0x%08X", 0x80010000u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tavrun runtime: executing from PC=0x80010000\n");
}

TEST(FatalDeathTest, HaltExitsWithCodeOneAndNamesTheMessage) {
  CrashDir dir;
  EXPECT_EXIT((dir.enter(), psx_fatal_halt("unknown GP0 command 0xE7")), testing::ExitedWithCode(1),
              "FATAL: unknown GP0 command 0xE7");
}

namespace {

void halt_in(const std::string& dir) {
  // Exit code 3 keeps a failed chdir from passing as the expected code 1.
  if (chdir(dir.c_str()) != 0) std::_Exit(3);
  psx_fatal_halt("DMA channel 7 is not wired");
}

}  // namespace

TEST(FatalDeathTest, CrashFileIsWrittenWholeWithNoTemporaryLeft) {
  char tmpl[] = "/tmp/tav_fatal_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // An older report is replaced, not appended to or cut.
  { std::ofstream(dir + "/psx_crash.txt") << "FATAL: an older, much longer report from an earlier run\n"; }
  EXPECT_EXIT(halt_in(dir), testing::ExitedWithCode(1), "tavrun: FATAL: DMA channel 7 is not wired");
  std::ifstream in(dir + "/psx_crash.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "FATAL: DMA channel 7 is not wired\n");
  int entries = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
  }
  EXPECT_EQ(entries, 1);
  // rmdir removes only an empty folder, so the report has to go first.
  unlink((dir + "/psx_crash.txt").c_str());
  rmdir(dir.c_str());
}

namespace {

// The name is relative, so the file lands in the folder the halting process has entered.
void note_flush() {
  if (std::FILE* f = std::fopen("flushed.txt", "w")) {
    std::fputs("saves flushed\n", f);
    std::fclose(f);
  }
}

}  // namespace

// The session's saves reach the disc before a fatal stop ends the process,
// after its report.
TEST(FatalDeathTest, TheInstalledFlushRunsBeforeTheEnd) {
  CrashDir dir;
  // Installed before EXPECT_EXIT so the child has it, and cleared afterwards because the setting
  // would outlive this test.
  psx_fatal_set_flush(note_flush);
  EXPECT_EXIT((dir.enter(), psx_fatal_halt("GTE command 0x3F is not assigned")), testing::ExitedWithCode(1),
              "FATAL: GTE command 0x3F");
  psx_fatal_set_flush(nullptr);
  std::ifstream in(dir.path() + "/flushed.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "saves flushed\n");
}
