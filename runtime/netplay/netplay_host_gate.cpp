// The host-profile gate. Each seat's transfer image is "PHC2", its 16-byte
// transport id and its profile in PCAP encoding, sent round-robin in
// 12-byte PHC1 chunks; once a match is selected the four 8-byte quarters of
// the seat's match digest follow in PHS1 packets with its confirmed mask.
// A failed gate sends PHE1 packets with its state.
#include "netplay/netplay_host_gate.h"

#include <algorithm>
#include <cstring>

#include "netplay_internal.h"
#include "base/sha256.h"

namespace {

// Makes the seats of a match agree on one host rule by trading profiles, then digests. After
// either init, np_host_gate_packet yields what to send and np_host_gate_note takes what arrives.
// Chunks fill a transfer per seat, check_transfer turns a whole one into a profile, and update
// selects the match once the last profile is in, then checks the peers' digests. They share one
// NpHostGate, whose state stays zero until the first failure, which ends all progress. Deferred
// messages wait in a ring until the gate is ready.
constexpr uint32_t kPhc1 = 0x50484331u;
constexpr uint32_t kPhs1 = 0x50485331u;
constexpr uint32_t kPhe1 = 0x50484531u;
// Words are written low byte first, so this magic and kPcap lie in memory in reading order, while
// the three packet magics above lie reversed, the first as 1CHP.
constexpr uint32_t kPhc2 = 0x32434850u;  // "PHC2"
constexpr uint32_t kPcap = 0x50414350u;  // "PCAP"
constexpr uint32_t kImageHeader = 20;    // magic and transport id
constexpr char kNonceTag[] = "tavrun-host-gate-nonce-1";
static_assert(sizeof kNonceTag - 1 == 24, "a 24-byte nonce tag");

const char* const kStateNames[] = {
    "host_profile_agreement",
    "host_profile_invalid",
    "host_profile_conflict",
    "host_profile_no_common",
    "host_profile_artifact_mismatch",
    "host_profile_confirmation_mismatch",
    "host_profile_remote_rejected",
    "host_profile_missing_peer_timeout",
    "host_profile_startup_missing",
    "host_profile_spectator_unsupported",
    "host_profile_deferred_overflow",
};
// A state indexes the table directly, so a new state needs its name at the same position.
static_assert(sizeof kStateNames / sizeof kStateNames[0] == NP_HOST_GATE_DEFERRED_OVERFLOW + 1, "one name per state");



int seat_count(uint32_t mask) { return __builtin_popcount(mask); }
// A seat's index in the match: the seats of the mask below it.
uint32_t seat_index(uint32_t mask, uint32_t seat) {
  // With mask 0b1011 (seats 0, 1 and 3), seat 3 keeps the bits 0b0011 below it and gets index 2.
  return static_cast<uint32_t>(seat_count(mask & ((1u << seat) - 1u)));
}

bool set_valid_for(const PsxHostCaps* own, const PsxHostRuleSet* set) {
  return own && set && psx_host_caps_validate(own, set) && own->rule_count >= 1;
}

// Keeps the first cause: a later failure does not replace the state that goes out to the peers.
void fail(NpHostGate* g, uint32_t state) {
  if (!g->state) g->state = state;
}

void store_rules(NpHostGate* g, const PsxHostRuleSet* set) {
  std::memcpy(g->rules, set->rules, sizeof(PsxHostRule) * set->count);
  g->rule_count = set->count;
}

// Runs after each stored chunk or digest quarter. It selects the match once, when the last profile
// is in, and then confirms seats as their digests complete; quarters that came before the
// selection wait in the transfer until then.
void update(NpHostGate* g) {
  if (g->state || g->profiles_in != g->seat_mask) return;
  if (!g->match.selected) {
    // Packed in ascending seat order, the same order seat_index counts in, so a confirmation lands
    // on the right entry of the match.
    PsxHostCaps seats[NP_HOST_GATE_SEATS];
    uint32_t n = 0;
    for (uint32_t s = 0; s < NP_HOST_GATE_SEATS; ++s)
      if (g->seat_mask & (1u << s)) seats[n++] = g->seat_caps[s];
    // Valid rules have a non-empty name and init zeroed the rest, so the first empty name ends the
    // list.
    uint32_t rules = 0;
    while (rules < 8 && g->rules[rules].name[0]) ++rules;
    // Binds the selection to this session: tag, shared nonce, seat mask, then 17 bytes per seat,
    // its number and transport id. Two seats hash 60 + 34 = 94 bytes. Peers that saw another mask
    // or id get another match digest.
    uint8_t b[24 + 32 + 4 + NP_HOST_GATE_SEATS * 17];
    size_t len = 0;
    std::memcpy(b, kNonceTag, 24), len = 24;
    std::memcpy(b + len, g->nonce, 32), len += 32;
    netplay_put32(b + len, g->seat_mask), len += 4;
    for (uint32_t s = 0; s < NP_HOST_GATE_SEATS; ++s)
      if (g->seat_mask & (1u << s)) {
        b[len++] = static_cast<uint8_t>(s);
        std::memcpy(b + len, g->transfer[s].image + 4, 16), len += 16;
      }
    uint8_t nonce[32];
    if (!psx_sha256_compute(b, len, nonce)) return fail(g, NP_HOST_GATE_INVALID);
    const PsxHostRuleSet set{g->rules, rules};
    const int r = psx_host_match_select(&g->match, seats, n, &set, nonce);
    if (r == -1) return fail(g, NP_HOST_GATE_NO_COMMON);
    if (r == -2) return fail(g, NP_HOST_GATE_ARTIFACT_MISMATCH);
    // Bad input (0) and a match that was already used (-3) both end here.
    if (r != 1) return fail(g, NP_HOST_GATE_INVALID);
    // An observer has no seat to confirm with. It can follow only if its own profile offers the
    // very rule selected and the rule carries flag 4.
    if (g->observer) {
      bool offered = false;
      for (uint32_t i = 0; i < g->own_caps.rule_count && !offered; ++i) {
        const PsxHostOffer& o = g->own_caps.rules[i];
        offered = !std::strncmp(o.name, g->match.name, 32) && o.version == g->match.version &&
                  !std::memcmp(o.digest, g->match.rule_digest, 32);
      }
      if (!offered || !(g->match.flags & 4u)) return fail(g, NP_HOST_GATE_NO_COMMON);
    } else {
      // The match counts confirmations by packed index, while the gate's own confirmed mask, sent
      // to the peers, uses raw seat numbers.
      psx_host_match_confirm(&g->match, seat_index(g->seat_mask, g->local_seat), g->match.match_digest);
      g->confirmed |= 1u << g->local_seat;
    }
  }
  for (uint32_t s = 0; s < NP_HOST_GATE_SEATS; ++s) {
    const uint32_t bit = 1u << s;
    // A digest is compared only when all four quarters are in, and only once per seat.
    if (!(g->seat_mask & bit) || s == g->local_seat || (g->confirmed & bit) || g->transfer[s].quarters_in != 0xF)
      continue;
    uint8_t digest[32];
    std::memcpy(digest, g->transfer[s].quarters, 32);
    if (!psx_host_match_confirm(&g->match, seat_index(g->seat_mask, s), digest))
      return fail(g, NP_HOST_GATE_CONFIRMATION_MISMATCH);
    g->confirmed |= bit;
  }
}

// A chunk's transfer after chunks 0..2 are in: the header it claims, and
// once every chunk is in, the profile it carries.
void check_transfer(NpHostGate* g, uint32_t seat) {
  NpHostGateTransfer& t = g->transfer[seat];
  if ((t.chunks_in & 7u) != 7u) return;
  const uint8_t* im = t.image;
  // The rule count is bounded here, before the length and the chunk count are derived from it and
  // used as shifts.
  if (netplay_get32(im) != kPhc2 || netplay_all_zero(im + 4, 16) || netplay_get32(im + kImageHeader) != kPcap || im[kImageHeader + 4] != 1 ||
      im[kImageHeader + 7] > PSX_HOST_MAX_RULES)
    return fail(g, NP_HOST_GATE_INVALID);
  const uint32_t n = im[kImageHeader + 7];
  t.length = kImageHeader + PSX_HOST_PCAP_HEADER + PSX_HOST_PCAP_RULE * n;
  // Rounds up: an image of 148 bytes takes 13 chunks, whose 156 bytes leave 8 of padding.
  t.chunk_count = (t.length + NP_HOST_GATE_CHUNK - 1) / NP_HOST_GATE_CHUNK;
  // A bit left after the shift is a chunk past the end the header claims.
  if (t.chunks_in >> t.chunk_count) return fail(g, NP_HOST_GATE_INVALID);
  const uint64_t all = (1ull << t.chunk_count) - 1u;
  if (t.chunks_in != all || (g->profiles_in & (1u << seat))) return;
  // The padding must be zero, so a profile has only one accepted image.
  if (!netplay_all_zero(im + t.length, t.chunk_count * NP_HOST_GATE_CHUNK - t.length)) return fail(g, NP_HOST_GATE_INVALID);
  PsxHostCaps caps;
  if (!psx_host_caps_decode(&caps, im + kImageHeader, t.length - kImageHeader)) return fail(g, NP_HOST_GATE_INVALID);
  // Names must rise strictly, the order np_host_gate_init sorts its own profile into before
  // sending.
  for (uint32_t i = 1; i < caps.rule_count; ++i)
    if (std::strncmp(caps.rules[i - 1].name, caps.rules[i].name, 32) >= 0) return fail(g, NP_HOST_GATE_INVALID);
  const PsxHostCaps& ours = g->observer ? g->own_caps : g->seat_caps[g->local_seat];
  if (std::memcmp(caps.identity, ours.identity, 32)) return fail(g, NP_HOST_GATE_ARTIFACT_MISMATCH);
  g->seat_caps[seat] = caps;
  g->profiles_in |= 1u << seat;
}

}  // namespace

