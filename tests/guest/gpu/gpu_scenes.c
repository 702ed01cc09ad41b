/* The six reference scenes of the GPU tests (the PNG files in tests/gpu/ref), drawn by
   guest code. The host runner puts the scene number at SCENE_SELECT and the
   way of sending at SCENE_PATH before it calls the program:
     PATH_STORES  every GP0 word is a store to 0x1F801810;
     PATH_DMA     drawing packets go into an ordering table cleared by
                  channel 6 and reach the GPU through channel 2 in
                  linked-list mode; texture data goes through channel 2 in
                  block mode after its GP0 0xA0 header.
   Results: [0] GP0 words sent, [1] waits that timed out, [2] lists sent,
   [3] block transfers, [4] packets linked. main returns 0, or 1 for an
   unknown scene. */
#include "gpu_hw.h"
#include "guest.h"

#define SCENE_SELECT (*(volatile uint32_t*)0x80180100u)
#define SCENE_PATH (*(volatile uint32_t*)0x80180104u)
#define PATH_STORES 0
#define PATH_DMA 1

#define OT_LEN 64
#define POOL_WORDS 4096

unsigned gpu_hw_timeouts;

static int s_dma;
static uint32_t s_ot[OT_LEN];
static uint32_t s_pool[POOL_WORDS];
static unsigned s_pool_used;
static int s_slot;  /* next free OT entry, counting down */
static unsigned s_words, s_lists, s_blocks, s_packets;
static uint32_t s_tex[64 * 64 / 2];  /* two pixels to a word, low one first */

static void tex_px(unsigned i, uint32_t v) {
  const uint32_t sh = (i & 1u) * 16u;
  s_tex[i >> 1] = (s_tex[i >> 1] & ~(0xFFFFu << sh)) | (v & 0xFFFFu) << sh;
}

static void list_reset(void) {
  dma_clear_ot(s_ot, OT_LEN);
  s_pool_used = 0;
  s_slot = OT_LEN - 1;
}

/* Sends what the ordering table holds. Packet k sits alone in entry
   OT_LEN-1-k, so the walk from the top entry meets them in their order. */
static void list_flush(void) {
  if (!s_dma || s_slot == OT_LEN - 1) return;
  dma_send_list(&s_ot[OT_LEN - 1]);
  s_lists++;
  list_reset();
}

static void send(const uint32_t* w, unsigned n) {
  s_words += n;
  if (!s_dma) {
    gpu_wait_stat(GPU_STAT_READY_CMD);
    for (unsigned i = 0; i < n; ++i) GPU_GP0 = w[i];
    return;
  }
  if (s_slot < 0 || s_pool_used + n + 1 > POOL_WORDS) list_flush();
  uint32_t* tag = &s_pool[s_pool_used];
  for (unsigned i = 0; i < n; ++i) tag[1 + i] = w[i];
  s_pool_used += n + 1;
  ot_add(&s_ot[s_slot--], tag, n);
  s_packets++;
}

#define P(...) send((const uint32_t[]){__VA_ARGS__}, sizeof((uint32_t[]){__VA_ARGS__}) / 4)

/* Uploads w x h pixels of s_tex to VRAM (x, y); w * h is a multiple of 16
   for every upload here, so block mode moves it in blocks of 8 words. */
static void upload(int x, int y, int w, int h) {
  const unsigned n = (unsigned)(w * h) / 2;
  const uint32_t* data = s_tex;
  list_flush();
  s_words += 3 + n;
  gpu_wait_stat(GPU_STAT_READY_CMD);
  GPU_GP0 = 0xA0000000u;
  GPU_GP0 = GP0_VTX(x, y);
  GPU_GP0 = GP0_VTX(w, h);
  if (!s_dma) {
    for (unsigned i = 0; i < n; ++i) GPU_GP0 = data[i];
    return;
  }
  dma_enable(DMA_CH_GPU);
  GPU_GP1 = 0x04000002u;
  gpu_wait_stat(GPU_STAT_READY_DMA);
  DMA_MADR(DMA_CH_GPU) = OT_ADDR(data);
  DMA_BCR(DMA_CH_GPU) = (n / 8) << 16 | 8;
  DMA_CHCR(DMA_CH_GPU) = DMA_CHCR_BUSY | DMA_CHCR_SYNC_BLOCK | DMA_CHCR_FROM_RAM;
  dma_wait_idle(DMA_CH_GPU);
  s_blocks++;
}

static unsigned isqrt(unsigned v) {
  unsigned r = 0;
  while ((r + 1) * (r + 1) <= v) r++;
  return r;
}

/* Texture pages of the textured scenes: a 4-bit page at x 512, an 8-bit
   page at x 576, a 15-bit page at x 640, CLUTs on rows 500 and 501. */
