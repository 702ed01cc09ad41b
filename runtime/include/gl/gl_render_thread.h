// The OpenGL renderer's render thread: the renderer's work moves onto a
// thread of its own that owns the GL context, and the emulation thread
// records every renderer call into the render ring. The host frame starts
// it after its first frame and calls the frame boundary after every frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the render thread runs (also when it already ran); 0 when it
// cannot (no context or pipeline, or a configuration that draws on the
// CPU: dual raster, a 24-bit display). frames_ahead is clamped to 1..8.
int gl_renderer_render_thread_start(int frames_ahead);
// Drains the ring and returns to direct rendering on the calling thread.
void gl_renderer_render_thread_stop(void);
int gl_renderer_render_thread_active(void);
// 1 while the emulation thread holds the renderer (until the next boundary).
int gl_renderer_render_thread_held(void);
int gl_renderer_render_thread_eligible(void);
// The end of every emulated frame: gives a hold back (or takes the renderer
// when the configuration no longer allows the thread) and limits how many
// frames the emulation runs ahead.
void gl_renderer_render_thread_frame_boundary(void);
// Takes the renderer for the calling thread until the next boundary.
void gl_renderer_render_thread_sync(const char* reason);

// Per-frame cost of the render thread (CPU time of its frames, less idle).
typedef struct GlRenderThreadCosts {
  uint64_t frames, cost_ns, cpu_ns, gpu_ns, gpu_frames, dropped;
} GlRenderThreadCosts;
// Switches the measurement; returns the previous switch.
int gl_renderer_render_thread_measure(int on);
void gl_renderer_render_thread_costs(GlRenderThreadCosts* out);
// The statistics as JSON members (snprintf semantics; the total length).
int gl_renderer_render_thread_json(char* buf, size_t size);

#ifdef __cplusplus
}
#endif
