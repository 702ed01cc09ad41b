// Host capability profiles, their PCAP encoding and the common-rule match.
#include "netplay/netplay_host_profile.h"

#include <cstring>

#include "netplay_internal.h"
#include "base/sha256.h"

namespace {

// Describes what a host can run, carries that description between peers and picks the one rule
// they all can use. psx_host_caps_init fills a profile, psx_host_caps_offer adds rules to it, and
// encode and decode move it as bytes. psx_host_match_select then takes the profiles of all seats
// and the rule set, chooses a rule and derives a match digest; psx_host_match_confirm collects
// each seat's digest until psx_host_match_ready reports a full set. The validity checks run again
// at nearly every step, so an invalid profile or rule is refused instead of being carried on.
constexpr uint32_t kPcapMagic = 0x50414350u;  // "PCAP"
// Feature sets below this use bits 0 to 10, which is as far as the family table reaches.
constexpr uint64_t kFeatureLimit = 2048;
// Every peer hashes the same tags first, so a change of either layout
// gives other digests instead of a silent agreement.
constexpr char kMatchTag[] = "tavrun-host-match-digest-v1..";
constexpr char kContentTag[] = "tavrun-host-content-v1..";
// The copies into the hash buffers use these lengths as literals, so a tag of another length must
// not compile.
static_assert(sizeof kMatchTag - 1 == 29, "a 29-byte match tag");
static_assert(sizeof kContentTag - 1 == 24, "a 24-byte content tag");

// The feature bits each CPU family may carry.
constexpr uint64_t kFamilyFeatures[8] = {0, 0x7F, 0x7F, 0x80, 0x80, 0x100, 0x600, 0};


// Accepts 1 to 31 characters from a small alphabet, with zeros in all the bytes after them. The
// zero tail matters because all 32 bytes are encoded and hashed: equal names must be equal bytes.
bool name_valid(const char name[32]) {
  size_t n = 0;
  while (n < 32 && name[n]) {
    const char c = name[n];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
    ++n;
  }
  if (n == 0 || n == 32) return false;
  for (size_t i = n; i < 32; ++i)
    if (name[i]) return false;
  return true;
}

// Clearing the lowest set bit must leave nothing: 4 & 3 is 0, while 6 & 5 leaves 4.
bool single_bit(uint32_t v) { return v && !(v & (v - 1)); }

bool cpu_valid(const PsxHostCpu& c) {
  // The family bound comes first, since the family indexes the feature table here and is a shift
  // count in admits.
  if (c.family > 7 || c.features_known > 1 || c.features >= kFeatureLimit) return false;
  if (!c.features_known && c.features) return false;
  // Family 3 may carry only 0x80, so a feature of 0x01 there is refused.
  return (c.features & ~kFamilyFeatures[c.family]) == 0;
}

// A requirement without features admits a CPU whose features are unknown. Otherwise each needed
// bit must be present: needing 0x30 with only 0x10 leaves 0x20 and fails.
bool admits(const PsxHostRequirement& r, uint32_t backend, const PsxHostCpu& cpu) {
  if (r.backend != backend || !(r.family_mask & (1u << cpu.family))) return false;
  return r.cpu_features == 0 || (cpu.features_known && (r.cpu_features & ~cpu.features) == 0);
}

bool rule_admits(const PsxHostRule& rule, uint32_t backend, const PsxHostCpu& cpu) {
  for (uint32_t i = 0; i < rule.requirement_count; ++i)
    if (admits(rule.requirements[i], backend, cpu)) return true;
  return false;
}

// Names must be unique, so that a lookup by name finds one rule and the tie-break in the selection
// has one winner.
bool set_valid(const PsxHostRuleSet* set) {
  if (!set || !set->rules || set->count < 1 || set->count > PSX_HOST_MAX_RULES) return false;
  for (uint32_t i = 0; i < set->count; ++i) {
    if (!psx_host_rule_valid(&set->rules[i])) return false;
    for (uint32_t j = 0; j < i; ++j)
      if (!std::strncmp(set->rules[i].name, set->rules[j].name, 32)) return false;
  }
  return true;
}

// The seat's entry naming the rule with its version and digest, on a
// backend it offers and the rule admits for its CPU.
bool seat_qualifies(const PsxHostCaps& caps, const PsxHostRule& rule) {
  for (uint32_t i = 0; i < caps.rule_count; ++i) {
    const PsxHostOffer& o = caps.rules[i];
    if (std::strncmp(o.name, rule.name, 32) || o.version != rule.version || std::memcmp(o.digest, rule.digest, 32))
      continue;
    // The backend is the seat's own choice, so seats may qualify for the same rule on different
    // backends.
    if ((o.backend & caps.offered_backends) && rule_admits(rule, o.backend, caps.cpu)) return true;
  }
  return false;
}

void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get64(const uint8_t* p) {
  return static_cast<uint64_t>(netplay_get32(p)) | static_cast<uint64_t>(netplay_get32(p + 4)) << 32;
}

// Takes both letter cases, so the case of a content hash does not change the identity made from
// it.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" {

// Leaves family 2 with unknown features, which only requirements without CPU features can admit.
void psx_host_cpu_unknown(PsxHostCpu* cpu) {
  if (!cpu) return;
  cpu->family = 2;
  cpu->features_known = 0;
  cpu->features = 0;
}

void psx_host_cpu_detect_sdl3(PsxHostCpu* cpu) {
  if (!cpu) return;
  psx_host_cpu_unknown(cpu);
  cpu->features_known = 1;
#if defined(__x86_64__) || defined(__i386__)
  // The support queries read data that this call fills in.
  __builtin_cpu_init();
  const bool has[7] = {
      __builtin_cpu_supports("sse2") != 0,   __builtin_cpu_supports("sse3") != 0,
      __builtin_cpu_supports("sse4.1") != 0, __builtin_cpu_supports("sse4.2") != 0,
      __builtin_cpu_supports("avx") != 0,    __builtin_cpu_supports("avx2") != 0,
      __builtin_cpu_supports("avx512f") != 0};
  // The position in the array is the feature's bit number, which peers exchange and rules test, so
  // the order must stay. A CPU with all but the last gives 0x3F.
  for (int b = 0; b < 7; ++b)
    if (has[b]) cpu->features |= 1ull << b;
#endif
}

uint32_t psx_host_compiled_backend(void) { return 2; }

// Checks a profile by itself, without a rule set. Backends form a mask of bits 1 and 2, the
// offered ones must be among them, and a profile with no rules yet is valid.
int psx_host_caps_valid(const PsxHostCaps* caps) {
  if (!caps || !cpu_valid(caps->cpu)) return 0;
  if (caps->backends < 1 || caps->backends > 3 || (caps->offered_backends & ~caps->backends)) return 0;
  if (caps->rule_count > PSX_HOST_MAX_RULES || netplay_all_zero(caps->identity, 32)) return 0;
  for (uint32_t i = 0; i < caps->rule_count; ++i) {
    const PsxHostOffer& o = caps->rules[i];
    if (!name_valid(o.name) || !o.version || !single_bit(o.backend) || !(o.backend & caps->offered_backends) ||
        netplay_all_zero(o.digest, 32))
      return 0;
    for (uint32_t j = 0; j < i; ++j)
      if (!std::strncmp(o.name, caps->rules[j].name, 32)) return 0;
  }
  return 1;
}

int psx_host_rule_valid(const PsxHostRule* r) {
  if (!r || !name_valid(r->name) || !r->version || r->flags > 7) return 0;
  if (r->requirement_count < 1 || r->requirement_count > PSX_HOST_MAX_REQUIREMENTS || netplay_all_zero(r->digest, 32)) return 0;
  for (uint32_t i = 0; i < r->requirement_count; ++i) {
    const PsxHostRequirement& q = r->requirements[i];
    if ((q.backend != 1 && q.backend != 2) || q.family_mask < 1 || q.family_mask > 255) return 0;
    // A rule with flag 1 may not depend on CPU features.
    if (q.cpu_features >= kFeatureLimit || ((r->flags & 1u) && q.cpu_features)) return 0;
    // One requirement per backend, so with two backends a valid rule has at most two.
    for (uint32_t j = 0; j < i; ++j)
      if (r->requirements[j].backend == q.backend) return 0;
  }
  return 1;
}

int psx_host_caps_init(PsxHostCaps* caps, const PsxHostCpu* cpu, uint32_t backends, uint32_t offered_backends,
                       const uint8_t identity[32]) {
  if (!caps) return 0;
  // Cleared before the inputs are read, so neither cpu nor identity may point into caps. A failure
  // leaves the profile all zero.
  std::memset(caps, 0, sizeof *caps);
  if (!cpu || !identity) return 0;
  caps->cpu = *cpu;
  caps->backends = backends;
  caps->offered_backends = offered_backends;
  std::memcpy(caps->identity, identity, 32);
  if (psx_host_caps_valid(caps)) return 1;
  std::memset(caps, 0, sizeof *caps);
  return 0;
}

// Appends the rule only if the profile's CPU meets its requirement for this backend. A backend of
// 3 may pass the mask test but matches no requirement, as those name a single one. A refused offer
// leaves the profile unchanged.
int psx_host_caps_offer(PsxHostCaps* caps, const PsxHostRule* rule, uint32_t backend) {
  if (!psx_host_caps_valid(caps) || !psx_host_rule_valid(rule) || !(backend & caps->offered_backends)) return 0;
  bool found = false;
  for (uint32_t i = 0; i < rule->requirement_count && !found; ++i)
    found = admits(rule->requirements[i], backend, caps->cpu);
  if (!found || caps->rule_count >= PSX_HOST_MAX_RULES) return 0;
  for (uint32_t i = 0; i < caps->rule_count; ++i)
    if (!std::strncmp(caps->rules[i].name, rule->name, 32)) return 0;
  PsxHostOffer& o = caps->rules[caps->rule_count];
  std::memcpy(o.name, rule->name, 32);
  o.version = rule->version;
  o.backend = backend;
  std::memcpy(o.digest, rule->digest, 32);
  ++caps->rule_count;
  return 1;
}

// Goes beyond psx_host_caps_valid: each offer must name a rule of the set with the same version
// and digest, and the rule must admit this CPU. A profile without offers passes.
int psx_host_caps_validate(const PsxHostCaps* caps, const PsxHostRuleSet* set) {
  if (!psx_host_caps_valid(caps) || !set_valid(set)) return 0;
  for (uint32_t i = 0; i < caps->rule_count; ++i) {
    const PsxHostOffer& o = caps->rules[i];
    const PsxHostRule* rule = nullptr;
    for (uint32_t k = 0; k < set->count && !rule; ++k)
      if (!std::strncmp(set->rules[k].name, o.name, 32)) rule = &set->rules[k];
    if (!rule || rule->version != o.version || std::memcmp(rule->digest, o.digest, 32)) return 0;
    if (!(o.backend & caps->offered_backends) || !rule_admits(*rule, o.backend, caps->cpu)) return 0;
  }
  return 1;
}

size_t psx_host_caps_encode(const PsxHostCaps* caps, uint8_t* out, size_t capacity) {
  if (!psx_host_caps_valid(caps)) return 0;
  const size_t size = PSX_HOST_PCAP_HEADER + PSX_HOST_PCAP_RULE * caps->rule_count;
  // A null buffer asks for the size only; a buffer that is too small gets nothing written and
  // returns 0.
  if (!out) return size;
  if (capacity < size) return 0;
  std::memset(out, 0, size);
  netplay_put32(out, kPcapMagic);
  out[4] = 1;
  out[5] = static_cast<uint8_t>(caps->cpu.family);
  out[6] = static_cast<uint8_t>(caps->cpu.features_known);
  out[7] = static_cast<uint8_t>(caps->rule_count);
  put64(out + 8, caps->cpu.features);
  netplay_put32(out + 16, caps->backends);
  netplay_put32(out + 20, caps->offered_backends);
  std::memcpy(out + 24, caps->identity, 32);
  for (uint32_t i = 0; i < caps->rule_count; ++i) {
    uint8_t* r = out + PSX_HOST_PCAP_HEADER + PSX_HOST_PCAP_RULE * i;
    std::memcpy(r, caps->rules[i].name, 32);
    netplay_put32(r + 32, caps->rules[i].version);
    netplay_put32(r + 36, caps->rules[i].backend);
    std::memcpy(r + 40, caps->rules[i].digest, 32);
  }
  return size;
}

int psx_host_caps_decode(PsxHostCaps* out, const uint8_t* blob, size_t length) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  if (!blob || length < PSX_HOST_PCAP_HEADER || length > PSX_HOST_PCAP_MAX) return 0;
  if (netplay_get32(blob) != kPcapMagic || blob[4] != 1 || blob[7] > PSX_HOST_MAX_RULES) return 0;
  // The length must fit the rule count exactly, so neither a cut-off blob nor one with trailing
  // bytes is read.
  if (length != PSX_HOST_PCAP_HEADER + PSX_HOST_PCAP_RULE * static_cast<size_t>(blob[7])) return 0;
  // Built aside and copied at the end, so a refused blob leaves out zeroed rather than half
  // filled.
  PsxHostCaps c{};
  c.cpu.family = blob[5];
  c.cpu.features_known = blob[6];
  c.rule_count = blob[7];
  c.cpu.features = get64(blob + 8);
  c.backends = netplay_get32(blob + 16);
  c.offered_backends = netplay_get32(blob + 20);
  std::memcpy(c.identity, blob + 24, 32);
  for (uint32_t i = 0; i < c.rule_count; ++i) {
    const uint8_t* r = blob + PSX_HOST_PCAP_HEADER + PSX_HOST_PCAP_RULE * i;
    std::memcpy(c.rules[i].name, r, 32);
    c.rules[i].version = netplay_get32(r + 32);
    c.rules[i].backend = netplay_get32(r + 36);
    std::memcpy(c.rules[i].digest, r + 40, 32);
  }
  if (!psx_host_caps_valid(&c)) return 0;
  *out = c;
  return 1;
}

