// The present step of a host frame: what the GPU displays is recorded in the
// present ring and shown through the software path (SDL's renderer), as a
// 4:3 picture, a 24-bit movie picture, or one blank frame for a display
// that is off.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Set by state loads so the next frame is shown even when blank.
extern int s_force_present_after_load;
extern int s_disabled_frame_presented;
extern int s_sw_hold_valid;

// 1 when the frame counts as presented (also when it showed nothing for
// lack of memory or a renderer).
int host_frame_present(void);
// Shows the held picture again (the pause loops); 0 when none is held.
int host_present_hold_again(void);
// One paused frame: the picture last shown again (black when none) with
// the overlays of this moment. 0 without a renderer.
int host_present_paused(void);
void host_present_reset(void);
// The bezel artwork a mod chose (g_bezel_path, relative paths against
// exe_dir) decoded and handed to the OpenGL renderer, with its log line.
// 1 loaded; 0 without artwork or OpenGL, or when the file is empty,
// unreadable or no image.
int host_present_load_bezel(const char* exe_dir);
// After a state load: the movie cut-over and gap memory are forgotten, the
// previous-MDEC memory becomes prev_mdec and the next frame is shown even
// when blank.
void host_present_after_state_load(int prev_mdec);
// After every frame under OpenGL: after the first frame sets dynamic
// resolution up and starts the render thread when it is wanted (the
// session's setting, PSX_RENDER_THREAD overriding it); every frame closes
// the frame for the render thread and runs the dynamic-resolution tick.
void host_present_render_thread_step(void);

// The software picture's destination in logical coordinates.
typedef struct PresentRect {
  int x, y, w, h;
} PresentRect;
// four_by_three: the 640 x 480 x scale area centred in the logical width
// (a picture of fewer than 240 lines keeps its proportion, centred);
// otherwise the whole logical width.
PresentRect present_destination(int four_by_three, int source_height, int scale, int logical_w);

#ifdef __cplusplus
}
#endif
