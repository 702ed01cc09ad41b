// Widescreen engine: the aspect-cone sites. A game that culls objects by the
// cosine between the camera's forward vector and the object's direction
// rejects everything outside its own 4:3 cone; at these compare sites the
// engine answers instead with a cone widened by the x margin.
//
// Widening must not flood the game's object queues, and an object sitting
// on the edge must not flicker in and out: objects only in the guard band
// (between the margin less the guard and the full margin) are kept while
// their queue has room, and an object kept last time stays kept while it is
// within hysteresis_pixels beyond the margin. Per-object memory is a small
// hash table keyed by (site, object pointer) that forgets objects unused
// for 120 frames and is cleared whenever widening switches off.
#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "gpu/widescreen.h"
#include "psx_cpu.h"
#include "widescreen_internal.h"

namespace tav_gpu::ws {
namespace {

constexpr int kConeSiteCap = 256;
constexpr int kStateEntries = 512;
constexpr int kProbes = 8;
constexpr uint32_t kExpireFrames = 120;

struct ConeSite {
  uint32_t addr, word, cosine, obj_reg, x_reg, z_reg, y_reg, queue_guard;
  GpuWsAspectConeCounters n;
};

struct ConeState {  // 16 bytes, 512 of them
  uint32_t site, object, frame;
  uint8_t used, kept, pad[2];
};
static_assert(sizeof(ConeState) == 16);

struct ConeConfig {
  uint32_t forward_addr = 0;
  uint32_t forward_offsets[3] = {0, 2, 4};
  uint32_t type_offset = 0, hysteresis = 0, reserve = 0;
  uint32_t count_addrs[3] = {}, capacities[3] = {}, masks[3] = {};
};

ConeSite s_sites[kConeSiteCap];
int s_site_n = 0;
ConeConfig s_cone;
ConeState s_state[kStateEntries];
int s_wide_latched = 0;
GpuWsAspectConeCounters s_total;
uint32_t s_high_water[3] = {};

void reset_run_state() {
  std::memset(s_state, 0, sizeof s_state);
  s_wide_latched = 0;
  s_total = {};
  std::fill(s_high_water, s_high_water + 3, 0u);
}

ConeSite* find_site(uint32_t pc) {
  const uint32_t k = pc & kPhys;
  ConeSite* end = s_sites + s_site_n;
  ConeSite* it = std::lower_bound(s_sites, end, k, [](const ConeSite& s, uint32_t key) { return s.addr < key; });
  return it != end && it->addr == k ? it : nullptr;
}

// The entry of (site, object): refreshed when present, else a free or
// expired slot among the probes, else the least recently used of them.
ConeState& state_of(uint32_t site, uint32_t object, uint32_t now) {
  const uint32_t h = (object / 4u) * 0x9E3779B1u ^ (site / 4u) * 0x85EBCA77u;
  ConeState* claim = nullptr;
  ConeState* lru = nullptr;
  for (int i = 0; i < kProbes; ++i) {
    ConeState& e = s_state[(h + static_cast<uint32_t>(i)) & (kStateEntries - 1)];
    if (e.used && e.site == site && e.object == object) {
      if (now - e.frame > kExpireFrames) e.kept = 0;  // expired: it starts fresh
      e.frame = now;
      return e;
    }
    const bool stale = !e.used || now - e.frame > kExpireFrames;
    if (stale && !claim) claim = &e;
    if (!lru || now - e.frame > now - lru->frame) lru = &e;
  }
  ConeState& e = claim ? *claim : *lru;
  e = {site, object, now, 1, 0, {0, 0}};
  return e;
}

void count(ConeSite& s, uint64_t GpuWsAspectConeCounters::*field) {
  ++(s.n.*field);
  ++(s_total.*field);
}

// The 320-scale width of the cull guard, as the margin is brought there.
int guard_320() {
  const int H = cull_half_width();
  const int g = g_cfg.cull_guard;
  if (H == 160 || H <= 0) return g;
  return static_cast<int>((static_cast<int64_t>(g) * 160 + H / 2) / H);
}

int16_t half_at(uint32_t addr) { return static_cast<int16_t>(psx_read_half(addr) & 0xFFFFu); }

}  // namespace
}  // namespace tav_gpu::ws

using namespace tav_gpu::ws;

namespace tav_gpu::ws {
int cone_site_count() { return s_site_n; }
void cone_mark_sites(void (*mark)(uint32_t)) {
  for (int i = 0; i < s_site_n; ++i) mark(s_sites[i].addr);
}
}  // namespace tav_gpu::ws

