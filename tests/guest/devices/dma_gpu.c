/* DMA channel 2 into the GPU's GP0, as a game sends its drawing: first a
   block transfer of one fill packet, then an ordering table cleared by
   channel 6 with a second fill packet linked into one of its entries and
   sent as a linked list. DICR lets channel 2 interrupt; each completion
   sets flag 26 and raises line 3, which the program acknowledges.
   Results: 0 polls until the block transfer's CHCR bit 24 cleared, 1 its
   CHCR, 2 DICR and 3 I_STAT after it, 4 DICR after writing 1 to flag 26;
   5 polls for the list, 6 its CHCR, 7 MADR, 8 DICR and 9 I_STAT after it. */
#include "devices.h"
#include "guest.h"

#define GP0 REG32(0xBF801810u)
#define GP1 REG32(0xBF801814u)

#define BLOCK_PACKET 0x80110000u
#define LIST_PACKET 0x80110100u
#define OT_BASE 0x80110200u
#define OT_ENTRIES 4u

#define DICR_CH2 ((1u << 23) | (1u << 18))
#define FLAG_CH2 (1u << 26)

static uint32_t wait_idle(void) {
  uint32_t polls = 0;
  while ((D_CHCR(2) & 0x01000000u) && polls < 100000u) ++polls;
  return polls;
}

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  volatile uint32_t* block = (volatile uint32_t*)BLOCK_PACKET;
  volatile uint32_t* list = (volatile uint32_t*)LIST_PACKET;
  volatile uint32_t* ot = (volatile uint32_t*)OT_BASE;

  GP1 = 0x04000002u; /* DMA direction: CPU to GP0 */
  I_STAT = ~IRQ_DMA;
  DPCR = DPCR | (8u << 8) | (8u << 24); /* channels 2 and 6 enabled */
  DICR = DICR_CH2;

  /* Fill 16x1 at (32, 0) in red. */
  block[0] = 0x020000FFu;
  block[1] = (0u << 16) | 32u;
  block[2] = (1u << 16) | 16u;
  D_MADR(2) = BLOCK_PACKET & 0x00FFFFFFu;
  D_BCR(2) = (1u << 16) | 3u;
  D_CHCR(2) = 0x01000201u; /* start, block mode, from RAM */
  out[0] = wait_idle();
  out[1] = D_CHCR(2);
  out[2] = DICR;
  out[3] = I_STAT;
  I_STAT = ~IRQ_DMA;
  DICR = DICR_CH2 | FLAG_CH2;
  out[4] = DICR;

  /* Ordering table of 4 entries, head at the top; a fill 16x1 at (48, 0)
     in green hangs off entry 2. */
  D_MADR(6) = (OT_BASE + 4u * (OT_ENTRIES - 1)) & 0x00FFFFFFu;
  D_BCR(6) = OT_ENTRIES;
  D_CHCR(6) = 0x11000002u;
  list[0] = (3u << 24) | (ot[2] & 0x00FFFFFFu);
  list[1] = 0x0200FF00u;
  list[2] = (0u << 16) | 48u;
  list[3] = (1u << 16) | 16u;
  ot[2] = LIST_PACKET & 0x00FFFFFFu;
  D_MADR(2) = (OT_BASE + 4u * (OT_ENTRIES - 1)) & 0x00FFFFFFu;
  D_BCR(2) = 0;
  D_CHCR(2) = 0x01000401u; /* start, linked list, from RAM */
  out[5] = wait_idle();
  out[6] = D_CHCR(2);
  out[7] = D_MADR(2);
  out[8] = DICR;
  out[9] = I_STAT;
  I_STAT = ~IRQ_DMA;
  return 0;
}
