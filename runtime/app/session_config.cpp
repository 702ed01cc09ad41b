// Session configuration: game.toml (the title's defaults) < settings.toml
// (the player's) < the command line and the environment, turned into the
// session state that the bring-up, the host frame and the setters read.
#include "app/host_look.h"
#include "app/session_widescreen.h"
#include "app/player_settings.h"
#include "app/netplay_frontend.h"
#include "app/session_state.h"
#include "app/host_resolution.h"
#include "app/session_precision.h"
#include "config/env_switches.h"
#include "devices/spu_shadow.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/bios_resolution.h"
#include "app/command_line.h"
#include "app/disc_roster.h"
#include "app/disc_validation.h"
#include "app/host_setters.h"
#include "psx_core_seams.h"
#include "app/game_mode.h"
#include "base/launch_timing.h"
#include "base/log.h"
#include "menus/host_osd.h"
#include "app/host_overlay.h"
#include "mods/mod_immediates.h"
#include "mods/mod_plugins.h"
#include "mods/mod_provider.h"
#include "mods/mod_session.h"
#include "textures/gpu_hd_textures.h"
#include "vulkan/render_pass.h"
#include "app/refuse.h"
#include "debug/fntrace.h"
#include "debug/run_report.h"
#include "base/runtime_files.h"
#include "core/scheduler.h"
#include "core/cycle_scale.h"
#include "core/idle_skip.h"
#include "core/precise_slice.h"
#include "core/vsync_query.h"
#include "core/memory.h"
#include "config/game_options.h"
#include "config/user_settings.h"
#include "psx_irq.h"

namespace fs = std::filesystem;

// Builds the session's state from the game file, the player's file, the environment and the
// command line, holding it in these globals and in a SessionLocals. session_load_game_config runs
// first and fills both from the game file; session_apply_player_settings then overwrites what the
// player's file names, resets values that mods now own and applies environment and command-line
// overrides. Without a game file most initial values below stay in force. session_start_mods reads
// the loaded configuration, and session_decide_game_mode looks at the chosen disc and may replace
// the fullscreen setting, so both belong after those two steps.
int g_video_renderer = 1;
// 1 is on, 0 is off and -1 is adaptive; kept_setting_text reports any other value as vrr.
int g_video_vsync = 1;
int g_low_latency_input = 1;
int g_video_scale = 1;
// Holds the title's own supersampling next to g_video_scale. apply_game_config gives both the same
// value, and nothing further down changes this one.
int g_title_scale = 1;
// A value of -2 also turns dynamic resolution on when the game file is applied, even if the file
// does not ask for that separately.
int g_video_internal_res = 0;
int g_video_dynres = 0;
int g_video_dynres_min = 720;
int g_video_ref_lines = 240;
int g_video_match_max_lines = 0;
int g_video_ss_disable_at_lines = 0;
int g_video_ss_milli = 1000;
// 0 means that nobody chose a width, and the default size is used.
int g_video_win_w = 0;
int g_video_aa = 1;
int g_video_texfilter = 0;
int g_video_screen = 0;
int g_video_aspect_num = 4;
int g_video_aspect_den = 3;
// Stays above 0 and at most 8: the settings file and the environment are both checked against that
// range before they are stored here.
double g_fov_scale = 1.0;
int g_fullscreen = 0;
int g_render_thread = 0;
int g_video_post_aa = 0;
float g_video_bloom = 0.0f;
std::string g_video_post_shader;
int g_present_thread = 0;
float g_video_pgxp_tolerance = 0.5f;
// Tells a value the player chose from one the title supplied. apply_game_config clears it after
// storing the title's value.
int g_video_pgxp_tolerance_set = 0;
int g_video_pgxp_position_fallback = 1;
int g_video_pgxp_position_fallback_set = 0;
int g_video_pgxp_preserve_projection = 0;
int g_video_pgxp_depth_buffer = 0;
int g_video_fmv_chroma = 0;
int g_video_texture_lod = 0;
int g_video_aniso = 1;
int g_video_accurate_blending = 1;
int g_video_dithering = 1;
int g_video_pgxp_color_correction = 0;
int g_video_pgxp_seam = 0;
float g_video_pgxp_depth_threshold = 4096.0f;
int g_player_texture_window_batching = 1;
int g_frame_generation_method = 0;
int g_video_geometry_correction = 0;
int g_player_geometry_set = 0;
int g_video_perspective_texturing = 0;
int g_player_texture_set = 0;
int g_frame_generation = 0;
int g_frame_interpolation = 0;
int g_frame_interpolation_fps = 0;
int g_host_volume = 100;
int g_title_select_shortcuts = 1;
int g_player_title_select_allowed = 1;
// Pad hotkeys above 1000 are 1000 plus a bit mask of kGamepadButtons indices. 1272 is 1000 + 256 +
// 16, bits 8 and 4, so rightstick with back; 2040 is rightshoulder with back and 1528 is
// leftshoulder with back. 0 leaves the action without a pad hotkey.
int g_hotkey_pad_rewind = 1272;
int g_hotkey_pad_save_state_menu = 2040;
int g_hotkey_pad_fast_forward = 1528;
int g_hotkey_pad_fast_forward_toggle = 0;
// Index of the action in kActions that the title bound to a single button, or -1 for none. It is
// set together with g_title_direct_button, and title_hotkey_default needs both.
int g_title_direct_shortcut = -1;
int g_title_direct_button = -1;
double g_fast_forward_preference = 4.0;
int g_fast_forward_toggle_mode = 0;
double g_mouse_sensitivity = 1.0;
int g_mouse_capture_wanted = 1;
int g_offline_pad_count = 1;
int g_controller_mode_locked = 0;
int g_jogcon_ffb = 0;
int g_jogcon_ffb_invert = 0;
int g_fast_loading_optout = 0;
int g_turbo_audio_sink_config_enabled = 0;
int g_turbo_audio_sink_enabled = 0;
int g_turbo_loads_enabled = 0;
int g_audio_spu_hq = 0;
// Stays 0 unless the game file offers Vulkan, so a run without a game file also turns a Vulkan
// request into OpenGL.
int g_launcher_vulkan_available = 0;
std::string s_picker_game_name = "Tavrun";
fs::path g_lnch_settings_path;
fs::path g_overlay_settings_path;
// Borrows the characters of s_active_config_text. It is null when no configuration file was found.
const char* g_active_config_path = nullptr;
TavrunV4::NetplayDiscExpect g_netplay_disc_expect;

