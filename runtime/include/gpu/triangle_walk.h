// The triangle edge walk of the rasterisers: vertices sorted by y, edges
// stepped in 32.32 fixed point (x start biased just below the next whole
// pixel), and per covered row the span [left, right) with the attributes
// at both of its ends. The software rasteriser fills the spans itself; the
// OpenGL renderer hands them to the GPU, so both cover the same pixels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tav_gpu {

struct WalkEdge {
  int64_t start;  // (A.x << 32) + 2^32 - 2048
  int64_t step;
  int ay, by;
  int ia, ib;  // vertex indices
};

inline WalkEdge walk_edge(const int* x, const int* y, int a, int b) {
  WalkEdge e;
  const int64_t dx = static_cast<int64_t>(x[b]) - x[a];
  const int64_t dy = static_cast<int64_t>(y[b]) - y[a];
  e.step = 0;
  if (dy != 0) {
    const int64_t num = dx * (int64_t{1} << 32);
    e.step = num / dy;
    if (num % dy != 0) e.step += dx > 0 ? 1 : -1;
  }
  e.start = (static_cast<int64_t>(x[a]) << 32) + (int64_t{1} << 32) - 2048;
  e.ay = y[a];
  e.by = y[b];
  e.ia = a;
  e.ib = b;
  return e;
}

inline int walk_edge_x(const WalkEdge& e, int y) {
  return static_cast<int>((e.start + e.step * static_cast<int64_t>(y - e.ay)) >> 32);
}

inline float walk_edge_t(const WalkEdge& e, int y) {
  return e.by == e.ay ? 0.0f : static_cast<float>(y - e.ay) / static_cast<float>(e.by - e.ay);
}

// Calls row(y, left, right, lv, rv) for every row of the triangle between
// clip_y1 and clip_y2 (inclusive); lv and rv hold na attributes (at most 8)
// at the left and right ends, each interpolated along its edge, truncated
// toward zero when trunc is set (Gouraud colours).
template <typename Row>
void walk_triangle_rows(const int* x, const int* y, const float (*attr)[8], int na, bool trunc, int clip_y1,
                        int clip_y2, Row&& row) {
  int order[3] = {0, 1, 2};
  std::sort(order, order + 3, [&](int a, int b) { return y[a] < y[b]; });
  const int top = order[0], mid = order[1], bot = order[2];
  if (y[top] == y[bot]) return;
  const WalkEdge lng = walk_edge(x, y, top, bot);
  const WalkEdge up = walk_edge(x, y, top, mid);
  const WalkEdge lo = walk_edge(x, y, mid, bot);
  const int y0 = std::max(y[top], clip_y1), y1 = std::min(y[bot], clip_y2 + 1);
  for (int r = y0; r < y1; ++r) {
    const WalkEdge& sh = r < y[mid] ? up : lo;
    const int xl = walk_edge_x(lng, r), xs = walk_edge_x(sh, r);
    float vl[8] = {}, vs[8] = {};
    if (na) {
      const float tl = walk_edge_t(lng, r), tsh = walk_edge_t(sh, r);
      for (int k = 0; k < na; ++k) {
        const float a = attr[lng.ia][k], b = attr[lng.ib][k];
        const float c = attr[sh.ia][k], d = attr[sh.ib][k];
        if (trunc) {
          vl[k] = a + std::trunc((b - a) * tl);
          vs[k] = c + std::trunc((d - c) * tsh);
        } else {
          vl[k] = a + (b - a) * tl;
          vs[k] = c + (d - c) * tsh;
        }
      }
    }
    if (xs < xl) row(r, xs, xl, static_cast<const float*>(vs), static_cast<const float*>(vl));
    else row(r, xl, xs, static_cast<const float*>(vl), static_cast<const float*>(vs));
  }
}

}  // namespace tav_gpu
