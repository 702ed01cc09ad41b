// Dynamic resolution in the host frame (see app/host_dynres.h): the glue
// between the frame loop, the two controllers and the OpenGL renderer.
// Everything here runs on the emulation thread.
#include "app/host_dynres.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/frame_pacing.h"
#include "app/frame_telemetry.h"
#include "app/host_deadline.h"
#include "app/host_setters.h"
#include "app/host_window.h"
#include "app/session_state.h"
#include "base/log.h"
#include "config/env_switches.h"
#include "core/netplay_hooks.h"
#include "devices/mdec.h"
#include "gl/dynres.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_renderer.h"
#include "gl/render_ring.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "overlay/overlay_autocompile.h"
#include "psx_debug.h"

namespace {

// Measures each frame's load, feeds it to one of two controllers and applies the internal scale
// that the controller picks. dynres_setup must run first: it builds this state and finds the range
// from floor to ceiling. dynres_tick then takes differences against the stored counters, turns
// disturbing events into skips and holds, and samples the controller for the current mode, with or
// without a render thread. dynres_apply_level carries out the step and records its cost, which the
// next tick takes out of the busy time. Status and force calls work on the same state.
struct Glue {
  int enabled = 0;
  DynresState frame{};
  DynrtState rt{};
  int rt_mode = 0;
  uint64_t last_counter = 0;
  uint64_t last_wait = 0;
  uint64_t last_swap = 0;
  uint64_t step_ticks = 0;
  int win_w = 0, win_h = 0;
  int game_started = 0;
  double pending_hold = 0;
  const char* hold_reason = "";
  GlRenderThreadCosts costs{};
  uint64_t waits_ns = 0;
  int last_from = 0, last_to = 0;
  double last_cost_ms = 0;
  int step_pending = 0;  // a step whose interval the next tick writes to the trace
  FILE* trace = nullptr;
  double trace_start = 0;
  uint64_t traced_windows = 0, traced_rt_windows = 0;
  int rt_header = 0;
};

Glue s;

// Checked on every tick as well as at setup, because the level can only be applied while the
// OpenGL renderer is in use and ready.
bool gl_active() { return gr_backend() == 1 && gl_renderer_ready(); }

uint64_t ring_wait_ns() {
  // Both kinds of waiting add up in one growing total; dynres_tick uses the difference between two
  // readings.
  RenderThreadStats st{};
  rt_get_stats(&st);
  return st.frame_wait_ns + st.ring_full_wait_ns;
}

// The display's lines (0 when unknown), limited by the setting.
int display_lines() {
  SDL_DisplayMode m{};
  int lines = 0;
  if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetCurrentDisplayMode(0, &m) == 0 && m.h > 0) lines = m.h;
  // A setting of 0 or less means no limit. An unknown display stays at 0 lines, which gives a
  // floor of 1.
  if (g_video_match_max_lines > 0 && lines > g_video_match_max_lines) lines = g_video_match_max_lines;
  return lines;
}

}  // namespace

