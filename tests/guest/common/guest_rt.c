/* The few run-time helpers GCC may call from our guest programs; Debian's
   mipsel libgcc is built for MIPS32r2 and cannot be linked. */
#include "guest.h"

void* memcpy(void* dst, const void* src, unsigned n) {
  unsigned char* d = dst;
  const unsigned char* s = src;
  while (n--) *d++ = *s++;
  return dst;
}

void* memset(void* dst, int c, unsigned n) {
  unsigned char* d = dst;
  while (n--) *d++ = (unsigned char)c;
  return dst;
}

/* Binary long division: each step shifts the next bit of n into r and subtracts d when it fits.
   For 7 / 2 the quotient ends in bits 011 and r is 1. A zero divisor yields an all-ones quotient
   with n as remainder. */
static uint64_t udivmod64(uint64_t n, uint64_t d, uint64_t* rem) {
  uint64_t q = 0, r = 0;
  if (d == 0) {
    if (rem) *rem = n;
    return ~(uint64_t)0;
  }
  for (int i = 63; i >= 0; --i) {
    r = (r << 1) | ((n >> i) & 1);
    if (r >= d) {
      r -= d;
      q |= (uint64_t)1 << i;
    }
  }
  if (rem) *rem = r;
  return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) { return udivmod64(n, d, 0); }

uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  udivmod64(n, d, &r);
  return r;
}

int64_t __divdi3(int64_t n, int64_t d) {
  int neg = (n < 0) != (d < 0);
  /* Negating as unsigned keeps the magnitude of INT64_MIN, 2^63, well defined. */
  uint64_t q = udivmod64(n < 0 ? -(uint64_t)n : (uint64_t)n, d < 0 ? -(uint64_t)d : (uint64_t)d, 0);
  return neg ? -(int64_t)q : (int64_t)q;
}

int64_t __moddi3(int64_t n, int64_t d) {
  uint64_t r;
  udivmod64(n < 0 ? -(uint64_t)n : (uint64_t)n, d < 0 ? -(uint64_t)d : (uint64_t)d, &r);
  /* The remainder takes the sign of n: -7 by 2 gives -1. */
  return n < 0 ? -(int64_t)r : (int64_t)r;
}
