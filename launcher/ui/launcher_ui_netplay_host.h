// The Host Lobby dialog: the room's name, type, player count, spectators,
// the address and UDP port a LAN / Direct IP host advertises and an
// optional password, handed to the netplay table's create slot. The
// footer's (and the lobby browser's) Host Lobby action prepares the fields
// and opens it; the view router draws it every frame.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/platform/launcher_theme.h"

// A port typed by the player: decimal digits only, 1..65535 ("07777" is
// 7777; "", "0", "65536" and "77a7" are not ports).
bool np_port_text_ok(const char* text);

// The Host Lobby action: refuses without a disc fit for netplay (the disc
// note in np_status), asks for a player name first when there is none,
// then fills the dialog's fields and opens it.
void np_host_lobby_action(LauncherModel* model);

// Create Lobby may be pressed: a port 1..65535, a known advertised address
// and a disc fit for netplay.
bool np_host_create_enabled(const LauncherModel* model);
// Create Lobby pressed: the checks, the port probe and the table's create.
void np_host_create_lobby(LauncherModel* model);
// The dialog's status line (empty while it is closed).
const char* np_host_create_status();

void draw_netplay_host_modal(LauncherModel* model, const LauncherTheme& theme);

// A netplay dialog lives while its flag is set: opened by name, centred
// when it appears, at least `width` wide (0: its content's width; with
// `fixed_width`, exactly `width`), and closed in the frame the flag is
// cleared. End it with np_end_dialog.
bool np_begin_dialog(const char* name, bool open, float width, bool fixed_width = false);
void np_end_dialog(bool still_open);
