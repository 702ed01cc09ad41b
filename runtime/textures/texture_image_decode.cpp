// Replacement image probe and decode (see the header).
#include "textures/texture_image_decode.h"

#include <stb/stb_image.h>
#include <webp/decode.h>

#include <cstring>
#include <new>

namespace {

const uint8_t kPngSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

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
      stbi_uc* px = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &comp, 4);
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
