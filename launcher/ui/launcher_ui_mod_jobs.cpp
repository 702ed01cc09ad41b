// Mod preparation and commit jobs (see the header).
#include "launcher/ui/launcher_ui_mod_jobs.h"

#include <imgui.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "launcher/launcher_model_bios.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_report.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_mods.h"

// Carries a mod commit from request to result. With a job set here, mod_jobs_play or an idle
// mod_jobs_poll arms it, mod_jobs_frame_end starts its worker thread, and a later mod_jobs_poll
// joins the thread and turns the outcome into an exit action or a message on the Mods view. While
// this is null, play commits on the calling thread and the other steps do nothing.
LauncherModPreparation* s_launch_commit = nullptr;

namespace {

constexpr const char* kFailed = "The mod operation failed.";

// Copies at most size - 1 bytes, never ending inside a UTF-8 sequence.
void copy_text(char* out, size_t size, const char* text) {
  if (!out || !size) return;
  if (!text) text = "";
  size_t n = std::strlen(text);
  // Too long a text is cut at size - 1, then moved back while the cut falls on a continuation
  // byte. With size 4, "ab" plus a two-byte letter is cut at 3, inside the letter, and ends as
  // "ab".
  if (n >= size) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// The provider's reason, or the general failure text.
const char* provider_reason(const char* (*error)(void*), void* ctx) {
  const char* why = error ? error(ctx) : nullptr;
  return why && *why ? why : kFailed;
}

// The view is held both in the model and in the UI state; both are set so that they agree on the
// Mods view.
void show_failure(LauncherUiModel* ui, const char* text) {
  mod_show_refusal(&ui->jobs, text);
  launcher_model_set_view(&ui->jobs, 4);
  ui->view = 4;
}

void proceed(LauncherUiModel* ui) {
  ui->jobs.mod_status[0] = '\0';
  ui->exit_action = 1;
}

}  // namespace

// Destroying a joinable std::thread ends the program, so it is joined first. Only a progress
// commit can notice the cancel request; a plain commit is waited for until it returns.
LauncherModCommitJob::~LauncherModCommitJob() {
  if (progress_commit) cancel_requested = 1;
  if (thread.joinable()) thread.join();
}

// Called by the provider during a progress commit on the worker thread. The lock pairs with the
// one in draw_mod_job_progress, and a return of 0 asks the provider to stop.
int LauncherModCommitJob::report(void* user, float fraction, const char* text) {
  auto* job = static_cast<LauncherModCommitJob*>(user);
  if (!job || job->cancel_requested) return 0;
  std::lock_guard<std::mutex> lock(job->mutex);
  // NaN fails both comparisons and so also becomes -1.
  job->fraction = fraction >= 0.0f && fraction <= 1.0f ? fraction : -1.0f;
  copy_text(job->progress_text, sizeof job->progress_text, text);
  // Asked again, so a cancel that arrived while the text was copied takes effect with this call.
  return job->cancel_requested ? 0 : 1;
}

// Needs a non-null provider and no worker still using the job. The callbacks and the disc path are
// copied into the job, so the worker reads its own fields and not the caller's path buffer.
bool LauncherModCommitJob::arm(const KelvaneLauncherCModProvider* p, const char* disc) {
  commit = p->commit;
  progress_commit = p->commit_with_progress;
  provider_error = p->error;
  user = p->context;
  cancel_requested = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    fraction = -1.0f;
    progress_text[0] = '\0';
  }
  error[0] = '\0';
  succeeded = 0;
  done = 0;
  try {
    path = disc ? disc : "";
  } catch (const std::exception& e) {
    copy_text(error, sizeof error, *e.what() ? e.what() : kFailed);
    return false;
  }
  // Set last, so a failed path copy leaves the job unarmed. running already blocks a second launch
  // and shows the progress window, while start_pending holds back the thread until
  // mod_jobs_frame_end.
  running = 1;
  start_pending = 1;
  return true;
}

