// Host frame services: rumble, loads, movies, fast forward, audio, aspect.
#include "app/host_frame_services.h"
#include "app/refuse.h"
#include "config/env_switches.h"

#include <cstdlib>
#include <numeric>

#include "app/frame_pacing.h"
#include "app/frame_telemetry.h"
#include "app/host_deadline.h"
#include "app/host_frame_settings.h"
#include "app/host_keymap.h"
#include "app/host_window.h"
#include "app/input_seat.h"
#include "app/psx_jogcon_ffb.h"
#include "app/psx_keybinds.h"
#include "menus/host_osd.h"
#include "app/audio.h"
#include "overlay/bios_hle.h"
#include "disc/cdrom.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "gpu/gpu.h"
#include "base/log.h"
#include "devices/mdec.h"
#include "core/memory.h"
#include "core/netplay_hooks.h"
#include "devices/sio.h"
#include "devices/spu.h"

extern "C" {
TurboLoadsGate s_turbo_gate = {0, 0, 0};
uint64_t g_turbo_loads_frames = 0;
int g_turbo_audio_sink_active = 0;
}

namespace {

constexpr uint32_t kFfbMs = 120;
constexpr uint32_t kRumbleMs = 100;
constexpr uint32_t kModRumbleFrames = 8;
constexpr int kFadeFrames = 1764;  // AUDIO_FADEIN_FRAMES: 40 ms at 44.1 kHz
constexpr int kTraceTapHost = 2;
constexpr int kFmvXaHold = 4;

int s_rumble_trace = -1;
bool s_rumble_trace_recorded = false;
uint8_t s_trace_small = 0, s_trace_large = 0;

int s_fmv_skip_last_mdec = -1;
int s_fmv_skip_hold = 0;

bool s_muted = false;
int s_hangover = 0;
bool s_sink_was_active = false;
struct CatchUp {
  uint64_t last_underruns = 0;
  int active = 0;
} s_catchup;

bool rumble_trace() {
  if (s_rumble_trace < 0) {
    s_rumble_trace = psx_env_flag(PSX_ENV_RUMBLE_TRACE, 0);
  }
  return s_rumble_trace != 0;
}

void jogcon_step(PlayerInput& seat) {
  PsxJogconHaptics& h = seat.haptics;
  uint32_t word = 0;
  uint8_t cmd = 0, strength = 0;
  const bool jogcon = g_jogcon_ffb && sio_get_pad_analog(0) == 2;
  if (jogcon) {
    sio_get_pad_jogcon_motor(0, &cmd, &strength);
    if (seat.gamepad && !h.open_tried) {
      h.open_tried = 1;
      if (psx_jogcon_haptic_open(&h, host_gamepad_joystick(seat.gamepad)))
        psx_log_progress("tavrun runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n", 1,
                         h.constant_id >= 0 ? "yes" : "no", h.spring_id >= 0 ? "yes" : "no");
    }
  }
  PsxJogconFfbOps ops;
  psx_jogcon_haptic_backend(&ops, &h);
  const PsxJogconFfb req = jogcon_request_for(cmd, strength, g_jogcon_ffb_invert);
  if (jogcon && (req.constant || req.spring)) {
    ops.play(ops.user, &req, kFfbMs);
    h.playing = 1;
    word = static_cast<uint16_t>(req.constant) | (static_cast<uint32_t>(req.spring) << 16);
  } else if (h.playing) {
    ops.stop(ops.user);
    h.playing = 0;
  }
  if (rumble_trace() && word != h.last_request)
    psx_log_progress("tavrun ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", 1, cmd, strength,
                     static_cast<int16_t>(word & 0xFFFF), word >> 16, h.haptic ? "wheel" : "none");
  h.last_request = word;
}

void set_gate(int gate) { s_audio_gate = gate; }

// Fades the last block out over at most one fade length.
void fade_out_block() {
  static int16_t block[kFadeFrames * 2];
  const int volume = host_volume_get();
  const int fade = sdl_audio_fadein_left;
  sdl_audio_fadein_left = 0;
  spu_catch_up();
  const int n = static_cast<int>(spu_output_pop(block, kFadeFrames));
  if (n > 0) {
    const double g = (1.0 - static_cast<double>(fade) / kFadeFrames) * volume / 100.0;
    for (int i = 0; i < n; ++i) {
      const double k = g - static_cast<double>(i) * g / n;
      block[2 * i] = static_cast<int16_t>(block[2 * i] * k);
      block[2 * i + 1] = static_cast<int16_t>(block[2 * i + 1] * k);
    }
  }
  audio_trace_event(AUDIO_EV_MUTE, static_cast<uint32_t>(n > 0 ? n : 0), 0);
  if (n > 0 && sdl_audio_device) {
    if (audio_legacy_mode()) {
      audio_trace_pcm(kTraceTapHost, block, n);
      psx_sdl_audio_queue(sdl_audio_device, block, static_cast<uint32_t>(n) * 4u);
    } else if (s_drc_ready) {
      psx_sdl_audio_lock(sdl_audio_device);
      rab_push(&s_drc, block, n);
      psx_sdl_audio_unlock(sdl_audio_device);
    }
  }
}

}  // namespace

