// splitmix64: a small, fast generator that gives the same numbers on every
// host and library, for programs and inputs made from a seed.
#pragma once

#include <stdint.h>

// Advances the state and returns its next number.
inline uint64_t splitmix64_next(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
