// Memory-card images and their files.
// File: the raw 131072-byte image (1024 frames of 128 bytes), optionally
// followed by an extension block of 1..131072 bytes kept exactly as read.
// Formatted image:
//   frame 0       "MC", zeros, byte 127 = 0x0E (XOR of bytes 0-126)
//   frames 1-15   free directory entries: 0xA0, next block 0xFFFF, sum 0xA0
//   frames 16-35  broken-frame list: 0xFFFFFFFF, next 0xFFFF, sum 0
//   frames 36-62  zero; frame 63 a copy of frame 0; 64-1023 0xFF
// Every accepted frame write is published at once through an atomic
// replace. A card file is created only when it does not exist: a file that
// exists but cannot be opened or read whole, or that holds no card image,
// is reported and never replaced. A card file that is a symbolic link is
// written through to the file it leads to.
#include "devices/memcard.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/log.h"

namespace {

constexpr uint32_t kImage = MEMCARD_IMAGE_BYTES;
constexpr uint32_t kFrame = MEMCARD_FRAME_BYTES;
constexpr uint32_t kMaxExtension = MEMCARD_IMAGE_BYTES;
constexpr int kFlushOk = 0, kFlushFailed = -1, kFlushRefused = -2;

struct Card {
  uint8_t image[kImage];
  std::string path;
  int present;
  int dirty;
  std::vector<uint8_t> extension;
  int extension_failed;
  int extension_undecodable;
  int last_flush_result;
};

struct MemcardState {
  Card cards[2];
  MemcardExtDecode decode;
  MemcardExtEncode encode;
};
MemcardState s_mc;

bool valid_slot(int slot) { return slot == 0 || slot == 1; }

void clear_card(Card& c) {
  std::memset(c.image, 0, sizeof c.image);
  c.path.clear();
  c.present = c.dirty = 0;
  c.extension.clear();
  c.extension.shrink_to_fit();
  c.extension_failed = c.extension_undecodable = 0;
  c.last_flush_result = 0;
}

void ensure_dir(const std::string& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // an existing folder is normal
}

bool publish(const std::string& path, const uint8_t* image, const uint8_t* ext, size_t ext_len) {
  std::vector<uint8_t> bytes;
  try {
    bytes.reserve(kImage + ext_len);
  } catch (const std::bad_alloc&) {
    return false;
  }
  bytes.insert(bytes.end(), image, image + kImage);
  if (ext_len) bytes.insert(bytes.end(), ext, ext + ext_len);
  std::string error;
  if (psx::atomic_write_file(path, bytes.data(), bytes.size(), &error)) return true;
  psx_log_problem("tavrun: memory card: writing %s failed (%s)", path.c_str(), error.c_str());
  return false;
}

void mark_undecodable(int slot) {
  Card& c = s_mc.cards[slot];
  c.extension_undecodable = 0;
  if (s_mc.decode &&
      s_mc.decode(slot, c.image, c.extension.data(), static_cast<int>(c.extension.size())) < 0)
    c.extension_undecodable = 1;
}

// A card image starts with the "MC" header frame; a card never formatted
// (a blank file of one byte value) is a card too, which the game offers to
// format. Anything else (another file, random bytes, a header at the wrong
// offset) would be formatted over by the game on its first save.
bool looks_like_card_image(const uint8_t* image) {
  if (image[0] == 'M' && image[1] == 'C') return true;
  for (uint32_t i = 1; i < kImage; ++i)
    if (image[i] != image[0]) return false;
  return true;
}

enum LoadResult { kLoaded, kMissing, kUnusable };

// Loads the card file at c.path. A missing file is kMissing; anything else
// that keeps the image from loading is kUnusable and leaves the file alone.
LoadResult load_card_image(int slot) {
  Card& c = s_mc.cards[slot];
  c.extension.clear();
  c.extension_failed = c.extension_undecodable = 0;
  std::vector<uint8_t> bytes;
  bool more = false, at_open = false;
  const int err = psx::read_file_head(c.path, kImage + kMaxExtension, &bytes, &more, &at_open);
  if (at_open) {
    if (err == ENOENT) return kMissing;
    psx_log_problem("tavrun: memory card %d: cannot open %s (%s); the file is left as it is and the slot stays empty",
                    slot + 1, c.path.c_str(), std::strerror(err));
    return kUnusable;
  }
  if (bytes.size() < kImage) {
    if (err)
      psx_log_problem("tavrun: memory card %d: reading %s failed (%s); the file is left as it is and the slot stays empty",
                      slot + 1, c.path.c_str(), std::strerror(err));
    else
      psx_log_problem("tavrun: memory card %d: %s has %zu bytes, fewer than a %u-byte card image; the file is left as "
                      "it is and the slot stays empty",
                      slot + 1, c.path.c_str(), bytes.size(), kImage);
    return kUnusable;
  }
  if (!looks_like_card_image(bytes.data())) {
    psx_log_problem("tavrun: memory card %d: %s is not a memory card image; left as it is", slot + 1, c.path.c_str());
    return kUnusable;
  }
  std::memcpy(c.image, bytes.data(), kImage);
  // The extension block: a block past the limit, or one that could not be
  // read whole, keeps the card from being written.
  if (err || more) {
    c.extension_failed = 1;
    psx_log_problem("tavrun: memory card %d: the data after the card image in %s is too long or unreadable; the "
                    "card is usable but will not be written, so the file stays as it is",
                    slot + 1, c.path.c_str());
  } else {
    c.extension.assign(bytes.begin() + kImage, bytes.end());
    // An extension block behind a formatted card is normal; behind a card
    // never formatted, the file is more likely something else that only
    // happens to be one byte value throughout.
    if (!c.extension.empty() && !(c.image[0] == 'M' && c.image[1] == 'C'))
      psx_log_problem("tavrun: memory card %d: %s has %zu bytes, not the %u of a card image, and holds no formatted "
                      "card; it is used as a blank card and the %zu bytes after the image are kept as they are",
                      slot + 1, c.path.c_str(), bytes.size(), kImage, c.extension.size());
  }
  mark_undecodable(slot);
  return kLoaded;
}

void write_card(int slot) {
  Card& c = s_mc.cards[slot];
  if (c.extension_failed || c.extension_undecodable) {
    c.last_flush_result = kFlushRefused;
    return;
  }
  bool ok;
  if (s_mc.encode) {
    std::vector<uint8_t> buf;
    try {
      buf.resize(kMaxExtension);
    } catch (const std::bad_alloc&) {
      c.last_flush_result = kFlushFailed;
      return;
    }
    int n = s_mc.encode(slot, c.image, buf.data(), static_cast<int>(kMaxExtension));
    if (n < 0 || n > static_cast<int>(kMaxExtension)) {
      c.last_flush_result = kFlushRefused;
      return;
    }
    buf.resize(static_cast<size_t>(n));
    ok = publish(c.path, c.image, buf.data(), buf.size());
    if (ok) c.extension.swap(buf);
  } else {
    ok = publish(c.path, c.image, c.extension.data(), c.extension.size());
  }
  c.last_flush_result = ok ? kFlushOk : kFlushFailed;
  if (ok) c.dirty = 0;
}

void bind_and_load(int slot, const std::string& path) {
  Card& c = s_mc.cards[slot];
  c.path = path;
  // A run killed between a card's write and its rename leaves its
  // temporary file; the card itself is whole (the old or the new one).
  for (const std::string& stale : psx::remove_stale_temp_files(path))
    psx_log_problem("tavrun: memory card %d: removed %s, left by a run that stopped while writing the card", slot + 1,
                    stale.c_str());
  switch (load_card_image(slot)) {
    case kLoaded: c.present = 1; break;
    case kUnusable: c.present = 0; break;
    case kMissing:
      memcard_format(c.image);
      if (publish(c.path, c.image, nullptr, 0)) {
        c.present = 1;
        mark_undecodable(slot);
      } else {
        c.present = 0;
      }
      break;
  }
}

std::string parent_of(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return (p == std::string::npos || p == 0) ? std::string() : path.substr(0, p);
}

}  // namespace

