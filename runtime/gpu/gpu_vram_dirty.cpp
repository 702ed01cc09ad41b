// VRAM dirty rows: which of the 512 rows changed since the consumer last
// took note. Tracking starts off; while off every query answers "all dirty".
//
// Two readers keep their own rows: the save-state mirror (the functions
// without "watch" in their name) and the debug display history (the watch
// functions). g_psx_vram_dirty_tracking holds one bit per reader that is on
// (1 the mirror, 2 the watch), so the drawing code tests one word either way.
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "config/env_switches.h"

namespace {
constexpr int kMirror = 1, kWatch = 2;
uint64_t s_mask[8];
int s_all = 1;
uint64_t s_watch[8];
int s_verify = -1;

void set_every_bit() {
  std::memset(s_mask, 0xFF, sizeof s_mask);
  std::memset(s_watch, 0xFF, sizeof s_watch);
}
}  // namespace

extern "C" {

int g_psx_vram_dirty_tracking = 0;

void gpu_vram_dirty_set_tracking(int on) {
  if (on) {
    g_psx_vram_dirty_tracking |= kMirror;
    s_all = 1;
    std::memset(s_mask, 0xFF, sizeof s_mask);
  } else {
    s_all = 0;
    g_psx_vram_dirty_tracking &= ~kMirror;
    std::memset(s_mask, 0, sizeof s_mask);
  }
}

int gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking & kMirror ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(uint32_t row) {
  row &= 511;
  const uint64_t bit = 1ull << (row & 63);
  s_mask[(row >> 6) & 7] |= bit;
  s_watch[(row >> 6) & 7] |= bit;
}

void gpu_vram_dirty_mark_rows(uint32_t first, uint32_t count) {
  if (!g_psx_vram_dirty_tracking || count == 0) return;
  if (count >= 512) {
    s_all = 1;
    set_every_bit();
    return;
  }
  for (uint32_t i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(first + i);
}

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h) {
  (void)x;
  if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
  if (h >= 512) {
    gpu_vram_dirty_mark_all();
    return;
  }
  for (int i = 0; i < h; ++i) gpu_vram_dirty_mark_row_impl(static_cast<uint32_t>(y + i));
}

void gpu_vram_dirty_mark_all(void) {
  if (!g_psx_vram_dirty_tracking) return;
  s_all = 1;
  set_every_bit();
}

void gpu_vram_dirty_clear(void) {
  if (!(g_psx_vram_dirty_tracking & kMirror)) return;
  s_all = 0;
  std::memset(s_mask, 0, sizeof s_mask);
}

int gpu_vram_dirty_any(void) {
  if (!(g_psx_vram_dirty_tracking & kMirror) || s_all) return 1;
  for (uint64_t w : s_mask)
    if (w) return 1;
  return 0;
}

int gpu_vram_dirty_row_count(void) {
  if (!(g_psx_vram_dirty_tracking & kMirror) || s_all) return 512;
  int n = 0;
  for (uint64_t w : s_mask) n += __builtin_popcountll(w);
  return n;
}

const uint64_t* gpu_vram_dirty_mask(void) { return s_mask; }

void gpu_vram_dirty_watch_set(int on) {
  if (on) {
    if (!(g_psx_vram_dirty_tracking & kWatch)) std::memset(s_watch, 0xFF, sizeof s_watch);
    g_psx_vram_dirty_tracking |= kWatch;
  } else {
    g_psx_vram_dirty_tracking &= ~kWatch;
  }
}

int gpu_vram_dirty_watch_take(uint64_t rows[8]) {
  if (!(g_psx_vram_dirty_tracking & kWatch)) {
    std::memset(rows, 0xFF, 8 * sizeof rows[0]);
    return 0;
  }
  std::memcpy(rows, s_watch, sizeof s_watch);
  std::memset(s_watch, 0, sizeof s_watch);
  return 1;
}

int gpu_vram_dirty_verify_enabled(void) {
  if (s_verify < 0) {
    s_verify = psx_env_flag(PSX_ENV_NET_VRAM_DIRTY_VERIFY, 0);
  }
  return s_verify;
}

}  // extern "C"
