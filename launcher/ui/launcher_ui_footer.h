// The launcher's footer: the skip switch on the dashboard, and at the right
// end PLAY (RESUME in game) with the texts that say why it is disabled, and
// QUIT GAME or NETPLAY. The lobby browser's footer holds its actions
// instead (Host Lobby, Network Settings, Refresh, Join Direct or
// automatch), the lobby room's its own footer. launch_play_now performs a
// launch: it commits the mod selections (launcher_ui_mod_jobs.h) and asks
// the window to end with "play".
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"

struct LauncherTheme;
struct LauncherUiModel;

// The first reason PLAY is disabled, written into `out` (always terminated).
void footer_play_tooltip(const LauncherModel* model, char* out, size_t out_size);
void draw_footer(LauncherUiModel* model, const LauncherTheme& theme);
// true when the launch went ahead; a refusal shows the Mods view with the
// provider's reason.
bool launch_play_now(LauncherUiModel* model);

// The lobby browser's actions. The automatch button's label ("Queued m:ss"
// while queued) and hover text, written through the emoji display.
void footer_automatch_label(const LauncherModel* model, char* out, size_t out_size);
const char* footer_automatch_tooltip(const LauncherModel* model);
// Refresh: a LAN rescan in LAN / Direct IP mode, else connect and list;
// the selection is dropped either way.
void footer_netplay_refresh(LauncherModel* model);
