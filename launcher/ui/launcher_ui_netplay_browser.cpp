// The lobby browser: the lobby list, who is online, the server chat, the
// chat panel the room shares, country flags and the automatch dialogs.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/services/kelvane_emoji.h"
#include "launcher/services/kelvane_moderation.h"
#include "launcher/ui/launcher_ui_emoji.h"
#include "launcher/ui/launcher_ui_netplay_pages.h"
#include "launcher/ui/launcher_ui_netplay_room_pending.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }


// The emoji form of a text of another player, cut to `limit` bytes first.
std::string shown(const char* text, size_t limit) {
  // One byte is added for the terminator and the total is capped by the buffer, so 639 is the
  // largest limit that has an effect. A null text becomes an empty string.
  char cut[640];
  kelvane_copy_text(cut, static_cast<int>(std::min(limit + 1, sizeof cut)), text ? text : "");
  char out[1024];
  emoji_display(cut, out, sizeof out);
  return out;
}

// A table without the connected callback counts as not connected.
bool is_connected(const KelvaneLauncherCNetplayCallbacks* t) { return t->connected && t->connected(t->context) != 0; }

// The settings file is read the first time the browser is drawn in a run.
bool network_settings_loaded = false;

}  // namespace

void np_coloured(const DavColor& c, const char* s) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(c));
  ImGui::TextUnformatted(s);
  ImGui::PopStyleColor();
}

// The string goes in as an argument and not as the format, so a percent sign in a player's message
// is printed as it stands.
void np_coloured_wrapped(const DavColor& c, const char* s) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(c));
  ImGui::TextWrapped("%s", s);
  ImGui::PopStyleColor();
}

// Without a table the result has null callbacks, which draw_chat_panel and np_chat_send test for:
// the panel then shows its empty text, and sending reports that chat is unavailable.
ChatPanelIo np_server_chat_io(const KelvaneLauncherCNetplayCallbacks* t) {
  if (!t) return {};
  return {t->context, t->send_server_chat, t->server_chat_count, t->server_chat_get};
}

ChatPanelIo np_lobby_chat_io(const KelvaneLauncherCNetplayCallbacks* t) {
  if (!t) return {};
  return {t->context, t->send_chat, t->chat_count, t->chat_get};
}

// True means the view has been switched and the caller must draw nothing more of the browser in
// this frame. Only mode 2 asks for sign-in, and a table without signin_state counts as not signed
// in.
bool np_browser_needs_signin(LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || m->np.netplay_mode != 2) return false;
  if (t->signin_state && t->signin_state(t->context) == 2) return false;
  launcher_model_set_view(m, 9);
  return true;
}

void np_browser_frame(LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  LauncherNetplayState& n = m->np;
  // The flag belongs to the process and not to the model, so coming back to the browser does not
  // read the file over values changed since.
  if (!network_settings_loaded) {
    np_load_network_settings(m);
    network_settings_loaded = true;
  }
  // Asked once: cancelling the dialog without a name clears name_prompted.
  if (np_effective_name(m).empty() && !n.name_dialog_open && !n.name_prompted) {
    n.name_prompted = 1;
    n.name_edit[0] = 0;
    n.name_error[0] = 0;
    n.name_dialog_open = 1;
  }
  // The list is requested once per visit; whoever wants a fresh one clears lobby_listed. The flag
  // is set here only for the LAN branch, while the online branch hands the whole request to
  // np_connect_and_list.
  if (!n.lobby_listed) {
    if (n.netplay_mode == 2) {
      np_connect_and_list(m);
    } else {
      if (t->set_list_scope) t->set_list_scope(t->context, 1);
      if (t->request_list) t->request_list(t->context);
      n.lobby_listed = 1;
      n.np_status[0] = 0;
    }
    // The selection is an index into the list, so it cannot be carried over to a newly requested
    // one, where the same index may be another lobby.
    n.selected_lobby = -1;
  }
  // The error, launch and connection checks below come after the pump, so they work on the state
  // it leaves behind and not on that of the previous frame.
  if (t->pump) t->pump(t->context);
  np_ingest_last_error(m, t);
  if (t->launch_pending && t->launch_pending(t->context)) np_try_launch(m);
  // Compares the ten letters of the word only, so the ellipsis behind it does not matter. The
  // message goes away once connected and turns into a failure when the list was requested but no
  // connection is up or being made. Without a connecting callback, not connected already counts as
  // failed.
  if (std::strncmp(n.np_status, "Connecting", 10) == 0) {
    if (is_connected(t))
      n.np_status[0] = 0;
    else if (n.lobby_listed && !(t->connecting && t->connecting(t->context)))
      np_put(n.np_status, "Could not reach lobby server.");
  }
}

