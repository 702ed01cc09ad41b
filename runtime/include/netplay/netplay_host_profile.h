// Host capability profiles: each seat of a match says which host rules it
// can run (a named, versioned, digested rule and the backends, CPU families
// and features it needs); every seat picks the same common rule from the
// exchanged profiles, derives a match digest and confirms it. The records,
// their validation, the "PCAP" byte encoding, the choice and the
// confirmation bookkeeping. The exchange is the gate (netplay_host_gate.h).
#pragma once
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

enum {
  PSX_HOST_MAX_RULES = 8,
  PSX_HOST_MAX_REQUIREMENTS = 4,
  PSX_HOST_NAME_SIZE = 32,
  PSX_HOST_PCAP_HEADER = 56,
  PSX_HOST_PCAP_RULE = 72,
  PSX_HOST_PCAP_MAX = 56 + 72 * 8,
};

typedef struct PsxHostCpu {
  uint32_t family;  // 0..7; 2 is x86-64
  uint32_t features_known;
  uint64_t features;  // bit 0 SSE2 .. bit 10 LASX
} PsxHostCpu;

typedef struct PsxHostRequirement {
  uint32_t backend;      // 1 or 2
  uint32_t family_mask;  // bit n admits CPU family n
  uint64_t cpu_features;
} PsxHostRequirement;

typedef struct PsxHostRule {
  char name[32];  // a-z 0-9 - . _, zero padded
  uint32_t version;
  uint32_t priority;
  uint32_t flags;  // bit 0 no CPU features, bit 2 observers may follow
  uint32_t requirement_count;
  uint8_t digest[32];
  PsxHostRequirement requirements[4];
} PsxHostRule;

typedef struct PsxHostRuleSet {
  const PsxHostRule* rules;
  uint32_t count;
} PsxHostRuleSet;

typedef struct PsxHostOffer {
  char name[32];
  uint32_t version;
  uint32_t backend;
  uint8_t digest[32];
} PsxHostOffer;

typedef struct PsxHostCaps {
  PsxHostCpu cpu;
  uint32_t backends;
  uint32_t offered_backends;
  uint32_t rule_count;
  uint8_t identity[32];
  PsxHostOffer rules[8];
} PsxHostCaps;

typedef struct PsxHostMatch {
  char name[32];
  uint32_t version;
  uint32_t flags;
  uint8_t rule_digest[32];
  uint8_t match_digest[32];
  uint32_t selected;
  uint32_t failed;
  uint32_t seats;
  uint32_t confirmed;
} PsxHostMatch;

void psx_host_cpu_unknown(PsxHostCpu* cpu);
// This machine's family and the features the compiler's CPU query reports.
void psx_host_cpu_detect_sdl3(PsxHostCpu* cpu);
uint32_t psx_host_compiled_backend(void);
int psx_host_caps_init(PsxHostCaps* caps, const PsxHostCpu* cpu, uint32_t backends, uint32_t offered_backends,
                       const uint8_t identity[32]);
int psx_host_caps_offer(PsxHostCaps* caps, const PsxHostRule* rule, uint32_t backend);
int psx_host_caps_valid(const PsxHostCaps* caps);
int psx_host_rule_valid(const PsxHostRule* rule);
int psx_host_caps_validate(const PsxHostCaps* caps, const PsxHostRuleSet* set);
size_t psx_host_caps_encode(const PsxHostCaps* caps, uint8_t* out, size_t capacity);
int psx_host_caps_decode(PsxHostCaps* out, const uint8_t* blob, size_t length);
void psx_host_match_init(PsxHostMatch* match);
// 1 chosen, 0 invalid input, -1 no common rule, -2 different artifacts,
// -3 already selected or failed.
int psx_host_match_select(PsxHostMatch* match, const PsxHostCaps* seats, uint32_t count, const PsxHostRuleSet* set,
                          const uint8_t nonce[32]);
int psx_host_match_confirm(PsxHostMatch* match, uint32_t index, const uint8_t digest[32]);
int psx_host_match_ready(const PsxHostMatch* match);
int psx_host_required_content_identity(const char* content_hex, const uint8_t artifact_digest[32], char out[65]);

#ifdef __cplusplus
}
#endif
