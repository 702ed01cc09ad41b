// Host setters for mods, built-in packages and the debug server.
#include "app/host_setters.h"

#include <cmath>
#include <vector>

#include "app/session_state.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"
#include "base/log.h"
#include "core/netplay_hooks.h"
#include "debug/debug_server.h"
#include "gl/gl_renderer.h"
#include "mods/mod_enhancement_requests.h"
#include "mods/mod_options.h"
#include "netplay/netplay.h"

// Checks the requests of mods and built-in packages, keeps the accepted ones in globals and passes
// a few straight on to the renderer, the widescreen engine or the debug server. A setter that
// refuses its input returns 0, or simply returns when it has no result, and does so before it
// stores anything, so the previous choice survives a bad call. Overrides that start at -1 use a
// value their setters cannot store, which keeps "nobody asked" apart from a requested 0. The
// session reset puts the per-session choices back to their starting values.
int g_video_scanlines = 0;
float g_video_scanline_strength = 0.5f;
int32_t g_mod_texfilter = -1;
uint32_t g_direct_shortcut_allowed = 0;
PsxModRumble g_mod_rumble = {};
uint32_t g_rumble_vblank = 0;
int32_t s_presentation_fast_forward = 0;
int g_ws_adaptive_view = 0;
// Both values at 0 mean that the adaptive view has no upper aspect limit; otherwise they hold the
// widest aspect allowed.
int32_t g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;
int g_mod_native_vblank_rate = 0;
int32_t g_auto_skip_fmv = 0;
uint32_t g_fmv_skip_total_table = 0, g_fmv_skip_movie_id = 0;
int32_t g_fmv_skip_no_xa_hold = 4;
int32_t g_mod_load_wall_multiplier = -1, g_mod_load_release_frames = -1;
int32_t g_mod_disc_speed_divisor = -1, g_mod_disc_instant_rate = -1;
int32_t g_mod_controller_mode_override = -1;
PsxModControllerPolicy g_mod_controller_policy = {nullptr, 1, 0};
int32_t g_ws_native_wide = 0;
int32_t g_ws_projection_mode = -1;
std::string g_bezel_path;

namespace {

// The list is a local static so that it is built on first use: a hook registered from another
// file's static initializer finds a constructed vector whatever the initialization order.
std::vector<void (*)(void)>& frame_hooks() {
  static std::vector<void (*)(void)> hooks;
  return hooks;
}

// 1..99 each and never narrower than 4:3.
bool aspect_valid(uint32_t w, uint32_t h) { return w >= 1 && w <= 99 && h >= 1 && h <= 99 && 3 * w >= 4 * h; }

}  // namespace

