// The OpenXR bridge: the records through which the renderer, mods and the
// debug server would drive a head-mounted display. No OpenXR runtime or
// loader is part of this build: the bridge validates what callers hand it,
// serves the test overrides (synthetic input and hands, a pose offset and
// pitch) and reports the session as not compiled ("not_compiled" once
// enabling was asked for); the session is never active.
#pragma once

#include <stdint.h>

#include "gte/render_pose.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxOpenXrEyeView {
  float position_m[3];
  float orientation_xyzw[4];
} PsxOpenXrEyeView;

typedef struct PsxOpenXrStats {
  uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
  int32_t result, last_failure_result;
  const char* last_failure;
  uint64_t view_flags;
  const char* stage;  // null: "off"
  uint64_t waits, submitted, empty, failures, predicted_time, session_generation,
      submitted_session_generation;
  float ipd_m, origin_up_dot;
  uint32_t origin_inversion_streak, origin_ambiguous;
  double units_per_meter;
  uint64_t gl_version, min_gl_version, max_gl_version;
  int64_t swapchain_format;
  char runtime[128];
  PsxOpenXrEyeView eye_view[2];
  float eye_fov[2][4];  // left, right, up, down
  GteRenderPose eye_pose[2];
  uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
  uint32_t submitted_layer;
  uint64_t quad_submitted;
  double quad_distance_m, quad_width_m, quad_height_m;
  uint32_t submitted_source;
  uint64_t native_submitted, submitted_native_frame, losses;
  uint32_t submitted_surfaces;
  uint64_t surface_uploads, surface_failures;
} PsxOpenXrStats;

typedef struct PsxOpenXrInput {
  uint32_t size;  // 96
  uint32_t focused;
  uint32_t active[2];
  uint32_t synthetic;
  float stick[2][2];
  uint32_t reserved;
  uint64_t sequence;
  float trigger[2];
  float squeeze[2];
  uint32_t trigger_active[2];
  uint32_t squeeze_active[2];
  uint32_t buttons[2];
  uint32_t buttons_active[2];
} PsxOpenXrInput;

typedef struct PsxOpenXrHandPose {
  uint32_t active;
  uint32_t flags;  // bits 0-3
  float position_m[3];
  float orientation_xyzw[4];
} PsxOpenXrHandPose;

typedef struct PsxOpenXrHands {
  uint32_t size;  // 240
  uint32_t focused;
  uint32_t synthetic;
  uint32_t origin_valid;
  uint64_t sequence;
  uint64_t predicted_time;
  uint32_t age_ms;  // 0xFFFFFFFF: no hand data
  uint32_t reserved;
  double origin_position_m[3];
  double origin_orientation_xyzw[4];
  PsxOpenXrHandPose hands[2][2];
} PsxOpenXrHands;

typedef struct PsxOpenXrSurface {
  uint32_t size;  // 64
  uint32_t eye;   // 0 or 1
  uint32_t width, height;  // 1..1024
  uint32_t format;         // 0 or 1
  float position[3];
  float orientation[4];
  float scale_x, scale_y;
  const void* pixels;  // width x height RGBA8
} PsxOpenXrSurface;

int psx_openxr_enable(int on);
void psx_openxr_shutdown(void);
int psx_openxr_session_active(void);
void psx_openxr_stats(PsxOpenXrStats* out);
uint64_t psx_openxr_recenter(void);
int psx_openxr_input(PsxOpenXrInput* out);
void psx_openxr_input_snapshot(PsxOpenXrInput* out);
int psx_openxr_input_override(const PsxOpenXrInput* in);
int psx_openxr_hands(PsxOpenXrHands* out);
int psx_openxr_hands_override(const PsxOpenXrHands* in);
int psx_openxr_surface_valid(const PsxOpenXrSurface* s);
int psx_openxr_surface(const PsxOpenXrSurface* s);
int psx_openxr_surface_get(uint32_t eye, PsxOpenXrSurface* out);
int psx_openxr_pose_override(double x, double y, double z);
int psx_openxr_pose_pitch_override(double degrees);
void psx_openxr_pose_clear(void);
void psx_openxr_pose_bob(double orientation[2][4], double position[2][3]);
int psx_openxr_interp_gate(int a, int b, int c, int d);
// Frame submission: nothing without a session.
int psx_openxr_view(uint32_t eye, GteRenderPose* out);
int psx_openxr_begin(int width, int height);
int psx_openxr_quad(double distance_m, double width_m, double height_m);
int psx_openxr_end(int submit, int (*copy_eye)(uint32_t eye, uint32_t texture, int w, int h));
void psx_openxr_pair_metadata(uint64_t pair_id, uint64_t guest_cycle);
void psx_openxr_native_metadata(uint64_t frame);
// The debug server's replies (JSON members without the braces); each
// returns the length written, 0 when it did not fit.
int psx_openxr_stats_json(char* out, int size);
int psx_openxr_views_json(char* out, int size);
int psx_openxr_input_json(char* out, int size, int p1_source);
int psx_openxr_hands_json(char* out, int size);

#ifdef __cplusplus
}
#endif
