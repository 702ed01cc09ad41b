// What the netplay module's own tests reach beyond the public headers.
#pragma once

#include <cstddef>
#include <cstdint>

// Little-endian words of the gate's packets and the PCAP encoding.
inline uint32_t netplay_get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void netplay_put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline bool netplay_all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Forgets the Start tracers' switches, counters and previous samples, as at
// process start (each switch is read again on its next use).
void netplay_start_diag_reset(void);

// Forgets the admit-stall limit, the timing switch, the present gaps and
// the last held present.
void netplay_admit_reset(void);
