// The launcher's long jobs: one job record, one worker thread at a time,
// the per-frame poll that turns a finished job into model state, and the
// build-tools, rebuild and FMV optimisation actions that start them.
#include "launcher/launcher_model.h"

#include <cstring>

#include "launcher/launcher_model_bios.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_files.h"

#include "platform/thread.h"

namespace {

// Slow work is moved off the interface thread through a single static record and its outcome is
// brought back through the same record. A start function joins the previous worker, fills the
// record, sets job_busy and creates the thread; the worker picks the model's callback by kind and
// sets done last. The poll copies progress and then the result out under the mutex, clears
// job_busy and updates the model, which can start a rebuild straight after a disc prepare. Content
// import splits the start in two: one call fills the record, a later one creates the thread.
struct PrepJob {
  LauncherModel* model;
  char input_path[512];
  char output_path[512];
  char message[640];
  char progress_text[256];
  char toolchain_zip[512];
  char package_id[96];
  char feature_id[96];
  char resource_id[96];
  char source_path[1024];
  // Starts at -1, meaning no fraction is known. The poll takes over values of 0 or more, so a
  // callback can send a negative fraction to change the text and leave the bar alone.
  float progress;
  int kind;
  int toolchain_mode;
  int ok;
  // Set while an import has filled the record but has no thread yet. The worker does not touch it,
  // so it is read and written without the mutex.
  int start_pending;
  int done;
  // Raised by the progress callback and lowered by the poll, both under the mutex, so text is
  // copied to the model just when something new was reported.
  int progress_dirty;
};

// The worker holds a pointer to this record for its whole run, so it may be cleared or refilled
// only after that worker has been joined.
PrepJob g_prep_job;
PlatMutex* g_prep_lock = nullptr;
// Stays non-null after the worker has finished, until the next start or launcher_job_join joins
// it. It therefore does not tell whether a job is running; job_busy does.
PlatThread* g_prep_thread = nullptr;

PlatMutex* prep_lock() {
  // Made by the first job function on the interface thread, never freed.
  if (!g_prep_lock) g_prep_lock = plat_mutex_create();
  return g_prep_lock;
}

// Handed to the job callbacks with the record as user. The mutex keeps the poll from reading
// progress_text half copied.
void prep_progress_cb(void* user, float fraction, const char* text) {
  PrepJob* job = static_cast<PrepJob*>(user);
  if (!job) return;
  plat_mutex_lock(prep_lock());
  job->progress = fraction;
  // An empty or null text keeps the last message, so a callback can report a bare fraction.
  if (text && *text) kelvane_copy_text(job->progress_text, sizeof job->progress_text, text);
  job->progress_dirty = 1;
  plat_mutex_unlock(prep_lock());
}

// Writes ok, output_path and message without the mutex. That holds up because the poll reads them
// only after it has seen done under the mutex, and done is set after all of them.
void prep_thread_main(void* arg) {
  PrepJob* job = static_cast<PrepJob*>(arg);
  LauncherModel* m = job->model;
  job->output_path[0] = 0;
  job->message[0] = 0;
  job->ok = 0;
  const char* in = job->input_path;
  // Serves the callbacks that share one signature. The literal 512 and 640 must stay equal to the
  // sizes of output_path and message in PrepJob, or a callback could write past them. A missing
  // callback leaves ok at 0, so the poll takes the failure path with the given text.
  auto run = [&](KelvaneJobFn fn, const char* missing) {
    if (!fn) kelvane_copy_text(job->message, sizeof job->message, missing);
    else job->ok = fn(in, job->output_path, 512, job->message, 640, prep_progress_cb, job) ? 1 : 0;
  };
  switch (job->kind) {
    case LAUNCHER_JOB_REBUILD:
      run(m->rebuild, "No rebuild callback.");
      break;
    case LAUNCHER_JOB_TOOLCHAIN:
      if (!m->toolchain_ensure) {
        kelvane_copy_text(job->message, sizeof job->message, "No toolchain ensure callback.");
      } else if (m->toolchain_ensure(job->toolchain_mode, job->toolchain_zip[0] ? job->toolchain_zip : nullptr,
                                     job->message, 640, prep_progress_cb, job)) {
        job->ok = 1;
        kelvane_copy_text(job->output_path, sizeof job->output_path, "ok");
      }
      break;
    case LAUNCHER_JOB_PGO:
      run(m->pgo, "No PGO optimize callback.");
      break;
    case LAUNCHER_JOB_FMV_TIMING:
      run(m->fmv_timing, "No FMV timing optimize callback.");
      break;
    case LAUNCHER_JOB_MOD_IMPORT:
      // A missing callback or a failure without text leaves message empty, and the poll then shows
      // its own fallback sentence.
      job->ok = m->mod_import &&
                        m->mod_import(m->mod_import_ctx, job->package_id, job->feature_id, job->resource_id,
                                      job->source_path, in, prep_progress_cb, job, job->message, 640)
                    ? 1
                    : 0;
      break;
    case LAUNCHER_JOB_BIOS_PREPARE:
      if (!m->bios_prepare) {
        kelvane_copy_text(job->message, sizeof job->message, "No BIOS prepare callback.");
      } else if (m->bios_prepare(in, job->message, 640, prep_progress_cb, job)) {
        job->ok = 1;
        kelvane_copy_text(job->output_path, sizeof job->output_path, "ok");
      }
      break;
    default:
      // LAUNCHER_JOB_PREPARE has no case of its own and lands here. prepare_disc takes no progress
      // callback, so with it the bar stays at -1 and the starting status stays on screen until the
      // job ends.
      if (m->prepare_progress) run(m->prepare_progress, "");
      else if (m->prepare_disc)
        job->ok = m->prepare_disc(in, job->output_path, 512, job->message, 640) ? 1 : 0;
      else kelvane_copy_text(job->message, sizeof job->message, "No prepare callback.");
      break;
  }
  // Must remain the last access to the record: once done is visible, the poll may collect the
  // result and a new start may reuse the record after joining this thread.
  plat_mutex_lock(prep_lock());
  job->done = 1;
  plat_mutex_unlock(prep_lock());
}

}  // namespace

