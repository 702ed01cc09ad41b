// The netplay table's shared operations (see launcher_ui_netplay.h).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "config/read_limits.h"

#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_ng_capi.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_report.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/services/kelvane_moderation.h"
#include "launcher/services/launcher_udp.h"
#include "launcher/ui/launcher_ui_netplay.h"
#include "launcher/ui/launcher_ui_netplay_mods.h"
#include "launcher/ui/launcher_ui_settings.h"
#include "mods/mod_provider.h"
#include "platform/file.h"

namespace {

// N is deduced from the destination array, so the size cannot be mistyped, and a pointer argument
// does not compile. A null text is copied as an empty one.
template <size_t N>
void put(char (&dst)[N], const char* text) {
  kelvane_copy_text(dst, static_cast<int>(N), text ? text : "");
}

// Appends "<sep><item>" to a text of `size` bytes, cut at the buffer.
void append_item(char* dst, size_t size, const char* item) {
  // The separator is written only when dst already holds text. With size 8 and "abc" in place,
  // adding "def" offers ", def" to the 5 bytes left, terminator included. A buffer with no room
  // beyond its terminator is left as it is.
  const size_t used = std::strlen(dst);
  if (used + 1 >= size) return;
  const std::string text = used ? std::string(", ") + item : std::string(item);
  kelvane_copy_text(dst + used, static_cast<int>(size - used), text.c_str());
}

const char* text_or_empty(const char* s) { return s ? s : ""; }

// Pairs an error code reported by the table with the sentence shown to the player.
// np_ingest_last_error searches these by exact match, so a code must be spelled as the table sends
// it.
struct ErrorText {
  const char* code;
  const char* text;
};
// The codes after the relay lookup.
const ErrorText kLateErrors[] = {
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy kelvane-net-server main."},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
};

}  // namespace

// Records where the player has just joined. An id of "lan:host" marks a LAN room and keeps "host"
// as its address; any other id clears both, so nothing from an earlier LAN room lingers. Called
// once join has returned success.
void np_note_joined(LauncherModel* m, const char* id, int row_max) {
  LauncherNetplayState& n = m->np;
  const bool lan = std::strncmp(id, "lan:", 4) == 0;
  n.lan_room = lan ? 1 : 0;
  put(n.room_address, lan ? id + 4 : "");
  // A row that gives 0 or 1 as its maximum carries no usable room size, so the model's figure for
  // that kind of room is used.
  n.room_max_players = row_max > 1 ? row_max : launcher_model_netplay_room_max_players(m, lan ? 1 : 0);
}

// A non-null result also proves that m is non-null, which callers rely on when they test only the
// table before using m->np. Individual callbacks may still be null and are tested one by one.
const KelvaneLauncherCNetplayCallbacks* np_table(const LauncherModel* m) {
  return m && m->netplay_present ? m->netplay : nullptr;
}

