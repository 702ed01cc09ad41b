/*
 * Looks up sine and cosine in a table of one quarter turn, folding the other three quarters onto
 * it by symmetry.
 */
#include "fixed.h"

/* round(4096 sin(i pi / 128)) for a quarter turn. */
static const int16_t k_quarter[65] = {
    0,    101,  201,  301,  401,  501,  601,  700,  799,  897,  995,  1092, 1189, 1285, 1380, 1474, 1567,
    1660, 1751, 1842, 1931, 2019, 2106, 2191, 2276, 2359, 2440, 2520, 2598, 2675, 2751, 2824, 2896, 2967,
    3035, 3102, 3166, 3229, 3290, 3349, 3406, 3461, 3513, 3564, 3612, 3659, 3703, 3745, 3784, 3822, 3857,
    3889, 3920, 3948, 3973, 3996, 4017, 4036, 4052, 4065, 4076, 4085, 4091, 4095, 4096};

/* The mask wraps negative and large angles: -64 becomes 192, which gives -k_quarter[64], or -4096. */
int32_t fx_sin(int angle) {
  const int a = angle & 255;
  if (a < 64) return k_quarter[a];
  if (a < 128) return k_quarter[128 - a];
  if (a < 192) return -k_quarter[a - 128];
  return -k_quarter[256 - a];
}

int32_t fx_cos(int angle) { return fx_sin(angle + 64); }
