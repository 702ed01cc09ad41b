/* Reads one data sector the way a game does: Setmode (double speed),
   Setloc 00:02:00, ReadN, then DMA channel 3 moves the sector into RAM.
   Each interrupt is found by polling I_STAT bit 2; root counter 0 (system
   clock) and counter 2 (system clock / 8) are restarted by the store right
   after each command and read as soon as the line is seen, so they tell
   when the drive raised it.
   Results (GUEST_RESULTS words):
     0 Setloc: counter 0 at the raise, 1 its flag, 2 its first response byte
     3 ReadN: counter 0 at the first raise (INT3), 4 flag, 5 response
     6 ReadN: counter 2 at the second raise (INT1), 7 flag, 8 response
     9 DMA channel 3: polls until CHCR bit 24 cleared, 10 CHCR after it
     11 status register after the transfer (bit 6: data FIFO not empty)
     12 polls that found no raise (limit reached: 0xFFFFFFFF)
   The sector lands at SECTOR_BUF. */
#include "devices.h"
#include "cd_drive.h"
#include "guest.h"

#define SECTOR_BUF 0x80100000u
#define DIV8_FREE 0x0200u /* counter 2: system clock / 8, free running */

/* A command whose counters restart with its store: out of line, so that
   the two counter stores follow the command store at once. */
__attribute__((noinline)) static void cd_command_timed(uint8_t cmd, const uint8_t* params, int n) {
  cd_command(cmd, params, n);
  T_MODE(0) = 0;
  T_MODE(2) = DIV8_FREE;
}

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  volatile uint32_t* buf = (volatile uint32_t*)SECTOR_BUF;
  for (uint32_t i = 0; i < 513; ++i) buf[i] = 0xDEADBEEFu;
  I_STAT = ~IRQ_CDROM;

  static const uint8_t mode[1] = {0x80};
  cd_command_timed(0x0E, mode, 1);
  cd_wait_line();
  (void)CD_REG1;
  cd_ack();

  static const uint8_t loc[3] = {0x00, 0x02, 0x00};
  cd_command_timed(0x02, loc, 3);
  cd_wait_line();
  out[0] = T_COUNT(0);
  out[1] = cd_flag();
  out[2] = CD_REG1;
  cd_ack();

  cd_command_timed(0x06, 0, 0);
  cd_wait_line();
  out[3] = T_COUNT(0);
  out[4] = cd_flag();
  out[5] = CD_REG1;
  cd_ack();
  cd_wait_line();
  out[6] = T_COUNT(2);
  out[7] = cd_flag();
  out[8] = CD_REG1;

  /* Request the sector's data (index 0, register 3 bit 7), then one block
     of 512 words on channel 3 into RAM. */
  CD_STAT = 0;
  CD_REG3 = 0x80;
  DPCR = DPCR | (8u << 12);
  D_MADR(3) = SECTOR_BUF & 0x00FFFFFFu;
  D_BCR(3) = 0x00010200u;
  D_CHCR(3) = 0x11000000u;
  uint32_t polls = 0;
  while ((D_CHCR(3) & 0x01000000u) && polls < 100000u) ++polls;
  out[9] = polls;
  out[10] = D_CHCR(3);
  out[11] = CD_STAT;
  cd_ack();
  out[12] = cd_missed;

  /* Stop the stream so that nothing is left running. */
  cd_command_timed(0x09, 0, 0);
  cd_wait_line();
  cd_ack();
  return 0;
}
