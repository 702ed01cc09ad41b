// The inside of the DuckStation layout shared by its source files: the
// canonical key text (duck_texture_key.cpp) and the snapshot records and
// their hash (duck_texture_hash.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "textures/duck_texture_key.h"

namespace duck_tex {

// A VRAM rectangle in words and rows.
struct Rect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// One snapshot of a VRAM rectangle, rect.width x rect.height words row by row.
struct Source {
  Rect rect;
  uint64_t hash = 0;
  std::vector<uint16_t> words;
};

// The rules a key must meet to name a texture.
bool valid_key(const DuckTextureKey& key);

// The name duck_texture_format_name writes; empty for an invalid key. Two
// keys with the same stem are the same replacement.
std::string stem(const DuckTextureKey& key);

// The file name's extension, from its last ".", is .png, .jpg, .jpeg or
// .webp in any ASCII case.
bool image_extension(std::string_view path);

// Rows r.y .. r.y + r.height - 1 of the snapshot, r.width words each from
// column r.x. Unchecked: the caller passes a rectangle inside the snapshot.
uint64_t snapshot_hash(const Source& source, const Rect& r);

}  // namespace duck_tex