// Callers check job_busy first. With a job still running, the join below would block the interface
// thread until that job ended. A null title keeps the title already shown.
void launcher_model_start_job(LauncherModel* m, int kind, const char* input, const char* title, const char* status,
                              int toolchain_mode, const char* zip) {
  if (g_prep_thread) {  // the previous worker has set done; let it finish returning
    plat_thread_join(g_prep_thread);
    g_prep_thread = nullptr;
  }
  // Has to follow the join, as the old worker could still be using the record. It also resets
  // done; a leftover 1 would make the poll finish the new job at once with an empty result.
  std::memset(&g_prep_job, 0, sizeof g_prep_job);
  g_prep_job.model = m;
  g_prep_job.kind = kind;
  g_prep_job.progress = -1.0f;
  g_prep_job.toolchain_mode = toolchain_mode;
  kelvane_copy_text(g_prep_job.toolchain_zip, sizeof g_prep_job.toolchain_zip, zip);
  // The worker gets its own copy of the path, so a change to the model's path during the job does
  // not reach it.
  kelvane_copy_text(g_prep_job.input_path, sizeof g_prep_job.input_path, input);
  m->job_busy = 1;
  m->job_spinner = 0.0f;
  m->job_progress = -1.0f;
  m->setup_error[0] = 0;
  if (title) kelvane_copy_text(m->job_title, sizeof m->job_title, title);
  kelvane_copy_text(m->job_status, sizeof m->job_status, status);
  // Forgetting the last shown error makes the same message count as new if this job fails the same
  // way, so launcher_model_setup_error_reveal reports it again.
  m->setup_error_shown[0] = 0;
  m->setup_error_hold = 0;
  // Creates the mutex while no worker exists. Left to first use, the worker and the poll could
  // both find a null pointer and each make their own.
  prep_lock();
  g_prep_thread = plat_thread_create(prep_thread_main, &g_prep_job, "launcher-job");
  // Without a thread nothing would ever set done, so job_busy is dropped here; otherwise the other
  // start functions would refuse to run from then on.
  if (!g_prep_thread) {
    m->job_busy = 0;
    m->job_status[0] = 0;
    kelvane_copy_text(m->setup_error, sizeof m->setup_error, "Failed to start prepare thread.");
  }
}

