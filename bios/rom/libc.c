/* The C library part of the A0 table: strings, memory, ctype, number
   conversion, rand, qsort and the searches. */
#include "kernel.h"

/* The compiler may call these four itself. */
void* memcpy(void* d, const void* s, uint32_t n) { return k_memcpy(d, s, n); }
void* memset(void* d, int c, uint32_t n) { return k_memset(d, c, n); }
void* memmove(void* d, const void* s, uint32_t n) { return k_memmove(d, s, n); }
int memcmp(const void* a, const void* b, uint32_t n) { return k_memcmp(a, b, n); }

int k_toupper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
int k_tolower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

static int is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/* Digit value in any base up to 36; 9999999 for a character that is none
   (the documented answer of todigit). */
int k_todigit(int c) {
  /* Digits are tested before the case folding, so 'f' and 'F' both give 15. The answer for other
     characters is larger than any base, so a caller's single test against the base also rejects
     them. */
  if (c >= '0' && c <= '9') return c - '0';
  c = k_toupper(c);
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 9999999;
}

/* Skips white space, takes one optional sign, settles the base from the prefix, then gathers
   digits until one does not fit the base. Overflow is not detected: the value wraps modulo 2^32,
   so "4294967297" gives 1. */
uint32_t k_strtoul(const char* s, char** end, int base) {
  const char* p = s;
  uint32_t v = 0;
  int neg = 0, any = 0;
  if (!p) {
    if (end) *end = (char*)s;
    return 0;
  }
  while (is_space(*p)) ++p;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  /* The prefix is looked at only after the sign, so "-0x10" works. With base 0, "0x1F" is read as
     31, "017" as octal 15 and "17" as decimal. */
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  if (base < 2 || base > 36) base = 10;
  for (;; ++p) {
    int d = k_todigit((unsigned char)*p);
    if (d >= base) break;
    v = v * (uint32_t)base + (uint32_t)d;
    any = 1;
  }
  /* Without a single digit *end returns to the very start, before the spaces and sign; k_atob
     relies on this to tell "no number" from a zero. */
  if (end) *end = (char*)(any ? p : s);
  return neg ? (uint32_t)(-(int32_t)v) : v;
}

long k_strtol(const char* s, char** end, int base) { return (long)k_strtoul(s, end, base); }
int k_abs(int v) { return v < 0 ? -v : v; }
int k_atoi(const char* s) { return (int)k_strtoul(s, NULL, 10); }

/* atob: 1 and the number in *out when s starts with one, else 0. */
int k_atob(const char* s, int* out) {
  char* end;
  uint32_t v = k_strtoul(s, &end, 0);
  if (end == s) return 0;
  if (out) *out = (int)v;
  return 1;
}

uint32_t k_strlen(const char* s) {
  uint32_t n = 0;
  if (!s) return 0;
  while (s[n]) ++n;
  return n;
}

char* k_strcpy(char* d, const char* s) {
  char* r = d;
  if (!d || !s) return NULL;
  while ((*d++ = *s++) != 0) {
  }
  return r;
}

/* Fills up d to n bytes with zeros, but writes no terminator when s has n or more characters; the
   caller must then end the string itself. */
char* k_strncpy(char* d, const char* s, uint32_t n) {
  uint32_t i = 0;
  if (!d || !s) return NULL;
  for (; i < n && s[i]; ++i) d[i] = s[i];
  for (; i < n; ++i) d[i] = 0;
  return d;
}

char* k_strcat(char* d, const char* s) {
  if (!d || !s) return NULL;
  k_strcpy(d + k_strlen(d), s);
  return d;
}

/* Up to n characters are appended and the terminator comes on top, so d needs room for its old
   length plus n + 1 bytes. */
char* k_strncat(char* d, const char* s, uint32_t n) {
  if (!d || !s) return NULL;
  char* p = d + k_strlen(d);
  while (n-- && *s) *p++ = *s++;
  *p = 0;
  return d;
}

int k_strcmp(const char* a, const char* b) {
  /* A null pointer sorts before any string, and two null pointers are equal. */
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  while (*a && *a == *b) ++a, ++b;
  return (unsigned char)*a - (unsigned char)*b;
}

