/* Drawing: two 320x240 15-bit frame buffers in VRAM (0,0) and (0,256), an
   ordering table per buffer cleared by DMA channel 6 and sent to the GPU by
   channel 2 in linked-list mode, and uploads to VRAM by channel 2 blocks. */
#pragma once
#include <stdint.h>

#include "data_format.h"

#define SCREEN_W 320
#define SCREEN_H 240
#define OT_LEN 256
#define PACKET_WORDS 8192

/* VRAM places of the textures (texture page 10: x 640, 4-bit texels). */
#define TEX_PAGE_X 640
#define TEX_OBJECT_U 0
#define TEX_SPRITE_U 64
#define CLUT_OBJECT_X 640
#define CLUT_SPRITE_X 656
#define CLUT_Y 256
#define MOVIE_VRAM_X 320
#define MOVIE_VRAM_Y 0

typedef struct Frame {
  uint32_t ot[OT_LEN];
  uint32_t packets[PACKET_WORDS];
  uint32_t used;
} Frame;

void gfx_init(void);
/* The buffer to draw into this frame, its ordering table cleared. */
Frame* gfx_begin(void);
/* Words for one packet of n words after its tag, linked in front of OT
   entry z (0 is drawn last); null when the buffer is full. */
uint32_t* gfx_packet(Frame* f, int z, unsigned n);
/* The same from another pool of cap words, used words counted in *used. */
uint32_t* gfx_packet_in(Frame* f, int z, unsigned n, uint32_t* pool, uint32_t* used, uint32_t cap);
/* Draws the frame (waits for the GPU), then shows it. */
void gfx_end(Frame* f);
/* Copies w x h halfwords from RAM to VRAM (w * h even). */
void gfx_upload(const void* src, int x, int y, int w, int h);
/* The object's and the sprite's textures and palettes from DATA.BIN. */
void gfx_upload_textures(const DemoDataHeader* h, const uint8_t* data);
/* Draw-area offset of the buffer being drawn (its top line). */
int gfx_draw_y(void);

#define GP0_XY(x, y) ((((uint32_t)(y)) & 0xFFFFu) << 16 | (((uint32_t)(x)) & 0xFFFFu))
#define GP0_RGB(r, g, b) ((uint32_t)(b) << 16 | (uint32_t)(g) << 8 | (uint32_t)(r))
#define GP0_CLUT(x, y) ((uint32_t)(((y) << 6) | ((x) >> 4)) << 16)
/* Texture page word: x/64, y/256, colour mode (0 4-bit, 2 15-bit). */
#define GP0_TPAGE(x, y, mode) ((uint32_t)(((x) >> 6) | (((y) >> 8) << 4) | ((mode) << 7)) << 16)
/* Draw mode command selecting that page for the rectangles after it. */
#define GP0_DRAW_MODE(x, y, mode) (0xE1000400u | (GP0_TPAGE(x, y, mode) >> 16))
