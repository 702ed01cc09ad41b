// Digests: the one CRC-32 of base/ and libcrypto's SHA family.
#include "launcher/services/kelvaneui_hash.h"

#include <zlib.h>

#include <cstring>
#include <thread>

#include "base/crc32.h"
#include "platform/crypto.h"

namespace {

uint32_t crc_serial(const uint8_t* p, uint64_t size) {
  // The table CRC takes 32-bit lengths; longer buffers go in pieces.
  uint32_t crc = 0xFFFFFFFFu;
  while (size) {
    const uint32_t piece = size > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(size);
    crc = crc32_update(crc, p, piece);
    p += piece;
    size -= piece;
  }
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace

uint32_t kelvaneui_crc32_compute(const void* data, uint64_t size) {
  if (!data || size == 0) return 0;
  const auto* p = static_cast<const uint8_t*>(data);
  // A patched ROM of many megabytes is checked in eight pieces at once; the
  // pieces' CRCs combine into the CRC of the whole (zlib's combination).
  constexpr uint64_t kParallelFrom = 4u << 20;
  if (size < kParallelFrom) return crc_serial(p, size);
  constexpr int kPieces = 8;
  const uint64_t piece = size / kPieces;
  uint32_t crcs[kPieces];
  std::thread workers[kPieces - 1];
  for (int i = 0; i < kPieces - 1; ++i)
    workers[i] = std::thread([&, i] { crcs[i] = crc_serial(p + piece * i, piece); });
  crcs[kPieces - 1] = crc_serial(p + piece * (kPieces - 1), size - piece * (kPieces - 1));
  for (std::thread& t : workers) t.join();
  uLong crc = crcs[0];
  for (int i = 1; i < kPieces; ++i)
    crc = crc32_combine64(crc, crcs[i], static_cast<z_off64_t>(i == kPieces - 1 ? size - piece * i : piece));
  return static_cast<uint32_t>(crc);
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
