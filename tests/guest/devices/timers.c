/* Root counter 2 on the system clock with an interrupt at its target,
   reset at target and repeat, counted by polling I_STAT bit 6 and
   acknowledging each raise. Counter 0 runs free on the system clock beside
   it as the reference of elapsed time.

   First both counters run free for a while, which measures the offset
   between the two start stores and the two read loads; then counter 2
   runs with its target until TIMER_RAISES raises were seen, in the mode
   GUEST_PARAM names (0: TIMER_MODE).
   Results (GUEST_RESULTS words):
     0 counter 2, 1 counter 0 after the free run
     2 raises seen, 3 polls made
     4 counter 2, 5 counter 0 after the last raise was seen
     6 counter 2's mode register after it
     8.. counter 0 at each raise seen */
#include "devices.h"
#include "guest.h"

#define TIMER_TARGET 500u
#define TIMER_RAISES 10u
#define TIMER_MODE 0x0058u /* reset at target, IRQ at target, repeat, system clock */
#define POLL_LIMIT 200000u

/* The two stores, and the two loads, sit next to each other so that both
   counters see the same moment. */
__attribute__((noinline)) static void start_pair(uint32_t mode2) {
  T_MODE(2) = (uint16_t)mode2;
  T_MODE(0) = 0;
}

__attribute__((noinline)) static void read_pair(volatile uint32_t* out) {
  uint32_t c2 = T_COUNT(2);
  uint32_t c0 = T_COUNT(0);
  out[0] = c2;
  out[1] = c0;
}

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  T_TARGET(0) = 0;
  T_TARGET(2) = 0;
  /* Two passes; the second is measured. The first brings the pair
     functions into the instruction cache, which the interpreter models, so
     that the measured pass spaces its stores and loads as the run with the
     target does. */
  for (int pass = 0; pass < 2; ++pass) {
    start_pair(0);
    for (volatile int i = 0; i < 100; ++i) {
    }
    read_pair(out);
  }

  const uint32_t mode = GUEST_PARAM ? GUEST_PARAM : TIMER_MODE;
  T_TARGET(2) = TIMER_TARGET;
  I_STAT = ~IRQ_TIMER2;
  start_pair(mode);
  uint32_t raises = 0, polls = 0;
  while (raises < TIMER_RAISES && polls < POLL_LIMIT) {
    ++polls;
    if (I_STAT & IRQ_TIMER2) {
      I_STAT = ~IRQ_TIMER2;
      out[8 + raises] = T_COUNT(0);
      ++raises;
    }
  }
  read_pair(out + 4);
  out[6] = T_MODE(2);
  T_MODE(2) = 0; /* no more raises */
  out[2] = raises;
  out[3] = polls;
  return (int)raises;
}
