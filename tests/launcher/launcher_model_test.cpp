// The launcher model's jobs over the project tools' host: generate and the
// chained rebuild on the job thread, progress through the poll, the build
// tools step and the FMV actions' gates.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "host_fixture.h"
#include "launcher/launcher_model.h"

using namespace hostfix;

namespace {

// Polls as the window does once per frame until the job is collected; the
// statuses seen on the way are kept.
std::set<std::string> run_jobs(LauncherModel* m) {
  std::set<std::string> statuses;
  for (int frame = 0; frame < 200000 && m->job_busy; ++frame) {
    launcher_model_poll_prepare_disc(m);
    statuses.insert(m->job_status);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  launcher_job_join();
  return statuses;
}


}  // namespace

using LauncherJobs = ProjectTest;

TEST_F(LauncherJobs, GenerateThenRebuildEndsInARelaunch) {
  ::setenv("VARDEK_PYTHON", system_program("python3").c_str(), 1);
  write_file(root + "/disc.cue", "disc");
  KelvaneLauncherCGameInfo g = apply();
  LauncherModel m;
  launcher_model_init_jobs(&m, &g);
  m.skip_sidecar_files = 1;  // the finished rebuild would remember the disc beside this test
  EXPECT_EQ(m.setup_open, 1);  // sources missing
  kelvane_copy_text(m.rom_path, sizeof m.rom_path, (root + "/disc.cue").c_str());
  tavrun_codegen_host_set_parent_pid_for_helper(ended_pid());
  launcher_model_start_prepare_disc(&m);
  ASSERT_EQ(m.job_busy, 1);
  EXPECT_STREQ(m.job_status, "Generating BIOS + game sources…");
  const std::set<std::string> seen = run_jobs(&m);
  tavrun_codegen_host_set_parent_pid_for_helper(0);
  ::unsetenv("VARDEK_PYTHON");
  EXPECT_STREQ(m.setup_error, "");
  EXPECT_EQ(m.exit_action, 3);
  EXPECT_EQ(std::string(m.relaunch_path), root + "/build/tavrun_deferred_rebuild.sh");
  EXPECT_STREQ(m.job_status, "Build complete — restarting…");
  EXPECT_EQ(m.setup_done, 1);
  // A second start finds the sources and asks for no setup.
  EXPECT_EQ(apply().setup_required, 0);
}

TEST_F(LauncherJobs, AWrongDiscReopensSetupWithTheMessage) {
  ::setenv("VARDEK_PYTHON", system_program("python3").c_str(), 1);
  ::setenv("FAKE_MODE", "wrong", 1);
  write_file(root + "/disc.cue", "disc");
  KelvaneLauncherCGameInfo g = apply();
  LauncherModel m;
  launcher_model_init_jobs(&m, &g);
  m.setup_open = 0;
  kelvane_copy_text(m.rom_path, sizeof m.rom_path, (root + "/disc.cue").c_str());
  launcher_model_start_prepare_disc(&m);
  run_jobs(&m);
  ::unsetenv("VARDEK_PYTHON");
  EXPECT_STREQ(m.setup_error, "Disc verification failed: This is not the expected disc: its serial is X.");
  EXPECT_EQ(m.exit_action, 0);
  EXPECT_EQ(m.setup_open, 1);
  EXPECT_EQ(m.setup_step, 1);
  EXPECT_EQ(launcher_model_setup_error_reveal(&m), 1);
  EXPECT_EQ(launcher_model_setup_error_reveal(&m), 1);
  EXPECT_EQ(launcher_model_setup_error_reveal(&m), 0);
}

TEST_F(LauncherJobs, BuildToolsStep) {
  LauncherModel m;
  launcher_model_init_jobs(&m, nullptr);
  launcher_model_start_ensure_toolchain(&m);  // no build-tools step offered
  EXPECT_EQ(m.toolchain_ready, 1);
  EXPECT_EQ(m.setup_step, 1);

  launcher_model_init_jobs(&m, nullptr);
  m.toolchain_present = 1;
  m.toolchain_ready = 1;
  m.toolchain_update_available = 1;
  m.toolchain_download = 0;
  EXPECT_FALSE(launcher_model_can_advance_toolchain(&m));
  launcher_model_start_ensure_toolchain(&m);
  EXPECT_STREQ(m.setup_error, "Toolchain install is not available in this build.");
  launcher_model_skip_toolchain_update(&m);
  EXPECT_TRUE(launcher_model_can_advance_toolchain(&m));
  EXPECT_STREQ(m.job_status, "Keeping current toolchain — continue with BIOS and disc.");

  // Download unticked and no archive: nothing starts.
  static int calls = 0;
  launcher_model_init_jobs(&m, nullptr);
  m.toolchain_present = 1;
  m.toolchain_download = 0;
  m.toolchain_ensure = [](int, const char*, char*, int, KelvaneProgressFn, void*) { return ++calls, 1; };
  launcher_model_start_ensure_toolchain(&m);
  EXPECT_STREQ(m.setup_error, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
  EXPECT_EQ(m.job_busy, 0);
  // With an archive the job installs it (mode 0) and the poll moves on.
  static std::string zip_seen;
  static int mode_seen = -1;
  m.toolchain_ensure = [](int mode, const char* zip, char*, int, KelvaneProgressFn progress, void* user) {
    mode_seen = mode;
    zip_seen = zip ? zip : "(null)";
    progress(user, 0.5f, "Extracting portable cmake/clang…");
    return 1;
  };
  kelvane_copy_text(m.toolchain_zip_path, sizeof m.toolchain_zip_path, "/packs/tc.zip");
  launcher_model_start_ensure_toolchain(&m);
  EXPECT_STREQ(m.job_title, "Installing build tools…");
  EXPECT_STREQ(m.job_status, "Installing toolchain from zip…");
  run_jobs(&m);
  EXPECT_EQ(mode_seen, 0);
  EXPECT_EQ(zip_seen, "/packs/tc.zip");
  EXPECT_EQ(m.toolchain_ready, 1);
  EXPECT_EQ(m.setup_step, 1);
  EXPECT_STREQ(m.job_status, "Build tools ready — continue with BIOS and disc.");
  // With download ticked the archive is ignored.
  m.toolchain_ready = 0;
  m.toolchain_download = 1;
  launcher_model_start_ensure_toolchain(&m);
  run_jobs(&m);
  EXPECT_EQ(mode_seen, 1);
  EXPECT_EQ(zip_seen, "(null)");
}

TEST_F(LauncherJobs, FmvActionsNeedADisc) {
  LauncherModel m;
  launcher_model_init_jobs(&m, nullptr);
  launcher_model_request_pgo_optimize(&m);
  EXPECT_EQ(m.pgo_confirm_open, 0);  // no PGO slot
  m.pgo = [](const char*, char*, int, char*, int, KelvaneProgressFn, void*) { return 1; };
  launcher_model_request_pgo_optimize(&m);
  EXPECT_EQ(m.pgo_confirm_open, 1);
  launcher_model_pgo_confirm_accept(&m);
  EXPECT_EQ(m.pgo_confirm_open, 0);
  EXPECT_STREQ(m.setup_error, "Select a disc image before optimizing FMV.");
  EXPECT_EQ(m.job_busy, 0);
  // The job's progress reaches the model through the poll while it runs;
  // a job that succeeds without an output path counts as a failure.
  static std::atomic<bool> release{false};
  m.pgo = [](const char*, char*, int, char*, int, KelvaneProgressFn progress, void* user) {
    progress(user, 0.4f, "half way");
    while (!release) std::this_thread::yield();
    return 1;
  };
  kelvane_copy_text(m.rom_path, sizeof m.rom_path, "/d/x.cue");
  launcher_model_pgo_confirm_accept(&m);
  EXPECT_STREQ(m.job_title, "Optimize FMV Playback");
  while (std::string(m.job_status) != "half way") {
    launcher_model_poll_prepare_disc(&m);
    ASSERT_EQ(m.job_busy, 1);
  }
  EXPECT_FLOAT_EQ(m.job_progress, 0.4f);
  release = true;
  run_jobs(&m);
  EXPECT_STREQ(m.setup_error, "FMV optimize failed.");
  launcher_model_start_rebuild(&m);  // no rebuild slot: nothing
  EXPECT_EQ(m.job_busy, 0);
}
