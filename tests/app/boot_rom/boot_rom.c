/* A stand-in BIOS for the start-up tests: it shows a picture that moves
   with the frame count and keeps writing memory-card frames, so that a run
   has frames to count, a display to capture and card writes to lose.

   Each vertical blank (polled in I_STAT, interrupts stay off): the frame
   count goes up, the screen is cleared to black and a 40x30 rectangle of
   colour 0xF800F8 is drawn at x = count mod 200, y = 100. Every fourth
   frame the next write number n goes to card 1, frame 64 + (n mod 32):
   bytes 0-3 hold n (little-endian), byte i >= 4 holds (n * 7 + i) mod 256.
   With a card in slot 2 the ROM runs until it is stopped; without one it
   returns after 60 frames (PC 0: the run ends, and has failed). With no
   card in either slot it calls, after 10 frames, code it wrote to RAM at
   0x80100000 whose fifth instruction (0x80100010) is one the interpreter
   refuses (COP1: no such coprocessor). */
#include "devices.h"

#define GP0 REG32(0xBF801810u)
#define GP1 REG32(0xBF801814u)
#define IRQ_VBLANK 1u

#define CARD_WRITE_LEN (6 + 128 + 1 + 3)

static uint8_t s_tx[CARD_WRITE_LEN];
static uint8_t s_rx[CARD_WRITE_LEN];
static uint8_t s_acks[CARD_WRITE_LEN];

static void display_on(void) {
  GP1 = 0x00000000;  /* reset */
  GP1 = 0x08000001;  /* 320x240, NTSC, 15-bit */
  GP1 = 0x05000000;  /* display area at VRAM 0,0 */
  GP1 = 0x06C60260;  /* horizontal range */
  GP1 = 0x07040010;  /* vertical range: lines 16-255 */
  GP0 = 0xE1000400;  /* drawing to the displayed area allowed */
  GP0 = 0xE3000000;  /* drawing area 0,0 .. 319,239 */
  GP0 = 0xE4000000u | (239u << 10) | 319u;
  GP0 = 0xE5000000;  /* drawing offset 0,0 */
  GP1 = 0x03000000;  /* display enabled */
}

static void draw(unsigned count) {
  GP0 = 0x02000000;  /* fill: black */
  GP0 = 0x00000000;
  GP0 = (240u << 16) | 320u;
  GP0 = 0x60F800F8u; /* monochrome rectangle, colour B=0xF8 G=0x00 R=0xF8 */
  GP0 = (100u << 16) | (count % 200u);
  GP0 = (30u << 16) | 40u;
}

/* 1 when a memory card answers in the slot (0 or 1). */
static int card_present(int slot) {
  for (int i = 0; i < 6; ++i) s_tx[i] = 0;
  s_tx[0] = 0x81;
  s_tx[1] = 0x52; /* 'R' */
  sio0_exchange(s_tx, s_rx, s_acks, 6, slot);
  return s_acks[0] && s_acks[1];
}

static void card_write(unsigned n) {
  const unsigned frame = 64u + (n % 32u);
  const uint8_t msb = (uint8_t)(frame >> 8), lsb = (uint8_t)frame;
  uint8_t sum = msb ^ lsb;
  unsigned k = 0;
  s_tx[k++] = 0x81;
  s_tx[k++] = 0x57; /* 'W' */
  s_tx[k++] = 0;
  s_tx[k++] = 0;
  s_tx[k++] = msb;
  s_tx[k++] = lsb;
  for (unsigned i = 0; i < 128; ++i) {
    const uint8_t b = i < 4 ? (uint8_t)(n >> (8 * i)) : (uint8_t)(n * 7u + i);
    s_tx[k++] = b;
    sum ^= b;
  }
  s_tx[k++] = sum;
  while (k < CARD_WRITE_LEN) s_tx[k++] = 0;
  sio0_exchange(s_tx, s_rx, s_acks, CARD_WRITE_LEN, 0);
}

#define REFUSED_CODE ((volatile uint32_t*)0x80100000u)

/* Four additions, the refused word, a return. */
static int call_refused_code(void) {
  static const uint32_t words[] = {0x24020001u, 0x24420001u, 0x24420001u, 0x24420001u,
                                   0x44000000u, 0x03E00008u, 0x00000000u};
  for (unsigned i = 0; i < sizeof words / sizeof words[0]; ++i) REFUSED_CODE[i] = words[i];
  return ((int (*)(void))(uintptr_t)REFUSED_CODE)();
}

int main(void) {
  I_MASK = IRQ_VBLANK;
  I_STAT = 0;
  display_on();
  const int until_stopped = card_present(1);
  const int refuse = !until_stopped && !card_present(0);
  unsigned count = 0, writes = 0;
  draw(count);
  for (;;) {
    while (!(I_STAT & IRQ_VBLANK)) {
    }
    I_STAT = ~IRQ_VBLANK;
    ++count;
    draw(count);
    if ((count & 3u) == 0) card_write(++writes);
    if (refuse && count >= 10) return call_refused_code();
    if (!until_stopped && count >= 60) return 0;
  }
}
