/* Serial port 0: exchanges with the pad or card on a port, polled, with
   select held from k_sio_begin to k_sio_end. */
#include "kernel.h"
#include "sio.h"

#define RX_POLLS 20000
#define ACK_POLLS 4000

static uint16_t s_ctrl;

void k_sio_init(void) {
  JOY_CTRL = 0x0040u; /* reset */
  JOY_MODE = 0x000Du; /* 8 bits, no parity, factor 1 */
  JOY_BAUD = 0x0088u;
  JOY_CTRL = 0;
}

void k_sio_begin(int port) {
  s_ctrl = JOY_CTRL_SELECT | (port ? JOY_CTRL_PORT2 : 0);
  I_STAT = ~IRQ_SIO0;
  JOY_CTRL = s_ctrl;
}

void k_sio_end(void) {
  JOY_CTRL = 0;
  I_STAT = ~IRQ_SIO0;
}

int k_sio_byte(uint8_t tx, uint8_t* rx, int want_ack) {
  JOY_DATA = tx;
  int polls = 0;
  while (!(JOY_STAT & JOY_STAT_RX) && polls < RX_POLLS) ++polls;
  if (polls == RX_POLLS) return -1;
  const uint8_t b = JOY_DATA;
  if (rx) *rx = b;
  if (!want_ack) return 0;
  polls = 0;
  while (!(I_STAT & IRQ_SIO0) && polls < ACK_POLLS) ++polls;
  if (polls == ACK_POLLS) return -1;
  JOY_CTRL = s_ctrl | JOY_CTRL_ACK;
  I_STAT = ~IRQ_SIO0;
  return 0;
}
