/* The movie: stream sectors read at double speed (ReadS), each frame's
   2016-byte pieces put together, decoded by the MDEC through DMA channels
   0 (run-length codes in) and 1 (15-bit pixels out), and the pixel columns
   copied into VRAM at (MOVIE_VRAM_X, MOVIE_VRAM_Y). */
#pragma once
#include <stdint.h>

/* Loads the MDEC's quantisation tables and transform matrix. */
void movie_init(const uint8_t quant[64], const int16_t idct[64]);
/* Starts the stream at lba. */
void movie_start(uint32_t lba);
/* Takes a sector the drive holds, if any; returns 1 when it completed a
   frame. */
int movie_poll(void);
/* Decodes the newest complete frame into VRAM; returns its frame number
   (from 1), 0 when none was waiting. *sum gets a checksum of its pixels. */
uint32_t movie_decode(uint32_t* sum);
/* Stops the stream. */
void movie_stop(void);

/* Decodes one frame's run-length words (rle_words, a multiple of 32) into
   VRAM: the MDEC half of movie_decode, on its own for tests. */
void movie_decode_words(const uint32_t* rle, uint32_t rle_words, uint32_t* sum);
