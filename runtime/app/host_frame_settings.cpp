// Session settings of the host frame, with their defaults.
#include "app/host_frame_settings.h"

extern "C" {

int g_video_vsync = 1;
int g_video_renderer = 0;
uint8_t g_video_aa = 0;
int g_video_aspect_num = 4;
int g_video_aspect_den = 3;
int g_video_win_w = 0;
int g_video_scale = 1;
int g_fullscreen = 0;
int32_t g_video_depth24_trailing_margin = 0;
int g_frame_interpolation = 0;
int g_frame_interpolation_fps = 0;
int g_ws_native_wide = 0;
int g_video_scanlines = 0;

double g_fast_forward_preference = 4.0;
int g_fast_forward_toggle_mode = 0;
int g_manual_turbo_latched = 0;
uint8_t g_mod_native_vblank_rate = 0;

int g_low_latency_input = 0;
int g_offline_pad_count = 1;
int g_controller_mode_locked = 0;
int g_mouse_capture_wanted = 0;
double g_mouse_sensitivity = 1.0;
int g_hotkey_pad_rewind = 0;
int g_hotkey_pad_save_state_menu = 0;
int g_hotkey_pad_fast_forward = 0;
int g_hotkey_pad_fast_forward_toggle = 0;
uint32_t g_direct_shortcut_allowed = 0;
int g_title_direct_button = 0;
int g_rewind_enabled = 0;
int g_jogcon_ffb = 0;
int g_jogcon_ffb_invert = 0;

PsxModControllerPolicy g_mod_controller_policy = {nullptr, 1, 0};
int32_t g_mod_controller_mode_override = -1;
PsxModRumble g_mod_rumble = {0, 0, 0, 0};

int g_turbo_loads_enabled = 0;
int g_turbo_load_release_frames = 0;
double g_turbo_load_wall_multiplier = 1.0;
int g_turbo_audio_sink_enabled = 0;
int g_auto_skip_fmv = 0;
int g_fmv_skip_no_xa = 0;
int g_fmv_skip_no_xa_hold = 0;
uint32_t g_fmv_skip_total_table = 0;
uint32_t g_fmv_skip_movie_id = 0;
uint16_t g_fmv_skip_end_total = 0;
int g_ws_adaptive_view = 0;
int g_ws_adaptive_max_num = 0;
int g_ws_adaptive_max_den = 0;

}  // extern "C"
