// The mod commit job and the preparation tracker without a window: the
// progress callback's clamping, the worker's results and failure texts, the
// tracker's request outcomes, background preparation after a throwing
// provider, and the play action's paths through the job.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_mod_jobs.h"
#include "mods/mod_provider.h"

namespace {

// A provider whose slots do what the case asks: result, error text, what it
// throws (0 nothing, 1 a standard exception with `what`, 2 an int).
struct Fake {
  int result = 1;
  const char* why = nullptr;
  int throws = 0;
  const char* what = "";
  int prepare_result = 0;
  int prepare_throws = 0;
  int prepare_calls = 0;
  int commits = 0;
  std::string disc;
  int reports_until_stop = 0;  // read after the worker was joined

  static Fake* of(void* ctx) { return static_cast<Fake*>(ctx); }
  void maybe_throw(int kind) {
    if (kind == 1) throw std::runtime_error(what);
    if (kind == 2) throw 7;
  }
  static int commit(void* ctx, const char* d) {
    Fake* f = of(ctx);
    ++f->commits;
    f->disc = d;
    f->maybe_throw(f->throws);
    return f->result;
  }
  static const char* error(void* ctx) { return of(ctx)->why; }
  // Reports until the job says stop (bounded, so a missed cancel fails
  // instead of hanging).
  static int progress(void* ctx, const char* d, KelvaneLauncherCModProgress report, void* user) {
    Fake* f = of(ctx);
    f->disc = d;
    for (int i = 0; i < 50000000; ++i)
      if (!report(user, 0.5f, "working")) {
        f->reports_until_stop = i + 1;
        return 0;
      }
    return 1;
  }
  static int prepare(void* ctx, const char*, const char*, int) {
    Fake* f = of(ctx);
    ++f->prepare_calls;
    f->maybe_throw(f->prepare_throws);
    return f->prepare_result;
  }
  static uint64_t revision(void*) { return 9; }

  KelvaneLauncherCModProvider table() {
    KelvaneLauncherCModProvider t{};
    t.context = this;
    t.commit = &commit;
    t.error = &error;
    return t;
  }
};

void finish_worker(LauncherModCommitJob& job) {
  ASSERT_TRUE(job.start_pending);
  job.start_pending = 0;
  job.start();
  job.thread.join();
  ASSERT_TRUE(job.done);
}

TEST(LauncherModJobs, ReportClampsTheFractionAndCopiesTheText) {
  LauncherModCommitJob job;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float in, stored;
  } cases[] = {{0.0f, 0.0f}, {0.25f, 0.25f}, {1.0f, 1.0f}, {1.5f, -1.0f}, {-0.2f, -1.0f}, {nan, -1.0f}};
  for (const auto& c : cases) {
    EXPECT_EQ(LauncherModCommitJob::report(&job, c.in, "step"), 1);
    EXPECT_EQ(job.fraction, c.stored) << c.in;
  }
  EXPECT_STREQ(job.progress_text, "step");
  EXPECT_EQ(LauncherModCommitJob::report(&job, 0.5f, nullptr), 1);
  EXPECT_STREQ(job.progress_text, "");
  // 1,022 letters and a two-byte one: the text is cut before the letter
  // that would straddle the 1,023-byte limit.
  std::string long_text(1022, 'a');
  long_text += "\xC3\xA9tail";
  LauncherModCommitJob::report(&job, 0.5f, long_text.c_str());
  EXPECT_EQ(std::strlen(job.progress_text), 1022u);
  // After a cancel nothing is stored and the provider is told to stop.
  job.cancel_requested = 1;
  EXPECT_EQ(LauncherModCommitJob::report(&job, 0.75f, "late"), 0);
  EXPECT_EQ(job.fraction, 0.5f);
  EXPECT_EQ(std::strlen(job.progress_text), 1022u);
}

