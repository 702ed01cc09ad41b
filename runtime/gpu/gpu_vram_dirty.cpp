// VRAM dirty rows: which of the 512 rows changed since the consumer last
// took note. Tracking starts off; while off every query answers "all dirty".
//
// Two readers keep their own rows: the save-state mirror (the functions
// without "watch" in their name) and the debug display history (the watch
// functions), which keeps its rows per quarter of a row (256 pixels), so
// that a picture drawn on the left of VRAM does not send it comparing the
// textures on the right. g_psx_vram_dirty_tracking holds one bit per reader
// that is on (1 the mirror, 2 the watch), so the drawing code tests one word
// either way. The watch also keeps, for each 64 rows, the 64-pixel columns
// written in any of them: a picture 320 pixels wide writes only the first
// column of its rows' second quarter, and the display history compares
// only that column of those pieces.
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "config/env_switches.h"

namespace {
constexpr int kMirror = 1, kWatch = 2;
constexpr size_t kMaskBytes = 8 * sizeof(uint64_t), kWatchBytes = 4 * kMaskBytes;
constexpr uint32_t kEveryQuarter = 0xFu;
uint64_t* const s_mask = g_psx_vram_dirty_bits;
int s_all = 1;
uint64_t* const s_watch = g_psx_vram_dirty_bits + 8;  // quarter q's rows at 8 q
// The watch's columns of rows 64 i .. 64 i + 63 at i. A whole-row mark
// (gpu_vram_dirty_mark_row, inline in the drawing code) marks all four
// quarters of its row and no column: a take gives such rows every column.
uint32_t s_cols[8] = {};
int s_verify = -1;

// The last mark of the short path of gpu_vram_dirty_mark_area: its rows
// and the pixels of the columns it touched. A mark of the same rows inside
// those pixels has nothing to add until marks are cleared (a row of 16x16
// tiles marks each 64-pixel column once rather than four times); every
// clearing forgets it (count 0 matches no mark).
uint32_t s_last_top = 0, s_last_count = 0, s_last_x0 = 0, s_last_x1 = 0;
inline void forget_last_mark() { s_last_count = 0; }

// The 64-pixel columns from pixel x0 to pixel x1 (x0 <= x1 <= 1023): the
// columns from x0's on and those up to x1's, from two small tables (a
// shift by a variable count costs a move to the count register and more).
constexpr struct ColumnTables {
  uint16_t from[16], up_to[16];
  constexpr ColumnTables() : from(), up_to() {
    for (uint32_t c = 0; c < 16; ++c) {
      from[c] = static_cast<uint16_t>(0xFFFFu << c);
      up_to[c] = static_cast<uint16_t>((2u << c) - 1u);
    }
  }
} kColumns;
inline uint32_t column_run(uint32_t x0, uint32_t x1) {
  return static_cast<uint32_t>(kColumns.from[x0 >> 6] & kColumns.up_to[x1 >> 6]);
}

// Bits into the watch's word of each quarter from pixel x0's to pixel
// x1's (x0 <= x1 <= 1023) in a row word: one quarter or a few, one word
// each.
inline void mark_quarters(uint32_t x0, uint32_t x1, uint32_t word, uint64_t bits) {
  uint64_t* q = s_watch + word + 8 * (x0 >> 8);
  uint64_t* const last = s_watch + word + 8 * (x1 >> 8);
  do {
    *q |= bits;
    q += 8;
  } while (q <= last);
}

// Rows [first, last] (no wrap), a word at a time, in the mirror's mask and
// in the watch's masks of the quarters in the set, with the columns.
void mark_span(uint32_t first, uint32_t last, uint32_t quarters, uint32_t columns) {
  for (uint32_t w = first >> 6; w <= last >> 6; ++w) {
    const uint32_t lo = w == first >> 6 ? first & 63 : 0, hi = w == last >> 6 ? last & 63 : 63;
    const uint64_t bits = (~0ull >> (63 - hi)) & (~0ull << lo);
    s_mask[w] |= bits;
    for (uint32_t q = quarters; q != 0; q &= q - 1) s_watch[8 * __builtin_ctz(q) + w] |= bits;
    s_cols[w] |= columns;
  }
}

// The quarters of a row that pixels x .. x + w - 1 (w > 0, wrapping) touch.
uint32_t quarters_of(int x, int w) {
  if (w >= 1024) return kEveryQuarter;
  const uint32_t x0 = static_cast<uint32_t>(x) & 1023u, x1 = x0 + static_cast<uint32_t>(w) - 1;
  const auto run = [](uint32_t a, uint32_t b) { return ((2u << (b >> 8)) - 1u) & ~((1u << (a >> 8)) - 1u); };
  return x1 <= 1023u ? run(x0, x1) : run(x0, 1023u) | run(0, x1 - 1024u);
}

// The 64-pixel columns that pixels x .. x + w - 1 (w > 0, wrapping) touch.
uint32_t columns_of(int x, int w) {
  if (w >= 1024) return 0xFFFFu;
  const uint32_t x0 = static_cast<uint32_t>(x) & 1023u, x1 = x0 + static_cast<uint32_t>(w) - 1;
  return x1 <= 1023u ? column_run(x0, x1) : column_run(x0, 1023u) | column_run(0, x1 - 1024u);
}

void set_every_bit() {
  std::memset(s_mask, 0xFF, kMaskBytes);
  std::memset(s_watch, 0xFF, kWatchBytes);
  for (uint32_t& c : s_cols) c = 0xFFFFu;
}

// A primitive across one boundary of the masks' words (a tall triangle)
// whose pixels x0 .. x1 stop at pixel 1023 and whose rows top ..
// top + count - 1 end at row 511 at the latest: both words at once. Out
// of line, as the walk below, so that the short path of
// gpu_vram_dirty_mark_area saves no registers.
[[gnu::noinline]] void mark_two_words(uint32_t x0, uint32_t x1, uint32_t top, uint32_t count) {
  const uint32_t word = top >> 6, end = top + count;  // end & 63 is 1 .. 63
  const uint64_t upper = ~0ull << (top & 63u), lower = ~0ull >> (64u - (end & 63u));
  s_mask[word] |= upper;
  s_mask[word + 1] |= lower;
  const uint32_t columns = column_run(x0, x1);
  mark_quarters(x0, x1, word, upper);
  mark_quarters(x0, x1, word + 1, lower);
  s_cols[word] |= columns;
  s_cols[word + 1] |= columns;
}

// The rows and quarters of a marked area in general (count, w > 0).
[[gnu::noinline]] void mark_area_walk(int x, int w, uint32_t first, uint32_t count) {
  if (count >= 512 && w >= 1024) {
    s_all = 1;
    set_every_bit();
    return;
  }
  const uint32_t quarters = quarters_of(x, w), columns = columns_of(x, w);
  if (count >= 512) {
    mark_span(0, 511, quarters, columns);
    return;
  }
  first &= 511;
  const uint32_t last = first + count - 1;
  if (last <= 511) {
    mark_span(first, last, quarters, columns);
  } else {  // past the bottom row: on from the top
    mark_span(first, 511, quarters, columns);
    mark_span(0, last - 512, quarters, columns);
  }
}
}  // namespace

