/* A loop that calls a small leaf function on every pass and rewrites the
   leaf's immediate between two of the calls: from that pass on every call
   must run the new instruction, so native code may not keep running the
   compiled leaf on the strength of a verdict it found before the store.
   The leaf is put back afterwards and the loop runs again.
   Results: [0..7] the first loop's calls (rewritten before the fifth),
   [8..15] the second loop's, [16], [17] the two leaves' addresses, [20] the pass of
   the last rewrite (4), [24..31] the third loop's calls of the second leaf,
   rewritten by a callee before the fifth. */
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

/* The same leaf again on a page of its own, which the first loop's rewrite
   of leaf_step leaves unchanged: its verdict is one a loop can hold. */
__asm__(".text\n"
        ".balign 4096\n"
        ".globl leaf_step_b\n"
        ".type leaf_step_b, @function\n"
        ".set push\n"
        ".set noreorder\n"
        "leaf_step_b:\n"
        "  addiu $2, $4, 0x11\n"
        "  jr $31\n"
        "  nop\n"
        ".set pop\n"
        ".size leaf_step_b, .-leaf_step_b\n");
uint32_t leaf_step_b(uint32_t i);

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

/* The same with the rewrite made by a function of its own that the loop
   calls first: a callee that stores into code must make its caller ask for
   the second leaf's verdict again. */
__attribute__((noinline)) static void maybe_rewrite(uint32_t i, volatile uint32_t* text, uint32_t word) {
  if (i == REWRITE_AT) text[0] = word;
}

__attribute__((noinline)) static void run_loop_callee(volatile uint32_t* out, volatile uint32_t* text, uint32_t word) {
  for (uint32_t i = 0; i < 8; ++i) {
    maybe_rewrite(i, text, word);
    out[i] = leaf_step_b(i);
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
  volatile uint32_t* text_b = (volatile uint32_t*)(uintptr_t)leaf_step_b;
  REWRITE_AT = 4;
  run_loop_callee(GUEST_RESULTS + 24, text_b, (original & 0xFFFF0000u) | 0x0022u);
  text_b[0] = original;
  GUEST_RESULTS[17] = (uint32_t)(uintptr_t)leaf_step_b;
  GUEST_RESULTS[16] = (uint32_t)(uintptr_t)leaf_step;
  return 0;
}