namespace {

void start_job(LauncherModel* m, int kind, const char* input, const char* title, const char* status,
               int toolchain_mode = 0, const char* zip = nullptr) {
  launcher_model_start_job(m, kind, input, title, status, toolchain_mode, zip);
}

const char* text_or(const char* text, const char* fallback) { return text && *text ? text : fallback; }

// Puts the user back at setup step 1 if the job was started from setup or the host asks for media
// confirmation. setup_return serves one job and is cleared in either case.
void reopen_setup(LauncherModel* m) {
  if (m->setup_return || m->setup_confirm_media) {
    m->setup_open = 1;
    m->setup_step = 1;
  }
  m->setup_return = 0;
}

bool update_pending(const LauncherModel* m) { return m->toolchain_update_available && !m->toolchain_update_skipped; }

}  // namespace

// Wipes the whole model, so it must run before anything else is stored there. With a null g the
// callbacks stay null and toolchain_present stays 0, which makes the toolchain step pass without
// work.
void launcher_model_init_jobs(LauncherModel* m, const KelvaneLauncherCGameInfo* g) {
  if (!m) return;
  std::memset(m, 0, sizeof *m);
  m->job_progress = -1.0f;
  m->toolchain_download = 1;
  if (!g) return;
  m->setup_confirm_media = g->setup_confirm_media;
  m->setup_open = g->setup_required;
  m->auto_rebuild = g->auto_rebuild;
  m->restart_after_build = g->restart_after_build;
  m->prepare_progress = g->generate;
  m->prepare_disc = g->prepare_disc;
  m->rebuild = g->rebuild;
  m->pgo = g->pgo;
  m->fmv_timing = g->fmv_timing;
  m->generate_done = g->generate_done;
  m->rebuild_busy = g->rebuild_busy;
  m->rebuild_exit = g->rebuild_exit;
  m->pgo_busy = g->pgo_busy;
  m->pgo_exit = g->pgo_exit;
  m->fmv_timing_busy = g->fmv_timing_busy;
  m->fmv_timing_done = g->fmv_timing_done;
  m->toolchain_present = g->toolchain_present ? 1 : 0;
  m->toolchain_ready_check = g->toolchain_ready_check;
  m->toolchain_ensure = g->toolchain_ensure;
}

void launcher_model_start_prepare_disc(LauncherModel* m) {
  if (!m || m->job_busy) return;
  if (!m->rom_path[0]) {
    kelvane_copy_text(m->setup_error, sizeof m->setup_error, "Select a disc image first.");
    return;
  }
  start_job(m, LAUNCHER_JOB_PREPARE, m->rom_path, "Preparing game files…", "Generating BIOS + game sources…");
}

// Takes no mutex and checks neither job_busy nor rom_path; both callers see to that. The null
// title lets a rebuild that follows a disc prepare keep the prepare title.
void launcher_model_begin_rebuild_locked(LauncherModel* m) {
  if (!m) return;
  start_job(m, LAUNCHER_JOB_REBUILD, m->rom_path, nullptr, text_or(m->rebuild_busy, "Building game…"));
}

