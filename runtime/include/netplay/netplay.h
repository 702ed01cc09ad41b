// Netplay as start-up drives it: the session's configuration, its start
// and the diagnostics that are always live (the debug server's netplay
// line and the Start-button tracers). This build carries no netplay
// library: the configuration is read like everywhere else, but a session
// never starts (what the machine asks of a running session is
// core/netplay_hooks.h and netplay/netplay_session.h).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "psx_cpu.h"
#ifdef __cplusplus
extern "C" {
#endif
// The session configuration of one run (one instance, owned by start-up).
// All integers are 32-bit; flags are 0 or 1.
typedef struct PsxNetplayConfig {
  int32_t enabled;         // a match is to be played in this run
  int32_t slot;            // this player's session slot (0 = host)
  int32_t launch_flag_a;   // carried from a launcher hand-off, unread
  int32_t launch_value_a;  // carried from a launcher hand-off, unread
  int32_t host_spectates;
  int32_t seat_map_valid;
  int32_t seat_map[9];
  int32_t slots;
  int32_t launch_slots;
  int32_t mask;
  int32_t input_player;
  int32_t delay;       // input delay in frames
  int32_t prediction;  // rollback window in frames
  int32_t launch_flag_b;
  int32_t lobby_launch;
  int32_t ice_hub;
  int32_t force_turn;
  int32_t transport;  // 0 not chosen, 1 ICE, 2 LAN
  int32_t mode;       // 0 delay-based lockstep, 1 rollback
  int32_t guest_memcard;
  char plan_fp[65];
  uint32_t session_id;
  char bind[64];
  char peer[64];
} PsxNetplayConfig;

// The ranges a number from the environment or the command line must lie in;
// anything else is refused with a message and the field keeps its value.
// Slots follow the host hub's 32 session slots; delay and prediction the
// largest values the automatic choice ever makes.
enum {
  PSX_NET_SLOT_MAX = 31,
  PSX_NET_SLOTS_MAX = 32,
  PSX_NET_INPUT_PLAYER_MIN = -1,
  PSX_NET_DELAY_MAX = 20,
  PSX_NET_PREDICTION_MAX = 16,
};

// Zero-fills the record and sets the defaults: 2 slots, input player -1,
// delay 2, prediction 4, session 1, bind "0.0.0.0:7777". Null: nothing.
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// The PSX_NETPLAY and PSX_NET_* variables over the record. Numbers out of
// range or malformed, and addresses without a port of 1..65535, are
// refused with a line on standard error naming the variable. Last, a
// registered game profile without rollback forces lockstep. Null: nothing.
void psx_netplay_apply_env(PsxNetplayConfig* cfg);
// Copies at most 63 characters of text (null: empty) into a 64-byte field.
void psx_netplay_copy_address(char out[64], const char* text);
// 1 when text is "host:port" (host may be empty) with a decimal port of
// 1..65535 after its last ':' and fits 63 characters; else 0.
int psx_netplay_address_ok(const char* text);
// 1 and *out when text is a whole base-10 number within lo..hi (no blanks,
// no sign but a leading '-'); else 0 and *out untouched.
int psx_netplay_parse_number(const char* text, long long lo, long long hi, long long* out);

// The debug server's netplay line: the session architecture ("off") into
// architecture (truncated to size), both counts 0. Returns 0.
int psx_netplay_diag_snapshot(char* architecture, size_t size, int* max_players, int* players);
// Puts the SIO pads into their canonical netplay state (no caller here).
void psx_netplay_release_pads(void);
int psx_netplay_peer_seats(void);

// Start-button tracers, each switch read once from the environment and on
// only when its value is exactly "1".
int psx_start_bisect_enabled(void);
int psx_start_bisect_no_gc_update_in_admit(void);
int psx_start_bisect_no_tiphold_capture(void);
int psx_start_bisect_no_catchup(void);
int psx_start_bisect_no_replay_produce(void);
int psx_start_bisect_spin_log(void);
// One "tavrun: start-bisect ..." line on standard error; sdl, cap, deb and
// sio print "na" when negative.
void psx_start_bisect_log(const char* path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim);
int psx_start_consumer_enabled(void);
// The offline frame counter of the consumer trace, advanced per call while
// the switch is on; 0 otherwise.
uint32_t psx_start_consumer_offline_frame(void);
// One "tavrun: start-consumer ..." line for slot 0 or 1, none when the same
// frame repeats the same Start state.
void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons);

// Starts a session: -1, this build has no netplay library.
int psx_netplay_start(const PsxNetplayConfig* cfg);
void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);
void psx_netplay_bind_cpu(CPUState* cpu);
void psx_netplay_bind_guest_saves(void);
uint32_t psx_netplay_sim_tick(void);
const char* psx_netplay_transport_name(void);
// The player's text for a failed start (code from psx_netplay_start), also
// logged as "tavrun: netplay start failed (%d) — ..." with the slot, bind
// and peer. The text stays valid until the next call.
const char* netplay_start_failure(int code, const PsxNetplayConfig* cfg);
#ifdef __cplusplus
}
#endif
