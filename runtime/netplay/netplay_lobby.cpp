// The lobby interface of this build: no lobby client, so no room is ever
// joined. The lobby address, the seat limit and the session BIOS token keep
// their rules; everything else answers "not connected".
#include "netplay/netplay_lobby.h"

#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "config/env_switches.h"

namespace {

// Sign-in names and relay credentials would travel over this connection,
// so only a TLS WebSocket address is ever handed out.
constexpr char kBuiltInLobby[] = "wss://lobby.vellumtide.net:8765/";
// The one reason text behind the calls that go through no_client.
constexpr char kNoLobbyClient[] = "this build has no lobby client";

// These objects live as long as the process and start zeroed. Callers get pointers to them, so
// they must not be freed, and what one caller writes into the first two is seen by the others.
PsxLobbyMatchCaps s_match_caps{};
PsxLobbyJoinInfo s_join_info{};
const PsxLobbyOffer s_mod_offer{};
const PsxLobbyOffer s_turn_credentials{};
const PsxLobbyOffer s_bios_offer{};
const PsxLobbyOffer s_memcard_offer{};

// Refuses and says why. The text is cut to fit and still terminated, and a null or empty buffer is
// skipped, so callers may pass none.
int no_client(char* buf, size_t size) {
  if (buf && size > 0) std::snprintf(buf, size, "%s", kNoLobbyClient);
  return -1;
}

void clear_text(char* buf, size_t size) {
  if (buf && size > 0) buf[0] = '\0';
}

}  // namespace

extern "C" {

const char* psx_lobby_default_url(void) {
  const char* v = psx_env_value(PSX_ENV_NET_LOBBY_URL);
  // An unset or empty setting is the normal case and is not logged.
  if (!v || !*v) return kBuiltInLobby;
  if (std::strncmp(v, "wss://", 6) == 0 && v[6]) return v;
  // Falls back instead of failing, and cuts the rejected value to 80 characters in the log. The
  // message is repeated at each call while the setting is bad.
  psx_log_problem("tavrun: PSX_NET_LOBBY_URL=\"%.80s\" ignored: a lobby address must begin with wss://", v);
  return kBuiltInLobby;
}

const char* psx_lobby_game_version(void) { return "0.1.0"; }
int psx_lobby_spectator_slot_base(void) { return PSX_LOBBY_SPECTATOR_SLOT_BASE; }
// The seat is unsigned, so a negative number passed in becomes a large one and is refused too.
int psx_lobby_seat_valid(uint32_t seat) { return seat < PSX_LOBBY_SEATS ? 1 : 0; }

// Succeeds without a lobby, since the token is fixed. The result is 0 with kind 0 and an empty
// reason.
int psx_lobby_settle_session_bios(char* token, size_t size, int* kind, char* why, size_t why_size) {
  // Nine bytes hold the eight letters of the token and its terminator. A smaller buffer is refused
  // before kind or why is touched, so a cut-off token is not handed out.
  if (!token || size < 9) return -1;
  std::snprintf(token, size, "%s", "openbios");
  if (kind) *kind = 0;
  clear_text(why, why_size);
  return 0;
}

int psx_lobby_replay_room(const char*, char* buf, size_t size) { return no_client(buf, size); }
int psx_lobby_ingest_record(const char*, char* buf, size_t size) { return no_client(buf, size); }

// No transfer can start here, so none has failed: the answer is 0 and an old reason in the buffer
// is wiped.
int psx_lobby_mod_xfer_failed(char* why, size_t size) {
  clear_text(why, size);
  return 0;
}

// Reports nothing found, and empties out so that a caller who ignores the result still reads a
// terminated string.
int psx_lobby_json_str(const char*, const char*, char* out, size_t size) {
  clear_text(out, size);
  return 0;
}

// Hands out the shared object for writing. The setters for match caps below do not store into it,
// so it changes only through this pointer.
PsxLobbyMatchCaps* psx_lobby_match_caps(void) { return &s_match_caps; }
PsxLobbyJoinInfo* psx_lobby_join_info(void) { return &s_join_info; }
const PsxLobbyOffer* psx_lobby_mod_offer(void) { return &s_mod_offer; }
const PsxLobbyOffer* psx_lobby_turn_credentials(void) { return &s_turn_credentials; }
const PsxLobbyOffer* psx_lobby_bios_offer(void) { return &s_bios_offer; }
const PsxLobbyOffer* psx_lobby_memcard_offer(void) { return &s_memcard_offer; }

// From here to psx_lobby_start_message each request is refused with -1. Unlike no_client, these
// give no reason text.
int psx_lobby_connect(const char*) { return -1; }
int psx_lobby_create(const char*) { return -1; }
int psx_lobby_join(const char*) { return -1; }
int psx_lobby_leave(void) { return -1; }
int psx_lobby_ice_take_hub(void) { return -1; }
int psx_lobby_kick(const char*) { return -1; }
// A slot of 0 would name a real seat, so having no slot has to be -1.
int psx_lobby_spectator_slot(void) { return -1; }
int psx_lobby_local_wire_slot(void) { return -1; }
int psx_lobby_move_member(const char*, int) { return -1; }
int psx_lobby_mod_xfer_start(const char*) { return -1; }
int psx_lobby_mod_xfer_progress(void) { return -1; }
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps*) { return -1; }
int psx_lobby_member_latency_ms(int) { return -1; }
int psx_lobby_send_server_chat(const char*) { return -1; }
int psx_lobby_send_signal(const char*, const char*) { return -1; }
int psx_lobby_request_turn_credentials(void) { return -1; }
int psx_lobby_set_ready(const char*) { return -1; }
int psx_lobby_send_chat(const char*) { return -1; }
int psx_lobby_report_chat(const char*, const char*) { return -1; }
int psx_lobby_set_blocks(const char*) { return -1; }
int psx_lobby_automatch_request_rulesets(void) { return -1; }
int psx_lobby_automatch_queue(int) { return -1; }
int psx_lobby_automatch_cancel(void) { return -1; }
int psx_lobby_automatch_accept(void) { return -1; }
int psx_lobby_seat_move_self(int) { return -1; }
int psx_lobby_seat_swap_request(int) { return -1; }
int psx_lobby_seat_swap_respond(int) { return -1; }
int psx_lobby_request_start(void) { return -1; }
// The buffer is left as it was, here and in the next call, so the result must be checked before
// the buffer is read.
int psx_lobby_ready_message(char*, size_t) { return -1; }
int psx_lobby_start_message(char*, size_t) { return -1; }

