/*
 * Runs refuse_start and launcher_warning against recorders and checks what reaches the log, the
 * run report and the dialog. The sink and the two extern "C" functions append to shared vectors,
 * which a test reads after its calls. The fixture empties those vectors and resets the switches
 * before each of its tests; the death test at the end works without it and sees just the exit code
 * and stderr of a child process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/refuse.h"

// The run report's recorders, as the diagnostics provide them.
namespace {
struct Recorded {
  std::string kind, title, text;
};
std::vector<Recorded> g_refusals;
std::vector<std::string> g_origins;
std::vector<std::string> g_dialogs;

int sink(const char* title, const char* text) {
  g_dialogs.push_back(std::string(title) + "|" + text);
  return 1;
}
}  // namespace

// Defined outside the unnamed namespace with C linkage, so that the linker can bind calls from
// other sources to this recorder.
extern "C" void psx_start_refusal_set(const char* kind, const char* title, const char* text) {
  g_refusals.push_back({kind, title, text});
}
extern "C" void psx_crash_trace_set_exit_origin(const char* origin) { g_origins.push_back(origin); }

namespace {

class Refuse : public testing::Test {
 protected:
  // The starting state lets a dialog appear, so a test that expects none has to change just one
  // condition.
  void SetUp() override {
    g_refusals.clear();
    g_origins.clear();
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
  // An ASSERT, since indexing an empty vector below would be undefined.
  ASSERT_EQ(g_refusals.size(), 1u);
  EXPECT_EQ(g_refusals[0].kind, "no_disc");
  EXPECT_EQ(g_refusals[0].title, "No disc selected");
  EXPECT_EQ(g_dialogs, std::vector<std::string>{"No disc selected|No disc image was selected, so the game cannot start."});
  EXPECT_EQ(g_origins, std::vector<std::string>{"start_refused"});
}

// The first row meets every condition; each other row breaks exactly one. Log line and return
// value stay the same in all of them.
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
    // Otherwise a Wayland session's own variable would survive into the last row, which has to run
    // with neither display set.
    unsetenv("WAYLAND_DISPLAY");
    testing::internal::CaptureStderr();
    EXPECT_EQ(refuse_start("video_init", "Game window could not be opened", "text", player_message_seq()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tavrun: start refused (video_init)\n");
    EXPECT_EQ(g_dialogs.size(), c.dialogs) << c.interactive << c.headless << c.hidden;
  }
}

// The sequence is read before the warning, which tells refuse_start that a message has come since.
// Its empty text is then recorded as the warning's text, and no second dialog follows.
TEST_F(Refuse, ARefusalAfterAWarningKeepsTheWarningAndShowsOneDialog) {
  uint32_t seq = player_message_seq();
  testing::internal::CaptureStderr();
  launcher_warning("Already running", "Another program of this game is running from this folder.");
  EXPECT_EQ(refuse_start("already_running", "Already running", "", seq), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Already running: Another program of this game is running from this folder.\n"
            "tavrun: start refused (already_running)\n");
  EXPECT_EQ(player_message_seq(), seq + 1);
  ASSERT_EQ(g_refusals.size(), 1u);
  EXPECT_EQ(g_refusals[0].kind, "already_running");
  EXPECT_EQ(g_refusals[0].text, "Another program of this game is running from this folder.");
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

// A run with a frame limit is unattended: a warning or refusal goes to the
// log and never waits on a dialog nobody will close.
TEST_F(Refuse, AnUnattendedRunShowsNoDialog) {
  // Two dialogs mean one for the warning and one for the refusal. An empty value counts as no
  // limit, while "x" silences both although it is no number.
  const struct {
    const char* limit;  // PSX_EXIT_AFTER_FRAMES; nullptr: unset
    size_t dialogs;
  } cases[] = {{nullptr, 2}, {"", 2}, {"600", 0}, {"x", 0}};
  for (const auto& c : cases) {
    g_dialogs.clear();
    if (c.limit)
      setenv("PSX_EXIT_AFTER_FRAMES", c.limit, 1);
    else
      unsetenv("PSX_EXIT_AFTER_FRAMES");
    testing::internal::CaptureStderr();
    launcher_warning("Settings file ignored", "settings.toml has a TOML syntax error");
    // The sequence is read after the warning here, so the refusal counts as separate and shows its
    // own dialog.
    refuse_start("no_disc", "No disc selected", "text", player_message_seq());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Settings file ignored: settings.toml has a TOML syntax error\ntavrun: start refused (no_disc)\n");
    EXPECT_EQ(g_dialogs.size(), c.dialogs) << (c.limit ? c.limit : "unset");
  }
  // SetUp leaves this variable alone, so the last row's "x" would silence dialogs in later tests.
  unsetenv("PSX_EXIT_AFTER_FRAMES");
}

TEST(RefuseDeathTest, TheProgramEndsWithCodeOneAndTheLogLine) {
  // Stays set in the parent process too; the fixture's SetUp clears it for its own tests.
  g_headless = 1;
  EXPECT_EXIT(std::exit(refuse_start("memcard_dir", "Save folder could not be created", "x", player_message_seq())),
              testing::ExitedWithCode(1), "tavrun: start refused \\(memcard_dir\\)");
}
