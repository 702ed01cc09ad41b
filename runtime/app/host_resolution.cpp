// The internal resolution while the game runs. The render scale follows
// from a code, the display and the supersampling factor; a live change
// hands the new scale to the OpenGL renderer, which re-samples its
// surfaces, and records what it runs with under a lock so that the menus'
// thread can decide between "applied" and "needs a relaunch".
#include "app/host_resolution.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "app/frame_pacing.h"
#include "app/host_dynres.h"
#include "app/host_overlay.h"
#include "app/host_window.h"
#include "app/session_state.h"
#include "base/log.h"
#include "config/user_settings.h"
#include "core/netplay_hooks.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu_backend.h"

int g_video_scale_applies = 1;
int g_video_mod_supersample_chosen = 0;
PsxTitleResolution g_title_resolution{0, 0, 720, 1000};

namespace {

std::atomic<uint8_t> s_live_capable{0}, s_live_failed{0};
std::mutex s_applied_mutex;
int s_applied_ir = 0, s_applied_ss = 1000;  // guarded by s_applied_mutex
PsxHostVideoSettings s_boot{};
bool s_boot_valid = false;

void store_applied(int code, int ss) {
  std::lock_guard<std::mutex> lock(s_applied_mutex);
  s_applied_ir = code;
  s_applied_ss = ss;
}

bool gl_active() { return gr_backend() == 1 && gl_renderer_ready(); }

// The resolution can change live: the OpenGL renderer runs, the session
// renders at its internal scale and the renderer can re-make its surfaces.
bool refresh_live_capable() {
  const bool capable = gl_active() && g_video_scale_applies && gl_renderer_internal_scale_live_capable();
  s_live_capable.exchange(capable ? 1 : 0);
  return capable;
}

// The pixel height of the window's display (the primary display without a
// window; 0 when unknown), limited to the display-match cap.
int display_lines() {
  int lines = 0;
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    int index = sdl_window ? SDL_GetWindowDisplayIndex(sdl_window) : 0;
    if (index < 0) index = 0;
    SDL_DisplayMode m{};
    if (SDL_GetCurrentDisplayMode(index, &m) == 0 && m.h > 0) lines = m.h;
  }
  if (g_video_match_max_lines > 0 && lines > g_video_match_max_lines) lines = g_video_match_max_lines;
  return lines;
}

int ceil_div(int64_t a, int64_t b) { return static_cast<int>((a + b - 1) / b); }

bool fixed_scale(int code) { return code <= -101 && code >= -132; }

// The code the session draws with: -2 (automatic) counts as the display.
int effective_code() { return g_video_internal_res == -2 ? -1 : g_video_internal_res; }

// The resolution the enhancement requests ask for, merged over the
// title's: a request code replaces the title's code (automatic means
// dynamic), a floor or a supersampling factor left at 0 keeps the title's,
// and a dynamic mode of 1 or 2 decides dynamic resolution. Without a
// request the title's resolution stays: game.toml and the player's
// settings name one that must hold when no package is enabled. Stores the
// floor and the supersampling-chosen flag.
struct MergedResolution {
  int code, dynamic, ss;
};
MergedResolution merge_requested_resolution(const PsxHostEnhRequests& q) {
  MergedResolution m{g_title_resolution.code, g_title_resolution.dynamic, g_title_resolution.supersample_milli};
  if (!q.resolution_requested) {
    g_video_mod_supersample_chosen = 0;
    g_video_dynres_min = g_title_resolution.dynamic_floor;
    return m;
  }
  if (q.resolution != 0) {
    m.code = q.resolution;
    m.dynamic = q.resolution == -2;
  }
  g_video_dynres_min = q.resolution_minimum != 0 ? q.resolution_minimum : g_title_resolution.dynamic_floor;
  if (q.resolution_supersample > 0) m.ss = q.resolution_supersample;
  if (q.resolution_dynamic != 0) m.dynamic = q.resolution_dynamic == 2;
  g_video_mod_supersample_chosen = q.resolution_supersample > 0 ? 1 : 0;
  return m;
}

PsxHostEnhRequests current_requests() {
  PsxHostEnhRequests q{};
  psx_host_enh_requests(&q);
  return q;
}

}  // namespace