// Queries answer with an idle state instead of an error. Counts are 0 and the matching getters
// return null for each index, so a loop over a list does not run, but a getter called directly
// needs a null check.
int psx_lobby_connected(void) { return 0; }
int psx_lobby_connecting(void) { return 0; }
int psx_lobby_list_count(void) { return 0; }
const void* psx_lobby_list_get(int) { return nullptr; }
int psx_lobby_online_count(void) { return 0; }
const void* psx_lobby_online_get(int) { return nullptr; }
int psx_lobby_relay_host_pref(void) { return 0; }
int psx_lobby_host_relay_status(void) { return 0; }
int psx_lobby_relay_via_ice_pref(void) { return 0; }
int psx_lobby_ice_available(void) { return 0; }
int psx_lobby_host_ice_status(void) { return 0; }
void* psx_lobby_ice_take_guest_agent(void) { return nullptr; }
int psx_lobby_allow_spectators_pref(void) { return 0; }
int psx_lobby_allow_spectators(void) { return 0; }
int psx_lobby_max_spectators(void) { return 0; }
int psx_lobby_spectator_count(void) { return 0; }
int psx_lobby_local_is_spectator(void) { return 0; }
int psx_lobby_in_lobby(void) { return 0; }
int psx_lobby_is_host(void) { return 0; }
int psx_lobby_need_mods_count(void) { return 0; }
const void* psx_lobby_need_mods_get(int) { return nullptr; }
int psx_lobby_need_mods_can_transfer(void) { return 0; }
// Zero here means nothing was encoded or decoded; neither the text buffer nor the caps object is
// written.
int psx_lobby_encode_match_caps(const PsxLobbyMatchCaps*, char*, size_t) { return 0; }
int psx_lobby_decode_match_caps(const char*, PsxLobbyMatchCaps*) { return 0; }
int psx_lobby_member_count(void) { return 0; }
const void* psx_lobby_member_get(int) { return nullptr; }
int psx_lobby_server_chat_count(void) { return 0; }
const void* psx_lobby_server_chat_get(int) { return nullptr; }
int psx_lobby_member_is_host(int) { return 0; }
// No signal is waiting, and the buffer stays untouched.
int psx_lobby_poll_signal(char*, size_t) { return 0; }
int psx_lobby_local_ready(void) { return 0; }
int psx_lobby_all_ready(void) { return 0; }
int psx_lobby_automatch_available(void) { return 0; }
int psx_lobby_automatch_ruleset_count(void) { return 0; }
const void* psx_lobby_automatch_ruleset_get(int) { return nullptr; }
int psx_lobby_automatch_state(void) { return 0; }
int psx_lobby_automatch_queued_secs(void) { return 0; }
int psx_lobby_automatch_pool(void) { return 0; }
const void* psx_lobby_automatch_found_get(void) { return nullptr; }
const void* psx_lobby_automatch_room(void) { return nullptr; }
int psx_lobby_seat_swap_incoming(void) { return 0; }
int psx_lobby_seat_swap_outgoing(void) { return 0; }
int psx_lobby_chat_count(void) { return 0; }
const void* psx_lobby_chat_get(int) { return nullptr; }
int psx_lobby_handoff_active(void) { return 0; }
int psx_lobby_launch_pending(void) { return 0; }

