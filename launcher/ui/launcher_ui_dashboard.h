// The launcher's panel registry and the dashboard. Panels are rows of one
// constant table (id, page, column, availability, draw); each console's
// profile lists per page the ids it wants, and the dashboard lays the
// listed, available panels out in columns by window width.
#pragma once

#include <imgui.h>

#include "launcher/launcher_model.h"

struct LauncherTheme;

struct LauncherPanel {
  const char* id;
  int page;    // 0 dashboard, 1 settings, 2 controller configuration
  int column;  // 0 left, 1 right, 2 full width or below the columns
  int (*avail)(const LauncherModel* model);  // null: always
  void (*draw)(LauncherModel* model, const LauncherTheme& theme);
};

// Null unless `id` is in the null-ended `list`; then its row when the
// registry has one and it is available.
const LauncherPanel* find_composed(const char* const* list, const char* id, LauncherModel* model);
const LauncherPanel* launcher_panels_all(void);
const LauncherPanel* launcher_panel_find(const char* id);
int launcher_panel_available(const LauncherPanel* row, const LauncherModel* model);

// Shared with the panels: the body's height, whether the game panel fills
// its column, and whether the saves panel fills the rest of its column.
extern float g_game_visible_h;
extern bool g_game_fill_h;
extern bool g_save_fill_h;

// The box art the game panel shows (set by the window loop per run).
void launcher_ui_set_boxart(unsigned texture, int width, int height);

// A child whose height follows its content (measured in the previous
// pass); the pair nests up to 8 deep. A pass in which a fitted height
// changed is laid out again before it is shown (launcher_fitted_moved).
void begin_fitted(const char* name, float width, bool border, ImVec4 background);
void end_fitted();
// Whether a fitted child's height changed since the last call (which
// clears it).
bool launcher_fitted_moved();

void draw_dashboard(LauncherModel* model, const LauncherTheme& theme, int logical_width);