TEST(LauncherModJobs, WorkerResultsAndFailureTexts) {
  const struct {
    int result;
    const char* why;
    int throws;
    const char* what;
    bool ok;
    const char* error;
  } cases[] = {
      {1, nullptr, 0, "", true, ""},
      {0, "Pack is missing files.", 0, "", false, "Pack is missing files."},
      {0, "", 0, "", false, "The mod operation failed."},
      {0, nullptr, 0, "", false, "The mod operation failed."},
      {1, nullptr, 1, "disk full", false, "disk full"},
      {1, nullptr, 1, "", false, "The mod operation failed."},
      {1, nullptr, 2, "", false, "The mod operation raised an exception."},
  };
  for (const auto& c : cases) {
    Fake f;
    f.result = c.result, f.why = c.why, f.throws = c.throws, f.what = c.what;
    const KelvaneLauncherCModProvider t = f.table();
    LauncherModCommitJob job;
    std::strcpy(job.error, "stale");
    ASSERT_TRUE(job.arm(&t, "/games/demo.cue"));
    EXPECT_TRUE(job.running);
    EXPECT_FALSE(job.done);
    finish_worker(job);
    EXPECT_EQ(f.disc, "/games/demo.cue");
    EXPECT_EQ(job.succeeded != 0, c.ok) << c.error;
    EXPECT_STREQ(job.error, c.error);
  }
}

TEST(LauncherModJobs, ClosingCancelsAProgressCommitAndWaitsForIt) {
  Fake f;
  KelvaneLauncherCModProvider t = f.table();
  t.commit_with_progress = &Fake::progress;
  {
    LauncherModCommitJob job;
    ASSERT_TRUE(job.arm(&t, "/d.cue"));
    job.start_pending = 0;
    job.start();
    // The destructor asks the worker to stop and joins it.
  }
  EXPECT_GT(f.reports_until_stop, 0);
  EXPECT_EQ(f.disc, "/d.cue");
  // A plain commit cannot be stopped: a cancel changes nothing until the
  // commit ends, and its result stands.
  Fake g;
  const KelvaneLauncherCModProvider plain = g.table();
  LauncherModCommitJob job;
  ASSERT_TRUE(job.arm(&plain, "/d.cue"));
  job.cancel_requested = 1;
  finish_worker(job);
  EXPECT_EQ(g.commits, 1);
  EXPECT_TRUE(job.succeeded);
}

TEST(LauncherModJobs, RequestOutcomes) {
  const struct {
    int prepare_result, prepare_throws;
    const char* what;
    bool busy;
    int want;
    const char* error;
    bool exception;
  } cases[] = {
      {1, 0, "", false, 1, "", false},
      {0, 0, "", false, 2, "", false},
      {4, 0, "", false, 3, "Refused by the provider.", false},
      {0, 1, "no memory", false, 3, "no memory", true},
      {0, 2, "", false, 3, "The mod preparation callback raised an exception.", true},
      {0, 0, "", true, 3, "", false},
  };
  for (const auto& c : cases) {
    Fake f;
    f.why = "Refused by the provider.";
    f.prepare_result = c.prepare_result, f.prepare_throws = c.prepare_throws, f.what = c.what;
    KelvaneLauncherCModProvider t = f.table();
    t.prepare_request = &Fake::prepare;
    LauncherModPreparation job;
    job.running = c.busy;
    EXPECT_EQ(job.request(&t, "/d.cue", true), c.want) << c.error;
    EXPECT_STREQ(job.preparation_error, c.error);
    EXPECT_EQ(job.exception != 0, c.exception);
    EXPECT_EQ(job.start_pending != 0, c.want == 2);
    if (c.want == 2) { EXPECT_EQ(job.path, "/d.cue"); }
    job.running = 0;
  }
}

class ModJobsOnModel : public testing::Test {
 protected:
  void SetUp() override {
    std::memset(&ui, 0, sizeof ui);
    fake = Fake{};
    std::strcpy(ui.jobs.rom_path, "/games/demo.cue");
    ui.jobs.rom_loaded = 1;
    table = fake.table();
    ui.jobs.mods = &table;
    s_launch_commit = &job;
  }
  void TearDown() override { s_launch_commit = nullptr; }
  static LauncherUiModel ui;
  Fake fake;
  KelvaneLauncherCModProvider table{};
  LauncherModPreparation job;
};
LauncherUiModel ModJobsOnModel::ui;

