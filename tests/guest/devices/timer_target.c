/* Root counter 0's interrupt after its target moved closer (timer_target.S);
   GUEST_PARAM is the new target. */
#include "devices.h"
#include "guest.h"

void timer_target_run(uint32_t target);

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  out[0] = 0;
  out[1] = 0;
  out[2] = 0;
  timer_target_run(GUEST_PARAM);
  T_MODE(0) = 0;
  return (int)out[2];
}
