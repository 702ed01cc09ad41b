#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "psx_refuse.h"
#include "psx_run_report.h"

// The dialogs go to the test instead of SDL.
namespace {
std::vector<std::string> g_dialogs;

int sink(const char* title, const char* text) {
  g_dialogs.push_back(std::string(title) + "|" + text);
  return 1;
}
}  // namespace

namespace {

class Refuse : public testing::Test {
 protected:
  void SetUp() override {
    psx_start_refusal_reset();
    psx_crash_trace_set_exit_origin("");
    g_dialogs.clear();
    g_headless = 0;
    g_hidden_window = 0;
    refuse_set_start_interactive(1);
    setenv("DISPLAY", ":99", 1);
    psx_message_box_set_sink(sink);
  }
  void TearDown() override { psx_message_box_set_sink(nullptr); }
};

}  // namespace

TEST_F(Refuse, RecordsShowsLogsAndReturnsTheExitCode) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(refuse_start("no_disc", "No disc selected", "No disc image was selected, so the game cannot start.",
                         player_message_seq()),
            1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tavrun: start refused (no_disc)\n");
  EXPECT_STREQ(psx_start_refusal_kind(), "no_disc");
  EXPECT_STREQ(psx_start_refusal_title(), "No disc selected");
  EXPECT_EQ(g_dialogs, std::vector<std::string>{"No disc selected|No disc image was selected, so the game cannot start."});
  EXPECT_STREQ(psx_crash_trace_exit_origin(), "start_refused");
  // Only the first refusal of a run is kept.
  testing::internal::CaptureStderr();
  refuse_start("video_init", "Game window could not be opened", "later", player_message_seq());
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(psx_start_refusal_kind(), "no_disc");
}

TEST_F(Refuse, DialogOnlyForAPersonAtAWindowSystem) {
  struct Case {
    int interactive, headless, hidden;
    const char* display;
    size_t dialogs;
  } cases[] = {
      {1, 0, 0, ":99", 1}, {0, 0, 0, ":99", 0}, {1, 1, 0, ":99", 0}, {1, 0, 1, ":99", 0}, {1, 0, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    g_dialogs.clear();
    refuse_set_start_interactive(c.interactive);
    g_headless = c.headless;
    g_hidden_window = c.hidden;
    if (c.display)
      setenv("DISPLAY", c.display, 1);
    else
      unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    testing::internal::CaptureStderr();
    EXPECT_EQ(refuse_start("video_init", "Game window could not be opened", "text", player_message_seq()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tavrun: start refused (video_init)\n");
    EXPECT_EQ(g_dialogs.size(), c.dialogs) << c.interactive << c.headless << c.hidden;
  }
}

TEST_F(Refuse, ARefusalAfterAWarningKeepsTheWarningAndShowsOneDialog) {
  uint32_t seq = player_message_seq();
  testing::internal::CaptureStderr();
  launcher_warning("Already running", "Another program of this game is running from this folder.");
  EXPECT_EQ(refuse_start("already_running", "Already running", "", seq), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Already running: Another program of this game is running from this folder.\n"
            "tavrun: start refused (already_running)\n");
  EXPECT_EQ(player_message_seq(), seq + 1);
  EXPECT_STREQ(psx_start_refusal_kind(), "already_running");
  EXPECT_STREQ(psx_start_refusal_title(), "Already running");
  EXPECT_STREQ(psx_start_refusal_text(), "Another program of this game is running from this folder.");
  EXPECT_EQ(g_dialogs.size(), 1u);
}

TEST_F(Refuse, WarningsShowNothingHeadless) {
  g_headless = 1;
  testing::internal::CaptureStderr();
  launcher_warning("Deprecated PGXP method", "PSX_PGXP_DATAFLOW is DEPRECATED and disabled.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Deprecated PGXP method: PSX_PGXP_DATAFLOW is DEPRECATED and disabled.\n");
  EXPECT_TRUE(g_dialogs.empty());
}

TEST(RefuseDeathTest, TheProgramEndsWithCodeOneAndTheLogLine) {
  g_headless = 1;
  EXPECT_EXIT(std::exit(refuse_start("memcard_dir", "Save folder could not be created", "x", player_message_seq())),
              testing::ExitedWithCode(1), "tavrun: start refused \\(memcard_dir\\)");
}
