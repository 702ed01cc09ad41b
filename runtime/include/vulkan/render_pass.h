// Render-pass transactions: a span of guest code runs a second time under a
// full checkpoint to draw an extra image (a stereo eye, one image of a local
// pair, a netplay player's local view), and the machine is put back exactly
// as it was, optionally proved by a state hash. Around the transaction: the
// pair and capture drivers, the local view, the status queries, the calls a
// pass callback may make, and the statistics.
//
// Status codes of every query and of admission:
//   0 a pass of that kind can start now
//   1 the renderer cannot render passes of that kind
//   2 the renderer refuses passes for now
//   3 passes are disabled for this session after faults
//   4 blocked (netplay rules, resimulation, rewind open, load/store shadow)
//   5 fast forward
//   6 busy (a pass or pair in progress, time frozen, an exception, a GPU
//     linked-list DMA)
//
// Nothing in this build calls the drivers; status, statistics, the session
// reset and the memory hooks are live.
#pragma once

#include <stdint.h>

#include "core/render_pass.h"
#include "gte/render_pose.h"
#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RenderPassRequest {
  uint32_t size;      // at least 16
  uint32_t argument;  // to the callback; "alpha_q16"; the pair period for pairs
  uint16_t x, y, w, h;
} RenderPassRequest;

typedef int (*RenderPassDrawFn)(CPUState* cpu, void* user, uint32_t argument);

typedef struct StereoEyeRequest {
  int (*draw)(CPUState* cpu, void* user, uint32_t eye);
  void* user;
  uint32_t eye;
} StereoEyeRequest;

// Kinds of pass for admission.
enum { RENDER_PASS_KIND_PLAIN = 0, RENDER_PASS_KIND_STEREO, RENDER_PASS_KIND_LOCAL_VIEW,
       RENDER_PASS_KIND_LOCAL_PAIR };

typedef struct RenderStereoStats {
  uint64_t attempts, pairs, refused, failed, shed, last_pair_id, last_guest_cycle;
  uint64_t eye_cycles[2], eye_hashes[2];
  int32_t eye_view[2][3];
  double last_pair_ms, avg_pair_ms;
  int32_t last_eye;
  const char* last_failure;
  uint64_t last_failed_attempt, retained_pair_id;
  int32_t last_failed_eye;
  const char* last_failed_reason;
  uint64_t shed_streak, shed_streak_max;
  uint32_t shed_streak_ms;
  uint64_t stale_frames, budget_resets;
  double budget_ms;
  uint32_t budget_source;  // 0 frame time, 1 mod, 2 environment
  uint64_t last_pair_age_ms;
  int32_t shedding;
  uint64_t checkpoint_saves, checkpoint_reuses, checkpoint_ram_bytes;
} RenderStereoStats;

// What a renderer offers for passes; installed by start-up with the OpenGL
// backend's functions. Empty slots answer "cannot" (1) or fail.
typedef struct RenderPassBackendOps {
  int (*pass_unavailable)(void);
  int (*stereo_unavailable)(void);
  int (*local_view_unavailable)(void);
  int (*local_pair_unavailable)(void);
  int (*stereo_begin)(int32_t x, int32_t y, int32_t w, int32_t h, int same_baseline);
  int (*local_pair_begin)(int32_t x, int32_t y, int32_t w, int32_t h, int same_baseline);
  int (*local_view_begin)(int32_t x, int32_t y, int32_t w, int32_t h);
  int (*stereo_end)(uint32_t slot, int keep);
  int (*local_view_end)(int keep);
  uint32_t (*pass_leaks)(void);
  int (*pass_verify_vram)(void);
  void (*pass_begin_diag)(RenderPassBackendDiag* out);
  uint64_t (*perf_ticks)(void);
  uint64_t (*perf_frequency)(void);
  void (*scene_prim_counts)(uint64_t* prims, uint64_t* tex_prims);
  uint64_t (*gpu_time)(void);  // the runtime diagnostics' GPU time value
  int (*perf_latest_gpu)(double* scene_ms, double* present_ms, int32_t* age);
  void (*stereo_stage_reset)(void);
  int (*stereo_publish)(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);
  uint64_t (*stereo_stage_park)(void);
  int (*stereo_parked_publish)(uint64_t ticket, uint64_t pair_id, uint64_t guest_cycle,
                               const int32_t views[2][3]);
  void (*stereo_parked_cancel)(uint64_t ticket);
  int (*stereo_stage_readback_pair)(uint32_t w, uint32_t h, void* rgba);
  void (*stereo_reset)(void);
  int (*stereo_set_presentation)(uint32_t mode);
  int (*local_pair_set_presentation)(int mode);
  void (*pass_set_flip_shown)(uint32_t image);
  // Diagnostics of the debug server's commands.
  uint64_t (*pass_journaled)(void);
  uint64_t (*pass_backups_reused)(void);
  // The published pair: valid, pair id, guest cycle, width, height, staged
  // mask, mode, presents.
  int (*stereo_diag)(uint64_t out[8]);
  // Capture records of dumped pairs (pair id, guest cycle, width, height,
  // view offsets); returns how many were copied.
  int (*stereo_capture_records)(RenderStereoCapture* out, int max);
} RenderPassBackendOps;

