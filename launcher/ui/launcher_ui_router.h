// One frame of the launcher's main window: the header with the game's
// identity and the navigation buttons, the body of the current view, the
// footer, and the modals the model can open from anywhere.
#pragma once

#include "launcher/platform/launcher_platform.h"

struct LauncherModel;
struct LauncherTheme;
struct LauncherUiModel;

// The brand mark the header shows at its left (set by the window loop per
// run; no texture: none is drawn).
extern LauncherTexture g_brand;

void draw_ui(LauncherUiModel* model, const LauncherTheme& theme, int logical_width);
// The modals alone (drawn by draw_ui after the footer).
void draw_global_modals(LauncherUiModel* model, const LauncherTheme& theme);

// The netplay dialogs' actions (the buttons call them; the table's slots are
// tested first, a missing one makes its button do nothing).
// Network Settings: the field refilled from the table's lobby address
// (empty without one, or when it does not fit), Save allowed only for a
// wss:// address, and Save itself (the table, the file, a fresh list).
void np_reload_lobby_url(LauncherModel* model);
bool np_lobby_url_save_enabled(const LauncherModel* model);
void np_save_lobby_url(LauncherModel* model);
// Join Lobby: the selected row joined with the typed password.
void np_join_with_password(LauncherModel* model);
// Join Direct: a host name, an IPv4 or an IPv6 address, a port 1..65535,
// then "lan:<host>:<port>" joined.
bool np_direct_host_ok(const char* host);
bool np_join_direct_enabled(const LauncherModel* model);
void np_join_direct(LauncherModel* model);