// Turns the table's pending error into a dialog or a status line, then clears it so that the next
// call does not report it again. With no error pending, the current status text is left alone.
void np_ingest_last_error(LauncherModel* m, const KelvaneLauncherCNetplayCallbacks* t) {
  if (!m || !m->netplay_present || !t || !t->last_error) return;
  const char* code = t->last_error(t->context);
  if (!code || !*code) return;
  // The code is copied first: clear_last_error may free the table's text.
  char c[128];
  put(c, code);
  LauncherNetplayState& n = m->np;
  if (std::strcmp(c, "name_rejected") == 0) {
    put(n.name_error, "That name can't be used. Please pick another one.");
    // The refused name is emptied as well, because np_connect_and_list sends any non-empty player
    // name to the table again.
    m->settings.player_name[0] = 0;
    n.name_dialog_open = n.name_prompted = 1;
  } else if (std::strcmp(c, "lobby_name_rejected") == 0) {
    put(n.host_error, "That lobby name can't be used. Please rename the lobby.");
    n.host_dialog_open = 1;
  } else if (std::strcmp(c, "password_invalid") == 0) {
    put(n.np_status, "That password can't be used. Use a shorter one without control characters.");
  } else if (std::strcmp(c, "need_players") == 0) {
    put(n.np_status, "Need two players before starting.");
  } else if (std::strcmp(c, "missing_endpoints") == 0) {
    put(n.np_status, "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play.");
  } else if (const char* relay =
                 launcher_model_relay_error_text(c, t->relay_flag ? t->relay_flag(t->context, 0) : 0)) {
    // Relay texts are looked up before kLateErrors, so a code known to both would show the relay
    // text.
    put(n.np_status, relay);
  } else if (std::strcmp(c, "cooldown") == 0) {
    // This code says only that queueing was refused; the particular reason is read from
    // automatch_error, with a fixed phrase when that is missing or empty.
    const char* why = t->automatch_error ? text_or_empty(t->automatch_error(t->context)) : "";
    char msg[160];
    std::snprintf(msg, sizeof msg, "Matchmaking: %s", *why ? why : "Cooldown For Declining");
    put(n.np_status, msg);
  } else {
    const char* text = nullptr;
    for (const ErrorText& e : kLateErrors)
      if (std::strcmp(c, e.code) == 0) text = e.text;
    char msg[160];
    // A code found in no table is shown raw, so that the player still has something to report. msg
    // is filled only in this case and read only in this case.
    if (!text) std::snprintf(msg, sizeof msg, "Lobby error: %s", c);
    put(n.np_status, text ? text : msg);
  }
  if (t->clear_last_error) t->clear_last_error(t->context);
}