typedef struct RenderPassFunctionEntryContext {
  int32_t entry_count;
  int32_t replacement_depth;
  const void* owner;
  const void* completion;
  int32_t completion_flag;
} RenderPassFunctionEntryContext;

// Services of higher floors; every slot optional (empty: "no", nothing
// saved).
typedef struct RenderPassHostOps {
  int (*rewind_is_open)(void);
  int (*fast_forward)(void);
  void (*function_entry_context_save)(RenderPassFunctionEntryContext* out);
  void (*function_entry_context_restore)(const RenderPassFunctionEntryContext* in);
  void (*overlay_native_nesting)(int* depth, uint32_t* inprogress);
  void (*overlay_set_native_nesting)(int depth, uint32_t inprogress);
  void (*netplay_local_view_clear)(void);
  uint64_t (*mono_ms)(void);  // empty: psx_host_mono_ms
} RenderPassHostOps;

void render_pass_set_backend(const RenderPassBackendOps* ops);
void render_pass_set_host(const RenderPassHostOps* ops);

// ---- Transactions ----
// 1: image kept and machine restored; 0: refused or failed (the machine is
// restored whenever anything was changed). eye: -2 local view, 0/1 stereo
// eye, 2/3 local-pair image.
int render_transaction(CPUState* cpu, const RenderPassRequest* req, RenderPassDrawFn fn, void* user, int eye);
int transaction_status(int kind);
uint64_t render_pass_state_hash(const CPUState* cpu);
int render_pass_verification_enabled(void);
// The cycle budget of a pass (PSX_RENDER_PASS_WATCHDOG may lower it).
uint64_t render_pass_watchdog_budget(void);
void render_pass_reset_session(void);
int render_pass_netplay_enabled(void);
int stereo_eye_draw(CPUState* cpu, const StereoEyeRequest* rq, uint32_t argument);

// ---- Mod interface and status ----
int psx_mod_render_stereo(CPUState* cpu, const RenderPassRequest* req,
                          int (*draw)(CPUState*, void*, uint32_t), void* user);
int psx_mod_render_local_pair(CPUState* cpu, const RenderPassRequest* req,
                              int (*draw)(CPUState*, void*, uint32_t), void* user);
uint64_t psx_mod_prepare_local_pair(CPUState* cpu, const RenderPassRequest* req,
                                    int (*draw)(CPUState*, void*, uint32_t), void* user);
int psx_mod_commit_prepared_local_pair(uint64_t ticket);
void psx_mod_cancel_prepared_local_pair(uint64_t ticket);
int psx_mod_render_capture_rgba_pair(CPUState* cpu, const RenderPassRequest* req, RenderPassDrawFn fn,
                                     void* user_eye0, void* user_eye1, void* rgba, uint32_t rgba_bytes);
int psx_mod_render_local_view(CPUState* cpu, const RenderPassRequest* req, RenderPassDrawFn fn, void* user);
int psx_mod_render_stereo_status(void);
int psx_mod_render_pass_status(void);
int psx_mod_render_local_view_status(void);
void render_stereo_get_stats(RenderStereoStats* out);
int psx_mod_local_view_scope(void);
int psx_mod_set_render_pass_netplay(int allow);
int psx_mod_set_render_pass_flip(uint32_t shown);
int psx_mod_set_stereo_presentation(uint32_t mode);
int psx_mod_set_local_pair_presentation(int mode);
double psx_mod_stereo_set_budget_ms(double ms);
void psx_mod_stereo_reset_budget(void);
int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop);
int psx_mod_render_view_offset(int a, int b, int c);
int psx_mod_render_view(const GteRenderPose* pose);
void psx_mod_frame_trace_stage_begin(uint32_t index);
void psx_mod_frame_trace_stage_end(uint32_t index);
int psx_mod_frame_trace_note(const char* text);
int psx_mod_render_pass(void);
int psx_mod_render_pass_plan(void);
int psx_mod_render_pass_frame(void);
int psx_mod_activate_render_pass_rate(void);

// ---- The debug server's replies (JSON members without the braces) ----
// Each returns the length written (0 when it did not fit).
int render_pass_stats_json(char* out, int size);
// -1 when the capture records overflow their 32 KB array.
int render_stereo_stats_json(char* out, int size);

#ifdef __cplusplus
}
#endif
