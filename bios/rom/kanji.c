/* The 16x15 font of the Shift-JIS codes (B0:51 Krom2RawAdd, 53
   Krom2Offset): 15 rows of two bytes, the left pixel in bit 7 of each
   row's first byte. This ROM's font holds the full-width space, digits and
   capitals, drawn from the kernel's own 5x7 glyphs at twice their size;
   every other code (kana, kanji, small letters) is not in it and answers
   -1. The glyphs are laid out on the first call. */
#include "kernel.h"

#define GLYPH_BYTES 30
#define GLYPHS (1 + 10 + 26)

const uint8_t* k_font_glyph(int c);

static uint8_t s_font[GLYPHS][GLYPH_BYTES];
static int s_font_ready;

/* The glyph index of a code, or -1. */
static int index_of(uint32_t code) {
  if (code == 0x8140u) return 0;                                         /* ideographic space */
  if (code >= 0x824Fu && code <= 0x8258u) return 1 + (int)(code - 0x824Fu);  /* 0-9 */
  if (code >= 0x8260u && code <= 0x8279u) return 11 + (int)(code - 0x8260u); /* A-Z */
  return -1;
}

static int ascii_of(int i) { return i == 0 ? ' ' : i <= 10 ? '0' + (i - 1) : 'A' + (i - 11); }

static void lay_out(void) {
  k_memset(s_font, 0, sizeof s_font);
  for (int i = 0; i < GLYPHS; ++i) {
    const uint8_t* g = k_font_glyph(ascii_of(i));
    for (int y = 0; y < 14; ++y) {
      const uint8_t bits = g[y / 2];
      uint32_t row = 0;
      for (int x = 0; x < 10; ++x)
        if (bits & (0x10u >> (x / 2))) row |= 0x8000u >> (3 + x);
      s_font[i][2 * y] = (uint8_t)(row >> 8);
      s_font[i][2 * y + 1] = (uint8_t)row;
    }
  }
  s_font_ready = 1;
}

/* The address of the code's glyph, or -1. */
uint32_t k_krom2_raw_add(uint32_t code) {
  const int i = index_of(code & 0xFFFFu);
  if (i < 0) return 0xFFFFFFFFu;
  if (!s_font_ready) lay_out();
  return (uint32_t)s_font[i];
}

/* The glyph's offset in the font, or -1. */
uint32_t k_krom2_offset(uint32_t code) {
  const int i = index_of(code & 0xFFFFu);
  return i < 0 ? 0xFFFFFFFFu : (uint32_t)i * GLYPH_BYTES;
}
