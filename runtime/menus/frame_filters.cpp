// Frame blending and the flash guard.
#include "menus/frame_filters.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Two in-place filters over 32-bit frames, each with its own heap state. The blend averages a
// frame with a stored one; the flash guard compares mean colours of sampled pixels and, when the
// step is too large, mixes the frame toward its own previous output. Each state is tied to one
// frame size, so the first frame after creation, a reset or a size change passes unaltered. That
// frame primes the guard and kelvane_frame_blend_apply, but not the holding variant. The apply
// functions return 1 when they rewrote the pixels.
struct KelvaneFrameBlend {
  uint32_t* history = nullptr;
  size_t capacity = 0;
  int32_t width = 0, height = 0;
  int valid = 0;
};

// The input and output means part ways once a frame is limited: flashes are detected on what came
// in, while the limiting step is measured from what was last put out.
struct KelvaneFlashGuard {
  uint32_t* frame = nullptr;  // the previous output, tightly packed
  size_t capacity = 0;
  int32_t width = 0, height = 0;
  int has_previous = 0;
  int32_t limit = KELVANE_FLASH_GUARD_DEFAULT_LIMIT;
  int32_t out_mean[3] = {};  // blue, green, red of the previous output
  int32_t in_mean[3] = {};   // and of the previous input
  int32_t run = 0;           // consecutive limited frames
  int32_t direction = 0;     // of the last large change: 0 none, 1 brighter, 255 darker
  int32_t hold = 0;          // frames left
  uint64_t frames = 0, limited = 0, flashes = 0;
  int32_t peak = 0;
};

namespace {

// The stride is in bytes and may include padding. The comparison is done in long long so that w *
// 4 cannot overflow an int.
bool bad_frame(const void* state, const uint32_t* px, int w, int h, int stride) {
  return !state || !px || w <= 0 || h <= 0 || static_cast<long long>(stride) < static_cast<long long>(w) * 4;
}

uint32_t* row_of(uint32_t* px, int stride, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(px) + static_cast<size_t>(stride) * y);
}

// The floor of the mean of every byte, alpha included.
inline uint32_t average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// Never shrinks. When realloc fails the old block is still owned by *buf and the capacity still
// describes it, so the state stays usable.
bool grow(uint32_t** buf, size_t* capacity, size_t pixels) {
  if (pixels <= *capacity) return true;
  uint32_t* fresh = static_cast<uint32_t*>(std::realloc(*buf, pixels * sizeof(uint32_t)));
  if (!fresh) return false;
  *buf = fresh;
  *capacity = pixels;
  return true;
}

// Means of blue, green and red over every other row and every fourth pixel.
void measure(uint32_t* px, int w, int h, int stride, int32_t out[3]) {
  uint64_t sum[3] = {0, 0, 0}, n = 0;
  // A 640 x 480 frame gives 240 rows of 160 samples, 38400 in all, which keeps the cost low enough
  // to measure a limited frame twice.
  for (int y = 0; y < h; y += 2) {
    const uint32_t* row = row_of(px, stride, y);
    for (int x = 0; x < w; x += 4, ++n) {
      sum[0] += row[x] & 0xFF;
      sum[1] += row[x] >> 8 & 0xFF;
      sum[2] += row[x] >> 16 & 0xFF;
    }
  }
  if (n == 0) n = 1;
  for (int c = 0; c < 3; ++c) out[c] = static_cast<int32_t>(sum[c] / n);
}

void keep(KelvaneFlashGuard* g, uint32_t* px, int w, int h, int stride) {
  for (int y = 0; y < h; ++y) std::memcpy(g->frame + static_cast<size_t>(y) * w, row_of(px, stride, y), w * 4u);
}

void take_hold(KelvaneFlashGuard* g) {
  if (g->hold > 0) --g->hold;
}

int absi(int v) { return v < 0 ? -v : v; }

}  // namespace

extern "C" {

KelvaneFrameBlend* kelvane_frame_blend_create(void) { return new (std::nothrow) KelvaneFrameBlend(); }

void kelvane_frame_blend_destroy(KelvaneFrameBlend* s) {
  if (!s) return;
  std::free(s->history);
  delete s;
}

void kelvane_frame_blend_reset(KelvaneFrameBlend* s) {
  if (s) s->valid = 0;
}

// Primes the history and returns 0 when there is no valid frame of this size; if the buffer cannot
// grow, the earlier state is left as it was.
int kelvane_frame_blend_apply(KelvaneFrameBlend* s, uint32_t* px, int w, int h, int stride) {
  if (bad_frame(s, px, w, h, stride)) return 0;
  if (s->valid && s->width == w && s->height == h) {
    for (int y = 0; y < h; ++y) {
      uint32_t* row = row_of(px, stride, y);
      uint32_t* hist = s->history + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        const uint32_t cur = row[x];
        row[x] = average(cur, hist[x]);
        // The unblended input is stored, not the average, so an output mixes exactly two inputs
        // and older frames leave no trail.
        hist[x] = cur;
      }
    }
    return 1;
  }
  if (!grow(&s->history, &s->capacity, static_cast<size_t>(w) * h)) return 0;
  s->width = w;
  s->height = h;
  for (int y = 0; y < h; ++y) std::memcpy(s->history + static_cast<size_t>(y) * w, row_of(px, stride, y), w * 4u);
  s->valid = 1;
  return 0;
}

