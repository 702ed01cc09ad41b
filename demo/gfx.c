#include "gfx.h"

#include "hw.h"

static Frame s_frames[2];
static int s_draw;  /* buffer being drawn: 0 at y 0, 1 at y 256 */

static void gp1(uint32_t v) { GP1 = v; }

static void gp0_wait(uint32_t v) {
  while (!(GPUSTAT & GPUSTAT_READY_CMD)) {
  }
  GP0 = v;
}

void gfx_init(void) {
  gp1(0x00000000u);                     /* reset */
  gp1(0x06C60260u);                     /* horizontal display range 608..3168 */
  gp1(0x07040010u);                     /* vertical range 16..256 */
  gp1(0x08000001u);                     /* 320x240, NTSC, 15-bit */
  gp1(0x05000000u);                     /* show (0,0) */
  dma_enable(DMA_GPU);
  dma_enable(DMA_OTC);
  gp0_wait(0xE1000400u);                /* texture page 0, no dithering, drawing to the display allowed */
  gp0_wait(0xE2000000u);                /* no texture window */
  gp0_wait(0xE6000000u);                /* no mask */
  /* Clear both buffers. */
  for (int y = 0; y <= 256; y += 256) {
    gp0_wait(0x02000000u);
    gp0_wait(GP0_XY(0, y));
    gp0_wait(GP0_XY(SCREEN_W, SCREEN_H));
  }
  gp1(0x03000000u);                     /* display on */
  s_draw = 1;
}

int gfx_draw_y(void) { return s_draw ? 256 : 0; }

Frame* gfx_begin(void) {
  Frame* f = &s_frames[s_draw];
  f->used = 0;
  D_MADR(DMA_OTC) = phys24(&f->ot[OT_LEN - 1]);
  D_BCR(DMA_OTC) = OT_LEN;
  D_CHCR(DMA_OTC) = CHCR_TRIGGER | CHCR_BUSY | CHCR_STEP_BACK;
  dma_wait(DMA_OTC);
  return f;
}

uint32_t* gfx_packet(Frame* f, int z, unsigned n) {
  return gfx_packet_in(f, z, n, f->packets, &f->used, PACKET_WORDS);
}

uint32_t* gfx_packet_in(Frame* f, int z, unsigned n, uint32_t* pool, uint32_t* used, uint32_t cap) {
  if (z < 0) z = 0;
  if (z >= OT_LEN) z = OT_LEN - 1;
  if (*used + n + 1 > cap) return 0;
  uint32_t* tag = &pool[*used];
  *used += n + 1;
  *tag = (uint32_t)n << 24 | (f->ot[z] & 0x00FFFFFFu);
  f->ot[z] = phys24(tag);
  return tag + 1;
}

static void send_list(const uint32_t* head) {
  gp1(0x04000002u);  /* DMA: CPU to GP0 */
  while (!(GPUSTAT & GPUSTAT_READY_DMA)) {
  }
  D_MADR(DMA_GPU) = phys24(head);
  D_BCR(DMA_GPU) = 0;
  D_CHCR(DMA_GPU) = CHCR_BUSY | CHCR_LIST | CHCR_FROM_RAM;
  dma_wait(DMA_GPU);
}

void gfx_end(Frame* f) {
  const int y = gfx_draw_y();
  gp0_wait(0xE3000000u | (uint32_t)(y << 10));                                   /* area top left */
  gp0_wait(0xE4000000u | (uint32_t)((y + SCREEN_H - 1) << 10) | (SCREEN_W - 1)); /* bottom right */
  gp0_wait(0xE5000000u | (uint32_t)(y << 11));                                   /* offset */
  send_list(&f->ot[OT_LEN - 1]);
  while (!(GPUSTAT & GPUSTAT_READY_CMD)) {
  }
  gp1(0x05000000u | (uint32_t)(y << 10));  /* show what was drawn */
  s_draw ^= 1;
}

void gfx_upload(const void* src, int x, int y, int w, int h) {
  gp0_wait(0x01000000u);  /* clear the texture cache */
  gp0_wait(0xA0000000u);
  gp0_wait(GP0_XY(x, y));
  gp0_wait(GP0_XY(w, h));
  const uint32_t words = (uint32_t)(w * h + 1) / 2;
  gp1(0x04000002u);
  while (!(GPUSTAT & GPUSTAT_READY_DMA)) {
  }
  /* Blocks of 16 words where they divide the image, else one word each. */
  const uint32_t bs = (words % 16) == 0 ? 16 : 1;
  D_MADR(DMA_GPU) = phys24(src);
  D_BCR(DMA_GPU) = (words / bs) << 16 | bs;
  D_CHCR(DMA_GPU) = CHCR_BUSY | CHCR_BLOCK | CHCR_FROM_RAM;
  dma_wait(DMA_GPU);
}

void gfx_upload_textures(const DemoDataHeader* h, const uint8_t* data) {
  gfx_upload(data + h->tex_clut.offset, CLUT_OBJECT_X, CLUT_Y, 16, 1);
  gfx_upload(data + h->sprite_clut.offset, CLUT_SPRITE_X, CLUT_Y, 16, 1);
  gfx_upload(data + h->tex_pixels.offset, TEX_PAGE_X + TEX_OBJECT_U / 4, 0, DEMO_TEX_W / 4, DEMO_TEX_H);
  gfx_upload(data + h->sprite_pixels.offset, TEX_PAGE_X + TEX_SPRITE_U / 4, 0, DEMO_SPRITE_W / 4, DEMO_SPRITE_H);
}
