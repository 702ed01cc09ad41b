// Present-cadence telemetry: the interval between consecutive successful
// host presents in microseconds (4,096 kept), present and error counters
// and the latest composition geometry. The presenting thread writes under
// a sequence lock; readers copy and retry at most three times. The window
// title and the debug server's perf command read the statistics.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CadenceStats {
  uint32_t valid;  // 1 when a consistent copy was read
  uint32_t swaps;  // intervals used
  uint32_t mean_us, p50_us, p95_us, p99_us, max_us;
  uint32_t hitches;  // intervals longer than 1.5 times the median
  double span_ms;    // sum of the intervals used
  double fps;        // intervals per second of that span
} CadenceStats;

typedef struct VideoTelemetrySnapshot {
  uint64_t presents, errors;
  uint32_t composed;  // 1 when a consistent copy of the composition was read
  int32_t backend_kind, scale;
  uint32_t status_available;
  int32_t source_w, source_h, output_w, output_h, viewport_w, viewport_h;
} VideoTelemetrySnapshot;

// The clock of the presents in microseconds (null: the monotonic clock).
void psx_video_telemetry_set_clock(uint64_t (*now_us)(void));
// The composition of the next present: backend kind (1 SDL software, 2
// OpenGL, 3 Vulkan), scale, source, output and viewport sizes (0 where a
// backend has no value).
void psx_video_telemetry_compose(int kind, int scale, int src_w, int src_h, int out_w, int out_h, int vp_w,
                                 int vp_h);
// After each present with its result (1 success, 0 failure; negative: no
// usable status).
void psx_video_telemetry_present(int status);
void psx_video_telemetry_present_at(int status, uint64_t now_us);
// Statistics of the newest intervals whose sum stays within window_ms
// (window_ms < 1: all kept); reset != 0 restarts the count at the next
// present.
void psx_video_telemetry_cadence(int window_ms, int reset, CadenceStats* out);
// The same as JSON members (no braces); the length written.
int psx_video_telemetry_cadence_json(int window_ms, int reset, char* buf, int size);
void psx_video_telemetry_snapshot(VideoTelemetrySnapshot* out);
// Everything back to its start (tests).
void psx_video_telemetry_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
