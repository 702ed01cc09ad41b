// The lobby browser (the netplay view) and the lobby room: the pages, the
// chat panel they share, the country flag and the automatch dialogs, and
// the decisions behind them as plain functions the tests call directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_model.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_netplay.h"

// One chat's slots: the lobby server's chat or the room's.
struct ChatPanelIo {
  void* context;
  int (*send)(void* context, const char* text);  // nonzero: not sent
  int (*count)(void* context);
  int (*get)(void* context, int index, KelvaneNetChatLine* line);
};
// The server chat or the room chat of a table (all slots null without one).
ChatPanelIo np_server_chat_io(const KelvaneLauncherCNetplayCallbacks* table);
ChatPanelIo np_lobby_chat_io(const KelvaneLauncherCNetplayCallbacks* table);

// Text in one of the theme's colours (wrapped at the window's edge), and
// a text copied into a fixed buffer (cut between whole characters).
void np_coloured(const DavColor& colour, const char* text);
void np_coloured_wrapped(const DavColor& colour, const char* text);
template <size_t N>
void np_put(char (&dst)[N], const char* text) {
  kelvane_copy_text(dst, static_cast<int>(N), text ? text : "");
}

// --- Lobby browser -----------------------------------------------------

void draw_netplay(LauncherModel* model, const LauncherTheme& theme);
void draw_chat_panel(LauncherModel* model, const LauncherTheme& theme, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* unavailable_text,
                     char* edit_buffer, uint32_t* serial, uint8_t* refocus);
void np_draw_country_flag(const LauncherTheme& theme, const char* code);
void draw_netplay_automatch_modal(LauncherModel* model, const LauncherTheme& theme);

// Online without a signed-in player: the sign-in view instead (true when
// the browser switched and draws nothing this frame).
bool np_browser_needs_signin(LauncherModel* model);
// The browser's work before it draws (settings file once, name prompt,
// listing, pump, errors, a pending launch, the connection line).
void np_browser_frame(LauncherModel* model);
// Sizes of the browser's panels for the available space.
struct NpBrowserLayout {
  float list_width;  // 0: the whole width
  float list_height; // 0: automatic
  bool online_panel, server_chat;
};
NpBrowserLayout np_browser_layout(const LauncherModel* model, float avail_w, float avail_h, float item_spacing_y);
// A lobby row's texts: its name with the PSX-Link and locked tags (cut to
// 95 bytes), players, spectators ("No" when the room takes none) and
// latency ("—" unknown, "~N ms" estimated). *muted says the text is drawn
// in the muted colour.
std::string np_lobby_row_name(const KelvaneNetLobbyRow& row);
std::string np_lobby_row_spectators(const KelvaneNetLobbyRow& row, bool* muted);
std::string np_lobby_row_latency(const KelvaneNetLobbyRow& row, bool* muted);
// The row's Join button: joins when the disc suits netplay, else says why.
void np_browser_join_row(LauncherModel* model, int index);
// The two upper-case letters of a country code, or false when it is not
// two ASCII letters.
bool np_country_letters(const char* code, char* first, char* second);
// The chat input sent: leading and trailing spaces dropped, emoji
// shortcodes restored; cleared when sent, kept (with the unavailable text
// in np_status) when the slot refuses. True when something was handed to
// the slot.
bool np_chat_send(LauncherModel* model, const ChatPanelIo& io, char* edit_buffer, size_t edit_size,
                  const char* unavailable_text);
// A chat line is shown unless another player whose account is ignored
// sent it (system lines and the local player's always are); a Players
// Online row is listed unless another player's account is blocked.
bool np_chat_line_shown(const KelvaneNetChatLine& line);
bool np_online_player_listed(const KelvaneNetOnlinePlayer& player);
// The Match found dialog for this frame's automatch state: true while it
// should be open (an offer in states 2 and 3); *open_now on the first
// frame of an offer only. Other states clear the latch.
bool np_match_found_active(LauncherModel* model, int state, bool* open_now);

// --- Lobby room --------------------------------------------------------

// One seat table of the room.
struct LobbySeatView {
  const KelvaneNetMemberRow* members;
  const bool* present;
  int count;
  int first_seat;
  bool is_spectator_table;
  const char* prefix;  // "P" or "S"
};
// The player view and, with spectator seats, the spectator view; returns
// how many views were filled (1 or 2).
int np_lobby_seat_views(const LobbySnapshot& snapshot, LobbySeatView views[2]);

void draw_lobby(LauncherModel* model, const LauncherTheme& theme);
void draw_lobby_seat_row(LauncherModel* model, const LauncherTheme& theme, const KelvaneLauncherCNetplayCallbacks* table,
                         const LobbySeatView& view, int row, const LobbySeatView* views, int view_count, bool is_host,
                         float line_height);

// The room reported by the table (in_lobby, or lan_room without it).
bool np_in_lobby(const LauncherModel* model);
// Switches to the room while the table reports one and back to the
// browser when it ends (the view router calls it every frame).
void np_lobby_auto_switch(LauncherModel* model);
// The room's work before it draws: pump, errors, the memory card offer,
// local readiness and a pending launch. True while in the room.
bool np_lobby_frame(LauncherModel* model);
// PSX-Link: console B holds nobody who would play.
bool np_console_b_empty(const LobbySnapshot& snapshot);
// The seat row's handle can start a drag.
bool np_seat_draggable(const LauncherModel* model, const LobbySeatView& view, int row, bool is_host);
// A row dropped on row `row` of `target`: `payload` is the dragged seat.
void np_lobby_drop(LauncherModel* model, const LobbySeatView* views, int view_count, const LobbySeatView& target,
                   int row, int payload);
// The Status column of a present seat: its text, whether it is drawn in
// `good`, `warn` or muted, and its tooltip (empty: none).
struct NpSeatStatus {
  const char* text;
  int colour;  // 0 good, 1 warn, 2 muted
  std::string tooltip;
};
NpSeatStatus np_seat_status(const LauncherModel* model, const LobbySeatView& view, int row);
// The Kick column: the tooltip of the disabled box, or null when the
// local host may kick this row.
const char* np_kick_refusal(const LauncherModel* model, const LobbySeatView& view, int row, bool is_host);
// P2's memory card icon.
struct NpCardIcon {
  bool allowed, card, on, clickable;
};
NpCardIcon np_card_icon(const LauncherModel* model, const KelvaneNetMemberRow& row, bool is_host);
std::string np_card_icon_tooltip(const NpCardIcon& icon, const KelvaneNetMemberRow& row, bool is_host);
void np_card_icon_click(LauncherModel* model, const NpCardIcon& icon, const KelvaneNetMemberRow& row, bool is_host);
// The line under the seats when P2 brings a card (empty: none).
std::string np_memcard_note(const LauncherModel* model, const LobbySnapshot& snapshot);
// The BIOS agreement: 0 nothing to say, 1 the host's OpenBIOS, 2 every
// player has the SCPH dump, 3 somebody lacks it.
int np_bios_agreement(const LobbySnapshot& snapshot);
const char* np_bios_note_text(int agreement);
// Incoming seat swaps at `now` seconds: a request while declining is
// answered no at once; true when the dialog should show (name and seat
// filled).
bool np_swap_incoming(LauncherModel* model, double now, char* name, int name_size, int* seat);
// "Keep my seat": declines and declines later requests for 30 s.
void np_swap_keep_seat(LauncherModel* model, double now);
// Whole seconds of declining left at `now` plus one, or 0 when over.
int np_swap_decline_seconds(double now);
// The swap dialog's second line (empty for a negative seat).
std::string np_swap_where(const LobbySnapshot& snapshot, int seat);
