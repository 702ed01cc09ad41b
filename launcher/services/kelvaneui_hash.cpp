// Digests: the one CRC-32 of base/ and libcrypto's SHA family.
#include "launcher/services/kelvaneui_hash.h"

#include <cstring>

#include "base/crc32_pieces.h"
#include "platform/crypto.h"

// Computes checksums and digests of a buffer by passing it to the shared helpers, and spells a
// SHA-1 digest as text.
uint32_t kelvaneui_crc32_compute(const void* data, uint64_t size) { return tav_base::crc32_of_buffer(data, size); }

void kelvaneui_sha256_compute(const void* data, uint64_t size, uint8_t out[32]) {
  // A failed digest leaves zeros, so out never holds stale bytes, and the caller gets no other
  // sign of it.
  if (!plat_sha256(data, static_cast<size_t>(size), out)) std::memset(out, 0, 32);
}

void kelvaneui_sha1_compute(const void* data, uint64_t size, uint8_t out[20]) {
  if (!plat_sha1(data, static_cast<size_t>(size), out)) std::memset(out, 0, 20);
}

void kelvaneui_sha1_hex(const uint8_t d[20], char out[41]) {
  static const char* digits = "0123456789abcdef";
  // The high half comes first: 0xA7 becomes "a7".
  for (int i = 0; i < 20; ++i) out[2 * i] = digits[d[i] >> 4], out[2 * i + 1] = digits[d[i] & 15];
  out[40] = 0;
}
