// Committing the mod selections before play. A commit can take long (the
// provider resolves the selections into a plan for the disc and prepares
// derived content), so besides the plain commit on the UI thread
// (mod_commit_launch) the launcher runs it as a job on a worker thread with
// progress and cancel, and can prepare in the background as soon as the
// disc and the selections are known. The window loop owns the one job
// object; the play action decides which path a launch takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/launcher_model.h"
#include "mods/mod_provider.h"

struct LauncherTheme;
struct LauncherUiModel;

struct LauncherModCommitJob {
  std::thread thread;
  std::atomic<uint8_t> done{0};              // written last by the worker
  std::atomic<uint8_t> cancel_requested{0};  // written by the UI
  std::mutex mutex;                          // guards fraction and progress_text
  float fraction = -1.0f;                    // 0..1, or -1 without a fraction
  char progress_text[1024] = "";
  uint8_t running = 0, start_pending = 0, succeeded = 0;
  int (*commit)(void* ctx, const char* disc) = nullptr;
  int (*progress_commit)(void* ctx, const char* disc, KelvaneLauncherCModProgress progress, void* user) = nullptr;
  const char* (*provider_error)(void* ctx) = nullptr;
  void* user = nullptr;
  std::string path;
  char error[1024] = "";

  LauncherModCommitJob() = default;
  LauncherModCommitJob(const LauncherModCommitJob&) = delete;
  LauncherModCommitJob& operator=(const LauncherModCommitJob&) = delete;
  // Asks a cancellable job to stop and waits for the worker.
  ~LauncherModCommitJob();

  // The progress callback handed to the provider: 1 go on, 0 stop.
  static int report(void* job, float fraction, const char* text);
  // Arms a job for `disc` with the provider's slots (false: the path could
  // not be taken, `error` says why).
  bool arm(const KelvaneLauncherCModProvider* provider, const char* disc);
  // Starts the worker on the armed job.
  void start();
  // The worker's body (run by start's thread).
  void run();
};

struct LauncherModPreparation : LauncherModCommitJob {
  const KelvaneLauncherCModProvider* provider = nullptr;
  std::string observed_path;
  uint64_t revision = 0;
  uint8_t observing = 0, launch = 0, exception = 0;
  char preparation_error[1024] = "";
  uint8_t close_requested = 0;

  bool observe(const KelvaneLauncherCModProvider* provider, const char* disc, uint64_t revision);
  // 1 ready, 2 job armed, 3 failed (preparation_error says why).
  int request(const KelvaneLauncherCModProvider* provider, const char* disc, bool launch);
  bool read_revision(const KelvaneLauncherCModProvider* provider, uint64_t* revision_out);
};

// The window's job while the window runs, null otherwise.
extern LauncherModPreparation* s_launch_commit;

// The synchronous commit before play: false when the provider refused (its
// reason in mod_status) or the BIOS is not usable.
bool mod_commit_launch(LauncherModel* model);

// The play action's commit: 1 the launch proceeds, 2 it waits for the job,
// 0 refused (mod_status says why and the Mods view is shown).
int mod_jobs_play(LauncherUiModel* ui);
// Once per frame before drawing: finishes a job whose worker is done
// (joins it, reports or proceeds). `idle` says that no ImGui item is active
// and no popup is open, which background preparation waits for.
void mod_jobs_poll(LauncherUiModel* ui, bool idle);
// At the end of a frame: starts the worker of a job armed during it.
void mod_jobs_frame_end();
// The progress window of a running job (true when one was drawn).
bool draw_mod_job_progress(const LauncherTheme& theme);
