// A ZIP writer for the mod tests and benchmarks: local headers, central
// directory and end record around stored or zlib-deflated entries, with
// every record field settable by hand for hostile archives. CRC-32 comes
// from zlib, so a checksum the installer compares is an independent one.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace modfix {

// One entry of a test archive. The records are filled from the content
// unless a field is set by hand.
struct ZipItem {
  std::string name;
  std::vector<uint8_t> content;
  uint16_t method = 8;                // 0 stored, 8 deflate
  int level = 6;                      // deflate level (0: stored blocks)
  int strategy = Z_DEFAULT_STRATEGY;  // Z_FIXED: fixed-code blocks
  uint16_t flags = 0;
  bool set_crc = false;
  uint32_t crc = 0;
  bool set_sizes = false;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  std::vector<uint8_t> raw_payload;  // used as the payload when not empty
  bool use_raw_payload = false;
  uint16_t made_by = 20;             // high byte 3: Unix attributes
  uint32_t external_attributes = 0;  // Unix mode in the high 16 bits
};

// A Unix symbolic link entry: its content is the target.
inline ZipItem link_item(const std::string& name, const std::string& target) {
  ZipItem it;
  it.name = name;
  it.content.assign(target.begin(), target.end());
  it.method = 0;
  it.made_by = 0x0314;
  it.external_attributes = 0120777u << 16;
  return it;
}

inline ZipItem text_item(const std::string& name, const std::string& text, uint16_t method = 8) {
  ZipItem it;
  it.name = name;
  it.content.assign(text.begin(), text.end());
  it.method = method;
  return it;
}

// Raw DEFLATE of bytes with zlib.
std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& bytes, int level, int strategy);

struct ZipOptions {
  bool set_count = false;
  uint16_t count = 0;  // the end record's entry count
  size_t comment = 0;  // length of the end record's comment
};

// A ZIP archive of the items: local headers, central directory, end record.
std::vector<uint8_t> build_zip(const std::vector<ZipItem>& items, const ZipOptions& options = {});

}  // namespace modfix
