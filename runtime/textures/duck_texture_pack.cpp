// Opening a DuckStation-layout pack: resolving its root, scanning the
// replacements folder for images named after texture keys, indexing them
// and reading config.yaml. Limit failures inside are exceptions that
// creation turns into its error text; everything else is a note.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "duck_texture_internal.h"

namespace fs = std::filesystem;

namespace {

// Caps the walk itself: every entry met counts as a visit, whatever its name, so a huge tree of
// unrelated files still ends in an error.
constexpr uint64_t kScanVisitMax = 1u << 20;
constexpr size_t kFileMax = 262144;
constexpr size_t kEntryMax = 262144;
constexpr int kNestingMax = 16;
// Tested before a message is appended, so the text may pass it by one message: with 2000
// characters held, a note of 300 still goes in and makes 2302, and later ones are only counted.
constexpr size_t kNotesKeep = 2047;

// Failures of creation that carry their own text.
struct PackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A regular file whose name, if it came through a link, still resolves
// inside the replacements folder: a pack never reads the host's files.
// `escapes` tells a link to a file outside it.
bool regular_inside(const fs::directory_entry& e, const fs::path& dir, bool& escapes) {
  escapes = false;
  std::error_code ec;
  const fs::file_status own = e.symlink_status(ec);
  if (ec) return false;
  if (fs::is_regular_file(own)) return true;
  if (!fs::is_regular_file(e.status(ec)) || ec) return false;
  escapes = !duck_tex::inside(dir, e.path());
  return !escapes;
}

void scan(DuckTexturePack& pack) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(pack.replacements_dir, fs::directory_options::skip_permission_denied, ec);
  uint64_t visits = 0;
  // A failed increment leaves its error in ec and ends the loop, and the check after the loop
  // turns it into an exception. Nothing in the body may reuse ec, hence the separate dir_ec.
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (++visits > kScanVisitMax) throw PackError("texture replacement directory scan limit exceeded");
    const fs::directory_entry& e = *it;
    // Direct children have depth 0, so this first holds for an entry below 16 nested folders. It
    // is noted and a directory there is not entered, but a file at that depth still goes through
    // the checks below.
    if (it.depth() >= kNestingMax) {
      duck_tex::note(pack, "replacement nesting exceeds 16 levels");
      std::error_code dir_ec;
      if (fs::is_directory(e.symlink_status(dir_ec))) it.disable_recursion_pending();
    }
    const std::string name = e.path().filename().string();
    // Other names are passed over without a note. The vram-write- prefix is let through only so
    // that the second loop can count it as ignored.
    if (!starts_with(name, "texupload-") && !starts_with(name, "texpage-") && !starts_with(name, "vram-write-"))
      continue;
    bool escapes = false;
    if (!regular_inside(e, pack.replacements_dir, escapes)) {
      if (escapes)
        duck_tex::note(pack, "replacement link out of the pack refused: " +
                                 e.path().lexically_relative(pack.replacements_dir).string());
      continue;
    }
    if (!duck_tex::image_extension(name)) {
      duck_tex::note(pack, "unsupported replacement image format");
      continue;
    }
    if (files.size() >= kFileMax) throw PackError("texture replacement file limit (262144) exceeded");
    files.push_back(e.path());
  }
  if (ec) throw PackError("cannot scan replacement directory: " + ec.message());
  // Directory order is unspecified; sorting fixes the entry numbers and which of two files with
  // the same key becomes the entry.
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    DuckTextureKey key;
    const std::string name = f.filename().string();
    if (starts_with(name, "vram-write-") || !duck_texture_parse_name(name.c_str(), &key))
      duck_tex::note(pack, "invalid or unsupported replacement filename");
    else
      duck_tex::add_entry(pack, key, f);
  }
}

// Accepts the pack folder or its replacements folder: "/packs/a/Replacements" gives that as
// replacements_dir and "/packs/a" as root, while "/packs/a" gives "/packs/a/replacements". A root
// that does not exist is no error and leaves a pack without entries.
void open_pack(DuckTexturePack& pack, const char* root_text) {
  std::error_code ec;
  fs::path root = fs::absolute(fs::path(root_text), ec);
  if (ec) throw PackError("texture pack root is not a directory");
  root = root.lexically_normal();
  const fs::file_status st = fs::status(root, ec);
  if (!ec && fs::exists(st) && !fs::is_directory(st)) throw PackError("texture pack root is not a directory");
  if (duck_tex::ascii_lower(root.filename().string()) == "replacements") {
    pack.replacements_dir = root;
    root = root.parent_path();
  } else {
    pack.replacements_dir = root / "replacements";
  }
  pack.root = root.string();
  pack.dumps_dir = root / "dumps";
  const fs::file_status rst = fs::status(pack.replacements_dir, ec);
  if (fs::is_directory(rst)) scan(pack);
  else if (ec && ec != std::errc::no_such_file_or_directory)
    throw PackError("cannot inspect replacement directory: " + ec.message());
  duck_tex::read_config(root / "config.yaml", pack);
}

