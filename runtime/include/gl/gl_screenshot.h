// Screenshots of the composed window, served just before the swap: single
// PNG files, or bursts of consecutive frames (PSX_PRESENT_SHOT_BURST) kept
// in memory, capped in bytes, and written after the last one. The host
// owns the request handshake and the confined file write (a path below the
// screenshots folder, written to a temporary file and renamed).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GlShotHost {
  // 1 and the requested path when a request is pending.
  int (*take)(char* path, int size);
  // The outcome of the request taken.
  void (*done)(int ok);
  // Writes RGB rows (top to bottom) as a PNG file; 1 written.
  int (*write_rgb)(const char* path, const uint8_t* rgb, int width, int height);
} GlShotHost;

// Frames a burst holds: the decimal value, 0 for none, negative or
// unreadable, at most 240.
int gl_shot_burst_length(const char* value);
// The memory a burst may hold; frames beyond it end the burst early.
enum { kGlShotBurstBytes = 512 << 20 };

// Serves the requests on the frame just composed (call before the swap).
void gl_renderer_serve_screenshots(const GlShotHost* host);
// A burst in progress (frames read so far), for tests and reports.
int gl_renderer_shot_burst_frames(void);

#ifdef __cplusplus
}
#endif