extern "C" {

// Returns 1 with the own image ready to send. On bad arguments the gate is left inactive with the
// invalid state, and a null gate just gives 0.
int np_host_gate_init(NpHostGate* gate, const PsxHostCaps* own, const PsxHostRuleSet* set, uint32_t seat_mask,
                      uint32_t local_seat, const uint8_t nonce[32], const uint8_t transport_id[16]) {
  if (!gate) return 0;
  std::memset(gate, 0, sizeof *gate);
  // The seat range is tested before the seat is used as a shift; a mask below 512 allows seats 0
  // to 8.
  if (local_seat > 8 || seat_mask >= 512 || !(seat_mask & (1u << local_seat)) || seat_count(seat_mask) < 2 ||
      !nonce || netplay_all_zero(nonce, 32) || !transport_id || netplay_all_zero(transport_id, 16) || !set_valid_for(own, set)) {
    gate->state = NP_HOST_GATE_INVALID;
    return 0;
  }
  gate->seat_mask = seat_mask;
  gate->local_seat = local_seat;
  // The own profile counts as received, so update waits only for the other seats.
  gate->profiles_in = 1u << local_seat;
  gate->active = 1;
  std::memcpy(gate->nonce, nonce, 32);
  store_rules(gate, set);
  PsxHostCaps& mine = gate->seat_caps[local_seat];
  mine = *own;
  std::sort(mine.rules, mine.rules + mine.rule_count,
            [](const PsxHostOffer& a, const PsxHostOffer& b) { return std::strncmp(a.name, b.name, 32) < 0; });
  NpHostGateTransfer& t = gate->transfer[local_seat];
  netplay_put32(t.image, kPhc2);
  std::memcpy(t.image + 4, transport_id, 16);
  const size_t pcap = psx_host_caps_encode(&mine, t.image + kImageHeader, sizeof t.image - kImageHeader);
  t.length = static_cast<uint32_t>(kImageHeader + pcap);
  t.chunk_count = (t.length + NP_HOST_GATE_CHUNK - 1) / NP_HOST_GATE_CHUNK;
  t.chunks_in = (1ull << t.chunk_count) - 1u;
  return 1;
}

// Sets up a gate that listens only: it takes no transport id, builds no image, and waits for the
// profiles of all the seats in the mask.
int np_host_gate_observer_init(NpHostGate* gate, const PsxHostCaps* own, const PsxHostRuleSet* set,
                               uint32_t seat_mask, const uint8_t nonce[32]) {
  if (!gate) return 0;
  std::memset(gate, 0, sizeof *gate);
  if (!nonce || netplay_all_zero(nonce, 32) || !set_valid_for(own, set) || seat_mask >= 512 || seat_count(seat_mask) < 2) {
    gate->state = NP_HOST_GATE_INVALID;
    return 0;
  }
  gate->seat_mask = seat_mask;
  gate->active = 1;
  gate->observer = 1;
  gate->local_seat = NP_HOST_GATE_OBSERVER_SEAT;
  gate->own_caps = *own;
  std::memcpy(gate->nonce, nonce, 32);
  store_rules(gate, set);
  return 1;
}

int np_host_gate_packet(NpHostGate* gate, NpHostGatePacket* out) {
  if (!gate || !gate->active || !out || gate->observer) return 0;
  std::memset(out->bytes, 0, sizeof out->bytes);
  uint8_t* b = out->bytes;
  b[16] = static_cast<uint8_t>(gate->local_seat);
  if (gate->state) {
    netplay_put32(b, kPhe1);
    netplay_put32(b + 4, gate->state);
    return 1;
  }
  const NpHostGateTransfer& t = gate->transfer[gate->local_seat];
  // Chunks keep going out after the selection, as a peer may still lack some. With 13 chunks and a
  // selected match the cycle is 17, so counter 30 gives slot 13, the first digest quarter.
  const uint32_t cycle = t.chunk_count + (gate->match.selected ? 4u : 0u);
  const uint32_t k = gate->send_counter++ % cycle;
  if (k < t.chunk_count) {
    netplay_put32(b, kPhc1);
    std::memcpy(b + 4, t.image + NP_HOST_GATE_CHUNK * k, NP_HOST_GATE_CHUNK);
    b[17] = static_cast<uint8_t>(k);
  } else {
    const uint32_t q = k - t.chunk_count;
    netplay_put32(b, kPhs1);
    std::memcpy(b + 4, gate->match.match_digest + 8 * q, 8);
    netplay_put32(b + 12, gate->confirmed);
    b[17] = static_cast<uint8_t>(q);
  }
  return 1;
}

// Returns 1 when the packet belongs to the gate, even if it is ignored or fails the gate, and 0
// when the caller should look at it elsewhere.
int np_host_gate_note(NpHostGate* gate, const NpHostGatePacket* packet, uint32_t sender_seat) {
  if (!gate || !gate->active || !packet) return 0;
  const uint8_t* b = packet->bytes;
  const uint32_t magic = netplay_get32(b);
  if (magic != kPhc1 && magic != kPhs1 && magic != kPhe1) return 0;
  if (gate->state) return 1;
  // The seat the caller knows the sender by must match the one in the packet; the range check also
  // guards the shift and the transfer index below.
  if (sender_seat > 8 || sender_seat != b[16]) {
    fail(gate, NP_HOST_GATE_INVALID);
    return 1;
  }
  if (sender_seat == gate->local_seat || !(gate->seat_mask & (1u << sender_seat))) return 1;
  NpHostGateTransfer& t = gate->transfer[sender_seat];
  if (magic == kPhe1) {
    fail(gate, NP_HOST_GATE_REMOTE_REJECTED);
    return 1;
  }
  if (magic == kPhs1) {
    const uint32_t q = b[17];
    const uint32_t mask = netplay_get32(b + 12);
    if (q > 3 || (mask & ~gate->seat_mask)) {
      fail(gate, NP_HOST_GATE_INVALID);
      return 1;
    }
    // Repeats are normal because the sender cycles; only a repeat with other bytes is a conflict.
    if (t.quarters_in & (1u << q)) {
      if (std::memcmp(t.quarters[q], b + 4, 8)) {
        fail(gate, NP_HOST_GATE_CONFLICT);
        return 1;
      }
    } else {
      std::memcpy(t.quarters[q], b + 4, 8);
      t.quarters_in |= 1u << q;
    }
    // A full mask says this peer has confirmed every seat. The bit stays set, and
    // np_host_gate_ready waits for it from each peer.
    if ((mask & gate->seat_mask) == gate->seat_mask) gate->peers_complete |= 1u << sender_seat;
    update(gate);
    return 1;
  }
  const uint32_t index = b[17];
  // Checked before the index is used to address the image and to shift the chunk mask.
  if (index >= NP_HOST_GATE_MAX_CHUNKS) {
    fail(gate, NP_HOST_GATE_INVALID);
    return 1;
  }
  uint8_t* chunk = t.image + NP_HOST_GATE_CHUNK * index;
  if (t.chunks_in & (1ull << index)) {
    if (std::memcmp(chunk, b + 4, NP_HOST_GATE_CHUNK)) {
      fail(gate, NP_HOST_GATE_CONFLICT);
      return 1;
    }
  } else {
    std::memcpy(chunk, b + 4, NP_HOST_GATE_CHUNK);
    t.chunks_in |= 1ull << index;
  }
  check_transfer(gate, sender_seat);
  update(gate);
  return 1;
}

// Agreement needs both sides: the local match has all its confirmations, and each other seat has
// reported a full mask. An inactive gate without a failure counts as ready.
int np_host_gate_ready(const NpHostGate* gate) {
  if (!gate || gate->state) return 0;
  if (!gate->active) return 1;
  const uint32_t others = gate->seat_mask & ~(gate->observer ? 0u : 1u << gate->local_seat);
  return psx_host_match_ready(&gate->match) && (gate->peers_complete & others) == others ? 1 : 0;
}

void np_host_gate_deadline(NpHostGate* gate, uint32_t now_ms) {
  if (!gate || !gate->active || gate->state || np_host_gate_ready(gate)) return;
  if (!gate->deadline_armed) {
    gate->deadline_armed = 1;
    gate->deadline_start = now_ms;
    return;
  }
  const uint32_t limit = gate->observer ? NP_HOST_GATE_OBSERVER_DEADLINE_MS : NP_HOST_GATE_DEADLINE_MS;
  // The first call while waiting starts the clock. The unsigned difference survives a wrap: from
  // 0xFFFFFF00 to 0x100 is 512 ms.
  if (now_ms - gate->deadline_start >= limit) gate->state = NP_HOST_GATE_MISSING_PEER_TIMEOUT;
}

const char* np_host_gate_error(const NpHostGate* gate) {
  if (!gate || gate->state > NP_HOST_GATE_DEFERRED_OVERFLOW) return kStateNames[NP_HOST_GATE_INVALID];
  return kStateNames[gate->state];
}

int np_host_gate_defer(NpHostGate* gate, const NpHostGateDeferred* message) {
  if (!gate || gate->state || !message) return 0;
  const uint32_t seat = netplay_get32(message->bytes + 20);
  if (seat > 8 || !(gate->seat_mask & (1u << seat)) || message->bytes[17] > 6) {
    gate->state = NP_HOST_GATE_INVALID;
    return 0;
  }
  // A full ring fails the gate rather than dropping a message silently.
  if (gate->deferred_count >= NP_HOST_GATE_DEFERRED) {
    gate->state = NP_HOST_GATE_DEFERRED_OVERFLOW;
    return 0;
  }
  gate->deferred[(gate->deferred_head + gate->deferred_count) % NP_HOST_GATE_DEFERRED] = *message;
  ++gate->deferred_count;
  return 1;
}

// Hands messages back oldest first, and only once the gate is ready; a failed gate releases none.
int np_host_gate_take_deferred(NpHostGate* gate, NpHostGateDeferred* out) {
  if (!gate || !out || gate->state) return 0;
  if (gate->active && !np_host_gate_ready(gate)) return 0;
  if (gate->deferred_count == 0) return 0;
  *out = gate->deferred[gate->deferred_head];
  gate->deferred_head = (gate->deferred_head + 1) % NP_HOST_GATE_DEFERRED;
  --gate->deferred_count;
  return 1;
}

}  // extern "C"
