// The host hotkeys panel and the host (assist) shortcuts: the key, pad
// button, chord or stick direction of each shortcut, in the controller
// configuration view and in the assist-tools editor.
#pragma once

#include "launcher/launcher_model.h"

struct LauncherTheme;

// The game record's shortcut labels for this run (null: none).
void launcher_ui_set_assist_labels(const char* const* labels);
// Whether hotkey index is shown for the model's console and game.
bool hotkey_shown(const LauncherModel* model, int index);
// The index of the first other shown hotkey with the same bound display
// name as index, or -1.
int hotkey_duplicate_of(const LauncherModel* model, int index);
// A shortcut's pad button text: its label, "select + " before a single
// input of the PlayStation profile.
void assist_pad_text(const LauncherModel* model, int32_t code, char* out, int out_size);
// The fast-forward target for an edited speed: a finite value clamped to
// the game's range and rounded to its scale; the old target otherwise.
int ff_target_from_speed(const LauncherModel* model, double speed, int old_target);

void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme& theme);
bool assist_pad_column_available(const LauncherModel* model);
void draw_assist_pad_chord_hint(LauncherModel* model, const LauncherTheme& theme);
void draw_assist_binding_editor(LauncherModel* model, const LauncherTheme& theme);
// The "cfg_assist_binds" section of the configuration view.
void draw_config_assist_section(LauncherModel* model, const LauncherTheme& theme);
