/* printf (A0:3F) to standard output, and the kernel's own messages
   straight to the expansion-2 serial transmit register, the console's
   debug port, whatever the program did to its descriptors. Formats: %d %i
   %u %x %X %o %c %s %p %%, flags '-' '0' ' ' '+' '#', width and precision
   (numbers or '*'), the length letters 'l' and 'h' (int and long are both
   32 bits). */
#include "kernel.h"

void k_tty_putc(int c) { TTY_TX = (uint8_t)c; }

typedef struct Out {
  void (*put)(int c, void* ctx);
  void* ctx;
  int count;
} Out;

static void emit(Out* o, int c) {
  o->put(c, o->ctx);
  o->count++;
}

static void pad(Out* o, int c, int n) {
  while (n-- > 0) emit(o, c);
}

/* One converted field: prefix ("-", "0x", ...), the digits, the padding. */
static void field(Out* o, const char* prefix, const char* digits, int len, int width, int prec, int left,
                  int zero) {
  int plen = (int)k_strlen(prefix);
  int zeros = prec > len ? prec - len : 0;
  int total = plen + zeros + len;
  if (!left && !zero) pad(o, ' ', width - total);
  while (*prefix) emit(o, *prefix++);
  if (!left && zero) pad(o, '0', width - total);
  pad(o, '0', zeros);
  for (int i = 0; i < len; ++i) emit(o, digits[i]);
  if (left) pad(o, ' ', width - total);
}

int k_vformat(void (*put)(int c, void* ctx), void* ctx, const char* fmt, __builtin_va_list ap) {
  Out o = {put, ctx, 0};
  char buf[16];
  if (!fmt) return 0;
  while (*fmt) {
    char c = *fmt++;
    if (c != '%') {
      emit(&o, c);
      continue;
    }
    /* The console's kernel takes the flags anywhere before the conversion
       letter, also after the width ("%2-d" is "%-2d"); a '0' is the zero
       flag only where no width digit came before it. */
    int left = 0, zero = 0, plus = 0, space = 0, alt = 0, width = 0, prec = -1, half = 0;
    for (;; ++fmt) {
      const char f = *fmt;
      if (f == '-') left = 1;
      else if (f == '+') plus = 1;
      else if (f == ' ') space = 1;
      else if (f == '#') alt = 1;
      else if (f == 'l' || f == 'h') half = f == 'h';
      else if (f == '.') prec = 0;
      else if (f == '*') {
        const int v = __builtin_va_arg(ap, int);
        if (prec >= 0) prec = v < 0 ? -1 : v;
        else if (v < 0) left = 1, width = -v;
        else width = v;
      } else if (f == '0' && prec < 0 && width == 0) zero = 1;
      else if (f >= '0' && f <= '9') {
        if (prec >= 0) prec = prec * 10 + (f - '0');
        else width = width * 10 + (f - '0');
      } else break;
    }
    char conv = *fmt;
    if (!conv) break;
    ++fmt;
    if (left) zero = 0;
    switch (conv) {
      case 'd':
      case 'i': {
        int32_t v = __builtin_va_arg(ap, int32_t);
        if (half) v = (int16_t)v;
        uint32_t u = v < 0 ? (uint32_t)(-v) : (uint32_t)v;
        int n = 0;
        do {
          buf[sizeof buf - 1 - n++] = (char)('0' + u % 10);
          u /= 10;
        } while (u);
        if (prec == 0 && v == 0) n = 0;
        if (prec >= 0) zero = 0;
        field(&o, v < 0 ? "-" : plus ? "+" : space ? " " : "", buf + sizeof buf - n, n, width, prec, left, zero);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'p': {
        uint32_t u = conv == 'p' ? (uint32_t)__builtin_va_arg(ap, void*) : __builtin_va_arg(ap, uint32_t);
        if (half) u &= 0xFFFFu;
        const uint32_t base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
        const char* digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        const int is_zero = u == 0;
        int n = 0;
        do {
          buf[sizeof buf - 1 - n++] = digits[u % base];
          u /= base;
        } while (u);
        if (prec == 0 && is_zero) n = 0;
        if (prec >= 0) zero = 0;
        const char* prefix = "";
        if (conv == 'p') prefix = "0x";
        else if (alt && !is_zero && base == 16) prefix = conv == 'X' ? "0X" : "0x";
        else if (alt && base == 8 && (n == 0 || buf[sizeof buf - n] != '0')) prefix = "0";
        field(&o, prefix, buf + sizeof buf - n, n, width, prec, left, zero);
        break;
      }
      case 'c':
        buf[0] = (char)__builtin_va_arg(ap, int);
        field(&o, "", buf, 1, width, -1, left, 0);
        break;
      case 's': {
        const char* s = __builtin_va_arg(ap, const char*);
        if (!s) s = "<NULL>";
        int n = 0;
        while (s[n] && (prec < 0 || n < prec)) ++n;
        field(&o, "", s, n, width, -1, left, 0);
        break;
      }
      case '%':
        emit(&o, '%');
        break;
      default:  /* not a conversion: shown as written */
        emit(&o, '%');
        emit(&o, conv);
        break;
    }
  }
  return o.count;
}

static void tty_out(int c, void* ctx) {
  (void)ctx;
  k_tty_putc(c);
}

int k_log(const char* fmt, ...) {
  __builtin_va_list ap;
  __builtin_va_start(ap, fmt);
  int n = k_vformat(tty_out, NULL, fmt, ap);
  __builtin_va_end(ap);
  return n;
}

/* Standard output takes the text in pieces of up to 64 bytes. */
typedef struct Chunk {
  char b[64];
  int n;
} Chunk;

static void chunk_out(int c, void* ctx) {
  Chunk* k = ctx;
  k->b[k->n++] = (char)c;
  if (k->n == (int)sizeof k->b) {
    k_write(1, k->b, k->n);
    k->n = 0;
  }
}

int k_printf(const char* fmt, ...) {
  Chunk k;
  k.n = 0;
  __builtin_va_list ap;
  __builtin_va_start(ap, fmt);
  int n = k_vformat(chunk_out, &k, fmt, ap);
  __builtin_va_end(ap);
  if (k.n) k_write(1, k.b, k.n);
  return n;
}
