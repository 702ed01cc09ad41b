// The desktop icon of the game: a four-size icon file and a square PNG
// made from the cover (scaled smoothly) or from the save icon on a memory
// card (scaled by nearest pixel), written with our own encoders and saved
// atomically.
#pragma once

#include <cstdint>

void launcher_icon_square(const uint8_t* rgba, int width, int height, int size, int nearest, uint8_t* out);
// 285,478 bytes: 16, 32, 48 and 256 pixels, 32-bit with a mask each.
int launcher_icon_write_ico(const char* path, const uint8_t* rgba, int width, int height, int nearest);
int launcher_icon_write_png(const char* path, const uint8_t* rgba, int width, int height, int size, int nearest);
// The 16 x 16 icon of the first save of one of the serials.
int launcher_icon_from_memcard(const char* card_path, const char* const* serials, int count, uint8_t out[16 * 16 * 4],
                               int* slot);
