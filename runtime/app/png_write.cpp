// PNG encoder of screenshots.
//
// Layout: signature, IHDR (colour type 2, bit depth 8), one IDAT chunk, IEND.
// The image data is each row prefixed with filter byte 0, wrapped in a zlib
// stream (header 78 01) of stored deflate blocks of at most 65535 bytes and
// closed by the Adler-32 of the raw data. Chunk CRCs cover the chunk type and
// data, not the length.
#include "app/png_write.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/crc32.h"

namespace {

constexpr uint32_t kStoredBlockMax = 65535;
// Adler-32 sums stay below 2^32 for at most 5552 bytes between reductions.
constexpr uint32_t kAdlerRun = 5552;
constexpr uint32_t kAdlerMod = 65521;

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t adler32(const uint8_t* data, size_t size) {
  uint32_t a = 1, b = 0;
  while (size > 0) {
    size_t run = size < kAdlerRun ? size : kAdlerRun;
    size -= run;
    while (run-- > 0) {
      a += *data++;
      b += a;
    }
    a %= kAdlerMod;
    b %= kAdlerMod;
  }
  return (b << 16) | a;
}

// One chunk: length, type, data, CRC over type and data.
void write_chunk(FILE* f, const char type[4], const uint8_t* data, uint32_t size) {
  uint8_t head[8];
  put_be32(head, size);
  std::memcpy(head + 4, type, 4);
  std::fwrite(head, 1, sizeof head, f);
  if (size > 0) std::fwrite(data, 1, size, f);
  uint32_t crc = crc32_update(0xFFFFFFFFu, type, 4);
  crc = crc32_update(crc, data, size) ^ 0xFFFFFFFFu;
  uint8_t tail[4];
  put_be32(tail, crc);
  std::fwrite(tail, 1, sizeof tail, f);
}

}  // namespace

extern "C" int png_write_channels(FILE* file, const uint8_t* pixels, int width, int height, int channels) {
  static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (!file || !pixels || width <= 0 || height <= 0 || channels != 3) return 0;
  const uint64_t row = static_cast<uint64_t>(width) * 3u + 1u;
  const uint64_t raw_size = row * static_cast<uint64_t>(height);
  const uint64_t blocks = (raw_size + kStoredBlockMax - 1) / kStoredBlockMax;
  const uint64_t stream_size = raw_size + blocks * 5u + 6u;
  // Chunk lengths are 32-bit (and PNG caps them at 2^31 - 1).
  if (stream_size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return 0;

  std::fwrite(kSignature, 1, sizeof kSignature, file);
  uint8_t ihdr[13];
  put_be32(ihdr, static_cast<uint32_t>(width));
  put_be32(ihdr + 4, static_cast<uint32_t>(height));
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 2;   // colour type RGB
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (every row uses filter 0)
  ihdr[12] = 0;  // not interlaced
  write_chunk(file, "IHDR", ihdr, sizeof ihdr);

  auto* raw = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(raw_size)));
  auto* stream = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(stream_size)));
  if (!raw || !stream) {
    std::free(raw);
    std::free(stream);
    return 0;
  }
  const size_t src_row = static_cast<size_t>(width) * 3u;
  for (int y = 0; y < height; ++y) {
    uint8_t* dst = raw + static_cast<size_t>(y) * row;
    dst[0] = 0;
    std::memcpy(dst + 1, pixels + static_cast<size_t>(y) * src_row, src_row);
  }

  uint8_t* out = stream;
  *out++ = 0x78;
  *out++ = 0x01;
  uint64_t left = raw_size;
  const uint8_t* src = raw;
  do {
    const uint32_t len = left > kStoredBlockMax ? kStoredBlockMax : static_cast<uint32_t>(left);
    left -= len;
    *out++ = left == 0 ? 1 : 0;  // BFINAL in bit 0, block type 00 (stored)
    *out++ = static_cast<uint8_t>(len);
    *out++ = static_cast<uint8_t>(len >> 8);
    *out++ = static_cast<uint8_t>(~len);
    *out++ = static_cast<uint8_t>(~len >> 8);
    std::memcpy(out, src, len);
    out += len;
    src += len;
  } while (left > 0);
  put_be32(out, adler32(raw, static_cast<size_t>(raw_size)));
  out += 4;

  write_chunk(file, "IDAT", stream, static_cast<uint32_t>(out - stream));
  write_chunk(file, "IEND", nullptr, 0);
  std::free(raw);
  std::free(stream);
  return std::ferror(file) == 0 ? 1 : 0;
}