NpBrowserLayout np_browser_layout(const LauncherModel* m, float avail_w, float avail_h, float spacing_y) {
  // The zeroed layout is the LAN case: no side panel, no chat, and a size of 0, which lets the
  // list take the remaining space.
  NpBrowserLayout l{};
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || m->np.netplay_mode != 2) return l;
  if (t->online_count && t->online_get && avail_w >= 880) {
    l.online_panel = true;
    // The 320 taken off are the 300 wide online panel and the 20 gap that draw_netplay puts before
    // it. A width of 1000 leaves 680 for the list.
    l.list_width = avail_w - 320;
  }
  l.server_chat = t->send_server_chat && t->server_chat_count && t->server_chat_get && is_connected(t);
  // Reserves the 230 high chat container, the gap and 2 pixels. With 600 available and a spacing
  // of 8 the gap is 16 and the list gets 352. At 430 or less the height stays 0, which
  // draw_netplay handles separately.
  if (l.server_chat && avail_h > 430) {
    const float g = std::max(10.0f, 2 * spacing_y);
    l.list_height = avail_h - 230 - g - 2;
  }
  return l;
}

std::string np_lobby_row_name(const KelvaneNetLobbyRow& r) {
  char name[sizeof r.name];
  np_put(name, r.name);
  const char* suffix = r.kind == 1 ? (r.locked ? "  [PSX-Link] [locked]" : "  [PSX-Link]") : (r.locked ? "  [locked]" : "");
  // The suffix is joined on before the final cut, so name and suffix share the 95 bytes that fit
  // in out.
  const std::string full = std::string(name[0] ? name : tr("Unnamed lobby")) + suffix;
  char out[96];
  np_put(out, full.c_str());
  return out;
}

std::string np_lobby_row_spectators(const KelvaneNetLobbyRow& r, bool* muted) {
  // Both conditions are needed: a lobby that allows spectators but has no places for them still
  // shows "No". With one of four places taken the text is "1/4". The muted pointer may be null.
  const bool takes = r.spectators_allowed && r.max_spectators > 0;
  if (muted) *muted = !takes;
  if (!takes) return tr("No");
  char out[32];
  std::snprintf(out, sizeof out, "%d/%d", r.spectators, r.max_spectators);
  return out;
}

std::string np_lobby_row_latency(const KelvaneNetLobbyRow& r, bool* muted) {
  // A negative latency means unknown and shows a dash. An estimate of 45 shows as "~45 ms" and is
  // muted, a measured one as "45 ms" in the normal colour.
  if (muted) *muted = r.latency_ms < 0 || r.latency_estimated;
  if (r.latency_ms < 0) return "\xE2\x80\x94";
  char out[32];
  std::snprintf(out, sizeof out, r.latency_estimated ? "~%d ms" : "%d ms", r.latency_ms);
  return out;
}

void np_browser_join_row(LauncherModel* m, int index) {
  LauncherNetplayState& n = m->np;
  // The disc is checked before anything is changed, so a refused join keeps the current selection
  // and only replaces the status text.
  if (!launcher_model_netplay_disc_ok(m)) {
    np_put(n.np_status, m->disc_check_note[0] ? m->disc_check_note : "Mount the supported .cue dump before joining.");
    return;
  }
  n.selected_lobby = index;
  // Cleared before the join, so that a message np_join_selected leaves there is not wiped.
  n.np_status[0] = 0;
  np_join_selected(m);
}

