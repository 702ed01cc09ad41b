// The inside of the DuckStation layout shared by its source files: the
// canonical key text (duck_texture_key.cpp), the snapshot records and
// their hash (duck_texture_hash.cpp), the pack record and its opening
// (duck_texture_pack.cpp) and config.yaml (duck_texture_config.cpp).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <memory>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "textures/duck_texture_config.h"
#include "textures/duck_texture_key.h"
#include "textures/duck_texture_match.h"
#include "textures/duck_texture_pack.h"
#include "textures/hd_texture_records.h"

struct PlatThread;

namespace duck_tex {

// A VRAM rectangle in words and rows.
struct Rect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// One snapshot of a VRAM rectangle, rect.width x rect.height words row by row.
// How draws sampled a Source with one palette, for dumping.
struct UsageRecord {
  Rect rect;  // relative to the Source's rect; grows to hold every such draw
  uint16_t palette[256] = {};
  uint64_t palette_hash = 0;
  uint16_t palette_count = 0;  // 16 or 256, cut at the edge of VRAM; 0 for 15-bit
  uint16_t clut_x = 0, clut_y = 0, page_x = 0, page_y = 0;
  uint8_t mode = 0;
  bool semi_transparent = false;
};

struct Source {
  Rect rect;
  uint64_t hash = 0;
  std::vector<uint16_t> words;
  std::vector<UsageRecord> uses;
  const DuckTexturePack* pack = nullptr;  // the owner
  uint8_t kind = 0;          // 0 an upload, 1 a captured texture page
  bool sampled = false;      // a draw has read it: never joined to another
  bool dump_pending = false;  // holds uses not yet written as dumps
};

// A texture page captured for texpage dumps.
struct PageSource {
  std::shared_ptr<Source> source;
  uint8_t mode = 0;
  uint16_t clut_x = 0, clut_y = 0;
};

// The names of the last 8192 dumps queued; shared by the packs a reload on
// the same root makes, so nothing is dumped twice.
struct DumpHistory {
  std::unordered_set<std::string> names;
  std::deque<std::string> order;
};

// Nanoseconds of a monotonic clock; tests put their own in the pack.
using Clock = uint64_t (*)();
uint64_t steady_now();

// A piece of VRAM where (part of) a Source is still intact.
struct Upload {
  std::shared_ptr<Source> source;
  Rect rect;
  uint32_t splits = 0;  // times a later write cut it out of its parent
};

// One remembered page-region hash, valid for the VRAM it was read from.
struct HashCacheEntry {
  Rect rect;
  uint64_t hash = 0;
  const uint16_t* vram = nullptr;
};

// One remembered draw search and its answer.
struct MatchCache {
  uint16_t page_x = 0, page_y = 0;
  uint8_t mode = 0, u_min = 0, u_max = 0, v_min = 0, v_max = 0;
  uint16_t clut_x = 0, clut_y = 0;
  const uint16_t* vram = nullptr;
  uint64_t vram_words = 0;
  uint32_t semi_transparent = 0;
  int32_t result = 0;
  std::vector<DuckTextureMatch> matches;
};

// An upload to capture again once the pending copy has been carried out.
struct CopyRewrite {
  Rect source_rect;
  Rect upload_rect;
  uint32_t splits = 0;
};

inline bool intersects(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
inline bool contains(const Rect& outer, const Rect& r) {
  return r.x >= outer.x && r.y >= outer.y && r.x + r.width <= outer.x + outer.width &&
         r.y + r.height <= outer.y + outer.height;
}

// The VRAM words and rows a draw's texel box occupies; false for a query
// that names no page inside VRAM or an empty box.
bool query_rect(const HdTextureDrawQuery* query, Rect* rect);

// Decoded or dumped pixels: RGBA8, rows top to bottom without gaps.
// Immutable once shared.
struct Image {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
};

enum DecodeState { kQueued = 0, kDecoding = 1, kReady = 2, kFailed = 3 };

// One replacement image in the decode table, by entry number.
struct Decode {
  int state = kQueued;
  std::string path;
  std::shared_ptr<const Image> image;
  uint64_t last_use = 0;
  bool pinned = false;  // installed by the preload: never evicted, not counted
};

// One PNG for the worker to write.
struct Dump {
  std::filesystem::path path;
  std::shared_ptr<const Image> image;
};

// The pack's background thread: decodes on request within a byte budget
// and writes dumps, dumps first. `mutex` guards every other field.
struct Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::unordered_map<uint64_t, Decode> decodes;
  std::deque<uint64_t> decode_queue;
  std::deque<Dump> dump_queue;
  PlatThread* thread = nullptr;
  bool started = false;
  uint64_t decode_budget = 64ull << 20;  // MaxReplacementCacheVRAMUsage
  uint64_t decoded_bytes = 0;
  uint64_t queued_dump_bytes = 0;
  uint64_t use_tick = 0;
  uint64_t decoded_images = 0;
  uint64_t decode_evictions = 0;
  uint64_t pinned_count = 0;
  bool stop = false;
  bool busy = false;
  std::string worker_text;
};

// Under the worker's lock: starts the thread unless it runs. False when it
// could not be started (the flag stays clear so a later call tries again).
bool start_worker(Worker& w);
// Sets stop, wakes the thread and joins it: queued dumps are written first,
// queued decodes abandoned.
void stop_worker(Worker& w);
// Reads a replacement image file of 1 byte to 64 MiB whole (UTF-8 path).
bool read_image_file(const std::string& path, std::vector<uint8_t>& bytes);
// Tests: a non-zero value makes every thread start fail.
void fail_worker_start_for_test(int fail);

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
  // Draw matching: remembered searches (at most 256) and page-region
  // hashes (at most hash_cache_limit), oldest first.
  std::deque<duck_tex::MatchCache> match_cache;
  std::deque<duck_tex::HashCacheEntry> hash_cache;
  bool budget_noted = false;
  // A VRAM copy between its begin and its end.
  std::vector<duck_tex::CopyRewrite> copy_rewrites;
  bool copy_pending = false;
  // Dumping: captured pages, the names already dumped, and the paced
  // checkpoint of pending uses (every 256th draw, at most once a second).
  std::vector<duck_tex::PageSource> page_sources;
  std::shared_ptr<duck_tex::DumpHistory> dump_history = std::make_shared<duck_tex::DumpHistory>();
  uint32_t dump_calls = 0;
  duck_tex::Clock clock = duck_tex::steady_now;
  uint64_t next_checkpoint = duck_tex::steady_now() + 1000000000ull;
  // Its thread reads only the Worker; the destructor stops it first.
  duck_tex::Worker worker;