extern "C" {

// Turns a setting code into the lowest allowed scale. Codes -101 to -132 name the scale directly,
// so -103 means 3; -1 and -2 use the display's lines; values above 1 are lines; anything else
// gives 1.
int dynres_floor_of(int code, int lines_of_display, int ref, int ceiling) {
  if (ref <= 0) ref = 240;
  int floor = 1;
  if (code <= -101 && code >= -132) {
    floor = -100 - code;
  } else {
    int lines = 0;
    if (code == -1 || code == -2) lines = lines_of_display;
    else if (code > 1) lines = code;
    // Rounds up so that the picture has at least the wanted lines: 1080 lines over 240 give (1080
    // + 239) / 240 = 5, where rounding down would give 4.
    floor = lines <= ref ? 1 : (lines + ref - 1) / ref;
  }
  // The floor never exceeds the ceiling, and a ceiling below 1 counts as 1, because std::clamp
  // needs ordered bounds.
  return std::clamp(floor, 1, std::max(ceiling, 1));
}

void dynres_setup(void) {
  // Must come before the reset below, which overwrites the only pointer to the open trace.
  if (s.trace) std::fclose(s.trace);
  s = Glue{};
  s.hold_reason = "";
  if (!gl_active()) return;
  // Comes before the ceiling is read, so that the ceiling reflects the request.
  if (g_video_dynres) gl_renderer_set_dynamic_resolution(1);
  const int ceiling = gl_renderer_dynamic_resolution_ceiling();
  if (ceiling <= 1) {
    if (g_video_dynres)
      psx_log_progress(
          "tavrun: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, or dual "
          "raster)");
    return;
  }
  const int code = g_video_internal_res == -2 ? -1 : g_video_internal_res;
  const bool given = g_video_internal_res != 0;
  const int min = g_video_dynres_min;
  const int ref = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
  // A minimum of -1 follows the internal resolution setting when one is given; otherwise the
  // minimum's own code counts.
  const int floor = dynres_floor_of(min == -1 && given ? code : min, display_lines(), ref, ceiling);
  dynres_init(&s.frame, nullptr, floor, ceiling, ceiling);
  dynrt_init(&s.rt, nullptr, floor, ceiling, ceiling);
  // With floor equal to ceiling there is nothing to choose, and the ticks return at once.
  s.enabled = floor < ceiling;
  if (const char* v = psx_env_value(PSX_ENV_DYNRES_FORCE)) {
    const int f = std::atoi(v);
    if (f > 0) {
      // A forced level turns the ticks on even when the range is a single scale. Both controllers
      // get it, so it holds whichever mode runs.
      s.enabled = 1;
      dynres_force(&s.frame, f);
      dynrt_force(&s.rt, f);
      gl_renderer_step_internal_scale_now(s.frame.level);
    }
  }
  if (const char* path = psx_env_value(PSX_ENV_DYNRES_TRACE)) {
    if (*path && (s.trace = std::fopen(path, "w"))) std::fputs("t_s,level,load,late,vblank_hz,decision\n", s.trace);
  }
  s.trace_start = static_cast<double>(psx_host_counter()) / static_cast<double>(psx_host_frequency());
  psx_log_progress("tavrun: dynamic resolution %s: %dx..%dx (%d..%d lines)", s.enabled ? "on" : "inert (floor = ceiling)",
                   floor, ceiling, g_video_ref_lines * floor, g_video_ref_lines * ceiling);
}

// Stores the request until the next active tick, which uses it once and clears it. Of several
// requests the longest wins.
void dynres_request_hold(double seconds) { s.pending_hold = std::max(s.pending_hold, seconds); }

void dynres_apply_level(int level) {
  GlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  // Compares with the renderer's real scale, not the last request, so a step that failed is tried
  // again on the next tick.
  if (st.scale == level) return;
  const uint64_t t0 = psx_host_counter();
  // A refused step leaves no cost and no trace entry behind.
  if (!gl_renderer_step_internal_scale_now(level)) return;
  const uint64_t ticks = psx_host_counter() - t0;
  const double secs = static_cast<double>(ticks) / static_cast<double>(psx_host_frequency());
  dynres_note_step_cost(&s.frame, secs);
  s.last_from = st.scale, s.last_to = level, s.last_cost_ms = secs * 1000.0;
  s.step_pending = 1;
  // Added up because psx_dynres_force can make a further step before the next tick takes the sum.
  s.step_ticks += ticks;
}

void dynres_tick(void) {
  if (!s.enabled || !gl_active()) return;
  const uint64_t c = psx_host_counter();
  const double f = static_cast<double>(psx_host_frequency());
  GlHostLedger ledger{};
  gl_renderer_host_ledger(&ledger);
  // The first tick only takes baselines; without them the first interval would reach back to the
  // counters' start.
  if (!s.last_counter) {
    s.last_counter = c;
    s.last_wait = g_frame_report_wait_ticks;
    s.last_swap = ledger.swap_wait_ticks;
    return;
  }
  const double now = static_cast<double>(c) / f;
  const double dt = static_cast<double>(c - s.last_counter) / f;
  const double period = g_frame_period_ms / 1000.0;
  // The host performance counter and SDL's run on the same clock here.
  const double swap =
      dt <= s.frame.p.late_factor * period ? static_cast<double>(ledger.swap_wait_ticks - s.last_swap) / f : 0.0;
  // What remains of the interval after the pacing wait, the swap wait and the scale steps: 16.7 ms
  // with 6 ms of pacing and 1 ms of swap leaves 9.7 ms. An interval longer than late_factor
  // periods gets no swap deduction.
  const double busy = dt - static_cast<double>(g_frame_report_wait_ticks - s.last_wait) / f - swap -
                      static_cast<double>(s.step_ticks) / f;
  s.last_counter = c;
  s.last_wait = g_frame_report_wait_ticks;
  s.last_swap = ledger.swap_wait_ticks;
  // Cleared after use and before this tick's own step, which therefore counts towards the next
  // interval.
  s.step_ticks = 0;
  // The step was made at the end of an earlier tick, so only now is the length of the interval
  // containing it known.
  if (s.step_pending) {
    s.step_pending = 0;
    if (s.trace)
      std::fprintf(s.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", now - s.trace_start, s.last_to,
                   s.last_from, s.last_to, s.last_cost_ms, dt * 1000.0);
  }

  // Events that spoil the measurement.
  const char* reason = nullptr;
  // skip marks this one sample as unusable, while hold asks the controller to wait for some
  // seconds. The tests run in order and a later match replaces the reason and the hold, but a skip
  // once set stays set.
  int skip = 0;
  double hold = 0;
  const int started = fntrace_is_game_started();
  if (!started) reason = "boot", skip = 1, hold = 0;
  else if (!s.game_started) reason = "game entry", hold = 5.0;
  s.game_started = started;
  if (s_presentation_fast_forward) reason = "fast-forward", skip = 1, hold = 1.0;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (info.depth24 || info.disabled || mdec_recently_active(2)) reason = "FMV or no display", skip = 1, hold = 1.0;
  if (autocompile_busy()) reason = "overlay compile", skip = 1, hold = 1.0;
  if (psx_netplay_is_resimulating()) reason = "resim", skip = 1, hold = 1.0;
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  // A stored size of 0 x 0 means no size has been seen yet, so the first reading is not taken for
  // a resize.
  if (s.win_w || s.win_h) {
    if (ww != s.win_w || wh != s.win_h) reason = "window resize", hold = 1.0;
  }
  s.win_w = ww, s.win_h = wh;
  const bool short_hold_entry = reason && !std::strcmp(reason, "game entry");
  bool short_hold = short_hold_entry;
  if (s.pending_hold > 0) {
    // A requested hold counts as short only if it outlasts the event's own hold and the sample is
    // usable. Only the render-thread controller makes use of this.
    if (s.pending_hold > hold && !skip) short_hold = true;
    reason = "savestate load";
    // Takes the longer of the two holds, so a request cannot shorten the wait of an event found in
    // this tick.
    hold = std::max(hold, s.pending_hold);
    s.pending_hold = 0;
  }
  // These three events change the load at a stroke, so in render-thread mode they also arm the
  // controller's descent.
  auto arms = [](const char* r) {
    return r && (!std::strcmp(r, "savestate load") || !std::strcmp(r, "game entry") || !std::strcmp(r, "window resize"));
  };

  int level;
  const int rt = gl_renderer_render_thread_active();
  // The render thread has just become active: its controller starts from the scale in use now, not
  // from the level it held when it last ran.
  if (rt && !s.rt_mode) {
    gl_renderer_render_thread_measure(1);
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    // Read before the controller is set up anew and applied again afterwards, so a forced level
    // survives the change of mode.
    const int forced = s.rt.forced;
    dynrt_init(&s.rt, &s.rt.p, s.frame.floor, s.frame.ceiling, st.scale);
    if (forced) dynrt_force(&s.rt, forced);
    // Fresh baselines, so the first sample does not include costs and waits from before the
    // switch.
    gl_renderer_render_thread_costs(&s.costs);
    s.waits_ns = ring_wait_ns();
    // The start holds for 0.5 s after a short event, and otherwise for at least a second.
    hold = short_hold ? 0.5 : std::max(1.0, hold);
    if (!reason) reason = "render thread started";
    if (arms(reason)) dynrt_arm_descent(&s.rt);
    dynrt_hold(&s.rt, now, hold);
    s.hold_reason = reason;
    s.rt_mode = 1;
  } else if (!rt && s.rt_mode) {
    // The way back: measuring stops, and the frame controller takes over at the present scale with
    // its forced level kept.
    gl_renderer_render_thread_measure(0);
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    const int forced = s.frame.forced;
    dynres_init(&s.frame, &s.frame.p, s.frame.floor, s.frame.ceiling, st.scale);
    if (forced) dynres_force(&s.frame, forced);
    hold = std::max(1.0, hold);
    if (!reason) reason = "render thread stopped";
    dynres_hold(&s.frame, now, hold);
    s.hold_reason = reason;
    s.rt_mode = 0;
  } else if (rt) {
    // Shortens the hold but never lengthens it, so an event without a hold stays without one.
    if (short_hold) hold = std::min(0.5, hold);
    if (reason) {
      if (arms(reason)) dynrt_arm_descent(&s.rt);
      if (hold > 0) dynrt_hold(&s.rt, now, hold);
      s.hold_reason = reason;
    } else if (now >= s.rt.hold_until) {
      // The reason stays visible in the status until the hold has run out.
      s.hold_reason = "";
    }
  } else {
    if (hold > 0) dynres_hold(&s.frame, now, hold);
    if (reason) s.hold_reason = reason;
    else if (now >= s.frame.hold_until) s.hold_reason = "";
  }

  if (s.rt_mode) {
    GlRenderThreadCosts now_costs{};
    gl_renderer_render_thread_costs(&now_costs);
    const uint64_t w = ring_wait_ns();
    DynrtSample smp{};
    smp.period = period;
    smp.interval = dt;
    // The renderer's counters are running totals, so a sample is the difference to the last
    // reading; the factor 1e-9 turns nanoseconds into seconds.
    smp.frames = static_cast<int32_t>(now_costs.frames - s.costs.frames);
    smp.cost = static_cast<double>(now_costs.cost_ns - s.costs.cost_ns) * 1e-9;
    smp.wait = static_cast<double>(w - s.waits_ns) * 1e-9;
    smp.skip = skip;
    // Updated on skipped samples too, so the costs of a skipped stretch do not land in the next
    // usable one.
    s.costs = now_costs;
    s.waits_ns = w;
    level = dynrt_sample(&s.rt, now, &smp);
    // A line is written only when the controller has finished another window, not on every tick.
    if (s.trace && s.rt.windows != s.traced_rt_windows) {
      s.traced_rt_windows = s.rt.windows;
      if (!s.rt_header) {
        std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n", s.trace);
        s.rt_header = 1;
      }
      // The decision column is filled only if the controller made its decision in this very tick;
      // an older reason would look like a new one.
      std::fprintf(s.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now - s.trace_start, level, s.rt.last_load,
                   s.rt.last_bp, s.rt.last_rate, 0.0, 0.0, s.rt.last_guest_bound,
                   s.rt.reason_time == now && s.rt.reason ? s.rt.reason : "");
      std::fflush(s.trace);
    }
  } else {
    // Without a render thread the sample is the emulation thread's own busy time against the frame
    // period.
    const DynresSample smp{period, dt, busy, skip};
    level = dynres_sample(&s.frame, now, &smp);
    if (s.trace && s.frame.windows != s.traced_windows) {
      s.traced_windows = s.frame.windows;
      std::fprintf(s.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", now - s.trace_start, level, s.frame.last_load,
                   s.frame.last_late, s.frame.last_rate,
                   s.frame.reason_time == now && s.frame.reason ? s.frame.reason : "");
      std::fflush(s.trace);
    }
  }
  // Runs on every tick, but returns early while the renderer is already at the level.
  dynres_apply_level(level);
}

// Forces the level in the controller now in charge and applies it at once. Returns that
// controller's level, or -1 while dynamic resolution is off.
int psx_dynres_force(int level) {
  if (!s.enabled) return -1;
  const int l = s.rt_mode ? dynrt_force(&s.rt, level) : dynres_force(&s.frame, level);
  dynres_apply_level(l);
  return l;
}

// Each pointer may be null. Scale and ceiling come from the renderer and are given even when
// dynamic resolution is off; the floor then reads 0.
void psx_dynres_summary(int* enabled, int* scale, int* floor, int* allocated) {
  GlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  if (enabled) *enabled = s.enabled;
  if (scale) *scale = st.scale;
  if (floor) *floor = s.enabled ? s.frame.floor : 0;
  if (allocated) *allocated = st.ceiling;
}

// Writes only the members, without the surrounding braces, so the caller must supply them. The
// result is snprintf's length, and size or more means the text was cut.
int psx_dynres_status_json(char* buf, size_t size) {
  GlDynresStats st{};
  gl_renderer_dynres_stats(&st);
  const double now = static_cast<double>(psx_host_counter()) / static_cast<double>(psx_host_frequency());
  // Each controller has its own set of members; "mode" appears only for the render thread, which
  // lets a reader tell them apart.
  if (s.rt_mode) {
    const DynrtState& r = s.rt;
    return std::snprintf(buf, size,
                         "\"mode\":\"render_thread\",\"enabled\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
                         "\"forced\":%d,\"load\":%.3f,\"bp_share\":%.3f,\"hold\":\"%s\",\"hold_s\":%.2f,"
                         "\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"steps\":%llu,"
                         "\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"fast_downs\":%llu,\"descent_armed\":%d",
                         s.enabled, st.ceiling, s.enabled ? r.floor : 0, st.scale, r.forced, r.last_load, r.last_bp,
                         s.hold_reason, std::max(0.0, r.hold_until - now), r.reason ? r.reason : "",
                         (unsigned long long)r.downs, (unsigned long long)r.ups, (unsigned long long)r.undos,
                         (unsigned long long)st.steps, st.last_from, st.last_to, st.last_ms,
                         (unsigned long long)r.fast_downs, r.descent_armed);
  }
  const DynresState& d = s.frame;
  return std::snprintf(buf, size,
                       "\"enabled\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"forced\":%d,\"load\":%.3f,"
                       "\"late\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\",\"hold_s\":%.2f,\"last_reason\":\"%s\","
                       "\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"steps\":%llu,\"last_from\":%d,\"last_to\":%d,"
                       "\"last_ms\":%.3f,\"step_cost_ms\":%.3f",
                       s.enabled, st.ceiling, s.enabled ? d.floor : 0, st.scale, d.forced, d.last_load, d.last_late,
                       d.share, s.hold_reason, std::max(0.0, d.hold_until - now), d.reason ? d.reason : "",
                       (unsigned long long)d.downs, (unsigned long long)d.ups, (unsigned long long)d.undos,
                       (unsigned long long)st.steps, st.last_from, st.last_to, st.last_ms, d.step_cost * 1000.0);
}

}  // extern "C"