static void upload_textures(void) {
  for (int i = 0; i < 16; ++i) tex_px(i, (uint32_t)(i == 0 ? 0 : ((i * 2) | (31 - i * 2) << 5 | (i & 1) * 31 << 10)));
  upload(0, 500, 16, 1);
  for (int i = 0; i < 256; ++i) tex_px(i, (uint32_t)((i & 31) | ((i >> 3) & 31) << 5 | (31 - (i & 31)) << 10 | 0x8000));
  upload(0, 501, 256, 1);
  /* 4-bit: 64 x 64 texels, four to a VRAM pixel; rings of indices. */
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 16; ++c) {
      uint16_t w = 0;
      for (int k = 0; k < 4; ++k) {
        int dx = c * 4 + k - 32, dy = r - 32;
        unsigned idx = (isqrt((unsigned)(dx * dx + dy * dy)) / 3) & 15;
        w |= (uint16_t)(idx << (4 * k));
      }
      tex_px(r * 16 + c, w);
    }
  upload(512, 0, 16, 64);
  /* 8-bit: two texels to a pixel; diagonal bands. */
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 32; ++c) tex_px(r * 32 + c, (uint32_t)(((c * 2 + r) & 255) | ((c * 2 + 1 + r) & 255) << 8));
  upload(576, 0, 32, 64);
  /* 15-bit: a checker with a gradient and a transparent hole in the middle. */
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) {
      uint16_t v;
      if (c >= 28 && c < 36 && r >= 28 && r < 36) v = 0;
      else if (((c >> 3) ^ (r >> 3)) & 1) v = (uint16_t)(31 | (r / 2) << 5);
      else v = (uint16_t)((c / 2) << 10 | 8 << 5);
      tex_px(r * 64 + c, v);
    }
  upload(640, 0, 64, 64);
}

#define PAGE4 8u
#define PAGE8 (9u | (1u << 7))
#define PAGE15 (10u | (2u << 7))
#define CLUT4 (500u << 6)
#define CLUT8 (501u << 6)
#define V GP0_VTX
#define UV GP0_UV

/* A GPU just reset, showing and drawing into a 320 x 240 framebuffer at
   (0, 0) cleared to dark blue, drawing offset (8, 4). */
static void begin_scene(void) {
  GPU_GP1 = 0x00000000u;
  GPU_GP1 = 0x05000000u;                           /* display start (0, 0) */
  GPU_GP1 = 0x06000000u | (0x260u + 320u * 8u) << 12 | 0x260u;
  GPU_GP1 = 0x07000000u | (16u + 240u) << 10 | 16u;
  GPU_GP1 = 0x08000001u;                           /* 320 wide, NTSC, 15-bit */
  GPU_GP1 = 0x03000000u;                           /* display on */
  if (s_dma) list_reset();
  P(0xE3000000u);
  P(0xE4000000u | (239u << 10) | 319u);
  P(0xE5000000u | (4u << 11) | 8u);
  P(0x02300000u, 0x00000000u, V(320, 240));
}

static void scene_flat(void) {
  P(0x20FF4020u, V(10, 10), V(150, 30), V(40, 120));
  P(0x2020E040u, V(300, 5), V(170, 60), V(250, 140));
  P(0x28E0E0E0u, V(20, 140), V(120, 130), V(30, 220), V(140, 225));
  P(0x2840A0FFu, V(160, 150), V(300, 150), V(160, 230), V(300, 230));
  P(0x20FFFF00u, V(-20, 100), V(60, 90), V(0, 250));
  P(0x200000FFu, V(200, 100), V(201, 180), V(199, 181));
}

static void scene_gouraud(void) {
  P(0x300000FFu, V(10, 10), 0x0000FF00u, V(200, 20), 0x00FF0000u, V(60, 200));
  P(0x38FFFFFFu, V(180, 100), 0x000000FFu, V(310, 90), 0x0000FF00u, V(190, 230), 0x00FF0000u, V(305, 235));
  P(0x30101010u, V(220, 5), 0x00F0F0F0u, V(310, 40), 0x00808080u, V(240, 80));
}

