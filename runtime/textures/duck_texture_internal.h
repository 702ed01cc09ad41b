// The inside of the DuckStation layout shared by its source files: the
// canonical key text (duck_texture_key.cpp) and the snapshot records and
// their hash (duck_texture_hash.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "textures/duck_texture_config.h"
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

// The whole text as an unsigned number in `base` (10 or 16) of at most
// `limit`: at least one digit, digits only, no sign, space or prefix.
bool number(std::string_view text, unsigned base, uint64_t limit, uint64_t* out);

// The text with ASCII capitals turned into small letters.
std::string ascii_lower(std::string_view text);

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

// Defaults of the three cache limits config.yaml may lower.
constexpr uint32_t kHashCacheLimitMax = 4096;
constexpr uint32_t kHashCacheLimitDefault = 256;
constexpr uint64_t kByteBudgetMax = 64ull << 20;

// What reading config.yaml fills in a pack, and the pack's own steps it
// calls: `note` for every line it cannot use, `add_entry` for an alias.
struct ConfigTarget {
  DuckTextureConfig* config = nullptr;
  uint32_t* hash_cache_limit = nullptr;
  uint64_t* snapshot_budget = nullptr;
  uint64_t* decode_budget = nullptr;
  std::filesystem::path replacements_dir;
  const std::unordered_set<std::string>* stems = nullptr;
  std::function<void(const std::string&)> note;
  std::function<void(const DuckTextureKey&, const std::filesystem::path&)> add_entry;
};

// Reads `file` (root / "config.yaml") into `target`. A missing file leaves
// every default; no line fails the pack, only add_entry may throw.
void read_config(const std::filesystem::path& file, ConfigTarget& target);

}  // namespace duck_tex
