// The lobby client interface. Online matches are arranged in a WebSocket
// lobby; this build has no lobby client, so every entry point answers "not
// connected, no rooms, nothing offered". A few carry real rules: the lobby
// address (wss:// only, since sign-in and relay credentials travel over
// it), the seat limit and the BIOS token of a session. The record getters
// return static zero-filled records that nothing writes.
#pragma once
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

enum { PSX_LOBBY_MAX_PACKAGES = 12, PSX_LOBBY_SEATS = 8, PSX_LOBBY_SPECTATOR_SLOT_BASE = 64 };

typedef struct PsxLobbyPackageRow {
  char id[96];
  char version[96];
  char features[392];
} PsxLobbyPackageRow;

// The host's offer as the netplay mod commits read it.
typedef struct PsxLobbyMatchCaps {
  uint32_t valid;  // nonzero when a lobby filled the record
  int32_t aspect_width;
  int32_t aspect_height;
  char plan_fp[72];
  int32_t package_count;  // 0..12
  PsxLobbyPackageRow packages[PSX_LOBBY_MAX_PACKAGES];
} PsxLobbyMatchCaps;

typedef struct PsxLobbyJoinInfo {
  uint32_t valid;  // nonzero when a room was joined
  uint32_t ice_hub;
  char room[64];
  char host_player[64];
} PsxLobbyJoinInfo;

typedef struct PsxLobbyOffer {
  uint32_t valid;
  char text[256];
} PsxLobbyOffer;

// The built-in lobby address, or PSX_NET_LOBBY_URL when it is a wss:// URL
// (another value is refused with a line on standard error).
const char* psx_lobby_default_url(void);
const char* psx_lobby_game_version(void);
int psx_lobby_spectator_slot_base(void);
int psx_lobby_seat_valid(uint32_t seat);
// "openbios" (kind 0) into token; -1 and nothing written when token is null
// or size < 9.
int psx_lobby_settle_session_bios(char* token, size_t size, int* kind, char* why, size_t why_size);
int psx_lobby_replay_room(const char* room, char* buf, size_t size);
int psx_lobby_ingest_record(const char* record, char* buf, size_t size);
int psx_lobby_mod_xfer_failed(char* why, size_t size);
int psx_lobby_json_str(const char* json, const char* key, char* out, size_t size);
PsxLobbyMatchCaps* psx_lobby_match_caps(void);
PsxLobbyJoinInfo* psx_lobby_join_info(void);
const PsxLobbyOffer* psx_lobby_mod_offer(void);
const PsxLobbyOffer* psx_lobby_turn_credentials(void);
const PsxLobbyOffer* psx_lobby_bios_offer(void);
const PsxLobbyOffer* psx_lobby_memcard_offer(void);

// Refused, not connected: -1.
int psx_lobby_connect(const char* url);
int psx_lobby_create(const char* name);
int psx_lobby_join(const char* room);
int psx_lobby_leave(void);
int psx_lobby_ice_take_hub(void);
int psx_lobby_kick(const char* player);
int psx_lobby_spectator_slot(void);
int psx_lobby_local_wire_slot(void);
int psx_lobby_move_member(const char* player, int seat);
int psx_lobby_mod_xfer_start(const char* package);
int psx_lobby_mod_xfer_progress(void);
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps);
int psx_lobby_member_latency_ms(int index);
int psx_lobby_send_server_chat(const char* text);
int psx_lobby_send_signal(const char* to, const char* text);
int psx_lobby_request_turn_credentials(void);
int psx_lobby_set_ready(const char* token);
int psx_lobby_send_chat(const char* text);
int psx_lobby_report_chat(const char* player, const char* reason);
int psx_lobby_set_blocks(const char* ids);
int psx_lobby_automatch_request_rulesets(void);
int psx_lobby_automatch_queue(int ruleset);
int psx_lobby_automatch_cancel(void);
int psx_lobby_automatch_accept(void);
int psx_lobby_seat_move_self(int seat);
int psx_lobby_seat_swap_request(int seat);
int psx_lobby_seat_swap_respond(int accept);
int psx_lobby_request_start(void);
int psx_lobby_ready_message(char* buf, size_t size);
int psx_lobby_start_message(char* buf, size_t size);

