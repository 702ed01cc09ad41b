/* GPU and DMA registers as our guest programs drive them, and the waits
   they need. Interrupts do not reach guest code in these programs, so every
   wait polls a status bit, and gives up after a fixed number of reads: a
   wait that never ends counts in gpu_hw_timeouts instead of hanging the
   host runner. */
#pragma once
#include <stdint.h>

#define GPU_GP0 (*(volatile uint32_t*)0x1F801810u)
#define GPU_GP1 (*(volatile uint32_t*)0x1F801814u)
#define GPU_STAT (*(volatile uint32_t*)0x1F801814u)

#define GPU_STAT_READY_CMD (1u << 26)
#define GPU_STAT_READY_DMA (1u << 28)

/* Channel n at 0x1F801080 + 0x10 n: MADR, BCR, CHCR. */
#define DMA_MADR(n) (*(volatile uint32_t*)(0x1F801080u + 0x10u * (n)))
#define DMA_BCR(n) (*(volatile uint32_t*)(0x1F801084u + 0x10u * (n)))
#define DMA_CHCR(n) (*(volatile uint32_t*)(0x1F801088u + 0x10u * (n)))
#define DMA_DPCR (*(volatile uint32_t*)0x1F8010F0u)
#define DMA_CH_GPU 2
#define DMA_CH_OTC 6

#define DMA_CHCR_FROM_RAM (1u << 0)
#define DMA_CHCR_STEP_BACK (1u << 1)
#define DMA_CHCR_SYNC_BLOCK (1u << 9)
#define DMA_CHCR_SYNC_LIST (2u << 9)
#define DMA_CHCR_BUSY (1u << 24)
#define DMA_CHCR_TRIGGER (1u << 28)

#define GP0_VTX(x, y) ((((uint32_t)(y)) & 0xFFFFu) << 16 | (((uint32_t)(x)) & 0xFFFFu))
#define GP0_UV(u, v, hi) ((uint32_t)(hi) << 16 | (uint32_t)(v) << 8 | (uint32_t)(u))

#define OT_TERMINATOR 0x00FFFFFFu
#define OT_ADDR(p) ((uint32_t)(p) & 0x00FFFFFFu)

extern unsigned gpu_hw_timeouts;

#define GPU_HW_WAIT_LIMIT 100000u

static inline void gpu_wait_stat(uint32_t bit) {
  for (unsigned i = 0; i < GPU_HW_WAIT_LIMIT; ++i)
    if (GPU_STAT & bit) return;
  gpu_hw_timeouts++;
}

static inline void dma_wait_idle(int ch) {
  for (unsigned i = 0; i < GPU_HW_WAIT_LIMIT; ++i)
    if (!(DMA_CHCR(ch) & DMA_CHCR_BUSY)) return;
  gpu_hw_timeouts++;
}

static inline void dma_enable(int ch) { DMA_DPCR = DMA_DPCR | (8u << (4 * ch)); }

/* Channel 6 writes an empty ordering table of n entries: ot[n-1] links to
   ot[n-2] ... and ot[0] holds the terminator. */
static inline void dma_clear_ot(uint32_t* ot, unsigned n) {
  dma_enable(DMA_CH_OTC);
  DMA_MADR(DMA_CH_OTC) = OT_ADDR(&ot[n - 1]);
  DMA_BCR(DMA_CH_OTC) = n;
  DMA_CHCR(DMA_CH_OTC) = DMA_CHCR_TRIGGER | DMA_CHCR_BUSY | DMA_CHCR_STEP_BACK;
  dma_wait_idle(DMA_CH_OTC);
}

/* Channel 2 in linked-list mode from the node at head. */
static inline void dma_send_list(const uint32_t* head) {
  dma_enable(DMA_CH_GPU);
  GPU_GP1 = 0x04000002u;  /* DMA direction: CPU to GP0 */
  gpu_wait_stat(GPU_STAT_READY_DMA);
  DMA_MADR(DMA_CH_GPU) = OT_ADDR(head);
  DMA_BCR(DMA_CH_GPU) = 0;
  DMA_CHCR(DMA_CH_GPU) = DMA_CHCR_BUSY | DMA_CHCR_SYNC_LIST | DMA_CHCR_FROM_RAM;
  dma_wait_idle(DMA_CH_GPU);
}

/* Links a packet of n words (after its tag word) in front of OT entry e. */
static inline void ot_add(uint32_t* e, uint32_t* tag, unsigned n) {
  *tag = (uint32_t)n << 24 | (*e & 0x00FFFFFFu);
  *e = (*e & 0xFF000000u) | OT_ADDR(tag);
}
