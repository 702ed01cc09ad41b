// Present cadence and frame pacing: who paces the host frames (the driver's
// vsync or the wall-clock pacer), the swap interval the presenters use, the
// guest video standard and the host panel rate, and fast forward.
#pragma once

#include <stdint.h>

#include "app/host_frame_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

// The guest standard's frame period (NTSC 1000 / 59.94, PAL 20 ms).
extern double g_guest_frame_period_ms;
// The period the pacer waits for: the guest period, or the panel's under
// sync-to-host-refresh; 0 or less means uncapped.
extern double g_frame_period_ms;
extern double g_host_refresh_hz;      // the panel's rate, 0 unknown
extern double g_host_refresh_max_hz;  // highest rate at the current size
extern int g_host_refresh_display_idx;
extern uint64_t g_host_refresh_last_probe_ms;
extern uint32_t g_video_timing_generation_seen;
extern int g_netplay_vsync_forced_off;
extern int g_frame_interpolation_blend;
extern uint64_t s_frame_pacer;  // next deadline in host clock ticks, 0 = not started
extern uint64_t g_valve_echo_last_held_ms;

int host_driver_vsync_unreliable(void);
int present_effective_swap_interval(void);
void apply_present_cadence(void);
int present_should_wall_pace(void);
int psx_present_vsync_owns_cadence(void);
void log_present_cadence(void);
void sync_guest_cadence_to_video_standard(void);
// Probes the window's display (at most once a second unless force) and
// applies sync-to-host-refresh.
void refresh_host_display_cadence(int force_log, int force);
// The decision part of the probe, for a display index and the rates read
// from it (0 unknown); PSX_HOST_REFRESH_HZ / PSX_HOST_REFRESH_MAX_HZ
// override them.
void host_display_cadence_adopt(int display, double refresh, double maximum, int force_log);
// Clears the presentation state for a new session or after a pause.
void present_session_reset(void);

// -1 unlimited, else the multiplier rounded to 0.1.
double manual_fast_forward_multiplier(void);
// A player preference clamped to 1..5 and rounded to 0.1.
double psx_fast_forward_preference(double x);
// True while a desktop controller layer may be echoing player 1's Valve
// controller as keyboard and mouse input.
int steam_desktop_echo_guard(void);

// Waits out one period from the previous deadline; twelve or more periods
// late starts a new schedule instead of catching up.
void frame_pacer_wait(uint64_t* deadline, double period_ms);

#ifdef __cplusplus
}
#endif
