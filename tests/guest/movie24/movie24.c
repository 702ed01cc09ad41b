/* A movie player of one frame a call, the way a game plays a full-motion
   video on a 24-bit display: the host puts the run-length codes of a frame
   in RAM; the program has the MDEC decode them to 24-bit pixels (DMA 0 in,
   DMA 1 out), uploads the macroblock columns into VRAM at (0, 0) (DMA 2)
   and shows them on a 320 x 240 24-bit display. The MDEC's tables and the
   uploads are the demo's own.

   Words at MOVIE_ARGS: command (0 set up the MDEC's tables and the display,
   1 decode and show a frame), the address of the codes, their word count
   (a multiple of 32), the address of the 64-byte quantisation table (zig-zag
   order) and of the 64-halfword transform matrix. */
#include "gfx.h"
#include "guest.h"
#include "hw.h"
#include "movie.h"

#define MOVIE_ARGS ((volatile uint32_t*)0x80180100u)
#define MOVIE_W 320
#define MOVIE_H 240
#define MB_COLUMN_WORDS ((MOVIE_H / 16) * 192) /* 16 x 16 pixels of 3 bytes per macroblock */

static uint32_t s_out[(MOVIE_W / 16) * MB_COLUMN_WORDS];

static void set_up(const uint8_t* quant, const int16_t* idct) {
  movie_init(quant, idct);
  dma_enable(DMA_GPU);
  GP1 = 0x00000000u;                                       /* reset */
  GP1 = 0x05000000u;                                       /* display from VRAM (0, 0) */
  GP1 = 0x06000000u | (0x260u + 320u * 8u) << 12 | 0x260u; /* 320 pixels */
  GP1 = 0x07000000u | (16u + 240u) << 10 | 16u;            /* 240 lines */
  GP1 = 0x08000011u;                                       /* 320 wide, NTSC, 24 bits */
  GP1 = 0x03000000u;                                       /* display on */
}

static void decode_and_show(const uint32_t* rle, uint32_t words) {
  MDEC_CTRL = 0x60000000u; /* DMA in and out */
  D_MADR(DMA_MDEC_OUT) = phys24(s_out);
  D_BCR(DMA_MDEC_OUT) = (uint32_t)(sizeof s_out / 4 / 32) << 16 | 32;
  D_CHCR(DMA_MDEC_OUT) = 0x01000200u;
  MDEC_DATA = 0x30000000u | words; /* decode, 24 bits */
  D_MADR(DMA_MDEC_IN) = phys24(rle);
  D_BCR(DMA_MDEC_IN) = (words / 32) << 16 | 32;
  D_CHCR(DMA_MDEC_IN) = 0x01000201u;
  dma_wait(DMA_MDEC_IN);
  dma_wait(DMA_MDEC_OUT);
  /* Macroblocks come column by column; a column is a 16-pixel strip, 48
     bytes (24 VRAM halfwords) wide, its rows one after another. */
  for (int c = 0; c < MOVIE_W / 16; ++c) gfx_upload(&s_out[c * MB_COLUMN_WORDS], 24 * c, 0, 24, MOVIE_H);
}

int main(void) {
  if (MOVIE_ARGS[0] == 0) {
    set_up((const uint8_t*)MOVIE_ARGS[3], (const int16_t*)MOVIE_ARGS[4]);
  } else {
    decode_and_show((const uint32_t*)MOVIE_ARGS[1], MOVIE_ARGS[2]);
  }
  return 1;
}
