// The Vulkan backend's device-free arithmetic: upload queue, copy clipping,
// letterbox and performance ring.
#include "vulkan/vk_mirror.h"

#include <algorithm>
#include <cstdio>

namespace {

// Corners are inclusive, so a rectangle contains itself.
bool contains(const VkbDirtyRect& a, int x0, int y0, int x1, int y1) {
  return a.x0 <= x0 && a.y0 <= y0 && a.x1 >= x1 && a.y1 >= y1;
}

}  // namespace

extern "C" {

// Clips to the 1024 by 512 area, then tries to absorb the rectangle into a queued one. It returns
// 1 only when no entry can take it and all 64 slots are used; null or empty input gives 0. The
// first match ends the scan, so queued rectangles may still overlap each other.
int vkb_upq_add(VkbUploadQueue* q, int x0, int y0, int x1, int y1) {
  if (!q) return 0;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, 1023);
  y1 = std::min(y1, 511);
  if (x1 < x0 || y1 < y0) return 0;
  for (int i = 0; i < q->n; ++i) {
    VkbDirtyRect& r = q->r[i];
    if (contains(r, x0, y0, x1, y1)) return 0;
    if (x0 <= r.x0 && y0 <= r.y0 && x1 >= r.x1 && y1 >= r.y1) {
      r = {1, x0, y0, x1, y1};
      return 0;
    }
    // Same rows and overlapping or touching columns merge exactly. The 1 accounts for inclusive
    // edges: 0..9 and 10..19 become 0..19.
    if (y0 == r.y0 && y1 == r.y1 && x0 <= r.x1 + 1 && x1 >= r.x0 - 1) {
      r.x0 = std::min(r.x0, x0);
      r.x1 = std::max(r.x1, x1);
      return 0;
    }
    if (x0 == r.x0 && x1 == r.x1 && y0 <= r.y1 + 1 && y1 >= r.y0 - 1) {
      r.y0 = std::min(r.y0, y0);
      r.y1 = std::max(r.y1, y1);
      return 0;
    }
  }
  if (q->n >= 64) return 1;
  q->r[q->n++] = {1, x0, y0, x1, y1};
  return 0;
}

void vkb_upq_add_bounding(VkbUploadQueue* q, int x0, int y0, int x1, int y1) {
  if (!q) return;
  for (int i = 0; i < q->n; ++i) {
    x0 = std::min(x0, q->r[i].x0);
    y0 = std::min(y0, q->r[i].y0);
    x1 = std::max(x1, q->r[i].x1);
    y1 = std::max(y1, q->r[i].y1);
  }
  // Emptied before the add, so a slot is free and its result can be ignored.
  q->n = 0;
  vkb_upq_add(q, x0, y0, x1, y1);
}

// Wraps a transfer around the edges, calling add for one to four inclusive pieces. With x 1000 and
// w 100, the columns are 1000..1023 and 0..75.
void vkb_upq_split_transfer(int x, int y, int w, int h, void (*add)(void*, int, int, int, int), void* user) {
  if (!add || w <= 0 || h <= 0) return;
  x &= 1023;
  y &= 511;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  const int xs[2][2] = {{x, std::min(x + w, 1024) - 1}, {0, x + w - 1025}};
  const int ys[2][2] = {{y, std::min(y + h, 512) - 1}, {0, y + h - 513}};
  const int nx = x + w > 1024 ? 2 : 1, ny = y + h > 512 ? 2 : 1;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) add(user, xs[i][0], ys[j][0], xs[i][1], ys[j][1]);
}

// Limits only the right and bottom edges, so start positions must not be negative. From source x
// 1000, a width of 100 becomes 24. On 0 the outputs stay unwritten.
int vkb_copy_clip(int src_x, int src_y, int dst_x, int dst_y, int w, int h, int* out_w, int* out_h) {
  if (w <= 0 || h <= 0) return 0;
  const int cw = std::min({w, 1024 - src_x, 1024 - dst_x});
  const int ch = std::min(std::min(h, 512 - src_y), 512 - dst_y);
  if (cw < 1 || ch < 1) return 0;
  if (out_w) *out_w = cw;
  if (out_h) *out_h = ch;
  return 1;
}

// t is the height that full width would need. For 1920x1080 at 4:3 it is 1440, too tall, so the
// width becomes 1440 and x runs from 240 to 1680, end exclusive.
void vkb_letterbox(int W, int H, int num, int den, int* x0, int* y0, int* x1, int* y1) {
  if (num <= 0 || den <= 0) num = 4, den = 3;
  const long long t = static_cast<long long>(den) * W / num;
  if (H < t) {
    const int iw = static_cast<int>(static_cast<long long>(num) * H / den);
    *x0 = (W - iw) / 2;
    *x1 = *x0 + iw;
    *y0 = 0;
    *y1 = H;
  } else {
    *x0 = 0;
    *x1 = W;
    *y0 = static_cast<int>((H - t) / 2);
    *y1 = *y0 + static_cast<int>(t);
  }
}

// Narrows the span already in y0 and y1, so it runs after they are set. With h 224 and 1080 rows,
// 1008 remain, 36 below the old top.
void vkb_letterbox_lines(int h, int* y0, int* y1) {
  if (h < 1 || h >= 240) return;
  const int inner = *y1 - *y0;
  int v = h * inner / 240;
  if (v < 1) v = 1;
  *y0 += (inner - v) / 2;
  *y1 = *y0 + v;
}

void vkb_perf_close(VkbPerfRing* r, VkbFrameStats* cur, uint64_t qpc) {
  if (!r || !cur) return;
  cur->f = r->present_idx++;
  cur->qpc = qpc;
  // head counts without being reduced; the mask picks one of 256 slots, overwriting the oldest.
  r->ring[r->head & 255u] = *cur;
  r->head++;
  *cur = VkbFrameStats{};
}

int vkb_perf_json(const VkbPerfRing* r, char* buffer, int size, int max_records) {
  if (!buffer || size < 3) {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
  uint32_t n = r ? r->head : 0;
  if (max_records < 0) max_records = 0;
  n = std::min<uint32_t>(n, static_cast<uint32_t>(max_records));
  n = std::min<uint32_t>(n, 256u);
  int len = 0;
  buffer[len++] = '[';
  // Room for "]" and the NUL stays free: each record gets size - len - 2.
  for (uint32_t i = 0; i < n; ++i) {
    // Runs oldest to newest. With head 300 and n 256, it starts at slot 44 and ends at 43. When
    // space runs out, the newest records are the ones left off.
    const VkbFrameStats& s = r->ring[(r->head - n + i) & 255u];
    const int room = size - len - 2;
    const int k = std::snprintf(
        buffer + len, static_cast<size_t>(room + 1),
        "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,\"alloc_kb\":%u,"
        "\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,\"upload\":%u,\"copy\":%u,\"geo\":%u,"
        "\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
        i ? "," : "", s.f, static_cast<unsigned long long>(s.qpc), s.wait_us, s.acquire_us, s.present_us, s.alloc,
        s.alloc_kb, s.oneshot, s.submit, s.sync, s.pack, s.blit, s.upload, s.copy, s.geo, s.tex, s.wide, s.wclr);
    if (k < 0 || k > room) break;  // the record did not fit: drop it whole
    len += k;
  }
  buffer[len++] = ']';
  buffer[len] = '\0';
  return len;
}

}  // extern "C"
