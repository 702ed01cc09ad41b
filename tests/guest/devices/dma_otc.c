/* DMA channel 6 clears an ordering table of OT_ENTRIES words: each entry
   links to the one below it, the lowest holds the terminator 0x00FFFFFF.
   The words around the table are filled beforehand and must keep their
   values. With DICR letting channel 6 interrupt, the end of the transfer
   raises line 3.
   Results: 0 polls until CHCR bit 24 cleared, 1 CHCR, 2 DICR and 3 I_STAT
   after the transfer, 4 nodes met walking the table from its head,
   5 the value that ended the walk; the table itself at OT_BASE. */
#include "devices.h"
#include "guest.h"

#define OT_BASE 0x80100000u
#define OT_ENTRIES 256u
#define OT_GUARD 0xDEADBEEFu

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  volatile uint32_t* ot = (volatile uint32_t*)OT_BASE;
  for (uint32_t i = 0; i < OT_ENTRIES + 2; ++i) ot[i] = OT_GUARD;
  I_STAT = ~IRQ_DMA;
  DPCR = DPCR | (8u << 24);      /* channel 6 enabled */
  DICR = (1u << 23) | (1u << 22); /* master enable, channel 6 */
  uint32_t head = OT_BASE + 4u * (OT_ENTRIES - 1);
  D_MADR(6) = head & 0x00FFFFFFu;
  D_BCR(6) = OT_ENTRIES;
  D_CHCR(6) = 0x11000002u; /* start, trigger, backwards */
  uint32_t polls = 0;
  while ((D_CHCR(6) & 0x01000000u) && polls < 100000u) ++polls;
  out[0] = polls;
  out[1] = D_CHCR(6);
  out[2] = DICR;
  out[3] = I_STAT;
  uint32_t nodes = 0, link = head & 0x00FFFFFFu;
  while (link != 0x00FFFFFFu && nodes <= OT_ENTRIES) {
    link = *(volatile uint32_t*)(0x80000000u | link) & 0x00FFFFFFu;
    ++nodes;
  }
  out[4] = nodes;
  out[5] = link;
  return 0;
}