void psx_host_match_init(PsxHostMatch* match) {
  if (match) std::memset(match, 0, sizeof *match);
}

// Returns 1 when selected, 0 for bad input or a failed hash, -1 without a common rule, -2 when
// identities differ and -3 when the match was already used. The match is written only on success.
int psx_host_match_select(PsxHostMatch* match, const PsxHostCaps* seats, uint32_t count, const PsxHostRuleSet* set,
                          const uint8_t nonce[32]) {
  if (!match) return 0;
  if (match->selected || match->failed) return -3;
  if (count < 2 || count > 9 || !seats || !nonce || netplay_all_zero(nonce, 32) || !set_valid(set)) return 0;
  for (uint32_t s = 0; s < count; ++s)
    if (!psx_host_caps_valid(&seats[s])) return 0;
  for (uint32_t s = 1; s < count; ++s)
    if (std::memcmp(seats[s].identity, seats[0].identity, 32)) return -2;
  const PsxHostRule* best = nullptr;
  for (uint32_t k = 0; k < set->count; ++k) {
    const PsxHostRule& rule = set->rules[k];
    bool everyone = true;
    for (uint32_t s = 0; s < count && everyone; ++s) everyone = seat_qualifies(seats[s], rule);
    if (!everyone) continue;
    // Highest priority wins and a tie goes to the lower name, so the result does not depend on the
    // order of the set. Of "b" and "a" at priority 5, "a" is taken.
    if (!best || rule.priority > best->priority ||
        (rule.priority == best->priority && std::strncmp(rule.name, best->name, 32) < 0))
      best = &rule;
  }
  if (!best) return -1;
  // The parts fill all 169 bytes: tag, nonce, identity, name, the three words for version, flags
  // and seat count, and the rule digest.
  uint8_t b[29 + 32 + 32 + 32 + 12 + 32];
  uint8_t* p = b;
  std::memcpy(p, kMatchTag, 29), p += 29;
  std::memcpy(p, nonce, 32), p += 32;
  std::memcpy(p, seats[0].identity, 32), p += 32;
  std::memcpy(p, best->name, 32), p += 32;
  netplay_put32(p, best->version), netplay_put32(p + 4, best->flags), netplay_put32(p + 8, count), p += 12;
  std::memcpy(p, best->digest, 32);
  uint8_t digest[32];
  if (!psx_sha256_compute(b, sizeof b, digest)) return 0;
  std::memcpy(match->name, best->name, 32);
  match->version = best->version;
  match->flags = best->flags;
  std::memcpy(match->rule_digest, best->digest, 32);
  std::memcpy(match->match_digest, digest, 32);
  match->selected = 1;
  match->seats = count;
  return 1;
}

