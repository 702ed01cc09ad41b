// The ZIP reader of the archive installer: the end record, the central
// directory and each entry's content, every record checked against the
// archive's bounds before anything is read from it. Only stored and deflated
// entries are read; the central directory is the only source of sizes,
// checksums and flags. All multi-byte fields are little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace TavrunV4 {

constexpr uint32_t kZipEndSignature = 0x06054b50u;
constexpr uint32_t kZipCentralSignature = 0x02014b50u;
constexpr uint32_t kZipLocalSignature = 0x04034b50u;
constexpr size_t kZipEndSize = 22;
constexpr size_t kZipCentralSize = 46;
constexpr size_t kZipLocalSize = 30;
constexpr size_t kZipEndSearch = 22 + 65535;  // the record and the longest comment
constexpr uint32_t kZipMaxEntries = 0x1000;
constexpr uint64_t kZipMaxExpanded = 0x10000000;  // also the archive's own limit
constexpr uint16_t kZipMethodStored = 0;
constexpr uint16_t kZipMethodDeflate = 8;
constexpr uint16_t kZipFlagEncrypted = 0x0001;

struct ZipEntry {
  std::string name;  // normalised, '/' separators, no trailing '/'
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_offset = 0;
  bool directory = false;
};

// Walks the end record and the central directory. Every entry is checked
// (method, flags, bounds, a safe name, the expanded total) and the root
// must hold a manifest.toml file. error: the installer's refusal texts.
bool zip_read_directory(const std::vector<uint8_t>& archive, std::vector<ZipEntry>& entries, std::string* error);

// The content of a file entry: its local header, payload bounds, the
// stored or deflated bytes of exactly the declared size and their CRC-32.
bool zip_entry_content(const std::vector<uint8_t>& archive, const ZipEntry& entry, std::vector<uint8_t>& out,
                       std::string* error);

// Raw DEFLATE into exactly expected bytes: fewer or more output, or a
// stream that stops before its final block, is a failure. Input after the
// final block is ignored.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out);

}  // namespace TavrunV4
