// Video telemetry: the last composition's values and the cadence of the
// presents, for the window title and the debug server.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxVideoCadence {
  double present_fps;      // presents per second over the window
  uint32_t hitches;        // intervals longer than twice the median
  uint32_t max_interval_us;
  uint32_t presents;       // presents in the window
} PsxVideoCadence;

// The clock the presents are stamped with, in microseconds (the host
// frame installs its own; null: the monotonic clock).
void psx_video_telemetry_set_clock(uint64_t (*now_us)(void));
void psx_video_telemetry_compose(int kind, int scale, int a, int b, int width, int height, int c, int d);
// The eight values of the last composition and their sequence number.
uint32_t psx_video_telemetry_last_compose(int32_t out[8]);
void psx_video_telemetry_present(int result);
// Statistics of the presents of the last window_ms milliseconds. 1 when
// at least two presents fall in the window.
int psx_video_telemetry_cadence(uint32_t window_ms, int flags, PsxVideoCadence* out);
void psx_video_telemetry_reset(void);

#ifdef __cplusplus
}
#endif