int k_strncmp(const char* a, const char* b, uint32_t n) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  for (; n; --n, ++a, ++b) {
    if (*a != *b) return (unsigned char)*a - (unsigned char)*b;
    if (!*a) return 0;
  }
  return 0;
}

char* k_strchr(const char* s, int c) {
  if (!s) return NULL;
  for (;; ++s) {
    /* The match is tested before the end of the string, so searching for 0 returns the address of
       the terminator. */
    if (*s == (char)c) return (char*)s;
    if (!*s) return NULL;
  }
}

char* k_strrchr(const char* s, int c) {
  const char* last = NULL;
  if (!s) return NULL;
  for (;; ++s) {
    if (*s == (char)c) last = s;
    if (!*s) return (char*)last;
  }
}

char* k_strpbrk(const char* s, const char* set) {
  if (!s || !set) return NULL;
  for (; *s; ++s)
    if (k_strchr(set, *s)) return (char*)s;
  return NULL;
}

/* The test of s[n] must come first: k_strchr finds the terminator of set as well, so a zero byte
   would count as a member and the scan would run past the end of s. */
uint32_t k_strspn(const char* s, const char* set) {
  uint32_t n = 0;
  if (!s || !set) return 0;
  while (s[n] && k_strchr(set, s[n])) ++n;
  return n;
}

uint32_t k_strcspn(const char* s, const char* set) {
  uint32_t n = 0;
  if (!s || !set) return 0;
  while (s[n] && !k_strchr(set, s[n])) ++n;
  return n;
}

/* Where the next k_strtok(NULL, ...) resumes; NULL once the string is used up. There is one such
   position, so two strings cannot be split in alternation. */
static char* s_tok;

char* k_strtok(char* s, const char* set) {
  if (!s) s = s_tok;
  if (!s || !set) return NULL;
  s += k_strspn(s, set);
  if (!*s) {
    s_tok = NULL;
    return NULL;
  }
  char* e = s + k_strcspn(s, set);
  /* The separator is overwritten in the caller's string, which must be writable. ",,a,b" split at
     "," gives "a", then "b", then NULL: the leading run of separators is skipped, so no empty
     tokens appear. */
  if (*e) {
    *e = 0;
    s_tok = e + 1;
  } else {
    s_tok = NULL;
  }
  return s;
}

char* k_strstr(const char* s, const char* sub) {
  if (!s || !sub) return NULL;
  uint32_t n = k_strlen(sub);
  for (; *s; ++s)
    if (k_strncmp(s, sub, n) == 0) return (char*)s;
  return n == 0 ? (char*)s : NULL;
}

void* k_memcpy(void* d, const void* s, uint32_t n) {
  uint8_t* dp = d;
  const uint8_t* sp = s;
  if (!d || !s) return NULL;
  /* The low two bits of the OR are clear only when both addresses and the length are multiples of
     4, so whole words can be copied with no tail left over. */
  if ((((uint32_t)dp | (uint32_t)sp | n) & 3u) == 0) {
    uint32_t* dw = d;
    const uint32_t* sw = s;
    for (n >>= 2; n; --n) *dw++ = *sw++;
    return d;
  }
  while (n--) *dp++ = *sp++;
  return d;
}

void* k_memset(void* d, int c, uint32_t n) {
  uint8_t* p = d;
  if (!d) return NULL;
  if ((((uint32_t)p | n) & 3u) == 0) {
    /* The byte is spread over the word: 0xAB becomes 0xABAB, then 0xABABABAB. */
    uint32_t v = (uint8_t)c;
    v |= v << 8;
    v |= v << 16;
    uint32_t* w = d;
    for (n >>= 2; n; --n) *w++ = v;
    return d;
  }
  while (n--) *p++ = (uint8_t)c;
  return d;
}

void* k_memmove(void* d, const void* s, uint32_t n) {
  uint8_t* dp = d;
  const uint8_t* sp = s;
  if (!d || !s) return NULL;
  /* Copying upwards is right unless d starts inside the source. With d = s + 2 and n = 4 it would
     overwrite s[2] before reading it, so that case runs from the last byte down. */
  if (dp <= sp || dp >= sp + n) {
    while (n--) *dp++ = *sp++;
  } else {
    while (n--) dp[n] = sp[n];
  }
  return d;
}

