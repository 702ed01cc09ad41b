// Autocapture: once per host frame it looks at how much code ran in the
// interpreter and, when enough did, writes a whole-RAM capture on a thread of
// its own and asks the code provider to compile it. A request for the same
// capture while no new native function was registered since is futile: the
// pause before the next capture doubles, up to 64 times.
#include <atomic>
#include <cstdint>

#include "core/interpreter.h"
#include "core/memory.h"
#include "disc/cdrom.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "psx_core_seams.h"
#include "psx_debug.h"

namespace {

int s_enabled = 0;
// 0 idle, 1 the writer is running, 2 it has finished but is not yet joined. The writer stores only
// the 2; all other changes are made by the functions below. While the state is 1, s_job belongs to
// the writer.
std::atomic<int> s_write_state{0};
CaptureSnapshot* s_job = nullptr;
uint64_t s_job_retry_frame = 0;
uint32_t s_job_retries = 0;
PlatThread* s_thread = nullptr;
// Index into kNames of the point where the last tick stopped, for diagnosis only.
int s_gate = 0;
uint64_t s_last_check = 0, s_last_check_ms = 0, s_last_sample_ms = 0;
uint64_t s_last_disp = 0, s_last_delta = 0, s_last_insns = 0, s_last_insns_delta = 0;
uint64_t s_next_ok = 0, s_next_ok_ms = 0;
// Signature of a written capture still to be requested from the provider; 0 means none is waiting.
uint64_t s_sig_pending = 0, s_provider_retry_frame = 0;
uint32_t s_provider_attempts = 0;
uint64_t s_sig_at_req = 0;
int s_reg_at_req = -1;
uint32_t s_backoff = 1, s_futile = 0, s_triggers = 0;
uint64_t (*s_frame_clock)(void) = nullptr;
uint64_t (*s_ms_clock)(void) = nullptr;

uint64_t frame_now() { return s_frame_clock ? s_frame_clock() : s_frame_count; }
uint64_t ms_now() { return s_ms_clock ? s_ms_clock() : plat_mono_ms(); }

// D(n): 6 frames per failed attempt, at most 60.
uint64_t retry_delay(uint32_t n) {
  if (n == 0) return 6;
  const uint64_t d = 6ull * n;
  return d > 60 ? 60 : d;
}

// The outcome stays in the snapshot. The state is stored last, so a tick that sees 2 finds the
// result complete.
void writer_main(void*) {
  write_and_commit_snapshot(s_job, "autocap");
  s_write_state = 2;
}

bool start_writer() {
  // Set before the thread exists: set afterwards, it could overwrite the 2 of a writer that had
  // already finished, and the job would never be collected.
  s_write_state = 1;
  s_thread = plat_thread_create(writer_main, nullptr, "overlay-capture-write");
  if (!s_thread) s_write_state = 0;
  return s_thread != nullptr;
}

// Ends in one of three ways: dropped as futile, accepted, or refused and tried again after
// retry_delay. A busy provider leaves the signature waiting without counting an attempt.
void provider_request(uint64_t f) {
  if (s_sig_pending == 0 || f < s_provider_retry_frame) return;
  const CodeProvider* p = code_provider_active();
  if (p && p->busy && p->busy()) return;
  const int c = overlay_loader_registered_count();
  if (s_sig_pending == s_sig_at_req && c == s_reg_at_req) {
    s_futile++;
    // The first futile request takes the factor from 1 to 2, a pause of 600 frames or 10 s; at the
    // cap of 64 it is 19200 frames or 320 s. Only an accepted request sets it back to 1.
    if (s_backoff <= 63) s_backoff *= 2;
    s_next_ok = f + uint64_t(s_backoff) * 300;
    s_next_ok_ms = ms_now() + uint64_t(s_backoff) * 5000;
    s_sig_pending = 0;
    s_provider_retry_frame = 0;
    s_provider_attempts = 0;
    return;
  }
  if (p && p->request && p->request()) {
    s_triggers++;
    s_backoff = 1;
    s_sig_at_req = s_sig_pending;
    // The count is the one taken before the request, so functions registered as a result of it
    // make the next comparison differ.
    s_reg_at_req = c;
    s_sig_pending = 0;
    s_provider_retry_frame = 0;
    s_provider_attempts = 0;
    return;
  }
  s_provider_attempts++;
  s_provider_retry_frame = f + retry_delay(s_provider_attempts);
}

}  // namespace

