/* A function whose store the runner's lockstep checks: its compiled code
 * against the interpreter running the (planted) guest words. */
#include "guest.h"

void __attribute__((noinline)) put(volatile uint32_t* p, uint32_t x) { *p = x + 7u; }

int main(void) {
  put(GUEST_RESULTS, 5);
  GUEST_RESULTS[1] = (uint32_t)&put;
  return 0;
}
