// Present cadence and frame pacing.
//
// The wall-clock pacer always runs when the period is positive; driver vsync
// ownership (the panel within 2 % of the guest rate) only tells the
// presenters how to swap. Under sync-to-host-refresh the pacer adopts the
// panel's period, so a 60 Hz panel shows an NTSC game at exactly 60 Hz
// rather than dropping a frame every 17 seconds.
#include "app/frame_pacing.h"
#include "config/env_switches.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/frame_telemetry.h"
#include "app/host_deadline.h"
#include "app/host_frame_services.h"
#include "app/host_frame_steps.h"
#include "app/host_present.h"
#include "app/host_window.h"
#include "gl/present_vsync.h"
#include "gpu/gpu.h"
#include "base/log.h"
#include "core/netplay_hooks.h"

extern "C" {

// The guest's own frame period. g_frame_period_ms, the one pacing follows, starts equal to it and
// takes the panel's period when the two rates match.
double g_guest_frame_period_ms = 1000.0 / 59.94;
double g_frame_period_ms = 1000.0 / 59.94;
double g_host_refresh_hz = 0;
double g_host_refresh_max_hz = 0;
// -2 is neither a display index nor the -1 used for no display, so the first probe counts as a
// change.
int g_host_refresh_display_idx = -2;
uint64_t g_host_refresh_last_probe_ms = 0;
uint32_t g_video_timing_generation_seen = 0;
int g_netplay_vsync_forced_off = 0;
int g_frame_interpolation_blend = 0;
uint64_t s_frame_pacer = 0;
uint64_t g_valve_echo_last_held_ms = 0;

}  // extern "C"

namespace {

constexpr double kNtscPeriodMs = 1000.0 / 59.94;
constexpr double kPalPeriodMs = 20.0;
// For NTSC the window is 59.94 Hz plus or minus 1.20, roughly 58.74 to 61.14; for PAL it is 49 to
// 51.
constexpr double kSyncTolerance = 0.02;  // panel within 2 % of the guest rate
constexpr int kResyncPeriods = 12;

double guest_hz() { return g_guest_frame_period_ms > 0 ? 1000.0 / g_guest_frame_period_ms : 0.0; }

// Driver vsync is requested, the presenters have not given it up and it can
// be trusted.
bool vsync_usable() {
  return g_video_vsync != 0 && g_video_vsync != 2 && !psx_present_vsync_disabled() &&
         !host_driver_vsync_unreliable();
}

bool panel_matches_guest() {
  const double g = guest_hz();
  return g_host_refresh_hz > 0 && g_guest_frame_period_ms > 0 &&
         std::fabs(g_host_refresh_hz - g) <= kSyncTolerance * g;
}

double env_positive(PsxEnvSwitch which) {
  const char* v = psx_env_value(which);
  if (!v || !*v) return 0;
  double d = std::atof(v);
  return d > 0 ? d : 0;
}

// x * 10 + 0.5 truncated toward zero, divided by 10.
double round_tenth(double x) { return std::trunc(x * 10.0 + 0.5) / 10.0; }

}  // namespace