// Rebuilds the whole room view from the table: sizes first, then members placed by seat, then the
// readiness totals, which depend on both. A null table still gives an empty room with a usable
// size, and a null model gives just the two-seat default.
void np_lobby_snapshot(LauncherModel* m, const KelvaneLauncherCNetplayCallbacks* t, LobbySnapshot* s) {
  if (!s) return;
  *s = LobbySnapshot{};
  s->max_players = 2;
  if (!m) return;
  if (t) {
    s->is_host = t->is_host && t->is_host(t->context) != 0;
  }
  const int count = t && t->member_count ? t->member_count(t->context) : 0;
  const int seats = t && t->room_seats ? t->room_seats(t->context) : 0;
  // The size reported by the table is remembered unclamped in the model, so it still serves when a
  // later call reports none. The snapshot takes at most 8, the number of player seats filled
  // below: a report of 12 stores 12 but yields 8.
  if (seats > 1) {
    m->np.room_max_players = seats;
    s->max_players = seats < 8 ? seats : 8;
  } else {
    // Without a report, the size noted at join time is used, then the model's figure. Either one
    // is held to 2..8.
    int v = m->np.room_max_players;
    if (v < 1) v = launcher_model_netplay_room_max_players(m, m->np.lan_room);
    s->max_players = v < 2 ? 2 : (v > 8 ? 8 : v);
  }
  if (t && t->allow_spectators && t->allow_spectators(t->context)) {
    int slots = t->max_spectators ? t->max_spectators(t->context) : 0;
    // At most four spectator places are shown, and a negative count becomes none.
    s->spectator_slots = slots > 4 ? 4 : (slots < 0 ? 0 : slots);
    s->first_spectator_seat = t->spectator_slot ? t->spectator_slot(t->context, 0) : 0;
    // Spectator seats are numbered after the player seats, so a first seat of 0 or less cannot be
    // right. Dropping the slots makes the range test below reject each spectator row.
    if (s->first_spectator_seat <= 0) s->spectator_slots = 0;
  }
  for (int i = 0; t && t->member_get && i < count; ++i) {
    KelvaneNetMemberRow row{};
    if (!t->member_get(t->context, i, &row)) continue;
    // The text fields arrive as fixed arrays filled by the callback. Each one read later is
    // terminated here, before strcmp, formatting or drawing can run past its end.
    row.name[sizeof row.name - 1] = 0;
    row.missing_file_keys[sizeof row.missing_file_keys - 1] = 0;
    // The room draws the flag and hands the account to moderation.
    row.account_id[sizeof row.account_id - 1] = 0;
    row.country[sizeof row.country - 1] = 0;
    const bool named = row.name[0] != 0;
    if (row.is_spectator) {
      // The table's seat number becomes an array index: with the first spectator seat at 4, seat 5
      // lands in place 1. Rows outside the offered slots are dropped.
      const int k = row.seat - s->first_spectator_seat;
      if (k >= 0 && k < s->spectator_slots) s->spectators[k] = row, s->spectator_present[k] = named;
    } else if (row.seat >= 0 && row.seat < 8) {
      // A row without a name is stored but does not count as present. A seat from max_players up
      // to 7 is kept too, though the totals below do not look at it.
      s->players[row.seat] = row;
      s->player_present[row.seat] = named;
    }
  }
  for (int i = 0; i < s->max_players; ++i) s->seated += s->player_present[i] ? 1 : 0;
  for (int i = 0; i < s->max_players; ++i) {
    const KelvaneNetMemberRow& r = s->players[i];
    // Empty seats and the host are passed over, so neither can hold up the start through
    // not_ready_count.
    if (!s->player_present[i] || r.is_host) continue;
    bool not_ready;
    if (!r.mods_reported) {
      // Until a member's mod report has arrived, the missing counts say nothing, so the ready flag
      // alone decides.
      not_ready = !r.ready;
    } else if (r.is_self || r.missing_mods > 0) {
      // Missing mods override the ready flag: a member who pressed ready but lacks one mod still
      // counts as not ready. The local player takes this branch even without missing mods, which
      // keeps them out of need_files_text; their own files are listed separately below.
      not_ready = !r.ready || r.missing_mods > 0;
    } else if (r.missing_files > 0) {
      // Missing files are only reported here. Unlike missing mods they do not override the ready
      // flag, so a member can be listed as needing files and still count as ready.
      ++s->need_files_count;
      // The member's missing files are named by their labels here.
      char item[256];
      // Repeated labels appear once and keys without a slash are skipped: "a/x;b/x;c/y" for a
      // member named P2 gives "P2 (x, y)". A longer result is cut to fit item.
      std::snprintf(item, sizeof item, "%s (%s)", r.name, lobby_files_labels(m, r.missing_file_keys).c_str());
      append_item(s->need_files_text, sizeof s->need_files_text, item);
      not_ready = !r.ready;
    } else {
      not_ready = !r.ready;
    }
    if (not_ready) {
      ++s->not_ready_count;
      append_item(s->not_ready_names, sizeof s->not_ready_names, r.name);
    }
  }
  for (const LobbyMissingFile& f : lobby_local_missing_files(m, t)) {
    ++s->local_missing_count;
    append_item(s->local_missing_text, sizeof s->local_missing_text, f.resource.label);
  }
  s->local_not_ready = !launcher_model_can_launch(m);
  // Linking is considered only in rooms of more than three seats. A lobby kind of 1 settles it;
  // otherwise the linked_consoles callback decides.
  if (s->max_players > 3 && t) {
    if (t->lobby_kind && t->lobby_kind(t->context) == 1)
      s->linked = true;
    else
      s->linked = t->linked_consoles && t->linked_consoles(t->context) != 0;
  }
}

// Asks for the lobby list, opening the connection first if there is none and no attempt is under
// way. The display name is handed over before connecting, so that it is already set when the
// connection starts.
void np_connect_and_list(LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  LauncherNetplayState& n = m->np;
  if (t->set_display_name && m->settings.player_name[0]) t->set_display_name(t->context, m->settings.player_name);
  const bool is_connected = t->connected && t->connected(t->context) != 0;
  const bool busy = t->connecting && t->connecting(t->context) != 0;
  // lobby_listed is set even when the table has no request_list, so it records that listing was
  // attempted, not that rows arrived.
  auto list = [&] {
    if (t->request_list) t->request_list(t->context);
    n.lobby_listed = 1;
  };
  if (is_connected && !busy) {
    list();
    return;
  }
  if (!is_connected && !busy && t->connect) {
    t->connect(t->context);
    list();
    put(n.np_status, "Connecting to lobby server\xE2\x80\xA6");
    return;
  }
  // Reached while a connection attempt is still running, or when the table offers no connect. No
  // second attempt is started; the list is requested and the status explains the wait.
  list();
  if (!is_connected) put(n.np_status, "Connecting to lobby server\xE2\x80\xA6");
}

