// PNG encoding with stored deflate blocks (RFC 1950/1951 framing, no
// compression): a signature, IHDR, one IDAT and IEND, each chunk with the
// CRC-32 of its type and data.
#include "base/png_writer.h"

#include "platform/file.h"
#include "base/crc32.h"

namespace {

constexpr uint32_t kStoredBlockMax = 65535;

void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Length, type, data, then the CRC over type and data.
void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
  put32(out, static_cast<uint32_t>(size));
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  put32(out, crc32_compute(out.data() + at, static_cast<uint32_t>(size + 4)));
}

// RFC 1950's checksum, reduced after every run of at most 5552 bytes.
uint32_t adler32(const uint8_t* p, size_t n) {
  uint32_t a = 1, b = 0;
  while (n > 0) {
    const size_t run = n < 5552 ? n : 5552;
    for (size_t i = 0; i < run; ++i) {
      a += p[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
    p += run;
    n -= run;
  }
  return (b << 16) | a;
}

}  // namespace

std::vector<uint8_t> png_encode_channels(const uint8_t* pixels, int width, int height, int channels) {
  std::vector<uint8_t> out;
  if (!pixels || width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return out;
  const uint32_t ch = static_cast<uint32_t>(channels);
  // Chunk lengths are 32-bit and PNG caps them at 2^31 - 1: a picture whose
  // stream would not fit is refused rather than written wrong.
  const uint64_t raw_size = (static_cast<uint64_t>(width) * ch + 1u) * static_cast<uint64_t>(height);
  if (raw_size + (raw_size / kStoredBlockMax + 1) * 5u + 6u > 0x7FFFFFFFu) return out;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  out.assign(kSignature, kSignature + 8);
  uint8_t ihdr[13];
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
  }
  ihdr[8] = 8;   // bit depth
  ihdr[9] = ch == 4 ? 6 : 2;  // colour type RGBA or RGB
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);

  const size_t row = static_cast<size_t>(w) * ch;
  std::vector<uint8_t> raw;
  raw.reserve((row + 1) * h);
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), pixels + y * row, pixels + (y + 1) * row);
  }
  std::vector<uint8_t> z;
  z.reserve(raw.size() + (raw.size() / kStoredBlockMax + 1) * 5 + 6);
  z.push_back(0x78);
  z.push_back(0x01);
  size_t at = 0;
  do {
    const size_t len = raw.size() - at < kStoredBlockMax ? raw.size() - at : kStoredBlockMax;
    const bool final = at + len == raw.size();
    z.push_back(final ? 1 : 0);
    z.push_back(static_cast<uint8_t>(len));
    z.push_back(static_cast<uint8_t>(len >> 8));
    z.push_back(static_cast<uint8_t>(~len));
    z.push_back(static_cast<uint8_t>(~len >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  } while (at < raw.size());
  put32(z, adler32(raw.data(), raw.size()));
  put_chunk(out, "IDAT", z.data(), z.size());
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

int png_write_channels(FILE* file, const uint8_t* pixels, int width, int height, int channels) {
  if (!file) return 0;
  const std::vector<uint8_t> png = png_encode_channels(pixels, width, height, channels);
  if (png.empty()) return 0;
  std::fwrite(png.data(), 1, png.size(), file);
  return std::ferror(file) ? 0 : 1;
}

int png_write_file(const std::string& path, const uint8_t* pixels, int width, int height, std::string* error) {
  const std::vector<uint8_t> png = png_encode_channels(pixels, width, height, 3);
  if (png.empty()) {
    if (error) *error = "empty picture";
    return 0;
  }
  return plat_file_replace_atomic(path.c_str(), png.data(), png.size(), nullptr, error);
}
