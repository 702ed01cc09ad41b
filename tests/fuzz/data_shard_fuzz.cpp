// Data-shard file reader: any bytes are either a shard file that follows
// every rule of the format or refused, and the reader's verdict agrees with
// a model of the rules written here from the format alone. The key is the
// one the file names, so that mutations reach the range checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/data_shards.h"
#include "core/memory.h"

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Ranges {offset, length} over main RAM (below ram bytes) and the 1 KB
// scratchpad at 0x800000: none empty, ascending without overlap, none
// reaching past its memory, lengths adding up to bytes.
bool ranges_ok(const uint8_t* p, uint64_t n, uint64_t bytes, uint64_t ram) {
  uint64_t sum = 0, free_from = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t off = le32(p + 8 * i), len = le32(p + 8 * i + 4);
    if (len == 0 || off < free_from) return false;
    const uint64_t limit = off < 0x800000u ? ram : 0x800400u;
    if (off + len > limit) return false;
    free_from = off + len;
    sum += len;
  }
  return sum == bytes;
}

bool model(const uint8_t* d, size_t size, uint32_t key, uint64_t ram) {
  if (size < 124 || le32(d) != 0x31534450u || le32(d + 4) != key) return false;
  const uint64_t r = le32(d + 16), w = le32(d + 20), rb = le32(d + 24), wb = le32(d + 28);
  if (r > 0x10000u || w > 0x10000u || rb > 0x400000u || wb > 0x400000u) return false;
  if (size != 124 + 8 * r + rb + 8 * w + wb) return false;
  return ranges_ok(d + 124, r, rb, ram) && ranges_ok(d + 124 + 8 * r + rb, w, wb, ram);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t key = size >= 8 ? le32(data + 4) : 0x80010000u;
  const int verdict = ds_file_check(data, size, key);
  if (verdict != (model(data, size, key, g_psx_ram_size) ? 1 : 0)) std::abort();
  // Another function's file is never taken.
  if (verdict && ds_file_check(data, size, key ^ 4u)) std::abort();
  return 0;
}
