// The System panel: the BIOS the game boots with outside the first-run
// setup (the chosen image or the built-in OpenBIOS), a browse button, the
// switch back to OpenBIOS and, when the project tools offer it, the FMV
// profile-guided optimisation. Drawn as the dashboard's "system" panel.
#pragma once

#include "launcher/launcher_model.h"

struct LauncherTheme;

// The body for systems without a named BIOS file (the PlayStation path).
void draw_system_controls(LauncherModel* model, const LauncherTheme& theme);

// The file dialog of the System and toolchain pages: the desktop picker,
// from an argument vector (tests replace it). 1 with a path in `out`, 0
// cancelled, failed or a path longer than the buffer.
using LauncherUiPickFn = int (*)(const char* title, const char* const* patterns, int pattern_count,
                                 const char* label, char* out, int size);
void launcher_ui_set_file_picker(LauncherUiPickFn pick);
int launcher_ui_pick_file(const char* title, const char* const* patterns, int pattern_count, const char* label,
                          char* out, int size);