// Any result but 0 is a refusal, explained by the table's own reason where it gives one. Success
// empties the status line, removing the message of an earlier failed try.
void np_automatch_queue(LauncherModel* m, const char* ruleset_id) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !t->automatch_queue) return;
  if (t->automatch_queue(t->context, ruleset_id ? ruleset_id : "") != 0) {
    const char* why = t->automatch_error ? text_or_empty(t->automatch_error(t->context)) : "";
    put(m->np.np_status, *why ? why : "Could not join the automatch queue.");
  } else {
    m->np.np_status[0] = 0;
  }
}

// Joins the lobby selected in the list, or opens the password dialog for a locked one. The steps
// run from cheap checks to the join itself, and each failure leaves its reason in the status line.
void np_join_selected(LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  LauncherNetplayState& n = m->np;
  if (n.selected_lobby < 0) {
    put(n.np_status, "Select a lobby from the server list.");
    return;
  }
  // The row is fetched anew by index, because the list may have changed since it was drawn. A
  // refusal means that the index no longer names a lobby.
  KelvaneNetLobbyRow row{};
  if (!t->list_get || !t->list_get(t->context, n.selected_lobby, &row)) {
    put(n.np_status, "Selected lobby is no longer available.");
    return;
  }
  row.id[sizeof row.id - 1] = 0;
  if (row.locked) {
    // A password typed for an earlier lobby must not carry over into this dialog. The join is not
    // attempted here.
    n.join_password[0] = 0;
    n.join_password_dialog_open = 1;
    return;
  }
  if (!t->join) return;
  char bind[32];
  // The local UDP address is chosen before the join because it is passed along with it; without
  // one, no join is sent.
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
    put(n.np_status, "No free UDP port near 7778. Try again.");
    return;
  }
  // The password is empty because locked lobbies have already returned above. A result of -3 gets
  // its own text, and the room details are noted only on 0.
  const int rc = t->join(t->context, row.id, "", bind);
  if (rc == 0)
    np_note_joined(m, row.id, row.max_players);
  else if (rc == -3)
    put(n.np_status, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  else
    put(n.np_status, "Could not join lobby.");
}

// Moves from a settled launch to leaving the launcher. Until the table reports a valid launch this
// returns without changing anything, so it can be called repeatedly while waiting.
void np_try_launch(LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !t->settle_launch) return;
  KelvaneLauncherCNetplayLaunch launch{};
  if (!t->settle_launch(t->context, &launch) || !launch.valid) return;
  LauncherNetplayState& n = m->np;
  // The game selection is checked again at this point, since a launch can settle while no usable
  // copy is selected. Clearing the pending launch ends this attempt.
  if (!launcher_model_can_launch(m)) {
    const char* word = m->media_word && *m->media_word ? m->media_word : "ROM";
    std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", word);
    char msg[160];
    std::snprintf(msg, sizeof msg, "Cannot start: select your %s first.", word);
    put(n.np_status, msg);
    if (t->clear_launch_pending) t->clear_launch_pending(t->context);
    return;
  }
  // The lobby's mods are committed only after the game check, because the call needs the path of
  // the selected game. With no mod provider or no commit_netplay, the launch goes ahead without
  // this step.
  if (m->mods && m->mods->commit_netplay && !m->mods->commit_netplay(m->mods->context, launcher_model_rom_path(m))) {
    mod_note_error(m);
    const std::string msg = std::string("Cannot start: ") +
                            (m->mod_status[0] ? m->mod_status : "this lobby's mods could not be applied on this machine.");
    put(n.np_status, msg.c_str());
    return;
  }
  // The launch is stored before exit_request is raised, so code acting on the request finds the
  // settings filled in.
  m->settings.netplay_launch = launch;
  if (t->clear_launch_pending) t->clear_launch_pending(t->context);
  n.exit_request = 1;
}

