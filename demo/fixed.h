/* Fixed-point sine and cosine: angles in 256ths of a turn, results in
   4096ths (the geometry engine's 1.3.12 format). */
#pragma once
#include <stdint.h>

int32_t fx_sin(int angle);
int32_t fx_cos(int angle);