static void scene_textured(void) {
  upload_textures();
  P(0x24808080u, V(10, 10), UV(0, 0, CLUT4), V(110, 20), UV(63, 0, PAGE4), V(20, 110), UV(0, 63, 0));
  P(0x2D000000u, V(130, 10), UV(0, 0, CLUT8), V(220, 15), UV(63, 0, PAGE8), V(125, 100), UV(0, 63, 0), V(215, 110),
    UV(63, 63, 0));
  P(0x2C808080u, V(230, 10), UV(0, 0, 0), V(294, 10), UV(64, 0, PAGE15), V(230, 74), UV(0, 64, 0), V(294, 74),
    UV(64, 64, 0));
  P(0xE1000000u | PAGE15, 0x65808080u, V(230, 90), UV(0, 0, 0), V(64, 32));
  P(0x7DFFFFFFu, V(20, 130), UV(8, 8, CLUT4));
  P(0x340000FFu, V(40, 140), UV(0, 0, 0), 0x0000FF00u, V(200, 150), UV(63, 0, PAGE15), 0x00FF0000u, V(60, 230),
    UV(0, 63, 0));
  P(0x3C808080u, V(210, 140), UV(0, 0, CLUT8), 0x00FFFFFFu, V(310, 150), UV(63, 0, PAGE8), 0x00404040u, V(205, 230),
    UV(0, 63, 0), 0x00FF8000u, V(300, 235), UV(63, 63, 0));
  P(0xE1000000u | PAGE4, 0xE2000000u | 0x1u | (1u << 5), 0x64808080u, V(100, 125), UV(0, 0, CLUT4), V(80, 10));
  P(0xE2000000u);
}

static void scene_blended(void) {
  P(0x300000FFu, V(0, 0), 0x0000FF00u, V(312, 0), 0x00FF0000u, V(0, 232));
  for (uint32_t mode = 0; mode < 4; ++mode) {
    int x = 10 + (int)mode * 75;
    P(0xE1000000u | mode << 5);
    P(0x22C08040u, V(x, 20), V(x + 70, 30), V(x + 20, 110));
    P(0x2A40C0C0u, V(x, 120), V(x + 60, 120), V(x, 170), V(x + 60, 170));
    P(0x32FF0000u, V(x, 180), 0x0000FF00u, V(x + 70, 185), 0x000000FFu, V(x + 10, 230));
  }
  /* The 8-bit CLUT has bit 15 set everywhere: every texel blends. */
  upload_textures();
  P(0xE1000000u | (1u << 5) | PAGE8, 0x66808080u, V(120, 60), UV(0, 0, CLUT8), V(64, 48));
}

/* End points of sixteen spokes of length 70 around (80, 80). */
static const int16_t k_spokes[16][2] = {
    {150, 80}, {145, 107}, {129, 129}, {107, 145}, {80, 150}, {53, 145}, {31, 129}, {15, 107},
    {10, 80},  {15, 53},   {31, 31},   {53, 15},   {80, 10},  {107, 15}, {129, 31}, {145, 53}};

static void scene_lines(void) {
  for (uint32_t i = 0; i < 16; ++i) P(0x40000000u | (0x10u * i) << 8 | 0xFFu, V(80, 80), V(k_spokes[i][0], k_spokes[i][1]));
  P(0x5000FF00u, V(170, 10), 0x00FF00FFu, V(310, 120));
  P(0x48FFFFFFu, V(170, 140), V(220, 230), V(270, 140), V(310, 230), 0x55555555u);
  P(0x58FF0000u, V(10, 170), 0x0000FF00u, V(60, 230), 0x000000FFu, V(110, 170), 0x00FFFFFFu, V(160, 230),
    0x50005000u);
  P(0x42FFFFFFu, V(0, 160), V(312, 160));
}

static void scene_rects(void) {
  upload_textures();
  P(0x6000FF00u, V(10, 10), V(60, 30));
  P(0x62FF0000u, V(40, 20), V(60, 30));
  for (uint32_t i = 0; i < 10; ++i) P(0x680000FFu | (i * 20u) << 8, V(10 + 3 * (int)i, 60));
  P(0x70FFFF00u, V(10, 70));
  P(0x78FF00FFu, V(30, 70));
  P(0xE1000000u | PAGE15, 0x75808080u, V(60, 70), UV(8, 8, 0));
  P(0x7C808080u, V(80, 70), UV(0, 0, 0));
  P(0x6C808080u, V(100, 70), UV(0, 0, 0));
  P(0x02004080u, V(160, 10), V(100, 50));
  P(0x80000000u, V(10, 10), V(170, 20), V(80, 40));
  P(0x80000000u, V(170, 20), V(176, 26), V(40, 40));
  P(0xE6000001u, 0x6000FFFFu, V(10, 120), V(100, 100));
  P(0xE6000002u, 0x60FF00FFu, V(60, 150), V(100, 60));
  P(0xE6000000u);
}

static void (*const k_scenes[])(void) = {scene_flat, scene_gouraud, scene_textured,
                                         scene_blended, scene_lines, scene_rects};

int main(void) {
  uint32_t scene = SCENE_SELECT;
  if (scene >= sizeof k_scenes / sizeof k_scenes[0]) return 1;
  s_dma = SCENE_PATH == PATH_DMA;
  begin_scene();
  k_scenes[scene]();
  list_flush();
  GUEST_RESULTS[0] = s_words;
  GUEST_RESULTS[1] = gpu_hw_timeouts;
  GUEST_RESULTS[2] = s_lists;
  GUEST_RESULTS[3] = s_blocks;
  GUEST_RESULTS[4] = s_packets;
  return 0;
}
