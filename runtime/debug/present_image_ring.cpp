// The present-image ring (emulation thread only: the software presenter
// pushes, the commands read).
#include "config/env_switches.h"
#include "debug/present_image_ring.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "debug_server_internal.h"

namespace {

constexpr int kCap = PRESENT_IMAGE_RING_CAPACITY;
constexpr int kRows = PRESENT_IMAGE_RING_HEIGHT;
constexpr int kMaxW = PRESENT_IMAGE_RING_MAX_W;
// Two bytes per pixel at the greatest width, so a slot fits any accepted picture without being
// reallocated.
constexpr size_t kThumbBytes = static_cast<size_t>(kMaxW) * kRows * 2;  // 172,800

// Pixels are packed at the record's own width, not at kMaxW, so pixel x of row y is at y * width +
// x.
struct PresentImageRecord {
  uint32_t frame;
  uint32_t sequence;
  uint16_t width;
  uint8_t valid;
  // Points into the block behind s_pixels and is set once, when that block is allocated. Clearing
  // it would leave the slot without storage.
  uint16_t* pixels;
};

PresentImageRecord s_ring[kCap];
uint8_t* s_pixels = nullptr;
// s_head is the next slot to overwrite, which is the oldest once the ring is full.
uint32_t s_head = 0, s_sequence = 0;
int s_frozen = 0;
int s_mode = -1;  // -1 undecided, 0 off, 1 on, 2 while the server listens
bool s_alloc_failed = false;

// Settles the mode on first use and allocates the pixels when a picture can first be taken. In
// mode 2 the server is asked on each call, so recording follows it as it starts or stops
// listening.
bool ready() {
  if (s_mode < 0) {
    const int choice = psx_env_choice(PSX_ENV_PRESENT_IMAGE_RING);
    s_mode = choice < 0 ? 2 : choice;
  }
  if (s_mode == 0 || s_alloc_failed) return false;
  if (s_mode == 2 && !debug_server_listening()) return false;
  if (!s_pixels) {
    s_pixels = static_cast<uint8_t*>(std::calloc(kCap, kThumbBytes));
    if (!s_pixels) {
      s_alloc_failed = true;  // off for the rest of the run
      return false;
    }
    for (int i = 0; i < kCap; ++i) s_ring[i].pixels = reinterpret_cast<uint16_t*>(s_pixels + i * kThumbBytes);
  }
  return true;
}

// Keeps the top 5, 6 and 5 bits. For r 255, g 128, b 8 this gives 31, 32 and 1, packed as 0xFC01.
uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) {
  return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// Call it just after present_image_ring_accepting has succeeded, since pixels is null before that.
// The caller must then fill width * kRows pixels, because the slot is already marked valid.
PresentImageRecord& take(uint32_t frame, int width) {
  PresentImageRecord& r = s_ring[s_head];
  s_head = (s_head + 1) % kCap;
  r.frame = frame;
  r.sequence = ++s_sequence;
  r.width = static_cast<uint16_t>(width);
  r.valid = 1;
  return r;
}

// On success the caller owns the malloc'd buffer in *rgb. If allocation fails, the outputs stay
// untouched.
int to_rgb(const PresentImageRecord& r, uint8_t** rgb, int* w, int* h) {
  uint8_t* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(r.width) * kRows * 3));
  if (!out) return 0;
  for (int i = 0; i < r.width * kRows; ++i) {
    const uint16_t p = r.pixels[i];
    // The dropped low bits come back as zero, so white returns as 248, 252, 248.
    out[3 * i] = static_cast<uint8_t>((p >> 11) << 3);
    out[3 * i + 1] = static_cast<uint8_t>(((p >> 5) & 63) << 2);
    out[3 * i + 2] = static_cast<uint8_t>((p & 31) << 3);
  }
  *rgb = out;
  if (w) *w = r.width;
  if (h) *h = kRows;
  return 1;
}

}  // namespace