extern "C" {

// Only an OpenGL render thread on an NVIDIA driver outside exclusive
// fullscreen makes driver vsync untrustworthy (the desktop compositor then
// composes its swaps); this build presents through SDL's renderer only.
int host_driver_vsync_unreliable(void) { return 0; }

int present_effective_swap_interval(void) {
  if (g_netplay_vsync_forced_off || psx_netplay_active() || g_frame_interpolation ||
      psx_present_vsync_disabled() || host_driver_vsync_unreliable() || g_frame_period_ms <= 0 ||
      (g_video_vsync != 1 && g_video_vsync != -1))
    return 0;
  const double hz = 1000.0 / g_frame_period_ms;
  // A panel slower than 98 % of the pacing rate would hold frames back, so it gets 0. At 59.94 Hz
  // the limit is 58.74: a 144 Hz panel keeps synchronised swaps, a 50 Hz one does not.
  return (g_host_refresh_hz > 0 && g_host_refresh_hz >= 0.98 * hz) ? g_video_vsync : 0;
}

void apply_present_cadence(void) {
  const int i = present_effective_swap_interval();
  host_window_set_renderer_vsync(i != 0);
}

int present_should_wall_pace(void) { return g_frame_period_ms > 0 ? 1 : 0; }

// Stricter than the swap interval: a 144 Hz panel can have synchronised swaps yet does not own an
// NTSC cadence, because its rate is outside the 2 % window.
int psx_present_vsync_owns_cadence(void) {
  if (!vsync_usable() || g_frame_period_ms <= 0 || g_frame_interpolation || g_netplay_vsync_forced_off ||
      psx_netplay_active())
    return 0;
  return panel_matches_guest() ? 1 : 0;
}

void log_present_cadence(void) {
  if (vsync_usable()) {
    if (g_frame_period_ms <= 0) {
      psx_log_progress("tavrun: present cadence: uncapped (no pacer, no vsync)\n");
      return;
    }
    // The same conditions as psx_present_vsync_owns_cadence, so the log names driver vsync exactly
    // when that function returns 1; keep the two in step.
    if (!g_frame_interpolation && !g_netplay_vsync_forced_off && !psx_netplay_active() && panel_matches_guest()) {
      psx_log_progress("tavrun: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                       g_host_refresh_hz, g_frame_period_ms);
      return;
    }
  }
  if (g_frame_period_ms <= 0) {
    psx_log_progress("tavrun: present cadence: uncapped (no pacer, no vsync)\n");
    return;
  }
  if (g_video_vsync != 0 && !g_frame_interpolation && !g_netplay_vsync_forced_off) {
    if (host_driver_vsync_unreliable()) {
      psx_log_progress("tavrun: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (%s)\n",
                       g_frame_period_ms, "Windows GL, NVIDIA render thread: DWM composes");
    } else if (present_effective_swap_interval() != 0) {
      psx_log_progress(
          "tavrun: present cadence: wall-clock pacer (%.4f ms/frame); synchronized swaps on %.0f Hz panel\n",
          g_frame_period_ms, g_host_refresh_hz);
    } else if (g_host_refresh_hz > 0) {
      psx_log_progress("tavrun: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                       g_frame_period_ms, g_host_refresh_hz);
    } else {
      psx_log_progress(
          "tavrun: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh unknown)\n",
          g_frame_period_ms);
    }
    return;
  }
  psx_log_progress("tavrun: present cadence: wall-clock pacer (%.4f ms/frame)\n", g_frame_period_ms);
}

void sync_guest_cadence_to_video_standard(void) {
  const uint32_t gen = psx_video_timing_generation();
  if (gen == g_video_timing_generation_seen) return;
  // Stored before the mod check, so a change that arrives while g_mod_native_vblank_rate is set is
  // consumed and not applied later.
  g_video_timing_generation_seen = gen;
  if (g_mod_native_vblank_rate) return;
  const bool pal = psx_video_timing_is_pal() != 0;
  const double period = pal ? kPalPeriodMs : kNtscPeriodMs;
  if (period == g_guest_frame_period_ms) return;
  g_guest_frame_period_ms = period;
  g_frame_period_ms = period;
  psx_log_progress("tavrun: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", pal ? 50.0 : 59.94);
  if (host_window_exists()) {
    refresh_host_display_cadence(1, 1);
    log_present_cadence();
  }
}

void refresh_host_display_cadence(int force_log, int force) {
  if (!host_window_exists()) return;
  uint64_t now = psx_host_ticks_ms();
  int display = -1;
  double refresh = 0, maximum = 0;
  host_window_probe_display(&display, &refresh, &maximum);
  // An unchanged display is looked at again at most once a second unless forced; a different
  // display index goes through at once.
  if (!force && display == g_host_refresh_display_idx && g_host_refresh_last_probe_ms != 0 &&
      now - g_host_refresh_last_probe_ms < 1000)
    return;
  // 0 stands for never probed, so a clock reading of 0 is stored as 1.
  g_host_refresh_last_probe_ms = now ? now : 1;
  host_display_cadence_adopt(display, refresh, maximum, force_log);
}

void host_display_cadence_adopt(int display, double refresh, double maximum, int force_log) {
  // The overrides come after this reset, so they also work when no display was found.
  if (display < 0) refresh = maximum = 0;
  if (double r = env_positive(PSX_ENV_HOST_REFRESH_HZ)) refresh = r;
  if (double m = env_positive(PSX_ENV_HOST_REFRESH_MAX_HZ)) maximum = m;
  g_host_refresh_max_hz = refresh > maximum ? refresh : maximum;
  // Differences up to 0.05 Hz on the same display are ignored unless a log is forced, which keeps
  // small variations between probes from resetting the pacing and filling the log.
  if (display == g_host_refresh_display_idx && !force_log && std::fabs(refresh - g_host_refresh_hz) <= 0.05) return;
  g_host_refresh_display_idx = display;
  g_host_refresh_hz = refresh;
  // Starts again from the guest period so that nothing of the previous panel's rate remains. A 60
  // Hz panel then gives an NTSC game 16.6667 ms instead of 16.6834; a 144 Hz one leaves the guest
  // period.
  g_frame_period_ms = g_guest_frame_period_ms;
  const double g = guest_hz();
  if (refresh <= 0) {
    psx_log_progress("tavrun: host refresh unknown; keeping %.2f Hz pacing\n", g);
  } else if (g_guest_frame_period_ms > 0 && std::fabs(refresh - g) <= kSyncTolerance * g) {
    g_frame_period_ms = 1000.0 / refresh;
    psx_log_progress("tavrun: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", refresh,
                     1000.0 / refresh);
  } else {
    psx_log_progress("tavrun: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", refresh,
                     g);
  }
  // Comes last because the swap interval depends on both the refresh rate and the period set
  // above.
  apply_present_cadence();
}

void present_session_reset(void) {
  s_frame_pacer = 0;
  frame_telemetry_reset();
  host_frame_services_reset();
  host_present_reset();
  host_frame_steps_reset();
  gpu_vblank_clear_deferred_present();
}

// The environment value wins when it is valid: max, MAX or 0 give -1, and a number from 1 to 16 is
// used. Anything else falls to the preference, held between 1 and 5, or 4 if that is not finite.
double manual_fast_forward_multiplier(void) {
  const char* v = psx_env_value(PSX_ENV_FAST_FORWARD_SPEED);
  if (v && *v) {
    if (std::strcmp(v, "max") == 0 || std::strcmp(v, "MAX") == 0 || std::strcmp(v, "0") == 0) return -1.0;
    char* end = nullptr;
    double d = std::strtod(v, &end);
    if (end && *end == '\0' && std::isfinite(d) && d >= 1.0 && d <= 16.0) return round_tenth(d);
  }
  const double p = g_fast_forward_preference;
  if (!std::isfinite(p)) return 4.0;
  if (p < 1.0) return 1.0;
  return round_tenth(p < 5.0 ? p : 5.0);
}

double psx_fast_forward_preference(double x) {
  if (!std::isfinite(x)) return 4.0;
  if (x < 1.0) x = 1.0;
  if (x > 5.0) x = 5.0;
  return round_tenth(x);
}

// Waits until the deadline and then moves it one period on. Deadline and period are in host
// counter ticks: 20 ms at 1,000,000 ticks a second is 20000.
void frame_pacer_wait(uint64_t* deadline, double period_ms) {
  if (!deadline) return;
  const uint64_t frequency = psx_host_frequency();
  const uint64_t p = static_cast<uint64_t>(period_ms / 1000.0 * static_cast<double>(frequency));
  const uint64_t now = psx_host_counter();
  const uint64_t d = *deadline;
  // A first call, or one at least 12 periods late (240 ms for PAL), starts afresh without waiting,
  // so a long pause is not followed by a burst of unpaced frames.
  if (d == 0 || now >= d + kResyncPeriods * p) {
    *deadline = now + p;
    return;
  }
  // The next deadline is counted from the old one, not from now, so small delays do not add up; a
  // late frame skips the wait and the following ones catch up.
  if (now < d) psx_host_wait_until(d, frequency, p);
  *deadline = d + p;
}

}  // extern "C"