bool np_country_letters(const char* code, char* first, char* second) {
  // Accepts exactly two ASCII letters in either case: "us" gives U and S, while "U1", "USA", an
  // empty string and null are refused. The outputs are written only after both letters have
  // passed, and the flag code relies on the range A to Z.
  if (!code || std::strlen(code) != 2) return false;
  char up[2];
  for (int i = 0; i < 2; ++i) {
    char c = code[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return false;
    up[i] = c;
  }
  *first = up[0];
  *second = up[1];
  return true;
}

void np_draw_country_flag(const LauncherTheme& t, const char* code) {
  char a = 0, b = 0;
  if (!np_country_letters(code, &a, &b)) return;
  // The backend named "directwrite" is left out here, so with it a flag is drawn only if
  // kelvane_emoji_flags_has knows the pair. Otherwise the letters appear in brackets, such as
  // "[US]".
  const bool emoji = kelvane_emoji_backend_available() && std::strcmp(kelvane_emoji_backend_name(), "directwrite") != 0;
  if (kelvane_emoji_flags_has(a, b) || emoji) {
    // Two regional indicator symbols, U+1F1E6 + the letter's offset.
    const char pair[9] = {'\xF0', '\x9F', '\x87', static_cast<char>(0xA6 + (a - 'A')),
                          '\xF0', '\x9F', '\x87', static_cast<char>(0xA6 + (b - 'A')), 0};
    // For "US" the last bytes are 0xA6 + 20 = 0xBA and 0xA6 + 18 = 0xB8. Even Z gives only 0xBF,
    // the highest UTF-8 continuation byte, so the three bytes before it are the same for every
    // letter.
    char out[32];
    emoji_display(pair, out, sizeof out);
    ImGui::TextUnformatted(out);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
  } else {
    char text[8];
    std::snprintf(text, sizeof text, "[%c%c]", a, b);
    np_coloured(t.text_muted, text);
  }
  // Keeps the following name on the flag's line. An invalid code returns before this, so such a
  // row starts with the name and has no gap.
  ImGui::SameLine(0, 6);
}

bool np_chat_line_shown(const KelvaneNetChatLine& line) {
  // System lines and the player's own come first in the test, so an entry in the ignore list can
  // never hide them.
  return line.is_system || line.is_self || !kelvane_moderation_is_ignored(line.account_id);
}

bool np_online_player_listed(const KelvaneNetOnlinePlayer& p) {
  // Only blocking removes a player from this list. Somebody who is merely ignored stays, and
  // online_panel marks the name.
  return p.is_self || !kelvane_moderation_is_blocked(p.account_id);
}

// The result tells whether there was something to send, not whether it arrived: false for an empty
// or blank line, true after a send and also after a failed one.
bool np_chat_send(LauncherModel* m, const ChatPanelIo& io, char* edit, size_t size, const char* unavailable) {
  if (!edit || size == 0) return false;
  // The last byte is forced to zero so that strlen and strspn cannot run past the buffer. Spaces
  // are then trimmed at both ends: "  hi " is sent as "hi", and a line of spaces alone is dropped.
  edit[size - 1] = 0;
  size_t len = std::strlen(edit);
  while (len > 0 && edit[len - 1] == ' ') edit[--len] = 0;
  const char* text = edit + std::strspn(edit, " ");
  if (!*text) return false;
  // Placeholders become their emoji again: a placeholder of three bytes
  // can stand for a sequence of up to about thirty.
  char plain[256 * 12];
  emoji_restore(text, plain, sizeof plain);
  // The send callback answers 0 on success. On failure, or without a callback, the edit text is
  // kept so the player can try again; it is cleared only after a successful send.
  if (!io.send || io.send(io.context, plain) != 0) {
    np_put(m->np.np_status, tr(unavailable));
    return true;
  }
  edit[0] = 0;
  return true;
}

void draw_chat_panel(LauncherModel* m, const LauncherTheme& t, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* unavailable,
                     char* edit, uint32_t* serial, uint8_t* refocus) {
  // The server and lobby chats use the same widget names inside, and this id keeps their log,
  // field and button apart.
  ImGui::PushID(id);
  np_coloured(t.accent2, tr(title));
  ImGui::Spacing();
  const float fh = ImGui::GetFrameHeight();
  // Leaves room for the input row under the log, one frame height and 10 pixels, but never makes
  // the log lower than 80.
  const float h = std::max(80.0f, ImGui::GetContentRegionAvail().y - fh - 10);
  ImGui::BeginChild("##chat_log", ImVec2(0, h), true);
  ImGui::PushTextWrapPos(0.0f);
  const int n = io.count ? io.count(io.context) : 0;
  bool fetched = false;
  uint32_t last = 0;
  if (n <= 0) {
    np_coloured(t.text_muted, tr(empty_text));
  } else {
    for (int i = 0; i < n; ++i) {
      KelvaneNetChatLine line{};
      if (!io.get || !io.get(io.context, i, &line)) continue;
      // The callback fills fixed arrays that are used as C strings from here on, so each one is
      // terminated first.
      line.sender[sizeof line.sender - 1] = 0;
      line.message_id[sizeof line.message_id - 1] = 0;
      line.account_id[sizeof line.account_id - 1] = 0;
      line.text[sizeof line.text - 1] = 0;
      fetched = true;
      // Taken before the line is filtered, so at the end it holds the serial of the last line
      // fetched, whether or not that line was drawn.
      last = static_cast<uint32_t>(line.serial);
      ImGui::PushID(i);
      if (!np_chat_line_shown(line)) {
        // Hidden, though its serial still scrolls the log.
      } else if (line.is_system) {
        np_coloured_wrapped(t.text_muted, shown(line.text, 639).c_str());
      } else {
        const std::string sender = shown(line.sender[0] ? line.sender : "?", 127);
        np_coloured(line.is_self ? t.good : t.accent, sender.c_str());
        if (!line.is_self) np_player_menu(m, t, line.account_id, line.sender, line.message_id);
        ImGui::SameLine(0, 6);
        ImGui::TextWrapped("%s", shown(line.text, 639).c_str());
      }
      ImGui::PopID();
    }
  }
  // A new line scrolls to the end, even when its sender is ignored.
  if (fetched && serial && last != *serial) {
    // Has to run inside the child and after the last line, because it scrolls the current window
    // to the current cursor position. The serial is remembered, so without new lines the player
    // can scroll back freely.
    ImGui::SetScrollHereY(1.0f);
    *serial = last;
  }
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
  // The field gives up 72 for the Send button and 8 for the gap before it.
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 72 - 8);
  // Pressing Enter takes the focus off the field, so the request is stored and carried out on the
  // next frame. SetKeyboardFocusHere acts on the next widget, so nothing may be drawn between it
  // and the input.
  if (refocus && *refocus) {
    ImGui::SetKeyboardFocusHere();
    *refocus = 0;
  }
  // The size is fixed here and in both sends, so edit must point to at least 256 bytes. The
  // callback runs on each edit and lets the emoji code work on the text while it is typed.
  const bool enter = ImGui::InputTextWithHint("##chat_edit", tr(hint), edit, 256,
                                              ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                              emoji_input_callback);
  if (enter) {
    if (refocus) *refocus = 1;
    np_chat_send(m, io, edit, 256, unavailable);
  }
  ImGui::SameLine(0, 8);
  if (ImGui::Button(tr("Send"), ImVec2(72, 0))) np_chat_send(m, io, edit, 256, unavailable);
  ImGui::PopID();
}

