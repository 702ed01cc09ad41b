// Digests: the one CRC-32 of base/ and libcrypto's SHA family.
#include "launcher/services/kelvaneui_hash.h"

#include <cstring>

#include "base/crc32.h"
#include "platform/crypto.h"

uint32_t kelvaneui_crc32_compute(const void* data, uint64_t size) {
  if (!data || size == 0) return 0;
  // The table CRC takes 32-bit lengths; longer buffers go in pieces.
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  while (size) {
    const uint32_t piece = size > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(size);
    crc = crc32_update(crc, p, piece);
    p += piece;
    size -= piece;
  }
  return crc ^ 0xFFFFFFFFu;
}

void kelvaneui_sha256_compute(const void* data, uint64_t size, uint8_t out[32]) {
  if (!plat_sha256(data, static_cast<size_t>(size), out)) std::memset(out, 0, 32);
}

void kelvaneui_sha1_compute(const void* data, uint64_t size, uint8_t out[20]) {
  if (!plat_sha1(data, static_cast<size_t>(size), out)) std::memset(out, 0, 20);
}

void kelvaneui_sha1_hex(const uint8_t d[20], char out[41]) {
  static const char* digits = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) out[2 * i] = digits[d[i] >> 4], out[2 * i + 1] = digits[d[i] & 15];
  out[40] = 0;
}