extern "C" {

void memcard_format(uint8_t* img) {
  if (!img) return;
  std::memset(img, 0, kImage);
  img[0] = 'M';
  img[1] = 'C';
  img[127] = 0x0E;
  for (uint32_t f = 1; f <= 15; ++f) {
    uint8_t* e = img + f * kFrame;
    e[0] = 0xA0;
    e[8] = e[9] = 0xFF;
    e[127] = 0xA0;
  }
  for (uint32_t f = 16; f <= 35; ++f) {
    uint8_t* e = img + f * kFrame;
    std::memset(e, 0xFF, 4);
    e[8] = e[9] = 0xFF;
  }
  std::memcpy(img + 63 * kFrame, img, kFrame);
  std::memset(img + 64 * kFrame, 0xFF, kImage - 64 * kFrame);
}

int memcard_init_slots(const char* folder, const MemcardBinding bindings[2]) {
  for (Card& c : s_mc.cards) clear_card(c);
  std::string dir = folder ? folder : "";
  ensure_dir(dir);
  int present = 0;
  for (int slot = 0; slot < 2; ++slot) {
    if (bindings && !bindings[slot].enabled) continue;
    std::string path;
    if (bindings && bindings[slot].path && bindings[slot].path[0]) path = bindings[slot].path;
    else if (!dir.empty()) path = dir + "/card" + std::to_string(slot + 1) + ".mcd";
    else continue;
    bind_and_load(slot, path);
    present += s_mc.cards[slot].present;
  }
  return present;
}

int memcard_init(const char* folder) { return memcard_init_slots(folder, nullptr); }

int memcard_is_present(int slot) { return valid_slot(slot) && s_mc.cards[slot].present ? 1 : 0; }

int memcard_read_sector(int slot, uint32_t frame, uint8_t* out) {
  if (!valid_slot(slot) || !s_mc.cards[slot].present || frame >= MEMCARD_FRAMES || !out) return -1;
  std::memcpy(out, s_mc.cards[slot].image + frame * kFrame, kFrame);
  return 0;
}

int memcard_write_sector(int slot, uint32_t frame, const uint8_t* data) {
  if (!valid_slot(slot) || !s_mc.cards[slot].present || frame >= MEMCARD_FRAMES || !data) return -1;
  std::memcpy(s_mc.cards[slot].image + frame * kFrame, data, kFrame);
  s_mc.cards[slot].dirty = 1;
  return 0;
}

void memcard_flush(int slot) {
  if (!valid_slot(slot)) return;
  Card& c = s_mc.cards[slot];
  if (!c.dirty || c.path.empty()) return;
  write_card(slot);
}

void memcard_flush_all(void) {
  for (int slot = 0; slot < 2; ++slot) memcard_flush(slot);
}

int memcard_last_flush_result(int slot) { return valid_slot(slot) ? s_mc.cards[slot].last_flush_result : -1; }

void memcard_set_extension_codec(MemcardExtDecode decode, MemcardExtEncode encode) {
  if (decode && encode) {
    s_mc.decode = decode;
    s_mc.encode = encode;
    // Blocks loaded without the codec cannot be re-encoded faithfully.
    for (Card& c : s_mc.cards)
      if (c.present) c.extension_undecodable = 1;
  } else {
    s_mc.decode = nullptr;
    s_mc.encode = nullptr;
    for (Card& c : s_mc.cards) c.extension_undecodable = 0;
  }
}

int memcard_extension_codec_active(void) { return s_mc.decode && s_mc.encode ? 1 : 0; }

int memcard_format_file(const char* path) {
  if (!path || !path[0]) return -1;
  std::vector<uint8_t> img(kImage);
  memcard_format(img.data());
  return publish(path, img.data(), nullptr, 0) ? 0 : -1;
}

int kelvaneui_memcard_format_file(const char* path) {
  if (!path || !path[0]) return -1;
  std::vector<uint8_t> img(kImage);
  memcard_format(img.data());
  return psx::create_new_file(path, img.data(), img.size()) ? 0 : -1;
}

int memcard_summary_path(const char* path, MemcardSummary* out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  out->blocks_total = 15;
  if (!path || !path[0]) return 0;
  std::vector<uint8_t> img;
  bool at_open = false;
  psx::read_file_head(path, kImage, &img, nullptr, &at_open);
  if (at_open) return 0;
  out->exists = 1;
  const size_t got = img.size();
  out->size = static_cast<int64_t>(got);
  if (got == kImage && img[0] == 'M' && img[1] == 'C') {
    out->valid = 1;
    for (int b = 1; b <= 15; ++b) {
      if ((img[b * kFrame] >> 4) == 0x5) {
        out->block_used[b - 1] = 1;
        out->blocks_used++;
      }
    }
  }
  struct stat st;
  if (::stat(path, &st) == 0) {
    out->mtime = static_cast<int64_t>(st.st_mtime);
    out->size = static_cast<int64_t>(st.st_size);
  }
  return 0;
}

int memcard_export_raw(int slot, uint8_t* out) {
  if (!valid_slot(slot) || !out || !s_mc.cards[slot].present) return -1;
  std::memcpy(out, s_mc.cards[slot].image, kImage);
  return 0;
}

int memcard_import_raw(int slot, const uint8_t* image) {
  if (!valid_slot(slot) || !image || s_mc.cards[slot].path.empty()) return -1;
  Card& c = s_mc.cards[slot];
  std::memcpy(c.image, image, kImage);
  c.extension.clear();
  c.extension_failed = 0;
  mark_undecodable(slot);
  c.present = 1;
  c.dirty = 1;
  write_card(slot);
  return c.last_flush_result;
}

int memcard_rebind_path(int slot, const char* path) {
  if (!valid_slot(slot) || !path) return -1;
  Card& c = s_mc.cards[slot];
  if (!path[0]) {
    c.path.clear();
    c.present = 0;
    c.dirty = 0;
    return 0;
  }
  c.path = path;
  ensure_dir(parent_of(c.path));
  return 0;
}

void memcard_rebind_paths(const char* path0, const char* path1) {
  if (path0 && path0[0]) memcard_rebind_path(0, path0);
  if (path1 && path1[0]) memcard_rebind_path(1, path1);
}

int memcard_rebind_dir(const char* folder) {
  if (!folder || !folder[0]) return -1;
  ensure_dir(folder);
  int rc = 0;
  for (int slot = 0; slot < 2; ++slot) {
    Card& c = s_mc.cards[slot];
    if (!c.present && c.path.empty()) continue;
    c.path = std::string(folder) + "/card" + std::to_string(slot + 1) + ".mcd";
    c.dirty = 1;
    write_card(slot);
    if (c.last_flush_result != 0) rc = -1;
  }
  return rc;
}

void memcard_reload_bound(void) {
  for (int slot = 0; slot < 2; ++slot) {
    Card& c = s_mc.cards[slot];
    c.dirty = 0;
    if (c.path.empty() || load_card_image(slot) != kLoaded) {
      c.extension.clear();
      c.extension_failed = c.extension_undecodable = 0;
      c.present = 0;
      continue;
    }
    c.present = 1;
  }
}

int memcard_debug_info(int slot, const char** path, uint8_t header[2], int* present, int* dirty) {
  if (!valid_slot(slot)) return -1;
  const Card& c = s_mc.cards[slot];
  if (path) *path = c.path.c_str();
  if (header) {
    header[0] = c.image[0];
    header[1] = c.image[1];
  }
  if (present) *present = c.present;
  if (dirty) *dirty = c.dirty;
  return 0;
}

uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out) {
  if (!valid_slot(slot) || !s_mc.cards[slot].present || !out || length == 0 || offset >= kImage) return 0;
  if (length > kImage - offset) length = kImage - offset;
  std::memcpy(out, s_mc.cards[slot].image + offset, length);
  return length;
}

}  // extern "C"