int psx_host_match_confirm(PsxHostMatch* match, uint32_t index, const uint8_t digest[32]) {
  if (!match || !match->selected || match->failed || match->seats < 2 || match->seats > 9 || index >= match->seats ||
      !digest)
    return 0;
  // A wrong digest fails the match for good, while a bad index or a null digest only returns 0.
  if (std::memcmp(digest, match->match_digest, 32)) {
    match->failed = 1;
    return 0;
  }
  match->confirmed |= 1u << index;
  return 1;
}

int psx_host_match_ready(const PsxHostMatch* match) {
  // For 3 seats the full mask is (1 << 3) - 1 = 7.
  return match && match->selected && !match->failed && match->seats >= 2 && match->seats <= 9 &&
                 match->confirmed == (1u << match->seats) - 1u
             ? 1
             : 0;
}

int psx_host_required_content_identity(const char* content_hex, const uint8_t artifact_digest[32], char out[65]) {
  if (!out) return 0;
  // Emptied first, so after a failure the caller holds an empty string.
  out[0] = '\0';
  if (!content_hex || std::strlen(content_hex) != 64 || !artifact_digest || netplay_all_zero(artifact_digest, 32)) return 0;
  uint8_t b[24 + 32 + 32];
  std::memcpy(b, kContentTag, 24);
  for (int i = 0; i < 32; ++i) {
    const int hi = hex_digit(content_hex[2 * i]), lo = hex_digit(content_hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return 0;
    // "a7" gives 10 and 7, packed as 0xA7.
    b[24 + i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  std::memcpy(b + 56, artifact_digest, 32);
  uint8_t d[32];
  if (!psx_sha256_compute(b, sizeof b, d)) return 0;
  psx_sha256_hex(d, out);
  return 1;
}

}  // extern "C"