// Meant to be called repeatedly from the interface thread while a job runs. The spinner grows by
// 0.02 a call, so it wraps after about 50 calls.
void launcher_model_poll_prepare_disc(LauncherModel* m) {
  if (!m || !m->job_busy) return;
  m->job_spinner += 0.02f;
  if (m->job_spinner > 1.0f) m->job_spinner = 0.0f;
  plat_mutex_lock(prep_lock());
  PrepJob& job = g_prep_job;
  // The record belongs to another model, or its result was already collected and model set to
  // null. Either way it is left alone.
  if (job.model != m) {
    plat_mutex_unlock(prep_lock());
    return;
  }
  const bool was_dirty = job.progress_dirty != 0;
  if (was_dirty) {
    if (job.progress >= 0.0f) m->job_progress = job.progress;
    if (job.progress_text[0]) kelvane_copy_text(m->job_status, sizeof m->job_status, job.progress_text);
    job.progress_dirty = 0;
  }
  if (!job.done) {
    plat_mutex_unlock(prep_lock());
    return;
  }
  // The result is copied out because the switch below may start a rebuild, which clears the record
  // while output and message are still needed.
  const int kind = job.kind, ok = job.ok;
  char output[512], message[640];
  kelvane_copy_text(output, sizeof output, job.output_path);
  kelvane_copy_text(message, sizeof message, job.message);
  job.model = nullptr;
  plat_mutex_unlock(prep_lock());

  // Cleared before the switch, not after: the rebuild started in the default branch sets it to 1
  // again, and a later reset would make the poll ignore that job.
  m->job_busy = 0;
  m->job_progress = -1.0f;
  switch (kind) {
    case LAUNCHER_JOB_REBUILD:
    case LAUNCHER_JOB_PGO:
    case LAUNCHER_JOB_FMV_TIMING:
      // Success needs a path as well as ok, since the path is what gets relaunched. A callback
      // that reports success with an empty path is handled as a failure.
      if (ok && output[0]) {
        // Filled before the sidecars are persisted, because they are also written beside the
        // program named here.
        kelvane_copy_text(m->relaunch_path, sizeof m->relaunch_path, output);
        launcher_model_bios_commit_switch(m);
        m->setup_return = 0;
        lm_persist_setup_sidecars(m);  // beside the new program too
        m->setup_done = 1;
        const char* done = kind == LAUNCHER_JOB_PGO          ? text_or(m->pgo_exit, "FMV optimize complete.")
                           : kind == LAUNCHER_JOB_FMV_TIMING ? text_or(m->fmv_timing_done, "FMV timing applied.")
                                                             : text_or(m->rebuild_exit, "Build complete.");
        kelvane_copy_text(m->job_status, sizeof m->job_status, done);
        m->setup_error[0] = 0;
        // The restart text replaces the one just set, so a host's own completion text stays
        // visible only when no restart follows.
        if (m->restart_after_build) {
          kelvane_copy_text(m->job_status, sizeof m->job_status,
                            kind == LAUNCHER_JOB_PGO          ? "FMV optimize complete — restarting…"
                            : kind == LAUNCHER_JOB_FMV_TIMING ? "FMV timing applied — restarting…"
                                                              : "Build complete — restarting…");
          m->exit_action = 3;
        }
      } else {
        launcher_model_bios_revert_switch(m);
        m->job_status[0] = 0;
        kelvane_copy_text(m->setup_error, sizeof m->setup_error,
                          text_or(message, kind == LAUNCHER_JOB_PGO          ? "FMV optimize failed."
                                           : kind == LAUNCHER_JOB_FMV_TIMING ? "FMV timing apply failed."
                                                                             : "Rebuild failed."));
        reopen_setup(m);
      }
      break;
    case LAUNCHER_JOB_TOOLCHAIN:
      m->job_title[0] = 0;
      // Clearing both update flags makes update_pending false, and a later update can be offered
      // again even if an earlier one was skipped.
      if (ok) {
        m->toolchain_ready = 1;
        m->toolchain_update_available = 0;
        m->toolchain_update_skipped = 0;
        m->setup_step = 1;
        m->setup_error[0] = 0;
        kelvane_copy_text(m->job_status, sizeof m->job_status, "Build tools ready — continue with BIOS and disc.");
      } else {
        m->job_status[0] = 0;
        kelvane_copy_text(m->setup_error, sizeof m->setup_error, text_or(message, "Toolchain install failed."));
      }
      break;
    // Import reports through mod_status and leaves setup_error and the setup screen alone, unlike
    // the other kinds.
    case LAUNCHER_JOB_MOD_IMPORT:
      m->job_title[0] = 0;
      m->job_status[0] = 0;
      kelvane_copy_text(m->mod_status, sizeof m->mod_status,
                        ok ? "Content imported. Changes apply on PLAY."
                           : text_or(message, "Content import failed; previous selection retained."));
      break;
    case LAUNCHER_JOB_BIOS_PREPARE:
      m->job_title[0] = 0;
      if (ok) {
        launcher_model_bios_commit_switch(m);
        launcher_model_refresh_bios_status(m);
        m->setup_error[0] = 0;
        kelvane_copy_text(m->job_status, sizeof m->job_status, text_or(m->bios_prepare_done, "BIOS ready."));
      } else {
        launcher_model_bios_revert_switch(m);
        m->job_status[0] = 0;
        kelvane_copy_text(m->setup_error, sizeof m->setup_error, text_or(message, "BIOS prepare failed."));
      }
      // Setup reopens after success too, since a prepared BIOS is one step of the setup and not
      // its end.
      reopen_setup(m);
      break;
    default:
      if (ok && output[0]) {
        launcher_model_set_rom(m, output);
        m->setup_error[0] = 0;
        // When a rebuild follows, the BIOS switch is neither committed nor reverted here. The
        // rebuild's own result decides: success commits it, failure reverts it.
        if (m->auto_rebuild && m->rebuild) {
          launcher_model_begin_rebuild_locked(m);
        } else {
          launcher_model_bios_commit_switch(m);
          m->setup_return = 0;
          m->setup_done = 1;
          kelvane_copy_text(m->job_status, sizeof m->job_status, text_or(m->generate_done, "Disc ready."));
        }
      } else {
        launcher_model_bios_revert_switch(m);
        m->job_status[0] = 0;
        kelvane_copy_text(m->setup_error, sizeof m->setup_error, text_or(message, "Disc prepare failed."));
        reopen_setup(m);
        // The disc is checked again: a refusal that stays marks the disc as
        // refused by the setup.
        const bool was_refused = m->disc_refused_by_setup != 0;
        bool checked = false;
        int before = m->disc_verdict;
        if (m->profile && m->profile->host_disc_verify) {
          before = m->disc_verdict;
          launcher_model_run_verify(m);
          checked = true;
        }
        // The flag needs a verdict of 3 now, plus either an earlier flag or a verdict that became
        // 3 in this check. Before 1, after 3 sets it; before 3, after 3 with no earlier flag
        // leaves it 0; any other verdict clears it.
        m->disc_refused_by_setup = m->disc_verdict == 3 && (was_refused || (checked && before != 3)) ? 1 : 0;
      }
      break;
  }
}

