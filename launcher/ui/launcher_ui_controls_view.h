// The controller configuration view: one seat's input source, gamepad
// identity and dead zone, and the bindings of its 24 buttons as keys (two
// slots each) or gamepad inputs, with Map All, and the host shortcuts.
#pragma once

#include "launcher/launcher_model.h"

struct LauncherTheme;

// The rows of the binding tables' grid cell (column c, row r of 3 x 8),
// read column by column in the Map All order.
int config_grid_row(int column, int row);
// How many of the seat's 48 key slots show the label (empty and
// "(unbound)" labels count 0).
int config_key_uses(const LauncherModel* model, int seat, const char* label);
// The ", "-joined labels of the rows other than (row, slot) whose slots
// hold label (at most 159 characters).
void config_key_others(const LauncherModel* model, int seat, int row, int slot, const char* label, char* out,
                       int out_size);
// The clock of the "Input Profile Saved!" display (seconds; null: ImGui's).
void config_view_set_clock(double (*now)(void));

void draw_controller_config_view(LauncherModel* model, const LauncherTheme& theme);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme& theme);