void put_error(char* error, size_t size, const char* text) {
  if (error && size) std::snprintf(error, size, "%s", text);
}

void add_text(std::string& to, const std::string& text) {
  if (text.empty()) return;
  if (!to.empty()) to += "; ";
  to += text;
}

}  // namespace

namespace duck_tex {

void note(DuckTexturePack& pack, const std::string& message) {
  ++pack.ignored_count;
  if (pack.notes.size() <= kNotesKeep) add_text(pack.notes, message);
}

void add_entry(DuckTexturePack& pack, const DuckTextureKey& key, const fs::path& path) {
  const std::string s = stem(key);
  const auto held = pack.stems.find(s);
  if (held != pack.stems.end()) {
    // The first file stays as the entry but is marked, so that preload and decode requests pass it
    // over. Three files with one stem still raise ambiguous_count only once.
    DuckTextureEntry& kept = pack.entries[held->second];
    if (!kept.ambiguous) {
      kept.ambiguous = true;
      ++pack.ambiguous_count;
    }
    return;
  }
  if (pack.entries.size() >= kEntryMax) throw PackError("texture replacement entry limit (262144) exceeded");
  // Both indexes store this zero-based position before the entry exists, so the push_back at the
  // end must be the next one. The worker's decode table uses the same number plus one.
  const uint64_t n = pack.entries.size();
  pack.stems.emplace(s, n);
  if (key.kind == 0) {
    pack.upload_index[key.mode][key.texture_hash].push_back(n);
  } else {
    // Four fields share one key, 16 bits apiece, so a value above 65535 would spill into its
    // neighbour. Offsets 64 and 0 with size 128 by 256 pack to 0x0040000000800100.
    const uint64_t packed = (uint64_t(key.offset_x) << 48) | (uint64_t(key.offset_y) << 32) |
                            (uint64_t(key.apply_width) << 16) | key.apply_height;
    auto [page, fresh] = pack.page_index[key.mode].try_emplace(packed);
    if (fresh) {
      page->second.offset_x = key.offset_x;
      page->second.offset_y = key.offset_y;
      page->second.apply_width = key.apply_width;
      page->second.apply_height = key.apply_height;
    }
    page->second.by_hash[key.texture_hash].push_back(n);
  }
  pack.entries.push_back(DuckTextureEntry{key, path.string(), false});
}

}  // namespace duck_tex

// Returns 1 with an owned pack in *out, to be freed by duck_texture_pack_destroy, or 0 with the
// reason in error. The unique_ptr frees a half-built pack when opening throws.
int duck_texture_pack_create(const char* root, DuckTexturePack** out, char* error, size_t error_size) {
  if (out) *out = nullptr;
  if (!out || !root || !*root) {
    put_error(error, error_size, "texture pack root is unset");
    return 0;
  }
  std::unique_ptr<DuckTexturePack> pack;
  try {
    pack = std::make_unique<DuckTexturePack>();
    open_pack(*pack, root);
    pack->worker.decode_budget = pack->decode_budget;
  } catch (const std::exception& e) {
    put_error(error, error_size, e.what());
    return 0;
  } catch (...) {
    put_error(error, error_size, "texture pack allocation failed");
    return 0;
  }
  *out = pack.release();
  return 1;
}

void duck_texture_pack_destroy(DuckTexturePack* pack) {
  if (!pack) return;
  // What draws recorded is written before the worker stops.
  duck_texture_pack_flush_dumps(pack, nullptr, 0);
  delete pack;
}

// The root and diagnostic pointers borrow the pack's own strings: diagnostic holds until the next
// call for this pack, which rebuilds info_text, and both end with the pack. A null pack gives an
// all-zero info.
void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* info) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  if (!pack) return;
  pack->info_text = pack->notes;
  add_text(pack->info_text, pack->dump_text);
  info->root = pack->root.c_str();
  info->diagnostic = pack->info_text.c_str();
  info->replacements = pack->entries.size();
  info->ambiguous = pack->ambiguous_count;
  info->ignored = pack->ignored_count;
  info->dumped = pack->dumped_count;
  info->snapshot_bytes = pack->snapshot_bytes;
  info->pending_records = pack->usage_records;
  // These counters also change on the worker thread, so they are read under its lock. Pinned
  // images are left out of decoded_bytes.
  std::lock_guard<std::mutex> lock(pack->worker.mutex);
  info->decoded_images = pack->worker.decoded_images;
  info->decode_evictions = pack->worker.decode_evictions;
  info->decoded_bytes = pack->worker.decoded_bytes;
}

void duck_texture_pack_get_config(const DuckTexturePack* pack, DuckTextureConfig* config) {
  if (!config) return;
  if (pack) *config = pack->config;
  else std::memset(static_cast<void*>(config), 0, sizeof *config);
}

int duck_texture_pack_linear_filter(const DuckTexturePack* pack) {
  return pack && pack->config.ReplacementScaleLinearFilter ? 1 : 0;
}

uint64_t duck_texture_pack_revision(const DuckTexturePack* pack) { return pack ? pack->revision : 0; }
