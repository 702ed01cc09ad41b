// Screen-colour table: the 8-bit RGB a screen model shows for each 15-bit
// VRAM colour, in the monitor's sRGB (or Display P3) space.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ScreenKind: 0 raw, 1 crt, 2 composite, 3 trinitron.
typedef int ScreenKind;

typedef struct ColorLutConfig {
  int kind;
  double strength;  // below 0: the model's default
  int target;       // 1 Display P3, otherwise sRGB
} ColorLutConfig;

// 32768 RGB entries followed by the pass-through flag byte (98305 bytes).
typedef struct ColorLut {
  uint8_t rgb[32768 * 3];
  uint8_t passthrough;
} ColorLut;

int screen_kind_from_name(const char* name, int* out);
ColorLut* color_lut_create(const ColorLutConfig* config);
void color_lut_destroy(ColorLut* lut);
int color_lut_is_passthrough(const ColorLut* lut);
void color_lut_map555(const ColorLut* lut, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b);

#ifdef __cplusplus
}
#endif