namespace {

// Owns the text behind g_active_config_path. Assigning to it can move the characters, so the
// pointer has to be taken again after each change.
std::string s_active_config_text;

// SDL's gamepad button names in SDL 3 numbering (settings and hotkey codes
// store these numbers).
const char* const kGamepadButtons[26] = {
    "a",          "b",           "x",          "y",          "back",         "guide",        "start",
    "leftstick",  "rightstick",  "leftshoulder", "rightshoulder", "dpup",     "dpdown",       "dpleft",
    "dpright",    "misc1",       "paddle1",    "paddle2",    "paddle3",      "paddle4",      "touchpad",
    "misc2",      "misc3",       "misc4",      "misc5",      "misc6"};

// The title's default for a pad hotkey when the player's value is invalid.
int title_hotkey_default(int action, int select_default) {
  // A direct button the title bound to this action wins over the select combination. With button 9
  // (leftshoulder) the result is 1000 + 512 = 1512.
  if (g_title_direct_shortcut == action && g_title_direct_button >= 0) return 1000 + (1 << g_title_direct_button);
  // A title that turned the select shortcuts off gets 0, so an invalid player value cannot bring a
  // combination back that the title removed.
  return g_title_select_shortcuts ? select_default : 0;
}

// Uses the error_code form of exists, so an unreadable folder or a missing drive counts as "not
// there" instead of throwing. An empty path is false as well.
bool exists_quiet(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec) && !ec;
}


}  // namespace

// The OpenGL renderer's drawing settings (the renderer keeps modes 1 and 2
// of the dithering value and takes anything else as off). Applied again at
// bring-up, so that they still win after the launcher's settings.
void session_apply_drawing_environment() {
  // An unset variable leaves the configured value alone, which makes repeated calls harmless to
  // settings the environment does not name.
  if (const char* v = psx_env_value(PSX_ENV_ACCURATE_BLENDING)) g_video_accurate_blending = psx_env_on(v);
  if (const char* v = psx_env_value(PSX_ENV_DITHERING)) g_video_dithering = std::atoi(v);
}

// Accepts the code forms a settings file may hold: 0 for no hotkey, the ranges 1 to 26 and 100 to
// 111, and button masks above 1000. A false result makes session_apply_player_settings fall back
// to a default.
bool pad_hotkey_valid(int code) {
  if (code == 0) return true;
  if (code >= 1 && code <= 26) return true;
  if (code >= 100 && code <= 111) return true;
  // 1000 itself would be a mask with no button in it and is refused. The highest code taken is
  // 1000 + 2^26 - 1, all 26 buttons of kGamepadButtons.
  return code > 1000 && code < 1000 + (1 << 26) && ((code - 1000) >> 26) == 0;
}

// The match is exact, including case. The index returned is also the bit number used in hotkey
// masks, so the order of kGamepadButtons must not change.
int gamepad_button_from_name(const std::string& name) {
  for (int i = 0; i < 26; ++i)
    if (name == kGamepadButtons[i]) return i;
  return -1;
}

// An explicit choice wins, then a configuration specific to this executable, then the nearest
// game.toml found by searching upward from the program's folder. An empty result means that there
// is none, which the caller accepts as a valid way to run.
fs::path session_config_path(const StartOptions& o, const char* argv0) {
  if (o.has_game) {
    const fs::path given(o.game);
    if (given.is_relative()) {
      const fs::path found = resolve_existing_runtime_path(o.game.c_str(), argv0);
      if (!found.empty()) return found;
    }
    // A path that was not found is still returned as it was given. Loading it then fails with a
    // message that names the player's own argument, instead of silently starting with some other
    // game.toml.
    return given;
  }
  if (fs::path own = exe_specific_game_config(argv0); !own.empty()) return own;
  const fs::path folder = find_upward(exe_dir_from_argv(argv0), "game.toml");
  return folder.empty() ? fs::path() : folder / "game.toml";
}

