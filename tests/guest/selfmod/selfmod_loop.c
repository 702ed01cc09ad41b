/* A loop that calls a small leaf function on every pass and rewrites the
   leaf's immediate between two of the calls: from that pass on every call
   must run the new instruction, so native code may not keep running the
   compiled leaf on the strength of a verdict it found before the store.
   The leaf is put back afterwards and the loop runs again.
   Results: [0..7] the first loop's calls (rewritten before the fifth),
   [8..15] the second loop's, [16] the leaf's address, [20] the pass of
   the second loop's rewrite (none: 8). */
#include "guest.h"

/* addiu v0, a0, 0x11 ; jr ra ; nop — a leaf the generator runs inside its
   caller. */
__asm__(".text\n"
        ".globl leaf_step\n"
        ".type leaf_step, @function\n"
        ".set push\n"
        ".set noreorder\n"
        "leaf_step:\n"
        "  addiu $2, $4, 0x11\n"
        "  jr $31\n"
        "  nop\n"
        ".set pop\n"
        ".size leaf_step, .-leaf_step\n");
uint32_t leaf_step(uint32_t i);

/* The pass at which the loop rewrites the leaf, read on every pass so that
   the compiler keeps one loop with the store and the call in it; a result
   word, away from the code's page, whose only store is the rewrite. */
#define REWRITE_AT GUEST_RESULTS[20]

__attribute__((noinline)) static void run_loop(volatile uint32_t* out, volatile uint32_t* text, uint32_t word) {
  for (uint32_t i = 0; i < 8; ++i) {
    if (i == REWRITE_AT) text[0] = word;
    out[i] = leaf_step(i);
  }
}

int main(void) {
  volatile uint32_t* text = (volatile uint32_t*)(uintptr_t)leaf_step;
  const uint32_t original = text[0];
  REWRITE_AT = 4;
  run_loop(GUEST_RESULTS, text, (original & 0xFFFF0000u) | 0x0022u);
  text[0] = original;
  REWRITE_AT = 8;
  run_loop(GUEST_RESULTS + 8, text, original);
  GUEST_RESULTS[16] = (uint32_t)(uintptr_t)leaf_step;
  return 0;
}
