// The launcher model's side of the long jobs (generate from the disc,
// rebuild, build tools, FMV optimisation): the model's fields they use, the
// one job record and its worker thread, the per-frame poll and the actions
// that start them. The window draws from these fields; every function runs
// on the interface thread except the worker and the progress callback.
#pragma once

#include <cstdint>

#include "launcher/launcher_ng_capi.h"

struct LauncherModel {
  // Copied from the game record.
  int setup_confirm_media;
  int auto_rebuild;
  int restart_after_build;
  KelvaneJobFn prepare_progress;  // the game record's generate slot
  KelvanePrepareDiscFn prepare_disc;
  KelvaneJobFn rebuild;
  KelvaneJobFn pgo;
  KelvaneJobFn fmv_timing;
  const char* generate_done;
  const char* rebuild_busy;
  const char* rebuild_exit;
  const char* pgo_busy;
  const char* pgo_exit;
  const char* fmv_timing_busy;
  const char* fmv_timing_done;
  uint8_t toolchain_present;
  KelvaneToolchainReadyFn toolchain_ready_check;
  KelvaneToolchainEnsureFn toolchain_ensure;

  // The game file and the setup.
  char rom_path[512];
  int setup_open;
  int setup_step;  // 0 build tools, 1 BIOS and disc
  int setup_done;
  int setup_return;
  int exit_action;  // 3: relaunch after a rebuild
  char relaunch_path[512];

  // Build tools.
  uint8_t toolchain_download;
  uint8_t toolchain_ready;
  uint8_t toolchain_update_available;
  uint8_t toolchain_update_skipped;
  char toolchain_zip_path[512];
  uint8_t pgo_confirm_open;
  uint8_t fmv_confirm_open;

  // The job's visible state.
  uint8_t job_busy;
  float job_spinner;
  float job_progress;
  char job_title[128];
  char job_status[256];
  char setup_error[640];
  char setup_error_shown[640];
  int setup_error_hold;
};

// The model's copy of the game record's job slots and texts (the part of
// the model's start that concerns these jobs); clears the rest.
void launcher_model_init_jobs(LauncherModel* model, const KelvaneLauncherCGameInfo* game);

// Job kinds of the one job record.
enum LauncherJobKind {
  LAUNCHER_JOB_PREPARE = 0,
  LAUNCHER_JOB_REBUILD = 1,
  LAUNCHER_JOB_TOOLCHAIN = 2,
  LAUNCHER_JOB_PGO = 3,
  LAUNCHER_JOB_FMV_TIMING = 4,
};

// Generate from the disc at rom_path (job kind 0), rebuilding after it when
// the game record says so.
void launcher_model_start_prepare_disc(LauncherModel* model);
// Kind 1 with the model's game file; callers check job_busy and rebuild.
void launcher_model_begin_rebuild_locked(LauncherModel* model);
// The per-frame poll: progress into the model and, once the job ended, its
// result into model state.
void launcher_model_poll_prepare_disc(LauncherModel* model);
// Whether setup_error is new (reported on two consecutive frames).
int launcher_model_setup_error_reveal(LauncherModel* model);

// Build tools, rebuild and FMV optimisation actions.
void launcher_model_start_ensure_toolchain(LauncherModel* model);
void launcher_model_skip_toolchain_update(LauncherModel* model);
bool launcher_model_can_advance_toolchain(const LauncherModel* model);
void launcher_model_start_rebuild(LauncherModel* model);
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
void launcher_model_pgo_confirm_accept(LauncherModel* model);
void launcher_model_request_fmv_timing_optimize(LauncherModel* model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* model);

// Waits for the job thread of the last job to end (for the end of the
// process and for tests; the interface never waits).
void launcher_job_join(void);
