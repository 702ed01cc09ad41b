// Geometry engine: NCLIP, the signed area of the triangle in SXY0-SXY2,
// and the latches that branch-time sign queries read.
//
// Two corrections hang off the command. With geometry correction on, a
// triangle whose precise area (from precision geometry's screen FIFO) has
// the other sign than the integer one gets the precise sign when culling
// correction is on. With the widescreen engine's precise NCLIP, the precise
// sign is latched for the branch-time queries of compiled code. Without
// either, the command gives the console's result and the sign queries
// answer with the plain sign; the queries are still counted per guest site
// for the debug server. (The render-view orientation check belongs to the
// extra-view renderer, which this build does not have.)
#include "gte_internal.h"
#include "psx_debug.h"
#include "psx_gte.h"
#include "gte/pgxp.h"

namespace Tavrun::GTE {

namespace {

int32_t s_nclip_exact_enabled = 1;

// Last NCLIP and the one before it.
int32_t s_nclip_last_native = 0;
uint8_t s_nclip_last_precise_valid = 0;
int8_t s_nclip_last_precise_sign = 0;
uint8_t s_nclip_last_horizontal_saturated = 0;
uint32_t s_nclip_last_generation = 0;
int32_t s_nclip_previous_native = 0;
uint8_t s_nclip_previous_precise_valid = 0;
int8_t s_nclip_previous_precise_sign = 0;
uint8_t s_nclip_previous_horizontal_saturated = 0;
uint32_t s_nclip_previous_generation = 0;

// Counters of the precise sign (hits, fallbacks, disagreements); never reset.
uint64_t s_nclip_precise_hits = 0;
uint64_t s_nclip_fallbacks = 0;
uint64_t s_nclip_disagreements = 0;

// Statistics: fixed open-addressed tables, no allocation.
constexpr int kStatSlots = 256;
GteNclipStat s_nclip_site[kStatSlots];
GteNclipStat s_nclip_func[kStatSlots];
uint32_t s_nclip_site_dropped = 0;
uint32_t s_nclip_func_dropped = 0;

// The record of key: the slot (key x 0x9E3779B1 mod 2^32) >> 24, then the
// following slots until the key or a free one; null (and one more dropped)
// when all 256 hold other keys.
GteNclipStat* stat_record(GteNclipStat* table, uint32_t& dropped, uint32_t key) {
  uint32_t slot = (key * 0x9E3779B1u) >> 24;
  for (int probe = 0; probe < kStatSlots; ++probe, slot = (slot + 1) & (kStatSlots - 1)) {
    GteNclipStat& r = table[slot];
    if (r.key == key) return &r;
    if (r.key == 0) {
      r = GteNclipStat{key, 0, 0, 0, 0};
      return &r;
    }
  }
  ++dropped;
  return nullptr;
}

uint32_t frame_now() { return static_cast<uint32_t>(s_frame_count); }

// One sign query at a guest site. Key 0 marks a free slot, so site 0 is
// kept under key 1 (as the function table keeps PC 0); else its counts
// would sit in a slot that the next new site takes over.
void site_note(uint32_t site, bool matched, bool changed) {
  GteNclipStat* r = stat_record(s_nclip_site, s_nclip_site_dropped, site ? site : 1u);
  if (!r) return;
  r->total += 1;
  if (!matched) r->other += 1;
  else if (changed) r->changed += 1;
  r->frame = frame_now();
}

int32_t stats_copy(const GteNclipStat* table, GteNclipStat* out, int32_t capacity) {
  if (!out || capacity < 1) return 0;
  int32_t n = 0;
  for (int i = 0; i < kStatSlots && n < capacity; ++i)
    if (table[i].key != 0) out[n++] = table[i];
  return n;
}

inline bool quiet() { return replaying() || gte_precision_speculative_depth() != 0; }

inline int32_t sign_of(int64_t v) { return (v > 0) - (v < 0); }
inline int64_t sx_of(uint32_t sxy) { return static_cast<int16_t>(sxy & 0xFFFFu); }
inline int64_t sy_of(uint32_t sxy) { return static_cast<int16_t>(sxy >> 16); }

}  // namespace

void gte_nclip_latches_drop_precise(void) {
  s_nclip_last_precise_valid = 0;
  s_nclip_last_zero_safe = 0;
  s_nclip_previous_precise_valid = 0;
}

namespace {

// Geometry-correction culling: the precise area decides the sign when it
// disagrees with the integer one and culling correction is on.
[[gnu::noinline, gnu::cold]] int32_t corrected_area(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, int32_t result) {
  if (!gte_geometry_correction_enabled() || quiet() || seam_overlay_shadow_diff_active()) return result;
  const uint32_t sxy[3] = {sxy0, sxy1, sxy2};
  int64_t p = 0;
  if (!pgxp_gte_nclip_precise(sxy, &p)) return result;
  const int32_t ps = sign_of(p);
  if (ps == 0 || ps == sign_of(result)) return result;
  const int32_t c = pgxp_culling();
  if (c) {
    const uint64_t mag = p < 0 ? static_cast<uint64_t>(-(p + 1)) + 1u : static_cast<uint64_t>(p);
    uint64_t m = (mag + 0x80000000ull) >> 32;
    if (m == 0) m = 1;
    if (m > 0x7FFFFFFFull) m = 0x7FFFFFFF;
    result = ps * static_cast<int32_t>(m);
  }
  pgxp_note_nclip(1, c);
  return result;
}

// The precise sign latched for the branch-time queries (the widescreen
// engine's precise NCLIP), with the exactness of the precise triangle.
[[gnu::noinline, gnu::cold]] void latch_precise_sign(const uint32_t sxy[3], const uint32_t sz[3], uint32_t h,
                                                     int32_t result) {
  int32_t px[3], py[3];
  for (uint32_t n = 0; n < 3; ++n) {
    if (!pgxp_get_gte_sxy_checked(n, sxy[n], 1, &px[n], &py[n])) {
      ++s_nclip_fallbacks;
      return;
    }
  }
  ++s_nclip_precise_hits;
  const int64_t d = (int64_t{px[1]} - px[0]) * (int64_t{py[2]} - py[0]) - (int64_t{px[2]} - px[0]) * (int64_t{py[1]} - py[0]);
  s_nclip_last_precise_sign = static_cast<int8_t>(sign_of(d));
  s_nclip_last_precise_valid = 1;
  s_nclip_last_generation = gte_precision_generation();
  bool exact = true, inside = true, clipped = false, at_limit = false;
  const int32_t half_h = static_cast<int32_t>(h) >> 1;
  for (int n = 0; n < 3; ++n) {
    const int32_t sxn = static_cast<int16_t>(sxy[n] & 0xFFFFu), syn = static_cast<int16_t>(sxy[n] >> 16);
    const int32_t pxi = static_cast<int16_t>(px[n] >> 16), pyi = static_cast<int16_t>(py[n] >> 16);
    const int32_t szn = static_cast<int32_t>(sz[n]);
    at_limit |= sxn == -0x400 || sxn == 0x3FF || syn == -0x400 || syn == 0x3FF;
    if (pyi != syn || pxi < -0xFFF || pxi > 0xFFF || szn == 0 || szn < half_h) exact = false;
    const bool in_x = sxn >= -0x3FF && sxn <= 0x3FE, in_y = syn >= -0x3FF && syn <= 0x3FE;
    if (in_x && in_y) {
      if (!(static_cast<int64_t>(h) < 2 * int64_t{szn})) inside = false;
      if (pxi != sxn) exact = false;
    } else if ((sxn == 0x3FF && pxi > 0x3FF) || (sxn == -0x400 && pxi < -0x400)) {
      clipped = true;
      inside = false;
    } else {
      inside = false;
      if (pxi != sxn) exact = false;
    }
  }
  s_nclip_last_horizontal_saturated = exact && clipped ? 1 : 0;
  s_nclip_last_zero_safe = result == 0 && exact && inside && !clipped ? 1 : 0;
  const bool disagree = (d > 0 && result <= 0) || (d < 0 && result >= 0);
  if (disagree) ++s_nclip_disagreements;
  GteNclipStat* r = stat_record(s_nclip_func, s_nclip_func_dropped, g_debug_last_store_pc ? g_debug_last_store_pc : 1u);
  if (!r) return;
  r->total += 1;
  if (disagree) r->changed += 1;
  if (at_limit) r->other += 1;
  r->frame = frame_now();
}

// Signed area of the screen triangle, its MAC0 flags, and the latches. sz
// are the depths of the three vertices (SZ1-SZ3), h the projection
// distance.
[[gnu::always_inline]] inline int32_t nclip_of(uint32_t sxy0, uint32_t sxy1, uint32_t sxy2, const uint32_t sz[3],
                                               uint32_t h, uint32_t& flag) {
  const int64_t a = sx_of(sxy0) * (sy_of(sxy1) - sy_of(sxy2)) + sx_of(sxy1) * (sy_of(sxy2) - sy_of(sxy0)) +
                    sx_of(sxy2) * (sy_of(sxy0) - sy_of(sxy1));
  const uint32_t f = a > 0x7FFFFFFFll ? kFlagMac0Pos : (a < -0x80000000ll ? kFlagMac0Neg : 0u);
  int32_t result = static_cast<int32_t>(a);
  if (__builtin_expect(g_pgxp_hooks_live != 0, 0)) result = corrected_area(sxy0, sxy1, sxy2, result);

  s_nclip_previous_native = s_nclip_last_native;
  s_nclip_previous_precise_sign = s_nclip_last_precise_sign;
  s_nclip_previous_horizontal_saturated = s_nclip_last_horizontal_saturated;
  s_nclip_previous_generation = s_nclip_last_generation;
  s_nclip_previous_precise_valid = quiet() ? 0 : s_nclip_last_precise_valid;
  s_nclip_last_native = result;
  s_nclip_last_precise_valid = 0;
  s_nclip_last_horizontal_saturated = 0;
  s_nclip_last_zero_safe = 0;
  if (__builtin_expect(seam_ws_precise_nclip_enabled(), 0) && !quiet()) {
    const uint32_t sxy[3] = {sxy0, sxy1, sxy2};
    latch_precise_sign(sxy, sz, h, result);
  }

  flag = flag_with_summary(f);
  return result;
}

}  // namespace

void gte_nclip(GTEState& s, uint32_t) {
  const uint32_t sz[3] = {s.SZ1, s.SZ2, s.SZ3};
  s.MAC0 = nclip_of(s.SXY0, s.SXY1, s.SXY2, sz, s.H, s.FLAG);
}

void gte_nclip_on_words(CPUState* cpu, uint32_t) {
  uint32_t* d = cpu->gte_data;
  const uint32_t sz[3] = {d[17], d[18], d[19]};
  d[24] = static_cast<uint32_t>(nclip_of(d[12], d[13], d[14], sz, cpu->gte_ctrl[26] & 0xFFFFu, cpu->gte_ctrl[31]));
}

}  // namespace Tavrun::GTE

