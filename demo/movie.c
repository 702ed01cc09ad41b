/*
 * Plays a movie from disc sectors into VRAM. movie_init loads the decoder's tables, and
 * movie_start empties both buffers and sets the drive reading. movie_poll then has to be called
 * often, as it takes one sector at a time and gathers them into a frame. movie_decode sends a
 * finished frame through the MDEC and uploads the picture. The two meet in s_ready, the index of
 * the waiting buffer, or -1 for none.
 */
#include "movie.h"

#include "cd.h"
#include "data_format.h"
#include "gfx.h"
#include "hw.h"

#define FRAME_BYTES (DEMO_MOVIE_SECTORS_PER_FRAME * 2016)
#define MACROBLOCKS ((DEMO_MOVIE_W / 16) * (DEMO_MOVIE_H / 16))
#define OUT_WORDS (MACROBLOCKS * 128)  /* 16x16 pixels of 15 bits */

/* Two frames: one filling from the drive while the other waits to be
   decoded. */
static uint32_t s_frame[2][FRAME_BYTES / 4];
static uint32_t s_frame_number[2];
static uint32_t s_have_sectors[2];
static int s_fill;
static int s_ready = -1;
static uint32_t s_sector[512];
static uint32_t s_out[OUT_WORDS];

static void mdec_words(const uint32_t* w, int n) {
  for (int i = 0; i < n; ++i) MDEC_DATA = w[i];
}

void movie_init(const uint8_t quant[64], const int16_t idct[64]) {
  MDEC_CTRL = 0x80000000u;
  uint32_t q[33];
  q[0] = 0x40000001u;  /* luma and chroma tables */
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 16; ++i)
      q[1 + 16 * t + i] = (uint32_t)quant[4 * i] | (uint32_t)quant[4 * i + 1] << 8 | (uint32_t)quant[4 * i + 2] << 16 |
                          (uint32_t)quant[4 * i + 3] << 24;
  mdec_words(q, 33);
  uint32_t m[33];
  m[0] = 0x60000000u;
  for (int i = 0; i < 32; ++i) m[1 + i] = (uint32_t)(uint16_t)idct[2 * i] | (uint32_t)(uint16_t)idct[2 * i + 1] << 16;
  mdec_words(m, 33);
  dma_enable(DMA_MDEC_IN);
  dma_enable(DMA_MDEC_OUT);
}

void movie_start(uint32_t lba) {
  s_fill = 0;
  s_ready = -1;
  s_have_sectors[0] = s_have_sectors[1] = 0;
  static const uint8_t mode[1] = {0x80};
  cd_command(0x0E, mode, 1, 0);
  cd_setloc(lba);
  cd_command(0x1B, 0, 0, 0);  /* ReadS */
}

void movie_stop(void) { cd_pause(); }

int movie_poll(void) {
  const int f = cd_pending();
  if (f == 0) return 0;
  if (f != CD_INT_DATA) {
    cd_ack();
    return 0;
  }
  cd_take_sector(s_sector);
  const uint16_t* h = (const uint16_t*)s_sector;
  if (h[0] != 0x0160 || h[1] != 0x8001) return 0;
  const uint32_t index = h[2], count = h[3], number = s_sector[2];
  if (index >= DEMO_MOVIE_SECTORS_PER_FRAME || count != DEMO_MOVIE_SECTORS_PER_FRAME) return 0;
  /* A sector with another frame number drops the partial frame, so one buffer doesn't mix two
     frames. */
  if (s_have_sectors[s_fill] && s_frame_number[s_fill] != number) s_have_sectors[s_fill] = 0;
  s_frame_number[s_fill] = number;
  s_have_sectors[s_fill] |= 1u << index;
  uint32_t* dst = &s_frame[s_fill][index * 504];
  for (int i = 0; i < 504; ++i) dst[i] = s_sector[8 + i];
  /* One bit per sector: all ten give 0x3FF, so their order and repeats don't matter. */
  if (s_have_sectors[s_fill] != (1u << DEMO_MOVIE_SECTORS_PER_FRAME) - 1) return 0;
  s_ready = s_fill;
  /* Filling moves to the other buffer even if its frame was not decoded yet; that frame is then
     skipped. */
  s_fill ^= 1;
  s_have_sectors[s_fill] = 0;
  return 1;
}

void movie_decode_words(const uint32_t* rle, uint32_t rle_words, uint32_t* sum) {
  MDEC_CTRL = 0x60000000u;  /* DMA in and out */
  /* The output channel is armed before the input, so decoded words can drain while the input is
     still being sent. */
  D_MADR(DMA_MDEC_OUT) = phys24(s_out);
  D_BCR(DMA_MDEC_OUT) = (OUT_WORDS / 32) << 16 | 32;
  D_CHCR(DMA_MDEC_OUT) = 0x01000200u;
  MDEC_DATA = 0x38000000u | rle_words;  /* decode, 15-bit */
  D_MADR(DMA_MDEC_IN) = phys24(rle);
  D_BCR(DMA_MDEC_IN) = (rle_words / 32) << 16 | 32;
  D_CHCR(DMA_MDEC_IN) = 0x01000201u;
  dma_wait(DMA_MDEC_IN);
  dma_wait(DMA_MDEC_OUT);
  /* Macroblocks come column by column: each column of them is a 16-pixel
     wide strip of the picture, row after row. */
  const uint32_t column = (DEMO_MOVIE_H / 16) * 128;
  for (int c = 0; c < DEMO_MOVIE_W / 16; ++c)
    gfx_upload(&s_out[c * column], MOVIE_VRAM_X + 16 * c, MOVIE_VRAM_Y, 16, DEMO_MOVIE_H);
  uint32_t s = 0;
  /* The rotate makes the sum depend on the order of the words too. */
  for (int i = 0; i < OUT_WORDS; ++i) s = (s << 1 | s >> 31) ^ s_out[i];
  if (sum) *sum = s;
}

uint32_t movie_decode(uint32_t* sum) {
  if (s_ready < 0) return 0;
  const uint32_t* frame = s_frame[s_ready];
  const uint32_t words = frame[0] & 0xFFFF;
  const uint32_t number = s_frame_number[s_ready];
  s_ready = -1;
  /* Input goes out in blocks of 32 words, so other lengths are refused, as are those past the
     buffer: after 8 header bytes, 20160 bytes hold at most 5024 words. */
  if (words == 0 || words % 32 || words * 4 + 8 > FRAME_BYTES) return 0;
  movie_decode_words(frame + 2, words, sum);
  return number;
}