int k_memcmp(const void* a, const void* b, uint32_t n) {
  const uint8_t* x = a;
  const uint8_t* y = b;
  if (!a || !b) return 0;
  for (; n; --n, ++x, ++y)
    if (*x != *y) return *x - *y;
  return 0;
}

void* k_memchr(const void* s, int c, uint32_t n) {
  const uint8_t* p = s;
  if (!s) return NULL;
  for (; n; --n, ++p)
    if (*p == (uint8_t)c) return (void*)p;
  return NULL;
}

void k_bcopy(const void* s, void* d, uint32_t n) { k_memmove(d, s, n); }
void k_bzero(void* d, uint32_t n) { k_memset(d, 0, n); }
int k_bcmp(const void* a, const void* b, uint32_t n) { return k_memcmp(a, b, n) != 0; }

/* The console's generator: x = x * 1103515245 + 12345, 15 bits of it. */
static uint32_t s_seed = 0x24040001u;
int k_rand(void) {
  /* The low bits of such a generator repeat after short periods, so bits 16 to 30 are returned.
     From seed 1 the state becomes 1103527590 and the answer 16838. */
  s_seed = s_seed * 1103515245u + 12345u;
  return (int)((s_seed >> 16) & 0x7FFFu);
}
void k_srand(uint32_t seed) { s_seed = seed; }

static void swap_bytes(uint8_t* a, uint8_t* b, uint32_t n) {
  while (n--) {
    uint8_t t = *a;
    *a++ = *b;
    *b++ = t;
  }
}

/* Shell sort: no recursion on the caller's stack, stable enough for the
   kernel's users. */
void k_qsort(void* base, uint32_t n, uint32_t size, int (*cmp)(const void*, const void*)) {
  uint8_t* b = base;
  if (!base || !cmp || size == 0) return;
  /* For n = 10 the gaps are 5, 2 and 1; the last pass is a plain insertion sort, which completes
     the order. With n below 2 no pass runs. */
  for (uint32_t gap = n / 2; gap > 0; gap /= 2)
    for (uint32_t i = gap; i < n; ++i)
      for (uint32_t j = i; j >= gap && cmp(b + (j - gap) * size, b + j * size) > 0; j -= gap)
        swap_bytes(b + (j - gap) * size, b + j * size, size);
}

void* k_bsearch(const void* key, const void* base, uint32_t n, uint32_t size,
                int (*cmp)(const void*, const void*)) {
  const uint8_t* b = base;
  uint32_t lo = 0, hi = n;
  if (!base || !cmp) return NULL;
  /* If the key is present it lies in [lo, hi), with hi exclusive. The array must already be in
     cmp's order; among equal elements, whichever the halving meets first is returned. */
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    int r = cmp(key, b + mid * size);
    if (r == 0) return (void*)(b + mid * size);
    if (r < 0) hi = mid;
    else lo = mid + 1;
  }
  return NULL;
}

/* lsearch: the element equal to key, or key appended at the end. */
void* k_lsearch(const void* key, void* base, int* n, uint32_t size, int (*cmp)(const void*, const void*)) {
  uint8_t* b = base;
  if (!base || !n || !cmp) return NULL;
  for (int i = 0; i < *n; ++i)
    if (cmp(key, b + (uint32_t)i * size) == 0) return b + (uint32_t)i * size;
  /* The array must have room for one more element, as no capacity is passed in. The return below
     uses the old count for the address and then raises *n. */
  k_memcpy(b + (uint32_t)*n * size, key, size);
  return b + (uint32_t)(*n)++ * size;
}

/* The kernel's file-name patterns: '?' any one character, '*' whatever
   follows; letters without regard to case. */
int k_name_matches(const char* pat, const char* name) {
  if (!pat || !name) return 0;
  for (;; ++pat, ++name) {
    /* Tested before the ends, so "AB*" also matches "AB". Anything in the pattern after the '*' is
       ignored: "*.EXE" matches every name. */
    if (*pat == '*') return 1;
    /* Both must end together; '?' needs a character to stand for, so "A?" does not match "A". */
    if (*pat == 0 || *name == 0) return *pat == *name;
    if (*pat != '?' && k_toupper((unsigned char)*pat) != k_toupper((unsigned char)*name)) return 0;
  }
}
