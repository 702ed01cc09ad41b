// Replacement image probe and decode (see the header).
#include "textures/texture_image_decode.h"

#include <stb/stb_image.h>
#include <webp/decode.h>
#include <zlib.h>

#include <cstring>
#include <new>

namespace {

const uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Every chunk of the PNG lies inside the file: stb_image takes a chunk's
// length as the size of the buffer it gathers image data in, before it
// reads the data.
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
// stb_image grows its inflate buffer with the stream, so a few bytes of
// data could otherwise claim hundreds of megabytes. Counted through a small
// buffer; false only for a stream that inflates past the bound (damage
// is left for the decoder to name).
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

// The header of the data: format, size and, for WebP, animation. False
// with the message set.
bool read_header(const uint8_t* data, size_t size, size_t max_rgba_bytes, TextureImageProbe& out,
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
  const bool png = size >= 8 && std::memcmp(data, kPngSignature, 8) == 0;
  const bool jpeg = !png && size >= 2 && data[0] == 255 && data[1] == 216;
  if (png || jpeg) {
    int iw = 0, ih = 0, comp = 0;
    if (!stbi_info_from_memory(data, static_cast<int>(size), &iw, &ih, &comp)) {
      error = png ? "malformed PNG texture image header" : "malformed JPEG texture image header";
      return false;
    }
    w = iw, h = ih;
    format = png ? 0 : 1;
    if (png && iw > 0 && ih > 0 && !png_data_within(data, size, uint64_t(iw), uint64_t(ih))) {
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
  if (!read_header(data, size, max_rgba_bytes, p, error)) return false;
  probe = p;
  return true;
}

bool texture_image_decode(const uint8_t* data, size_t size, size_t max_rgba_bytes, DecodedTextureImage& image,
                          std::string& error) {
  image.width = 0;
  image.height = 0;
  std::vector<uint8_t>().swap(image.rgba);
  error.clear();
  TextureImageProbe p;
  if (!read_header(data, size, max_rgba_bytes, p, error)) return false;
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
      int w = 0, h = 0, comp = 0;
      stbi_uc* px = p.format == 0 && !png_chunks_within(data, size)
                        ? nullptr
                        : stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &comp, 4);
      if (!px) {
        error = "malformed PNG/JPEG texture image payload";
        return false;
      }
      if (w != p.width || static_cast<uint32_t>(h) != p.height) {
        stbi_image_free(px);
        error = "texture dimensions changed during decode";
        return false;
      }
      try {
        pixels.assign(px, px + bytes);
      } catch (...) {
        stbi_image_free(px);
        throw;
      }
      stbi_image_free(px);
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