extern "C" {

// The freeze is tested first, so a frozen ring neither settles the mode nor allocates.
int present_image_ring_accepting(void) { return !s_frozen && ready() ? 1 : 0; }

// Scales the width to kRows lines, rounded to nearest: 640 wide at twice kRows gives 320. The
// 64-bit product avoids overflow, and 0 signals an invalid size.
int present_image_ring_thumb_w(int w, int h) {
  if (w <= 0 || h <= 0) return 0;
  const int64_t tw = (static_cast<int64_t>(w) * kRows + h / 2) / h;
  return static_cast<int>(std::clamp<int64_t>(tw, 1, kMaxW));
}

// Expects kRows rows of four-byte pixels and does no scaling; a width above kMaxW is dropped.
void present_image_ring_push(uint32_t frame, const uint8_t* rgba, int width, int stride_bytes, int flip) {
  if (!rgba || width < 1 || width > kMaxW || !present_image_ring_accepting()) return;
  PresentImageRecord& r = take(frame, width);
  for (int i = 0; i < kRows; ++i) {
    const uint8_t* row = rgba + static_cast<ptrdiff_t>(stride_bytes) * (flip ? kRows - 1 - i : i);
    for (int x = 0; x < width; ++x) r.pixels[i * width + x] = rgb565(row[4 * x], row[4 * x + 1], row[4 * x + 2]);
  }
}

void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int width, int height, int stride_pixels) {
  const int tw = present_image_ring_thumb_w(width, height);
  // Checked before take, so a refused picture uses up neither a slot nor a sequence number.
  if (!argb || tw == 0 || !present_image_ring_accepting()) return;
  PresentImageRecord& r = take(frame, tw);
  for (int row = 0; row < kRows; ++row) {
    const int y0 = static_cast<int>(static_cast<int64_t>(row) * height / kRows);
    // Each output row covers at least one source line, even when the source has fewer lines than
    // kRows. With the same rule for columns, n below cannot be zero.
    const int y1 = std::min(height, std::max(static_cast<int>(static_cast<int64_t>(row + 1) * height / kRows), y0 + 1));
    for (int c = 0; c < tw; ++c) {
      const int x0 = static_cast<int>(static_cast<int64_t>(c) * width / tw);
      const int x1 = std::min(width, std::max(static_cast<int>(static_cast<int64_t>(c + 1) * width / tw), x0 + 1));
      uint64_t sr = 0, sg = 0, sb = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          const uint32_t p = argb[static_cast<ptrdiff_t>(y) * stride_pixels + x];
          sr += (p >> 16) & 0xFF;
          sg += (p >> 8) & 0xFF;
          sb += p & 0xFF;
        }
      const uint64_t n = static_cast<uint64_t>(y1 - y0) * static_cast<uint64_t>(x1 - x0);
      r.pixels[row * tw + c] =
          rgb565(static_cast<uint32_t>(sr / n), static_cast<uint32_t>(sg / n), static_cast<uint32_t>(sb / n));
    }
  }
}

int present_image_ring_set_frozen(int frozen) {
  s_frozen = frozen != 0;
  return s_frozen;
}

int present_image_ring_frozen(void) { return s_frozen; }

// Scans all slots because frame numbers come from the caller and need not ascend in ring order. An
// empty ring reports 0 for all three.
void present_image_ring_span(uint32_t* oldest, uint32_t* newest, int* count) {
  uint32_t lo = 0, hi = 0;
  int n = 0;
  for (const PresentImageRecord& r : s_ring) {
    if (!r.valid) continue;
    if (n == 0 || r.frame < lo) lo = r.frame;
    if (n == 0 || r.frame > hi) hi = r.frame;
    ++n;
  }
  if (oldest) *oldest = lo;
  if (newest) *newest = hi;
  if (count) *count = n;
}

void present_image_ring_sequence_span(uint32_t* oldest, uint32_t* newest) {
  uint32_t lo = 0, hi = 0;
  bool any = false;
  for (const PresentImageRecord& r : s_ring) {
    if (!r.valid) continue;
    if (!any || r.sequence < lo) lo = r.sequence;
    if (!any || r.sequence > hi) hi = r.sequence;
    any = true;
  }
  if (oldest) *oldest = lo;
  if (newest) *newest = hi;
}

// If a frame was pushed more than once, the match in the lowest slot is returned; the sequence
// lookup tells such pictures apart.
int present_image_ring_get_rgb(uint32_t frame, uint8_t** rgb, int* w, int* h) {
  if (!rgb || !s_pixels) return 0;
  for (const PresentImageRecord& r : s_ring)
    if (r.valid && r.frame == frame) return to_rgb(r, rgb, w, h);
  return 0;
}

int present_image_ring_get_sequence_rgb(uint32_t seq, uint8_t** rgb, int* w, int* h, uint32_t* frame) {
  if (!rgb || !s_pixels) return 0;
  for (const PresentImageRecord& r : s_ring)
    if (r.valid && r.sequence == seq) {
      if (frame) *frame = r.frame;
      return to_rgb(r, rgb, w, h);
    }
  return 0;
}

// Keeps the pixel block and the slot pointers into it, since ready() sets them just when it
// allocates. A negative value makes the next use read the environment again.
void present_image_ring_reset_for_tests(int on) {
  for (PresentImageRecord& r : s_ring) r.valid = 0, r.frame = 0, r.sequence = 0, r.width = 0;
  s_head = 0;
  s_sequence = 0;
  s_frozen = 0;
  s_alloc_failed = false;
  s_mode = on < 0 ? -1 : on;
}

}  // extern "C"
