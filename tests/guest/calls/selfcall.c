/* A function that calls itself, counting its own entries. The work after
   the inner call keeps the recursion a real call at every level (no tail
   call, no accumulator loop). */
#include "guest.h"

static volatile uint32_t s_entries;
static volatile uint32_t s_sink;

__attribute__((noinline)) static uint32_t down(uint32_t n) {
  s_entries = s_entries + 1u;
  if (n == 0) return 1u;
  const uint32_t r = down(n - 1u);
  s_sink = r;
  return (r ^ (r >> 7)) * 3u + n;
}

int main(void) {
  GUEST_RESULTS[0] = down(GUEST_RESULTS[2]);
  GUEST_RESULTS[1] = s_entries;
  return 0;
}
