// Session state of one run: the values that game.toml, settings.toml, the
// command line and the environment decide (in that order of precedence),
// read by the bring-up, the host frame and the host setters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/disc_identity.h"
#include "config/game_config.h"
#include "config/user_settings.h"

// Video and presentation (the title's values, then the player's).
extern int g_video_renderer;  // 0 software, 1 OpenGL, 2 Vulkan
extern int g_video_vsync;
extern int g_low_latency_input;
extern int g_video_scale;
extern int g_title_scale;
extern int g_video_internal_res;
extern int g_video_dynres;
extern int g_video_dynres_min;
extern int g_video_ref_lines;
extern int g_video_match_max_lines;
extern int g_video_ss_disable_at_lines;
extern int g_video_ss_milli;
extern int g_video_win_w;
extern int g_video_aa;
extern int g_video_texfilter;
extern int g_video_screen;
extern int g_video_aspect_num;
extern int g_video_aspect_den;
extern double g_fov_scale;
extern int g_fullscreen;
extern int g_render_thread;
// Post-processing: anti-aliasing mode (0 off, 1 fxaa, 2 fxaa_hq), bloom
// strength (0..2) and the player's chain file (empty: none).
extern int g_video_post_aa;
extern float g_video_bloom;
extern std::string g_video_post_shader;
extern int g_present_thread;
// Drawing and precise geometry (game.toml's [video] values, then the
// player's): the renderer's switches applied at bring-up, and the values the
// precision arming hands on. A *_set mark says the player chose the value,
// so that it wins over a mod's matching option.
extern float g_video_pgxp_tolerance;
extern int g_video_pgxp_tolerance_set;
extern int g_video_pgxp_position_fallback;
extern int g_video_pgxp_position_fallback_set;
extern int g_video_pgxp_preserve_projection;
extern int g_video_pgxp_depth_buffer;
extern int g_video_fmv_chroma;       // no FMV chroma filter in this runtime: held and saved only
extern int g_video_texture_lod;      // 0 off, 1 mipmaps; no mipmapped sampling here: held only
extern int g_video_aniso;            // 1..16; no anisotropic sampling here: held only
extern int g_video_accurate_blending;
extern int g_video_dithering;        // 0 off, 1 on, 2 fine
extern int g_video_pgxp_color_correction;
extern int g_video_pgxp_seam;        // 0 off, 1 fine, 2 wide
extern float g_video_pgxp_depth_threshold;
extern int g_player_texture_window_batching;  // no batching in the renderer: held only
extern int g_frame_generation_method;         // 0 redraw, 1 reprojection; frame generation is retired
extern int g_video_geometry_correction;
extern int g_player_geometry_set;
extern int g_video_perspective_texturing;
extern int g_player_texture_set;
extern int g_frame_generation;
extern int g_frame_interpolation;
extern int g_frame_interpolation_fps;
extern int g_host_volume;  // 0..100
// Host shortcuts and input.
extern int g_title_select_shortcuts;
extern int g_player_title_select_allowed;
extern int g_hotkey_pad_rewind;
extern int g_hotkey_pad_save_state_menu;
extern int g_hotkey_pad_fast_forward;
extern int g_hotkey_pad_fast_forward_toggle;
extern int g_title_direct_shortcut;  // -1 none, 0 rewind, 1 menu, 2 fast forward, 3 toggle
extern int g_title_direct_button;    // -1 none
extern double g_fast_forward_preference;
extern int g_fast_forward_toggle_mode;
extern double g_mouse_sensitivity;
extern int g_mouse_capture_wanted;
extern int g_offline_pad_count;
extern int g_controller_mode_locked;
extern int g_jogcon_ffb;
extern int g_jogcon_ffb_invert;
// Loads and movies.
extern int g_fast_loading_optout;
extern int g_turbo_audio_sink_config_enabled;
extern int g_turbo_audio_sink_enabled;
extern int g_turbo_loads_enabled;
extern int g_audio_spu_hq;
extern int g_launcher_vulkan_available;
// Files.
extern std::string s_picker_game_name;  // game name in file pickers
extern std::filesystem::path g_lnch_settings_path;
extern std::filesystem::path g_overlay_settings_path;
extern const char* g_active_config_path;  // the game.toml in use, or null
extern TavrunV4::NetplayDiscExpect g_netplay_disc_expect;

