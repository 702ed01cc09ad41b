// What the lobby pages call in the room's mods and files dialogs and the
// player menu, which live with the lobby mods and player pages. Until
// those pages are in this tree, launcher_ui_netplay_room_pending.cpp gives
// each a body that draws nothing; both files go when the pages arrive.
#pragma once

#include <string>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/platform/launcher_theme.h"

// The player menu on the item just drawn (message_id may be null).
void np_player_menu(LauncherModel* model, const LauncherTheme& theme, const char* account_id, const char* name,
                    const char* message_id);
// The labels of the files a member's missing_file_keys name, ", "-joined.
std::string lobby_files_labels(const LauncherModel* model, const char* keys);
// The room's Lobby Mods and Game ROM needed dialogs.
void draw_lobby_mods_dialog(LauncherModel* model, const LauncherTheme& theme,
                            const KelvaneLauncherCNetplayCallbacks* table, bool is_host);
void draw_lobby_rom_needed_dialog(LauncherModel* model, const LauncherTheme& theme, bool local_not_ready);
// The Mod files needed dialog.
void draw_lobby_mod_files_popup(LauncherModel* model, const LauncherTheme& theme,
                                const KelvaneLauncherCNetplayCallbacks* table, bool is_host);
