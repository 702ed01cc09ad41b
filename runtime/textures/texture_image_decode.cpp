// Replacement image probe and decode (see the header).
#include "textures/texture_image_decode.h"

#include <webp/decode.h>
#include <zlib.h>

#include <cstring>
#include <new>

#include "base/image_reader.h"

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Every chunk of the PNG, up to IEND, lies whole inside the file: a file cut
// short inside a chunk is refused before it is decoded.
bool png_chunks_within(const uint8_t* data, size_t size) {
  for (size_t at = 8; at < size;) {
    if (size - at < 12) return false;
    const uint32_t len = be32(data + at);
    if (len > size - at - 12) return false;
    if (std::memcmp(data + at + 4, "IEND", 4) == 0) return true;
    at += 12 + size_t(len);
  }
  return true;
}

// The PNG's image data inflates to no more than a picture of its size can
// hold (filter bytes and seven interlace passes counted, 16 bits a channel):
// a few bytes of data can claim hundreds of megabytes, and the probe tells
// such a file from a picture without decoding it. Counted through a small
// buffer; false only for a stream that inflates past the bound (damage is
// left for the decoder to name).
bool png_data_within(const uint8_t* data, size_t size, uint64_t w, uint64_t h) {
  const uint64_t bound = h * (w * 8 + 8) + 1024;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  uint8_t sink[16384];
  uint64_t produced = 0;
  bool ok = true, ended = false;
  for (size_t at = 8; at + 12 <= size && ok && !ended;) {
    const uint32_t len = be32(data + at);
    if (len > size - at - 12) break;
    if (std::memcmp(data + at + 4, "IDAT", 4) == 0) {
      z.next_in = const_cast<Bytef*>(data + at + 8);
      z.avail_in = len;
      while (z.avail_in > 0 && ok && !ended) {
        z.next_out = sink;
        z.avail_out = sizeof sink;
        const int rc = inflate(&z, Z_NO_FLUSH);
        produced += sizeof sink - z.avail_out;
        if (produced > bound) ok = false;
        else if (rc != Z_OK) ended = true;  // the end, or damage the decoder will name
      }
    }
    at += 12 + size_t(len);
  }
  inflateEnd(&z);
  return ok;
}

// The header of the data: format, size and, for WebP, animation; with
// check_data, a PNG's image data inflated once to see that it fits its
// picture. False with the message set.
bool read_header(const uint8_t* data, size_t size, size_t max_rgba_bytes, bool check_data, TextureImageProbe& out,
                 std::string& error) {
  if (!data || size == 0) {
    error = "texture image is empty";
    return false;
  }
  if (size > kTextureImageMaxEncoded) {
    error = "texture image exceeds 64 MiB encoded limit";
    return false;
  }
  long long w = 0, h = 0;
  uint32_t format = 0;
  psx::ImageKind kind;
  if (psx::image_kind_of(data, size, &kind)) {
    const bool png = kind == psx::ImageKind::kPng;
    uint32_t iw = 0, ih = 0;
    if (!psx::image_read_size(kind, data, size, &iw, &ih)) {
      error = png ? "malformed PNG texture image header" : "malformed JPEG texture image header";
      return false;
    }
    w = iw, h = ih;
    format = png ? 0 : 1;
    if (png && check_data && !png_data_within(data, size, iw, ih)) {
      error = "PNG texture image data inflates past its picture";
      return false;
    }
  } else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) {
      error = "malformed WebP texture image header";
      return false;
    }
    if (features.has_animation) {
      error = "animated WebP texture images are unsupported";
      return false;
    }
    w = features.width, h = features.height;
    format = 2;
  } else {
    error = "texture image must be PNG, JPEG, or WebP";
    return false;
  }
  if (w < 1 || w > kTextureImageMaxSide || h < 1 || h > kTextureImageMaxSide) {
    error = "texture image dimensions exceed 8192 pixels per side";
    return false;
  }
  const size_t budget = max_rgba_bytes < kTextureImageMaxRgba ? max_rgba_bytes : kTextureImageMaxRgba;
  if (static_cast<unsigned long long>(w) * static_cast<unsigned long long>(h) * 4ull > budget) {
    error = "texture image exceeds decoded RGBA budget (maximum 64 MiB)";
    return false;
  }
  out.width = static_cast<int32_t>(w);
  out.height = static_cast<uint32_t>(h);
  out.format = format;
  return true;
}

}  // namespace

bool texture_image_probe(const uint8_t* data, size_t size, size_t max_rgba_bytes, TextureImageProbe& probe,
                         std::string& error) {
  probe = TextureImageProbe{};
  error.clear();
  TextureImageProbe p;
  if (!read_header(data, size, max_rgba_bytes, true, p, error)) return false;
  probe = p;
  return true;
}

bool texture_image_decode(const uint8_t* data, size_t size, size_t max_rgba_bytes, DecodedTextureImage& image,
                          std::string& error) {
  image.width = 0;
  image.height = 0;
  std::vector<uint8_t>().swap(image.rgba);
  error.clear();
  // The decoder stops at the first byte of image data past the picture, so
  // the data is inflated once only; the check that names a stream too long
  // for its picture runs when the decode has failed.
  TextureImageProbe p;
  if (!read_header(data, size, max_rgba_bytes, false, p, error)) return false;
  const size_t bytes = static_cast<size_t>(p.width) * p.height * 4;
  try {
    std::vector<uint8_t> pixels;
    if (p.format == 2) {
      pixels.assign(bytes, 0);
      if (!WebPDecodeRGBAInto(data, size, pixels.data(), bytes, p.width * 4)) {
        error = "malformed WebP texture image payload";
        return false;
      }
    } else {
      if (p.format == 0 && !png_chunks_within(data, size)) {
        error = "malformed PNG/JPEG texture image payload";
        return false;
      }
      pixels.resize(bytes);
      const psx::ImageKind kind = p.format == 0 ? psx::ImageKind::kPng : psx::ImageKind::kJpeg;
      switch (psx::image_read_rgba(kind, data, size, static_cast<uint32_t>(p.width), p.height, pixels.data())) {
        case psx::kImageRead: break;
        case psx::kImageOtherSize: error = "texture dimensions changed during decode"; return false;
        default:
          error = p.format == 0 && !png_data_within(data, size, static_cast<uint32_t>(p.width), p.height)
                      ? "PNG texture image data inflates past its picture"
                      : "malformed PNG/JPEG texture image payload";
          return false;
      }
    }
    image.width = p.width;
    image.height = p.height;
    image.rgba.swap(pixels);
    return true;
  } catch (const std::bad_alloc&) {
    error = "texture image allocation failed";
    return false;
  }
}
