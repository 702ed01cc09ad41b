// The drivers of render passes: a stereo or local pair rendered from one
// checkpoint (and possibly shed), a prepared local pair committed later, a
// captured RGBA pair, a netplay local view; the status queries; the calls a
// pass callback may make while its span runs.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/frame_trace.h"
#include "base/log.h"
#include "config/env_switches.h"
#include "core/latency.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "render_pass_internal.h"
#include "vulkan/render_pass.h"

using namespace tav_rp;

namespace {

// PSX_STEREO_SHED_BUDGET_MS, read once per process: strictly between 0 and
// 1000 ms, else none (0).
double env_budget_ms() {
  static int read = 0;
  static double v = 0.0;
  if (!read) {
    read = 1;
    if (const char* s = psx_env_value(PSX_ENV_STEREO_SHED_BUDGET_MS)) {
      const double d = std::strtod(s, nullptr);
      // Text that isn't a number parses as 0 and NaN fails both comparisons, so either leaves v at
      // 0, which render_pair takes as no override.
      if (d > 0.0 && d < 1000.0) v = d;
    }
  }
  return v;
}

bool in_pass() { return pass_in_progress(); }

// Carries the eye number past a draw signature that has no room for it. It lives on render_pair's
// stack, so it is valid only while that eye's transaction runs.
struct EyeCall {
  int (*draw)(CPUState*, void*, uint32_t);
  void* user;
  uint32_t eye;
};

int eye_trampoline(CPUState* cpu, void* user, uint32_t argument) {
  const EyeCall* c = static_cast<const EyeCall*>(user);
  StereoEyeRequest rq = {c->draw, c->user, c->eye};
  return stereo_eye_draw(cpu, &rq, argument);
}

// Coordinates are in the 1024 by 512 VRAM, and a rectangle may end exactly on the edge: x 704 with
// w 320 gives 1024 and passes, x 705 does not.
bool rect_inside(const RenderPassRequest* req) {
  return static_cast<uint32_t>(req->x) + req->w <= 1024u && static_cast<uint32_t>(req->y) + req->h <= 512u;
}

void trace_stage(unsigned stage, uint64_t t0) { psx_frame_trace_add(stage, us_between(t0, ticks())); }

// Draws both eyes from one guest checkpoint, then publishes them, or parks them when prepare is
// set. Returns 1 only if that last step succeeded; a refused, shed or failed pair returns 0 and
// leaves the reason or the counters in the stereo stats. A local pair differs in its transaction
// kind and in never being shed.
int render_pair(CPUState* cpu, const RenderPassRequest* req, int (*draw)(CPUState*, void*, uint32_t), void* user,
                int local, int prepare, uint64_t* ticket_out) {
  DriverState& d = drv();
  RenderStereoStats& s = d.stereo;
  const RenderPassStats& rp = *render_pass_stats_record();
  s.attempts++;
  s.last_eye = -1;
  // The null tests come first because the later terms read through req. The argument is the frame
  // period in vblanks, 1 to 8, and scales the budget below.
  if (!req || !draw || !cpu || req->size < 16 || req->w == 0 || req->h == 0 || req->argument < 1 ||
      req->argument > 8 || !rect_inside(req)) {
    s.refused++;
    s.last_failure = "arguments";
    return 0;
  }
  if (transaction_status(local ? RENDER_PASS_KIND_LOCAL_PAIR : RENDER_PASS_KIND_STEREO)) {
    s.refused++;
    s.last_failure = "status";
    return 0;
  }
  const bool traced = psx_frame_trace_enabled() && !prepare;
  // Non-zero when this call opened the trace record. Each exit below commits only in that case, so
  // a record opened elsewhere is left to whoever opened it.
  int opened = 0;
  const uint64_t now = mono_ms();
  if (traced) {
    opened = psx_frame_trace_open();
    // Stage 0 receives the gap since the previous traced attempt, in microseconds. The first
    // attempt has no predecessor and adds nothing.
    if (d.have_prev_traced) psx_frame_trace_add(0, (now - d.prev_traced_ms) * 1000);
    d.prev_traced_ms = now;
    d.have_prev_traced = 1;
    psx_frame_trace_attempt(s.attempts, 0, 0);
  }
  // The budget: the environment's, else a mod's, else 80 % of the period's
  // guest time (33,868.8 guest cycles per millisecond).
  const double env = env_budget_ms();
  double budget;
  if (env > 0) {
    budget = env;
    s.budget_source = 2;
  } else if (d.mod_budget_ms > 0) {
    budget = d.mod_budget_ms;
    s.budget_source = 1;
  } else {
    // With 564,480 cycles per vblank, for example, a period of 2 lasts 33.33 ms and the budget is
    // 26.67 ms.
    budget = req->argument * static_cast<double>(g_psx_vblank_cycles) / 33868.8 * 0.8;
    s.budget_source = 0;
  }
  s.budget_ms = budget;
  // Costs measured for another period or size say nothing about this one, so the shedding policy
  // starts again. The first geometry seen is not counted as a reset.
  if (!d.geo_valid || d.geo_period != req->argument || d.geo_w != req->w || d.geo_h != req->h) {
    if (d.geo_valid) s.budget_resets++;
    d.geo_valid = 1;
    d.geo_period = req->argument;
    d.geo_w = req->w;
    d.geo_h = req->h;
    stereo_shed_policy_reset(&d.shed);
  }
  stereo_shed_policy_set_budget(&d.shed, budget);
  // Sampled before the policy is asked, since that call may change the flag; the end of a streak
  // can then still be noticed further down.
  const int was_shedding = d.shed.shedding;
  // Shedding leaves before any guest code runs or the stage is touched, so the skipped pair costs
  // almost nothing. The test on local comes first, so a local pair does not even consult the
  // policy.
  if (!local && stereo_shed_policy_should_shed(&d.shed, now)) {
    s.shed++;
    s.stale_frames++;
    s.shed_streak = stereo_shed_policy_streak_sheds(&d.shed);
    if (s.shed_streak > s.shed_streak_max) s.shed_streak_max = s.shed_streak;
    s.shed_streak_ms = stereo_shed_policy_streak_ms(&d.shed, now);
    s.shedding = 1;
    if (traced) {
      psx_frame_trace_attempt(s.attempts, static_cast<uint32_t>(s.shed_streak), s.shed_streak_ms);
      psx_frame_trace_flag(6);
      if (opened) psx_frame_trace_commit();
    }
    return 0;
  }
  if (local ? d.shed.shedding : was_shedding)
    psx_log_problem("tavrun: stereo shed streak ended after %llu skipped, %u ms",
                    static_cast<unsigned long long>(s.shed_streak), s.shed_streak_ms);
  s.shedding = d.shed.shedding;
  // Pending cycles have to be counted before cycle0 is sampled. If they were flushed during an eye
  // instead, the cycle count would move and the checkpoint test would fail.
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  const uint64_t cycle0 = psx_cycle_count, stores0 = g_guest_store_count;
  std::memset(s.eye_cycles, 0, sizeof s.eye_cycles);
  std::memset(s.eye_hashes, 0, sizeof s.eye_hashes);
  s.last_failure = nullptr;
  // These counters run on across passes, so only their growth from here on can be blamed on this
  // pair.
  const uint64_t mismatch0 = rp.verify_mismatch, aborted0 = rp.aborted;
  if (backend().stereo_stage_reset) backend().stereo_stage_reset();
  d.plan_serial++;
  // Each eye gets the rectangle with argument 0, as the period has already done its work in the
  // budget.
  RenderPassRequest eye_req = {16, 0, req->x, req->y, req->w, req->h};
  // Set while the draw callbacks run, so a callback that tries to start another pair is turned
  // away. Every return from here on must clear it.
  d.pair_busy = 1;
  d.baseline_ready = 0;
  const uint64_t t0 = ticks();
  for (int eye = 0; eye < 2 && !s.last_failure; ++eye) {
    s.last_eye = eye;
    // Both eyes must start from the same guest state. If the first eye let a cycle or a store
    // through, the second would show a different moment, so the pair is given up.
    if (psx_cycle_count != cycle0 || g_guest_store_count != stores0) {
      s.last_failure = "checkpoint_changed";
      break;
    }
    EyeCall call = {draw, user, static_cast<uint32_t>(eye)};
    // The last argument tells the passes apart: 0 and 1 are the stereo eyes, 2 and 3 the local
    // ones.
    if (!render_transaction(cpu, &eye_req, eye_trampoline, &call, eye + 2 * local)) {
      // A reason recorded during the transaction is more exact and is kept. Otherwise a grown
      // abort count separates an aborted eye from a refused or discarded one.
      if (!s.last_failure) s.last_failure = rp.aborted > aborted0 ? "eye_abort" : "eye_refused_or_discarded";
    }
  }
  // Two eyes that replay the same work must use the same number of guest cycles; a difference
  // means they took different paths. The hashes are compared only while verification is on.
  if (!s.last_failure &&
      (rp.verify_mismatch > mismatch0 || s.eye_cycles[0] != s.eye_cycles[1] ||
       (render_pass_verification_enabled() && s.eye_hashes[0] != s.eye_hashes[1])))
    s.last_failure = "eye_checkpoint_mismatch";
  s.last_pair_ms = ms_since(t0);
  if (!s.last_failure) {
    if (prepare) {
      const uint64_t ticket = backend().stereo_stage_park ? backend().stereo_stage_park() : 0;
      if (!ticket) {
        s.last_failure = "pair_prepare";
      } else {
        // Everything the commit needs is copied here, because the shared stats can change before
        // then. The pair is not counted or reported to the policy until it is committed, and the
        // non-zero ticket keeps further pairs blocked although pair_busy is cleared.
        d.prepared.ticket = ticket;
        d.prepared.pair_id = s.attempts;
        d.prepared.guest_cycle = cycle0;
        std::memcpy(d.prepared.views, s.eye_view, sizeof d.prepared.views);
        d.prepared.pair_ms = s.last_pair_ms;
        d.pair_busy = 0;
        if (ticket_out) *ticket_out = ticket;
        return 1;
      }
    } else {
      const uint64_t tp = ticks();
      const int published = backend().stereo_publish ? backend().stereo_publish(s.attempts, cycle0, s.eye_view) : 0;
      if (!published) s.last_failure = "pair_publish";
      if (traced) {
        uint64_t us = us_between(tp, ticks());
        // A publish shorter than a microsecond is recorded as 1, so that the stage does not look
        // as if it never ran.
        if (us == 0 && ticks() != tp) us = 1;
        psx_frame_trace_add(30, us);
        double a = 0, b = 0;
        int32_t age = 0;
        if (backend().perf_latest_gpu && backend().perf_latest_gpu(&a, &b, &age))
          psx_frame_trace_gpu_sample(static_cast<uint32_t>(a * 1000), static_cast<uint32_t>(b * 1000),
                                     static_cast<uint32_t>(age));
      }
    }
  }
  if (!s.last_failure) {
    s.pairs++;
    s.last_pair_id = s.attempts;
    s.last_guest_cycle = cycle0;
    // The policy learns the cost of failed pairs too; the last argument tells it which kind this
    // was. The time passed is the start of the attempt, not its end.
    stereo_shed_policy_note_pair(&d.shed, s.last_pair_ms, now, 1);
    s.avg_pair_ms = stereo_shed_policy_avg_ms(&d.shed);
    s.last_pair_age_ms = stereo_shed_policy_pair_age_ms(&d.shed, now);
    s.shedding = d.shed.shedding;
    if (traced) {
      psx_frame_trace_add(1, static_cast<uint64_t>(s.last_pair_ms * 1000));
      psx_frame_trace_result(1, s.last_pair_id, -1, nullptr);
      if (opened) psx_frame_trace_commit();
    }
    d.pair_busy = 0;
    return 1;
  }
  s.last_failed_attempt = s.attempts;
  // A failed attempt publishes nothing new, so the last good pair is noted as the one retained.
  s.retained_pair_id = s.last_pair_id;
  s.failed++;
  s.last_failed_eye = s.last_eye;
  s.last_failed_reason = s.last_failure;
  // Drops whatever a finished first eye left on the stage, so it cannot be combined with a later
  // pair.
  if (backend().stereo_stage_reset) backend().stereo_stage_reset();
  stereo_shed_policy_note_pair(&d.shed, s.last_pair_ms, now, 0);
  s.avg_pair_ms = stereo_shed_policy_avg_ms(&d.shed);
  s.last_pair_age_ms = stereo_shed_policy_pair_age_ms(&d.shed, now);
  s.stale_frames++;
  s.shedding = d.shed.shedding;
  if (traced) {
    psx_frame_trace_add(1, static_cast<uint64_t>(s.last_pair_ms * 1000));
    psx_frame_trace_result(0, 0, s.last_eye, s.last_failure);
    if (opened) psx_frame_trace_commit();
  }
  d.pair_busy = 0;
  return 0;
}

// True while a pair is being drawn and also while a prepared one waits for commit or cancel.
// Callers refused on this ground do not count as attempts.
bool pair_blocked() { return drv().pair_busy || drv().prepared.ticket != 0; }

// Checks a whole pose before any of it reaches the GTE. Rotation entries are fixed point with 4096
// as 1.0, so each must lie within plus or minus 1.0.
bool pose_ok(const GteRenderPose* p) {
  if (!p || p->size < 176) return false;
  for (int i = 0; i < 9; ++i)
    if (p->rotation[i] < -4096 || p->rotation[i] > 4096) return false;
  for (int i = 0; i < 3; ++i)
    if (p->translation[i] < -65536 || p->translation[i] > 65536) return false;
  if (p->projection_flag > 1 || p->projection_value > 0xFFFF) return false;
  // The projection pair is checked only when its flag selects it, and the float fields below
  // follow the same rule.
  if (p->projection_flag == 1 && (p->projection[0] <= 0 || p->projection[1] <= 0)) return false;
  if (p->float_flag > 1) return false;
  if (p->float_flag == 1) {
    for (int i = 0; i < 9; ++i)
      if (!std::isfinite(p->float_rotation[i]) || std::fabs(p->float_rotation[i]) > 1.001) return false;
    for (int i = 0; i < 3; ++i)
      if (!std::isfinite(p->float_translation[i]) || std::fabs(p->float_translation[i]) > 65536.0) return false;
  }
  return true;
}

}  // namespace