// The pad hotkey encoding: 0 none, 1..26 one button (number + 1), 100..111
// an axis direction, above 1000 a chord (1000 + mask of buttons 0..25).
bool pad_hotkey_valid(int code);
// SDL gamepad button number of a name ("a", "leftstick", ...), or -1.
int gamepad_button_from_name(const std::string& name);

// What start-up carries from the configuration to the bring-up.
struct SessionLocals {
  const char* argv0 = nullptr;
  std::filesystem::path exe_dir;
  std::filesystem::path config_path;  // empty: no game.toml
  bool have_config = false;
  TavrunV4::GameConfig config;        // the game.toml read (defaults without one)
  std::filesystem::path current_disc; // from settings, the roster or the launcher
  std::string bios_path;              // as asked for
  bool bios_given = false;
  std::filesystem::path memcard_dir;
  std::filesystem::path card1, card2;
  bool enable1 = true, enable2 = true;
  int disc_selected = 1;
  int players = 1;
  int multitap = 1;
  std::string p1_device = "keyboard";
  int controller_mode = 1;
  int deadzone = 3277;
  int p1_deadzone = -1;
  int audio_buffer_ms = 180;
  std::string language = "en";
  std::string window_title = "Vellum Tide";
  int debug_port = 4370;
  bool disc_crc_required = false;
  uint32_t disc_crc = 0;
  int instant_max_per_frame = 0;
  std::string disc_speed;
  std::vector<TavrunV4::RuntimeConfig::WarmCdRoute> warm_routes;
  bool overlay_worker = false;
  bool fast_boot = false;
  bool bios_hle = false;
  bool bios_hle_keep_intro = false;
  bool skip_launcher_setting = false;
  bool has_skip_launcher_setting = false;
};

struct StartOptions;
struct PsxNetplayConfig;

// Which game.toml: "--game" (a relative one found in and above the
// executable folder, else as given), "<exe>.game.toml", else game.toml in
// or above the executable folder. Empty: none.
std::filesystem::path session_config_path(const StartOptions& options, const char* argv0);
// game.toml into the session (or the defaults without one). An unreadable
// file is named ("--game PATH" when the option gave it, else the path found
// beside the program) and the start refused as "config_unreadable"
// (refuse_start); the result is then its exit code 1, else 0.
int session_load_game_config(SessionLocals& s, const StartOptions& options);
// settings.toml, the game's locks, the environment, the "--memcard-dir"
// folder and game-option persistence. Returns 0 to go on, else the exit
// code of a refusal.
int session_apply_player_settings(SessionLocals& s, const StartOptions& options);
// PSX_ACCURATE_BLENDING and PSX_DITHERING over the drawing variables.
void session_apply_drawing_environment();
// The session's drawing values into the OpenGL renderer (at bring-up, after
// the launcher), the environment's over them.
void session_apply_gl_drawing_settings();
// One line per settings.toml value the reader did not take, naming the
// value the session keeps instead (start-up writes them to stderr).
std::vector<std::string> session_setting_skip_lines(const std::vector<TavrunV4::SettingSkip>& skipped,
                                                    const SessionLocals& s);
// The mod runtime on the "mods" folder beside the executable.
void session_start_mods(SessionLocals& s);
// Lets the mod runtime see dispatched targets exactly while its plan's
// boot-executable writes wait for the game's entry (at start and again
// after a state load that left them waiting).
void session_watch_mod_dispatch(void);
// Game mode; may suppress the launcher and switch to full screen.
void session_decide_game_mode(SessionLocals& s, StartOptions& options);
