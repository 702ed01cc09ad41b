// CHD (version 5) files holding CD images: header, hunk map, metadata and
// the CD codecs (cdzl, cdlz, cdfl, cdzs) on zlib, liblzma, libFLAC and zstd.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc_file.h"
#include "disc/cd_sector.h"

namespace PS1 {

// A CD holds at most 100 minutes of frames; a map or a metadata chain that
// claims more is refused, so nothing from the file sizes a large allocation.
constexpr uint64_t kChdMaxFrames = 100ull * 60 * 75;
constexpr uint32_t kChdMaxHunkBytes = 1u << 20;

class ChdFile {
 public:
  enum class Meta { Found, NotFound, Error };

  ChdFile();
  ~ChdFile();
  ChdFile(const ChdFile&) = delete;
  ChdFile& operator=(const ChdFile&) = delete;

  // Header and hunk map; false with error set on any fault. A map entry
  // whose bytes run past the end of the file (a file cut short) is one.
  bool open(const std::string& path);
  uint32_t hunk_bytes() const { return hunk_bytes_; }
  uint32_t hunk_count() const { return hunk_count_; }
  // Decompresses one hunk into out (hunk_bytes() bytes), checking its CRC.
  bool read_hunk(uint32_t hunk, uint8_t* out);
  // Where the bytes read_hunk reads for a hunk lie in the file, copies of
  // earlier hunks followed: the first byte and the length, 0 for a hunk
  // that was never written (it reads as zeros). False with error set for a
  // hunk the file does not hold: past the count, in a parent image, or a
  // copy of itself or of a later hunk.
  bool hunk_extent(uint32_t hunk, uint64_t* offset, uint32_t* length);
  // Entry `index` (0-based among entries with this tag) as text of at most
  // max_len bytes.
  Meta metadata(uint32_t tag, uint32_t index, std::string* text, size_t max_len);
  const std::string& error() const { return error_; }

  struct Codec;

 private:
  // A hunk's map entry, copies of earlier hunks followed.
  struct Stored {
    uint8_t type;
    uint32_t length;
    uint64_t offset;
    uint16_t crc;
  };

  bool fail(const std::string& why);
  bool decode_compressed_map(uint64_t map_offset);
  bool decode_raw_map(uint64_t map_offset);
  bool check_extents();
  bool locate(uint32_t hunk, Stored* stored);

  DiscFile file_;
  uint32_t compressors_[4] = {};
  uint64_t logical_bytes_ = 0;
  uint64_t meta_offset_ = 0;
  uint32_t hunk_bytes_ = 0;
  uint32_t unit_bytes_ = 0;
  uint32_t hunk_count_ = 0;
  // 12 bytes per hunk: type, 24-bit length, 48-bit offset, 16-bit CRC.
  std::vector<uint8_t> map_;
  std::vector<uint8_t> compressed_;
  std::vector<std::unique_ptr<Codec>> codecs_;
  std::string error_;
};

// Four-character codec and metadata tags.
constexpr uint32_t chd_tag(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

}  // namespace PS1