extern "C" {

int psx_mod_render_stereo(CPUState* cpu, const RenderPassRequest* req, int (*draw)(CPUState*, void*, uint32_t),
                          void* user) {
  if (pair_blocked()) return 0;
  return render_pair(cpu, req, draw, user, 0, 0, nullptr);
}

int psx_mod_render_local_pair(CPUState* cpu, const RenderPassRequest* req, int (*draw)(CPUState*, void*, uint32_t),
                              void* user) {
  if (pair_blocked()) return 0;
  return render_pair(cpu, req, draw, user, 1, 0, nullptr);
}

uint64_t psx_mod_prepare_local_pair(CPUState* cpu, const RenderPassRequest* req,
                                    int (*draw)(CPUState*, void*, uint32_t), void* user) {
  if (pair_blocked()) return 0;
  uint64_t ticket = 0;
  return render_pair(cpu, req, draw, user, 1, 1, &ticket) ? ticket : 0;
}

// Publishes a parked pair under the id it got when it was prepared, but with the guest cycle of
// the commit.
int psx_mod_commit_prepared_local_pair(uint64_t ticket) {
  DriverState& d = drv();
  // Zero must be rejected on its own, because the stored ticket is also zero when nothing is
  // prepared.
  if (!ticket || ticket != d.prepared.ticket) return 0;
  // These refusals keep the ticket, so the caller can try again later. Any failure after this
  // point uses it up.
  if (d.pair_busy || g_psx_guest_time_frozen) return 0;
  const uint64_t now = psx_cycle_count;
  const PreparedLocalPair p = d.prepared;
  // The first test catches a cycle counter that has gone backwards, which would make the unsigned
  // subtraction wrap. At 564,480 cycles per vblank a pair stays valid for up to 2,257,920 cycles,
  // that value included.
  const bool stale = now < p.guest_cycle || now - p.guest_cycle > 4ull * g_psx_vblank_cycles;
  // The publish call stands last so that it runs only for a fresh pair in a permitted state. If
  // any term fails, the parked images are cancelled and the record is cleared, which unblocks new
  // pairs.
  if (stale || transaction_status(RENDER_PASS_KIND_LOCAL_PAIR) != 0 || !backend().stereo_parked_publish ||
      !backend().stereo_parked_publish(ticket, p.pair_id, now, p.views)) {
    if (backend().stereo_parked_cancel) backend().stereo_parked_cancel(ticket);
    std::memset(&d.prepared, 0, sizeof d.prepared);
    return 0;
  }
  RenderStereoStats& s = d.stereo;
  s.pairs++;
  s.last_guest_cycle = now;
  s.last_pair_id = p.pair_id;
  const uint64_t ms = mono_ms();
  // The drawing cost measured at prepare time reaches the policy here, once the pair is really
  // shown.
  stereo_shed_policy_note_pair(&d.shed, p.pair_ms, ms, 1);
  s.avg_pair_ms = stereo_shed_policy_avg_ms(&d.shed);
  s.last_pair_age_ms = stereo_shed_policy_pair_age_ms(&d.shed, ms);
  std::memset(&d.prepared, 0, sizeof d.prepared);
  return 1;
}

void psx_mod_cancel_prepared_local_pair(uint64_t ticket) {
  DriverState& d = drv();
  if (!ticket || ticket != d.prepared.ticket) return;
  if (backend().stereo_parked_cancel) backend().stereo_parked_cancel(ticket);
  std::memset(&d.prepared, 0, sizeof d.prepared);
}

// Draws two views, one per user pointer, and reads them back into rgba instead of publishing them.
// Neither the shedding policy nor the pair counters are involved.
int psx_mod_render_capture_rgba_pair(CPUState* cpu, const RenderPassRequest* req, RenderPassDrawFn fn,
                                     void* user0, void* user1, void* rgba, uint32_t rgba_bytes) {
  DriverState& d = drv();
  if (d.pair_busy) return 0;
  // The buffer must hold two images at 4 bytes a pixel: 320 by 240 needs 614,400 bytes. The
  // product is taken in 64 bits so that it cannot wrap.
  if (!cpu || !req || !fn || !rgba || !user0 || !user1 || req->size < 16 || req->w == 0 || req->h == 0 ||
      !rect_inside(req) || static_cast<uint64_t>(rgba_bytes) < static_cast<uint64_t>(req->w) * req->h * 8u)
    return 0;
  if (transaction_status(RENDER_PASS_KIND_STEREO)) return 0;
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  const uint64_t t0 = ticks();
  d.plan_serial++;
  d.pair_busy = 1;
  if (backend().stereo_stage_reset) backend().stereo_stage_reset();
  // Both flags steer the transactions through shared driver state, so they are cleared straight
  // after the second one, whatever the result.
  d.capture_only = 1;
  d.capture_pair = 1;
  d.baseline_ready = 0;
  const uint64_t cycle0 = psx_cycle_count, stores0 = g_guest_store_count;
  RenderPassRequest eye_req = *req;
  eye_req.argument = 0;
  int r = render_transaction(cpu, &eye_req, fn, user0, 0);
  // The baseline left by the first view describes the checkpoint. Once the cycle or store count
  // has moved it no longer holds and must not serve the second view.
  if (psx_cycle_count != cycle0 || g_guest_store_count != stores0) d.baseline_ready = 0;
  if (r) r = render_transaction(cpu, &eye_req, fn, user1, 1);
  d.capture_only = 0;
  d.capture_pair = 0;
  d.baseline_ready = 0;
  trace_stage(19, t0);
  const uint64_t t1 = ticks();
  // The readback has to come before the stage reset below, which discards the drawn images. A
  // backend without this call makes the capture fail with 0.
  if (r) r = backend().stereo_stage_readback_pair ? backend().stereo_stage_readback_pair(req->w, req->h, rgba) : 0;
  trace_stage(20, t1);
  if (backend().stereo_stage_reset) backend().stereo_stage_reset();
  d.pair_busy = 0;
  // Stage 18 spans the whole capture, while 19 covers the two draws and 20 the readback.
  trace_stage(18, t0);
  return r;
}

// Runs a single view as kind -2, with the caller's argument replaced by 0. Bad arguments still
// publish an attempt record, so the refusal can be seen in the diagnostics.
int psx_mod_render_local_view(CPUState* cpu, const RenderPassRequest* req, RenderPassDrawFn fn, void* user) {
  RenderPassStats& st = *render_pass_stats_record();
  st.local_attempts++;
  if (req && req->size >= 16 && rect_inside(req)) {
    RenderPassRequest r = *req;
    r.argument = 0;
    return render_transaction(cpu, &r, fn, user, -2);
  }
  st.argument_refused++;
  RenderPassAttempt& at = *render_pass_attempt_record();
  std::memset(&at, 0, sizeof at);
  at.reason = "arguments";
  at.status = static_cast<uint32_t>(transaction_status(RENDER_PASS_KIND_LOCAL_VIEW));
  render_pass_publish_attempt();
  return 0;
}

// A running pair is reported as 6 ahead of any transaction status.
int psx_mod_render_stereo_status(void) { return drv().pair_busy ? 6 : transaction_status(RENDER_PASS_KIND_STEREO); }
int psx_mod_render_pass_status(void) { return transaction_status(RENDER_PASS_KIND_PLAIN); }
int psx_mod_render_local_view_status(void) { return transaction_status(RENDER_PASS_KIND_LOCAL_VIEW); }

void render_stereo_get_stats(RenderStereoStats* out) {
  if (out) *out = drv().stereo;
}

int psx_mod_local_view_scope(void) { return drv().local_view_scope; }

int psx_mod_set_render_pass_netplay(int allow) {
  drv().netplay_allowed = allow != 0;
  return 1;
}

int psx_mod_set_render_pass_flip(uint32_t shown) {
  if (shown > 1) return 0;
  // A backend without this hook is not an error here, unlike in the presentation setters below,
  // which return 0 in that case.
  if (backend().pass_set_flip_shown) backend().pass_set_flip_shown(shown);
  return 1;
}

int psx_mod_set_stereo_presentation(uint32_t mode) {
  if (mode > 1) return 0;
  return backend().stereo_set_presentation ? backend().stereo_set_presentation(mode) : 0;
}

int psx_mod_set_local_pair_presentation(int mode) {
  return backend().local_pair_set_presentation ? backend().local_pair_set_presentation(mode) : 0;
}

// Any value outside the open range from 0 to 1000, NaN included, removes the mod's budget and
// returns 0. An accepted value still gives way to the environment's.
double psx_mod_stereo_set_budget_ms(double ms) {
  if (ms > 0.0 && ms < 1000.0) {
    drv().mod_budget_ms = ms;
    return ms;
  }
  drv().mod_budget_ms = 0.0;
  return 0.0;
}

void psx_mod_stereo_reset_budget(void) {
  DriverState& d = drv();
  stereo_shed_policy_reset(&d.shed);
  d.stereo.budget_resets++;
  // Makes the next pair record its geometry afresh without counting a second reset.
  d.geo_valid = 0;
  d.mod_budget_ms = 0.0;
}

// Guest code may be run this way only from inside a pass. Calls refused for that reason are not
// counted as span failures.
int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop) {
  if (!in_pass() || !cpu) return 0;
  RenderPassStats& st = *render_pass_stats_record();
  if (dirty_ram_run_span(cpu, start, stop, 1000000)) {
    st.spans++;
    return 1;
  }
  st.span_failures++;
  return 0;
}

