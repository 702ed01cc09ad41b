/* A0:0B atof and A0:32 strtod on a table of texts. Results: for text i,
   words 3i and 3i+1 the low and high halves of strtod's double, 3i+2 how
   far its end pointer moved; then atof's double of the first and last
   text. */
#include "bios_api.h"
#include "guest.h"

static const char* const kTexts[] = {
    "1",
    "-2.5",
    "0.1",
    "  +12.5e-1xyz",
    "1e10",
    "3.14159",
    ".5",
    "-0",
    "123456789012345678901234567890",
    "2.2250738585072014e-308",
    "4.9e-324",
    "1.7976931348623157e308",
    "1e400",
    "1e-400",
    "9007199254740993",
    "5e",
    "abc",
    "0.30000000000000004",
};
#define COUNT (sizeof kTexts / sizeof kTexts[0])

typedef union {
  double d;
  uint32_t w[2];
} Bits;

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  for (unsigned i = 0; i < COUNT; ++i) {
    char* end = 0;
    Bits b;
    b.d = bios_strtod(kTexts[i], &end);
    out[3 * i] = b.w[0];
    out[3 * i + 1] = b.w[1];
    out[3 * i + 2] = (uint32_t)(end - kTexts[i]);
  }
  Bits a;
  a.d = bios_atof(kTexts[0]);
  out[3 * COUNT] = a.w[0];
  out[3 * COUNT + 1] = a.w[1];
  a.d = bios_atof(kTexts[COUNT - 1]);
  out[3 * COUNT + 2] = a.w[0];
  out[3 * COUNT + 3] = a.w[1];
  bios_puts("float: done");
  return 0;
}
