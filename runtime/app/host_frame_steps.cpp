// Host frame steps with state across frames.
#include "app/host_frame_steps.h"
#include "psx_debug.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "app/frame_pacing.h"
#include "app/frame_telemetry.h"
#include "debug/latency_ring.h"
#include "app/host_deadline.h"
#include "app/host_events.h"
#include "app/host_frame_services.h"
#include "app/host_frame_settings.h"
#include "app/host_keymap.h"
#include "app/host_overlay.h"
#include "app/host_present.h"
#include "app/host_window.h"
#include "app/input_seat.h"
#include "app/pad_sampling.h"
#include "menus/host_osd.h"
#include "app/audio.h"
#include "base/host_time.h"
#include "base/log.h"
#include "core/netplay_hooks.h"

extern "C" {
uint32_t g_p1_claim_latched = 0;
int turbo_skip = 0;
int turbo_was_down = 0;
int s_turbo_present_skip = 0;
int s_fmv_skip_present_skip = 0;
}

namespace {

constexpr int kUnlimitedDivider = 4;
constexpr int kLoadDivider = 30;
constexpr uint64_t kRecoveryRetryMs = 500;

uint64_t s_last_retry_ms = 0;

bool single_bit(uint32_t v) { return v && !(v & (v - 1)); }

void pace(double period_ms) {
  const uint64_t before = psx_host_counter();
  frame_pacer_wait(&s_frame_pacer, period_ms);
  const uint64_t spent = psx_host_counter() - before;
  g_frame_report_wait_ticks += spent;
  runtime_perf_add(PERF_PACER, spent);
}

}  // namespace

extern "C" {

void host_frame_claim_shortcuts(void) {
  const int codes[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                        g_hotkey_pad_fast_forward_toggle};
  uint32_t claim = 0;
  for (int i = 0; i < 4; ++i) {
    if (!((g_direct_shortcut_allowed >> i) & 1u)) continue;
    if (i == 0 && !g_rewind_enabled) continue;
    const int v = codes[i];
    if (v > 999 && single_bit(static_cast<uint32_t>(v - 1000))) claim |= static_cast<uint32_t>(v - 1000);
  }
  // A button that started a shortcut stays hidden until it is released;
  // with nothing claimed or latched the pad is not looked at.
  const uint32_t held = g_p1_claim_latched | claim;
  g_p1_claim_latched = held ? held & p1_host_buttons_down() : 0;
  g_p1_claimed_buttons = g_p1_claim_latched | claim;
}

void host_frame_controller_recovery(void) {
  PlayerInput& seat = g_players[0];
  if (seat.kind != SEAT_GAMEPAD) return;
  const uint64_t now = psx_host_ticks_ms();
  if (seat.gamepad) {
    if (host_gamepad_attached(seat.gamepad)) return;
    psx_log_problem("tavrun input: detached controller slot=%d instance=%d; recovering\n", 1, seat.instance);
    s_last_retry_ms = now;
    refresh_player_devices();
    return;
  }
  if (now - s_last_retry_ms >= kRecoveryRetryMs) {
    s_last_retry_ms = now;
    refresh_player_devices();
  }
}

int host_frame_skip_and_pace(int ff_held, int turbo, int fmv_skip, HostFrameOutcome* out) {
  if (host_window_exists()) refresh_host_display_cadence(0, 0);
  bool paced = false;
  if (!ff_held) {
    turbo_skip = 0;
    turbo_was_down = 0;
  } else {
    const double m = manual_fast_forward_multiplier();
    s_presentation_fast_forward = 1;
    int divider;
    if (m < 0) {
      if (!turbo_was_down && !g_manual_turbo_latched) host_osd_push("Fast forward: max", 900);
      divider = kUnlimitedDivider;
    } else {
      divider = static_cast<int>(std::ceil(m));
      if (divider < 1) divider = 1;
      if (!turbo_was_down && !g_manual_turbo_latched) {
        char text[48];
        std::snprintf(text, sizeof text, "Fast forward: %.1fx", m);
        host_osd_push(text, 900);
      }
      if (m >= 1 && g_frame_period_ms > 0) {
        pace(g_frame_period_ms / m);
        paced = true;
      }
    }
    turbo_was_down = 1;
    turbo_skip = (turbo_skip + 1) % divider;
    if (turbo_skip != 0) {
      out->skip_after_pace = 1;
      return 1;
    }
  }
  if (turbo) {
    ++g_turbo_loads_frames;
    if (g_turbo_load_wall_multiplier > 1 && g_frame_period_ms > 0) {
      pace(g_frame_period_ms / g_turbo_load_wall_multiplier);
      paced = true;
    }
    s_turbo_present_skip = (s_turbo_present_skip + 1) % kLoadDivider;
    if (s_turbo_present_skip != 0) {
      out->skip_after_pace = 1;
      return 1;
    }
  }
  if (fmv_skip) {
    s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % kLoadDivider;
    if (s_fmv_skip_present_skip != 0) {
      out->skip_after_pace = 1;
      return 1;
    }
  }
  if (!psx_netplay_active()) {
    if (!ff_held && !paced && present_should_wall_pace()) pace(g_frame_period_ms);
    if (g_low_latency_input) {
      // The pads the game reads this frame are sampled after the wait, just
      // before the present.
      if (!drain_host_events()) return 1;
      if (psx_host_pause_depth() > 0) host_pause_loop();
      sample_pad_into_sio(out->input_override);
      apply_input_override_port2(-1);
      env_pad_hold_apply();
      latency_ring_restamp_input();
    }
  }
  latency_ring_mark(LATENCY_PACED);
  return 0;
}

void host_frame_steps_reset(void) {
  s_turbo_present_skip = 0;
  s_fmv_skip_present_skip = 0;
}

}  // extern "C"