extern "C" {

PsxJogconFfb jogcon_request_for(uint8_t command, uint8_t strength, int invert) {
  PsxJogconFfb req{0, 0};
  const int s = (strength & 0x0F) * 0x7FFF / 15;
  const int c = command & 0x0F;
  if (!c || !s) return req;
  if (c == 1 || c == 2) {
    const int level = (c == 1) != (invert != 0) ? s : -s;
    req.constant = static_cast<int16_t>(level);
  } else {
    req.spring = static_cast<uint16_t>(s);
  }
  return req;
}

void mod_rumble_apply(uint32_t vblank, uint8_t* small, uint8_t* large) {
  // The counter advances before the test: a request stamped V acts on the
  // frames V + 1 to V + 7.
  if (!g_mod_rumble.requested || vblank - g_mod_rumble.stamp >= kModRumbleFrames) return;
  if (g_mod_rumble.on && *small == 0) *small = 255;
  if (g_mod_rumble.strength > *large) *large = g_mod_rumble.strength;
}

int rumble_call_for(int sent_once, uint8_t last_small, uint8_t last_large, uint8_t small, uint8_t large,
                    uint16_t* low, uint16_t* high, uint32_t* ms) {
  *low = *high = 0;
  *ms = 0;
  if (small || large) {
    // Re-sent every frame so the 100 ms effect keeps running.
    *low = static_cast<uint16_t>(large * 257);
    *high = small ? 0xFFFF : 0;
    *ms = kRumbleMs;
    return 1;
  }
  const bool changed = !sent_once || small != last_small || large != last_large;
  return changed ? 1 : 0;
}

int fmv_skip_decide(int decode_count, int xa) {
  bool skip = false;
  if (decode_count == s_fmv_skip_last_mdec) {
    if (s_fmv_skip_hold >= 1) {
      --s_fmv_skip_hold;
      skip = !(s_fmv_skip_hold == 0 || (!xa && !g_fmv_skip_no_xa));
    }
  } else if (xa) {
    s_fmv_skip_hold = kFmvXaHold;
    skip = true;
  } else if (!g_fmv_skip_no_xa) {
    if (s_fmv_skip_hold > 0) --s_fmv_skip_hold;
  } else {
    s_fmv_skip_hold = g_fmv_skip_no_xa_hold;
    skip = s_fmv_skip_hold >= 1;
  }
  s_fmv_skip_last_mdec = decode_count;
  return skip ? 1 : 0;
}

void host_frame_rumble_step(int headless) {
  if (headless && !rumble_trace()) return;
  ++g_rumble_vblank;
  PlayerInput& seat = g_players[0];
  jogcon_step(seat);
  uint8_t small = 0, large = 0;
  sio_get_pad_rumble(0, &small, &large);
  mod_rumble_apply(g_rumble_vblank, &small, &large);
  const bool changed = !seat.rumble_sent_once || small != seat.rumble_small || large != seat.rumble_large;
  if (!seat.gamepad) {
    if (rumble_trace() && (!s_rumble_trace_recorded || small != s_trace_small || large != s_trace_large))
      psx_log_progress("tavrun rumble: slot=%d small=%u large=%u host=none\n", 1, small, large);
  } else {
    uint16_t low = 0, high = 0;
    uint32_t ms = 0;
    const int sent = rumble_call_for(seat.rumble_sent_once, seat.rumble_small, seat.rumble_large, small, large, &low,
                                     &high, &ms);
    const int result = sent ? host_gamepad_rumble(seat.gamepad, low, high, ms) : 0;
    if (sent && result != 0 && !seat.rumble_rejection_reported) {
      psx_log_problem("tavrun runtime: controller for slot %d rejected rumble: %s\n", 1, host_input_error());
      seat.rumble_rejection_reported = 1;
    }
    seat.rumble_running = (small || large) ? 1 : 0;
    if (rumble_trace() && changed) psx_log_progress("tavrun rumble: slot=%d small=%u large=%u\n", 1, small, large);
  }
  s_rumble_trace_recorded = true;
  s_trace_small = small;
  s_trace_large = large;
  seat.rumble_small = small;
  seat.rumble_large = large;
  seat.rumble_sent_once = 1;
}

void host_frame_load_step(int* loading_out, int* turbo_out, int* reads_out) {
  const bool started = fntrace_is_game_started() != 0;
  const int loading = started && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
  int turbo = 0, reads = 0;
  if (!g_turbo_loads_enabled || psx_netplay_active()) {
    turbo_loads_gate_reset(&s_turbo_gate);
  } else {
    int read_seen = 0, still = 0;
    if (started && !gpu_display_is_depth24()) {
      read_seen = cdrom_data_load_read_now();
      still = cdrom_load_in_progress() && !cdrom_xa_mode_enabled();
    }
    if (started && cdrom_savestate_cd_wait_active())
      turbo = 1;
    else
      turbo = turbo_loads_gate_step(&s_turbo_gate, read_seen, still, g_turbo_load_release_frames);
    reads = turbo_loads_gate_window_reads(&s_turbo_gate);
  }
  if (psx_bios_hle_boot_turbo_active()) turbo = 1;
  load_transition_note(cdrom_data_read_active(), loading, turbo, reads);
  if (loading_out) *loading_out = loading;
  if (turbo_out) *turbo_out = turbo;
  if (reads_out) *reads_out = reads;
}

int host_frame_fmv_skip_step(void) {
  if (!g_auto_skip_fmv || psx_netplay_active()) return 0;
  const bool skip = fmv_skip_decide(static_cast<int>(mdec_get_decode_count()), cdrom_xa_stream_active());
  if (!skip) return 0;
  if (g_fmv_skip_total_table) {
    // The game believes the movie has reached its end.
    const uint32_t movie = psx_read_byte(g_fmv_skip_movie_id);
    psx_host_write_half(g_fmv_skip_total_table + 2 * movie, g_fmv_skip_end_total);
  } else {
    sio_set_pad_state_slot(0, 0xFFF7);  // Start held
  }
  return 1;
}

int host_frame_fast_forward_held(void) {
  // The keyboard counts only while the window has the input; a headless
  // run has none. Its 512 keys are copied only then.
  if (!g_headless && host_input_focused()) {
    uint8_t keys[512];
    psx_keybinds_host_keys(host_keyboard_state(), keys);
    if (host_keymap_down(HK_TURBO, keys, host_key_mods())) {
      if (steam_desktop_echo_guard()) return g_manual_turbo_latched ? 1 : 0;
      return g_manual_turbo_latched ? 1 : (1 - (g_fast_forward_toggle_mode ? 1 : 0));
    }
  }
  if (g_manual_turbo_latched) return 1;
  if (g_fast_forward_toggle_mode) return 0;
  return hotkey_shortcut_down(2, g_hotkey_pad_fast_forward);
}

void host_frame_audio_step(int turbo, int fmv_skip, int ff_held) {
  if (psx_netplay_is_resimulating()) return;
  int sink, fast;
  if (!psx_audio_sync_enabled()) {
    sink = turbo && g_turbo_audio_sink_enabled;
    fast = fmv_skip || sink;
  } else if (psx_bios_hle_boot_turbo_active()) {
    sink = fast = 1;
  } else if (ff_held && manual_fast_forward_multiplier() != 1.0) {
    sink = fast = 1;
  } else {
    sink = turbo && g_turbo_audio_sink_enabled;
    fast = fmv_skip || sink;
  }
  if (sdl_audio_device && s_drc_ready) {
    psx_sdl_audio_lock(sdl_audio_device);
    const uint64_t underruns = s_drc.underruns;
    const double rate = s_drc.cfg.out_rate > 0 ? s_drc.cfg.out_rate : 1;
    const double fill_ms =
        (s_drc.pushed > s_drc.pulled ? static_cast<double>(s_drc.pushed - s_drc.pulled) : 0.0) * 1000.0 / rate;
    const double target = s_drc.cfg.target_ms;
    psx_sdl_audio_unlock(sdl_audio_device);
    if (!fast && g_turbo_audio_sink_active) fast = !s_catchup.active;
    bool keep = false;
    if (psx_audio_sync_enabled() && !psx_netplay_active() && present_should_wall_pace()) {
      const uint64_t period = static_cast<uint64_t>(static_cast<double>(psx_host_frequency()) * g_frame_period_ms / 1000.0);
      const uint64_t now = psx_host_counter();
      if (underruns >= s_catchup.last_underruns && s_frame_pacer && !fast && period && now >= s_frame_pacer) {
        if (underruns > s_catchup.last_underruns && now - s_frame_pacer >= period) s_catchup.active = 1;
        if (s_catchup.active) sink |= (target > 0 && target <= fill_ms);
        keep = true;
      }
    }
    if (!keep) s_catchup.active = 0;
    s_catchup.last_underruns = underruns;
  } else {
    s_catchup = CatchUp{};
  }
  audio_trace_note_frame(static_cast<uint32_t>(s_frame_count));
  if (fmv_skip) {
    if (!s_muted) {
      fade_out_block();
      s_muted = true;
    }
    set_gate(1);
    s_hangover = 8;
    s_presentation_fast_forward = 1;
    return;
  }
  if (s_muted) {
    if (s_hangover > 0) {
      --s_hangover;
      return;
    }
    s_muted = false;
    sdl_audio_fadein_left = kFadeFrames;
    audio_trace_event(AUDIO_EV_UNMUTE, kFadeFrames, 0);
    g_audio_unmute_resync = 1;
  }
  if (sink) {
    if (!s_sink_was_active) {
      s_sink_was_active = true;
      audio_trace_event(AUDIO_EV_MUTE, 0, 2);
    }
    g_turbo_audio_sink_active = 1;
    set_gate(2);
    sdl_audio_pump(true);
    return;
  }
  g_turbo_audio_sink_active = 0;
  if (s_sink_was_active) {
    s_sink_was_active = false;
    int fade = 0;
    if (psx_audio_sync_enabled() && sdl_audio_device && s_drc_ready && !audio_legacy_mode()) {
      psx_sdl_audio_lock(sdl_audio_device);
      rab_resume_after_sink(&s_drc);
      psx_sdl_audio_unlock(sdl_audio_device);
    } else {
      fade = kFadeFrames;
      sdl_audio_fadein_left = fade;
    }
    audio_trace_event(AUDIO_EV_UNMUTE, static_cast<uint32_t>(fade), 2);
    g_audio_unmute_resync = 1;
  }
  set_gate(0);
  sdl_audio_pump(false);
}

void host_frame_adaptive_aspect(void) {
  int w = 0, h = 0;
  host_window_size(&w, &h);
  if (w <= 0 || h <= 0) return;
  int num = 4, den = 3;
  if (4 * h < 3 * (w - 1)) {
    if (g_ws_adaptive_max_num >= 1 && g_ws_adaptive_max_den >= 1 &&
        static_cast<long>(w) * g_ws_adaptive_max_den >= static_cast<long>(g_ws_adaptive_max_num) * h) {
      num = g_ws_adaptive_max_num;
      den = g_ws_adaptive_max_den;
    } else {
      const int g = std::gcd(w, h);
      num = w / (g > 0 ? g : 1);
      den = h / (g > 0 ? g : 1);
    }
  }
  if (num == g_video_aspect_num && den == g_video_aspect_den) return;
  g_video_aspect_num = num;
  g_video_aspect_den = den;
  host_window_set_logical_aspect(num, den, g_video_scale > 0 ? g_video_scale : 1);
}

void host_frame_services_reset(void) {
  s_fmv_skip_last_mdec = -1;
  s_fmv_skip_hold = 0;
  sdl_audio_fadein_left = 0;
}

}  // extern "C"
