// The display ring's unit of VRAM: a piece of 256 pixels (a quarter of a
// row, 512 bytes), compared and copied whole. The comparison leaves at the
// first of its four 128-byte groups that differs: most written pieces that
// changed differ in their first group (a picture 320 pixels wide reaches 64
// pixels into the second quarter of its rows), so a changed piece is seldom
// read to its end, and an unchanged one costs one test a group more than a
// single test at the end would. A piece of which only some groups were
// written (the GPU keeps the 64-pixel columns written) compares those
// groups alone.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vram_piece {

constexpr size_t kBytes = 512;
constexpr size_t kGroupBytes = 128;

// The set bits of a word of written rows (the pieces a recording may
// take), without the library call the compiler makes of its built-in for
// a processor of the baseline.
inline uint32_t bit_count(uint64_t v) {
  v -= (v >> 1) & 0x5555555555555555ull;
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<uint32_t>((v * 0x0101010101010101ull) >> 56);
}
#if defined(__x86_64__)
// The same in one instruction, for a processor that has it (every one with
// 32-byte vectors does).
[[gnu::target("popcnt")]] inline uint32_t bit_count_hw(uint64_t v) {
  return static_cast<uint32_t>(__builtin_popcountll(v));
}
#endif

// The library's compare: for a processor without 32-byte vectors.
inline bool same_library(const uint16_t* a, const uint16_t* b) { return memcmp(a, b, kBytes) == 0; }
// The groups in the set (bit g for group g, bits 0 .. 3) alone.
inline bool same_groups_library(const uint16_t* a, const uint16_t* b, uint32_t groups) {
  for (uint32_t m = groups; m != 0; m &= m - 1) {
    const size_t at = static_cast<size_t>(__builtin_ctz(m)) * (kGroupBytes / 2);
    if (memcmp(a + at, b + at, kGroupBytes) != 0) return false;
  }
  return true;
}

#if defined(__x86_64__)
#define TAV_VRAM_PIECE_WIDE 1
// Four 32-byte steps a group, one test a group.
[[gnu::target("avx2")]] inline bool same_group_wide(const __m256i* x, const __m256i* y) {
  const __m256i d0 = _mm256_xor_si256(_mm256_loadu_si256(x), _mm256_loadu_si256(y));
  const __m256i d1 = _mm256_xor_si256(_mm256_loadu_si256(x + 1), _mm256_loadu_si256(y + 1));
  const __m256i d2 = _mm256_xor_si256(_mm256_loadu_si256(x + 2), _mm256_loadu_si256(y + 2));
  const __m256i d3 = _mm256_xor_si256(_mm256_loadu_si256(x + 3), _mm256_loadu_si256(y + 3));
  const __m256i d = _mm256_or_si256(_mm256_or_si256(d0, d1), _mm256_or_si256(d2, d3));
  return _mm256_testz_si256(d, d);
}
[[gnu::target("avx2")]] inline bool same_wide(const uint16_t* a, const uint16_t* b) {
  const auto* x = reinterpret_cast<const __m256i*>(a);
  const auto* y = reinterpret_cast<const __m256i*>(b);
  for (size_t g = 0; g < kBytes / 32; g += kGroupBytes / 32)
    if (!same_group_wide(x + g, y + g)) return false;
  return true;
}
[[gnu::target("avx2")]] inline bool same_groups_wide(const uint16_t* a, const uint16_t* b, uint32_t groups) {
  const auto* x = reinterpret_cast<const __m256i*>(a);
  const auto* y = reinterpret_cast<const __m256i*>(b);
  for (uint32_t m = groups; m != 0; m &= m - 1) {
    const size_t g = static_cast<size_t>(__builtin_ctz(m)) * (kGroupBytes / 32);
    if (!same_group_wide(x + g, y + g)) return false;
  }
  return true;
}
[[gnu::target("avx2")]] inline void copy_wide(uint16_t* to, const uint16_t* from) {
  auto* t = reinterpret_cast<__m256i*>(to);
  const auto* f = reinterpret_cast<const __m256i*>(from);
  for (size_t i = 0; i < kBytes / 32; ++i) _mm256_storeu_si256(t + i, _mm256_loadu_si256(f + i));
}
// The wide steps' code also uses the bit instructions every processor
// with 32-byte vectors has (bit scan, shifts by a register, bit count),
// asked for all the same.
inline bool wide_available() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
}
#endif

}  // namespace vram_piece