extern "C" {

int g_psx_vram_dirty_tracking = 0;
uint64_t g_psx_vram_dirty_bits[40] = {};
int g_psx_vram_dirty_upload_unmarked = 0;

void gpu_vram_dirty_set_tracking(int on) {
  if (on) {
    g_psx_vram_dirty_tracking |= kMirror;
    s_all = 1;
    std::memset(s_mask, 0xFF, kMaskBytes);
  } else {
    s_all = 0;
    g_psx_vram_dirty_tracking &= ~kMirror;
    std::memset(s_mask, 0, kMaskBytes);
    g_psx_vram_dirty_upload_unmarked = 1;
    forget_last_mark();
  }
}

int gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking & kMirror ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(uint32_t row) { gpu_vram_dirty_mark_row(row); }

void gpu_vram_dirty_mark_area(int x, int w, uint32_t first, uint32_t count) {
  if (!g_psx_vram_dirty_tracking || count == 0 || w <= 0) return;
  // Most primitives: pixels that stop at pixel 1023 at the latest and rows
  // within one word of the masks (or across one boundary of them), marked
  // without the general walk (mark_area_walk). x1 does not wrap: w is at
  // most 2^31 - 1.
  const uint32_t top = first & 511u, x0 = static_cast<uint32_t>(x) & 1023u, x1 = x0 + static_cast<uint32_t>(w) - 1u;
  if (x1 <= 1023u) {
    if (count <= 64u - (top & 63u)) {
      if (count == s_last_count && top == s_last_top && x0 >= s_last_x0 && x1 <= s_last_x1) return;
      s_last_top = top, s_last_count = count, s_last_x0 = x0 & ~63u, s_last_x1 = x1 | 63u;
      const uint64_t bits = (~0ull >> (64u - count)) << (top & 63u);
      const uint32_t word = top >> 6;
      s_mask[word] |= bits;
      mark_quarters(x0, x1, word, bits);
      s_cols[word] |= column_run(x0, x1);
      return;
    }
    if (count <= 64u && top + count <= 512u) return mark_two_words(x0, x1, top, count);
  }
  mark_area_walk(x, w, first, count);
}

void gpu_vram_dirty_mark_rows(uint32_t first, uint32_t count) { gpu_vram_dirty_mark_area(0, 1024, first, count); }

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h) {
  if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
  gpu_vram_dirty_mark_area(x, w, static_cast<uint32_t>(y), static_cast<uint32_t>(h));
}

