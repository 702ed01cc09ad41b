/* A program whose executable begins with its constructor lists (lists.S,
   ahead of the start-up code): main calls the constructors the list names,
   as an SDK's start-up does, and does some work in a loop of its own.
   Results (GUEST_RESULTS words): 0 the constructors' marks (0xA1, then
   0xB2 shifted in), 1 a sum over a loop, 2 main's own address. */
#include "guest.h"

static uint32_t s_marks;
extern void (*const __ctor_list[])(void);

void lists_ctor_a(void) { s_marks = (s_marks << 8) | 0xA1u; }
void lists_ctor_b(void) { s_marks = (s_marks << 8) | 0xB2u; }

__attribute__((noinline)) static uint32_t work(uint32_t n) {
  uint32_t x = 7, sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    sum += x >> 16;
  }
  return sum;
}

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  for (unsigned i = 1; __ctor_list[i]; ++i) __ctor_list[i]();
  out[0] = s_marks;
  out[1] = work(20000);
  out[2] = (uint32_t)&main;
  return 0;
}