extern "C" {

// Null is ignored, so the run loop can call each entry unchecked. Duplicates are not filtered: a
// hook registered twice runs twice per pass.
void mod_register_frame_hook(void (*hook)(void)) {
  if (hook) frame_hooks().push_back(hook);
}

// Hooks run in the order of registration. The list is not emptied afterwards, so each call runs
// them all again.
void mod_frame_hooks_run(void) {
  for (void (*hook)(void) : frame_hooks()) hook();
}

// The switch and the strength are judged separately. A strength outside 0..1, or a NaN, which
// fails both comparisons, keeps the old strength while the switch still takes effect; passing -1
// therefore toggles the lines alone.
int psx_video_set_scanlines(int on, float strength) {
  g_video_scanlines = on != 0;
  if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
  // The OpenGL presenter draws them; the other renderers keep the choice
  // for a session under OpenGL (their rows say so).
  gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
  return g_video_scanlines;
}

int psx_video_get_scanlines(float* strength) {
  if (strength) *strength = g_video_scanline_strength;
  return g_video_scanlines;
}

// Modes 0 to 2 are stored and handed to the active backend at once; a larger mode is dropped
// without a message.
void psx_mod_set_texture_filter(uint32_t mode) {
  if (mode > 2) return;
  g_mod_texfilter = static_cast<int32_t>(mode);
  gr_set_texture_filter(static_cast<int>(mode));
}

int psx_mod_allow_direct_shortcut(uint32_t index) {
  if (index > 3) return 0;
  // Permissions add up, one bit per index: allowing 0 and then 2 leaves 1 | 4 = 5. Only the
  // session reset takes them back.
  g_direct_shortcut_allowed |= 1u << index;
  return 1;
}

int psx_mod_set_host_rumble(int player, int on, uint32_t strength) {
  if (player != 0) return 0;
  // A netplay resimulation repeats frames that have already run. The call reports success but
  // leaves the request and its stamp alone, so the repeat does not start the rumble anew.
  if (psx_netplay_active() && psx_netplay_is_resimulating()) return 1;
  g_mod_rumble.requested = 1;
  g_mod_rumble.on = on != 0;
  // The strength saturates before it is narrowed: 300 becomes 255, where the cast alone would keep
  // the low byte, 44.
  g_mod_rumble.strength = static_cast<uint8_t>(strength > 255 ? 255 : strength);
  g_mod_rumble.stamp = g_rumble_vblank;
  return 1;
}

int psx_presentation_fast_forward(void) { return s_presentation_fast_forward; }

// Each output may be null and is then skipped. Without an active config the path is the text
// "(null)", so a caller can print it without a check; the string is lent, not handed over.
void debug_get_fmv_config(int32_t* auto_skip, uint32_t* total_table, uint32_t* movie_id, int32_t* no_xa_hold,
                          const char** config_path) {
  if (auto_skip) *auto_skip = g_auto_skip_fmv;
  if (total_table) *total_table = g_fmv_skip_total_table;
  if (movie_id) *movie_id = g_fmv_skip_movie_id;
  if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
  if (config_path) *config_path = g_active_config_path ? g_active_config_path : "(null)";
}

int psx_mod_set_widescreen_hud_size(uint32_t size) {
  // The widescreen engine's automatic HUD sizing: 0 unscaled, 1
  // proportional; anything else is refused and changes nothing.
  if (size > 1) return 0;
  gpu_ws_set_auto_ui_proportional(size == 1);
  return 1;
}

// With the 4:3 minimum, 16:9 passes (48 >= 36) and 5:4 is refused (15 < 16).
int psx_mod_set_fixed_display_aspect(uint32_t w, uint32_t h) {
  if (!aspect_valid(w, h)) {
    psx_log_problem("tavrun: mod rejected invalid display aspect %u:%u", w, h);
    return 0;
  }
  g_video_aspect_num = static_cast<int>(w);
  g_video_aspect_den = static_cast<int>(h);
  // Fixed and adaptive aspects exclude each other, and the later call wins.
  g_ws_adaptive_view = 0;
  psx_log_progress("tavrun: mod selected fixed display aspect %u:%u", w, h);
  return 1;
}

int psx_mod_set_adaptive_display_aspect(uint32_t max_w, uint32_t max_h) {
  // 0:0 is the request for no limit. It has to be caught before the validity check, which would
  // refuse it. The current display aspect is left as the starting one in both adaptive forms.
  if (max_w == 0 && max_h == 0) {
    g_ws_adaptive_view = 1;
    g_ws_adaptive_max_num = g_ws_adaptive_max_den = 0;
    psx_log_progress(
        "tavrun: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect limit)",
        g_video_aspect_num, g_video_aspect_den);
    return 1;
  }
  if (!aspect_valid(max_w, max_h)) {
    psx_log_problem("tavrun: mod rejected invalid adaptive display aspect %u:%u", max_w, max_h);
    return 0;
  }
  g_ws_adaptive_view = 1;
  g_ws_adaptive_max_num = static_cast<int32_t>(max_w);
  g_ws_adaptive_max_den = static_cast<int32_t>(max_h);
  psx_log_progress("tavrun: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)",
                   g_video_aspect_num, g_video_aspect_den, max_w, max_h);
  return 1;
}

// Accepts 0 for uncapped or 60 to 1000. The guest and host frame periods are set together so that
// both run at the same pace: 120 gives 1000 / 120 = 8.3333 ms, and uncapped is stored as a period
// of 0.
int psx_mod_set_native_vblank_rate(uint32_t fps) {
  if (fps != 0 && (fps < 60 || fps > 1000)) {
    psx_log_problem("tavrun: mod rejected invalid native VBlank rate %u FPS", fps);
    return 0;
  }
  g_mod_native_vblank_rate = 1;
  if (fps == 0) {
    g_guest_frame_period_ms = g_frame_period_ms = 0.0;
    g_video_vsync = 0;
    mod_runtime_note_vsync_forced_off();
    psx_log_progress("tavrun: mod selected uncapped native guest VBlank pacing");
    return 1;
  }
  g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / fps;
  // At 60 the user's vsync choice stands. Another rate turns vsync off, since waiting for the
  // display could hold the game to the display's rate, and the override is noted with the mod
  // runtime.
  if (fps != 60) {
    g_video_vsync = 0;
    mod_runtime_note_vsync_forced_off();
  }
  psx_log_progress("tavrun: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)", fps,
                   g_frame_period_ms);
  return 1;
}

// The three interpolation setters take no request: they return 0, the same answer as a refusal,
// and store nothing.
int psx_mod_set_frame_interpolation(uint32_t) { return 0; }
int psx_mod_set_frame_interpolation_blend(uint32_t) { return 0; }
int psx_mod_set_frame_interpolation_source(uint32_t) { return 0; }

int psx_mod_set_auto_skip_fmv(uint32_t on) {
  if (on > 1) {
    psx_log_problem("tavrun: mod rejected invalid auto-skip-FMV value %d", static_cast<int>(on));
    return 0;
  }
  g_auto_skip_fmv = static_cast<int32_t>(on);
  psx_log_progress("tavrun: mod %s automatic FMV skipping", on ? "enabled" : "disabled");
  return 1;
}

// The path is copied, so the caller's buffer may go away after the call. Only null and empty are
// refused here; whether the file exists is not checked.
int psx_mod_set_bezel_artwork(const char* path) {
  if (!path || !*path) {
    psx_log_problem("tavrun: mod rejected empty bezel artwork path");
    return 0;
  }
  g_bezel_path = path;
  g_video_renderer = 1;  // the bezel is drawn by the OpenGL presenter
  psx_log_progress("tavrun: mod selected bezel artwork %s", path);
  return 1;
}

// Both limits are tested before either value is stored, so the pair changes together or not at
// all. Zero is accepted for each and differs from the -1 of no request.
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
  if (multiplier > 1024 || release_frames > 60) {
    psx_log_problem("tavrun: mod rejected load acceleration (multiplier %u, release frames %u)", multiplier,
                    release_frames);
    return 0;
  }
  g_mod_load_wall_multiplier = static_cast<int32_t>(multiplier);
  g_mod_load_release_frames = static_cast<int32_t>(release_frames);
  return 1;
}

