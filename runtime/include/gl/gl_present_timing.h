// Presentation records and timing of the OpenGL renderer, for the debug
// server and the start-up report: one record per present (what, from where,
// into which window rectangle, optionally probed pixels), one performance
// record per presented frame (CPU times, GPU timer queries, work counters),
// the swap-to-swap gap histogram and the blocked-swap rule.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GlPresentRecord {
  uint32_t frame;   // host frame number (low 32 bits)
  uint32_t ticks;   // milliseconds since start
  uint8_t kind;     // 0 VRAM, 1 widescreen surface, 2 CPU image, 3 blank
  uint8_t out_rgb[3];
  uint16_t gl_error;
  uint16_t src_x, src_y, src_w, src_h;
  uint16_t dst_x, dst_y, dst_w, dst_h;  // window pixels, origin bottom-left
  uint8_t src_rgb[3];
  uint8_t src_probed;
} GlPresentRecord;

enum { kGlPresentRing = 4096, kGlPerfRing = 256 };

uint64_t gl_renderer_pres_total(void);
// 1 and the record while seq is still held (total - seq <= 4096).
int gl_renderer_pres_get(uint64_t seq, GlPresentRecord* out);

typedef struct GlPerfRecord {
  double frame_ms, present_wall_ms, scene_gpu_ms, present_gpu_ms, mirror_gpu_ms, prims, mirror_count, flush_ms,
      wide_ms, batches, wide_sets, fbo_creates;
  int32_t wide;
  uint64_t present_no, frame_no;
} GlPerfRecord;

// Frames aggregated; mean and largest frame time; mean of frame time less
// present time; mean present wall time; mean and largest scene GPU time;
// mean and largest present GPU time; mean primitives; mean and largest
// mirror GPU time; the means of mirror count .. framebuffers created.
typedef struct GlPerfAggregate {
  double frames, frame_ms_mean, frame_ms_max, idle_ms_mean, present_wall_ms_mean, scene_gpu_ms_mean,
      scene_gpu_ms_max, present_gpu_ms_mean, present_gpu_ms_max, prims_mean, mirror_gpu_ms_mean,
      mirror_gpu_ms_max, mirror_count_mean, flush_ms_mean, wide_ms_mean, batches_mean, wide_sets_mean,
      fbo_creates_mean;
} GlPerfAggregate;

// 1 while the per-present timing runs (PSX_FRAME_TRACE at context start,
// PSX_GL_PERF not "0", timer queries offered by the driver).
int gl_renderer_perf_on(void);
uint64_t gl_renderer_perf_total(void);
// 1 and the record while seq is still held (total - seq <= 256).
int gl_renderer_perf_get(uint64_t seq, GlPerfRecord* out);
// Over the last 256 records (filter < 0 all, else those whose wide flag
// equals it): the frames aggregated, 0 when none (out zeroed).
int gl_renderer_perf_aggregate(int filter, GlPerfAggregate* out);
// The newest record's GPU times and its age in host frames (-1 when 2^32
// or more behind); 0 when timing is off or nothing was recorded.
int gl_renderer_perf_latest_gpu(double* scene_ms, double* present_ms, int32_t* age);
// Cumulative primitives drawn and the fraction drawn textured.
uint64_t gl_renderer_perf_prim_split(double* textured_fraction);
void gl_renderer_scene_prim_counts(uint64_t* total, uint64_t* textured);
uint64_t gl_renderer_perf_ticks(void);
uint64_t gl_renderer_perf_frequency(void);
// "\"measured\":%d,\"gap_ms\":[...64 counts...]" cut at the buffer's end;
// the length written.
int gl_renderer_swap_timing_json(char* buf, size_t size);

// The blocked-swap rule on one swap measured from t0 to t1 (counter ticks
// at freq per second) with the interval in force: a swap above 250 ms
// counts as slow; 1 when this one is the third slow swap since start and
// vsync is still on (the caller then turns driver vsync off).
int gl_present_note_swap(uint64_t t0, uint64_t t1, uint64_t freq, int interval);
// One swap at counter value now for the gap histogram (when
// PSX_PRESENT_TIMING is "1"): the gap from the previous swap in whole
// milliseconds, 63 and more in the last bucket.
void gl_present_note_gap(uint64_t now, uint64_t freq);

#ifdef __cplusplus
}
#endif
