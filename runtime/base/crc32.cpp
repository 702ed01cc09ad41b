// CRC-32 (IEEE 802.3): reflected polynomial 0xEDB88320, initial value and
// final exclusive-or 0xFFFFFFFF. Eight bytes at a time through eight tables
// (slicing by eight): the digests of the self-check run it over main RAM,
// VRAM and SPU RAM every frame of a window.
#include "base/crc32.h"

#include "crc_slice8.h"

namespace {

constexpr tav_base::CrcTables kTables = tav_base::make_crc_tables(0xEDB88320u);

}  // namespace

extern "C" {

uint32_t crc32_update(uint32_t crc, const void* bytes, uint32_t length) {
  if (!bytes) return crc;
  return tav_base::crc_update(kTables, crc, static_cast<const uint8_t*>(bytes), length);
}

uint32_t crc32_compute(const void* bytes, uint32_t length) {
  return crc32_update(0xFFFFFFFFu, bytes, length) ^ 0xFFFFFFFFu;
}

}  // extern "C"