void LauncherModCommitJob::run() {
  // An exception leaving a thread's function would end the program, so each one becomes a failed
  // result with a text.
  try {
    const int r = progress_commit ? progress_commit(user, path.c_str(), &report, this) : commit(user, path.c_str());
    succeeded = r != 0;
    if (!succeeded) copy_text(error, sizeof error, provider_reason(provider_error, user));
  } catch (const std::exception& e) {
    succeeded = 0;
    copy_text(error, sizeof error, *e.what() ? e.what() : kFailed);
  } catch (...) {
    succeeded = 0;
    copy_text(error, sizeof error, "The mod operation raised an exception.");
  }
  // Set after the result and the error text, because mod_jobs_poll takes it as the sign that both
  // are complete.
  done = 1;
}

void LauncherModCommitJob::start() {
  // Assigning over a joinable std::thread ends the program, so a former worker is joined first.
  if (thread.joinable()) thread.join();
  thread = std::thread([this] { run(); });
}

// Records the provider, disc and revision that mod_jobs_poll compares to avoid asking twice. The
// path is copied first; if that fails, the former provider and revision stay.
bool LauncherModPreparation::observe(const KelvaneLauncherCModProvider* p, const char* disc, uint64_t rev) {
  try {
    observed_path = disc ? disc : "";
  } catch (const std::exception& e) {
    copy_text(preparation_error, sizeof preparation_error, *e.what() ? e.what() : kFailed);
    return false;
  }
  provider = p;
  revision = rev;
  observing = 1;
  exception = 0;
  return true;
}

namespace {

// What a preparation callback threw, into the job's preparation error.
void note_callback_exception(LauncherModPreparation* job, std::exception_ptr e) {
  const char* text = "The mod preparation callback raised an exception.";
  std::string what;
  try {
    // Rethrown to tell a std::exception, whose text is used, from anything else, which keeps the
    // general text. The exception flag then stops mod_jobs_poll from retrying with the same
    // provider and disc.
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = *ex.what() ? ex.what() : kFailed;
    text = what.c_str();
  } catch (...) {
  }
  copy_text(job->preparation_error, sizeof job->preparation_error, text);
  job->exception = 1;
}

}  // namespace

// Returns 1 when the provider has nothing left to commit, 2 when the job was armed and 3 on
// failure. The provider answers 1 for ready and 0 for work to do; any other answer is a failure
// with its reason.
int LauncherModPreparation::request(const KelvaneLauncherCModProvider* p, const char* disc, bool for_launch) {
  preparation_error[0] = '\0';
  if (!p || !p->prepare_request) return 3;
  try {
    const int r = p->prepare_request(p->context, disc ? disc : "", nullptr, 0);
    if (r == 1) return 1;
    if (r != 0) {
      copy_text(preparation_error, sizeof preparation_error, provider_reason(p->error, p->context));
      return 3;
    }
  } catch (...) {
    note_callback_exception(this, std::current_exception());
    return 3;
  }
  launch = for_launch;
  if (running || !p->commit) return 3;
  if (!arm(p, disc)) {
    copy_text(preparation_error, sizeof preparation_error, error);
    return 3;
  }
  return 2;
}

// A provider without a revision callback counts as revision 0 and succeeds; only an exception
// gives false.
bool LauncherModPreparation::read_revision(const KelvaneLauncherCModProvider* p, uint64_t* out) {
  try {
    const uint64_t r = p && p->prepare_revision ? p->prepare_revision(p->context) : 0;
    if (out) *out = r;
    return true;
  } catch (...) {
    note_callback_exception(this, std::current_exception());
    return false;
  }
}

namespace {

// The provider's commit on the calling thread: false with the reason in
// `why`. The provider is outside code: what it throws is reported, never
// let through the frame.
bool sync_commit(const KelvaneLauncherCModProvider* p, const char* disc, char* why, size_t size) {
  try {
    if (p->commit(p->context, disc ? disc : "")) return true;
    copy_text(why, size, provider_reason(p->error, p->context));
  } catch (...) {
    copy_text(why, size, "The mod operation raised an exception.");
  }
  return false;
}

}  // namespace