  ~DuckTexturePack() { duck_tex::stop_worker(worker); }
};

namespace duck_tex {

// Counts a problem that does not stop the pack; keeps its text while the
// notes hold at most 2047 characters.
void note(DuckTexturePack& pack, const std::string& message);

// Indexes one replacement; a key text already present marks the kept entry
// ambiguous and drops the new one. Throws at the entry limit.
void add_entry(DuckTexturePack& pack, const DuckTextureKey& key, const std::filesystem::path& path);

// True when `piece` touches a remembered page-region hash or the page or
// palette of a remembered search.
bool caches_touch(const DuckTexturePack& pack, const Rect& piece);
// Forgets what `piece` touches of both caches.
void forget_cached(DuckTexturePack& pack, const Rect& piece);

// Snapshots `r` of VRAM as a new Source of `kind`, evicting the oldest
// snapshots while the budget or the 8192-entry limits are exceeded; null
// when even an empty pack could not hold it (the reason in dump_text).
std::shared_ptr<Source> capture_source(DuckTexturePack& pack, const Rect& r, const uint16_t* vram, uint8_t kind);

// Finalises and drops every Source no Upload or PageSource refers to; one
// whose dumps cannot be queued stays (noted in dump_text).
void retire_unused(DuckTexturePack& pack);

// Turns the Source's uses into queued dumps. Without keep_uses the uses go
// afterwards. False when a dump problem stopped it (uses kept).
bool finalize_source(DuckTexturePack& pack, Source& source, bool keep_uses);

// Reads `file` (root / "config.yaml") into the pack: its settings, limits
// and aliases. A missing file leaves every default; no line fails the
// pack, only add_entry may throw.
void read_config(const std::filesystem::path& file, DuckTexturePack& pack);

}  // namespace duck_tex