TEST_F(ModJobsOnModel, AThrowingPreparationIsNotAskedAgainForTheSameDisc) {
  table.prepare_enabled = 1;
  table.prepare_request = &Fake::prepare;
  table.prepare_revision = &Fake::revision;
  fake.prepare_throws = 1, fake.what = "index corrupt";
  mod_jobs_poll(&ui, true);
  EXPECT_EQ(fake.prepare_calls, 1);
  EXPECT_STREQ(ui.jobs.mod_status, "index corrupt");
  EXPECT_EQ(ui.view, 4);
  mod_jobs_poll(&ui, true);
  mod_jobs_poll(&ui, true);
  EXPECT_EQ(fake.prepare_calls, 1);
  // Another disc is asked again; this time work is needed and a background
  // job (not a launch) is armed.
  fake.prepare_throws = 0;
  std::strcpy(ui.jobs.rom_path, "/games/other.cue");
  mod_jobs_poll(&ui, true);
  EXPECT_EQ(fake.prepare_calls, 2);
  EXPECT_TRUE(job.start_pending);
  EXPECT_FALSE(job.launch);
  mod_jobs_frame_end();
  job.thread.join();
  mod_jobs_poll(&ui, true);
  EXPECT_FALSE(job.running);
  EXPECT_STREQ(ui.jobs.mod_status, "");
  EXPECT_EQ(ui.exit_action, 0);
  // The same provider, disc and revision are not prepared twice.
  mod_jobs_poll(&ui, true);
  EXPECT_EQ(fake.prepare_calls, 2);
  // While an item is active nothing is asked.
  std::strcpy(ui.jobs.rom_path, "/games/third.cue");
  mod_jobs_poll(&ui, false);
  EXPECT_EQ(fake.prepare_calls, 2);
}

TEST_F(ModJobsOnModel, PlayPaths) {
  const struct {
    uint32_t token;
    int result;
    int play;         // what mod_jobs_play answers
    int exit_action;  // after the job's end
    int launch_state;
    const char* status;
  } cases[] = {
      // No token: the commit runs on the UI thread.
      {0, 1, 1, 1, 3, ""},
      {0, 0, 0, 0, 3, "Pack is missing files."},
      // A token without request slots: the job is armed for the launch.
      {1, 1, 2, 1, 3, ""},
      {1, 0, 2, 0, 0, "Pack is missing files."},
  };
  for (const auto& c : cases) {
    SetUp();
    fake.result = c.result, fake.why = "Pack is missing files.";
    table.prepare_enabled = c.token;
    ui.jobs.launch_state = 3;
    ASSERT_EQ(mod_jobs_play(&ui), c.play) << c.token << c.result;
    if (c.play == 2) {
      EXPECT_TRUE(job.launch);
      EXPECT_EQ(ui.exit_action, 0);
      mod_jobs_frame_end();
      job.thread.join();
      mod_jobs_poll(&ui, false);
      EXPECT_FALSE(job.running);
    }
    EXPECT_EQ(fake.commits, 1);
    EXPECT_EQ(fake.disc, "/games/demo.cue");
    EXPECT_EQ(ui.exit_action, c.exit_action);
    EXPECT_EQ(ui.jobs.launch_state, c.launch_state);
    EXPECT_STREQ(ui.jobs.mod_status, c.status);
    EXPECT_EQ(ui.view, c.exit_action ? 0 : 4);
  }
}

TEST_F(ModJobsOnModel, ACancelledJobReportsAndAClosedWindowEnds) {
  table.prepare_enabled = 1;
  table.commit_with_progress = &Fake::progress;
  ASSERT_EQ(mod_jobs_play(&ui), 2);
  job.cancel_requested = 1;  // the progress window's Cancel
  mod_jobs_frame_end();
  job.thread.join();
  mod_jobs_poll(&ui, false);
  EXPECT_STREQ(ui.jobs.mod_status, "Preparation canceled.");
  EXPECT_EQ(ui.view, 4);
  EXPECT_EQ(ui.exit_action, 0);
  // A close asked while the job runs ends the launcher once it is done.
  SetUp();
  table.prepare_enabled = 1;
  ASSERT_EQ(mod_jobs_play(&ui), 2);
  job.close_requested = 1;
  mod_jobs_frame_end();
  job.thread.join();
  mod_jobs_poll(&ui, false);
  EXPECT_EQ(ui.exit_action, 2);
}

}  // namespace