// game.toml's values, in the order the title's table lists them.
static void apply_game_config(SessionLocals& s) {
  const TavrunV4::GameConfig& c = s.config;
  const TavrunV4::RuntimeConfig& rc = c.runtime;
  // An unnamed game keeps the default picker name.
  if (!c.name.empty()) s_picker_game_name = c.name;
  s.players = c.players;
  // A game file that says nothing about the multitap gets 1, the same as a run without a file.
  s.multitap = rc.has_multitap ? (rc.multitap ? 1 : 0) : 1;
  s.disc_crc_required = c.has_disc_crc;
  s.disc_crc = c.disc_crc;
  TavrunV4::required_disc_sha256() = c.required_disc_sha256;
  TavrunV4::required_disc_fps() = c.required_disc_fps;
  s.audio_buffer_ms = rc.audio_buffer_ms;

  // Reset as a whole first, so that a field not assigned below goes back to its default instead of
  // keeping an earlier value.
  g_netplay_disc_expect = {};
  g_netplay_disc_expect.require_cue = c.netplay_require_cue;
  g_netplay_disc_expect.required_tracks = c.netplay_required_tracks;
  g_netplay_disc_expect.check_leadout = c.netplay_has_required_leadout_lba;
  g_netplay_disc_expect.required_leadout_lba = static_cast<uint32_t>(c.netplay_required_leadout_lba);
  g_netplay_disc_expect.required_disc_fp = c.netplay_required_disc_fp;
  TavrunV4::mod_runtime_set_netplay_content_negotiation(c.netplay_content_negotiation);
  g_netplay_content_negotiation = c.netplay_content_negotiation ? 1 : 0;
  g_disc_netplay_fps = c.netplay_required_disc_fps;

  g_disc_metadata_roster.clear();
  // Relative disc paths count from the project root, not from the working directory. The list is
  // cleared before it is refilled, so applying a configuration twice does not double it.
  for (const fs::path& d : c.discs) g_disc_metadata_roster.push_back(d.is_relative() ? c.project_root / d : d);
  g_disc_serials = c.disc_serials;
  g_program_discs = c.program_discs;
  // The roster holds the discs of the whole set, while the subset holds those this program boots.
  // The player's disc number later counts within the subset.
  const std::vector<fs::path> subset = TavrunV4::disc_roster_program_subset(g_disc_metadata_roster, g_program_discs);
  if (!g_program_discs.empty())
    psx_log_progress("tavrun: program of a %zu-disc set; this build boots %zu of them (first: set disc %d)",
                     g_disc_metadata_roster.size(), subset.size(), g_program_discs.front());
  // A starting choice that a disc from the command line or the settings can still replace. With an
  // empty subset current_disc is left as it was.
  if (!subset.empty()) s.current_disc = subset.front();

  if (rc.has_memcard_dir) s.memcard_dir = rc.memcard_dir.is_relative() ? c.project_root / rc.memcard_dir : rc.memcard_dir;
  g_fast_loading_optout = rc.fast_loading_optout;
  // Set here because the project root is known only once the game file has been read.
  TavrunV4::set_user_settings_install_root(c.project_root);
  if (rc.has_window_title) s.window_title = rc.window_title;
  s.debug_port = rc.has_debug_port ? rc.debug_port : 4370;
  s.language = rc.language;
  s.disc_speed = rc.disc_speed;
  s.instant_max_per_frame = rc.has_instant_max_per_frame ? rc.instant_max_per_frame : 0;
  s.warm_routes = rc.warm_cd_routes;

  // These keys change nothing in the session; the block just builds the message. With both present
  // the text reads "turbo_loads / offer_turbo_loads".
  if (rc.has_turbo_loads || rc.has_offer_turbo_loads) {
    std::string keys;
    if (rc.has_turbo_loads) keys = "turbo_loads";
    if (rc.has_offer_turbo_loads) keys += keys.empty() ? "offer_turbo_loads" : " / offer_turbo_loads";
    psx_log_progress(
        "tavrun: game.toml [runtime] %s is DEPRECATED and ignored; load acceleration is off unless the player enables "
        "the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.",
        keys.c_str());
  }
  // The sink is switched on by the title alone, and a false value leaves both globals as they are
  // instead of clearing them.
  if (rc.turbo_audio_sink) {
    g_turbo_audio_sink_config_enabled = g_turbo_audio_sink_enabled = 1;
    psx_log_progress("tavrun: turbo_audio_sink enabled (opt-in)");
  }

  // Idle skip: the environment replaces the title's choice (the timing
  // boot applies the same rule when it hands the skipper its writer).
  const int idle = psx_env_flag(PSX_ENV_IDLE_SKIP, rc.idle_skip ? 1 : 0);
  // Same rule as for idle: a value in the environment replaces the title's, and without one the
  // title's stands.
  const int idle_ext = psx_env_flag(PSX_ENV_IDLE_SKIP_EXT, rc.idle_skip_store_counters ? 1 : 0);
  g_idle_skip_enabled = idle;
  psx_sp_wake_refresh();
  g_idle_skip_ext = idle_ext;
  // The build's choice is named before the environment's, so when both are present the log
  // mentions just the build-selected family.
  psx_log_progress("tavrun: idle_skip %s%s", idle ? "enabled" : "disabled",
                   psx_build_idle_wait_configure() >= 0 ? " (build-selected wait family)"
                   : psx_env_value(PSX_ENV_IDLE_SKIP)  ? " (environment override)"
                                                       : "");
  if (idle && idle_ext) {
    // The site count is logged because the option does nothing without listed sites; a zero here
    // explains why nothing is skipped.
    const size_t n = rc.idle_skip_store_counter_sites.size();
    psx_log_progress("tavrun: idle_skip store-counter loops on%s, %zu audited site(s)%s",
                     psx_env_value(PSX_ENV_IDLE_SKIP_EXT) ? " (environment override)" : "", n,
                     n == 0 ? " -- none listed, so nothing is skipped" : "");
  }

  g_video_scale = g_title_scale = rc.supersampling;
  g_video_internal_res = rc.internal_resolution;
  // Either the separate key or an internal resolution of -2 enables it.
  g_video_dynres = rc.dynamic_resolution || rc.internal_resolution == -2;
  g_video_dynres_min = rc.dynamic_resolution_min;
  g_video_ref_lines = rc.resolution_reference_lines;
  g_video_match_max_lines = rc.match_display_max_lines;
  g_video_ss_disable_at_lines = rc.supersample_disable_at_lines;
  // A width of 0 or less keeps the current value, so the default size remains in use.
  if (rc.window_width > 0) g_video_win_w = rc.window_width;
  g_video_aa = rc.antialiasing;
  g_video_ss_milli = rc.supersample_milli;
  // A copy of the title's own resolution choices. It takes g_video_dynres after the -2 case was
  // worked in above, so this line has to stay below that assignment.
  g_title_resolution = {rc.internal_resolution, g_video_dynres, rc.dynamic_resolution_min, rc.supersample_milli};
  g_video_texfilter = rc.texture_filtering;
  g_video_fmv_filter = rc.fmv_filter;
  g_video_renderer = rc.renderer;
  g_video_screen = rc.crt_filter;
  g_video_scanlines = rc.scanlines;
  g_video_scanline_strength = static_cast<float>(rc.scanline_strength);
  g_video_aspect_num = rc.aspect_w;
  g_video_aspect_den = rc.aspect_h;
  g_low_latency_input = rc.low_latency_input;
  g_render_thread = rc.render_thread;
  g_video_post_aa = rc.antialiasing_mode;
  g_video_bloom = rc.bloom;
  g_video_post_shader = rc.post_shader.string();
  g_video_geometry_correction = rc.geometry_correction;
  g_video_perspective_texturing = rc.perspective_texturing;
  g_video_pgxp_tolerance = static_cast<float>(rc.pgxp_tolerance);
  g_video_pgxp_position_fallback = rc.pgxp_position_fallback;
  g_video_pgxp_preserve_projection = rc.pgxp_preserve_projection;
  g_video_pgxp_depth_buffer = rc.pgxp_depth_buffer;
  g_video_pgxp_color_correction = rc.pgxp_color_correction;
  g_video_pgxp_seam = rc.pgxp_seam;
  g_video_pgxp_depth_threshold = static_cast<float>(rc.pgxp_depth_threshold);
  g_video_fmv_chroma = rc.fmv_chroma_smoothing;
  g_video_texture_lod = rc.texture_lod_mipmap;
  g_video_aniso = rc.anisotropic_filtering;
  g_video_accurate_blending = rc.accurate_blending;
  g_video_dithering = rc.dithering;
  g_player_texture_window_batching = rc.texture_window_batching;
  g_frame_generation_method = rc.frame_generation_reprojection;
  // Only the player's settings mark a value as the player's.
  g_video_pgxp_tolerance_set = g_video_pgxp_position_fallback_set = 0;
  g_player_geometry_set = g_player_texture_set = 0;
  // Starts at 0 whatever the game file says; session_apply_player_settings keeps it at 0 too.
  g_frame_generation = 0;
  g_present_thread = rc.present_thread;
  g_video_vsync = rc.vsync;
  g_frame_interpolation = 0;
  g_frame_interpolation_fps = rc.frame_interpolation_fps;
  g_fmv_skip_total_table = static_cast<uint32_t>(rc.fmv_skip_total_table);
  g_fmv_skip_movie_id = static_cast<uint32_t>(rc.fmv_skip_movie_id);
  g_fmv_skip_no_xa_hold = rc.fmv_skip_no_xa_hold;
  const uint32_t scale = psx_guest_cycle_scale_config();
  if (scale != 1 || rc.guest_cycle_scale != 1) {
    // Values below 1 are shown as 1, which also keeps the "1/%u" in the message from naming a zero
    // divisor. A scale of 4 reads "instructions charge 1/4 of their guest cycles", and a scale of
    // 1 prints nothing.
    const uint32_t shown = rc.guest_cycle_scale < 1 ? 1u : static_cast<uint32_t>(rc.guest_cycle_scale);
    if (shown != 1)
      std::fprintf(stderr,
                   "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                   "VBlank/timers/CD/SPU/DMA unchanged)\n",
                   shown, rc.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
                   rc.guest_cycle_scale_gated ? ", mod gate" : "", shown);
  }
  g_audio_spu_hq = rc.spu_hq;
  // Called for both values, so a title that does not want it also switches the shadow off.
  spu_shadow_set_enabled(g_audio_spu_hq);
  if (g_audio_spu_hq) {
    std::printf("tavrun: SPU float-shadow enabled (verified-enhancement)\n");
    // Standard output may be buffered when it goes to a file or a pipe; the flush makes the line
    // appear right away.
    std::fflush(stdout);
  }
  g_auto_skip_fmv = rc.auto_skip_fmv;
  g_launcher_vulkan_available = c.offer_vulkan;

  g_jogcon_ffb_invert = rc.experimental_jogcon_force_feedback_invert;
  g_jogcon_ffb = rc.experimental_jogcon_force_feedback;
  if (g_jogcon_ffb)
    psx_log_progress(
        "tavrun: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player setting "
        "overrides)");
  // Clears the three default select combinations. This must come before the direct shortcut below,
  // which may give one of these actions a button again.
  if (!rc.select_shortcuts) {
    g_title_select_shortcuts = 0;
    g_hotkey_pad_rewind = g_hotkey_pad_save_state_menu = g_hotkey_pad_fast_forward = 0;
  }
  // Binds one action to one button. "rewind" with "guide", for example, finds action 0 and button
  // 5 and stores 1000 + 32 = 1032 in g_hotkey_pad_rewind.
  if (!rc.direct_shortcut.empty()) {
    // The positions are used again in slots below and as the action numbers passed to
    // title_hotkey_default, so all three have to keep the same order.
    static const char* const kActions[] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};
    int action = -1;
    for (int i = 0; i < 4; ++i)
      if (rc.direct_shortcut == kActions[i]) action = i;
    const int button = gamepad_button_from_name(rc.direct_shortcut_button);
    // An unknown action or button name leaves the hotkeys untouched and lets the start go on. Both
    // are checked before anything is stored, so no half of a binding remains.
    if (action < 0 || button < 0) {
      psx_log_problem("tavrun: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored",
                      rc.direct_shortcut.c_str(), rc.direct_shortcut_button.c_str());
    } else {
      const int code = 1000 + (1 << button);
      int* slots[] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu, &g_hotkey_pad_fast_forward,
                      &g_hotkey_pad_fast_forward_toggle};
      *slots[action] = code;
      // Remembered so that an invalid hotkey in the player's settings falls back to this binding
      // and not to the select combination.
      g_title_direct_shortcut = action;
      g_title_direct_button = button;
    }
  }
  if (rc.has_p1_device) s.p1_device = rc.p1_device;
  if (rc.has_pad_modes) s.controller_mode = rc.p1_mode;
  if (rc.has_deadzone) s.deadzone = rc.deadzone;
  // The lock is enforced in session_apply_player_settings, which puts the title's mode back after
  // the player's has been read.
  g_controller_mode_locked = rc.lock_mode;

  TavrunV4::mod_runtime_set_hide_hidden_features(rc.hide_hidden_mod_features);
  s.fast_boot = rc.fast_boot;
  s.bios_hle = rc.bios_hle;
  s.bios_hle_keep_intro = rc.bios_hle_keep_intro;
  s_openbios_allowed = rc.openbios;
  psx_hle_scheduler_set_default(rc.hle_scheduler ? 1 : 0);
  s.overlay_worker = rc.overlay_cache;

  // The overlay area begins where the game's text ends.
  const uint32_t lo = c.load_address & 0x1FFFFFFFu;
  // The mask drops the segment bits, so cached and uncached addresses give the same physical one.
  // A load address of 0x80010000 with 0x50000 bytes of text ends at 0x80060000, which becomes
  // 0x60000.
  const uint32_t floor = (c.load_address + c.text_size) & 0x1FFFFFFFu;
  // An end at or below 0x10000, such as the 0 of a configuration without addresses, does not
  // replace the default floor.
  if (floor > 0x10000u) g_overlay_region_floor = floor;
  // The start is compared with the floor set just above, so the order matters. A game loaded at
  // exactly 0x10000 leaves g_text_image_lo unchanged, because the test asks for more than that.
  if (lo > 0x10000u && lo < g_overlay_region_floor) g_text_image_lo = lo;
  if (rc.has_overlay_region_floor && (rc.overlay_region_floor & 0x1FFF0000u))
    g_overlay_region_floor = rc.overlay_region_floor & 0x1FFFFFFFu;
  // Comes last so that the environment wins over both the computed floor and the game file's. An
  // empty value is treated like an unset one.
  if (const char* v = psx_env_value(PSX_ENV_OVERLAY_REGION_FLOOR); v && *v) {
    // strtoul reports overflow through errno and does not clear it on success, so an old error
    // would otherwise make a good number look bad.
    errno = 0;
    char* end = nullptr;
    // Base 0 accepts hexadecimal with 0x as well as decimal, so 0x60000 and 393216 mean the same.
    const unsigned long n = std::strtoul(v, &end, 0);
    // Taken if digits were found, the number did not overflow and at least one of bits 16 to 28 is
    // set. Anything smaller than 0x10000 fails that last test and keeps the floor already chosen.
    if (errno == 0 && end != v && (n & 0x1FFF0000ul)) g_overlay_region_floor = static_cast<uint32_t>(n) & 0x1FFFFFFFu;
  }
  // Vsync-query acceleration: the function and its data words (all or
  // none, the loader checks) and the event-horizon sites.
  if (c.vsync_query_func != 0) {
    psx_vsync_query_hle_configure(c.vsync_query_func, c.vsync_query_counter_addr, c.vsync_query_gpustat_ptr_addr,
                                  c.vsync_query_timer1_ptr_addr, c.vsync_query_timer1_cache_addr);
    psx_log_progress("tavrun: vsync-query acceleration of 0x%08X (%zu + %zu event-horizon sites%s)",
                     c.vsync_query_func, c.vsync_query_event_horizon_sites.size(),
                     c.vsync_query_event_horizon_extra_sites.size(),
                     c.vsync_query_event_horizon_any ? ", any site" : "");
  }
  // Sites are added outside the check above, so they are registered even when no query function is
  // configured.
  for (uint32_t ra : c.vsync_query_event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(ra);
  for (uint32_t ra : c.vsync_query_event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(ra);
  psx_vsync_query_hle_set_horizon_any(c.vsync_query_event_horizon_any ? 1 : 0);
  psx_log_progress("tavrun: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X",
                   g_overlay_region_floor, g_text_image_lo);
  session_widescreen_apply(c);
  psx_log_progress("tavrun: loaded game config %s (%s, %s)", s.config_path.string().c_str(), c.name.c_str(),
                   c.id.c_str());
}

// Returns 0 when start-up may continue, with or without a configuration file, and otherwise the
// value of refuse_start. The caller has to stop on a value other than 0.
int session_load_game_config(SessionLocals& s, const StartOptions& o) {
  if (psx_precise_slice_init_from_env()) psx_log_progress("tavrun: precise slice blocks on");
  s.config_path = session_config_path(o, s.argv0);
  // Running without a game file is allowed. The fields set here get fixed defaults, and
  // have_config stays false so that later code does not rely on s.config.
  if (s.config_path.empty()) {
    g_active_config_path = nullptr;
    s.have_config = false;
    s.overlay_worker = s.fast_boot = s.bios_hle = false;
    s.players = 1;
    s.debug_port = 4370;
    s.multitap = 1;
    s.disc_crc_required = false;
    s.instant_max_per_frame = 0;
    return 0;
  }
  // The string is stored in its lasting place before the pointer to it is taken; c_str() on the
  // temporary would dangle at once.
  s_active_config_text = s.config_path.string();
  g_active_config_path = s_active_config_text.c_str();
  try {
    // Reading and applying share one try block, so an exception from apply_game_config also ends
    // in a refusal instead of leaving the process through main.
    s.config = TavrunV4::load_game_config(s.config_path);
    s.have_config = true;
    apply_game_config(s);
  } catch (const std::exception& e) {
    // Named as the file it is: the one "--game" gave, or the one found
    // beside the program.
    std::fprintf(stderr, "tavrun: %s%s could not be read: %s\n", o.has_game ? "--game " : "",
                 s.config_path.string().c_str(), e.what());
    const std::string text = "This program could not read its configuration file and cannot start.\n\n" +
                             s.config_path.string() + "\n\n" + e.what();
    return refuse_start("config_unreadable", "Configuration could not be read", text.c_str(), player_message_seq());
  }
  return 0;
}

namespace {

std::string on_off(bool v) { return v ? "true" : "false"; }
std::string path_or(const fs::path& p, const char* none) { return p.empty() ? none : p.string(); }

// What the run uses in place of a settings.toml value it could not take:
// the value in force once the player's settings are applied (the game's,
// or the default when neither names it).
std::string kept_setting_text(const std::string& id, const SessionLocals& s) {
  // Indexed by the renderer number: 0 is software, 1 is OpenGL and 2 is Vulkan. The lambda below
  // checks the range and shows a number outside it as opengl.
  static const char* const kRenderers[3] = {"software", "opengl", "vulkan"};
  const auto vsync = [] {
    return g_video_vsync == 1 ? "on" : g_video_vsync == 0 ? "off" : g_video_vsync == -1 ? "adaptive" : "vrr";
  };
  // Pairs each setting id with a function instead of a finished text, so the value is read when
  // the id matches and the others are not formatted. Some of the functions refer to s, which is
  // fine because the table does not outlive this call. A new setting without a row here is
  // reported with one of the general texts at the end.
  const std::pair<const char*, std::function<std::string()>> kKept[] = {
      {"video.renderer", [] { return kRenderers[g_video_renderer >= 0 && g_video_renderer <= 2 ? g_video_renderer : 1]; }},
      {"video.window_width", [] { return g_video_win_w > 0 ? std::to_string(g_video_win_w) : "the default size"; }},
      {"video.fov_scale", [] { return fmt::format("{}", g_fov_scale); }},
      {"video.fast_boot", [&] { return on_off(s.fast_boot); }},
      {"video.bios_hle", [&] { return on_off(s.bios_hle); }},
      {"video.fullscreen", [] { return std::to_string(g_fullscreen); }},
      {"video.low_latency_input", [] { return on_off(g_low_latency_input != 0); }},
      {"video.render_thread", [] { return on_off(g_render_thread != 0); }},
      {"video.present_thread", [] { return on_off(g_present_thread != 0); }},
      {"video.vsync", vsync},
      {"video.aspect_ratio", [] { return fmt::format("{}:{}", g_video_aspect_num, g_video_aspect_den); }},
      {"audio.volume", [] { return std::to_string(g_host_volume); }},
      {"hotkeys.rewind_pad", [] { return std::to_string(g_hotkey_pad_rewind); }},
      {"hotkeys.save_state_menu_pad", [] { return std::to_string(g_hotkey_pad_save_state_menu); }},
      {"hotkeys.fast_forward_pad", [] { return std::to_string(g_hotkey_pad_fast_forward); }},
      {"hotkeys.fast_forward_toggle_pad", [] { return std::to_string(g_hotkey_pad_fast_forward_toggle); }},
      {"hotkeys.fast_forward_speed", [] { return fmt::format("{}", g_fast_forward_preference); }},
      {"hotkeys.fast_forward_mode", [] { return std::string(g_fast_forward_toggle_mode ? "toggle" : "hold"); }},
      {"launcher.skip_launcher", [&] { return on_off(s.skip_launcher_setting); }},
      {"bios.path", [&] { return s.bios_path.empty() ? std::string("none") : s.bios_path; }},
      {"disc.path", [&] { return path_or(s.current_disc, "none"); }},
      {"disc.selected", [&] { return std::to_string(s.disc_selected); }},
      {"memcard.dir", [&] { return path_or(s.memcard_dir, "the program's folder"); }},
      {"memcard.card1", [&] { return path_or(s.card1, "card1.mcd"); }},
      {"memcard.card2", [&] { return path_or(s.card2, "card2.mcd"); }},
      {"memcard.enable1", [&] { return on_off(s.enable1); }},
      {"memcard.enable2", [&] { return on_off(s.enable2); }},
      {"localization.language", [&] { return s.language; }},
      {"controller.p1_device", [&] { return s.p1_device; }},
      {"controller.p1_analog", [&] { return std::string(TavrunV4::pad_mode_to_string(s.controller_mode)); }},
      {"controller.p1_mode", [&] { return std::string(TavrunV4::pad_mode_to_string(s.controller_mode)); }},
      {"controller.p1_deadzone", [&] { return std::to_string(s.p1_deadzone >= 0 ? s.p1_deadzone : s.deadzone); }},
      {"controller.deadzone", [&] { return std::to_string(s.deadzone); }},
      {"controller.multitap", [&] { return on_off(s.multitap != 0); }},
      {"controller.mouse_sensitivity", [] { return fmt::format("{}", g_mouse_sensitivity); }},
      {"controller.mouse_capture", [] { return on_off(g_mouse_capture_wanted != 0); }},
      {"controller.jogcon_force_feedback", [] { return on_off(g_jogcon_ffb != 0); }},
  };
  for (const auto& [key, text] : kKept)
    if (id == key) return text();
  // The extra settings have no value text here, so they are recognised by id and described in
  // general words.
  for (const TavrunV4::PlayerSettingSpec& row : TavrunV4::kExtraPlayerSettings)
    if (id == TavrunV4::player_setting_id(row)) return "the game's value";
  return "the default";
}

}  // namespace

// Gives one line for each skipped value, in the order of the list, and an empty list gives no
// lines. The text quotes the live globals and s, so calling it before the settings are applied
// would name values that are about to change.
std::vector<std::string> session_setting_skip_lines(const std::vector<TavrunV4::SettingSkip>& skipped,
                                                    const SessionLocals& s) {
  std::vector<std::string> lines;
  for (const TavrunV4::SettingSkip& k : skipped) lines.push_back(TavrunV4::setting_skip_line(k, kept_setting_text(k.id, s)));
  return lines;
}

// Copies a player's value only where its has_ flag is set, so whatever the game file chose stands
// for the rest. The steps run in order of strength: file values, locks and retired features,
// environment, then the memory card folder from the command line. Returns 0 to continue, or the
// value of refuse_start for an unreadable file or an unusable card folder.
int session_apply_player_settings(SessionLocals& s, const StartOptions& o) {
  const fs::path settings_path = s.exe_dir / "settings.toml";
  // Both paths name the same file in the program's folder, and they are set before reading so that
  // they hold even when the file turns out to be broken.
  g_lnch_settings_path = g_overlay_settings_path = settings_path;
  TavrunV4::UserSettings u;
  try {
    u = TavrunV4::load_user_settings(settings_path);
    // A file with a syntax error does not stop the start. It is moved aside so that a later save
    // can write a new file without destroying what the player wrote.
    if (u.parse_failed) {
      fs::path bad, older;
      // False when the move failed. The message then has to tell the player something different,
      // because the broken file is still in place and the menu will not save over it.
      const bool moved = TavrunV4::set_aside_broken_settings(settings_path, bad, &older);
      // What the player can do in this build: there is no launcher to set
      // the options again, but the game menu saves into a new file.
      const std::string message =
          u.parse_failure + ", so every setting in it was ignored this run and the defaults are used.\n\n" +
          (moved ? "The file was moved to:\n" + bad.string() +
                       "\n\nTo keep your settings, fix the error in that file and rename it back to settings.toml. "
                       "Settings you change in the game menu (F10) are saved to a new settings.toml." +
                       (older.empty() ? std::string()
                                      : "\n\nThe broken file set aside before is kept as:\n" + older.string())
                 : std::string("It could not be moved aside and is left as it is. Fix the error in it to use your "
                               "settings again; until then the game menu (F10) does not save to it."));
      launcher_warning("Settings file ignored", message.c_str());
      // Starts again from empty settings, so that no flag or value from the failed parse reaches
      // the code below.
      u = TavrunV4::UserSettings{};
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrun: %s could not be read: %s\n", settings_path.string().c_str(), e.what());
    const std::string text = "This program could not read its configuration file and cannot start.\n\n" +
                             settings_path.string() + "\n\n" + e.what();
    return refuse_start("config_unreadable", "Configuration could not be read", text.c_str(), player_message_seq());
  }
  // Clamped to 0 to 100 instead of being rejected: 130 becomes 100 and -5 becomes 0.
  if (u.has_volume) g_host_volume = u.volume < 0 ? 0 : (u.volume > 100 ? 100 : u.volume);
  // Takes the title's choice as the game file left it, before the extra player settings are
  // applied.
  g_player_title_select_allowed = g_title_select_shortcuts;
  TavrunV4::apply_extra_player_settings(u, s.bios_hle_keep_intro, s.audio_buffer_ms);
  s.has_skip_launcher_setting = u.has_skip_launcher;
  s.skip_launcher_setting = u.has_skip_launcher && u.skip_launcher;

  if (u.has_renderer) {
    // A Vulkan request in a game that does not offer it becomes OpenGL, not the renderer named by
    // the game file.
    if (u.renderer == 2 && !g_launcher_vulkan_available) {
      g_video_renderer = 1;
      psx_log_progress(
          "tavrun: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using OpenGL.");
    } else {
      g_video_renderer = u.renderer;
    }
  }
  if (u.has_window_width) g_video_win_w = u.window_width;
  if (u.has_fov_scale) {
    // The finite check is needed because an infinite or not-a-number value can come out of a
    // number in a file. A refused value leaves g_fov_scale alone and joins u.skipped, which is
    // logged further down once the final values are known.
    if (std::isfinite(u.fov_scale) && u.fov_scale > 0.0 && u.fov_scale <= 8.0)
      g_fov_scale = u.fov_scale;
    else
      u.skipped.push_back({"video.fov_scale", fmt::format("{}", u.fov_scale), "a number above 0 and at most 8"});
  }
  // Read after the settings file so that it wins over it, with the same limits.
  if (const char* v = psx_env_value(PSX_ENV_GTE_FOV_SCALE)) {
    char* end = nullptr;
    const double f = std::strtod(v, &end);
    while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
    // The whole text has to be a number, apart from white space after it: "1.5 " is taken, while
    // "1.5x", an empty string and "9" are refused and logged.
    if (end != v && end && *end == '\0' && std::isfinite(f) && f > 0.0 && f <= 8.0) g_fov_scale = f;
    else psx_log_problem("tavrun: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)", v);
  }
  if (u.has_auto_skip_fmv) g_auto_skip_fmv = u.auto_skip_fmv;
  if (u.has_turbo_loads && u.turbo_loads)
    psx_log_progress(
        "tavrun: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast Loading (host "
        "pacing)\" mod instead. The stale key is dropped on the next settings save.");
  if (u.legacy_boot_lines_dropped)
    psx_log_progress(
        "tavrun: settings.toml holds fast_boot/bios_hle lines that an earlier launcher wrote by itself; they are "
        "ignored and the game's own values are used. The lines are dropped on the next settings save. To choose a "
        "value yourself, add the line again after that save.");
  // Applied only when the line counts as the player's own choice; otherwise the game file's value,
  // or false without a game file, remains.
  if (u.has_fast_boot) s.fast_boot = u.fast_boot;
  if (u.has_bios_hle) s.bios_hle = u.bios_hle;
  if (u.has_fullscreen) g_fullscreen = u.fullscreen;
  if (u.has_aspect_ratio) {
    g_video_aspect_num = u.aspect_w;
    g_video_aspect_den = u.aspect_h;
  }
  // The 0 is the position of rewind in kActions, and 1272 is the select combination used if the
  // title has no direct button for it. The next two settings follow the same pattern with 1 and 2.
  if (u.has_rewind_pad)
    g_hotkey_pad_rewind = pad_hotkey_valid(u.rewind_pad) ? u.rewind_pad : title_hotkey_default(0, 1272);
  if (u.has_save_state_menu_pad)
    g_hotkey_pad_save_state_menu =
        pad_hotkey_valid(u.save_state_menu_pad) ? u.save_state_menu_pad : title_hotkey_default(1, 2040);
  if (u.has_fast_forward_pad)
    g_hotkey_pad_fast_forward =
        pad_hotkey_valid(u.fast_forward_pad) ? u.fast_forward_pad : title_hotkey_default(2, 1528);
  if (u.has_fast_forward_toggle_pad)
    g_hotkey_pad_fast_forward_toggle = pad_hotkey_valid(u.fast_forward_toggle_pad) ? u.fast_forward_toggle_pad : 0;
  // A value that is not finite falls back to 4.0, the same number the global starts with.
  if (u.has_fast_forward_speed)
    g_fast_forward_preference = std::isfinite(u.fast_forward_speed) ? u.fast_forward_speed : 4.0;
  if (u.has_fast_forward_mode) g_fast_forward_toggle_mode = u.fast_forward_toggle;
  // A BIOS named on the command line wins. When the settings supply one, bios_given is set too, so
  // later code sees a BIOS that was chosen explicitly.
  if (u.has_bios_path && !u.bios_path.empty() && !o.bios_given) {
    s.bios_path = anchor_on_exe_dir(s.argv0, u.bios_path).string();
    s.bios_given = true;
  }
  if (u.has_disc_path && !o.has_disc) {
    try {
      s.current_disc = resolve_persisted_disc_path(u.disc_path, s.exe_dir);
    } catch (const std::exception&) {
      // A remembered path that cannot be resolved leaves no disc instead of stopping the start.
      // The subset below can still supply one if the other checks call for it.
      s.current_disc.clear();
    }
    const std::vector<fs::path> subset =
        TavrunV4::disc_roster_program_subset(g_disc_metadata_roster, g_program_discs);
    // Counts from 1 within this program's subset; 0 means that the position is not known, and
    // disc_selected then keeps its value.
    int selected = 0;
    if (u.has_disc_selected && !subset.empty()) {
      // Brought into the subset's range from both ends. With three discs, 0 becomes 1 and 5
      // becomes 3, so the index taken from it below stays valid.
      selected = u.disc_selected < 1 ? 1 : u.disc_selected;
      if (static_cast<size_t>(selected) > subset.size()) selected = static_cast<int>(subset.size());
    } else if (const int32_t at = TavrunV4::disc_roster_index(subset, s.current_disc); at >= 0) {
      selected = at + 1;
    }
    if (selected > 0) s.disc_selected = selected;
    // Discs of one set can belong to different programs, and a shared settings file may remember
    // another program's disc.
    if (disc_belongs_to_other_program(s.current_disc) && !subset.empty()) {
      psx_log_progress(
          "tavrun: the remembered disc belongs to another program of this set; mounting this program's own disc "
          "instead");
      // Turns the number that counts from 1 into an index: 2 picks subset[1], and an unknown 0
      // picks the first disc. The subset was checked for being non-empty just above.
      s.current_disc = subset[static_cast<size_t>((selected > 0 ? selected : 1) - 1)];
    }
  }
  if (u.has_memcard_dir) s.memcard_dir = anchor_card_path(s.argv0, u.memcard_dir);
  if (u.has_card1) s.card1 = anchor_card_path(s.argv0, u.card1);
  if (u.has_card2) s.card2 = anchor_card_path(s.argv0, u.card2);
  if (u.has_enable1) s.enable1 = u.enable1;
  if (u.has_enable2) s.enable2 = u.enable2;
  if (u.has_multitap) s.multitap = u.multitap;
  if (u.has_jogcon_force_feedback) g_jogcon_ffb = u.jogcon_force_feedback;
  if (u.has_language) s.language = u.language;
  if (u.has_device[0]) s.p1_device = u.device[0];
  if (u.has_mode[0]) s.controller_mode = u.mode[0];
  // A p1_deadzone below 0 stands for no value of its own, and kept_setting_text then reports the
  // shared deadzone.
  if (u.has_player_deadzone[0]) s.p1_deadzone = u.player_deadzone[0];
  if (u.has_deadzone) s.deadzone = u.deadzone;
  if (u.has_mouse_sensitivity) g_mouse_sensitivity = u.mouse_sensitivity;
  if (u.has_mouse_capture) g_mouse_capture_wanted = u.mouse_capture;
  g_offline_pad_count = 1;
  if (u.has_low_latency_input) g_low_latency_input = u.low_latency_input;
  if (u.has_render_thread) g_render_thread = u.render_thread;
  if (u.has_present_thread) g_present_thread = u.present_thread;
  // The key may still be present in a settings file, but the feature stays off whatever value it
  // holds.
  if (u.has_frame_generation) g_frame_generation = 0;
  if (u.has_vsync) g_video_vsync = u.vsync;
  if (u.has_frame_interpolation) g_frame_interpolation = 0;
  if (u.has_frame_interpolation_fps) g_frame_interpolation_fps = u.frame_interpolation_fps;

  // The game's locks, then the values other features now own.
  if (s.have_config && s.config.runtime.lock_mode) s.controller_mode = s.config.runtime.p1_mode;
  // The global is shared by the game file and the player's file, so a value from either one is
  // cleared here.
  if (g_auto_skip_fmv) {
    psx_log_progress("tavrun: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value");
    g_auto_skip_fmv = 0;
  }
  if (g_turbo_loads_enabled) {
    psx_log_progress("tavrun: Turbo loads is mod-owned on PSX; ignoring the legacy value");
    g_turbo_loads_enabled = 0;
  }
  // Tests the rate as well as the switch, because a rate can arrive from the game file or the
  // settings without the feature being on.
  if (g_frame_interpolation || g_frame_interpolation_fps) {
    psx_log_progress("tavrun: Legacy frame interpolation is retired; ignoring the legacy Settings value");
    g_frame_interpolation = g_frame_interpolation_fps = 0;
  }
  // Compares the ratios by cross-multiplying, which avoids division and accepts any form of 4:3.
  // 8:6 gives 24 and 24 and is kept; 16:9 gives 48 and 36 and is set back to 4:3.
  if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
    psx_log_progress("tavrun: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3",
                     g_video_aspect_num, g_video_aspect_den);
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
  }
  // Each value of the file that was not taken, with what the run keeps.
  for (const std::string& line : session_setting_skip_lines(u.skipped, s)) psx_log_problem("%s", line.c_str());
  // The environment is read after the file and the resets above, so it has the last word for these
  // settings.
  if (const char* v = psx_env_value(PSX_ENV_LOW_LATENCY_INPUT)) g_low_latency_input = std::atoi(v) != 0;
  if (const char* v = psx_env_value(PSX_ENV_VSYNC)) g_video_vsync = std::atoi(v);
  session_apply_drawing_environment();

  // Handled after the settings so that the command line wins over the player's memcard.dir.
  if (o.has_memcard_dir) {
    fs::path dir(o.memcard_dir);
    // A relative folder counts from the program's folder, so the same command line finds the same
    // cards from whatever directory it is started.
    if (dir.is_relative()) dir = (s.exe_dir / dir).lexically_normal();
    s.memcard_dir = dir;
    // Card files named in the settings may lie somewhere else. Clearing them makes both cards use
    // their default names for this run.
    s.card1.clear();
    s.card2.clear();
    std::error_code ec;
    fs::create_directories(dir, ec);
    // create_directories reports no error for a folder that already exists. The second test
    // catches a path that is there but is not a folder, and in that case ec holds no message and
    // the fixed text is used.
    if (ec || !fs::is_directory(dir)) {
      const std::string why = ec ? ec.message() : std::string("not a folder");
      std::fprintf(stderr, "tavrun: cannot create --memcard-dir %s: %s\n", dir.string().c_str(), why.c_str());
      const std::string text = "The folder for memory cards could not be created, so the game cannot start.\n\n" +
                               dir.string() + "\n\n" + why;
      return refuse_start("memcard_dir", "Save folder could not be created", text.c_str(), player_message_seq());
    }
    psx_log_progress("tavrun: CLI writable-state directory = %s", dir.string().c_str());
  }
  // Card files need a folder even when nobody names one, and the game options below derive their
  // file path from it too.
  if (s.memcard_dir.empty()) s.memcard_dir = s.exe_dir;

  // Needs the configuration for two things: its folder, where game_options.toml is looked for, and
  // the game's id, which goes into the name of the saved file.
  if (s.have_config) {
    try {
      const fs::path options_toml = s.config_path.parent_path() / "game_options.toml";
      const std::vector<TavrunV4::GameOption> options =
          exists_quiet(options_toml) ? TavrunV4::load_game_options(options_toml) : std::vector<TavrunV4::GameOption>{};
      if (!options.empty()) {
        fs::path file;
        std::string why;
        // The exception is caught at the end of this block, so a path that cannot be built turns
        // option saving off but does not stop the start.
        if (!TavrunV4::game_options_file_path(s.memcard_dir, s.config.id, file, why)) throw std::runtime_error(why);
        // The five lists run in parallel, with index i describing the same option in each. names
        // borrows its text from options, so options must not be changed or destroyed before the
        // configure call is done.
        std::vector<uint32_t> addrs;
        std::vector<uint8_t> sizes;
        std::vector<const char*> names;
        std::vector<int32_t> mins, maxs;
        for (const TavrunV4::GameOption& g : options) {
          addrs.push_back(g.addr);
          sizes.push_back(static_cast<uint8_t>(g.size));
          names.push_back(g.name.c_str());
          // An option without a range gets the full 32-bit range, so a plain comparison with min
          // and max lets any value through.
          mins.push_back(g.has_range ? static_cast<int32_t>(g.min) : INT32_MIN);
          maxs.push_back(g.has_range ? static_cast<int32_t>(g.max) : INT32_MAX);
        }
        // The lambda captures nothing, so it can serve as a plain function pointer. It is
        // installed before the options are configured.
        game_options_set_memory_reader([](uint32_t a) { return static_cast<uint8_t>(psx_guest_read_byte(a)); });
        const int count = static_cast<int>(options.size());
        if (game_options_configure(file.string().c_str(), addrs.data(), sizes.data(), names.data(), mins.data(),
                                   maxs.data(), count))
          psx_log_progress("tavrun: game options persistence armed (%d field(s)) -> %s",
                           count > GAME_OPTIONS_MAX ? GAME_OPTIONS_MAX : count, file.string().c_str());
      }
    } catch (const std::exception& e) {
      // Options are an extra: a bad file costs the player their saving, while the game still
      // starts.
      psx_log_problem("tavrun: game_options.toml ignored: %s", e.what());
    }
  }
  return 0;
}

// The disc services of start-up the mod runtime's commit uses, and the
// on-screen display for its notices to the player.
static void show_mod_notice(const char* text) { host_osd_push(text, 5000); }
// Kept at file scope because session_start_mods passes its address on, so the table has to exist
// for as long as the mod runtime may use it.
const TavrunV4::ModRuntimeHost kModRuntimeHost = {TavrunV4::disc_content_sha256,
                                                  TavrunV4::required_original_disc_matches, show_mod_notice};

// What plugin activation and the hooks ask of higher floors.
static void clear_mod_hud_draw() { psx_host_set_hud_draw_cb(nullptr, nullptr); }
// Passed by address like the table above, and it needs the same lifetime.
const TavrunV4::ModPluginHost kModPluginHost = {clear_mod_hud_draw, gpu_hd_textures_shutdown,
                                                psx_mod_local_view_scope};

// A reported dispatch keeps compiled functions from calling each other
// directly, so the observer removes itself once the writes were dealt with.
static void observe_mod_dispatch(uint32_t target) {
  // The runtime deals with the target first and is asked afterwards whether it still wants calls.
  // Asking first would keep the observer for one dispatch too many.
  mod_runtime_on_dispatch(target);
  if (!mod_runtime_observes_dispatch()) g_fntrace_dispatch_observer = nullptr;
}

// Installs the observer only while the runtime wants dispatches. Since the observer removes
// itself, this has to be called again when the runtime has new work for it; a call with nothing to
// watch clears the hook.
void session_watch_mod_dispatch(void) {
  g_fntrace_dispatch_observer = mod_runtime_observes_dispatch() ? observe_mod_dispatch : nullptr;
}

// Installs the host tables, the texture check and the immediate-value sites before
// mod_runtime_initialize, so they are in place when mods are set up. A failure there is logged and
// the game starts without mods.
void session_start_mods(SessionLocals& s) {
  TavrunV4::mod_runtime_set_host(&kModRuntimeHost);
  TavrunV4::mod_runtime_set_plugin_host(&kModPluginHost);
  // A texture-pack folder the player chooses for a mod is checked as the
  // texture-pack installer checks it.
  mod_runtime_set_texture_install_check(gpu_hd_textures_validate_install);
  // The game's immediate-value sites, whose variants plugins choose.
  std::vector<RodAreImmediateSite> sites;
  for (const TavrunV4::ModImmediateSite& site : s.config.mod_immediate_sites) {
    // Zeroed first, so value slots beyond value_count hold 0 and not leftover memory.
    RodAreImmediateSite r{};
    r.address = site.address;
    r.expected = site.expected;
    r.group = site.group;
    // At most 16 values are copied: a site that lists 20 passes on the first 16. The count and the
    // loop use the same limit, so the fixed array is not overrun.
    r.value_count = static_cast<uint32_t>(std::min<size_t>(site.values.size(), 16));
    for (uint32_t i = 0; i < r.value_count; ++i) r.values[i] = site.values[i];
    sites.push_back(r);
  }
  psx_mod_immediate_set_sites(sites.data(), static_cast<int32_t>(sites.size()));
  std::string error;
  // An empty exe stays empty. Joining it to the project root would yield the root folder itself,
  // which would look like a valid path.
  const fs::path exe = s.config.exe.empty() ? fs::path()
                       : s.config.exe.is_relative() ? s.config.project_root / s.config.exe
                                                    : s.config.exe;
  if (!TavrunV4::mod_runtime_initialize(s.exe_dir / "mods", s.config.id, s.config.entry_pc, exe, &error))
    psx_log_problem("tavrun: mods unavailable: %s", error.c_str());
}

// Decides whether the launcher is skipped and the window opens fullscreen when a game-mode desktop
// is detected or chosen. It writes to o.launcher_suppressed and g_fullscreen and leaves both alone
// if game mode does not apply.
void session_decide_game_mode(SessionLocals& s, StartOptions& o) {
  // The desktop's own variables are not switches; they are read here.
  PsxGameModeEnv env{psx_env_value(PSX_ENV_GAME_MODE), psx_host_var(PSX_HOSTVAR_XDG_CURRENT_DESKTOP),
                     psx_host_var(PSX_HOSTVAR_GAMESCOPE_WAYLAND_DISPLAY), psx_host_var(PSX_HOSTVAR_STEAM_GAMEPAD_UI),
                     o.game_mode_choice};
  const char* reason = "";
  // Runs that are headless or have a hidden window keep their settings even when game mode is
  // detected.
  if (!psx_game_mode_detect(&env, &reason) || g_headless || g_hidden_window) return;
  // A disc on the command line counts without a look at the disk, while one from the configuration
  // or settings has to exist.
  const bool disc_known = o.has_disc || exists_quiet(s.current_disc);
  // Without a disc the launcher is still needed to pick one, and a launcher the player explicitly
  // asked for is kept.
  if (disc_known && !o.launcher_forced) o.launcher_suppressed = true;
  const bool no_launcher = o.launcher_suppressed;
  // Replaces the player's fullscreen setting, so calling this before session_apply_player_settings
  // would let the settings file undo it.
  if (no_launcher) g_fullscreen = 1;
  psx_log_progress("tavrun: game mode (%s): fullscreen, %s", reason,
                   no_launcher ? "no launcher" : "launcher first (no disc set up yet)");
}
