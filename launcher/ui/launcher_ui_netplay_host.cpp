// The Host Lobby dialog and the action that opens it (see the header).
#include "launcher/ui/launcher_ui_netplay_host.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/services/launcher_udp.h"
#include "launcher/ui/launcher_ui_netplay.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

// The dialog's status line; cleared whenever the dialog is not open.
char host_create_status[160];

const char* tr(const char* s) { return launcher_i18n_text(s); }

// N is deduced from the destination array, so the copy limit follows the field's declared size and
// a bare pointer will not compile here. Null text is passed on as an empty string.
template <size_t N>
void put(char (&dst)[N], const char* text) {
  kelvane_copy_text(dst, static_cast<int>(N), text ? text : "");
}

// "<format with one %s>" into the status line.
void status_with(const char* format, const char* arg) {
  // The translated text is used as the format, so each translation has to keep exactly one %s.
  // Text longer than the 160 bytes is cut by snprintf.
  std::snprintf(host_create_status, sizeof host_create_status, tr(format), arg);
}

void muted(const LauncherTheme& t, const char* s) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
  ImGui::TextUnformatted(s);
  ImGui::PopStyleColor();
}

void warned_wrapped(const LauncherTheme& t, const char* s, float wrap) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.warn));
  // The wrap position is a window-local x, not a width, so the cursor's x is added to get `wrap`
  // pixels of text from where the line starts.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::TextUnformatted(s);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The note stored by the disc check wins and is shown as it stands; only the fallback goes through
// translation here.
const char* disc_note_or(const LauncherModel* m, const char* fallback) {
  return m->disc_check_note[0] ? m->disc_check_note : tr(fallback);
}

// The advertised address as the combo shows it.
std::string address_text(const LauncherNetAddress& a) {
  return a.label[0] ? std::string(a.address) + " (" + a.label + ")" : std::string(a.address);
}

// The Lobby Type row: shown only when the table links two consoles. Keeps
// the player count at what the chosen type seats.
bool lobby_type_row(LauncherModel* m, const LauncherTheme& th, const KelvaneLauncherCNetplayCallbacks* t, int* kind) {
  // On this early return *kind is left untouched, so the caller has to initialise it.
  if (!t || !t->linked_consoles || !t->linked_consoles(t->context)) return false;
  // Read from the table on each use instead of once, so a choice made in the combo below already
  // counts for *kind and the seat count in the same frame.
  auto read_kind = [&] { return t->lobby_kind ? t->lobby_kind(t->context) : 0; };
  static const char* kKinds[2] = {"Standard \xE2\x80\x94 1 console, 2 players",
                                  "PSX-Link \xE2\x80\x94 2 consoles, 4 players"};
  muted(th, tr("Lobby Type"));
  ImGui::SetNextItemWidth(220);
  // A kind other than 1 is shown as Standard, which also keeps the index inside the two-entry
  // array.
  if (launcher_combo("##host_lobby_kind", tr(kKinds[read_kind() == 1 ? 1 : 0]))) {
    for (int k = 0; k < 2; ++k)
      if (ImGui::Selectable(tr(kKinds[k]), read_kind() == k) && t->set_lobby_kind) t->set_lobby_kind(t->context, k);
    ImGui::EndCombo();
  }
  *kind = read_kind();
  if (*kind == 1) {
    ImGui::SameLine();
    muted(th, tr("P1/P2 on console A, P3/P4 on console B"));
  }
  // Overwritten on each draw while the row is shown, so an earlier player count does not survive
  // it. max_players_row runs next and may still lower the 4 to the room's limit.
  m->np.host_max_players = *kind == 1 ? 4 : 2;
  ImGui::Spacing();
  return true;
}

