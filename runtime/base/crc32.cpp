// CRC-32 (IEEE 802.3): reflected polynomial 0xEDB88320, initial value and
// final exclusive-or 0xFFFFFFFF. Eight bytes at a time through eight tables
// (slicing by eight): the digests of the self-check run it over main RAM,
// VRAM and SPU RAM every frame of a window.
#include <array>
#include <cstring>

#include "base/crc32.h"

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  return t;
}
constexpr Tables kTables = make_tables();

}  // namespace

extern "C" {

uint32_t crc32_update(uint32_t crc, const void* bytes, uint32_t length) {
  if (!bytes) return crc;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (; length >= 8; length -= 8, p += 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);  // little-endian host (as the guest memory paths require)
    std::memcpy(&hi, p + 4, 4);
    lo ^= crc;
    crc = kTables[7][lo & 0xFFu] ^ kTables[6][(lo >> 8) & 0xFFu] ^ kTables[5][(lo >> 16) & 0xFFu] ^
          kTables[4][lo >> 24] ^ kTables[3][hi & 0xFFu] ^ kTables[2][(hi >> 8) & 0xFFu] ^
          kTables[1][(hi >> 16) & 0xFFu] ^ kTables[0][hi >> 24];
  }
  for (; length > 0; --length, ++p) crc = kTables[0][(crc ^ *p) & 0xFFu] ^ (crc >> 8);
  return crc;
}

uint32_t crc32_compute(const void* bytes, uint32_t length) {
  return crc32_update(0xFFFFFFFFu, bytes, length) ^ 0xFFFFFFFFu;
}

}  // extern "C"
