/* DMA channel 3 from the drive, as a loader uses it: Setmode (double
   speed), Setloc 00:02:00, ReadN, then the first 20 words of the sector go
   to CD_BUF_A in one transfer; a second transfer towards CD_BUF_B is
   cancelled as soon as its first words have moved. DICR lets channel 3 interrupt.
   Results: 0 polls until the first transfer's CHCR bit 24 cleared, 1 DICR
   after it, 2 CHCR after the cancel, 3 DICR after the cancel, 4 polls that
   found no interrupt (0xFFFFFFFF when a wait ran out). */
#include "devices.h"
#include "cd_drive.h"
#include "guest.h"

#define CD_BUF_A 0x80100000u
#define CD_BUF_B 0x80110000u

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  volatile uint32_t* a = (volatile uint32_t*)CD_BUF_A;
  volatile uint32_t* b = (volatile uint32_t*)CD_BUF_B;
  for (uint32_t i = 0; i < 24; ++i) a[i] = 0xDEADBEEFu;
  for (uint32_t i = 0; i < 512; ++i) b[i] = 0xDEADBEEFu;
  I_STAT = ~(IRQ_CDROM | IRQ_DMA);

  cd_read_first_sector();

  CD_STAT = 0;
  CD_REG3 = 0x80; /* want the data */
  DPCR = DPCR | (8u << 12);
  DICR = (1u << 23) | (1u << 19); /* master enable, channel 3 */
  D_MADR(3) = CD_BUF_A & 0x00FFFFFFu;
  D_BCR(3) = 20u;
  D_CHCR(3) = 0x11000000u; /* start, to RAM */
  uint32_t polls = 0;
  while ((D_CHCR(3) & 0x01000000u) && polls < 100000u) ++polls;
  out[0] = polls;
  out[1] = DICR;
  DICR = (1u << 23) | (1u << 19) | (1u << 27); /* acknowledge the flag */
  I_STAT = ~IRQ_DMA;

  D_MADR(3) = CD_BUF_B & 0x00FFFFFFu;
  D_BCR(3) = 400u;
  D_CHCR(3) = 0x11000000u;
  polls = 0;
  while (D_MADR(3) == (CD_BUF_B & 0x00FFFFFFu) && polls < 1000u) ++polls; /* some words moved */
  D_CHCR(3) = 0; /* cancelled halfway */
  out[2] = D_CHCR(3);
  out[3] = DICR;
  cd_ack();
  out[4] = cd_missed;

  cd_command(0x09, 0, 0); /* Pause: nothing left running */
  cd_wait_line();
  cd_ack();
  return 0;
}
