/* ALU and shift results over a table of edge values; the host runner
   compiles the same file natively for the expected words. */
#include <stdint.h>

static const uint32_t kValues[] = {0u, 1u, 2u, 31u, 32u, 0x7FFFu, 0x8000u, 0xFFFFu, 0x12345678u,
                                   0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};
#define N_VALUES (sizeof kValues / sizeof kValues[0])

/* Writes 12 words per value pair plus 8 immediate forms per value. */
unsigned alu_cases(volatile uint32_t* out) {
  volatile const uint32_t* v = kValues;
  unsigned n = 0;
  for (unsigned i = 0; i < N_VALUES; ++i) {
    for (unsigned j = 0; j < N_VALUES; ++j) {
      uint32_t a = v[i], b = v[j];
      out[n++] = a + b;
      out[n++] = a - b;
      out[n++] = a & b;
      out[n++] = a | b;
      out[n++] = a ^ b;
      out[n++] = ~(a | b);
      out[n++] = (int32_t)a < (int32_t)b;
      out[n++] = a < b;
      out[n++] = a << (b & 31);
      out[n++] = a >> (b & 31);
      out[n++] = (uint32_t)((int32_t)a >> (b & 31));
      out[n++] = (a << 7) ^ (a >> 3) ^ (uint32_t)((int32_t)a >> 31);
    }
    uint32_t a = v[i];
    out[n++] = a + 0x7FFFu;
    out[n++] = a - 0x8000u;
    out[n++] = a & 0xF0F0u;
    out[n++] = a | 0x8001u;
    out[n++] = a ^ 0xFFFFu;
    out[n++] = (int32_t)a < -5;
    out[n++] = a < 0xFFFFFFF0u;
    out[n++] = (a << 16) | (a >> 16);
  }
  return n;
}