// Returns 1 on two calls for each new message, then 0. The first call copies the text and sets the
// hold to 1, the second counts it down to 0, the third returns 0. setup_error_shown must hold the
// whole message, or a cut copy would differ on each call and never settle.
int launcher_model_setup_error_reveal(LauncherModel* m) {
  if (!m) return 0;
  if (!m->setup_error[0]) {
    m->setup_error_shown[0] = 0;
    m->setup_error_hold = 0;
    return 0;
  }
  if (std::strcmp(m->setup_error, m->setup_error_shown) != 0) {
    kelvane_copy_text(m->setup_error_shown, sizeof m->setup_error_shown, m->setup_error);
    m->setup_error_hold = 1;
    return 1;
  }
  if (m->setup_error_hold > 0) {
    --m->setup_error_hold;
    return 1;
  }
  return 0;
}

void launcher_model_start_ensure_toolchain(LauncherModel* m) {
  if (!m || m->job_busy) return;
  if (!m->toolchain_present) {
    m->toolchain_ready = 1;
    m->setup_step = 1;
    return;
  }
  const bool pending = update_pending(m);
  // toolchain_ensure receives 2 for an update, 1 for a first download and 0 for an install from a
  // zip.
  const int mode = pending ? 2 : 1;
  // A pending update bypasses this shortcut even when tools are ready. Ready 1, available 1,
  // skipped 0 goes on to mode 2; once skipped is 1, the same state stops here. The host's ready
  // check is called only when readiness is not yet known.
  if ((!pending && m->toolchain_ready) ||
      (!m->toolchain_ready && !pending && m->toolchain_ready_check && m->toolchain_ready_check())) {
    m->toolchain_ready = 1;
    m->setup_step = 1;
    m->setup_error[0] = 0;
    kelvane_copy_text(m->job_status, sizeof m->job_status, "Using existing portable toolchain.");
    return;
  }
  if (!m->toolchain_ensure) {
    kelvane_copy_text(m->setup_error, sizeof m->setup_error, "Toolchain install is not available in this build.");
    return;
  }
  const char* title = pending ? "Updating build tools…" : "Installing build tools…";
  if (m->toolchain_download) {
    start_job(m, LAUNCHER_JOB_TOOLCHAIN, "", title,
              pending ? "Downloading toolchain update…" : "Downloading portable cmake/clang…", mode);
  } else if (!m->toolchain_zip_path[0]) {
    kelvane_copy_text(m->setup_error, sizeof m->setup_error,
                      "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
  } else {
    start_job(m, LAUNCHER_JOB_TOOLCHAIN, "", title, "Installing toolchain from zip…", 0, m->toolchain_zip_path);
  }
}

// Requires a ready toolchain, so a first install cannot be skipped this way. Setting the flag
// turns update_pending false, which lets the step pass with the tools already there.
void launcher_model_skip_toolchain_update(LauncherModel* m) {
  if (!m || !m->toolchain_present || !m->toolchain_ready || !m->toolchain_update_available) return;
  m->toolchain_update_skipped = 1;
  m->setup_step = 1;
  kelvane_copy_text(m->job_status, sizeof m->job_status, "Keeping current toolchain — continue with BIOS and disc.");
  m->setup_error[0] = 0;
}

// True does not mean the tools are ready. It also covers the case where
// launcher_model_start_ensure_toolchain has a source to install from: the download option or a
// chosen zip.
bool launcher_model_can_advance_toolchain(const LauncherModel* m) {
  if (!m || !m->toolchain_present) return true;
  if (m->job_busy) return false;
  if (!update_pending(m) && m->toolchain_ready) return true;
  return m->toolchain_download || m->toolchain_zip_path[0];
}

void launcher_model_start_rebuild(LauncherModel* m) {
  if (!m || m->job_busy || !m->rebuild) return;
  if (!m->rom_path[0]) {
    kelvane_copy_text(m->setup_error, sizeof m->setup_error, "Select a ROM before rebuilding.");
    return;
  }
  // The rebuild passes no title, so an older job's title would otherwise stay on screen.
  m->job_title[0] = 0;
  launcher_model_begin_rebuild_locked(m);
}

void launcher_model_request_pgo_optimize(LauncherModel* m) {
  if (m && !m->job_busy && m->pgo) m->pgo_confirm_open = 1;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
  if (m) m->pgo_confirm_open = 0;
}

// Checks again what the request checked, since a job may have begun while the question was open.
// The question closes even when no disc is selected, so the user has to ask again after choosing
// one.
void launcher_model_pgo_confirm_accept(LauncherModel* m) {
  if (!m || m->job_busy || !m->pgo) return;
  m->pgo_confirm_open = 0;
  if (!m->rom_path[0]) {
    kelvane_copy_text(m->setup_error, sizeof m->setup_error, "Select a disc image before optimizing FMV.");
    return;
  }
  start_job(m, LAUNCHER_JOB_PGO, m->rom_path, "Optimize FMV Playback",
            text_or(m->pgo_busy, "Optimizing FMV (instrument → train → rebuild)…"));
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
  if (m && !m->job_busy && m->fmv_timing) m->fmv_confirm_open = 1;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
  if (m) m->fmv_confirm_open = 0;
}

// The job's output path is handled by the poll like a rebuild's: it names the program to relaunch.
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
  if (!m || m->job_busy || !m->fmv_timing) return;
  m->fmv_confirm_open = 0;
  if (!m->rom_path[0]) {
    kelvane_copy_text(m->setup_error, sizeof m->setup_error, "Select a disc image before applying FMV timing.");
    return;
  }
  start_job(m, LAUNCHER_JOB_FMV_TIMING, m->rom_path, "Apply FMV Timing Opt",
            text_or(m->fmv_timing_busy, "Regenerating sources and rebuilding…"));
}

