/* A memory-card frame written and read back through serial port 0 (first
   slot). GUEST_PARAM 0 writes CARD_FRAME with the pattern card_byte(i) and
   then reads it; 1 only reads it (the run after a restart).
   Results: 0 bytes exchanged by the write (0 when skipped), 1 by the read;
   the write's answers from byte offset 0x100 of the results, the read's
   from 0x200 (one byte each, GUEST_RESULTS viewed as bytes). */
#include "devices.h"
#include "guest.h"

#define CARD_FRAME 300u
#define WRITE_LEN (6 + 128 + 1 + 3)
#define READ_LEN (10 + 128 + 2)

static uint8_t card_byte(unsigned i) { return (uint8_t)(i * 13u + 5u); }

static uint8_t s_tx[READ_LEN > WRITE_LEN ? READ_LEN : WRITE_LEN];
static uint8_t s_acks[sizeof s_tx];

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  uint8_t* bytes = (uint8_t*)GUEST_RESULTS;
  const uint8_t msb = (uint8_t)(CARD_FRAME >> 8), lsb = (uint8_t)CARD_FRAME;
  out[0] = 0;
  if (GUEST_PARAM == 0) {
    unsigned n = 0;
    uint8_t sum = msb ^ lsb;
    s_tx[n++] = 0x81;
    s_tx[n++] = 0x57; /* 'W' */
    s_tx[n++] = 0;
    s_tx[n++] = 0;
    s_tx[n++] = msb;
    s_tx[n++] = lsb;
    for (unsigned i = 0; i < 128; ++i) {
      s_tx[n++] = card_byte(i);
      sum ^= card_byte(i);
    }
    s_tx[n++] = sum;
    while (n < WRITE_LEN) s_tx[n++] = 0;
    out[0] = (uint32_t)sio0_exchange(s_tx, bytes + 0x100, s_acks, WRITE_LEN, 0);
  }
  memset(s_tx, 0, sizeof s_tx);
  s_tx[0] = 0x81;
  s_tx[1] = 0x52; /* 'R' */
  s_tx[4] = msb;
  s_tx[5] = lsb;
  out[1] = (uint32_t)sio0_exchange(s_tx, bytes + 0x200, s_acks, READ_LEN, 0);
  return 0;
}
