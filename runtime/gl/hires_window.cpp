// The pure decisions of the high-resolution window mode.
#include "gl/hires_window.h"

#include <algorithm>

extern "C" {

// The cost is a w by 512 area with both sides multiplied by scale, at 8 per resulting pixel. For w
// 64 and scale 4 that is 256 * 2048 * 8 = 4194304.
uint64_t hiw_tile_cost(int w, int scale) {
  if (w <= 0 || scale <= 0) return 0;
  return static_cast<uint64_t>(w) * static_cast<uint64_t>(scale) * 512u * static_cast<uint64_t>(scale) * 8u;
}

// One live span must hold the whole half-open range; two neighbours that cover it together do not
// count.
int hiw_find_covering(const HiwSpan* live, int n, int x0, int x1) {
  for (int i = 0; i < n; ++i)
    if (x0 >= live[i].x0 && x1 <= live[i].x1) return i;
  return -1;
}

int hiw_candidates(const HiwSpan* live, int n, int x0, int x1, HiwCandidate out[3]) {
  x0 = std::max(x0, 0), x1 = std::min(x1, 1024);
  if (x0 >= x1) return 0;
  // Rounds outwards to 64-column steps: 70..130 becomes 64..192.
  const int d = x0 / 64 * 64, e = std::min((x1 + 63) / 64 * 64, 1024);
  if (n <= 0) {
    out[0] = HiwCandidate{d, e, 0};
    return 1;
  }
  int count = 0;
  int ux0 = d, ux1 = e;
  unsigned all = 0, overlap = 0;
  int ox0 = d, ox1 = e;
  for (int i = 0; i < n; ++i) {
    all |= 1u << i;
    ux0 = std::min(ux0, live[i].x0), ux1 = std::max(ux1, live[i].x1);
    if (live[i].x0 < e && live[i].x1 > d) {
      overlap |= 1u << i;
      ox0 = std::min(ox0, live[i].x0), ox1 = std::max(ox1, live[i].x1);
    }
  }
  // Candidates run from the widest merge to the plain new tile, which replaces nothing. Bit i of
  // the mask marks live[i] as replaced, so n must stay within 32.
  out[count++] = HiwCandidate{ux0, ux1, all};
  if (overlap && overlap != all) out[count++] = HiwCandidate{ox0, ox1, overlap};
  out[count++] = HiwCandidate{d, e, 0};
  return count;
}

int hiw_fits(const HiwSpan* live, int n, const HiwCandidate* c, int scale, int max_dim, uint64_t budget) {
  if (!c || c->x1 <= c->x0) return 0;
  uint64_t cost = hiw_tile_cost(c->x1 - c->x0, scale);
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (!(c->replace_mask & (1u << i))) {
      ++kept;
      cost += hiw_tile_cost(live[i].x1 - live[i].x0, scale);
    }
  // The candidate itself needs a slot besides the tiles it keeps.
  if (kept >= kHiwMaxTiles) return 0;
  const int64_t side = std::max<int64_t>(static_cast<int64_t>(c->x1 - c->x0) * scale, 512ll * scale);
  if (max_dim > 0 && max_dim < side) return 0;
  if (budget != 0 && budget < cost) return 0;
  return 1;
}

int gl_highest_selectable_scale(int max_dim, uint64_t budget) {
  constexpr uint64_t kMiB4 = 4ull << 20;
  if (max_dim > 0) {
    int s = 1;
    for (int k = 32; k >= 2; --k)
      if (static_cast<int64_t>(k) * 1024 <= max_dim && (budget == 0 || static_cast<uint64_t>(k) * k * kMiB4 <= budget)) {
        s = k;
        break;
      }
    // A narrow tile is still 512 rows high, so that height alone bounds this scale. For max_dim
    // 16384 without a budget, the full width stops at 16 and this raises it to 32.
    const int w = max_dim / 512;
    return w > s ? std::min(32, w) : s;
  }
  if (budget == 0) return 32;
  for (int k = 32; k >= 1; --k)
    if (static_cast<uint64_t>(k) * k * kMiB4 <= budget) return k;
  return 1;
}

}  // extern "C"
