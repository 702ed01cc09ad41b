// Instruction-cache model.
//
// The R3000A's code cache is 4 KB, direct mapped, 16-byte lines with a
// valid bit per word. A miss refills the line from the missed word to the
// end of the line, so the words before it stay invalid; the stall is one
// cycle per word filled plus the memory latency (7 cycles for a whole line,
// 4 for its last word). Uncached fetches (KSEG1) always cost 4 cycles.
// The BIOS flushes the cache by storing to it with the cache isolated.
#include "core/icache.h"
#include "config/env_switches.h"

#include <cstdlib>
#include <cstring>

#include "core/cycle_scale.h"

uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS];
int32_t g_psx_icache_active = -1;

namespace {

constexpr uint32_t kInvalidBit = 2u;
constexpr uint32_t kCacheCtrlCodeEnable = 0x800u;
constexpr uint32_t kCacheCtrlTagTest = 0x4u;
constexpr uint32_t kCacheCtrlAnyMode = 0x7u;

int s_env_decision = -1;

// Tags start invalid even before the boot reset, so no fetch can hit a
// zero-filled entry.
struct InitialTags {
  InitialTags() {
    for (auto& t : g_psx_icache_tv) t = 1u;
  }
};
InitialTags s_initial_tags;

enum ShadowState { kShadowIdle = 0, kShadowRecorded = 1, kShadowReplaying = 2 };
int s_icache_shadow_state = kShadowIdle;
uint32_t s_icache_shadow_entry[PSX_ICACHE_WORDS];
uint32_t s_icache_shadow_live[PSX_ICACHE_WORDS];

bool replay_skips() { return g_ls_replay_active && s_icache_shadow_state != kShadowReplaying; }

bool model_on() {
  if (g_psx_icache_active < 0) g_psx_icache_active = psx_icache_enabled();
  return g_psx_icache_active > 0;
}

void set_line(uint32_t address, uint32_t valid_bits) {
  const uint32_t index = (address >> 2) & 0x3FCu;
  const uint32_t base = address & 0xFFFFFFF0u;
  for (uint32_t k = 0; k < 4; ++k)
    g_psx_icache_tv[index + k] = base + 4u * k + ((valid_bits >> k) & 1u ? 0u : kInvalidBit);
}

}  // namespace

extern "C" {

int psx_icache_enabled(void) {
  if (s_env_decision < 0) {
    s_env_decision = psx_env_flag(PSX_ENV_ICACHE, 1);
  }
  return s_env_decision;
}

void psx_icache_reset(void) {
  g_psx_icache_active = psx_icache_enabled();
  for (auto& t : g_psx_icache_tv) t = 1u;
}

void psx_icache_fetch(CPUState* cpu, uint32_t pc) {
  if (replay_skips() || !model_on()) return;
  const uint32_t i = (pc >> 2) & 0x3FFu;
  if (g_psx_icache_tv[i] == pc) return;

  uint8_t r = cpu->load_credit_reg <= PSX_LOAD_REG_NONE ? cpu->load_credit_reg : PSX_LOAD_REG_NONE;
  cpu->load_credit[r] = 0;
  cpu->load_credit_reg = 0;

  uint32_t cost = 4;
  if (pc < 0xA0000000u) {
    const uint32_t w = (pc >> 2) & 3u;
    set_line(pc, 0xFu << w);
    cost = 7u - w;
  }
  cost = psx_guest_cycle_scale_apply(cost);
  if (cost != 0) psx_advance_cycles(cost);
}

void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc) { psx_icache_fetch(cpu, pc); }

void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc) { psx_icache_fetch(cpu, pc); }

void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value) {
  if (replay_skips() || !model_on()) return;
  if (!(cache_ctrl & kCacheCtrlCodeEnable) || !(cache_ctrl & kCacheCtrlAnyMode)) return;
  uint32_t valid = 0;
  if (cache_ctrl & kCacheCtrlTagTest) valid = (value << (8u * (address & 3u))) & 0xFu;
  set_line(address, valid);
}

int psx_icache_shadow_record_begin(void) {
  if (s_icache_shadow_state != kShadowIdle) return 0;
  std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof(g_psx_icache_tv));
  s_icache_shadow_state = kShadowRecorded;
  return 1;
}

int psx_icache_shadow_replay_begin(void) {
  if (s_icache_shadow_state != kShadowRecorded) return 0;
  std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof(g_psx_icache_tv));
  std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof(g_psx_icache_tv));
  s_icache_shadow_state = kShadowReplaying;
  return 1;
}

void psx_icache_shadow_replay_end(void) {
  if (s_icache_shadow_state != kShadowReplaying) return;
  std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof(g_psx_icache_tv));
  s_icache_shadow_state = kShadowIdle;
}

void psx_icache_shadow_abort(void) {
  if (s_icache_shadow_state == kShadowReplaying)
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof(g_psx_icache_tv));
  s_icache_shadow_state = kShadowIdle;
}

}  // extern "C"
