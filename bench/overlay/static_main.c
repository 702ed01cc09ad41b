/* The overlay's functions translated with the program at build time: main
   leaves ov_entry's address and one result for the benchmark. */
#include "guest.h"

uint32_t ov_entry(uint32_t a, uint32_t n);

int main(void) {
  GUEST_RESULTS[0] = (uint32_t)(uintptr_t)&ov_entry;
  GUEST_RESULTS[1] = ov_entry(0x12345u, 40);
  return 0;
}
