// The netplay pages: the mode page and what every netplay page shares
// (the callback table's use, the lobby snapshot, connect-and-list, join,
// match launch, blocked list, seat guess, host addresses and the network
// settings file). Every slot of the table is tested before it is called.
#pragma once

#include <string>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/platform/launcher_theme.h"

// One frame's view of the lobby room.
struct LobbySnapshot {
  KelvaneNetMemberRow players[8];
  bool player_present[8];
  KelvaneNetMemberRow spectators[4];
  bool spectator_present[4];
  int max_players;      // 2..8
  int spectator_slots;  // 0..4
  int first_spectator_seat;
  int seated;
  int not_ready_count;
  char not_ready_names[160];
  int need_files_count;
  char need_files_text[256];
  int local_missing_count;
  char local_missing_text[160];
  bool local_not_ready, is_host, linked;
};

// The table when netplay is on and one is given, else null.
const KelvaneLauncherCNetplayCallbacks* np_table(const LauncherModel* model);

void np_ingest_last_error(LauncherModel* model, const KelvaneLauncherCNetplayCallbacks* table);
void np_lobby_snapshot(LauncherModel* model, const KelvaneLauncherCNetplayCallbacks* table, LobbySnapshot* snapshot);
void np_connect_and_list(LauncherModel* model);
void np_automatch_queue(LauncherModel* model, const char* ruleset_id);
void np_join_selected(LauncherModel* model);
// After a successful join of the lobby `id`: a "lan:" id is a LAN room at
// the address after the prefix; the room's size is the row's when above 1.
void np_note_joined(LauncherModel* model, const char* id, int row_max_players);
void np_try_launch(LauncherModel* model);
void np_push_blocks(LauncherModel* model);
int np_guess_local_seat(const LauncherModel* model);
int np_local_memcard_has_card(const LauncherModel* model);

std::string np_effective_name(const LauncherModel* model);
void np_refresh_host_ip(LauncherModel* model);
// A lobby address the launcher takes: wss:// followed by a host.
bool np_lobby_url_acceptable(const char* url);
// The network settings file: saves/netplay/network settings under the
// game folder (the model's user folder; the working folder without one).
std::string np_network_settings_path(const LauncherModel* model);
// Writes the three keys through a temporary file and a rename: 1 written,
// 0 not.
int np_save_network_settings(LauncherModel* model);
// Reads the file (missing or unreadable: the model keeps its values), then
// hands the address to the table and refreshes the host addresses.
void np_load_network_settings(LauncherModel* model);

// The online card and the line under the cards for one frame at `now`
// seconds (the wait timer np.quiet_signin_since is kept here).
struct NpOnlineCard {
  const char* description;
  bool disabled;
  int line;  // 0 none, 1 checking, 2 still checking, 3 signed in, 4 not signed in
};
NpOnlineCard np_online_card_state(LauncherModel* model, double now);

void np_copyable_readonly_input(const char* id, char* text, int capacity, const LauncherTheme& theme);
bool np_mode_card(const LauncherTheme& theme, const char* id, const char* title, const char* description,
                  float width, bool accent);
// The "Your display" combo when the game offers two or more views.
void np_display_combo(LauncherModel* model);
void draw_netplay_mode_page(LauncherModel* model, const LauncherTheme& theme);

// The lobby room's settings dialog and footer.
// The automatic input delay for the largest peer latency (ms; negative
// unknown): with rollback 4..10 by latency band, without it
// (ms + 32) / 33 + 3 up to 20 (4 for no latency).
int np_auto_input_delay(int max_latency_ms, bool rollback);
// The automatic prediction window: max(delay, 2) + 4, at most 16.
int np_auto_input_prediction(int delay);
// The first reason the host's PLAY stays disabled, or null.
const char* np_lobby_play_gate(const LobbySnapshot& snapshot);
// A LAN room address split at its last ':' (port "7777" without one).
void np_split_room_address(const char* address, char* host, int host_size, char* port, int port_size);
// The host's start sequence (rollback, automatic delay and prediction,
// ready, request_start, the launch when already pending).
void np_lobby_start_match(LauncherModel* model, const KelvaneLauncherCNetplayCallbacks* table);
// Leave Lobby: back to the lobby browser with a fresh list.
void np_lobby_leave(LauncherModel* model);
// The delay and prediction fields: clamped (2..20, 2..16) and sent.
void np_lobby_commit_input_delay(LauncherModel* model, int frames);
void np_lobby_commit_input_prediction(LauncherModel* model, int frames);
// The table's match settings into the model (every frame for a guest).
void np_lobby_sync_match_settings(LauncherModel* model, const KelvaneLauncherCNetplayCallbacks* table);

void draw_lobby_room_panel(LauncherModel* model, const LauncherTheme& theme,
                           const KelvaneLauncherCNetplayCallbacks* table);
void draw_lobby_settings_dialog(LauncherModel* model, const LauncherTheme& theme);
// The host's dialog reads the table's match settings again on its next
// frame (a room was entered or left).
void np_lobby_settings_unsync();
void draw_lobby_footer(LauncherModel* model, const LauncherTheme& theme, float origin_x, float origin_y, float width);
