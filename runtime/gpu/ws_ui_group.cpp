// HUD groups: HUD items that sit together on screen (a counter and its
// icon, the digits of a score) move as one to the same anchor, so that a
// wide picture never pulls a group apart. Items join when they are at most
// 24 pixels apart horizontally and share a band or lie within 4 lines of
// each other; a group goes to the nearest third of the screen (left edge,
// centre or right edge), or stays centred on itself when kept in place.
#include "gpu/widescreen.h"

#include <new>
#include <vector>

namespace {

constexpr int kJoinGapX = 24, kJoinGapY = 4;

int gap(int a0, int a1, int b0, int b1) {
  const int lo = a0 > b0 ? a0 : b0, hi = a1 < b1 ? a1 : b1;
  return lo > hi ? lo - hi : 0;
}

int find(std::vector<int>& parent, int i) {
  while (parent[static_cast<size_t>(i)] != i) {
    parent[static_cast<size_t>(i)] = parent[static_cast<size_t>(parent[static_cast<size_t>(i)])];
    i = parent[static_cast<size_t>(i)];
  }
  return i;
}

// The anchor of a span [left, right): the nearest third by six times its
// centre against two and four screen widths.
int anchor_of_span(int64_t left, int64_t right, int w) {
  const int64_t s = 3 * (left + right);
  if (s < 2 * static_cast<int64_t>(w)) return 0;
  if (s > 4 * static_cast<int64_t>(w)) return w;
  return w / 2;
}

}  // namespace

extern "C" {

int ws_ui_anchor_for_bounds(int x, int width, int screen_width) {
  return anchor_of_span(x, static_cast<int64_t>(x) + width, screen_width);
}

void ws_ui_group_assign(WsUiItem* items, int count, int screen_width, int all_centre, int in_place) {
  if (!items || count <= 0 || screen_width <= 0) return;
  if (all_centre) {
    for (int i = 0; i < count; ++i) items[i].anchor_x = screen_width / 2, items[i].group = i;
    return;
  }
  const auto anchor = [&](int64_t left, int64_t right) {
    return in_place ? static_cast<int>((left + right) / 2) : anchor_of_span(left, right, screen_width);
  };
  std::vector<int> parent, ids;
  std::vector<int64_t> lo, hi;
  try {
    parent.resize(static_cast<size_t>(count));
    ids.assign(static_cast<size_t>(count), -1);
    lo.resize(static_cast<size_t>(count));
    hi.resize(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    // No working memory: every item is its own group.
    for (int i = 0; i < count; ++i) {
      items[i].anchor_x = anchor(items[i].x, static_cast<int64_t>(items[i].x) + items[i].width);
      items[i].group = i;
    }
    return;
  }
  for (int i = 0; i < count; ++i) parent[static_cast<size_t>(i)] = i;
  for (int i = 0; i < count; ++i) {
    const WsUiItem& a = items[i];
    for (int j = i + 1; j < count; ++j) {
      const WsUiItem& b = items[j];
      if (gap(a.x, a.x + a.width, b.x, b.x + b.width) > kJoinGapX) continue;
      if (a.band != b.band && gap(a.y, a.y + a.height, b.y, b.y + b.height) > kJoinGapY) continue;
      const int ra = find(parent, i), rb = find(parent, j);
      if (ra != rb) parent[static_cast<size_t>(rb > ra ? rb : ra)] = rb > ra ? ra : rb;
    }
  }
  // Each group's span, and its id in the order groups first appear.
  int groups = 0;
  for (int i = 0; i < count; ++i) {
    const size_t r = static_cast<size_t>(find(parent, i));
    const int64_t l = items[i].x, h = static_cast<int64_t>(items[i].x) + items[i].width;
    if (ids[r] < 0) {
      ids[r] = groups++;
      lo[r] = l, hi[r] = h;
    } else {
      lo[r] = l < lo[r] ? l : lo[r];
      hi[r] = h > hi[r] ? h : hi[r];
    }
  }
  for (int i = 0; i < count; ++i) {
    const size_t r = static_cast<size_t>(find(parent, i));
    items[i].group = ids[r];
    items[i].anchor_x = anchor(lo[r], hi[r]);
  }
}

}  // extern "C"
