// One pad frame of console port 1, as netplay and mods exchange it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { PAD_TYPE_DIGITAL = 0, PAD_TYPE_ANALOG = 1, PAD_TYPE_JOGCON = 2, PAD_TYPE_NEGCON = 3 };

typedef struct PsxNetPad {
  uint16_t buttons;  // active low
  uint8_t lx, ly, rx, ry;  // 128 centre; a NeGcon: twist, L, I, II
  uint8_t type;   // PAD_TYPE_*
  uint8_t flags;  // bit 0: a live device delivered it
} PsxNetPad;

// Buttons released, sticks centred (a NeGcon: twist 128, L, I, II 0).
PsxNetPad psx_net_pad_neutral(uint8_t type);
// flags 1; a type above 3 becomes digital; a digital frame's sticks centre;
// the sticks of types 1 to 3 snap to 128 within 105..151 (a NeGcon keeps its
// L, I and II bytes).
void psx_netplay_normalize_pad(PsxNetPad* pad);

#ifdef __cplusplus
}
#endif
