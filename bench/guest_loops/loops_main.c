/* The guest program: GUEST_RESULTS[0] selects the loop (0 compute, 1 table,
   2 calls), [1] is the pass count; the loop's result goes to [2]. */
#include "guest.h"
#include "loops.h"

static uint32_t table[LOOPS_TABLE_WORDS];

int main(void) {
  const uint32_t which = GUEST_RESULTS[0], n = GUEST_RESULTS[1];
  uint32_t r = 0;
  if (which == 0) {
    r = loops_compute(n, 1103515245u);
  } else if (which == 1) {
    for (uint32_t i = 0; i < LOOPS_TABLE_WORDS; ++i) table[i] = i * 2654435761u;
    r = loops_table(n, table);
  } else {
    r = loops_calls(n);
  }
  GUEST_RESULTS[2] = r;
  return 0;
}
