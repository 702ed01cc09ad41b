// The flat setters through which mods, built-in packages and the debug
// server change host behaviour. Each checks its arguments, stores the
// choice in the session variables below and returns 1 accepted, 0 rejected
// (a rejection changes nothing). Emulation thread only.
#pragma once

#include <stdint.h>

#include <string>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxModRumble {
  int32_t on;
  uint8_t strength;
  int32_t requested;
  uint32_t stamp;  // g_rumble_vblank when requested
} PsxModRumble;

// The query a controller presentation policy answers with 1 (analog) or 2.
typedef int (*PsxControllerPolicyFn)(const void* query);
typedef struct PsxModControllerPolicy {
  PsxControllerPolicyFn callback;
  int32_t initial_mode;
  int32_t flag;
} PsxModControllerPolicy;

extern int g_video_scanlines;
extern float g_video_scanline_strength;
extern int32_t g_mod_texfilter;
extern uint32_t g_direct_shortcut_allowed;
extern PsxModRumble g_mod_rumble;
extern uint32_t g_rumble_vblank;
extern int32_t s_presentation_fast_forward;
extern int g_ws_adaptive_view;
extern int32_t g_ws_adaptive_max_num, g_ws_adaptive_max_den;
extern int g_mod_native_vblank_rate;
extern double g_guest_frame_period_ms, g_frame_period_ms;
extern int32_t g_auto_skip_fmv;
extern uint32_t g_fmv_skip_total_table, g_fmv_skip_movie_id;
extern int32_t g_fmv_skip_no_xa_hold;
extern int32_t g_mod_load_wall_multiplier, g_mod_load_release_frames;
extern int32_t g_mod_disc_speed_divisor, g_mod_disc_instant_rate;
extern int32_t g_mod_controller_mode_override;
extern PsxModControllerPolicy g_mod_controller_policy;
extern int32_t g_ws_native_wide;
extern int32_t g_ws_projection_mode;

void mod_register_frame_hook(void (*hook)(void));
// Runs the registered hooks in registration order (the host frame).
void mod_frame_hooks_run(void);
int psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float* strength);
void psx_mod_set_texture_filter(uint32_t mode);
int psx_mod_allow_direct_shortcut(uint32_t index);
int psx_mod_set_host_rumble(int player, int on, uint32_t strength);
int psx_presentation_fast_forward(void);
void debug_get_fmv_config(int32_t* auto_skip, uint32_t* total_table, uint32_t* movie_id, int32_t* no_xa_hold,
                          const char** config_path);
int psx_mod_set_widescreen_hud_size(uint32_t size);
int psx_mod_set_fixed_display_aspect(uint32_t w, uint32_t h);
int psx_mod_set_adaptive_display_aspect(uint32_t max_w, uint32_t max_h);
int psx_mod_set_native_vblank_rate(uint32_t fps);
int psx_mod_set_frame_interpolation(uint32_t on);
int psx_mod_set_frame_interpolation_blend(uint32_t blend);
int psx_mod_set_frame_interpolation_source(uint32_t source);
int psx_mod_set_auto_skip_fmv(uint32_t on);
int psx_mod_set_bezel_artwork(const char* path);
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode);
int psx_mod_set_controller_presentation_policy(uint32_t player, PsxControllerPolicyFn callback,
                                               uint32_t initial_mode, int flag);
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide(void);

// The session start's reset of every mod-settable value, before plugins
// activate (the variables marked "not reset" keep their values), with the
// host enhancement requests and the debug server's request.
void host_setters_session_reset(void);

#ifdef __cplusplus
}
// The bezel artwork chosen by a mod (empty: none).
extern std::string g_bezel_path;
#endif