void gpu_vram_dirty_mark_all(void) {
  if (!g_psx_vram_dirty_tracking) return;
  s_all = 1;
  set_every_bit();
}

void gpu_vram_dirty_clear(void) {
  if (!(g_psx_vram_dirty_tracking & kMirror)) return;
  s_all = 0;
  std::memset(s_mask, 0, kMaskBytes);
  g_psx_vram_dirty_upload_unmarked = 1;
  forget_last_mark();
}

int gpu_vram_dirty_any(void) {
  if (!(g_psx_vram_dirty_tracking & kMirror) || s_all) return 1;
  for (int i = 0; i < 8; ++i)
    if (s_mask[i]) return 1;
  return 0;
}

int gpu_vram_dirty_row_count(void) {
  if (!(g_psx_vram_dirty_tracking & kMirror) || s_all) return 512;
  int n = 0;
  for (int i = 0; i < 8; ++i) n += __builtin_popcountll(s_mask[i]);
  return n;
}

const uint64_t* gpu_vram_dirty_mask(void) { return s_mask; }

void gpu_vram_dirty_watch_set(int on) {
  if (on) {
    if (!(g_psx_vram_dirty_tracking & kWatch)) {
      std::memset(s_watch, 0xFF, kWatchBytes);
      for (uint32_t& c : s_cols) c = 0xFFFFu;
    }
    g_psx_vram_dirty_tracking |= kWatch;
  } else {
    g_psx_vram_dirty_tracking &= ~kWatch;
  }
}

int gpu_vram_dirty_watch_take_areas(uint64_t quarters[4][8], uint32_t columns[8]) {
  if (!(g_psx_vram_dirty_tracking & kWatch)) {
    std::memset(quarters, 0xFF, kWatchBytes);
    for (int i = 0; i < 8; ++i) columns[i] = 0xFFFFu;
    return 0;
  }
  std::memcpy(quarters, s_watch, kWatchBytes);
  for (int i = 0; i < 8; ++i) {
    const bool whole_row = (s_watch[i] & s_watch[8 + i] & s_watch[16 + i] & s_watch[24 + i]) != 0;
    columns[i] = whole_row ? 0xFFFFu : s_cols[i];
    s_cols[i] = 0;
  }
  std::memset(s_watch, 0, kWatchBytes);
  g_psx_vram_dirty_upload_unmarked = 1;
  forget_last_mark();
  return 1;
}

int gpu_vram_dirty_watch_take_quarters(uint64_t quarters[4][8]) {
  uint32_t columns[8];
  return gpu_vram_dirty_watch_take_areas(quarters, columns);
}

int gpu_vram_dirty_watch_take(uint64_t rows[8]) {
  uint64_t q[4][8];
  const int on = gpu_vram_dirty_watch_take_quarters(q);
  for (int i = 0; i < 8; ++i) rows[i] = q[0][i] | q[1][i] | q[2][i] | q[3][i];
  return on;
}

int gpu_vram_dirty_verify_enabled(void) {
  if (s_verify < 0) {
    s_verify = psx_env_flag(PSX_ENV_NET_VRAM_DIRTY_VERIFY, 0);
  }
  return s_verify;
}

}  // extern "C"
