// Who the player is to others: the sign-in view, the Player Name dialog
// (with its sign-in block), the menu on other players' names (ignore,
// block, report, the moderation list), the Report Message dialog and the
// Ignored & Blocked dialog. Ignoring and blocking live in the launcher
// core's moderation list; sign-in and reports go through the netplay
// table, whose every slot is tested before it is called.
#pragma once

#include <string>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/platform/launcher_theme.h"

// The report reasons: the key sent to the server and the label shown.
struct NpReportReason {
  const char* key;
  const char* label;
};
extern const NpReportReason kNpReportReasons[7];

// The sign-in view (view 9) at `now` seconds (the wait timer's clock);
// the second form takes ImGui's time.
void draw_netplay_signin_page_at(LauncherModel* model, const LauncherTheme& theme, double now);
void draw_netplay_signin_page(LauncherModel* model, const LauncherTheme& theme);
// Retry Discord Sign In: the wait starts again at `now` and the table's
// sign-in is begun again.
void np_signin_retry(LauncherModel* model, double now);

// The Player Name dialog, drawn every frame by the view router while
// name_dialog_open is set.
void draw_netplay_player_modal(LauncherModel* model, const LauncherTheme& theme);
// The router's name button: its caption (the effective name, or "Set
// player name"), and a click, which opens the dialog on the signed-in
// display name or the stored name.
std::string np_player_name_caption(const LauncherModel* model);
void np_open_player_name_dialog(LauncherModel* model);
// Whether the dialog shows its sign-in block, and the player is signed in
// there (state 2).
bool np_name_signin_block(const LauncherModel* model);
bool np_name_signed_in(const LauncherModel* model);
// Save: true when the dialog closes (the name was taken).
bool np_player_name_save(LauncherModel* model);
// Cancel: keeps the effective name, or leaves netplay for the dashboard
// when there is none.
void np_player_name_cancel(LauncherModel* model);
// The block's "Sign in with Discord".
void np_player_name_signin(LauncherModel* model);

// The menu on the item just drawn (a player's or a chat sender's name;
// message_id may be null). Opens only in Online mode.
void np_player_menu(LauncherModel* model, const LauncherTheme& theme, const char* account_id, const char* name,
                    const char* message_id);
// The menu's actions on the moderation list.
void np_player_toggle_ignore(const char* account_id, const char* name);
void np_player_toggle_block(const char* account_id, const char* name);
// Whether "Report Message..." is offered for this line.
bool np_report_offered(const LauncherModel* model, const char* message_id);
// "Report Message...": the dialog's fields reset and the dialog opened.
void np_report_open(LauncherModel* model, const char* message_id, const char* name);

// The Report Message dialog, drawn every frame by the router.
void draw_netplay_report_modal(LauncherModel* model, const LauncherTheme& theme);
bool np_report_sendable(const LauncherModel* model);
// Send Report: true when the report went (the dialog closes).
bool np_report_send(LauncherModel* model);

// The Ignored & Blocked dialog, one of the view router's global modals,
// drawn while moderation_dialog_open is set.
void draw_netplay_moderation_modal(LauncherModel* model, const LauncherTheme& theme);
