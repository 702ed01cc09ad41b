/* A0:0B atof and A0:32 strtod: decimal text to an IEEE 754 double in
   integer arithmetic only, as the console's kernel computes them in
   software (the machine has no floating-point unit). The digits go into a
   128-bit integer (four 32-bit limbs, most significant first; digits past
   the 38th only move the decimal point), the decimal exponent is applied
   one multiplication or division by ten at a time with the value kept
   normalised, and the result is rounded once to 53 bits, to nearest with
   ties to even; below the normal range it becomes subnormal, above it
   infinity. Each step truncates below bit 0 of the 128, far under half a
   unit of the double's last place. Accepted: white space, a sign, digits
   with at most one point, an exponent "e"/"E" with a sign when digits
   follow it. The double comes back in v0:v1, as the compiler returns one
   without a floating-point unit. */
#include "kernel.h"

typedef struct Wide {
  uint32_t w[4]; /* w[0] most significant */
  int32_t e;     /* value = w * 2^e */
} Wide;

static int is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static int is_zero(const Wide* v) { return (v->w[0] | v->w[1] | v->w[2] | v->w[3]) == 0; }

/* v * 10 + d; the carry out of the top limb. */
static uint32_t mul10_add(Wide* v, uint32_t d) {
  uint32_t carry = d;
  for (int i = 3; i >= 0; --i) {
    const uint64_t p = (uint64_t)v->w[i] * 10u + carry;
    v->w[i] = (uint32_t)p;
    carry = (uint32_t)(p >> 32);
  }
  return carry;
}

static void shift_left(Wide* v, int n) {
  for (; n >= 32; n -= 32) {
    v->w[0] = v->w[1], v->w[1] = v->w[2], v->w[2] = v->w[3], v->w[3] = 0;
    v->e -= 32;
  }
  if (n == 0) return;
  for (int i = 0; i < 3; ++i) v->w[i] = (v->w[i] << n) | (v->w[i + 1] >> (32 - n));
  v->w[3] <<= n;
  v->e -= n;
}

static void normalise(Wide* v) {
  int n = 0;
  while (n < 128 && !((v->w[n >> 5] << (n & 31)) & 0x80000000u)) ++n;
  shift_left(v, n);
}

/* Times ten: the carry (at most 9) comes in above a shift of four. */
static void times_ten(Wide* v) {
  const uint32_t carry = mul10_add(v, 0);
  for (int i = 3; i > 0; --i) v->w[i] = (v->w[i] >> 4) | (v->w[i - 1] << 28);
  v->w[0] = (v->w[0] >> 4) | (carry << 28);
  v->e += 4;
  normalise(v);
}

/* Divided by ten, 16 bits at a time so that each step is a 32-bit
   division. */
static void divide_by_ten(Wide* v) {
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t hi = (r << 16) | (v->w[i] >> 16);
    const uint32_t qh = hi / 10u;
    r = hi - qh * 10u;
    const uint32_t lo = (r << 16) | (v->w[i] & 0xFFFFu);
    const uint32_t ql = lo / 10u;
    r = lo - ql * 10u;
    v->w[i] = (qh << 16) | ql;
  }
  normalise(v);
}

/* Bit i of the 128 (0 the least significant). */
static uint32_t bit(const Wide* v, int i) { return (v->w[3 - (i >> 5)] >> (i & 31)) & 1u; }

/* The normalised value rounded to a double's bits (sign left out). */
static uint64_t round_to_double(const Wide* v) {
  const int32_t biased = v->e + 127 + 1023; /* the top bit is 2^(e + 127) */
  if (biased >= 2047) return 0x7FF0000000000000ull;
  /* Bits below the kept 53 (or fewer, subnormal) are dropped. */
  int32_t drop = 75 + (biased <= 0 ? 1 - biased : 0);
  if (drop > 128) return 0;
  uint64_t q = 0;
  for (int i = 127; i >= drop; --i) q = (q << 1) | bit(v, i);
  const uint32_t half = bit(v, drop - 1);
  uint32_t sticky = 0;
  for (int i = drop - 2; i >= 0 && !sticky; --i) sticky = bit(v, i);
  if (half && (sticky || (q & 1u))) ++q;
  if (biased <= 0) return q; /* a carry into bit 52 makes the least normal */
  uint64_t e = (uint64_t)biased;
  if (q >> 53) {
    q >>= 1;
    ++e;
  }
  if (e >= 2047) return 0x7FF0000000000000ull;
  return (e << 52) | (q & 0xFFFFFFFFFFFFFull);
}

static uint64_t parse(const char* s, char** end) {
  const char* p = s;
  Wide v = {{0, 0, 0, 0}, 0};
  int neg = 0, digits = 0, kept = 0;
  int32_t e10 = 0;
  if (!p) {
    if (end) *end = (char*)s;
    return 0;
  }
  while (is_space(*p)) ++p;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  for (int point = 0;; ++p) {
    if (*p == '.' && !point) {
      point = 1;
      continue;
    }
    if (*p < '0' || *p > '9') break;
    ++digits;
    if (kept < 38) {
      if (kept || *p != '0') ++kept;
      mul10_add(&v, (uint32_t)(*p - '0'));
      if (point) --e10;
    } else if (!point) {
      ++e10;
    }
  }
  if (!digits) {
    if (end) *end = (char*)s;
    return 0;
  }
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    int eneg = 0;
    if (*q == '-' || *q == '+') eneg = *q++ == '-';
    if (*q >= '0' && *q <= '9') {
      int32_t x = 0;
      for (; *q >= '0' && *q <= '9'; ++q)
        if (x < 100000) x = x * 10 + (*q - '0');
      e10 += eneg ? -x : x;
      p = q;
    }
  }
  if (end) *end = (char*)p;
  const uint64_t sign = neg ? 0x8000000000000000ull : 0;
  if (is_zero(&v)) return sign;
  if (e10 > 400) return sign | 0x7FF0000000000000ull;
  if (e10 < -400 - 38) return sign;
  normalise(&v);
  for (; e10 > 0; --e10) times_ten(&v);
  for (; e10 < 0; ++e10) divide_by_ten(&v);
  return sign | round_to_double(&v);
}

typedef union Bits {
  uint64_t u;
  double d;
} Bits;

double k_strtod(const char* s, char** end) {
  Bits b;
  b.u = parse(s, end);
  return b.d;
}

double k_atof(const char* s) { return k_strtod(s, NULL); }