// Fills the record and marks the model busy but starts no thread.
// launcher_model_start_pending_mod_import must follow; until then the poll finds done at 0 and
// job_busy keeps other jobs out.
void launcher_model_import_mod_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                                        const char* resource_id, const char* source_path) {
  if (!m || m->job_busy || !m->mod_import) return;
  const char* image = m->patched_rom_path[0] ? m->patched_rom_path : m->rom_path;
  if (!image[0]) {
    kelvane_copy_text(m->mod_status, sizeof m->mod_status, "Select your game image before importing content.");
    return;
  }
  // Over-long texts are refused, not cut, because a shortened id or path would name something
  // else. The limits match the arrays in PrepJob with their terminator: an id of 95 characters
  // fits, one of 96 does not. The null test in fits must come before *source_path is read.
  auto fits = [](const char* text, size_t limit) { return text && std::strlen(text) < limit; };
  if (!fits(package_id, 96) || !fits(feature_id, 96) || !fits(resource_id, 96) || !fits(source_path, 1024) ||
      !*source_path || !fits(image, 512)) {
    kelvane_copy_text(m->mod_status, sizeof m->mod_status, "The selected resource path is too long or invalid.");
    return;
  }
  if (g_prep_thread) {  // the previous worker has set done; let it finish returning
    plat_thread_join(g_prep_thread);
    g_prep_thread = nullptr;
  }
  std::memset(&g_prep_job, 0, sizeof g_prep_job);
  g_prep_job.kind = LAUNCHER_JOB_MOD_IMPORT;
  g_prep_job.model = m;
  g_prep_job.progress = -1.0f;
  kelvane_copy_text(g_prep_job.input_path, sizeof g_prep_job.input_path, image);
  kelvane_copy_text(g_prep_job.source_path, sizeof g_prep_job.source_path, source_path);
  kelvane_copy_text(g_prep_job.package_id, sizeof g_prep_job.package_id, package_id);
  kelvane_copy_text(g_prep_job.feature_id, sizeof g_prep_job.feature_id, feature_id);
  kelvane_copy_text(g_prep_job.resource_id, sizeof g_prep_job.resource_id, resource_id);
  m->job_spinner = 0.0f;
  m->job_progress = -1.0f;
  kelvane_copy_text(m->job_title, sizeof m->job_title, "Importing game content");
  m->job_busy = 1;
  kelvane_copy_text(m->job_status, sizeof m->job_status, "Checking your files and preparing content...");
  m->setup_error[0] = 0;
  g_prep_job.start_pending = 1;
}

void launcher_model_start_pending_mod_import(LauncherModel* m) {
  // start_pending is cleared at once, so calling this on each frame creates one thread per import.
  // Jobs begun by launcher_model_start_job never set it and pass through untouched.
  if (!m || !m->job_busy || g_prep_job.model != m || !g_prep_job.start_pending) return;
  g_prep_job.start_pending = 0;
  m->setup_error_shown[0] = 0;
  m->setup_error_hold = 0;
  prep_lock();
  g_prep_thread = plat_thread_create(prep_thread_main, &g_prep_job, "launcher-job");
  if (!g_prep_thread) {
    m->job_busy = 0;
    kelvane_copy_text(m->setup_error, sizeof m->setup_error, "Failed to start prepare thread.");
    m->job_status[0] = 0;
    kelvane_copy_text(m->mod_status, sizeof m->mod_status, "Failed to start prepare thread.");
  }
}

// Waits for the worker to return; there is no way to cancel it. Call it before the model goes
// away, because the worker reads its callbacks from there. The result is not applied here, so a
// later poll can still collect it.
void launcher_job_join(void) {
  if (g_prep_thread) plat_thread_join(g_prep_thread);
  g_prep_thread = nullptr;
}