// The mods are committed before the BIOS status is refreshed, and a failed commit ends the launch
// there. Where no BIOS applies or no verifier is set, the launch goes ahead; otherwise a bad
// status is copied to mod_status as the reason.
bool mod_commit_launch(LauncherModel* m) {
  if (!m) return false;
  const KelvaneLauncherCModProvider* p = m->mods;
  if (p && p->commit && !sync_commit(p, launcher_model_effective_rom_path(m), m->mod_status, sizeof m->mod_status))
    return false;
  m->mod_status[0] = '\0';
  if (!launcher_model_bios_applies(m)) return true;
  if (!m->bios_verify && !m->bios_verify_ex) return true;
  launcher_model_refresh_bios_status(m);
  if (!m->bios_ok) copy_text(m->mod_status, sizeof m->mod_status, m->bios_status);
  return m->bios_ok != 0;
}

namespace {

// The failure of a preparation step: its reason (else the job's error) in
// mod_status, and the Mods view.
void report_preparation(LauncherUiModel* ui, LauncherModPreparation* job) {
  show_failure(ui, job->preparation_error[0] ? job->preparation_error : job->error);
}

}  // namespace

// Returns 1 when the launch may go on now, 2 when a job was armed and mod_jobs_poll will deliver
// the result, and 0 when it was refused or a job is already running.
int mod_jobs_play(LauncherUiModel* ui) {
  if (!ui) return 0;
  LauncherModel* m = &ui->jobs;
  LauncherModPreparation* job = s_launch_commit;
  if (!job) {
    if (mod_commit_launch(m)) {
      proceed(ui);
      return 1;
    }
    // The text is copied first, because mod_show_refusal is given the same model that holds it.
    show_failure(ui, std::string(m->mod_status).c_str());
    return 0;
  }
  if (job->running) return 0;
  job->exception = 0;
  job->preparation_error[0] = '\0';
  const KelvaneLauncherCModProvider* p = m->mods;
  if (!p || !p->commit) {
    proceed(ui);
    return 1;
  }
  const char* disc = launcher_model_effective_rom_path(m);
  if (!disc) disc = "";
  // With preparation turned off, the commit runs on this thread and its result is known at once.
  if (p->prepare_enabled == 0) {
    if (sync_commit(p, disc, job->preparation_error, sizeof job->preparation_error)) {
      proceed(ui);
      return 1;
    }
    report_preparation(ui, job);
    return 0;
  }
  if (p->prepare_request && p->prepare_revision) {
    uint64_t rev = 0;
    // Starts as failure, so an exception while reading the revision or a failed observe ends in
    // report_preparation without a request.
    int r = 3;
    if (job->read_revision(p, &rev) && job->observe(p, disc, rev)) r = job->request(p, disc, true);
    if (r == 1) {
      proceed(ui);
      return 1;
    }
    if (r == 2) return 2;
    report_preparation(ui, job);
    return 0;
  }
  // A provider without the preparation callbacks has its commit armed directly, with no revision
  // recorded.
  job->launch = 1;
  if (!job->arm(p, disc)) {
    report_preparation(ui, job);
    return 0;
  }
  return 2;
}

