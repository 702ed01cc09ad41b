// CRC-32C (base/crc32c.h). With SSE 4.2 the processor's crc32 instruction
// takes eight bytes a step; without it a slicing-by-eight table gives the
// same value. Which one runs is decided once, at the first call.
#include "base/crc32c.h"

#include <cstring>

#include "crc_slice8.h"

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define TAV_CRC32C_X86 1
#endif

namespace {

constexpr tav_base::CrcTables kTables = tav_base::make_crc_tables(0x82F63B78u);

uint32_t table_update(uint32_t crc, const uint8_t* p, size_t n) { return tav_base::crc_update(kTables, crc, p, n); }

#ifdef TAV_CRC32C_X86
__attribute__((target("sse4.2"))) uint32_t hw_update(uint32_t crc, const uint8_t* p, size_t n) {
  uint64_t c = crc;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c = _mm_crc32_u64(c, v);
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  for (; n > 0; --n, ++p) c32 = _mm_crc32_u8(c32, *p);
  return c32;
}
#endif

bool use_hardware() {
#ifdef TAV_CRC32C_X86
  static const bool on = __builtin_cpu_supports("sse4.2");
  return on;
#else
  return false;
#endif
}

}  // namespace

extern "C" {

uint32_t crc32c_compute(const void* bytes, size_t length) {
  if (!bytes) return 0;
  const auto* p = static_cast<const uint8_t*>(bytes);
#ifdef TAV_CRC32C_X86
  if (use_hardware()) return hw_update(0xFFFFFFFFu, p, length) ^ 0xFFFFFFFFu;
#endif
  return table_update(0xFFFFFFFFu, p, length) ^ 0xFFFFFFFFu;
}

uint32_t crc32c_compute_table(const void* bytes, size_t length) {
  if (!bytes) return 0;
  return table_update(0xFFFFFFFFu, static_cast<const uint8_t*>(bytes), length) ^ 0xFFFFFFFFu;
}

int crc32c_hardware(void) { return use_hardware() ? 1 : 0; }

}  // extern "C"
