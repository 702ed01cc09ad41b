/* The overlay: code that exists only on the disc. It is linked at the RAM
   address the program loads it to (OVERLAY_ADDR) and read from the disc
   into RAM at run time. Two functions, a call between them, loops and
   branches; no data of its own. The word "xori rX, rX, 0x1234" of
   ov_entry is the one the program patches to show that changed code is
   run by the interpreter. */
#include <stdint.h>

uint32_t ov_mix(uint32_t x, uint32_t k);

/* First in the file and built with -fno-toplevel-reorder: the entry is the
   overlay's first word. */
uint32_t ov_entry(uint32_t a, uint32_t n) {
  uint32_t acc = a;
  for (uint32_t i = 0; i < n; ++i) {
    if (acc & 1u) acc = ov_mix(acc, i & 7u) + i;
    else acc = (acc >> 1) + 0x1000u * i;
  }
  __asm__ volatile("xori %0, %0, 0x1234" : "+r"(acc));
  return acc;
}

__attribute__((noinline)) uint32_t ov_mix(uint32_t x, uint32_t k) {
  for (uint32_t i = 0; i < k; ++i) x = (x << 3) ^ (x >> 5) ^ (i * 0x9E37u);
  return x;
}