extern "C" {

// Advances one stage per call, oldest work first: collect the writer, restart a failed write,
// serve a waiting request, and only then consider a new capture. So at most one capture is under
// way.
void overlay_autocapture_tick(void) {
  const uint64_t f = frame_now();
  if (s_write_state.load() == 2) {
    s_gate = 1;
    if (s_thread) plat_thread_join(s_thread);
    s_thread = nullptr;
    s_write_state = 0;
    if (!s_job) return;
    // A zero result means the write failed. The snapshot is kept and written again later, after 6
    // frames at first.
    if (capture_snapshot_result(s_job) == 0) {
      s_job_retries++;
      s_job_retry_frame = f + retry_delay(s_job_retries);
      return;
    }
    s_provider_retry_frame = f;
    s_sig_pending = capture_snapshot_result(s_job);
    s_provider_attempts = 0;
    // The signature has been copied out, so the snapshot can be freed whether or not the provider
    // accepts now.
    provider_request(f);
    capture_snapshot_free(s_job);
    s_job = nullptr;
    return;
  }
  if (s_job) {
    s_gate = 2;
    if (s_write_state.load() != 0 || f < s_job_retry_frame) return;
    if (!start_writer()) {
      s_job_retries++;
      s_job_retry_frame = f + retry_delay(s_job_retries);
    }
    return;
  }
  if (s_sig_pending) {
    s_gate = 3;
    provider_request(f);
    return;
  }
  if (!s_enabled || !overlay_capture_active()) {
    s_gate = 4;
    return;
  }
  if (s_write_state.load() != 0) {
    s_gate = 5;
    return;
  }
  const uint64_t ms = ms_now();
  // A sample is due as soon as either 120 frames or 2 s have passed, so slow frames do not delay
  // it.
  if (s_last_sample_ms != 0 && f - s_last_check < 120 && ms - s_last_check_ms < 2000) {
    s_gate = 6;
    return;
  }
  s_last_check = f;
  s_last_check_ms = s_last_sample_ms = ms;
  s_gate = 0;
  s_last_delta = g_dirty_window_dispatches - s_last_disp;
  s_last_insns_delta = g_dirty_ram_insns_run - s_last_insns;
  s_last_disp = g_dirty_window_dispatches;
  s_last_insns = g_dirty_ram_insns_run;
  // Either measure is enough: 128 dispatches with few instructions go on, 127 with 99999 do not.
  // The baselines have already moved, so activity seen in a sample that stops here is not added to
  // the next.
  if (s_last_delta < 128 && s_last_insns_delta < 100000) return;
  if (cdrom_load_in_progress()) return;
  const CodeProvider* p = code_provider_active();
  if (p && p->busy && p->busy()) return;
  // The pause ends with whichever clock reaches its mark first.
  if (f < s_next_ok && ms < s_next_ok_ms) return;
  s_next_ok = f + 300;
  s_next_ok_ms = ms + 5000;
  CaptureSnapshot* snap = capture_snapshot_create(0, g_psx_ram_size);
  if (!snap) return;
  s_job = snap;
  s_job_retries = 0;
  s_job_retry_frame = 0;
  if (start_writer()) {
    // The next capture holds only code executed after this one.
    capture_clear_all_marks();
  } else {
    s_job = nullptr;
    capture_snapshot_free(snap);
  }
}

void overlay_autocapture_set_enabled(int on) { s_enabled = on ? 1 : 0; }

// Blocks until a running writer is done. A snapshot whose write failed is offered to the queue,
// which owns it on success; otherwise it is freed here. A written one is freed without a provider
// request.
void overlay_autocapture_shutdown(void) {
  if (s_write_state.load() != 0) {
    if (s_thread) plat_thread_join(s_thread);
    s_thread = nullptr;
    if (s_job && capture_snapshot_result(s_job) == 0) {
      if (!overlay_capture_enqueue_owned(s_job)) capture_snapshot_free(s_job);
    } else {
      capture_snapshot_free(s_job);
    }
    s_job = nullptr;
    s_write_state = 0;
  } else if (s_job) {
    // A failed write waiting for its retry goes to the preserve queue.
    if (!overlay_capture_enqueue_owned(s_job)) capture_snapshot_free(s_job);
    s_job = nullptr;
  }
}

void overlay_autocapture_get_status(uint32_t* enabled, uint32_t* triggers, uint64_t* last_delta) {
  if (enabled) *enabled = uint32_t(s_enabled);
  if (triggers) *triggers = s_triggers;
  if (last_delta) *last_delta = s_last_delta;
}

void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futile) {
  if (backoff) *backoff = s_backoff;
  if (futile) *futile = s_futile;
}

void overlay_autocapture_get_gates(int* capture_active, int* write_state, int* write_job_pending,
                                   uint32_t* write_job_attempts, int* provider_pending, uint32_t* provider_attempts) {
  if (capture_active) *capture_active = overlay_capture_active();
  if (write_state) *write_state = s_write_state.load();
  if (write_job_pending) *write_job_pending = s_job ? 1 : 0;
  if (write_job_attempts) *write_job_attempts = s_job ? s_job_retries : 0;
  if (provider_pending) *provider_pending = s_sig_pending ? 1 : 0;
  if (provider_attempts) *provider_attempts = s_provider_attempts;
}

uint64_t overlay_autocapture_last_insns_delta(void) { return s_last_insns_delta; }

const char* overlay_autocapture_gate_name(void) {
  static const char* kNames[] = {"none", "write-join", "write-retry", "provider-pending", "disabled", "write-busy",
                                 "interval"};
  return s_gate >= 0 && s_gate <= 6 ? kNames[s_gate] : "none";
}

uint64_t overlay_autocapture_ms_since_sample(void) {
  if (s_last_sample_ms == 0) return 0;
  const uint64_t now = ms_now();
  return now > s_last_sample_ms ? now - s_last_sample_ms : 0;
}

void overlay_autocapture_set_clocks(uint64_t (*frame)(void), uint64_t (*now_ms)(void)) {
  s_frame_clock = frame;
  s_ms_clock = now_ms;
}

void overlay_autocapture_reset(void) {
  overlay_autocapture_shutdown();
  s_enabled = 0;
  s_gate = 0;
  s_last_check = s_last_check_ms = s_last_sample_ms = 0;
  // The counters run on across a reset, so their present values become the baseline; zero would
  // make the first sample count everything since the start.
  s_last_disp = g_dirty_window_dispatches;
  s_last_insns = g_dirty_ram_insns_run;
  s_last_delta = s_last_insns_delta = 0;
  s_next_ok = s_next_ok_ms = 0;
  s_sig_pending = s_provider_retry_frame = 0;
  s_provider_attempts = 0;
  s_sig_at_req = 0;
  s_reg_at_req = -1;
  s_backoff = 1;
  s_futile = s_triggers = 0;
}

}  // extern "C"
