/* Loads an overlay from the disc and calls it, the way a game brings in
   the code of its next level: Setmode (double speed), Setloc 00:02:00,
   ReadN, one sector by DMA channel 3 into OVERLAY_ADDR, Pause; then the
   entry at OVERLAY_ADDR is called a few times.
   GUEST_PARAM 1: before the calls, the immediate of the overlay's
   "xori rX, rX, 0x1234" is rewritten to 0x4321.
   GUEST_PARAM 2: after the first call, ov_mix's "srl v0, v0, 5" becomes
   "srl v0, v0, 6": the calls after it must run the new code, also where
   ov_entry runs natively and calls ov_mix.
   Results: 0-3 the four calls, 4 the patched word's address (0 none),
   5 polls that found no raise (0xFFFFFFFF: a wait ran out). */
#include "devices.h"
#include "cd_drive.h"
#include "guest.h"

#define OVERLAY_ADDR 0x80100000u

typedef uint32_t (*OverlayEntry)(uint32_t, uint32_t);

static void read_sector(void) {
  I_STAT = ~IRQ_CDROM;
  cd_read_first_sector();
  CD_STAT = 0;
  CD_REG3 = 0x80;
  DPCR = DPCR | (8u << 12);
  D_MADR(3) = OVERLAY_ADDR & 0x00FFFFFFu;
  D_BCR(3) = 0x00010200u;
  D_CHCR(3) = 0x11000000u;
  uint32_t polls = 0;
  while ((D_CHCR(3) & 0x01000000u) && polls < 100000u) ++polls;
  cd_ack();
  cd_command(0x09, 0, 0);
  cd_wait_line();
  cd_ack();
}

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  read_sector();
  out[4] = 0;
  if (GUEST_PARAM == 1) {
    volatile uint32_t* code = (volatile uint32_t*)OVERLAY_ADDR;
    for (uint32_t i = 0; i < 512; ++i)
      if ((code[i] & 0xFC00FFFFu) == 0x38001234u) {
        code[i] = (code[i] & 0xFFFF0000u) | 0x4321u;
        out[4] = (uint32_t)(uintptr_t)&code[i];
        break;
      }
  }
  OverlayEntry entry = (OverlayEntry)(uintptr_t)OVERLAY_ADDR;
  out[0] = entry(0x12345u, 40);
  if (GUEST_PARAM == 2) {
    volatile uint32_t* code = (volatile uint32_t*)OVERLAY_ADDR;
    for (uint32_t i = 0; i < 512; ++i)
      if (code[i] == 0x00021142u) {
        code[i] = 0x00021182u;
        out[4] = (uint32_t)(uintptr_t)&code[i];
        break;
      }
  }
  out[1] = entry(0x777u, 25);
  out[2] = entry(0xFFFFFFFFu, 60);
  out[3] = entry(2u, 3);
  out[5] = cd_missed;
  return 0;
}
