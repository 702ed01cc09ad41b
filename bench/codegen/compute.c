/* A compute loop for the generated-code benchmark: integer arithmetic,
   shifts, a multiply, loads and stores over a small table. The iteration
   count comes in GUEST_RESULTS[0]; the checksum goes back in [1]. */
#include "guest.h"

static uint32_t table[64];

int main(void) {
  uint32_t n = GUEST_RESULTS[0];
  uint32_t x = 0x12345678u, sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    uint32_t k = x & 63;
    table[k] += x * 3u + i;
    sum += table[(k + 1) & 63] >> 3;
  }
  GUEST_RESULTS[1] = sum;
  return 0;
}
