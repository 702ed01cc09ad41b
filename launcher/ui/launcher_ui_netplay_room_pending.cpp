// Stand-ins for the lobby mods and player pages (see the header): they
// draw nothing and name a member's files by their raw keys. Replaced, with
// the header, by those pages.
#include "launcher/ui/launcher_ui_netplay_room_pending.h"

void np_player_menu(LauncherModel*, const LauncherTheme&, const char*, const char*, const char*) {}

std::string lobby_files_labels(const LauncherModel*, const char* keys) { return keys ? keys : ""; }

void draw_lobby_mods_dialog(LauncherModel*, const LauncherTheme&, const KelvaneLauncherCNetplayCallbacks*, bool) {}

void draw_lobby_rom_needed_dialog(LauncherModel*, const LauncherTheme&, bool) {}

void draw_lobby_mod_files_popup(LauncherModel*, const LauncherTheme&, const KelvaneLauncherCNetplayCallbacks*, bool) {}
