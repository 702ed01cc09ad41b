// The OpenGL renderer's side of the head-mounted display: the mod-facing
// OpenXR calls, gated on the renderer's state and forwarded to the OpenXR
// bridge, and the copies that give the bridge its pixels (a published
// stereo pair into per-eye swapchain images, the presented window area as
// a flat native surface). The bridge lives on a floor the renderer cannot
// call: start-up installs its operations here. The records it takes
// (surfaces, input, hands) pass through unchanged.
#pragma once

#include <stdint.h>

#include "gte/render_pose.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the renderer reads of the bridge's status block.
typedef struct GlXrStatus {
  uint32_t compiled, running, frame_open;
  int64_t swapchain_format;
  // The stored eye surfaces (0 none).
  uint32_t surfaces;
  // Each eye's field of view: tangents are taken of left, right, up, down
  // (radians, left and down negative).
  float eye_fov[2][4];
} GlXrStatus;

typedef int (*GlXrCopyEye)(uint32_t eye, uint32_t texture, int w, int h);

typedef struct GlXrBridgeOps {
  // 1 filled.
  int (*status)(GlXrStatus* out);
  int (*enable)(int on);
  uint64_t (*recenter)(void);
  int (*quad)(double distance_m, double width_m, double height_m);
  int (*surface)(const void* surface);
  // The stored surface of an eye as the renderer draws it: 1 when one is
  // stored (pixels width x height RGBA8, the pose in the eye's view space).
  int (*surface_get)(uint32_t eye, uint32_t* width, uint32_t* height, const void** pixels, float position[3],
                     float orientation[4], float* width_m, float* height_m);
  int (*begin)(int w, int h);
  int (*view)(uint32_t eye, GteRenderPose* out);
  int (*hands)(void* out);
  int (*input)(void* out);
  void (*pair_metadata)(uint64_t pair_id, uint64_t guest_cycle);
  int (*end)(int submit, GlXrCopyEye copy_eye);
} GlXrBridgeOps;

void gl_renderer_set_xr_bridge(const GlXrBridgeOps* ops);
const GlXrBridgeOps* gl_renderer_xr_bridge(void);

// The desktop mirror of a running session: PSX_VR_DESKTOP_MIRROR read
// once (unset or empty 1, "0..." 0, "sbs"/"both"/"2" 2, "right"/"r"/"3" 3,
// anything else 1). 0 when the choice is 0 or no session runs.
int xr_mirror_active(void);
int xr_mirror_choice(const char* value);

// Mod-facing calls (the renderer is taken first). The bridge's answer, or
// 0 when the renderer's state gates the call.
int psx_mod_openxr_enable(int on);
uint64_t psx_mod_openxr_recenter(void);
int psx_mod_openxr_quad(double distance_m, double width_m, double height_m);
int psx_mod_openxr_surface(const void* surface);
int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_m);
int psx_mod_openxr_begin(int w, int h);
int psx_mod_openxr_view(uint32_t eye, GteRenderPose* out);
int psx_mod_openxr_hands(void* out);
int psx_mod_openxr_input(void* out);
int psx_mod_openxr_end(int submit);
// The native surface's settings: 1 enabled.
int gl_renderer_xr_native_surface(double* distance_m, double* width_m, double* units_per_m);

// The copies handed to the bridge (run on the thread holding the context):
// 1 copied. The colour copy draws tex into the bound draw framebuffer over
// (0, 0, w, h), flipped or not, with a gamma and the sRGB-to-linear step.
int openxr_copy_eye(uint32_t eye, uint32_t texture, int w, int h);
int openxr_copy_native(uint64_t metadata, uint32_t texture, int w, int h);
int openxr_color_draw(uint32_t tex, int w, int h, int flip, float gamma, int linear);

#ifdef __cplusplus
}
#endif
