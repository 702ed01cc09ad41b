// Joining CRC-32s: the CRC of A then B is CRC(A) times x^(8 len B) plus
// CRC(B), modulo the polynomial. x^(2^k) is kept for k < 64, so a length
// costs one multiplication per set bit.
#include "base/crc32_pieces.h"

#include <array>
#include <thread>
#include <vector>

#include "base/crc32.h"

namespace tav_base {
namespace {

constexpr uint32_t kPoly = 0xEDB88320u;  // reflected: bit 31 is x^0

constexpr uint32_t multiply(uint32_t a, uint32_t b) {
  uint32_t m = 1u << 31, product = 0;
  for (;;) {
    if (a & m) {
      product ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = b & 1 ? (b >> 1) ^ kPoly : b >> 1;
  }
  return product;
}

constexpr std::array<uint32_t, 64> make_powers() {
  std::array<uint32_t, 64> t{};
  uint32_t p = 1u << 30;  // x^1
  t[0] = p;
  for (int k = 1; k < 64; ++k) t[k] = p = multiply(p, p);
  return t;
}

constexpr std::array<uint32_t, 64> kPowers = make_powers();  // x^(2^k)

// x^(8 n): n bytes of zeros shift a CRC by this factor.
uint32_t byte_shift(uint64_t n) {
  uint32_t p = 1u << 31;  // x^0
  for (unsigned k = 3; n; n >>= 1, ++k)
    if (n & 1) p = multiply(kPowers[k & 63], p);
  return p;
}

uint32_t crc_serial(const uint8_t* p, uint64_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  while (size) {  // the table CRC takes 32-bit lengths
    const uint32_t piece = size > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(size);
    crc = crc32_update(crc, p, piece);
    p += piece;
    size -= piece;
  }
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace

uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
  return multiply(byte_shift(length_b), crc_a) ^ crc_b;
}

bool crc32_in_pieces(uint64_t size, unsigned pieces,
                     const std::function<bool(uint64_t, uint64_t, uint32_t*)>& piece_crc, uint32_t* out) {
  if (pieces == 0) pieces = 1;
  if (pieces > size) pieces = size ? static_cast<unsigned>(size) : 1;
  const uint64_t piece = size / pieces;
  std::vector<uint32_t> crcs(pieces, 0);
  std::vector<char> ok(pieces, 0);
  auto run = [&](unsigned i) {
    const uint64_t from = piece * i, to = i + 1 == pieces ? size : from + piece;
    ok[i] = piece_crc(from, to, &crcs[i]) ? 1 : 0;
  };
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < pieces; ++i) workers.emplace_back(run, i);
  run(0);
  for (std::thread& w : workers) w.join();
  uint32_t crc = 0;
  for (unsigned i = 0; i < pieces; ++i) {
    if (!ok[i]) return false;
    const uint64_t length = i + 1 == pieces ? size - piece * i : piece;
    crc = i == 0 ? crcs[0] : crc32_combine(crc, crcs[i], length);
  }
  *out = crc;
  return true;
}

uint32_t crc32_of_buffer(const void* data, uint64_t size) {
  if (!data || size == 0) return 0;
  const auto* p = static_cast<const uint8_t*>(data);
  constexpr uint64_t kParallelFrom = 4u << 20;  // below this a thread costs more than it saves
  if (size < kParallelFrom) return crc_serial(p, size);
  uint32_t crc = 0;
  crc32_in_pieces(size, 8, [p](uint64_t from, uint64_t to, uint32_t* c) {
    *c = crc_serial(p + from, to - from);
    return true;
  }, &crc);
  return crc;
}

}  // namespace tav_base
