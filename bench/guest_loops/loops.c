/* The loop kernels. Plain C, no library: the same file is compiled with the
   guest toolchain and with the host compiler. */
#include "loops.h"

uint32_t loops_compute(uint32_t n, uint32_t mul) {
  uint32_t x = 1, acc = 0;
  for (uint32_t i = 0; i < n; ++i) {
    x = x * mul + 12345u;
    acc ^= x >> 16;
    if (acc & 1u) acc += i;
  }
  return acc ^ x;
}

uint32_t loops_table(uint32_t n, uint32_t* table) {
  uint32_t k = 0, sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t v = table[k];
    sum += v;
    table[k] = v + i;
    k = (v ^ sum) & (LOOPS_TABLE_WORDS - 1u);
  }
  return sum;
}

/* Kept out of line on both sides, so that every pass makes a real call. */
__attribute__((noinline)) uint32_t loops_step(uint32_t a, uint32_t b) {
  return (a ^ b) + (a >> 3);
}

uint32_t loops_calls(uint32_t n) {
  uint32_t acc = 7;
  for (uint32_t i = 0; i < n; ++i) acc = loops_step(acc, i);
  return acc;
}
