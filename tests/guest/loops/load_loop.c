/* The guest program of the load loops (load_loop.S): GUEST_RESULTS[0]
   selects the loop (0 the plain one, 1 the one with LWC2), [1] is the pass
   count; the loop's result goes to [2]. */
#include "guest.h"

uint32_t load_loop_plain(const void* table, uint32_t passes);
uint32_t load_loop_gte(const void* table, uint32_t passes);

static const uint32_t k_table[4] = {0x9E3779B9u, 0x7F4A7C15u, 0x8001C0DEu, 0xF00DFACEu};

int main(void) {
  const uint32_t which = GUEST_RESULTS[0], n = GUEST_RESULTS[1];
  GUEST_RESULTS[2] = which ? load_loop_gte(k_table, n) : load_loop_plain(k_table, n);
  return 0;
}
