// One frame of the launcher's main window: the header with the game's
// identity and the navigation buttons, the body of the current view, the
// footer, and the modals the model can open from anywhere.
#pragma once

struct LauncherTheme;
struct LauncherUiModel;

void draw_ui(LauncherUiModel* model, const LauncherTheme& theme, int logical_width);
// The modals alone (drawn by draw_ui after the footer).
void draw_global_modals(LauncherUiModel* model, const LauncherTheme& theme);