namespace {
// The list pushed on the current connection. It holds every id the
// moderation list can keep (512 ids of 39 characters and their
// separators), so no blocked player is silently left out.
char s_last[512 * 40 + 1];
// Tells whether s_last belongs to the present connection. A call that finds no connection resets
// it, so the list is sent again after reconnecting even if it has not changed.
bool s_was_connected = false;
}  // namespace

// Sends the blocked list when it differs from the last one sent, or once for a new connection. The
// first push goes out even when the list is empty, as s_was_connected is still false.
void np_push_blocks(LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !t->set_blocks) return;
  // Static because it takes 20481 bytes, a lot for a stack frame. It has the size of s_last, so
  // the whole-array copy below fits exactly. Both buffers are shared between calls, so this must
  // not run on two threads at once.
  static char buffer[sizeof s_last];
  buffer[0] = 0;
  kelvane_moderation_blocked_list(buffer, sizeof buffer);
  buffer[sizeof buffer - 1] = 0;
  if (t->connected && t->connected(t->context)) {
    if (s_was_connected && std::strcmp(s_last, buffer) == 0) return;
    std::memcpy(s_last, buffer, sizeof s_last);
    s_was_connected = true;
    t->set_blocks(t->context, buffer);
  } else {
    s_was_connected = false;
  }
}

// Finds the local player's seat from the best source at hand: the slot of a settled launch, else
// the first member whose name matches. 0 is also the answer when nothing matches, so it does not
// prove that the player holds seat 0.
int np_guess_local_seat(const LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t || !t->context) return 0;
  if (t->settle_launch) {
    KelvaneLauncherCNetplayLaunch launch{};
    if (t->settle_launch(t->context, &launch) && launch.valid && launch.slot >= 0) return launch.slot;
  }
  // The name in the settings comes before the table's display name. If two members share the name,
  // the one listed first wins.
  char name[64];
  put(name, m->settings.player_name[0] ? m->settings.player_name
                                       : (t->display_name ? t->display_name(t->context) : ""));
  if (!name[0] || !t->member_count || !t->member_get) return 0;
  const int count = t->member_count(t->context);
  for (int i = 0; i < count; ++i) {
    KelvaneNetMemberRow row{};
    if (!t->member_get(t->context, i, &row)) continue;
    row.name[sizeof row.name - 1] = 0;
    // A matching member without a seat, marked by a negative number, is given its position in the
    // member list instead.
    if (row.name[0] && std::strcmp(row.name, name) == 0) return row.seat >= 0 ? row.seat : i;
  }
  return 0;
}

// Returns -1 when the question does not apply because the runner is not "psx", 0 for no card and 1
// for a card. Only the first card slot is considered.
int np_local_memcard_has_card(const LauncherModel* m) {
  if (!m || !m->profile || !m->profile->runner || std::strcmp(m->profile->runner, "psx") != 0) return -1;
  if (!m->settings.memcard_enabled[0]) return 0;
  // The inspection result counts only when a path is set and the card has been inspected. An
  // enabled slot without both is reported as having a card.
  if (m->settings.memcard_path[0][0] && m->card_inspected[0]) return m->card_valid[0] ? 1 : 0;
  return 1;
}

// While signin_state is 2, the account's name replaces the one in the settings. An empty or null
// account name falls back to the settings.
std::string np_effective_name(const LauncherModel* m) {
  if (!m) return "";
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (t && t->signin_state && t->signin_display_name && t->signin_state(t->context) == 2) {
    const char* name = t->signin_display_name(t->context);
    if (name && *name) return name;
  }
  return m->settings.player_name;
}

