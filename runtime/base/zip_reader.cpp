// The one ZIP reader (base/zip_reader.h). DEFLATE is zlib's raw inflate
// (window bits -15). The decoder's own rules stand around it: the output
// must be exactly the size the central directory declares, and the stream
// must reach its final block.
#include "base/zip_reader.h"

#include <zlib.h>

#include "base/crc32.h"

namespace {

uint16_t le16(const uint8_t* b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

uint32_t le32(const uint8_t* b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

bool fail_with(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
  if (size > UINT32_MAX || expected >= UINT32_MAX) return false;
  // DEFLATE expands at most 1032 to 1 (a 258-byte match in two bits): a
  // larger declared size cannot be met, so its buffer is never allocated.
  if (expected / 1032 > size) return false;
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  // One spare byte tells a stream that would give more than expected; with
  // an exact buffer zlib may also stop short of the final block's end code.
  out.resize(expected + 1);
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = Z_OK;
  while (rc == Z_OK) rc = inflate(&zs, Z_FINISH);
  const uLong produced = zs.total_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || produced != expected) return false;
  out.resize(expected);
  return true;
}

bool zip_read_directory(const uint8_t* a, size_t len, const ZipLimits& limits, std::vector<ZipEntry>& entries,
                        std::string* error) {
  entries.clear();
  if (len < kZipEndSize) return fail_with(error, "not a ZIP archive");
  size_t end = SIZE_MAX;
  const size_t lowest = len > kZipEndSearch ? len - kZipEndSearch : 0;
  for (size_t at = len - kZipEndSize + 1; at-- > lowest;)
    if (le32(a, at) == kZipEndSignature) {
      end = at;
      break;
    }
  if (end == SIZE_MAX) return fail_with(error, "ZIP end record is missing");
  const uint32_t count = le16(a, end + 10);
  const uint64_t cd_size = le32(a, end + 12);
  const uint64_t cd_offset = le32(a, end + 16);
  if (count > limits.max_entries || cd_offset + cd_size > len)
    return fail_with(error, "ZIP central directory is invalid");
  uint64_t expanded = 0;
  size_t pos = static_cast<size_t>(cd_offset);
  for (uint32_t i = 0; i < count; ++i) {
    if (len - pos < kZipCentralSize || le32(a, pos) != kZipCentralSignature)
      return fail_with(error, "ZIP entry record is invalid");
    if (le16(a, pos + 8) & kZipFlagEncrypted) return fail_with(error, "encrypted ZIP entries are not supported");
    ZipEntry e;
    e.method = le16(a, pos + 10);
    if (e.method != kZipMethodStored && e.method != kZipMethodDeflate)
      return fail_with(error, "ZIP compression method is not supported");
    e.crc32 = le32(a, pos + 16);
    e.compressed_size = le32(a, pos + 20);
    e.uncompressed_size = le32(a, pos + 24);
    const size_t n = le16(a, pos + 28), m = le16(a, pos + 30), k = le16(a, pos + 32);
    e.local_offset = le32(a, pos + 42);
    if (len - pos - kZipCentralSize < n + m + k) return fail_with(error, "ZIP entry name is truncated");
    e.raw_name.assign(reinterpret_cast<const char*>(a + pos + kZipCentralSize), n);
    e.directory = !e.raw_name.empty() && (e.raw_name.back() == '/' || e.raw_name.back() == '\\');
    if ((le16(a, pos + 4) >> 8) == 3) e.unix_mode = le32(a, pos + 38) >> 16;  // made on Unix
    expanded += e.uncompressed_size;
    if (expanded > limits.max_expanded) return fail_with(error, "expanded archive exceeds the size limit");
    entries.push_back(std::move(e));
    pos += kZipCentralSize + n + m + k;
  }
  return true;
}

bool zip_entry_content(const uint8_t* a, size_t len, const ZipEntry& e, std::vector<uint8_t>& out,
                       std::string* error) {
  const size_t lo = e.local_offset;
  if (lo > len || len - lo < kZipLocalSize || le32(a, lo) != kZipLocalSignature)
    return fail_with(error, "ZIP local entry is invalid");
  const uint64_t payload = uint64_t(lo) + kZipLocalSize + le16(a, lo + 26) + le16(a, lo + 28);
  if (payload > len || len - payload < e.compressed_size) return fail_with(error, "ZIP entry payload is invalid");
  const uint8_t* data = a + payload;
  const std::string& shown = e.name.empty() ? e.raw_name : e.name;
  if (e.method == kZipMethodStored) {
    if (e.compressed_size != e.uncompressed_size) return fail_with(error, "stored ZIP entry has inconsistent size");
    out.assign(data, data + e.compressed_size);
  } else if (!inflate_deflate(data, e.compressed_size, e.uncompressed_size, out)) {
    return fail_with(error, "cannot inflate ZIP entry: " + shown);
  }
  if (crc32_compute(out.data(), static_cast<uint32_t>(out.size())) != e.crc32)
    return fail_with(error, "ZIP entry checksum failed: " + shown);
  return true;
}
