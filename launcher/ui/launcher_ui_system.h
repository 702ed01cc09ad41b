// The System panel: the BIOS the game boots with outside the first-run
// setup (the chosen image or the built-in OpenBIOS), a browse button, the
// switch back to OpenBIOS and, when the project tools offer it, the FMV
// profile-guided optimisation. Drawn as the dashboard's "system" panel.
#pragma once

#include "launcher/launcher_model.h"

struct LauncherTheme;

// The body for systems without a named BIOS file (the PlayStation path).
void draw_system_controls(LauncherModel* model, const LauncherTheme& theme);
