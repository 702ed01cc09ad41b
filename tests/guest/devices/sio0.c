/* One exchange over serial port 0, shared by the pad and card programs. */
#include "devices.h"

/* Polls are cheap compared with a byte (1088 cycles) and its acknowledge
   (170 after it); the bounds only end a wait that can never succeed. */
#define RX_POLLS 20000
#define ACK_POLLS 4000
#define ACK_TIMED 8

uint32_t sio0_ack_cycles[ACK_TIMED];

int sio0_exchange(const uint8_t* tx, uint8_t* rx, uint8_t* acks, int n, int port) {
  const uint16_t ctrl = JOY_CTRL_SELECT | (port ? JOY_CTRL_PORT2 : 0);
  int done = 0;
  I_STAT = ~IRQ_SIO0;
  T_MODE(0) = 0; /* free run on the system clock: the stopwatch */
  JOY_CTRL = ctrl;
  while (done < n) {
    const uint16_t t0 = T_COUNT(0);
    JOY_DATA = tx[done];
    int polls = 0;
    while (!(JOY_STAT & JOY_STAT_RX) && polls < RX_POLLS) ++polls;
    if (polls == RX_POLLS) break;
    rx[done] = JOY_DATA;
    polls = 0;
    while (!(I_STAT & IRQ_SIO0) && polls < ACK_POLLS) ++polls;
    if (done < ACK_TIMED) sio0_ack_cycles[done] = (uint16_t)(T_COUNT(0) - t0);
    acks[done] = polls < ACK_POLLS;
    ++done;
    if (!acks[done - 1]) break;
    JOY_CTRL = ctrl | JOY_CTRL_ACK;
    I_STAT = ~IRQ_SIO0;
  }
  JOY_CTRL = 0;
  return done;
}
