// CRC-32 (IEEE 802.3): reflected polynomial 0xEDB88320, initial value and
// final exclusive-or 0xFFFFFFFF. Eight bytes at a time through eight tables
// (slicing by eight): the digests of the self-check run it over main RAM,
// VRAM and SPU RAM every frame of a window.
#include "base/crc32.h"

#include <immintrin.h>

#include "crc_slice8.h"

namespace {

constexpr tav_base::CrcTables kTables = tav_base::make_crc_tables(0xEDB88320u);

// Carry-less multiplication folds 64 bytes at a time into four 128-bit
// lanes, then the lanes into one, and a Barrett step reduces it to the
// 32-bit register: the CRC's polynomial arithmetic, about ten times the
// tables' speed. The constants are x^k mod P for the fold distances
// (bit-reflected, as the CRC is) and P with its Barrett quotient. Takes
// the register and a length of at least 64, a multiple of 16.
#define TAV_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

TAV_FOLD_TARGET inline __m128i load(const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

// x times the two fold constants of k (high and low halves), plus next.
TAV_FOLD_TARGET inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
}

TAV_FOLD_TARGET uint32_t crc_fold(uint32_t crc, const uint8_t* p, size_t length) {
  alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4u, 0x01c6e41596u};
  alignas(16) static const uint64_t k3k4[2] = {0x01751997d0u, 0x00ccaa009eu};
  alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124u, 0};
  alignas(16) static const uint64_t poly[2] = {0x01db710641u, 0x01f7011641u};
  __m128i x1 = load(p), x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  p += 64;
  length -= 64;
  for (; length >= 64; length -= 64, p += 64) {
    x1 = fold(x1, k, load(p));
    x2 = fold(x2, k, load(p + 16));
    x3 = fold(x3, k, load(p + 32));
    x4 = fold(x4, k, load(p + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = fold(x1, k, x2);
  x1 = fold(x1, k, x3);
  x1 = fold(x1, k, x4);
  for (; length >= 16; length -= 16, p += 16) x1 = fold(x1, k, load(p));
  // 128 bits to 64, to 32 by the x^32 constant, then Barrett.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i x2b = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2b = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2b);
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2b = _mm_and_si128(x1, low32);
  x2b = _mm_and_si128(_mm_clmulepi64_si128(x2b, k, 0x10), low32);
  x2b = _mm_clmulepi64_si128(x2b, k, 0x00);
  x1 = _mm_xor_si128(x1, x2b);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

const bool kHasFold = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

}  // namespace

extern "C" {

uint32_t crc32_update(uint32_t crc, const void* bytes, uint32_t length) {
  if (!bytes) return crc;
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (kHasFold && length >= 64) {
    const uint32_t folded = length & ~15u;
    crc = crc_fold(crc, p, folded);
    p += folded;
    length -= folded;
  }
  return tav_base::crc_update(kTables, crc, p, length);
}

uint32_t crc32_compute(const void* bytes, uint32_t length) {
  return crc32_update(0xFFFFFFFFu, bytes, length) ^ 0xFFFFFFFFu;
}

}  // extern "C"
