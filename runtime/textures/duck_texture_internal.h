// The inside of the DuckStation layout shared by its source files: the
// canonical key text (duck_texture_key.cpp), the snapshot records and
// their hash (duck_texture_hash.cpp), the pack record and its opening
// (duck_texture_pack.cpp) and config.yaml (duck_texture_config.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "textures/duck_texture_config.h"
#include "textures/duck_texture_key.h"
#include "textures/duck_texture_pack.h"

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
  uint8_t kind = 0;          // 0 an upload, 1 a captured texture page
  bool sampled = false;      // a draw has read it: never joined to another
  bool dump_pending = false;
};

// A piece of VRAM where (part of) a Source is still intact.
struct Upload {
  std::shared_ptr<Source> source;
  Rect rect;
  uint32_t splits = 0;  // times a later write cut it out of its parent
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

// The target, links resolved, lies at or below `dir` (both must exist).
bool inside(const std::filesystem::path& dir, const std::filesystem::path& target);

}  // namespace duck_tex

// One replacement image: the key it stands for and its file.
struct DuckTextureEntry {
  DuckTextureKey key;
  std::string path;
  bool ambiguous = false;  // another file with the same key text came later
};

// Entries of one texture-page rectangle, by texture hash.
struct DuckTexturePage {
  uint32_t offset_x = 0, offset_y = 0, apply_width = 0, apply_height = 0;
  std::unordered_map<uint64_t, std::vector<uint64_t>> by_hash;
};

// One open pack. Entry numbers are positions in `entries`.
struct DuckTexturePack {
  std::string root;
  std::string notes;
  std::string info_text;
  std::filesystem::path replacements_dir;
  std::filesystem::path dumps_dir;
  std::vector<DuckTextureEntry> entries;
  // By colour mode (P4, P8, C16): texupload entries by texture hash, and
  // texpage entries by their packed rectangle.
  std::unordered_map<uint64_t, std::vector<uint64_t>> upload_index[3];
  std::unordered_map<uint64_t, DuckTexturePage> page_index[3];
  std::unordered_map<std::string, uint64_t> stems;
  DuckTextureConfig config;
  uint64_t snapshot_bytes = 0;
  uint64_t usage_records = 0;
  uint64_t dumped_count = 0;
  uint64_t snapshot_budget = duck_tex::kByteBudgetMax;
  uint64_t hash_cache_limit = duck_tex::kHashCacheLimitDefault;
  uint64_t decode_budget = duck_tex::kByteBudgetMax;
  uint64_t revision = 1;
  std::string dump_text;
  uint64_t ignored_count = 0;
  uint64_t ambiguous_count = 0;
  // Upload tracking: the intact pieces in creation order, and the
  // snapshots they read, oldest first (at most 8192 of each).
  std::vector<duck_tex::Upload> uploads;
  std::deque<std::shared_ptr<duck_tex::Source>> sources;
};

namespace duck_tex {

// Counts a problem that does not stop the pack; keeps its text while the
// notes hold at most 2047 characters.
void note(DuckTexturePack& pack, const std::string& message);

// Indexes one replacement; a key text already present marks the kept entry
// ambiguous and drops the new one. Throws at the entry limit.
void add_entry(DuckTexturePack& pack, const DuckTextureKey& key, const std::filesystem::path& path);

// Reads `file` (root / "config.yaml") into the pack: its settings, limits
// and aliases. A missing file leaves every default; no line fails the
// pack, only add_entry may throw.
void read_config(const std::filesystem::path& file, DuckTexturePack& pack);

}  // namespace duck_tex