extern "C" {

int gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected, const uint32_t* cosine_thresholds,
                           const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                           const uint32_t* y_regs, const uint32_t* queue_guards, int count, uint32_t forward_addr,
                           const uint32_t* forward_offsets, uint32_t object_type_offset, uint32_t hysteresis_pixels,
                           uint32_t queue_reserve, const uint32_t* queue_count_addrs, const uint32_t* queue_capacities,
                           const uint32_t* queue_type_masks) {
  std::memset(s_sites, 0, sizeof s_sites);
  int n = addresses && expected ? std::clamp(count, 0, kConeSiteCap) : 0;
  auto at = [](const uint32_t* a, int i, uint32_t none) { return a ? a[i] : none; };
  for (int i = 0; i < n; ++i) {
    ConeSite& s = s_sites[i];
    s.addr = addresses[i] & kPhys;
    s.word = expected[i];
    s.cosine = at(cosine_thresholds, i, 0);
    s.obj_reg = at(object_regs, i, 0) & 31u;
    s.x_reg = at(x_regs, i, 0) & 31u;
    s.z_reg = at(z_regs, i, 0) & 31u;
    s.y_reg = at(y_regs, i, 0) & 31u;
    s.queue_guard = queue_guards ? queue_guards[i] != 0 : 1u;
  }
  std::stable_sort(s_sites, s_sites + n, [](const ConeSite& a, const ConeSite& b) { return a.addr < b.addr; });
  s_site_n = n;
  ConeConfig c;
  c.forward_addr = forward_addr;
  if (forward_offsets) std::copy(forward_offsets, forward_offsets + 3, c.forward_offsets);
  c.type_offset = object_type_offset;
  c.hysteresis = hysteresis_pixels;
  c.reserve = queue_reserve;
  if (queue_count_addrs) std::copy(queue_count_addrs, queue_count_addrs + 3, c.count_addrs);
  if (queue_capacities) std::copy(queue_capacities, queue_capacities + 3, c.capacities);
  if (queue_type_masks) std::copy(queue_type_masks, queue_type_masks + 3, c.masks);
  s_cone = c;
  reset_run_state();
  gpu_ws_refresh_sites_live();
  return n;
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t address, GpuWsAspectConeSiteDebug* out) {
  const ConeSite* s = find_site(address);
  if (!s) return 0;
  if (out) {
    out->address = s->addr | 0x80000000u;
    out->n = s->n;
  }
  return 1;
}

void gpu_ws_get_aspect_cone_stats(GpuWsAspectConeCounters* total, uint32_t high_water[3]) {
  if (total) *total = s_total;
  if (high_water) std::copy(s_high_water, s_high_water + 3, high_water);
}

int psx_ws_aspect_cone_result(const CPUState* cpu, uint32_t pc, uint32_t word, uint32_t guest, uint32_t* out) {
  ConeSite* sp = find_site(pc);
  if (!sp || (word != 0 && sp->word != word) || !cpu) return 0;
  ConeSite& s = *sp;
  guest = guest != 0;
  count(s, &GpuWsAspectConeCounters::calls);
  const int M = x_margin_320();
  if (M <= 0) {
    count(s, &GpuWsAspectConeCounters::identity_43);
    if (s_wide_latched) {
      std::memset(s_state, 0, sizeof s_state);
      s_wide_latched = 0;
    }
    *out = guest;
    return 1;
  }
  s_wide_latched = 1;
  for (int q = 0; q < 3; ++q) {
    if (!s_cone.count_addrs[q]) continue;
    const uint32_t v = psx_read_half(s_cone.count_addrs[q]) & 0xFFFFu;
    s_high_water[q] = std::max(s_high_water[q], v);
  }
  const uint32_t object = cpu->gpr[s.obj_reg];
  ConeState& st = state_of(s.addr, object, frame_now());
  if (guest == 0) {
    count(s, &GpuWsAspectConeCounters::vanilla_keep);
    st.kept = 1;
    *out = 0;
    return 1;
  }
  const int32_t x = static_cast<int16_t>(cpu->gpr[s.x_reg] & 0xFFFFu);
  const int32_t z = static_cast<int16_t>(cpu->gpr[s.z_reg] & 0xFFFFu);
  const int32_t y = static_cast<int16_t>(cpu->gpr[s.y_reg] & 0xFFFFu);
  const int32_t fx = half_at(s_cone.forward_addr + s_cone.forward_offsets[0]);
  const int32_t fz = half_at(s_cone.forward_addr + s_cone.forward_offsets[1]);
  const int32_t fy = half_at(s_cone.forward_addr + s_cone.forward_offsets[2]);
  const int32_t cos = static_cast<int32_t>(s.cosine);
  auto inside = [&](int32_t margin) { return psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, cos, margin) != 0; };
  auto keep = [&](uint64_t GpuWsAspectConeCounters::*field) {
    count(s, field);
    st.kept = 1;
    *out = 0;
    return 1;
  };
  auto reject = [&](uint64_t GpuWsAspectConeCounters::*field) {
    count(s, field);
    st.kept = 0;
    *out = 1;
    return 1;
  };
  if (inside(std::max(0, M - guard_320()))) return keep(&GpuWsAspectConeCounters::visible_keep);
  uint64_t GpuWsAspectConeCounters::*kind;
  if (inside(M)) {
    kind = &GpuWsAspectConeCounters::guard_keep;
  } else if (st.kept && inside(M + static_cast<int32_t>(s_cone.hysteresis))) {
    kind = &GpuWsAspectConeCounters::hysteresis_keep;
  } else {
    return reject(&GpuWsAspectConeCounters::outside_reject);
  }
  if (!s.queue_guard) return keep(kind);
  // The queue check: the object stays while the queue its type joins has
  // room beyond the reserve.
  if (object == 0) return reject(&GpuWsAspectConeCounters::queue_reject);
  const uint32_t type = psx_read_byte(object + s_cone.type_offset) & 0xFFu;
  if (type >= 32) return keep(kind);
  int q = 0;
  while (q < 3 && !(s_cone.masks[q] & (1u << type))) ++q;
  if (q == 3) return keep(kind);
  const uint32_t cap = s_cone.capacities[q];
  if (cap == 0 || s_cone.count_addrs[q] == 0) return keep(kind);
  const uint32_t now = psx_read_half(s_cone.count_addrs[q]) & 0xFFFFu;
  if (s_cone.reserve < cap && now < cap - s_cone.reserve) return keep(kind);
  return reject(&GpuWsAspectConeCounters::queue_reject);
}

int psx_ws_aspect_cone_site(uint32_t pc, uint32_t word, uint32_t guest, uint32_t* out) {
  return psx_ws_aspect_cone_result(memory_get_cpu_ptr(), pc, word, guest, out);
}

}  // extern "C"