extern "C" {

void session_internal_resolution(void) {
  // A new session in the process: the last one's boot record, applied
  // resolution and failed live change are not this one's.
  s_boot = PsxHostVideoSettings{};
  s_boot_valid = false;
  store_applied(0, 1000);
  s_live_capable.exchange(0);
  s_live_failed.exchange(0);
  const PsxHostEnhRequests q = current_requests();
  const MergedResolution m = merge_requested_resolution(q);
  g_video_internal_res = m.code;
  g_video_dynres = m.dynamic ? 1 : 0;
  g_video_ss_milli = m.ss;
  g_video_scale = g_title_scale;
  if (q.resolution_requested && q.resolution != 0) {
    const char* label = "?";
    for (const PsxIrPreset& p : k_psx_ir_presets)
      if (p.code == q.resolution) {
        label = p.label;
        break;
      }
    std::fprintf(stdout, "tavrun: host enhancements: Internal Resolution %s\n", label);
    std::fflush(stdout);
  }
}

int psx_host_enh_render_scale(int code, int ref, int display, int max, int ss, int match_max, int fallback,
                              int chosen) {
  const int r = ref > 0 ? ref : 240;
  const int sc = std::clamp(ss, 1000, 4000);
  if (max < 1) max = 1;
  const auto cover = [&](int64_t lines) {
    if (lines <= r) return 1;
    const int k = ceil_div(lines, r);
    return k <= max ? k : max;
  };
  int result = 1;
  if (chosen && fixed_scale(code)) {
    result = std::min(max, ceil_div(static_cast<int64_t>(-100 - code) * sc, 1000));
  } else if (chosen && code == 1) {
    result = ceil_div(sc, 1000);
  } else if (chosen && code == 0) {
    result = std::min(max, ceil_div(static_cast<int64_t>(fallback > 0 ? fallback : 1) * sc, 1000));
  } else if (ss <= 1000) {
    if (fixed_scale(code)) result = -100 - code <= max ? -100 - code : 4;
    else if (code == -1) result = cover(display);
    else if (code <= 1) result = 1;
    else result = cover(code);
  } else {
    if (code == -1) result = display == 0 ? 1 : cover(ceil_div(static_cast<int64_t>(display) * sc, 1000));
    else if (fixed_scale(code)) result = -100 - code <= max ? -100 - code : 4;
    else if (code <= 1) result = 1;
    else if (static_cast<int64_t>(code) * sc > 34560000) result = ref > 0 ? cover(34560) : max;
    else result = cover(ceil_div(static_cast<int64_t>(code) * sc, 1000));
  }
  if (code == -1 && match_max > 0) {
    const int cap = match_max == 1 || match_max <= r ? 1 : std::min(max, ceil_div(match_max, r));
    result = std::min(result, cap);
  }
  return result;
}

void apply_internal_resolution(int display) {
  const int code = effective_code();
  if (code == 0 && !g_video_mod_supersample_chosen) return;
  int ss = g_video_ss_milli;
  if (g_video_ss_disable_at_lines > 0 && display_lines() >= g_video_ss_disable_at_lines) ss = 1000;
  g_video_scale = psx_host_enh_render_scale(code, g_video_ref_lines, display, g_video_renderer == 1 ? 32 : 4, ss,
                                            g_video_match_max_lines, g_title_scale, g_video_mod_supersample_chosen);
}

int video_resolution_apply_live(int code, int dynamic, int ss) {
  // A code outside the table is refused before anything changes: it would
  // otherwise become the session's code and be written to the next start.
  if (!(code == 0 || code == 1 || code == -1 || code == -2 || (code >= 2 && code <= 8640) || fixed_scale(code))) {
    std::fprintf(stdout, "tavrun: internal resolution code %d refused\n", code);
    std::fflush(stdout);
    return 0;
  }
  const int was_dynamic = g_video_dynres;
  g_video_internal_res = code;
  g_video_dynres = dynamic ? 1 : 0;
  if (ss >= 1000 && ss <= 4000) g_video_ss_milli = ss;
  const int applied_code = dynamic ? -2 : code;
  const int old_scale = g_video_scale;
  int result = 0;
  if (refresh_live_capable()) {
    if (g_video_internal_res == 0) g_video_scale = g_title_scale;
    apply_internal_resolution(display_lines());
    const int s = gl_renderer_set_internal_scale_live(g_video_scale);
    if (s != 0) {
      std::fprintf(stdout, "tavrun: internal scale %dx (live)\n", s);
      g_video_scale = s;
      store_applied(applied_code, g_video_ss_milli);
      s_live_failed.exchange(0);
      dynres_setup();
      result = 1;
    }
  }
  if (!result) {
    g_video_scale = old_scale;
    s_live_failed.exchange(1);
    std::fprintf(stdout, "tavrun: internal resolution change needs a relaunch (live change unavailable)\n");
  }
  std::fflush(stdout);
  // Dynamic resolution follows the new wish.
  if (!g_video_dynres) {
    dynres_set_enabled(0);
  } else if (!(was_dynamic && dynres_enabled())) {
    dynres_setup();
    if (!dynres_enabled() && gl_renderer_dynamic_resolution_ceiling() > 1) dynres_set_enabled(1);
  }
  return result;
}

int host_resolution_apply_live(void) {
  if (psx_netplay_active()) return 0;
  if (!refresh_live_capable()) return 0;
  // The request as the package holds it now: a live option change has
  // just rewritten it.
  const MergedResolution m = merge_requested_resolution(current_requests());
  return video_resolution_apply_live(m.code, m.dynamic, m.ss);
}

void psx_video_current(PsxHostVideoSettings* out) {
  if (!out) return;
  PsxHostVideoSettings v{};
  v.fullscreen = s_window_fullscreen.mode;
  v.frame_generation = g_frame_generation ? 1 : 0;
  v.renderer = g_video_renderer;
  v.internal_resolution = g_video_dynres ? -2 : g_video_internal_res;
  v.render_scale = s_boot_valid ? s_boot.render_scale : g_video_scale;
  v.render_thread = g_render_thread ? 1 : 0;
  v.present_thread = g_present_thread ? 1 : 0;
  v.supersample_milli = g_video_ss_milli;
  v.vsync = g_video_vsync;
  refresh_live_capable();
  if (!s_boot_valid) {
    s_boot = v;
    s_boot_valid = true;
    store_applied(v.internal_resolution, v.supersample_milli);
  }
  *out = v;
}

void psx_video_resolution_applied(int* code, int* ss_milli, int* live_capable, int* live_failed) {
  {
    std::lock_guard<std::mutex> lock(s_applied_mutex);
    if (code) *code = s_applied_ir;
    if (ss_milli) *ss_milli = s_applied_ss;
  }
  if (live_capable) *live_capable = s_live_capable.load() ? 1 : 0;
  if (live_failed) *live_failed = s_live_failed.load() ? 1 : 0;
}

int psx_video_boot(PsxHostVideoSettings* out) {
  if (!s_boot_valid) return 0;
  if (out) {
    *out = s_boot;
    psx_video_resolution_applied(&out->internal_resolution, &out->supersample_milli, nullptr, nullptr);
  }
  return 1;
}

uint32_t psx_video_apply_live(const PsxHostVideoSettings* wanted) {
  if (!wanted) return 0;
  PsxHostVideoSettings cur{};
  psx_video_current(&cur);
  uint32_t changes = psx_host_video_live_changes(&cur, wanted);
  uint32_t netplay_bit = 0;
  if (psx_netplay_active()) {
    if (changes & ~(0x001u | 0x100u)) netplay_bit = 0x8;
    changes &= 0x001u | 0x100u;
  }
  if ((changes & 0x001u) && sdl_window && psx_window_fullscreen_set(sdl_window, wanted->fullscreen) == 0) {
    if (wanted->fullscreen) g_fullscreen = wanted->fullscreen;
    apply_present_cadence();
    log_present_cadence();
  }
  if ((changes & 0x100u) && wanted->vsync >= -1 && wanted->vsync <= 2) {
    g_video_vsync = wanted->vsync;
    apply_present_cadence();
    log_present_cadence();
  }
  if (changes & 0x080u) {
    int code = g_video_internal_res, dynamic = g_video_dynres;
    if (wanted->internal_resolution != 0 && wanted->internal_resolution != cur.internal_resolution) {
      code = wanted->internal_resolution;
      dynamic = code == -2;
    }
    video_resolution_apply_live(code, dynamic, wanted->supersample_milli);
  }
  // Frame generation is never made in this build: a wish for it leaves it off.
  if ((changes & 0x040u) && gl_active()) g_frame_generation = 0;
  if (!g_overlay_settings_path.empty()) {
    // A settings file that could not be read is never written over.
    TavrunV4::UserSettings u = TavrunV4::load_user_settings(g_overlay_settings_path);
    if (!u.parse_failed) {
      u.has_fullscreen = true;
      u.fullscreen = wanted->fullscreen;
      u.has_vsync = true;
      u.vsync = wanted->vsync;
      u.has_frame_generation = true;
      u.frame_generation = wanted->frame_generation != 0;
      u.has_render_thread = true;
      u.render_thread = wanted->render_thread != 0;
      u.has_present_thread = true;
      u.present_thread = wanted->present_thread != 0;
      u.has_renderer = true;
      u.renderer = wanted->renderer;
      std::string error;
      if (!TavrunV4::save_user_settings(g_overlay_settings_path, u, &error))
        psx_log_problem("tavrun: the video settings not saved to %s: %s", g_overlay_settings_path.string().c_str(),
                        error.c_str());
    } else {
      psx_log_problem("tavrun: the video settings not saved: %s could not be read",
                      g_overlay_settings_path.string().c_str());
    }
  }
  PsxHostVideoSettings boot{};
  psx_video_boot(&boot);
  return psx_host_video_restart_bits_backend(&boot, wanted, 0) | netplay_bit;
}

}  // extern "C"