// Empty strings rather than null, so callers can print or compare them without a check. They are
// literals and must not be freed.
const char* psx_lobby_display_name(void) { return ""; }
const char* psx_lobby_player_id(void) { return ""; }
const char* psx_lobby_disc_fp(void) { return ""; }
const char* psx_lobby_ice_launch_error(void) { return ""; }
const char* psx_lobby_host_player_id(void) { return ""; }
const char* psx_lobby_automatch_error(void) { return ""; }

// Calls without a result do nothing, and the setters among them drop their value: after
// psx_lobby_set_display_name the name still reads as empty.
void psx_lobby_disconnect(void) {}
void psx_lobby_set_display_name(const char*) {}
// There is no connection to advance, so calling this or leaving it out changes nothing.
void psx_lobby_pump(void) {}
void psx_lobby_request_list(void) {}
void psx_lobby_set_game_identity(const char*, const char*) {}
void psx_lobby_set_disc_fp(const char*) {}
void psx_lobby_set_max_slots(int) {}
// The preference is not kept, and its getter goes on answering 0; the same holds for the ICE relay
// and spectator preferences.
void psx_lobby_set_relay_host_pref(int) {}
void psx_lobby_host_relay_release_port(void) {}
void psx_lobby_set_relay_via_ice_pref(int) {}
void psx_lobby_ice_discard(void) {}
// The pointer is ignored and not freed. No agent comes from psx_lobby_ice_take_guest_agent, which
// returns null.
void psx_lobby_ice_destroy_agent(void*) {}
void psx_lobby_set_allow_spectators(int) {}
void psx_lobby_set_mod_offer(const char*) {}
void psx_lobby_mod_xfer_cancel(void) {}
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps*) {}
void psx_lobby_resume_waiting_room_rtt(void) {}
void psx_lobby_clear_signals(void) {}
void psx_lobby_set_ice_signal_accept(int) {}
void psx_lobby_set_bios_offer(const char*) {}
void psx_lobby_set_memcard_offer(const char*) {}
void psx_lobby_automatch_refuse_local(void) {}
void psx_lobby_seat_swap_clear(void) {}
void psx_lobby_chat_clear(void) {}
void psx_lobby_set_last_error(const char*) {}
void psx_lobby_clear_launch_pending(void) {}

}  // extern "C"