int psx_mod_render_view_offset(int a, int b, int c) {
  if (!in_pass()) return 0;
  const int32_t v[3] = {a, b, c};
  gte_render_view_set(v);
  return 1;
}

// The pose is validated as a whole first, so a rejected one leaves the current view as it was.
int psx_mod_render_view(const GteRenderPose* pose) {
  if (!in_pass() || !pose_ok(pose)) return 0;
  gte_render_pose_set(pose);
  return 1;
}

// Stage timing works only while an eye is being traced. Beginning an open stage again restarts its
// clock, and the time before that is lost.
void psx_mod_frame_trace_stage_begin(uint32_t index) {
  DriverState& d = drv();
  if (d.traced_eye < 0 || index > 32) return;
  d.stage_open[index] = 1;
  d.stage_ticks[index] = ticks();
}

void psx_mod_frame_trace_stage_end(uint32_t index) {
  DriverState& d = drv();
  // An end without a matching begin is ignored, since its stored tick would belong to an earlier
  // interval.
  if (d.traced_eye < 0 || index > 32 || !d.stage_open[index]) return;
  psx_frame_trace_add(index, us_between(d.stage_ticks[index], ticks()));
  d.stage_open[index] = 0;
}

int psx_mod_frame_trace_note(const char* text) {
  psx_frame_trace_note(text);
  psx_frame_trace_flag(32);
  return 1;
}

int psx_mod_render_pass(void) { return 0; }
int psx_mod_render_pass_plan(void) { return 0; }
int psx_mod_render_pass_frame(void) { return 0; }
int psx_mod_activate_render_pass_rate(void) { return 0; }

}  // extern "C"