// Blends against the history without replacing it, so repeated calls use the same stored frame. On
// a size mismatch it only makes room and invalidates; kelvane_frame_blend_apply has to store a
// frame before this blends again.
int kelvane_frame_blend_apply_holding(KelvaneFrameBlend* s, uint32_t* px, int w, int h, int stride) {
  if (bad_frame(s, px, w, h, stride)) return 0;
  if (s->valid && s->width == w && s->height == h) {
    for (int y = 0; y < h; ++y) {
      uint32_t* row = row_of(px, stride, y);
      const uint32_t* hist = s->history + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) row[x] = average(row[x], hist[x]);
    }
    return 1;
  }
  if (grow(&s->history, &s->capacity, static_cast<size_t>(w) * h)) {
    s->width = w;
    s->height = h;
  }
  s->valid = 0;
  return 0;
}

KelvaneFlashGuard* kelvane_flash_guard_create(void) { return new (std::nothrow) KelvaneFlashGuard(); }

void kelvane_flash_guard_destroy(KelvaneFlashGuard* g) {
  if (!g) return;
  std::free(g->frame);
  delete g;
}

// Clamped to 0..255, the range of a channel mean; 0 switches the guard off in
// kelvane_flash_guard_apply.
void kelvane_flash_guard_set_limit(KelvaneFlashGuard* g, int limit) {
  if (g) g->limit = limit < 0 ? 0 : (limit > 255 ? 255 : limit);
}

int kelvane_flash_guard_get_limit(const KelvaneFlashGuard* g) { return g ? g->limit : 0; }

// The next frame becomes the new reference. The buffer, the limit and the counters are kept.
void kelvane_flash_guard_reset(KelvaneFlashGuard* g) {
  if (!g) return;
  g->has_previous = 0;
  g->run = 0;
  g->hold = 0;
}

int kelvane_flash_guard_apply(KelvaneFlashGuard* g, uint32_t* px, int w, int h, int stride) {
  if (bad_frame(g, px, w, h, stride) || g->limit == 0) return 0;
  if (w != g->width || h != g->height) {
    // Growing comes before any field changes, so a failed allocation leaves the old size and
    // reference consistent.
    if (!grow(&g->frame, &g->capacity, static_cast<size_t>(w) * h)) return 0;
    g->width = w;
    g->height = h;
    g->has_previous = 0;
    g->run = 0;
    g->direction = 0;
    g->hold = 0;
  }
  ++g->frames;
  int32_t in[3];
  measure(px, w, h, stride, in);
  if (!g->has_previous) {
    take_hold(g);
    std::memcpy(g->in_mean, in, sizeof in);
    keep(g, px, w, h, stride);
    g->has_previous = 1;
    g->run = 0;
    std::memcpy(g->out_mean, in, sizeof in);
    return 0;
  }
  // A large change against the previous input; a reversal of its direction
  // is a flash.
  int d = 0, s = 0;
  for (int c = 0; c < 3; ++c) {
    const int delta = in[c] - g->in_mean[c];
    d = absi(delta) > d ? absi(delta) : d;
    s += delta;
  }
  if (d > g->peak) g->peak = d;
  // When the channel changes cancel out there is no brighter or darker direction, so such a frame
  // counts as no large change whatever its size.
  if (s == 0 || d < g->limit) {
    take_hold(g);
  } else {
    const int32_t dir = s > 0 ? 1 : 255;
    if (g->direction != 0 && g->direction != dir) {
      // A reversal inside a running hold restarts the hold but is not counted as another flash.
      if (g->hold == 0) ++g->flashes;
      g->hold = KELVANE_FLASH_GUARD_HOLD;
    } else {
      take_hold(g);
    }
    g->direction = dir;
  }
  std::memcpy(g->in_mean, in, sizeof in);
  // The step against what was last shown.
  int v = 0;
  for (int c = 0; c < 3; ++c) v = absi(in[c] - g->out_mean[c]) > v ? absi(in[c] - g->out_mean[c]) : v;
  // Outside a hold at most two frames in a row are limited, so a lasting cut soon shows in full.
  // With limit 20 and a flat grey going from 0 to a steady 100, the outputs are 19, 38, then 100.
  // During a hold the limiting goes on for as long as the step is too large.
  if (v > g->limit && (g->run < 2 || g->hold > 0)) {
    // The share of the step to let through, in 256ths: limit 20 and a step of 100 give 51, so 100
    // * 51 >> 8 moves the channel by 19.
    int k = g->limit * 256 / v;
    k = k < 1 ? 1 : (k > 255 ? 255 : k);
    for (int y = 0; y < h; ++y) {
      uint32_t* row = row_of(px, stride, y);
      uint32_t* prev = g->frame + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        const uint32_t cur = row[x], p = prev[x];
        // Alpha is taken from the current frame and never mixed.
        uint32_t out = cur & 0xFF000000u;
        for (int sh = 0; sh < 24; sh += 8) {
          const int a = static_cast<int>(p >> sh & 0xFF), b = static_cast<int>(cur >> sh & 0xFF);
          const int mixed = a + ((b - a) * k >> 8);  // arithmetic shift: a step down rounds toward darker
          out |= static_cast<uint32_t>(mixed & 0xFF) << sh;
        }
        row[x] = out;
        prev[x] = out;
      }
    }
    // Measured again from the rewritten pixels, because the next step has to start from what this
    // call put out.
    measure(px, w, h, stride, g->out_mean);
    ++g->run;
    ++g->limited;
    return 1;
  }
  g->run = 0;
  keep(g, px, w, h, stride);
  std::memcpy(g->out_mean, in, sizeof in);
  return 0;
}

void kelvane_flash_guard_get_stats(const KelvaneFlashGuard* g, KelvaneFlashGuardStats* out) {
  if (!out) return;
  *out = KelvaneFlashGuardStats{};
  if (!g) return;
  out->frames = g->frames;
  out->limited = g->limited;
  out->flashes = g->flashes;
  out->peak_step = static_cast<uint32_t>(g->peak);
  out->hold_active = g->hold > 0 ? 1u : 0u;
}

}  // extern "C"