// Rebuilds the list of local addresses and picks the one to host on. If no address is found,
// host_ip reads "Unavailable" but preferred_ip is kept, so the player's choice survives until a
// later refresh finds a network.
void np_refresh_host_ip(LauncherModel* m) {
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  if (!t) return;
  LauncherNetplayState& n = m->np;
  n.host_address_count = 0;
  auto known = [&](const char* a) {
    for (int i = 0; i < n.host_address_count; ++i)
      if (std::strcmp(n.host_addresses[i].address, a) == 0) return true;
    return false;
  };
  if (t->local_address_get) {
    for (int i = 0; i < 8; ++i) {
      KelvaneNetAddress e{};
      // The callback is asked by index, and its first refusal ends the list. Asking at most 8
      // times also bounds the number of entries added.
      if (!t->local_address_get(t->context, i, &e)) break;
      e.address[63] = 0;
      e.label[63] = 0;
      // Empty and repeated addresses use up an index but no entry, so the list stays compact.
      if (!e.address[0] || known(e.address)) continue;
      LauncherNetAddress& d = n.host_addresses[n.host_address_count++];
      put(d.address, e.address);
      put(d.label, e.label);
    }
  }
  if (n.host_address_count == 0) {
    if (!t->local_address_fallback) {
      put(n.host_ip, "Unavailable");
      return;
    }
    KelvaneNetAddress e{};
    if (t->local_address_fallback(t->context, &e, 64) && e.address[0]) {
      e.address[63] = 0;
      LauncherNetAddress& d = n.host_addresses[n.host_address_count++];
      put(d.address, e.address);
      put(d.label, "Local network");
    }
  }
  if (n.host_address_count == 0) {
    put(n.host_ip, "Unavailable");
    return;
  }
  // The saved preference is looked for first, and host_ip only when there is none. If the wanted
  // address is no longer present, pick stays 0 and the first entry is used.
  const char* want = n.preferred_ip[0] ? n.preferred_ip : n.host_ip;
  int pick = 0;
  for (int i = 0; i < n.host_address_count; ++i)
    if (std::strcmp(n.host_addresses[i].address, want) == 0) {
      pick = i;
      break;
    }
  char chosen[64];
  put(chosen, n.host_addresses[pick].address);
  put(n.host_ip, chosen);
  // The pick becomes the new preference, so a preferred address that has disappeared is replaced,
  // and the next save writes the replacement.
  put(n.preferred_ip, chosen);
}

bool np_lobby_url_acceptable(const char* url) {
  return url && std::strncmp(url, "wss://", 6) == 0 && url[6] != 0;
}

// user_dir is joined without adding a separator, so a non-empty one has to end with its own.
std::string np_network_settings_path(const LauncherModel* m) {
  const std::string base = m ? m->user_dir : "";
  return base + "saves/netplay/network settings";
}

// Writes the three keys that np_load_network_settings reads, replacing the whole file, so other
// lines in it are lost. Returns 1 only if the replacement succeeded. A failure to create the
// folder is not reported here; the write then fails instead.
int np_save_network_settings(LauncherModel* m) {
  if (!m) return 0;
  const LauncherNetplayState& n = m->np;
  const std::filesystem::path path = np_network_settings_path(m);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::string text = "lobby_url=" + std::string(n.lobby_url) + "\n";
  text += "preferred_ip=" + std::string(n.preferred_ip[0] ? n.preferred_ip : n.host_ip) + "\n";
  text += "preferred_port=" + std::string(n.host_port) + "\n";
  return plat_file_replace_atomic(path.c_str(), text.data(), text.size(), nullptr, nullptr) == 1 ? 1 : 0;
}

