// The session settings the host frame reads: filled at start-up from
// game.toml, settings.toml, the command line and the environment, and
// changed by mods and built-in features through the host setters.
#pragma once

#include <stdint.h>

#include "app/refuse.h"  // g_headless, g_hidden_window

#ifdef __cplusplus
extern "C" {
#endif

// ---- Video ----
extern int g_video_vsync;  // [video] vsync: 1 on, 0 off, -1 adaptive, 2 variable refresh
extern int g_video_renderer;  // 0 software, 1 OpenGL, 2 Vulkan
extern uint8_t g_video_aa;    // smooth scaling
extern int g_video_aspect_num;
extern int g_video_aspect_den;
extern int g_video_win_w;  // configured window width, 0 or less automatic
extern int g_video_scale;  // software window scale (1 = 640 x 480 logical)
extern int g_fullscreen;   // fullscreen mode wanted at start: 0, 1 or 2
extern int32_t g_video_depth24_trailing_margin;
extern int g_frame_interpolation;
extern int g_frame_interpolation_fps;
extern int g_ws_native_wide;
extern int g_video_scanlines;

// ---- Pacing and fast forward ----
extern double g_fast_forward_preference;  // the player's fast-forward speed
extern int g_fast_forward_toggle_mode;    // the fast-forward key toggles instead of holding
extern int g_manual_turbo_latched;        // the fast-forward toggle is latched on
extern uint8_t g_mod_native_vblank_rate;  // a mod owns the vblank rate

// ---- Input ----
extern int g_low_latency_input;
extern int g_offline_pad_count;
extern int g_controller_mode_locked;  // the analog mode may not be switched live
extern int g_mouse_capture_wanted;
extern double g_mouse_sensitivity;
// Pad shortcut codes (see host_keymap's pad shortcuts).
extern int g_hotkey_pad_rewind;
extern int g_hotkey_pad_save_state_menu;
extern int g_hotkey_pad_fast_forward;
extern int g_hotkey_pad_fast_forward_toggle;
// Bit i lets shortcut i fire from its one bound pad button without Back:
// 0 rewind, 1 save-state menu, 2 fast forward, 3 fast-forward toggle.
extern uint32_t g_direct_shortcut_allowed;
extern int g_title_direct_button;
extern int g_rewind_enabled;
extern int g_jogcon_ffb;
extern int g_jogcon_ffb_invert;

// A mod's controller presentation policy for player 1: asked each frame
// which mode (1 analog, 2 digital) the pad presents.
typedef uint32_t (*PsxControllerPolicyFn)(const void* query);
typedef struct PsxModControllerPolicy {
  PsxControllerPolicyFn callback;  // null: none installed
  uint32_t initial_mode;           // 1 analog, 2 digital
  int config_capable;
} PsxModControllerPolicy;
extern PsxModControllerPolicy g_mod_controller_policy;
extern int32_t g_mod_controller_mode_override;  // -1 none, 1 analog, 2 digital

// A mod's rumble request for player 1.
typedef struct PsxModRumble {
  uint8_t on;        // small motor
  uint8_t strength;  // large motor 0..255
  uint8_t requested;
  uint32_t stamp;    // g_rumble_vblank when it was set
} PsxModRumble;
extern PsxModRumble g_mod_rumble;

// ---- Loads and movies ----
extern int g_turbo_loads_enabled;
extern int g_turbo_load_release_frames;
extern double g_turbo_load_wall_multiplier;
extern int g_turbo_audio_sink_enabled;
extern int g_auto_skip_fmv;
extern int g_fmv_skip_no_xa;
extern int g_fmv_skip_no_xa_hold;
extern uint32_t g_fmv_skip_total_table;  // guest address of the movie lengths, 0 none
extern uint32_t g_fmv_skip_movie_id;     // guest address of the current movie's number
extern uint16_t g_fmv_skip_end_total;
extern int g_ws_adaptive_view;
extern int g_ws_adaptive_max_num;
extern int g_ws_adaptive_max_den;

#ifdef __cplusplus
}
#endif
