// Immediate-value sites. The sites are installed once at start-up and kept
// sorted by (masked address, expected word) so the interpreter's per-word
// lookup is one binary search; the selectors live for one session and may
// change only while plugins activate.
#include "mods/mod_immediates.h"

#include <stdio.h>

#include <algorithm>
#include <iterator>

#include "psx_mods.h"

namespace {

constexpr int kMaxSites = 4096;
constexpr uint32_t kSlots = 64;
constexpr uint32_t kMaxVariant = 15;

RodAreImmediateSite s_imm_sites[kMaxSites];
int s_imm_site_count = 0;
uint8_t s_selector[kSlots] = {};
bool s_activating = false;
bool s_online = false;
bool s_rejected_online = false;
// One bit per word address modulo 256 KiB that some site holds: most words
// the interpreter runs miss it and skip the search.
uint32_t s_site_filter[65536 / 32] = {};

uint32_t filter_index(uint32_t phys) { return (phys >> 2) & 0xFFFFu; }

// The live flag, and the pages that hold a site of a selected group (the
// sites past the first 8 MiB in one flag).
void publish_live() {
  bool selected = false;
  for (uint8_t v : s_selector) selected = selected || v != 0;
  std::fill(std::begin(g_psx_mod_immediate_pages), std::end(g_psx_mod_immediate_pages), 0u);
  g_psx_mod_immediate_far = 0;
  for (int i = 0; i < s_imm_site_count; ++i) {
    const RodAreImmediateSite& s = s_imm_sites[i];
    const uint32_t page = s.address >> 12;
    if (s_selector[s.group] == 0) continue;
    if (page < 32u * PSX_MOD_IMMEDIATE_PAGE_WORDS) g_psx_mod_immediate_pages[page >> 5] |= 1u << (page & 31u);
    else g_psx_mod_immediate_far = 1;
  }
  g_psx_mod_immediate_live = s_imm_site_count > 0 && selected ? 1 : 0;
}

void clear_session(bool online) {
  s_rejected_online = false;
  s_activating = false;
  std::fill(std::begin(s_selector), std::end(s_selector), uint8_t{0});
  std::fill(std::begin(g_psx_mod_immediate_pages), std::end(g_psx_mod_immediate_pages), 0u);
  g_psx_mod_immediate_far = 0;
  g_psx_mod_immediate_live = 0;
  s_online = online;
}

}  // namespace

extern "C" {

int psx_mod_immediate_set_sites(const RodAreImmediateSite* sites, int32_t count) {
  int kept = 0;
  if (sites && count > 0) {
    if (count > kMaxSites) {
      fprintf(stderr, "tavrun: [[mod_immediate.sites]] lists %d sites; keeping the first %d\n",
              static_cast<int>(count), kMaxSites);
      count = kMaxSites;
    }
    for (int32_t i = 0; i < count; ++i) {
      const RodAreImmediateSite& s = sites[i];
      if (s.group >= kSlots || s.value_count < 1 || s.value_count > kMaxVariant) continue;
      RodAreImmediateSite& d = s_imm_sites[kept++];
      d = s;
      d.address &= 0x1FFFFFFFu;
      // Entries past the count never apply; keep them zero as documented.
      for (uint32_t v = d.value_count; v < 16; ++v) d.values[v] = 0;
    }
    std::sort(s_imm_sites, s_imm_sites + kept, [](const RodAreImmediateSite& a, const RodAreImmediateSite& b) {
      return a.address != b.address ? a.address < b.address : a.expected < b.expected;
    });
  }
  s_imm_site_count = kept;
  std::fill(std::begin(s_site_filter), std::end(s_site_filter), 0u);
  for (int i = 0; i < kept; ++i) {
    const uint32_t bit = filter_index(s_imm_sites[i].address);
    s_site_filter[bit >> 5] |= 1u << (bit & 31u);
  }
  publish_live();
  return kept;
}

int psx_mod_immediate_site_count(void) { return s_imm_site_count; }

void psx_mod_immediate_reset(void) { clear_session(false); }

int psx_mod_immediate_begin_session(int online) {
  clear_session(online != 0);
  return s_online ? 1 : 0;
}

void psx_mod_immediate_begin_activation(void) { s_activating = true; }

void psx_mod_immediate_end_activation(void) { s_activating = false; }

int psx_mod_immediate_session_valid(void) { return s_rejected_online ? 0 : 1; }

int psx_mod_set_immediate_selector(uint32_t slot, uint32_t variant) {
  if (slot >= kSlots || variant > kMaxVariant || !s_activating) return 0;
  if (s_online && variant != 0) {
    // A netplay peer without the same selection would run other code.
    s_rejected_online = true;
    return 0;
  }
  s_selector[slot] = static_cast<uint8_t>(variant);
  publish_live();
  return s_imm_site_count > 0 ? 1 : 0;
}

uint32_t psx_mod_immediate_select(uint32_t slot) { return slot < kSlots ? s_selector[slot] : 0; }

uint32_t psx_mod_immediate_selector(uint32_t slot) { return psx_mod_immediate_select(slot); }

uint32_t mod_immediate_patch_word(uint32_t address, uint32_t word) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  const uint32_t bit = filter_index(phys);
  if (!((s_site_filter[bit >> 5] >> (bit & 31u)) & 1u)) return word;
  const RodAreImmediateSite* begin = s_imm_sites;
  const RodAreImmediateSite* end = begin + s_imm_site_count;
  const RodAreImmediateSite* s = std::lower_bound(
      begin, end, phys, [](const RodAreImmediateSite& e, uint32_t a) { return e.address < a; });
  for (; s != end && s->address == phys; ++s) {
    if (s->expected != word) continue;
    const uint32_t v = s_selector[s->group];
    if (v == 0 || v > s->value_count) return word;
    return (word & 0xFFFF0000u) | s->values[v - 1];
  }
  return word;
}

}  // extern "C"
