// The ZIP writer of the mod tests and benchmarks.
#include "zip_writer.h"

namespace modfix {

namespace {

// Builds a ZIP archive in memory by appending little-endian fields to byte vectors. build_zip
// walks the items once, writing each local header and payload to the archive while collecting the
// matching central record in a second vector. That vector is appended after the last payload, and
// the end record then states its size and offset.
void put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
  // Low half first, so 0x04034b50 becomes the bytes 50 4B 03 04.
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

}  // namespace

std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& bytes, int level, int strategy) {
  z_stream zs{};
  // Negative window bits make zlib leave out its own header and checksum, as ZIP entries require.
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return {};
  // Room for the worst case, because deflate is called just once and must finish in that call.
  std::vector<uint8_t> out(deflateBound(&zs, bytes.size()) + 16);
  zs.next_in = const_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const bool done = deflate(&zs, Z_FINISH) == Z_STREAM_END;
  // An empty result means failure, since even empty input deflates to at least one byte.
  out.resize(done ? zs.total_out : 0);
  deflateEnd(&zs);
  return out;
}

std::vector<uint8_t> build_zip(const std::vector<ZipItem>& items, const ZipOptions& options) {
  std::vector<uint8_t> zip, central;
  for (const ZipItem& it : items) {
    // A raw payload wins over the method; any method other than 8 stores the content as it is.
    std::vector<uint8_t> payload = it.use_raw_payload ? it.raw_payload
                                   : it.method == 8   ? deflate_raw(it.content, it.level, it.strategy)
                                                      : it.content;
    // Taken over the uncompressed content, even when a raw payload replaces it.
    const uint32_t crc =
        it.set_crc ? it.crc
                   : static_cast<uint32_t>(::crc32(0, it.content.data(), static_cast<uInt>(it.content.size())));
    // set_sizes replaces both recorded sizes together; the payload itself is still written whole.
    const uint32_t csize = it.set_sizes ? it.compressed_size : static_cast<uint32_t>(payload.size());
    const uint32_t usize = it.set_sizes ? it.uncompressed_size : static_cast<uint32_t>(it.content.size());
    // Must be read before the header is appended, as the central record points at the header's
    // first byte.
    const uint32_t local = static_cast<uint32_t>(zip.size());
    put32(zip, 0x04034b50);
    put16(zip, 20);
    put16(zip, it.flags);
    put16(zip, it.method);
    put32(zip, 0);  // time and date
    put32(zip, crc);
    put32(zip, csize);
    put32(zip, usize);
    put16(zip, static_cast<uint32_t>(it.name.size()));
    put16(zip, 0);
    zip.insert(zip.end(), it.name.begin(), it.name.end());
    zip.insert(zip.end(), payload.begin(), payload.end());

    put32(central, 0x02014b50);
    put16(central, it.made_by);
    put16(central, 20);
    put16(central, it.flags);
    put16(central, it.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, csize);
    put32(central, usize);
    put16(central, static_cast<uint32_t>(it.name.size()));
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, it.external_attributes);
    put32(central, local);
    central.insert(central.end(), it.name.begin(), it.name.end());
  }
  const uint32_t cd_offset = static_cast<uint32_t>(zip.size());
  zip.insert(zip.end(), central.begin(), central.end());
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  // A count set by hand changes only the two count fields, not the records written.
  const uint32_t count = options.set_count ? options.count : static_cast<uint32_t>(items.size());
  put16(zip, count);
  put16(zip, count);
  put32(zip, static_cast<uint32_t>(central.size()));
  put32(zip, cd_offset);
  put16(zip, static_cast<uint32_t>(options.comment > 0xFFFF ? 0xFFFF : options.comment));
  zip.insert(zip.end(), options.comment, 'c');
  return zip;
}

}  // namespace modfix
