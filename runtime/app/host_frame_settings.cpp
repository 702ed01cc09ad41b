// The host frame's own settings, with their defaults.
#include "app/host_frame_settings.h"

extern "C" {

int32_t g_video_depth24_trailing_margin = 0;
int g_manual_turbo_latched = 0;
int g_rewind_enabled = 0;
int g_turbo_load_release_frames = 0;
double g_turbo_load_wall_multiplier = 1.0;
int g_fmv_skip_no_xa = 0;
uint16_t g_fmv_skip_end_total = 0;

}  // extern "C"
