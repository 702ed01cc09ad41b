/* Waits in the shapes guest code polls devices and RAM in, each followed by
   a reading of root counter 2 (system clock, free running), so that the
   runner sees both how many passes every wait made and the cycle it ended
   on.
   Results (GUEST_RESULTS words):
     0 passes of a drive flag poll (bank index, flag, bank index) until the
       second sector of a read is there, 1 counter 2 after it, 2 the flag
     3 passes of the serial port's acknowledge wait with nothing on port 2
       (a count-up of 4000 that runs out), 4 counter 2 after it
     5 passes of an I_STAT poll until root counter 0's interrupt, 6 counter 2
     7 passes of the same wait counting in RAM, 8 counter 2
     9 passes of an I_STAT poll with a countdown from 3000 that runs out, 10
       counter 2
     11 passes of a drive flag poll with a stack frame (a call that saves its
       return address each pass) until the third sector, 12 counter 2 */
#include "devices.h"
#include "cd_drive.h"
#include "guest.h"

#define IRQ_TIMER0 (1u << 4)
#define ACK_POLLS 4000
#define TIMER_WAIT 30000u

static volatile uint32_t s_ram_counter;

/* The serial port's acknowledge wait as a kernel writes it. */
__attribute__((noinline)) static int ack_wait(void) {
  int polls = 0;
  while (!(I_STAT & IRQ_SIO0) && polls < ACK_POLLS) ++polls;
  return polls;
}

__attribute__((noinline)) static uint32_t flag_in_frame(volatile uint32_t* sink) {
  *sink = 1;
  return cd_flag();
}

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  volatile uint32_t sink = 0;
  I_MASK = 0;
  I_STAT = 0;
  T_MODE(2) = 0;

  /* The drive reading: the first sector's INT1 taken, then the next one
     waited for with its flag polled through the bank index. */
  cd_read_first_sector();
  cd_ack();
  uint32_t passes = 0, f;
  while ((f = cd_flag()) == 0) ++passes;
  out[0] = passes;
  out[1] = T_COUNT(2);
  out[2] = f;
  cd_ack();

  /* The serial port: a byte to port 2, where nothing answers. */
  JOY_CTRL = JOY_CTRL_SELECT | JOY_CTRL_PORT2;
  JOY_DATA = 0x01;
  int rx_polls = 0;
  while (!(JOY_STAT & JOY_STAT_RX) && rx_polls < 20000) ++rx_polls;
  (void)JOY_DATA;
  out[3] = (uint32_t)ack_wait();
  out[4] = T_COUNT(2);
  JOY_CTRL = 0;

  /* Root counter 0's interrupt (masked), polled in I_STAT. */
  I_STAT = ~IRQ_TIMER0;
  T_TARGET(0) = (uint16_t)TIMER_WAIT;
  T_MODE(0) = 0x0010; /* interrupt at the target, once */
  passes = 0;
  while (!(I_STAT & IRQ_TIMER0)) ++passes;
  out[5] = passes;
  out[6] = T_COUNT(2);

  /* The same with the count in RAM: no pass repeats the one before. */
  I_STAT = ~IRQ_TIMER0;
  T_MODE(0) = 0x0010;
  s_ram_counter = 0;
  while (!(I_STAT & IRQ_TIMER0)) ++s_ram_counter;
  out[7] = s_ram_counter;
  out[8] = T_COUNT(2);

  /* A countdown that runs out before anything comes. */
  I_STAT = ~IRQ_TIMER0;
  int left = 3000;
  while (!(I_STAT & IRQ_SIO0) && --left > 0) {
  }
  out[9] = (uint32_t)left;
  out[10] = T_COUNT(2);

  /* The sector after, its flag read by a call that keeps a frame; then
     the drive pauses. */
  passes = 0;
  while (flag_in_frame(&sink) == 0) ++passes;
  out[11] = passes;
  out[12] = T_COUNT(2);
  cd_ack();
  cd_command(0x09, 0, 0);
  cd_wait_line();
  cd_ack();
  return 0;
}
