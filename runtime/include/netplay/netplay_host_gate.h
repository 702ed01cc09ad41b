// The host-profile gate: holds a session at its start until every seat has
// sent its host capability profile (in 12-byte chunks), the seats agree on
// one common host rule and all confirm the same match digest. It is
// transport-neutral: the session layer asks it for the next 20-byte packet,
// hands it every gate packet received with the seat it came from, gives it
// the time for its deadline, and parks early peer messages in it. A failure
// is one of the named states and never changes again. Fixed size, no
// allocation.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "netplay/netplay_host_profile.h"
#ifdef __cplusplus
extern "C" {
#endif

enum {
  NP_HOST_GATE_SEATS = 9,
  NP_HOST_GATE_OBSERVER_SEAT = 9,
  NP_HOST_GATE_CHUNK = 12,
  NP_HOST_GATE_MAX_CHUNKS = 55,
  NP_HOST_GATE_IMAGE_ROOM = 660,
  NP_HOST_GATE_DEFERRED = 64,
  NP_HOST_GATE_DEADLINE_MS = 15000,
  NP_HOST_GATE_OBSERVER_DEADLINE_MS = 30000,
};

enum {
  NP_HOST_GATE_OK = 0,
  NP_HOST_GATE_INVALID = 1,
  NP_HOST_GATE_CONFLICT = 2,
  NP_HOST_GATE_NO_COMMON = 3,
  NP_HOST_GATE_ARTIFACT_MISMATCH = 4,
  NP_HOST_GATE_CONFIRMATION_MISMATCH = 5,
  NP_HOST_GATE_REMOTE_REJECTED = 6,
  NP_HOST_GATE_MISSING_PEER_TIMEOUT = 7,
  NP_HOST_GATE_STARTUP_MISSING = 8,
  NP_HOST_GATE_SPECTATOR_UNSUPPORTED = 9,
  NP_HOST_GATE_DEFERRED_OVERFLOW = 10,
};

typedef struct NpHostGatePacket {
  uint8_t bytes[20];
} NpHostGatePacket;

typedef struct NpHostGateDeferred {
  uint8_t bytes[24];  // byte 17: message kind (0..6); u32 at 20: sender seat
} NpHostGateDeferred;

typedef struct NpHostGateTransfer {
  uint8_t image[NP_HOST_GATE_IMAGE_ROOM];
  uint8_t quarters[4][8];
  uint64_t chunks_in;
  uint32_t length;
  uint32_t chunk_count;
  uint32_t quarters_in;
} NpHostGateTransfer;

typedef struct NpHostGate {
  uint32_t active;
  uint32_t state;
  uint32_t local_seat;
  uint32_t seat_mask;
  uint32_t profiles_in;
  uint32_t confirmed;
  uint32_t peers_complete;
  uint32_t send_counter;
  uint32_t observer;
  PsxHostCaps own_caps;
  uint32_t deadline_armed;
  uint32_t deadline_start;
  uint8_t nonce[32];
  PsxHostRule rules[8];
  uint32_t rule_count;
  PsxHostCaps seat_caps[NP_HOST_GATE_SEATS];
  NpHostGateTransfer transfer[NP_HOST_GATE_SEATS];
  PsxHostMatch match;
  NpHostGateDeferred deferred[NP_HOST_GATE_DEFERRED];
  uint32_t deferred_head;
  uint32_t deferred_count;
} NpHostGate;

int np_host_gate_init(NpHostGate* gate, const PsxHostCaps* own, const PsxHostRuleSet* set, uint32_t seat_mask,
                      uint32_t local_seat, const uint8_t nonce[32], const uint8_t transport_id[16]);
int np_host_gate_observer_init(NpHostGate* gate, const PsxHostCaps* own, const PsxHostRuleSet* set,
                               uint32_t seat_mask, const uint8_t nonce[32]);
int np_host_gate_packet(NpHostGate* gate, NpHostGatePacket* out);
int np_host_gate_note(NpHostGate* gate, const NpHostGatePacket* packet, uint32_t sender_seat);
int np_host_gate_ready(const NpHostGate* gate);
void np_host_gate_deadline(NpHostGate* gate, uint32_t now_ms);
const char* np_host_gate_error(const NpHostGate* gate);
int np_host_gate_defer(NpHostGate* gate, const NpHostGateDeferred* message);
int np_host_gate_take_deferred(NpHostGate* gate, NpHostGateDeferred* out);

#ifdef __cplusplus
}
#endif
