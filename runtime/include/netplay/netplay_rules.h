// The facts peers must agree on before a match: which BIOS every console
// boots, whether a LAN joiner runs the same build and game, which transport
// carries the match, and which of the host hub's connections serves which
// session slot. Pure functions; the lobby and LAN transports that would
// call them are absent from this build.
#pragma once
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

// The known retail images are core's table (core/bios_backend.h): a refusal
// names a player's image by its display name.

typedef struct NetplayBiosOffer {
  int32_t present;
  int32_t has_openbios;
  int32_t has_retail;
  int32_t votes_openbios;
  uint32_t retail_crc;  // 0 = none
  int32_t votes_retail;
} NetplayBiosOffer;

enum { NETPLAY_BIOS_OPEN = 0, NETPLAY_BIOS_RETAIL = 1, NETPLAY_BIOS_REFUSED = 2 };

typedef struct NetplayBiosSettle {
  int32_t kind;     // NETPLAY_BIOS_*
  uint32_t crc;     // the common retail CRC when kind is 1
  int32_t first;    // players that explain a refusal, -1 when none
  int32_t second;
} NetplayBiosSettle;

NetplayBiosSettle* netplay_bios_settle(NetplayBiosSettle* out, const NetplayBiosOffer* offers, int count);
// "openbios", "scph1001", or "" for any other kind.
const char* netplay_bios_token(int kind);
void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size);
// Eight hex digits between blanks, else 0.
uint32_t netplay_bios_parse_crc(const char* text);
void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size);
void netplay_bios_describe_refusal(const NetplayBiosSettle* res, const NetplayBiosOffer* offers, int count, char* buf,
                                   size_t size);

// The build version (line 7) and game name (line 8) of a LAN join message.
void netplay_lan_join_version(const char* message, char* out, size_t size);
void netplay_lan_join_game(const char* message, char* out, size_t size);
int netplay_lan_version_ok(const char* local, const char* remote);
int netplay_lan_game_ok(const char* local, const char* remote);

int psx_transport_decide(int t, int a, int b, int c, int d, int e, int f);

enum {
  PSX_ICE_HUB_MAP_OK = 0,
  PSX_ICE_HUB_MAP_BAD_ARGS = 1,
  PSX_ICE_HUB_MAP_NO_SLOT = 2,
  PSX_ICE_HUB_MAP_TWICE = 3,
  PSX_ICE_HUB_MAP_UNSERVED = 4,
};
const char* psx_ice_hub_map_error_text(int code);
// Maps each connection (by the seat it holds) to a session slot; every guest
// slot 1..slot_count-1 must be served exactly once. 0, or -1 and the code.
int psx_ice_hub_map_seats(const int32_t* slot_seats, int use_slot_seats, int slot_count, int seats_from_zero,
                          const int32_t* conn_seats, int conn_count, int32_t* out_slots, int32_t* out_error);

#ifdef __cplusplus
}
#endif