// No, none, null: 0.
int psx_lobby_connected(void);
int psx_lobby_connecting(void);
int psx_lobby_list_count(void);
const void* psx_lobby_list_get(int index);
int psx_lobby_online_count(void);
const void* psx_lobby_online_get(int index);
int psx_lobby_relay_host_pref(void);
int psx_lobby_host_relay_status(void);
int psx_lobby_relay_via_ice_pref(void);
int psx_lobby_ice_available(void);
int psx_lobby_host_ice_status(void);
void* psx_lobby_ice_take_guest_agent(void);
int psx_lobby_allow_spectators_pref(void);
int psx_lobby_allow_spectators(void);
int psx_lobby_max_spectators(void);
int psx_lobby_spectator_count(void);
int psx_lobby_local_is_spectator(void);
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
int psx_lobby_need_mods_count(void);
const void* psx_lobby_need_mods_get(int index);
int psx_lobby_need_mods_can_transfer(void);
int psx_lobby_encode_match_caps(const PsxLobbyMatchCaps* caps, char* buf, size_t size);
int psx_lobby_decode_match_caps(const char* text, PsxLobbyMatchCaps* caps);
int psx_lobby_member_count(void);
const void* psx_lobby_member_get(int index);
int psx_lobby_server_chat_count(void);
const void* psx_lobby_server_chat_get(int index);
int psx_lobby_member_is_host(int index);
int psx_lobby_poll_signal(char* buf, size_t size);
int psx_lobby_local_ready(void);
int psx_lobby_all_ready(void);
int psx_lobby_automatch_available(void);
int psx_lobby_automatch_ruleset_count(void);
const void* psx_lobby_automatch_ruleset_get(int index);
int psx_lobby_automatch_state(void);
int psx_lobby_automatch_queued_secs(void);
int psx_lobby_automatch_pool(void);
const void* psx_lobby_automatch_found_get(void);
const void* psx_lobby_automatch_room(void);
int psx_lobby_seat_swap_incoming(void);
int psx_lobby_seat_swap_outgoing(void);
int psx_lobby_chat_count(void);
const void* psx_lobby_chat_get(int index);
int psx_lobby_handoff_active(void);
int psx_lobby_launch_pending(void);

// Empty texts.
const char* psx_lobby_display_name(void);
const char* psx_lobby_player_id(void);
const char* psx_lobby_disc_fp(void);
const char* psx_lobby_ice_launch_error(void);
const char* psx_lobby_host_player_id(void);
const char* psx_lobby_automatch_error(void);

// Nothing.
void psx_lobby_disconnect(void);
void psx_lobby_set_display_name(const char* name);
void psx_lobby_pump(void);
void psx_lobby_request_list(void);
void psx_lobby_set_game_identity(const char* game, const char* version);
void psx_lobby_set_disc_fp(const char* fingerprint);
void psx_lobby_set_max_slots(int slots);
void psx_lobby_set_relay_host_pref(int on);
void psx_lobby_host_relay_release_port(void);
void psx_lobby_set_relay_via_ice_pref(int on);
void psx_lobby_ice_discard(void);
void psx_lobby_ice_destroy_agent(void* agent);
void psx_lobby_set_allow_spectators(int on);
void psx_lobby_set_mod_offer(const char* text);
void psx_lobby_mod_xfer_cancel(void);
void psx_lobby_set_local_match_caps(const PsxLobbyMatchCaps* caps);
void psx_lobby_resume_waiting_room_rtt(void);
void psx_lobby_clear_signals(void);
void psx_lobby_set_ice_signal_accept(int on);
void psx_lobby_set_bios_offer(const char* text);
void psx_lobby_set_memcard_offer(const char* text);
void psx_lobby_automatch_refuse_local(void);
void psx_lobby_seat_swap_clear(void);
void psx_lobby_chat_clear(void);
void psx_lobby_set_last_error(const char* text);
void psx_lobby_clear_launch_pending(void);

#ifdef __cplusplus
}
#endif