namespace {

// The list's vertical centring: the cursor on the row's text line.
void centre_in_row(float row_top, float row_h) {
  // A row 32 high with a text line of 16 puts the text 8 below the row's top.
  ImGui::SetCursorPosY(row_top + (row_h - ImGui::GetTextLineHeight()) * 0.5f);
}

void lobby_table(LauncherModel* m, const LauncherTheme& th, const KelvaneLauncherCNetplayCallbacks* t) {
  LauncherNetplayState& n = m->np;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
  const ImGuiTableFlags flags =
      ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
  // EndTable may only follow a BeginTable that returned true, so this early way out undoes just
  // the style variable.
  if (!ImGui::BeginTable("netplay_lobby_table", 5, flags)) {
    ImGui::PopStyleVar();
    return;
  }
  ImGui::TableSetupColumn(tr("Lobby"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(tr("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
  ImGui::TableSetupColumn(tr("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
  ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
  ImGui::TableSetupColumn(tr("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
  ImGui::TableHeadersRow();
  const int count = t->list_count ? t->list_count(t->context) : 0;
  int shown_rows = 0;
  const bool disc_ok = launcher_model_netplay_disc_ok(m);
  for (int i = 0; i < count; ++i) {
    KelvaneNetLobbyRow row{};
    // A row that cannot be fetched is skipped, but i remains the index in the table's list. The
    // selection and the join both use that index and not the position on screen.
    if (!t->list_get || !t->list_get(t->context, i, &row)) continue;
    row.id[sizeof row.id - 1] = 0;
    row.country[sizeof row.country - 1] = 0;
    ++shown_rows;
    ImGui::PushID(i);
    ImGui::TableNextRow(0, 32);
    ImGui::TableSetColumnIndex(0);
    // Remembered before the selectable moves the cursor; every cell of the row is placed from this
    // value.
    const float top = ImGui::GetCursorPosY();
    // The selectable covers the whole row, including the last column. Allowing overlap lets the
    // Join button drawn on top of it receive its own clicks.
    if (ImGui::Selectable("##lobby_row", i == n.selected_lobby,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                              ImGuiSelectableFlags_AllowItemOverlap,
                          ImVec2(0, 32))) {
      n.selected_lobby = i;
      n.np_status[0] = 0;
      if (ImGui::IsMouseDoubleClicked(0)) np_join_selected(m);
    }
    // Goes back onto the selectable's line, which has no visible label, so that the flag and the
    // name are drawn over it.
    ImGui::SameLine(0, 0);
    centre_in_row(top, 32);
    np_draw_country_flag(th, row.country);
    ImGui::TextUnformatted(shown(np_lobby_row_name(row).c_str(), 95).c_str());
    // A centred cell text, muted where the row's value says so.
    auto cell = [&](int column, const std::string& text, bool muted) {
      ImGui::TableSetColumnIndex(column);
      centre_in_row(top, 32);
      np_coloured(muted ? th.text_muted : th.text, text.c_str());
    };
    char players[32];
    std::snprintf(players, sizeof players, "%d/%d", row.players, row.max_players);
    cell(1, players, false);
    bool muted = false;
    const std::string spect = np_lobby_row_spectators(row, &muted);
    cell(2, spect, muted);
    const std::string lat = np_lobby_row_latency(row, &muted);
    cell(3, lat, muted);
    ImGui::TableSetColumnIndex(4);
    ImGui::SetCursorPosY(top + 4);
    // Centres the 64 wide button in its column. The lower bound of 0 keeps it from moving left out
    // of a column narrower than that.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - 64) * 0.5f));
    // The vertical padding is worked out from the text height, so that the label sits centred in a
    // button 24 high: a line of 16 gives 4 above and below.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, (24 - ImGui::GetTextLineHeight()) * 0.5f));
    ImGui::BeginDisabled(!disc_ok);
    if (ImGui::Button(tr("Join"), ImVec2(64, 24))) np_browser_join_row(m, i);
    ImGui::EndDisabled();
    ImGui::PopStyleVar();
    ImGui::PopID();
  }
  // Shown only when the list itself is empty. If the table reports lobbies but none can be
  // fetched, the rows stay blank and no one is told that there are none.
  if (shown_rows == 0 && count <= 0) {
    ImGui::TableNextRow(0, 32);
    ImGui::TableSetColumnIndex(0);
    centre_in_row(ImGui::GetCursorPosY(), 32);
    ImGui::TextUnformatted(tr("No lobbies yet - host one."));
    for (int c = 1; c < 5; ++c) ImGui::TableSetColumnIndex(c);
  }
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

void online_panel(LauncherModel* m, const LauncherTheme& th, const KelvaneLauncherCNetplayCallbacks* t) {
  // Called without a test because np_browser_layout turns the panel on only when both online_count
  // and online_get are present. A new caller has to keep to that.
  const int n = t->online_count(t->context);
  np_coloured(th.accent2, tr("PLAYERS ONLINE"));
  ImGui::SameLine();
  char count[16];
  // This is the table's own count, so it can be higher than the number of rows, which leaves out
  // blocked players.
  std::snprintf(count, sizeof count, "%d", n);
  np_coloured(th.text_muted, count);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Players on the lobby server for this game."));
  ImGui::Spacing();
  if (n < 1) {
    np_coloured(th.text_muted, tr("Nobody else is online for this game."));
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
  if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg)) {
    ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(tr("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableHeadersRow();
    for (int i = 0; i < n; ++i) {
      KelvaneNetOnlinePlayer p{};
      if (!t->online_get(t->context, i, &p)) continue;
      p.name[sizeof p.name - 1] = 0;
      p.account_id[sizeof p.account_id - 1] = 0;
      p.country[sizeof p.country - 1] = 0;
      p.lobby_name[sizeof p.lobby_name - 1] = 0;
      if (!np_online_player_listed(p)) continue;
      ImGui::PushID(i);
      ImGui::TableNextRow(0, 26);
      ImGui::TableSetColumnIndex(0);
      np_draw_country_flag(th, p.country);
      const std::string name = shown(p.name[0] ? p.name : tr("Player"), 95);
      if (p.is_self) {
        np_coloured(th.accent2, name.c_str());
        ImGui::SameLine();
        np_coloured(th.text_muted, tr("(you)"));
      } else {
        ImGui::TextUnformatted(name.c_str());
        // No message id is given, since the menu is opened from the player list and not from a
        // chat line.
        np_player_menu(m, th, p.account_id, p.name, nullptr);
        if (kelvane_moderation_is_ignored(p.account_id)) {
          ImGui::SameLine();
          np_coloured(th.text_muted, tr("(ignored)"));
        }
      }
      ImGui::TableSetColumnIndex(1);
      if (p.in_lobby_flag) {
        if (p.hosting)
          np_coloured(th.good, tr("Hosting"));
        else
          np_coloured(th.text, tr("In lobby"));
        if (p.lobby_name[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", shown(p.lobby_name, 63).c_str());
      } else {
        np_coloured(th.text_muted, tr("Browsing"));
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

}  // namespace

void draw_netplay(LauncherModel* m, const LauncherTheme& th) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  if (np_browser_needs_signin(m)) return;
  np_display_combo(m);
  // Runs before the layout is worked out, because the layout asks whether the server is connected
  // and the pump in here may change that.
  np_browser_frame(m);
  LauncherNetplayState& n = m->np;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const NpBrowserLayout l = np_browser_layout(m, avail.x, avail.y, ImGui::GetStyle().ItemSpacing.y);
  if (l.server_chat && l.list_height <= 0)
    begin_container("netplay_lobbies", ImVec2(l.list_width, 0));
  else
    begin_container("netplay_lobbies", ImVec2(l.list_width, l.list_height), 0);
  np_coloured(th.accent2, tr("LOBBIES"));
  if (n.np_status[0]) np_coloured_wrapped(th.warn, n.np_status);
  ImGui::Spacing();
  np_push_blocks(m);
  // The scope is sent on every frame, 2 for online and 1 for LAN, just before the table reads the
  // list, so the rows follow the current mode.
  if (t->set_list_scope) t->set_list_scope(t->context, n.netplay_mode == 2 ? 2 : 1);
  lobby_table(m, th, t);
  ImGui::EndChild();
  if (l.online_panel) {
    ImGui::SameLine(0, 20);
    begin_container("netplay_online", ImVec2(300, l.list_height), 0);
    online_panel(m, th, t);
    ImGui::EndChild();
  }
  if (l.server_chat) {
    ImGui::Dummy(ImVec2(0, 4));
    // The height must match the 230 that np_browser_layout takes off the list, or the two
    // containers no longer fit the page.
    begin_container("netplay_server_chat", ImVec2(0, 230), 0);
    draw_chat_panel(m, th, np_server_chat_io(t), "server_chat", "SERVER CHAT",
                    "Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you "
                    "are here.",
                    "Message everyone playing this game\xE2\x80\xA6", "Server chat is not available right now.",
                    n.server_chat_edit, &n.server_chat_serial, &n.server_chat_refocus);
    ImGui::EndChild();
  }
}

// Tells the frame on which a match first appears from those after it. For the states 0, 2, 2, 3,
// 0, 2 open_now is true at the first 2 and at the last one; going from 2 to 3 does not open the
// dialog again.
bool np_match_found_active(LauncherModel* m, int state, bool* open_now) {
  if (open_now) *open_now = false;
  if (state != 2 && state != 3) {
    m->np.match_found_shown = 0;
    return false;
  }
  if (!m->np.match_found_shown && open_now) *open_now = true;
  m->np.match_found_shown = 1;
  return true;
}

namespace {

void centre_next_window() {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Positioned only when the window appears, so the player can move it afterwards. The pivot of
  // 0.5 puts the window's middle, not its corner, at the centre.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
}

void queue_dialog(LauncherModel* m, const LauncherTheme& th, const KelvaneLauncherCNetplayCallbacks* t) {
  LauncherNetplayState& n = m->np;
  // automatch_dialog_open is what decides, and the popup follows it. The test for an open popup
  // avoids opening it again on every frame.
  if (n.automatch_dialog_open && !ImGui::IsPopupOpen("Automatch")) ImGui::OpenPopup("Automatch");
  centre_next_window();
  if (!ImGui::BeginPopupModal("Automatch", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // Covers the flag being cleared outside this dialog. CloseCurrentPopup works on the popup being
  // drawn, so it has to be called between Begin and End.
  if (!n.automatch_dialog_open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
  ImGui::TextUnformatted(tr("Pick a queue. The server owns these settings for the whole match -- both players agreed "
                            "to them by queueing here, so neither side can change them once a pair is found."));
  ImGui::Spacing();
  const int count = t->automatch_ruleset_count ? t->automatch_ruleset_count(t->context) : 0;
  if (count > 0) {
    for (int i = 0; i < count && t->automatch_ruleset_get; ++i) {
      KelvaneNetAutomatchQueue q{};
      if (!t->automatch_ruleset_get(t->context, i, &q)) continue;
      q.id[sizeof q.id - 1] = 0;
      q.label[sizeof q.label - 1] = 0;
      q.description[sizeof q.description - 1] = 0;
      q.release[sizeof q.release - 1] = 0;
      ImGui::PushID(i);
      if (ImGui::Button(q.label[0] ? q.label : q.id, ImVec2(280, 34))) {
        np_automatch_queue(m, q.id);
        n.automatch_dialog_open = 0;
        ImGui::CloseCurrentPopup();
      }
      if (q.description[0]) np_coloured(th.text_muted, q.description);
      if (q.release[0]) {
        char line[80];
        std::snprintf(line, sizeof line, tr("Release %s"), q.release);
        np_coloured(th.text_muted, line);
      }
      ImGui::Spacing();
      ImGui::PopID();
    }
  } else if (count == 0) {
    // Only a count of exactly 0 gives this message; a negative count shows neither queues nor a
    // warning.
    np_coloured(th.warn, tr("This server has no automatch queues."));
  }
  ImGui::PopTextWrapPos();
  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
    n.automatch_dialog_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void match_found_dialog(LauncherModel* m, const LauncherTheme& th, const KelvaneLauncherCNetplayCallbacks* t) {
  const int state = t->automatch_state ? t->automatch_state(t->context) : 0;
  bool open_now = false;
  const bool active = np_match_found_active(m, state, &open_now);
  if (open_now && !ImGui::IsPopupOpen("Match found")) ImGui::OpenPopup("Match found");
  centre_next_window();
  if (!ImGui::BeginPopupModal("Match found", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The dialog closes here once the state is no longer 2 or 3. Accept and Decline only pass the
  // answer on and leave the closing to the state change.
  if (!active) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  KelvaneNetMatchOffer offer{};
  // The offer starts zeroed, so without one its strings are empty and the general wording below is
  // used.
  const bool have = t->automatch_found_get && t->automatch_found_get(t->context, &offer);
  offer.name[sizeof offer.name - 1] = 0;
  offer.handle[sizeof offer.handle - 1] = 0;
  offer.country[sizeof offer.country - 1] = 0;
  offer.queue[sizeof offer.queue - 1] = 0;
  char line[160];
  if (have) {
    np_draw_country_flag(th, offer.country);
    ImGui::TextUnformatted(shown(offer.name[0] ? offer.name : tr("Opponent"), 63).c_str());
    if (offer.handle[0]) {
      ImGui::SameLine();
      std::snprintf(line, sizeof line, "@%s", offer.handle);
      np_coloured(th.text_muted, line);
    }
    ImGui::Spacing();
    if (offer.queue[0]) {
      std::snprintf(line, sizeof line, tr("Queue: %s"), offer.queue);
      np_coloured(th.text_muted, line);
    }
    if (offer.latency_ms < 0)
      std::snprintf(line, sizeof line, "%s", tr("Estimated latency: unknown"));
    else
      std::snprintf(line, sizeof line, tr("Estimated latency: ~%d ms"), offer.latency_ms);
    np_coloured(th.text_muted, line);
    ImGui::Spacing();
  } else {
    ImGui::TextUnformatted(tr("An opponent is ready."));
    ImGui::Spacing();
  }
  if (state == 3) {
    std::snprintf(line, sizeof line, tr("Waiting for %s to accept..."),
                  have && offer.name[0] ? offer.name : tr("the other player"));
    np_coloured(th.accent2, line);
    ImGui::Spacing();
    np_coloured(th.text_muted, tr("If they decline you go back to the front of the queue, not the back."));
  } else {
    if (have) {
      std::snprintf(line, sizeof line, tr("Auto-declines in %ds"), offer.seconds_left);
      // The countdown turns to the warning colour at 5 seconds and below.
      np_coloured(offer.seconds_left > 5 ? th.text : th.warn, line);
    }
    ImGui::Spacing();
    // The button stands before the callback test, so it is drawn even when the table has no
    // automatch_accept; a click then does nothing.
    if (ImGui::Button(tr("Accept"), ImVec2(140, 34)) && t->automatch_accept) t->automatch_accept(t->context, 1);
    ImGui::SameLine();
    if (ImGui::Button(tr("Decline"), ImVec2(140, 34)) && t->automatch_accept) t->automatch_accept(t->context, 0);
    np_coloured(th.text_muted, tr("Declining or letting this lapse puts you on a short queue cooldown."));
  }
  ImGui::EndPopup();
}

}  // namespace

void draw_netplay_automatch_modal(LauncherModel* m, const LauncherTheme& th) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  // Both run on every frame, even with nothing to show, because each opens and closes its own
  // popup from the state it reads.
  queue_dialog(m, th, t);
  match_found_dialog(m, th, t);
}
