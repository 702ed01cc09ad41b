// The lobby room's address panel, its Lobby Settings dialog and the lobby
// footer with PLAY's gates and the start of a match.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/ui/launcher_ui_netplay.h"
#include "launcher/ui/launcher_ui_netplay_mods.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

void coloured(const DavColor& c, const char* s) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(c));
  ImGui::TextUnformatted(s);
  ImGui::PopStyleColor();
}

// 1.86 has no hover delay flag: the hovered item's timer stands in.
bool hovered_long() {
  // The timer lives in ImGui's internal context, which is why imgui_internal.h is included. Half a
  // second of hovering counts as long, and disabled items count too.
  return ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && ImGui::GetCurrentContext()->HoveredIdTimer >= 0.5f;
}

// A tooltip wrapped at 360 after the normal hover delay.
void tip(const char* text) {
  if (!hovered_long()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(360);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// The host's dialog read the table's match settings since it was opened.
bool g_lobby_settings_synced = false;

// These figures repeat the thresholds and the formula of np_auto_input_delay. Change both
// together, or the dialog will explain a delay the match does not use.
const char* kDelayHelp =
    "Committed input delay D (send lead / buffer). Manual Input Delay off: the host sets D at match start "
    "from the highest latency of the other players.\n\n"
    "With rollback (Disable Rollback off):\n"
    "  below 50 ms \xE2\x86\x92 4, below 80 \xE2\x86\x92 5, below 120 \xE2\x86\x92 7,\n"
    "  below 160 \xE2\x86\x92 8, below 200 \xE2\x86\x92 9, 200 ms or more \xE2\x86\x92 10.\n\n"
    "With delay-sync (Disable Rollback on), D covers the latency at 60 Hz plus a 3-frame jitter pad:\n"
    "  D = (ms + 32) / 33 + 3, rounded down (4 with no latency, at most 20)\n\n"
    "Too low stalls when packets arrive late. Too high adds input lag for everyone.";
// The automatic rule quoted here is the one np_auto_input_prediction computes; keep the 4 and the
// 16 in step with it.
const char* kPredictionHelp =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\n"
    "Tip: prediction should be 4 + delay.\n\n"
    "Auto (checkbox off): P = 4 + D (at most 16).\n"
    "Manual: keep the same relationship unless you are deliberately tuning.\n\n"
    "Outside this window the fast peer freezes until the buffer refills; sustained freezes raise delay.";

}  // namespace

// The flag is private to this file, so other code calls this to make the host's dialog read the
// table again on its next draw.
void np_lobby_settings_unsync() { g_lobby_settings_synced = false; }

// With rollback the delay comes from fixed steps whose upper bounds are exclusive: 49 ms gives 4,
// 50 ms gives 5 and 200 ms gives 10. Without it the delay follows the latency by formula.
int np_auto_input_delay(int ms, bool rollback) {
  if (rollback) {
    if (ms < 50) return 4;
    if (ms < 80) return 5;
    if (ms < 120) return 7;
    if (ms < 160) return 8;
    if (ms < 200) return 9;
    return 10;
  }
  if (ms <= 0) return 4;
  // Large latencies are capped before the sum so it cannot overflow.
  const int d = (std::min(ms, 100000) + 32) / 33 + 3;
  return d > 20 ? 20 : d;
}

// A delay under 2 counts as 2, so the result stays within 6..16: delay 5 gives 9, and 12 or more
// gives 16.
int np_auto_input_prediction(int delay) { return std::min(std::max(delay, 2) + 4, 16); }

// Returns the first reason PLAY is blocked, or null when the match may start. The order decides
// which message wins: the host's own missing copy or files come before those of other players, so
// the host first sees what they can fix themselves. The text is untranslated; the footer passes it
// through tr.
const char* np_lobby_play_gate(const LobbySnapshot& s) {
  if (s.seated < 2) return "Waiting for another player to join";
  if (s.local_not_ready) return "Select your copy of the game first";
  if (s.local_missing_count > 0) return "Select the files this lobby's mods need first";
  if (s.not_ready_count > 0) return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
  if (s.need_files_count > 0) return "Waiting for every player to select the files this lobby's mods need";
  return nullptr;
}

void np_split_room_address(const char* address, char* host, int host_size, char* port, int port_size) {
  const char* a = address ? address : "";
  // The last colon separates the port, so earlier colons stay in the host part. "myhost:7780"
  // gives "myhost" and "7780"; without a colon the whole text is the host and the port is 7777. A
  // null address gives an empty host and that same port.
  const char* colon = std::strrchr(a, ':');
  if (!colon) {
    kelvane_copy_text(host, std::min(host_size, 64), a);
    kelvane_copy_text(port, std::min(port_size, 16), "7777");
    return;
  }
  char h[64];
  // The host part is cut to 63 characters so that the terminator below still fits in the local
  // buffer.
  const size_t n = std::min(static_cast<size_t>(colon - a), sizeof h - 1);
  std::memcpy(h, a, n);
  h[n] = 0;
  kelvane_copy_text(host, std::min(host_size, 64), h);
  kelvane_copy_text(port, std::min(port_size, 16), colon + 1);
}

void np_lobby_commit_input_delay(LauncherModel* m, int frames) {
  // The clamped value is both stored and sent, so the model and the table agree: 25 becomes 20 and
  // 0 becomes 2.
  m->np.input_delay_frames = std::clamp(frames, 2, 20);
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (t && t->set_input_delay) t->set_input_delay(t->context, m->np.input_delay_frames);
}

void np_lobby_commit_input_prediction(LauncherModel* m, int frames) {
  // The upper bound is the 16 that np_auto_input_prediction also stops at, so a manual value
  // cannot exceed the automatic maximum.
  m->np.input_prediction_frames = std::clamp(frames, 2, 16);
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (t && t->set_input_prediction) t->set_input_prediction(t->context, m->np.input_prediction_frames);
}

// The table's values replace the model's where it has a getter; otherwise the model keeps its own.
// Delay and prediction are clamped either way, so the dialog does not show a number its own fields
// would refuse.
void np_lobby_sync_match_settings(LauncherModel* m, const KelvaneLauncherCNetplayCallbacks* t) {
  LauncherNetplayState& n = m->np;
  if (t && t->input_delay) n.input_delay_frames = t->input_delay(t->context);
  n.input_delay_frames = std::clamp(n.input_delay_frames, 2, 20);
  if (t && t->input_prediction) n.input_prediction_frames = t->input_prediction(t->context);
  n.input_prediction_frames = std::clamp(n.input_prediction_frames, 2, 16);
  if (t && t->rollback_enabled) n.rollback_on = t->rollback_enabled(t->context) != 0;
}

// The steps build on each other: the rollback choice selects the delay rule, the delay feeds the
// prediction, and the settings must reach the table before the start is requested. With rollback
// on, both values automatic and a highest latency of 95 ms, the delay becomes 7 and the prediction
// 11.
void np_lobby_start_match(LauncherModel* m, const KelvaneLauncherCNetplayCallbacks* t) {
  if (!m || !t) return;
  LauncherNetplayState& n = m->np;
  if (t->set_rollback_enabled) t->set_rollback_enabled(t->context, n.rollback_on);
  int max_latency = 0;
  const int count = t->member_count && t->member_get ? t->member_count(t->context) : 0;
  for (int i = 0; i < count; ++i) {
    // The row is zeroed for each member, so nothing carries over from the previous one. Members
    // the table cannot return are skipped, as is the local player. With nobody left the latency
    // stays 0, which gives a delay of 4 under either rule.
    KelvaneNetMemberRow row{};
    if (t->member_get(t->context, i, &row) && !row.is_self) max_latency = std::max(max_latency, row.latency_ms);
  }
  // A manual delay is not sent again here; np_lobby_commit_input_delay passed it on when it was
  // edited.
  if (!n.manual_input_delay && t->set_input_delay) {
    n.input_delay_frames = np_auto_input_delay(max_latency, n.rollback_on);
    t->set_input_delay(t->context, n.input_delay_frames);
  }
  // Delay-sync does not use prediction, so nothing is sent with rollback off. The automatic value
  // is based on the delay in force, manual or not: a manual delay of 3 gives 7.
  if (n.rollback_on && !n.manual_input_prediction && t->set_input_prediction) {
    n.input_prediction_frames = np_auto_input_prediction(n.input_delay_frames);
    t->set_input_prediction(t->context, n.input_prediction_frames);
  }
  // The host reports ready only if no mod files are missing; a table without need_mods_count
  // counts as missing none.
  if (t->set_ready) t->set_ready(t->context, !t->need_mods_count || t->need_mods_count(t->context) == 0 ? 1 : 0);
  // A table without request_start is handled like a refused start: the message is shown and the
  // lobby stays as it is.
  if (!t->request_start || t->request_start(t->context, &m->settings) != 0) {
    kelvane_copy_text(n.np_status, sizeof n.np_status,
                      "Could not start lobby (need at least two players, or server rejected start).");
    return;
  }
  n.np_status[0] = 0;
  // If the launch is already pending, it is attempted at once; otherwise only the status text
  // changes.
  if (t->launch_pending && t->launch_pending(t->context))
    np_try_launch(m);
  else
    kelvane_copy_text(n.np_status, sizeof n.np_status, "Starting match\xE2\x80\xA6");
}

void np_lobby_leave(LauncherModel* m) {
  LauncherNetplayState& n = m->np;
  n.lan_room = 0;
  // Only the flag is cleared here. The popup itself is closed by draw_lobby_settings_dialog, which
  // finds it open with the flag down.
  n.lobby_settings_open = 0;
  n.lobby_mods_open = 0;
  n.room_max_players = 0;
  lobby_files_forget();
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (t && t->leave) t->leave(t->context, 0);
  launcher_model_set_view(m, 3);
  n.lobby_listed = 0;
}

void draw_lobby_room_panel(LauncherModel* m, const LauncherTheme& th, const KelvaneLauncherCNetplayCallbacks* t) {
  LauncherNetplayState& n = m->np;
  coloured(th.accent2, tr("ROOM"));
  ImGui::Spacing();
  if (n.lan_room) {
    char host[64], port[16];
    np_split_room_address(n.room_address, host, sizeof host, port, sizeof port);
    // The flag is set before the request, so a failed lookup is not repeated on each draw;
    // "Unavailable" stays until something resets the flag.
    if (!n.public_ip_fetched) {
      n.public_ip_fetched = 1;
      n.public_ip[0] = 0;
      if (!t || !t->public_address || !t->public_address(t->context, n.public_ip, 64) || !n.public_ip[0])
        kelvane_copy_text(n.public_ip, sizeof n.public_ip, "Unavailable");
      n.public_ip[sizeof n.public_ip - 1] = 0;
    }
    const float w = ImGui::GetContentRegionAvail().x;
    const float x0 = ImGui::GetCursorPosX();
    coloured(th.text_muted, tr("LAN IP Address"));
    // The Port label starts 96 before the right edge, above the port box. The address box below
    // takes w - 104, leaving 8 for the gap: at w = 480 that is 376 + 8 + 96.
    ImGui::SameLine(x0 + w - 96);
    coloured(th.text_muted, tr("Port"));
    ImGui::SetNextItemWidth(w - 104);
    np_copyable_readonly_input("##lobby_ip", host, sizeof host, th);
    ImGui::SameLine(0, 8);
    ImGui::SetNextItemWidth(96);
    np_copyable_readonly_input("##lobby_port", port, sizeof port, th);
    ImGui::Spacing();
    coloured(th.text_muted, tr("Public IP Address"));
    const float fh = ImGui::GetFrameHeight();
    ImGui::SetNextItemWidth(w - fh - 8);
    np_copyable_readonly_input("##lobby_public_ip", n.public_ip, sizeof n.public_ip, th);
    ImGui::SameLine(0, 8);
    // The button only carries the tooltip, so its click result is ignored. The text after ## is
    // the ID that tells this "?" from the others.
    ImGui::Button("?##public_ip_help", ImVec2(fh, fh));
    tip(tr("Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the "
           "Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join "
           "Direct with your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP "
           "Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while "
           "they connect."));
    return;
  }
  coloured(th.text_muted, tr("Lobby Server"));
  char server[256];
  const char* url = t && t->lobby_server_url ? t->lobby_server_url(t->context) : nullptr;
  // Falls back in order from the table's address to the one stored in the model, and then to a
  // plain label, so the box is not left empty.
  if (!url || !*url) url = n.lobby_url[0] ? n.lobby_url : "lobby server";
  kelvane_copy_text(server, sizeof server, url);
  ImGui::SetNextItemWidth(-1);
  np_copyable_readonly_input("##lobby_server", server, sizeof server, th);
  // Asked again on each draw, so the relay line appears as soon as the table has text for it and
  // is left out until then.
  if (t && t->relay_info && t->relay_info(t->context, n.relay_text, sizeof n.relay_text) && n.relay_text[0]) {
    n.relay_text[sizeof n.relay_text - 1] = 0;
    ImGui::Spacing();
    coloured(th.text_muted, tr("Match Relay"));
    ImGui::TextWrapped("%s", n.relay_text);
  }
}

// Keeps the popup and lobby_settings_open in step: a raised flag opens the popup, a lowered one
// closes it, and closing it by hand lowers the flag. Between the two, the room panel is drawn for
// everyone and the match settings can be edited by the host alone.
void draw_lobby_settings_dialog(LauncherModel* m, const LauncherTheme& th) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  LauncherNetplayState& n = m->np;
  if (!t) return;
  const bool shown = ImGui::IsPopupOpen("Lobby Settings");
  if (!n.lobby_settings_open && !shown) return;
  if (n.lobby_settings_open && !shown) ImGui::OpenPopup("Lobby Settings");
  ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Appearing);
  bool open = true;
  // A false result means nothing was begun, so EndPopup must not be called. Clearing the flag
  // keeps the next draw from opening the popup again.
  if (!ImGui::BeginPopupModal("Lobby Settings", &open)) {
    n.lobby_settings_open = 0;
    return;
  }
  // Closed from elsewhere (Leave Lobby): the popup follows the flag.
  if (!n.lobby_settings_open) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const bool host = t->is_host && t->is_host(t->context);
  draw_lobby_room_panel(m, th, t);
  ImGui::Dummy(ImVec2(0, 14));
  coloured(th.accent2, tr("MATCH SETTINGS"));
  if (!host) {
    ImGui::SameLine(0, 0);
    coloured(th.text_muted, tr(" (set by the host)"));
  }
  ImGui::Spacing();
  // Guests read the table on each draw and so follow the host's changes. The host reads it once
  // per opening; after that the model holds the values being edited.
  if (!host || !g_lobby_settings_synced) {
    np_lobby_sync_match_settings(m, t);
    if (host) g_lobby_settings_synced = true;
  }
  // Everything down to the matching EndDisabled is greyed for guests. The nested pairs can only
  // add to this, so an inner block does not become editable for a guest.
  ImGui::BeginDisabled(!host);
  if (t->transport_count && t->transport_get && t->transport) {
    const int count = t->transport_count(t->context);
    if (count > 0) {
      const int current = t->transport(t->context);
      // Stays in place when the current transport matches none of the listed entries, so the combo
      // still has something to show.
      const char* preview = tr("Unsupported connection type");
      for (int i = 0; i < count; ++i) {
        int v = 0;
        const char* label = t->transport_get(t->context, i, &v);
        if (label && v == current) preview = label;
      }
      if (launcher_combo(tr("Connection type"), preview)) {
        for (int i = 0; i < count; ++i) {
          int v = 0;
          const char* label = t->transport_get(t->context, i, &v);
          // Entries without a label cannot be offered and are left out of the list.
          if (!label || !*label) continue;
          if (ImGui::Selectable(label, v == current) && t->set_transport) t->set_transport(t->context, v);
        }
        ImGui::EndCombo();
      }
    }
  }
  coloured(th.text_muted, tr("Manual Input Delay"));
  ImGui::SameLine();
  coloured(th.text_muted, tr("(frames)"));
  bool manual = n.manual_input_delay != 0;
  if (ImGui::Checkbox("##manual_input_delay", &manual)) n.manual_input_delay = manual ? 1 : 0;
  tip(tr("Off (default): at match start the host sets input delay from the highest peer latency in the lobby.\n\n"
         "On: use the frame value to the right for every player."));
  ImGui::SameLine();
  ImGui::BeginDisabled(!n.manual_input_delay);
  ImGui::SetNextItemWidth(140);
  int delay = n.input_delay_frames;
  const bool delay_changed = ImGui::InputInt("##lobby_input_delay", &delay, 1);
  // The field edits a local copy; the commit clamps it and stores it in the model, which the next
  // draw shows. Entering 25 therefore turns into 20.
  if (delay_changed || ImGui::IsItemDeactivatedAfterEdit()) np_lobby_commit_input_delay(m, delay);
  ImGui::EndDisabled();
  ImGui::SameLine();
  const float fh = ImGui::GetFrameHeight();
  ImGui::Button("?##input_delay_help", ImVec2(fh, fh));
  tip(tr(kDelayHelp));
  ImGui::Spacing();
  // The outer block locks the whole prediction row in delay-sync, the inner one only the number
  // while the automatic value is in use. Each needs its own EndDisabled.
  ImGui::BeginDisabled(!n.rollback_on);
  coloured(th.text_muted, tr("Manual Input Prediction"));
  ImGui::SameLine();
  coloured(th.text_muted, tr("(frames)"));
  bool manual_p = n.manual_input_prediction != 0;
  if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) n.manual_input_prediction = manual_p ? 1 : 0;
  tip(tr("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the frame value "
         "to the right.\n\nLocked when Disable Rollback is on (delay-sync)."));
  ImGui::SameLine();
  ImGui::BeginDisabled(!n.manual_input_prediction);
  ImGui::SetNextItemWidth(140);
  int prediction = n.input_prediction_frames;
  const bool p_changed = ImGui::InputInt("##lobby_input_prediction", &prediction, 1);
  if (p_changed || ImGui::IsItemDeactivatedAfterEdit()) np_lobby_commit_input_prediction(m, prediction);
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::Button("?##input_prediction_help", ImVec2(fh, fh));
  tip(tr(kPredictionHelp));
  ImGui::EndDisabled();
  ImGui::Spacing();
  if (launcher_model_multitap_analog_available(m)) {
    // The table's value is shown when it has a getter, the saved setting otherwise. A change is
    // written to both, so they do not drift apart.
    bool on = t->multitap_analog ? t->multitap_analog(t->context) != 0 : m->settings.multitap_analog != 0;
    if (ImGui::Checkbox(tr("Multitap analog (hack)"), &on)) {
      m->settings.multitap_analog = on ? 1 : 0;
      if (t->set_multitap_analog) t->set_multitap_analog(t->context, on ? 1 : 0);
    }
    tip(tr("Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). Off = "
           "faithful digital taps. Peers apply the host setting at launch."));
    ImGui::Spacing();
  }
  ImGui::EndDisabled();
  if (ImGui::Button(tr("Close"), ImVec2(120, 0))) {
    n.lobby_settings_open = 0;
    ImGui::CloseCurrentPopup();
  }
  // The title bar's close button only sets `open` to false. Without lowering the flag as well, the
  // next draw would open the popup again.
  if (!open) n.lobby_settings_open = 0;
  ImGui::EndPopup();
}

