// What the debug server's XR, stereo and render-pass commands read and
// steer, on floors it cannot call: start-up installs the table. The JSON
// writers return the members of a reply (without braces) and their length,
// 0 when they did not fit; with no table (or an empty slot) the commands
// answer "render passes unavailable".
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DebugXrHooks {
  int (*openxr_stats_json)(char* out, int size);
  int (*openxr_views_json)(char* out, int size);
  int (*openxr_input_json)(char* out, int size);
  int (*openxr_hands_json)(char* out, int size);
  // 1 done; an enable request answers 0 when it was refused.
  int (*openxr_enable)(int on);
  uint64_t (*openxr_recenter)(void);
  // -1: the capture records overflow.
  int (*stereo_stats_json)(char* out, int size);
  int (*render_pass_stats_json)(char* out, int size);
  // folder: the dumps folder's path of the request (already confined).
  void (*stereo_dump_arm)(const char* folder, int count);
  void (*pass_dump_arm)(const char* folder, int count);
  // Returns the forced refusal now in force (0 or 1).
  int (*pass_force_refuse)(int on);
  int (*pass_status)(void);
} DebugXrHooks;

void debug_server_set_xr_hooks(const DebugXrHooks* hooks);

#ifdef __cplusplus
}
#endif
