// CRC-32 (IEEE 802.3): reflected polynomial 0xEDB88320, initial value and
// final exclusive-or 0xFFFFFFFF.
#include <array>

#include "base/crc32.h"

namespace {

constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

extern "C" {

uint32_t crc32_update(uint32_t crc, const void* bytes, uint32_t length) {
  if (!bytes) return crc;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; i < length; ++i) crc = kTable[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

uint32_t crc32_compute(const void* bytes, uint32_t length) {
  return crc32_update(0xFFFFFFFFu, bytes, length) ^ 0xFFFFFFFFu;
}

}  // extern "C"
