/* Polls the frame-counter query in its accelerated form, in another form
 * and with a broken pointer layout; callee-saved registers must survive
 * every form. */
#include "guest.h"

unsigned vsync_query(int mode);
unsigned vq_call(int mode, uint32_t* v1_out);

#define DATA ((volatile uint32_t*)0x80090100u)

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  DATA[0] = 0x1F801814u;
  DATA[1] = 0x1F801110u;
  DATA[2] = 0x1234u;
  DATA[3] = 77u;
  uint32_t v1 = 0;
  out[0] = vq_call(-1, &v1);
  out[1] = v1;
  out[2] = vsync_query(5);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 10; ++i) {
    DATA[3] = i * 3u;
    sum += vq_call(-1, &v1) + (v1 == 0x1234u ? 0u : 1000u);
  }
  out[3] = sum;
  /* A pointer word the routine does not expect: the guest code runs. */
  DATA[0] = 0x80090200u;
  DATA[3] = 99u;
  out[4] = vsync_query(-1);
  DATA[0] = 0x1F801814u;
  out[5] = (uint32_t)&vsync_query;
  return 0;
}
