// Draw-distance clamp sites. The table is small and fixed after start-up;
// a binary search on the address finds the first record there, and that
// record alone answers (its expected word must still be in guest memory,
// so a rewritten instruction is never clamped). The interpreter applies the
// clamp; translated code reaches it by being held back (refresh_live).
#include "gpu/draw_distance.h"
#include "psx_core_seams.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kMaxSites = 256;
constexpr uint32_t kPhys = 0x1FFFFFFFu;

PsxDrawDistanceClampSite s_sites[kMaxSites];
int s_site_count = 0;
int g_psx_draw_distance_clamp = 0;  // the requested state

// Translated code has no clamp: while the clamp is live, every compiled
// function holding a site runs interpreted, where it is applied (the
// dispatcher and the direct calls refuse those functions' native code). A
// function already running natively when the clamp goes on finishes so;
// with the clamp off no compiled function is held back.
void refresh_live() {
  g_psx_draw_distance_clamp_live = g_psx_draw_distance_clamp && s_site_count > 0 ? 1 : 0;
  uint32_t held[kMaxSites];
  const int n = g_psx_draw_distance_clamp_live ? s_site_count : 0;
  for (int i = 0; i < n; ++i) held[i] = s_sites[i].pc;
  dirty_ram_set_interp_sites(held, static_cast<uint32_t>(n));
}

}  // namespace

extern "C" {

int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClampSite* sites, int count) {
  int n = sites && count > 0 ? count : 0;
  if (n > kMaxSites) {
    std::fprintf(stderr, "tavrun: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", n, kMaxSites);
    n = kMaxSites;
  }
  for (int i = 0; i < n; ++i) {
    s_sites[i] = sites[i];
    s_sites[i].pc &= kPhys;
  }
  // Stable, so that of two records at one address the first listed answers.
  std::stable_sort(s_sites, s_sites + n,
                   [](const PsxDrawDistanceClampSite& a, const PsxDrawDistanceClampSite& b) { return a.pc < b.pc; });
  s_site_count = n;
  refresh_live();
  return n;
}

const PsxDrawDistanceClampSite* gpu_draw_distance_clamp_find(uint32_t address, uint32_t word) {
  const uint32_t k = address & kPhys;
  PsxDrawDistanceClampSite* end = s_sites + s_site_count;
  PsxDrawDistanceClampSite* it = std::lower_bound(
      s_sites, end, k, [](const PsxDrawDistanceClampSite& s, uint32_t key) { return s.pc < key; });
  if (it == end || it->pc != k || it->word != word) return nullptr;
  return it;
}

int psx_mod_set_draw_distance_clamp(int on) {
  g_psx_draw_distance_clamp = on != 0;
  refresh_live();
  return s_site_count > 0;
}

int psx_mod_draw_distance_clamp_enabled(void) { return g_psx_draw_distance_clamp; }
int psx_draw_distance_clamp_site_count(void) { return s_site_count; }

}  // extern "C"
