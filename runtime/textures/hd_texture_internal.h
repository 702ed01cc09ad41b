// The inside of a Beetle-layout pack, shared by its source files: the key
// tables (hd_texture_pack.cpp), the decode cache (hd_texture_decode.cpp)
// and the upload tracking, its blob and draw matching
// (hd_texture_tracking.cpp).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "textures/hd_texture_pack.h"

struct PlatThread;

namespace hd_tex {

struct Rect {
  uint32_t x = 0, y = 0, w = 0, h = 0;
};

// A still-intact piece of an upload: VRAM (x, y) holds block word (src_x, src_y).
struct Fragment {
  uint32_t x = 0, y = 0, w = 0, h = 0;
  uint32_t src_x = 0, src_y = 0;
};

struct Upload {
  uint64_t serial = 0;
  uint32_t hash = 0;
  uint16_t width = 0, height = 0;
  Rect bounds;
  std::vector<Fragment> fragments;
  std::vector<uint16_t> cells;
};

// An upload as a cell of the upload index knows it: its serial, its
// bounds (set before it is indexed, kept while it is) and whether the pack
// has an entry for its CRC, so a draw's search passes over the uploads that
// cannot answer it without finding them.
struct IndexEntry {
  uint64_t serial = 0;
  Rect bounds;
  bool in_pack = false;
};

struct EntryRecord {
  uint32_t texture_crc = 0;
  uint32_t palette_crc = 0;
  std::string path;
  std::string label;
  bool ambiguous = false;
};

struct DecodedImage {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
};

enum ItemState { kQueued = 0, kDecoding = 1, kReady = 2, kFailed = 3 };

struct DecodeItem {
  int state = kQueued;
  std::string path;
  std::shared_ptr<const DecodedImage> image;
  uint64_t bytes = 0;
  uint64_t last_use = 0;
  bool pinned = false;
};

struct DecodeCache {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable settled;  // told after every finished decode
  std::unordered_map<uint64_t, DecodeItem> items;
  std::deque<uint64_t> queue;
  PlatThread* worker = nullptr;
  uint64_t budget_bytes = 67108864;
  uint64_t used_bytes = 0;
  uint64_t use_clock = 0;
  bool worker_started = false;
  bool stop = false;
};

constexpr unsigned kIndexCells = 512;
constexpr size_t kMaxQueued = 32;
constexpr uint64_t kMaxFileBytes = 67108864;

inline uint64_t entry_key(uint32_t texture_crc, uint32_t palette_crc) {
  return (static_cast<uint64_t>(texture_crc) << 32) | palette_crc;
}

// Decodes one PNG or JPEG file into RGBA8 under the size limits (the
// header is read first); null when the file is unusable.
std::shared_ptr<const DecodedImage> decode_file(const std::string& path, uint64_t max_rgba_bytes);
// Reads a file of 1..64 MiB whole; false otherwise.
bool read_file(const std::string& path, std::vector<uint8_t>& out);

// Stops and joins the decode thread.
void stop_decode_thread(DecodeCache& cache);

// The physical pieces of a rectangle that may run past the VRAM edges.
size_t physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Fragment out[4]);
// F minus R: at most four pieces into out; the count.
size_t subtract_fragment(const Fragment& f, const Rect& r, Fragment out[4]);

}  // namespace hd_tex

struct HdTexturePack {
  std::string root;
  std::string replacement_dir;
  std::unordered_map<uint64_t, hd_tex::EntryRecord> entries;
  std::unordered_set<uint32_t> texture_crcs;
  uint32_t identity = 0;
  uint64_t png_files = 0;
  uint64_t ambiguous_keys = 0;
  uint64_t hash_labels = 0;
  // Upload tracking.
  uint64_t next_serial = 1;
  std::vector<hd_tex::Upload> uploads;
  std::vector<hd_tex::IndexEntry> upload_index[hd_tex::kIndexCells];
  std::unordered_map<uint64_t, hd_tex::Upload*> upload_by_serial;
  hd_tex::Rect tracked_bounds;
  // Decoding.
  hd_tex::DecodeCache decode;

  ~HdTexturePack() { hd_tex::stop_decode_thread(decode); }
};
