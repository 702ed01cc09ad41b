// The System panel: the BIOS the game boots with outside the first-run
// setup (the chosen image or the built-in OpenBIOS), a browse button, the
// switch back to OpenBIOS and, when the project tools offer it, the FMV
// profile-guided optimisation. Drawn as the dashboard's "system" panel.
#pragma once

#include "launcher/launcher_model.h"

struct LauncherTheme;

// The body for systems without a named BIOS file (the PlayStation path).
void draw_system_controls(LauncherModel* model, const LauncherTheme& theme);

// The BIOS file dialog: the desktop picker, from an argument vector (tests
// replace it). 1 with a path in `out`, 0 cancelled or failed.
using LauncherBiosPickFn = int (*)(const char* title, char* out, int size);
void launcher_ui_set_bios_picker(LauncherBiosPickFn pick);