using namespace Tavrun::GTE;

extern "C" {

int32_t gte_nclip_exact_sign(int32_t value, uint32_t site) {
  const int32_t native = sign_of(value);
  const bool matched = s_nclip_exact_enabled && s_nclip_last_precise_valid && value == s_nclip_last_native;
  const int32_t answer = matched ? s_nclip_last_precise_sign : native;
  if (!quiet()) site_note(site, matched, answer != native);
  return answer;
}

int32_t gte_nclip_zero_positive(int32_t value, uint32_t site) {
  if (quiet()) return 0;
  // Only the widescreen engine's precise NCLIP latches zero-safe
  // triangles; without it nothing matches.
  const bool matched = value == 0 && s_nclip_last_native == 0 && s_nclip_exact_enabled &&
                       seam_ws_precise_nclip_enabled() && s_nclip_last_precise_valid && s_nclip_last_zero_safe &&
                       s_nclip_last_generation == gte_precision_generation() && !seam_overlay_shadow_diff_active();
  const int32_t answer = matched && s_nclip_last_precise_sign > 0 ? 1 : 0;
  site_note(site, matched, answer == 1);
  return answer;
}

int32_t gte_nclip_native_wide_sign(int32_t value, int32_t* sign) {
  if (!s_nclip_last_precise_valid || !s_nclip_last_horizontal_saturated || value != s_nclip_last_native ||
      s_nclip_last_generation != gte_precision_generation() || quiet())
    return 0;
  if (sign) *sign = s_nclip_last_precise_sign;
  return 1;
}

int32_t gte_nclip_native_wide_previous_sign(int32_t value, int32_t* sign) {
  if (!s_nclip_previous_precise_valid || !s_nclip_previous_horizontal_saturated ||
      value != s_nclip_previous_native || s_nclip_previous_generation != gte_precision_generation() || quiet())
    return 0;
  if (sign) *sign = s_nclip_previous_precise_sign;
  return 1;
}

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
  if (hits) *hits = s_nclip_precise_hits;
  if (fallbacks) *fallbacks = s_nclip_fallbacks;
  if (disagreements) *disagreements = s_nclip_disagreements;
}

int32_t gte_nclip_site_stats(GteNclipStat* out, int32_t capacity) { return stats_copy(s_nclip_site, out, capacity); }

int32_t gte_nclip_func_stats(GteNclipStat* out, int32_t capacity) { return stats_copy(s_nclip_func, out, capacity); }

void gte_nclip_stats_reset(void) {
  for (GteNclipStat& r : s_nclip_site) r = GteNclipStat{};
  for (GteNclipStat& r : s_nclip_func) r = GteNclipStat{};
  s_nclip_site_dropped = 0;
  s_nclip_func_dropped = 0;
}

void gte_nclip_exact_set_enabled(int32_t on) { s_nclip_exact_enabled = on != 0; }

int32_t gte_nclip_exact_enabled(void) { return s_nclip_exact_enabled; }

}  // extern "C"