void np_load_network_settings(LauncherModel* m) {
  if (!m) return;
  LauncherNetplayState& n = m->np;
  bool read = false;
  const std::string path = np_network_settings_path(m);
  std::string text;
  const int err = TavrunV4::read_limited_text(path, TavrunV4::kNetworkSettingsLimits.file_bytes, &text);
  // A missing file is normal before the first save and passes silently. Other errors are logged,
  // and the defaults stay in force.
  if (err && err != ENOENT)
    std::fprintf(stderr, "netplay: %s; the network settings keep their defaults\n",
                 err == EFBIG ? TavrunV4::too_large_text(path, path, TavrunV4::kNetworkSettingsLimits).c_str()
                              : ("cannot read " + path + " (" + std::strerror(err) + ")").c_str());
  if (!err) {
    read = true;
    // A line is taken whole or not at all: the tail of a long one read as
    // a line of its own could set the lobby address.
    TavrunV4::ProblemLines problems(path);
    TavrunV4::ConfigLineBounds bounds{path, problems, TavrunV4::kNetworkSettingsLimits};
    TavrunV4::for_each_config_line(text, bounds, [&](int, std::string_view raw) {
      // Cut at the first carriage return, and at a NUL as a C text is.
      std::string held(raw.substr(0, raw.find('\r')));
      char* line = held.data();
      // The line is split at its first equals sign, so a value may contain more of them. Lines
      // without one, or with nothing after it, leave the setting unchanged.
      char* eq = std::strchr(line, '=');
      if (!eq) return;
      *eq = 0;
      const char* v = eq + 1;
      if (!*v) return;
      if (std::strcmp(line, "lobby_url") == 0) {
        // Sign-in and relay credentials travel over this address: only a
        // TLS WebSocket address is taken.
        if (np_lobby_url_acceptable(v))
          put(n.lobby_url, v);
        else
          std::fprintf(stderr, "netplay: ignoring lobby address %s: it must start with wss://\n",
                       TavrunV4::quoted_excerpt(v).c_str());
      } else if (std::strcmp(line, "preferred_ip") == 0) {
        put(n.host_ip, v);
        put(n.preferred_ip, v);
      } else if (std::strcmp(line, "preferred_port") == 0) {
        // Only a port number 1..65535 is taken; anything else keeps the
        // default rather than reading as 0.
        char* end = nullptr;
        const long port = std::strtol(v, &end, 10);
        // The first character must be a digit because strtol would also take leading spaces and
        // signs. "+80", "7778x", "0" and "70000" are all refused. An accepted value is stored as
        // written, not reformatted.
        if (*v >= '0' && *v <= '9' && end && !*end && port >= 1 && port <= 65535)
          put(n.host_port, v);
        else
          std::fprintf(stderr, "netplay: ignoring preferred port %s: not a port number 1..65535\n",
                       TavrunV4::quoted_excerpt(v).c_str());
      }
    });
  }
  if (const KelvaneLauncherCNetplayCallbacks* t = np_table(m)) {
    if (read && t->set_lobby_url && n.lobby_url[0]) t->set_lobby_url(t->context, n.lobby_url);
    if (t->enable_on_first_show) t->enable_on_first_show(t->context, 1);
    if (t->enable_on_first_show_2) t->enable_on_first_show_2(t->context, 1);
  }
  // Runs after the file is read, so that the saved preferred_ip takes part in choosing the
  // address.
  np_refresh_host_ip(m);
}

// Chooses the online card's text and sign-in line from what the table offers and its sign-in
// state. Call it with a steadily rising time: quiet_signin_since in the model carries the start of
// the wait from one call to the next.
NpOnlineCard np_online_card_state(LauncherModel* m, double now) {
  static const char* kNone = "Online play is not available in this build.";
  static const char* kUnavailable = "Online play requires Discord sign-in. Sign-in is currently unavailable.";
  static const char* kFind =
      "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
  const KelvaneLauncherCNetplayCallbacks* t = np_table(m);
  LauncherNetplayState* n = m ? &m->np : nullptr;
  if (!t || (!t->signin_state && !t->connect)) {
    if (n) n->quiet_signin_since = 0;
    return {kNone, true, 0};
  }
  if (!t->signin_state) {
    // n cannot be null from here on, since a table was returned and np_table gives none for a null
    // model.
    n->quiet_signin_since = 0;
    return {kUnavailable, false, 0};
  }
  const bool available = t->signin_begin && t->signin_available && t->signin_available(t->context) != 0;
  const int state = t->signin_state(t->context);
  if (state == 1 && available) {
    if (n->quiet_signin_since <= 0) n->quiet_signin_since = now > 0 ? now : 1e-9;
    if (now - n->quiet_signin_since <= 5.0)
      return {t->connect ? "Checking your saved sign-in\xE2\x80\xA6" : kNone, true, 1};
    return {t->connect ? kFind : kNone, !t->connect, 2};
  }
  // Any other state ends the wait, so a later return to state 1 gets the full five again.
  n->quiet_signin_since = 0;
  const int line = state == 2 && available ? 3 : (state == 3 && available ? 4 : 0);
  if (!t->connect) return {kNone, true, line};
  return {available ? kFind : kUnavailable, false, line};
}