void max_players_row(LauncherModel* m, const LauncherTheme& th, const KelvaneLauncherCNetplayCallbacks* t,
                     bool kind_row, int kind) {
  LauncherNetplayState& n = m->np;
  // Despite its name this is the limit of the room being set up: for an online room the argument
  // is 0 and the value equals online_max.
  const int lan_max = launcher_model_netplay_room_max_players(m, n.host_lan ? 1 : 0);
  const int online_max = launcher_model_netplay_room_max_players(m, 0);
  // The stored count is first brought into 2..8 and then cut to the room's limit: with a limit of
  // 4, a stored 8 becomes 4 and a stored 0 becomes 2. This runs on each draw, so switching between
  // LAN and online corrects an old value.
  n.host_max_players = std::min(std::clamp(n.host_max_players, 2, 8), lan_max);
  const int top = std::min(lan_max, 8);
  // There is nothing to choose when the lobby type dictates the count or the room seats no more
  // than two; the combo is then drawn disabled and a note beside it gives the reason.
  const bool fixed = kind_row || lan_max <= 2;
  muted(th, tr("Max Players"));
  char shown[16];
  std::snprintf(shown, sizeof shown, "%d", n.host_max_players);
  ImGui::SetNextItemWidth(140);
  ImGui::BeginDisabled(fixed);
  if (launcher_combo("##host_max_players", shown)) {
    for (int v = 2; v <= top; ++v) {
      char item[16];
      std::snprintf(item, sizeof item, "%d", v);
      if (!ImGui::Selectable(item, v == n.host_max_players)) continue;
      n.host_max_players = v;
      if (t && t->set_room_max_players) {
        // The table answers with the rollback state that goes with the new count: 0 turns it off,
        // a positive value turns it on, and a negative one leaves the current choice alone.
        const int rollback = t->set_room_max_players(t->context, v);
        if (rollback >= 0) n.rollback_on = rollback != 0;
      }
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  char note[96];
  // Shown when going online would seat more. With a LAN limit of 2 and an online limit of 8, the
  // two notes name 2 and 8. A table with a Lobby Type row skips this and gets the shorter note
  // below.
  if (n.host_lan && !kind_row && top < online_max) {
    ImGui::SameLine();
    std::snprintf(note, sizeof note, tr("(LAN / Direct IP rooms are %d-player)"), top);
    muted(th, note);
    ImGui::SameLine();
    std::snprintf(note, sizeof note, tr("Host online for up to %d players."), online_max);
    muted(th, note);
  } else if (fixed) {
    ImGui::SameLine();
    muted(th, tr(!kind_row ? "(this game is 2-player)" : kind == 1 ? "(set by lobby type)" : "(one console seats 2)"));
  }
}

void connection_rows(LauncherModel* m, const LauncherTheme& th) {
  LauncherNetplayState& n = m->np;
  ImGui::Spacing();
  // EndTable may only be called when BeginTable returned true, hence the bare return.
  if (!ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) return;
  ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
  ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  muted(th, tr("Advertised IP Address"));
  ImGui::TableSetColumnIndex(1);
  muted(th, tr("Port"));
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::SetNextItemWidth(-FLT_MIN);
  // With no address or just one there is nothing to pick, so the text is shown in a read-only box
  // that can still be selected and copied.
  if (n.host_address_count < 2) {
    ImGui::InputText("##host_ip", n.host_ip, sizeof n.host_ip, ImGuiInputTextFlags_ReadOnly);
  } else {
    // At most eight entries are read, whatever the count says.
    const int count = std::min(n.host_address_count, 8);
    int current = 0;
    for (int i = 0; i < count; ++i)
      if (std::strcmp(n.host_addresses[i].address, n.host_ip) == 0) {
        current = i;
        break;
      }
    if (launcher_combo("##host_ip", address_text(n.host_addresses[current]).c_str())) {
      for (int i = 0; i < count; ++i) {
        // The index is pushed as an ID so that two entries with the same text remain separate
        // items for ImGui.
        ImGui::PushID(i);
        if (ImGui::Selectable(address_text(n.host_addresses[i]).c_str(), i == current)) {
          put(n.host_ip, n.host_addresses[i].address);
          // The pick is stored twice: host_ip is what this dialog advertises, preferred_ip is the
          // remembered choice. np_save_network_settings comes after both, so it sees the new
          // values.
          put(n.preferred_ip, n.host_addresses[i].address);
          np_save_network_settings(m);
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  ImGui::TableSetColumnIndex(1);
  ImGui::SetNextItemWidth(-FLT_MIN);
  // The decimal filter still lets signs, dots and operators through, so np_port_text_ok has to
  // check the text again before Create Lobby is enabled.
  ImGui::InputText("##host_port", n.host_port, sizeof n.host_port, ImGuiInputTextFlags_CharsDecimal);
  // Saves once when the field is left after a change, not on each keystroke.
  if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
  ImGui::EndTable();
}

}  // namespace

bool np_port_text_ok(const char* text) {
  if (!text || !*text) return false;
  long value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
    // Checking inside the loop stops a long digit string before it can overflow: "65536" passes
    // 6553, reaches 65536 and is refused there. Leading zeros add nothing, so their number does
    // not matter.
    if (value > 65535) return false;
  }
  return value >= 1;
}

void np_host_lobby_action(LauncherModel* m) {
  if (!m) return;
  LauncherNetplayState& n = m->np;
  if (!launcher_model_netplay_disc_ok(m)) {
    put(n.np_status, disc_note_or(m, "Mount the supported .cue dump before hosting."));
    return;
  }
  // Reached only with a fitting disc. Without a name the function opens the name dialog and
  // returns, leaving the host fields as they were.
  const std::string name = np_effective_name(m);
  if (name.empty()) {
    n.name_edit[0] = 0;
    n.name_dialog_open = 1;
    return;
  }
  // Mode 1 is the LAN / Direct IP mode; the other modes host online and need the server connection
  // started on the next line.
  n.host_lan = n.netplay_mode == 1 ? 1 : 0;
  if (!n.host_lan) np_connect_and_list(m);
  np_refresh_host_ip(m);
  // A title left from an earlier visit is kept; only an empty one is filled from the player's
  // name.
  if (!m->net_lobby_title[0]) {
    // A name too long for the field leaves it empty (the room is then
    // "Netplay Lobby") rather than cutting it.
    char made[sizeof m->net_lobby_title + 1];
    const int len = std::snprintf(made, sizeof made, tr("%s's Lobby"), name.c_str());
    if (len > 0 && static_cast<size_t>(len) < sizeof m->net_lobby_title) put(m->net_lobby_title, made);
  }
  // The password does not carry over from one opening to the next, unlike the lobby title.
  n.host_password[0] = 0;
  n.np_status[0] = 0;
  host_create_status[0] = 0;
  n.host_dialog_open = 1;
}

bool np_host_create_enabled(const LauncherModel* m) {
  if (!m) return false;
  const LauncherNetplayState& n = m->np;
  // host_ip can hold a placeholder instead of an address. The two are recognised by exact,
  // untranslated text, so they must match whatever is written into the field.
  return np_port_text_ok(n.host_port) && n.host_ip[0] && std::strcmp(n.host_ip, "Unavailable") != 0 &&
         std::strcmp(n.host_ip, "Detecting...") != 0 && launcher_model_netplay_disc_ok(m);
}

const char* np_host_create_status() { return host_create_status; }

// Runs its checks in order and returns at the first failure with the dialog still open, so the
// player can correct the field and press again. The model's room fields are filled in only once
// the table's create has returned 0.
void np_host_create_lobby(LauncherModel* m) {
  if (!m) return;
  LauncherNetplayState& n = m->np;
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  // A nonzero result means the name is refused. That message goes to host_error, which the dialog
  // shows under the name field, not to the status line. An empty title skips the check because a
  // default name is used later.
  if (t && t->validate_name && m->net_lobby_title[0] && t->validate_name(t->context, m->net_lobby_title)) {
    put(n.host_error, tr("That lobby name can't be used. Please rename the lobby."));
    return;
  }
  if (!launcher_model_netplay_disc_ok(m)) {
    put(host_create_status, disc_note_or(m, "Disc TOC not valid for netplay."));
    return;
  }
  if (!t || !t->create) return;
  const bool lan = n.host_lan != 0;
  if (!lan) np_connect_and_list(m);
  // The address and port fields hold at most 63 and 15 characters, so the
  // endpoint always fits its 96 bytes.
  char endpoint[96];
  // np_host_create_enabled already demands a port and an address, so these defaults matter only to
  // a caller that does not ask it first.
  const char* port_text = n.host_port[0] ? n.host_port : "7777";
  std::snprintf(endpoint, sizeof endpoint, "%s:%s", n.host_ip[0] ? n.host_ip : "127.0.0.1", port_text);
  const int port = launcher_endpoint_port(endpoint);
  if (!lan) {
    // Another program on the port: the next free one of the 32 above it.
    const int free_port = launcher_udp_find_free_port(port, 32);
    // The endpoint is rewritten only when the port has to move: with 7777 taken and 7778 free it
    // ends in ":7778". A negative result or a failed rewrite ends the attempt.
    if (free_port < 0 ||
        (free_port != port && launcher_endpoint_set_port(endpoint, static_cast<int>(sizeof endpoint), free_port) != 0)) {
      status_with("No free UDP port near %s. Try again.", port_text);
      return;
    }
  } else if (!launcher_udp_port_available(port)) {
    // Guests were given this port: a LAN room never moves it.
    status_with("Port %s is already in use. Choose a different port for this LAN lobby.", port_text);
    return;
  }
  const char* name = m->net_lobby_title[0] ? m->net_lobby_title : tr("Netplay Lobby");
  // The count is limited again here because this function can be called without the dialog's rows
  // having been drawn.
  const int max = std::min(launcher_model_netplay_room_max_players(m, lan ? 1 : 0), std::clamp(n.host_max_players, 2, 8));
  n.host_max_players = max;
  // Rollback, prediction and delay are handed over before create runs; each slot is optional and
  // is skipped when the table lacks it.
  if (t->set_rollback_enabled) t->set_rollback_enabled(t->context, n.rollback_on ? 1 : 0);
  if (t->set_input_prediction) t->set_input_prediction(t->context, n.input_prediction_frames);
  if (t->set_input_delay) t->set_input_delay(t->context, n.input_delay_frames);
  const int rc = t->create(t->context, name, endpoint, n.host_password, &m->settings, lan ? 1 : 0, max);
  // The probe and create are separate steps, so the port can be taken in between. Result -4
  // therefore gets the same message as a failed probe.
  if (rc == -4) {
    status_with(lan ? "Port %s is already in use. Choose a different port for this LAN lobby."
                    : "No free UDP port near %s. Try again.",
                port_text);
    return;
  }
  if (rc != 0) {
    put(host_create_status, tr("Could not create lobby."));
    return;
  }
  // The port in use is what the dialog shows and saves from now on.
  const char* colon = std::strrchr(endpoint, ':');
  // Taken from the endpoint and not from the typed text, since an online room may have moved: a
  // typed 7777 can become 7778 here.
  put(n.host_port, colon ? colon + 1 : port_text);
  put(n.room_address, endpoint);
  put(n.preferred_ip, n.host_ip);
  np_save_network_settings(m);
  n.room_max_players = max;
  host_create_status[0] = 0;
  // The condition groups as (lan or not connected). An online room created without a server
  // connection, or with a table that cannot report one, counts as a LAN room and gets the address
  // panel in the lobby.
  n.lan_room = lan || !(t->connected && t->connected(t->context)) ? 1 : 0;
  n.host_dialog_open = 0;
}

// A true result means a popup has begun and np_end_dialog must follow; after false it must not be
// called.
bool np_begin_dialog(const char* name, bool open, float width, bool fixed_width) {
  if (!open) {
    // Cleared elsewhere (by the model or another page): an open popup left
    // behind would block the window.
    if (ImGui::IsPopupOpen(name) && ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    return false;
  }
  // OpenPopup is called only while the popup is closed; repeating it each frame would reopen it
  // again and again.
  if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The 0.5 pivot puts the dialog's centre, not its corner, on the viewport's centre. Applying it
  // only on appearing lets the player drag the dialog afterwards.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  if (width > 0) ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(fixed_width ? width : FLT_MAX, FLT_MAX));
  return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// CloseCurrentPopup acts on the popup being drawn, so it has to come before EndPopup.
void np_end_dialog(bool still_open) {
  if (!still_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  LauncherNetplayState& n = m->np;
  if (!n.host_dialog_open) host_create_status[0] = 0;
  if (!np_begin_dialog("Host Lobby", n.host_dialog_open != 0, 520)) return;
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);

  muted(th, tr("Lobby name"));
  ImGui::SetNextItemWidth(430);
  // The first edit clears the name error, so the warning goes away as soon as the player starts to
  // correct the name.
  if (ImGui::InputText("##host_lobby_name", m->net_lobby_title, sizeof m->net_lobby_title))
    n.host_error[0] = 0;
  else if (n.host_error[0])
    warned_wrapped(th, n.host_error, 430);
  ImGui::Spacing();

  int kind = 0;
  const bool kind_row = lobby_type_row(m, th, t, &kind);
  max_players_row(m, th, t, kind_row, kind);

  // Offered for online rooms only, and only when the table can both report and change the setting.
  // The table keeps the value; the dialog reads it back on each draw.
  if (t && t->allow_spectators_pref && t->set_allow_spectators && !n.host_lan) {
    ImGui::Spacing();
    bool on = t->allow_spectators_pref(t->context) != 0;
    if (ImGui::Checkbox(tr("Allow Spectators"), &on)) t->set_allow_spectators(t->context, on ? 1 : 0);
    ImGui::SameLine();
    char note[64];
    std::snprintf(note, sizeof note, tr("up to %d, on top of the players"), 4);
    muted(th, note);
  }

  connection_rows(m, th);

  ImGui::Spacing();
  muted(th, tr("Password (optional)"));
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_password", n.host_password, sizeof n.host_password, ImGuiInputTextFlags_Password);
  ImGui::Spacing();

  if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
    n.host_dialog_open = 0;
    host_create_status[0] = 0;
  }
  ImGui::SameLine();
  const bool can = np_host_create_enabled(m);
  ImGui::BeginDisabled(!can);
  const bool create = ImGui::Button(tr("Create Lobby"), ImVec2(150, 0));
  ImGui::EndDisabled();
  // The hover test refers to the last item, the Create button, so no widget may be drawn in
  // between. A disabled item reports no hover without the extra flag.
  if (!launcher_model_netplay_disc_ok(m) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", disc_note_or(m, "Mount the supported .cue dump for netplay."));
  if (create && can) np_host_create_lobby(m);
  // Drawn after the button is handled, so a failure shows in the frame of the press.
  if (host_create_status[0]) warned_wrapped(th, host_create_status, 430);
  // The flag is read again, as Cancel or a successful create may have cleared it since the dialog
  // began.
  np_end_dialog(n.host_dialog_open != 0);
}
