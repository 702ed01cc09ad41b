/*
 * Checks which stream each log call writes to and how the fatal halt ends the process.
 */
#include <gtest/gtest.h>

#include "psx_fatal.h"
#include "psx_log.h"

TEST(Log, ProblemLinesGoToStandardErrorWithOneNewline) {
  testing::internal::CaptureStderr();
  psx_log_problem("tavrun: start refused (%s)", "video_init");
  // This text already ends in a newline, so no second one may be added.
  psx_log_problem("tavrun: already ended\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: start refused (video_init)\ntavrun: already ended\n");
}

TEST(Log, ProgressLinesGoToStandardOutput) {
  testing::internal::CaptureStdout();
  psx_log_progress("tavrun runtime: executing from PC=0x%08X", 0x80010000u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tavrun runtime: executing from PC=0x80010000\n");
}

// EXPECT_EXIT runs the halt in a child process and matches the text against its stderr.
TEST(FatalDeathTest, HaltExitsWithCodeOneAndNamesTheMessage) {
  EXPECT_EXIT(psx_fatal_halt("unknown GP0 command 0xE7"), testing::ExitedWithCode(1),
              "FATAL: unknown GP0 command 0xE7");
}