void draw_lobby_footer(LauncherModel* m, const LauncherTheme& th, float ox, float oy, float width) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  LauncherNetplayState& n = m->np;
  LobbySnapshot s;
  // The snapshot is taken once per draw, so the buttons, the gate and the tooltips below all judge
  // the same state of the room.
  np_lobby_snapshot(m, t, &s);
  ImGui::SetCursorScreenPos(ImVec2(ox, oy));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  const bool leave = ImGui::Button(tr("Leave Lobby"), ImVec2(150, 46));
  ImGui::PopStyleColor(4);
  if (leave) {
    np_lobby_leave(m);
    // The snapshot describes the room just left, so the rest of the footer is not drawn from it.
    return;
  }
  ImGui::SetCursorScreenPos(ImVec2(ox + 160, oy));
  if (ImGui::Button(tr(s.is_host ? "Settings" : "Room Info"), ImVec2(130, 46))) {
    // Each press drops the synced mark, so a host's dialog starts from the table's current values
    // and not from those of its last opening.
    g_lobby_settings_synced = false;
    n.lobby_settings_open = 1;
  }
  if (hovered_long())
    ImGui::SetTooltip("%s", tr(s.is_host ? "Room address, match settings, and the mod plan"
                                         : "Room address and the settings the host chose"));
  if (m->mods) {
    ImGui::SetCursorScreenPos(ImVec2(ox + 300, oy));
    if (ImGui::Button(tr(s.is_host ? "Mods" : "View Mods"), ImVec2(130, 46))) n.lobby_mods_open = 1;
    if (hovered_long())
      ImGui::SetTooltip("%s", tr(s.is_host ? "Pick the mods everyone in this lobby will run"
                                           : "See the mods the host has enabled for this lobby"));
  }
  ImGui::SetCursorScreenPos(ImVec2(ox + width - 210, oy));
  if (s.is_host) {
    // A null gate enables PLAY. Otherwise the button is drawn disabled and its tooltip gives the
    // reason, which is why the hover test has to allow disabled items.
    const char* gate = np_lobby_play_gate(s);
    if (neon_cta("##lobby_play", tr("PLAY"), ImVec2(210, 46), gate == nullptr, true)) np_lobby_start_match(m, t);
    if (gate && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tr(gate));
  } else if (s.local_not_ready) {
    // A guest without a selected copy of the game gets a button to pick one in place of the
    // waiting text. The label uses the model's media word, or "ROM" when that is null or empty.
    char label[64];
    std::snprintf(label, sizeof label, "Select %s\xE2\x80\xA6", m->media_word && *m->media_word ? m->media_word : "ROM");
    if (neon_cta("##lobby_select_rom", label, ImVec2(210, 46), true, false)) lobby_pick_game_rom(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("The match cannot start until you select your copy of the game."));
  } else {
    const float th_h = ImGui::GetTextLineHeight();
    // Centres the line within the 46-high button row: a text height of 16 moves it down by 15.
    ImGui::SetCursorScreenPos(ImVec2(ox + width - 210, oy + (46 - th_h) * 0.5f));
    coloured(th.text_muted, tr("Waiting for the host to start\xE2\x80\xA6"));
  }
}
