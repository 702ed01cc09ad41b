/* Function pointers, a switch that GCC turns into a jump table, and
   recursion; the host runner compiles the same file for the expected words. */
#include <stdint.h>

/* Fills the caller's array with results of pointer calls, a switch and two recursions and returns
   the word count, so that guest and host runs can be compared word by word. */
typedef uint32_t (*op_fn)(uint32_t, uint32_t);

__attribute__((noinline)) static uint32_t op_add(uint32_t a, uint32_t b) { return a + b; }
__attribute__((noinline)) static uint32_t op_mul3(uint32_t a, uint32_t b) { return a * 3u + b; }
/* Both counts are masked below 32, where a C shift is defined; b = 0 gives a | a, which is a. */
__attribute__((noinline)) static uint32_t op_rot(uint32_t a, uint32_t b) { return (a << (b & 31)) | (a >> ((32 - b) & 31)); }

static op_fn const kOps[] = {op_add, op_mul3, op_rot};

__attribute__((noinline)) static uint32_t classify(uint32_t x) {
  switch (x) {
    case 0: return 11;
    case 1: return 23;
    case 2: return 5;
    case 3: return 99;
    case 4: return x * 7;
    case 5: return 1234;
    case 6: return 0xDEAD;
    case 7: return x + 100;
    case 8: return 77;
    default: return 0xFFFF;
  }
}

__attribute__((noinline)) static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

__attribute__((noinline)) static uint32_t ackermann(uint32_t m, uint32_t n) {
  if (m == 0) return n + 1;
  if (n == 0) return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}

unsigned calls_cases(volatile uint32_t* out) {
  unsigned n = 0;
  /* Rounds 9 to 11 reach the default of classify; the loop writes 24 words and the recursions two,
     so out needs room for 26. */
  for (uint32_t i = 0; i < 12; ++i) {
    out[n++] = kOps[i % 3](i * 0x01010101u, i + 1);
    out[n++] = classify(i);
  }
  out[n++] = fib(15);
  out[n++] = ackermann(2, 3);
  return n;
}
