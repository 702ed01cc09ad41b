// The settings view: the console's tab bar (General, Display, PGXP,
// Hotkeys) or the panel grid of other consoles, the console pages with
// their cards and the Faithful / Best picture presets, the display block,
// and the small helpers the settings and mods pages share.
#pragma once

#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_ui_mods.h"
#include "mods/mod_provider.h"

struct LauncherTheme;

// Whether the panel grid of the other consoles lays out two columns.
extern bool g_settings_two_col;

void draw_settings(LauncherModel* model, const LauncherTheme& theme);

// The settings tab that shows a built-in package ("Display", "General",
// "Runtime"), or null when the package belongs to the Mods page.
const char* launcher_settings_group(const char* package_id);

// Rows that act under one renderer only: shown greyed under the others,
// with the reason after them.
inline constexpr const char* kSettingsOpenGlOnly = "OpenGL only";
// The reason of a row of a built-in package that one renderer alone acts
// on ("OpenGL only"), or null when every renderer does.
const char* settings_row_renderer_need(const char* package_id, const char* option_id);
// Around a row with that need (null: no need): greys it while the renderer
// chosen is another and then writes the reason after it. begin answers
// whether it greyed the row; end takes that answer.
bool settings_renderer_row_begin(const LauncherModel* model, const char* need);
void settings_renderer_row_end(bool greyed, const char* need);

typedef void (*SettingsCycleFn)(LauncherModel*);
typedef const char* (*SettingsLabelFn)(const LauncherModel*);
// The width of a cycling row's button over every label the cycle reaches.
float settings_cycle_w(const LauncherModel* model, const char* label, const LauncherTheme& theme,
                       SettingsCycleFn cycle, SettingsLabelFn label_of);

// The console pages: 0 general, 1 display, 2 pgxp.
void draw_psx_settings_page(LauncherModel* model, const LauncherTheme& theme, int page);
void psx_settings_card(LauncherModel* model, const LauncherTheme& theme, const char* card);
int psx_runtime_rows(LauncherModel* model, const char* page, const char* card, const char* heading, bool draw);
std::vector<std::string> psx_page_headings(LauncherModel* model, const char* page);
// The card class of a console option of a page (see the sorting table).
const char* psx_option_class(const char* page, const char* option_id, bool has_pgxp_page);
bool psx_feature(LauncherModel* model, const char* package_id, const char* feature_id,
                 KelvaneLauncherCModFeature& out);
bool psx_has_pgxp_page(LauncherModel* model);
bool is_ps2_host(const LauncherModel* model);

// The picture presets.
bool psx_preset_available(LauncherModel* model);
void psx_apply_preset(LauncherModel* model, bool best);
// "Faithful", "Best" or "Custom".
const char* psx_current_preset(LauncherModel* model);

// The display block and the video panel.
void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);
void panel_video_draw(LauncherModel* model, const LauncherTheme* theme);
// While an enabled mod forces vsync off: the VSync row as a disabled "Off"
// naming the mod; true when it drew the row (the normal control is left out).
bool draw_vsync_overridden_row(LauncherModel* model, const LauncherTheme& theme);

// The provider's feature rows and a feature's option rows as last read:
// read again after mod_rows_changed, which every edit made here calls and
// the settings view calls when it is entered (edits made elsewhere, on the
// Mods page, are seen from then on), or for another provider.
const std::vector<KelvaneLauncherCModFeature>& mod_feature_rows(const LauncherModel* model);
const std::vector<KelvaneLauncherCModOption>& mod_option_rows(const LauncherModel* model, size_t feature_index);
// An option's choices, kept with the rows.
const std::vector<KelvaneLauncherCModChoice>& mod_choice_rows(const LauncherModel* model,
                                                              const KelvaneLauncherCModFeature& feature,
                                                              const KelvaneLauncherCModOption& option);
void mod_rows_changed();
unsigned mod_rows_generation();
