// The scripted launcher driver: DAV_SCRIPT's commands, split at ";" (at
// most 64), run one per frame; they switch views, inject input through
// SDL's event queue, wait, take screenshots and finally close the window.
#pragma once

struct LauncherPlatform;
struct LauncherUiModel;

void launcher_debug_init(void);
// The same from a script text (tests); null clears the script.
void launcher_debug_init_text(const char* script);
int launcher_debug_active(void);
int launcher_debug_count(void);
// One step per frame once the model exists; the end of the script (or
// "quit") sets the model's exit action to 2.
void launcher_debug_step(LauncherPlatform* platform, LauncherUiModel* model);
// The step before the model exists: only commands that need no model run;
// 1 at the end of the script or on "quit".
int launcher_debug_step_pending(LauncherPlatform* platform);
// Whether the next step reads the frame back (a screenshot): the pass must
// then draw its frame, even one the window already shows, since the back
// buffer holds no picture after a pass that did not draw.
int launcher_debug_reads_pixels(void);
// The current framebuffer as an RGB PNG (rows top first); 0 on failure.
int launcher_capture_png(const char* path, int width, int height);