void mod_jobs_poll(LauncherUiModel* ui, bool idle) {
  LauncherModPreparation* job = s_launch_commit;
  if (!ui || !job) return;
  LauncherModel* m = &ui->jobs;
  if (job->running) {
    if (job->start_pending || !job->done) return;
    // done is set at the end of run, so this join is short. After it the worker's result and error
    // can be read from this thread.
    if (job->thread.joinable()) job->thread.join();
    job->running = 0;
    // A requested close outranks the outcome: neither a failure nor a launch follows.
    if (job->close_requested) {
      ui->exit_action = 2;
      return;
    }
    // A cancelled job counts as failed even if the commit still succeeded, so it never leads to a
    // launch.
    const bool cancelled = job->cancel_requested != 0;
    if (cancelled) copy_text(job->preparation_error, sizeof job->preparation_error, "Preparation canceled.");
    if (cancelled || !job->succeeded) {
      report_preparation(ui, job);
      if (job->launch) launcher_model_launch_finish(m, false);
      return;
    }
    m->mod_status[0] = '\0';
    // A background preparation ends quietly; only a job armed by play goes on to the launch.
    if (job->launch) ui->exit_action = 1;
    return;
  }
  // Background preparation: only between interactions, for a provider that
  // offers it, once per provider, disc and revision.
  const KelvaneLauncherCModProvider* p = m->mods;
  if (!idle || !p || !p->prepare_enabled || !p->commit || !p->prepare_request || !p->prepare_revision) return;
  const char* disc = launcher_model_effective_rom_path(m);
  if (!disc || !*disc) return;
  // After an exception the same provider and disc are left alone, whatever the revision. Pressing
  // play clears the flag, and another disc is tried at once.
  if (job->exception && job->provider == p && job->observed_path == disc) return;
  uint64_t rev = 0;
  if (!job->read_revision(p, &rev)) {
    // observe clears the exception flag and may overwrite the error text, so the text is saved
    // before it and both are set again after it.
    const std::string why = job->preparation_error;
    job->observe(p, disc, 0);
    job->exception = 1;
    copy_text(job->preparation_error, sizeof job->preparation_error, why.c_str());
    report_preparation(ui, job);
    return;
  }
  // The observation is recorded before the request, so a refused request is not repeated every
  // idle pass, only once the provider, disc or revision changes.
  if (job->observing && job->provider == p && job->observed_path == disc && job->revision == rev) return;
  if (!job->observe(p, disc, rev)) {
    report_preparation(ui, job);
    return;
  }
  const int r = job->request(p, disc, false);
  if (r == 1)
    m->mod_status[0] = '\0';
  else if (r == 3)
    report_preparation(ui, job);
}

void mod_jobs_frame_end() {
  LauncherModPreparation* job = s_launch_commit;
  if (!job || !job->start_pending) return;
  // mod_jobs_poll ignores the job while this is set, so it must be cleared for the result to be
  // collected.
  job->start_pending = 0;
  job->start();
}

bool draw_mod_job_progress(const LauncherTheme& t) {
  LauncherModPreparation* job = s_launch_commit;
  if (!job || !job->running) return false;
  float fraction;
  char text[1024];
  {
    // Both values are copied under the lock and drawn after it, so the worker's report waits only
    // briefly. progress_text must hold at least the 1024 bytes copied.
    std::lock_guard<std::mutex> lock(job->mutex);
    fraction = job->fraction;
    std::memcpy(text, job->progress_text, sizeof text);
  }
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(460, 0));
  ImGui::Begin("##mod_job", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted(job->launch ? "Preparing mods for launch" : "Preparing mods");
  // arm and report use -1 for an unknown fraction.
  if (fraction >= 0.0f) {
    ImGui::ProgressBar(fraction, ImVec2(-1, 0));
  } else {
    // Without a fraction the bar sweeps.
    const float phase = static_cast<float>(std::fmod(ImGui::GetTime(), 1.0));
    ImGui::ProgressBar(phase, ImVec2(-1, 0), "");
  }
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(t.text_muted.r, t.text_muted.g, t.text_muted.b, t.text_muted.a));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
  // A plain commit cannot be stopped: cancel only with a progress commit.
  if (job->progress_commit) {
    // After a click the button stays grey until the worker returns; the request takes effect at
    // the provider's next report.
    ImGui::BeginDisabled(job->cancel_requested != 0);
    if (ImGui::Button("Cancel", ImVec2(100, 30))) job->cancel_requested = 1;
    ImGui::EndDisabled();
  }
  ImGui::End();
  return true;
}