// Two exclusive forms. A divisor of 1 to 1024 selects a speed and ignores the budget: (2, 50)
// stores 2 and -1. A divisor of 0 selects instant reads with a budget of 1 to 256: (0, 8) stores 0
// and 8. (0, 0) is refused.
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t budget) {
  if (divisor >= 1 && divisor <= 1024) {
    g_mod_disc_speed_divisor = static_cast<int32_t>(divisor);
    g_mod_disc_instant_rate = -1;
    return 1;
  }
  if (divisor == 0 && budget >= 1 && budget <= 256) {
    g_mod_disc_speed_divisor = 0;
    g_mod_disc_instant_rate = static_cast<int32_t>(budget);
    return 1;
  }
  psx_log_problem("tavrun: mod rejected disc speed (divisor %u, instant budget %u)", divisor, budget);
  return 0;
}

int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode) {
  if (player != 0 || (mode != 1 && mode != 2)) {
    psx_log_problem("tavrun: mod rejected controller-mode override (player %u, mode %u)", player, mode);
    return 0;
  }
  g_mod_controller_mode_override = static_cast<int32_t>(mode);
  return 1;
}

// A policy needs a callback, because a null one is the stored sign that no policy is set. The
// callback is kept until it is replaced or the session is reset, so it must stay callable that
// long.
int psx_mod_set_controller_presentation_policy(uint32_t player, PsxControllerPolicyFn callback,
                                               uint32_t initial_mode, int flag) {
  if (player != 0 || !callback || (initial_mode != 1 && initial_mode != 2)) {
    psx_log_problem("tavrun: mod rejected controller-presentation policy (player %u, initial mode %u)", player,
                    initial_mode);
    return 0;
  }
  g_mod_controller_policy = {callback, static_cast<int32_t>(initial_mode), flag != 0};
  return 1;
}

void psx_ws_set_native_wide(int on) {
  g_ws_native_wide = on != 0;
  // The host frame refreshes the widescreen projection when it sees -1.
  g_ws_projection_mode = -1;
}

int psx_ws_get_native_wide(void) { return g_ws_native_wide; }

// The values here repeat the initializers at the top; change both together, or a second session
// will start differently from the first. Registered frame hooks are kept.
void host_setters_session_reset(void) {
  g_mod_texfilter = -1;
  g_direct_shortcut_allowed = 0;
  g_mod_rumble = {};
  g_ws_adaptive_view = 0;
  g_ws_adaptive_max_num = 16;
  g_ws_adaptive_max_den = 9;
  g_bezel_path.clear();
  g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
  g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
  g_mod_controller_mode_override = -1;
  g_mod_controller_policy = {nullptr, 1, 0};
  // What the built-in packages ask for holds for one session only.
  psx_host_enh_reset();
  debug_server_request(0);
}

}  // extern "C"
