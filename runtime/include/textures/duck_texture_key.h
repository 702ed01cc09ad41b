// Names of DuckStation-layout replacement images, dumps and aliases: every
// name spells out the texture it stands for (kind, colour mode, the hashes
// of its VRAM words and palette, its size in VRAM and the part of it the
// image covers).
#pragma once

#include <cstddef>
#include <cstdint>

// The texture a name describes. Zero-filled before use: fields a name form
// does not carry stay 0.
struct DuckTextureKey {
  uint64_t texture_hash;   // XXH3-64 of the texture's VRAM words
  uint64_t palette_hash;   // XXH3-64 of the palette; 0 for 15-bit textures
  uint16_t width;          // hashed VRAM area in 16-bit units, 1..1024
  uint16_t height;         // lines, 1..512
  uint16_t offset_x;       // texel of the replaced part's top-left corner
  uint16_t offset_y;
  uint16_t apply_width;    // replaced part in texels, at least 1
  uint16_t apply_height;
  uint8_t kind;            // 0 "texupload", 1 "texpage"
  uint8_t mode;            // 0 P4, 1 P8, 2 C16
  uint8_t semi_transparent;  // the "ST" marker before the mode
  uint8_t palette_min;     // palette indexes the image stands for
  uint8_t palette_max;
};

// Room the dump writer gives a name (without its ".png").
constexpr size_t kDuckTextureNameMax = 192;

// 1 and the whole record filled when `name` (no folders, with or without an
// image extension) is a valid key; 0 and the record untouched otherwise.
int duck_texture_parse_name(const char* name, DuckTextureKey* key);

// 1 when the key is valid and its whole name (no extension) fits into `buf`
// with the terminating zero; 0 otherwise.
int duck_texture_format_name(const DuckTextureKey* key, char* buf, size_t size);
