// Netplay as start-up drives it: the session's configuration and its
// start. This build carries no netplay library: the configuration is read
// like everywhere else, but a session never starts (what the machine asks
// of a running session is core/netplay_hooks.h).
#pragma once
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

// Zero-fills the record and sets the defaults: 2 slots, input player -1,
// delay 2, prediction 4, session 1, bind "0.0.0.0:7777". Null: nothing.
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
// The PSX_NETPLAY and PSX_NET_* variables over the record. Null: nothing.
void psx_netplay_apply_env(PsxNetplayConfig* cfg);
// Copies at most 63 characters of text (null: empty) into a 64-byte field.
void psx_netplay_copy_address(char out[64], const char* text);
// Starts a session: -1, this build has no netplay library.
int psx_netplay_start(const PsxNetplayConfig* cfg);
void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);
void psx_netplay_bind_cpu(CPUState* cpu);
void psx_netplay_bind_guest_saves(void);
uint32_t psx_netplay_sim_tick(void);
const char* psx_netplay_transport_name(void);
// Logs "tavrun: netplay start failed (%d) — ..." and returns the text for
// the player.
const char* netplay_start_failure(int code, const PsxNetplayConfig* cfg);
#ifdef __cplusplus
}
#endif
