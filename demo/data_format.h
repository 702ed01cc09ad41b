/* The demo disc's shared facts: the layout of DATA.BIN (made by the host
   tool tav_demodisc, read by the demo at run time through the kernel), the
   names of the stream files and the formats of the streams. Plain C, for
   the MIPS program and the host tool alike. */
#pragma once
#include <stdint.h>

#define DEMO_DATA_NAME "DATA.BIN"
#define DEMO_XA_NAME "MUSIC.XA"
#define DEMO_STR_NAME "MOVIE.STR"
#define DEMO_EXE_NAME "TAVR_000.01"

#define DEMO_DATA_MAGIC 0x41544144u /* "DATA" */
#define DEMO_DATA_BYTES 32768u      /* a whole number of sectors */

/* Object texture: 64x64 texels, 4 bits each, 16-colour CLUT; the sprite:
   16x16 texels, 4 bits, its own CLUT. */
#define DEMO_TEX_W 64
#define DEMO_TEX_H 64
#define DEMO_SPRITE_W 16
#define DEMO_SPRITE_H 16

/* Instruments of the tune (SPU ADPCM sounds). */
#define DEMO_SOUND_LEAD 0
#define DEMO_SOUND_BASS 1
#define DEMO_SOUND_HAT 2
#define DEMO_SOUNDS 3

typedef struct DemoChunk {
  uint32_t offset, size; /* bytes from the start of the file */
} DemoChunk;

typedef struct DemoDataHeader {
  uint32_t magic;
  uint32_t crc32;           /* of bytes 8 .. DEMO_DATA_BYTES - 1 */
  DemoChunk tex_clut;       /* 16 halfwords */
  DemoChunk tex_pixels;     /* 64 rows of 32 bytes */
  DemoChunk sprite_clut;    /* 16 halfwords */
  DemoChunk sprite_pixels;  /* 16 rows of 8 bytes */
  DemoChunk sounds[DEMO_SOUNDS];
  DemoChunk mdec_quant;     /* 64 bytes, zig-zag order */
  DemoChunk mdec_idct;      /* 64 halfwords */
} DemoDataHeader;

/* The sprite: texel (x, y) has CLUT index 0 (transparent) when
   (2x-15)^2 + (2y-15)^2 > 225, index 1 (white) when it is > 120, else 2. */
#define DEMO_SPRITE_INDEX(x, y)                                                       \
  (((2 * (x) - 15) * (2 * (x) - 15) + (2 * (y) - 15) * (2 * (y) - 15)) > 225   ? 0 \
   : ((2 * (x) - 15) * (2 * (x) - 15) + (2 * (y) - 15) * (2 * (y) - 15)) > 120 ? 1 \
                                                                                : 2)
#define DEMO_SPRITE_COLOUR1 0x7FFFu /* 15-bit BGR */
#define DEMO_SPRITE_COLOUR2 0x03FFu

/* XA stream: file 1, channel 0 of 8 interleaved channels, 37800 Hz
   stereo, read at double speed. */
#define DEMO_XA_FILE 1
#define DEMO_XA_CHANNEL 0
#define DEMO_XA_STRIDE 8

/* Movie: 192x128 pixels, 15 frames a second, 10 stream sectors a frame
   (double speed gives 150 sectors a second). */
#define DEMO_MOVIE_W 192
#define DEMO_MOVIE_H 128
#define DEMO_MOVIE_FRAMES 30
#define DEMO_MOVIE_SECTORS_PER_FRAME 10
