// Between the state image writer and its loader: the build constants of
// the layout cookie, the mod runtime's answers (through the host table) and
// the VRAM mirror of raw captures, which a load refreshes.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace saves {

// Nonzero tag of 8 MB main RAM and the format constant of the layout
// cookie: the writer and the loader use the same values.
constexpr uint32_t kRam8MbTag = 0x38D6B0A1u;
constexpr uint32_t kLayoutFormat = 0x5B7E2C19u;
constexpr uint32_t kVramBytes = 1024 * 512 * 2;
constexpr uint32_t kVramRowBytes = 2048;
constexpr uint32_t kVramRows = 512;
constexpr uint32_t kCpuTimingBytes = 48;
constexpr uint32_t kCycleScaleBytes = 12;
constexpr uint32_t kIcacheBytes = 4096;
// The checksum section that ends save files (CRC-32 of every byte before
// its head); raw images in memory go without it.
constexpr uint32_t kSecImageCrc = 27;

// The mod runtime as the state image sees it; without a provider: always
// ready, nothing to capture, no layout cookie.
int mod_snapshot_ready();
int mod_snapshot_capture(void** out, size_t* len);
uint32_t mod_snapshot_layout_cookie();
int mod_snapshot_layout_cookie_matches(uint32_t cookie);
int mod_snapshot_validate(const void* buf, size_t len);
int mod_snapshot_read(const void* buf, size_t len);
void mod_snapshot_notify_loaded(const void* image, size_t size);

// The mirror of VRAM kept by raw captures: valid after a full copy; a load
// makes it the loaded VRAM (dirty tracking on) or invalid (off).
struct VramMirror {
  uint8_t pixels[kVramBytes];
  bool valid = false;
  uint32_t last_dirty_rows = kVramRows;
  int last_incremental = 0;
};
VramMirror& vram_mirror();

}  // namespace saves
