/* GPU helpers of the A0 table (46-4E). */
#include "kernel.h"

static void wait_cmd(void) {
  for (uint32_t i = 0; i < 1000000u && !(GPU_STAT & GPUSTAT_CMD_READY); ++i) {
  }
}

static void wait_dma(void) {
  for (uint32_t i = 0; i < 1000000u && (D_CHCR(DMA_GPU) & CHCR_BUSY); ++i) {
  }
}

/* A0:4E gpu_sync: waits for the command FIFO and channel 2; 0. */
int k_gpu_sync(void) {
  wait_dma();
  wait_cmd();
  return 0;
}

uint32_t k_gpu_status(void) { return GPU_STAT; }
void k_gpu_gp1(uint32_t cmd) { GPU_GP1 = cmd; }

void k_gpu_cw(uint32_t cmd) {
  k_gpu_sync();
  GPU_GP0 = cmd;
}

void k_gpu_cwp(const uint32_t* src, int n) {
  k_gpu_sync();
  for (int i = 0; i < n; ++i) GPU_GP0 = src[i];
}

/* A0:46 GPU_dw(x, y, w, h, src): an image into VRAM through GP0. */
void k_gpu_dw(int x, int y, int w, int h, const uint16_t* src) {
  k_gpu_sync();
  GPU_GP0 = 0xA0000000u;
  GPU_GP0 = ((uint32_t)y << 16) | ((uint32_t)x & 0xFFFFu);
  GPU_GP0 = ((uint32_t)h << 16) | ((uint32_t)w & 0xFFFFu);
  const uint32_t words = ((uint32_t)w * (uint32_t)h + 1u) / 2u;
  for (uint32_t i = 0; i < words; ++i) GPU_GP0 = (uint32_t)src[2 * i] | (uint32_t)src[2 * i + 1] << 16;
}

/* A0:47 gpu_send_dma(x, y, w, h, src): the same image by DMA channel 2. */
void k_gpu_send_dma(int x, int y, int w, int h, const void* src) {
  k_gpu_sync();
  GPU_GP1 = 0x04000002u; /* DMA towards the GPU */
  GPU_GP0 = 0xA0000000u;
  GPU_GP0 = ((uint32_t)y << 16) | ((uint32_t)x & 0xFFFFu);
  GPU_GP0 = ((uint32_t)h << 16) | ((uint32_t)w & 0xFFFFu);
  const uint32_t words = ((uint32_t)w * (uint32_t)h + 1u) / 2u;
  DPCR |= 0x0800u;
  D_MADR(DMA_GPU) = (uint32_t)src & 0x00FFFFFFu;
  D_BCR(DMA_GPU) = (words << 16) | 1u;
  D_CHCR(DMA_GPU) = 0x01000201u;
  wait_dma();
}

/* A0:4B send_gpu_linked_list(list): an ordering table by DMA channel 2. */
void k_gpu_send_linked_list(const void* list) {
  k_gpu_sync();
  GPU_GP1 = 0x04000002u;
  DPCR |= 0x0800u;
  D_MADR(DMA_GPU) = (uint32_t)list & 0x00FFFFFFu;
  D_BCR(DMA_GPU) = 0;
  D_CHCR(DMA_GPU) = 0x01000401u;
  wait_dma();
}

void k_gpu_abort_dma(void) {
  D_CHCR(DMA_GPU) = 0x00000401u;
  GPU_GP1 = 0x04000000u;
  GPU_GP1 = 0x02000000u;
  GPU_GP1 = 0x01000000u;
}
