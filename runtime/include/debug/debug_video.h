// What the video configuration and render-option commands ask of the host
// and of the renderers: start-up, which sees them all, installs one table.
// An empty slot means the owner does not offer it in this build: a report
// reads 0, a setter changes nothing and its command reports the value in
// force (or its error where one is named).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The OpenGL renderer's scale and allocation report (0 when not filled).
typedef struct DebugGlScaleInfo {
  int alloc_scale, max_dim, max_scale, clamp_reason, alloc_retries, budget_mib, fbo_w, fbo_h;
  int hr_scale, windowed, hires_window_x, hires_window_w, hires_fbo_w, hires_fbo_h, hires_window_grows,
      hires_window_tiles, hires_window_mib;
} DebugGlScaleInfo;

// The dynamic-resolution step figures of the OpenGL renderer.
typedef struct DebugDynresStats {
  int level, ceiling;
  double last_ms;
  int last_rects;
} DebugDynresStats;

// The texture-replacement diagnostics.
typedef struct DebugHdTexturesDiag {
  char root[512];
  char diagnostic[256];
  int active, replacements, dump, format;
  uint64_t replacement_count, draw_queries, matched_draws, ready_draws, applied_draws, dumped_textures,
      pending_dump_sources, composition_hits, composition_builds, composition_pixels, gl_uploads, gl_evictions,
      decoded_images, decode_evictions, decoded_bytes;
} DebugHdTexturesDiag;

typedef struct DebugBloom {
  double strength, threshold, us_mean, gen_us_mean;
  uint64_t passes, timed, gen_timed, reused;
} DebugBloom;

typedef struct DebugVideoHooks {
  // ---- Host video settings ----
  // Applies internal_res / supersample (each -1000000 when not given):
  // 1 with the restart bits and the settings record's two values.
  int (*video_set)(int internal_res, int supersample, unsigned* restart, int* out_res, int* out_ss);
  void (*video_applied)(int* applied_res, int* applied_ss, int* live_capable, int* restart_pending);
  void (*dynres_summary)(int* enabled, int* level, int* floor);
  int (*dynres_status_json)(char* buf, size_t size);
  int (*dynres_force)(int scale);  // the level in force, negative when off
  // Scanlines: the state after the call (on < 0 keeps, strength < 0 keeps).
  void (*scanlines)(int on, double strength, int* out_on, double* out_strength);

  // ---- OpenGL renderer ----
  int (*gl_scale_info)(DebugGlScaleInfo* out);  // nonzero when filled
  int (*gl_swap_interval)(void);                // -2 without a context
  int (*dynres_stats)(DebugDynresStats* out);   // 1 filled
  int (*step_internal_scale_now)(int level);
  void (*sync_cpu)(void);
  // Texture level of detail: mode 0/1 and anisotropy 1..16 (each -1 keeps).
  void (*texture_lod)(int mode, int aniso, int* out_mode, int* out_aniso);
  int (*accurate_blending)(int on);  // on < 0 keeps; the state
  int (*dithering)(int mode);        // mode < 0 keeps; the state
  int (*post_aa)(int mode, uint64_t* passes);
  // loaded; members of its diagnostics; -2 when path (not empty) names no
  // chain inside the shader folders
  int (*post_shader)(const char* path, char* members, int size);
  void (*bloom)(double strength, double threshold, DebugBloom* out);
  int (*fmv_chroma)(int on, uint64_t* frames);
  int (*fmv_hd_json)(char* buf, size_t size);
  int (*wide_fast)(int on);
  // The wide drawing's measuring level: mode < 0 keeps; the level.
  int (*ws_ablate)(int mode);
  int (*texwin_batch)(int on);
  int (*render_thread_json)(char* buf, size_t size);
  int (*batch_sites)(int kind, int* sites, uint64_t* counts, int max);
  int (*vk_perf_json)(char* buf, size_t size, int count);

  // ---- Texture replacement ----
  int (*hd_textures_diag)(DebugHdTexturesDiag* out);  // 1 filled
  void (*hd_textures_set_dump)(int on);
  int (*hd_textures_reload)(char* err, int size);
  int (*hd_textures_configure)(const char* root, int replacements, int dump, char* err, int size);
  int (*hd_uploads_at)(int x, int y, char* buf, int size);  // count; the objects into buf
} DebugVideoHooks;

void debug_server_set_video_hooks(const DebugVideoHooks* hooks);

#ifdef __cplusplus
}
#endif
