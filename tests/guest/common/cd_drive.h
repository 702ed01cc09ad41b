/* The CD-ROM drive as our device programs talk to it: its four registers
   (through the uncached segment), commands with parameters, polling the
   drive's interrupt line (I_STAT bit 2) and acknowledging it. Include
   devices.h (tests/guest/devices) first. */
#pragma once
#include <stdint.h>

#ifndef I_STAT
#error "include devices.h before cd_drive.h"
#endif

#define CD_STAT REG8(0xBF801800u) /* index (bits 0-1) on write, status on read */
#define CD_REG1 REG8(0xBF801801u) /* index 0: command; read: response FIFO */
#define CD_REG2 REG8(0xBF801802u) /* index 0: parameter FIFO */
#define CD_REG3 REG8(0xBF801803u) /* index 0: request; index 1: flags, acknowledge */
#define IRQ_CDROM (1u << 2)

#define CD_POLL_LIMIT 2000000u

/* 0xFFFFFFFF once a wait for the line ran out, else 0. */
static uint32_t cd_missed;

/* Parameters, then the command byte (index 0). */
static inline void cd_command(uint8_t cmd, const uint8_t* params, int n) {
  CD_STAT = 0;
  for (int i = 0; i < n; ++i) CD_REG2 = params[i];
  CD_REG1 = cmd;
}

/* Polls the line until it is raised or CD_POLL_LIMIT polls found nothing.
   Out of line in every program, so that the delay from a raise to the
   caller's next access is the same wherever it is measured. */
static __attribute__((noinline, unused)) void cd_wait_line(void) {
  uint32_t polls = 0;
  while (!(I_STAT & IRQ_CDROM)) {
    if (++polls >= CD_POLL_LIMIT) {
      cd_missed = 0xFFFFFFFFu;
      return;
    }
  }
}

/* The drive's interrupt flag (index 1, register 3, bits 0-2). */
static inline uint32_t cd_flag(void) {
  CD_STAT = 1;
  uint32_t f = CD_REG3 & 7u;
  CD_STAT = 0;
  return f;
}

/* The interrupt line, then the drive's flags (index 1, register 3). */
static inline void cd_ack(void) {
  I_STAT = ~IRQ_CDROM;
  CD_STAT = 1;
  CD_REG3 = 0x1F;
  CD_STAT = 0;
}

/* Setmode (double speed), Setloc 00:02:00 (the first data sector), ReadN,
   and the wait until the sector is there (INT3, then INT1, left unacknowledged
   for the data request that follows). */
static inline void cd_read_first_sector(void) {
  static const uint8_t mode[1] = {0x80};
  cd_command(0x0E, mode, 1);
  cd_wait_line();
  cd_ack();
  static const uint8_t loc[3] = {0x00, 0x02, 0x00};
  cd_command(0x02, loc, 3);
  cd_wait_line();
  cd_ack();
  cd_command(0x06, 0, 0);
  cd_wait_line(); /* INT3: reading started */
  cd_ack();
  cd_wait_line(); /* INT1: the sector is there */
}
