/* A digital pad poll through serial port 0: 01 42 00 00 00 with select
   held. Results: 0 bytes exchanged, then per byte its answer (words 1-5)
   and whether it was acknowledged (words 6-10), then the counter-0 cycles
   from each byte's write until line 7 was seen (words 11-14). */
#include "devices.h"
#include "guest.h"

static const uint8_t kPoll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  uint8_t rx[5] = {0}, acks[5] = {0};
  int n = sio0_exchange(kPoll, rx, acks, 5, 0);
  out[0] = (uint32_t)n;
  for (int i = 0; i < 5; ++i) {
    out[1 + i] = rx[i];
    out[6 + i] = acks[i];
  }
  for (int i = 0; i < 4; ++i) out[11 + i] = sio0_ack_cycles[i];
  return n;
}
