// The one ZIP reader: the end record, the central directory and each
// entry's content of an archive held in memory, every record checked
// against the archive's bounds before anything is read from it. Only stored
// and deflated entries are read; the central directory is the only source
// of sizes, checksums, flags and file kinds. All multi-byte fields are
// little-endian. The mod installer and the launcher's toolchain packs read
// through it, each with its own limits and its own rules for names.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

constexpr uint32_t kZipEndSignature = 0x06054b50u;
constexpr uint32_t kZipCentralSignature = 0x02014b50u;
constexpr uint32_t kZipLocalSignature = 0x04034b50u;
constexpr size_t kZipEndSize = 22;
constexpr size_t kZipCentralSize = 46;
constexpr size_t kZipLocalSize = 30;
constexpr size_t kZipEndSearch = 22 + 65535;  // the record and the longest comment
constexpr uint16_t kZipMethodStored = 0;
constexpr uint16_t kZipMethodDeflate = 8;
constexpr uint16_t kZipFlagEncrypted = 0x0001;

// What a reader takes at most: entries, and the sum of their declared
// expanded sizes.
struct ZipLimits {
  uint32_t max_entries;
  uint64_t max_expanded;
};

struct ZipEntry {
  std::string raw_name;  // as stored (may be unsafe: the caller's rules judge it)
  std::string name;      // the caller's normalised form, filled by the caller
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_offset = 0;
  uint32_t unix_mode = 0;  // file type and permissions when made on Unix, else 0
  bool directory = false;  // the stored name ends in '/'
};

// A Unix file kind of an entry's mode.
constexpr uint32_t kZipUnixTypeMask = 0170000, kZipUnixLink = 0120000, kZipUnixDir = 0040000,
                   kZipUnixFile = 0100000;

// Walks the end record and the central directory: bounds, the entry count,
// encryption, the method and the expanded total are checked here. error:
// the installer's refusal texts.
bool zip_read_directory(const uint8_t* archive, size_t size, const ZipLimits& limits, std::vector<ZipEntry>& entries,
                        std::string* error);

// The content of a file entry: its local header, payload bounds, the
// stored or deflated bytes of exactly the declared size and their CRC-32.
bool zip_entry_content(const uint8_t* archive, size_t size, const ZipEntry& entry, std::vector<uint8_t>& out,
                       std::string* error);

// Raw DEFLATE into exactly expected bytes: fewer or more output, or a
// stream that stops before its final block, is a failure; a declared size
// DEFLATE cannot reach from the input is refused before any buffer is made.
// Input after the final block is ignored.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out);
