// Dynamic resolution in the host frame: once per emulated frame the frame's
// timing becomes a sample for the per-frame controller (or, while the
// OpenGL render thread runs, the render-thread controller), events that
// spoil the measurement hold them, and the level they choose is applied
// to the renderer.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Floor and ceiling for the session; called once the OpenGL context exists.
void dynres_setup(void);
// Once per host frame, after the frame boundary.
void dynres_tick(void);
// Asks the renderer for a level; nothing when it is the current one.
void dynres_apply_level(int level);
// A later tick holds the controller (a loaded state, a pause ended).
void dynres_request_hold(double seconds);
// -1 when dynamic resolution is off, else the level applied (0 or less
// releases a forced level).
int psx_dynres_force(int level);
void psx_dynres_summary(int* enabled, int* scale, int* floor, int* allocated);
int psx_dynres_status_json(char* buf, size_t size);
// An internal-resolution code's floor: a fixed scale (-101..-132), the
// display's lines (-1, -2) or a line count (above 1) over ref lines,
// limited to 1..ceiling.
int dynres_floor_of(int code, int display_lines, int ref_lines, int ceiling);

#ifdef __cplusplus
}
#endif
