// Colour emoji for the launcher's text: a scanner that finds emoji
// sequences in UTF-8 text, and a renderer of one sequence into an RGBA
// bitmap. Country flags come from the flag sheet; this build has no colour
// emoji font rasteriser, so its back end is "none" and every other
// sequence is drawn by the view as plain text.
#pragma once

#include <cstddef>
#include <cstdint>

struct KelvaneEmojiBitmap {
  int32_t width;
  int32_t height;
  uint8_t* pixels;  // width x height x 4, straight RGBA; kelvane_emoji_free
};

int kelvane_emoji_scan(const char* text, size_t length, size_t start, size_t* offset, size_t* out_length);
const char* kelvane_emoji_backend_name(void);
int kelvane_emoji_backend_available(void);
int kelvane_emoji_render(const char* text, size_t length, int32_t pixel_size, KelvaneEmojiBitmap* out);
void kelvane_emoji_free(KelvaneEmojiBitmap* bitmap);

// The country-flag sheet: 26 x 26 cells, row the first letter, column the
// second.
int kelvane_emoji_flags_load(const char* path);
int kelvane_emoji_flags_available(void);
int kelvane_emoji_flags_code(const char* text, size_t length, char* first, char* second);
int kelvane_emoji_flags_has(char first, char second);
int kelvane_emoji_flags_render(char first, char second, int32_t pixel_height, KelvaneEmojiBitmap* out);
// Loads "<assets>/img/flags.png" (tools/flag_sheet.py draws the sheet the
// program ships); a missing sheet or assets folder logs
// "[kvu] no flag sheet at assets/img/flags.png; flags fall back to the
// emoji provider". 1 loaded.
int kelvane_emoji_flags_load_assets(const char* assets_dir);
