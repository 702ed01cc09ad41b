/* A game's text path as the translator sees it: Shift-JIS lines handed to
   a print routine of the program's own (one pointer in a0, one in a1),
   which prints them on the BIOS TTY, and a glyph row uploaded to VRAM
   through GP0 0xA0 the way a font page is.
   TTY: "xlate: [<line>]" for each line, then "xlate: done".
   Results: 0 the GPU waits that gave up. */
#include "../bios/bios_api.h"
#include "guest.h"

#define GPU_GP0 (*(volatile uint32_t*)0x1F801810u)
#define GPU_STAT (*(volatile uint32_t*)0x1F801814u)
#define GPU_STAT_READY_CMD (1u << 26)

/* "あいうえ" and "テスト": each with a 0x00 before it, as the game's text
   banks keep them one after the other. */
static const char kBank[] = "\0\x82\xa0\x82\xa2\x82\xa4\x82\xa6\0\x83\x65\x83\x58\x83\x67";
static unsigned s_timeouts;

/* The print routine: the game's text in a0 and a1. */
__attribute__((noinline)) void show_lines(const char* first, const char* second) {
  bios_printf("xlate: [%s]\n", first);
  bios_printf("xlate: [%s]\n", second);
}

static void wait_ready(void) {
  for (unsigned i = 0; i < 100000u; ++i)
    if (GPU_STAT & GPU_STAT_READY_CMD) return;
  s_timeouts++;
}

/* One row of an 8-pixel glyph cell at (640, 100): the pixels 0x0001..0x0008. */
static void upload_glyph_row(void) {
  wait_ready();
  GPU_GP0 = 0xA0000000u;
  GPU_GP0 = (100u << 16) | 640u;
  GPU_GP0 = (1u << 16) | 8u;
  for (uint32_t i = 0; i < 4; ++i) GPU_GP0 = ((2 * i + 2) << 16) | (2 * i + 1);
  wait_ready();
}

int main(void) {
  show_lines(kBank + 1, kBank + 10);
  upload_glyph_row();
  GUEST_RESULTS[0] = s_timeouts;
  bios_printf("xlate: done\n");
  return 0;
}
