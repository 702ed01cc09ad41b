/*
 * Computes the checksum and the parity bytes of a raw CD sector, both from lookup tables built
 * once on first use. cd_edc only returns its value, while cd_ecc_generate writes into the sector,
 * so a checksum stored in the covered bytes must be in place before parity is generated.
 */
#include "disc/cd_sector.h"

#include <array>
#include <cstring>

namespace PS1 {

const uint8_t kCdSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

struct EccTables {
  uint8_t f[256];
  uint8_t b[256];
  uint32_t edc[256];
  EccTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
      f[i] = static_cast<uint8_t>(j);
      // i ^ 2i is distinct for every i, so all of b gets filled: i = 0x80 gives j = 0x1D and
      // b[0x9D] = 0x80.
      b[i ^ j] = static_cast<uint8_t>(i);
      uint32_t e = i;
      for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
      edc[i] = e;
    }
  }
};

const EccTables& tables() {
  static const EccTables t;
  return t;
}

// One parity block over the bytes from offset 12: major_count columns of
// minor_count bytes each, written as major_count pairs.
void ecc_block(const uint8_t* src, uint32_t major_count, uint32_t minor_count, uint32_t major_mult,
               uint32_t minor_inc, uint8_t* dest) {
  const EccTables& t = tables();
  const uint32_t size = major_count * minor_count;
  for (uint32_t major = 0; major < major_count; ++major) {
    uint32_t index = (major >> 1) * major_mult + (major & 1);
    uint8_t a = 0, b = 0;
    for (uint32_t minor = 0; minor < minor_count; ++minor) {
      const uint8_t v = src[index];
      index += minor_inc;
      // One subtraction is enough, since index and minor_inc both stay below size.
      if (index >= size) index -= size;
      a ^= v;
      b ^= v;
      a = t.f[a];
    }
    a = t.b[t.f[a] ^ b];
    dest[major] = a;
    dest[major + major_count] = static_cast<uint8_t>(a ^ b);
  }
}

}  // namespace

void cd_ecc_generate(uint8_t* sector, bool zero_address) {
  uint8_t saved[4];
  std::memcpy(saved, sector + 12, 4);
  if (zero_address) std::memset(sector + 12, 0, 4);
  ecc_block(sector + 12, 86, 24, 2, 86, sector + 0x81C);
  // Must run second: its 52 x 43 = 2236 bytes include the 172 parity bytes just written at 0x81C.
  ecc_block(sector + 12, 52, 43, 86, 88, sector + 0x8C8);
  std::memcpy(sector + 12, saved, 4);
}

uint32_t cd_edc(const uint8_t* data, size_t n) {
  const EccTables& t = tables();
  uint32_t e = 0;
  for (size_t i = 0; i < n; ++i) e = (e >> 8) ^ t.edc[(e ^ data[i]) & 0xFF];
  return e;
}

}  // namespace PS1
