// Replacement image probe and decode: PNG and JPEG through the picture
// reader of base/image_reader.h (libpng, libjpeg-turbo), WebP through
// libwebp. The size is read from the header and the limits are
// applied before a single pixel buffer exists, so a small file that claims
// a huge picture is refused without being decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TextureImageProbe {
  int32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;  // 0 PNG, 1 JPEG, 2 WebP
};

struct DecodedTextureImage {
  int32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width x height x 4, rows top to bottom
};

// Limits shared by both calls.
constexpr size_t kTextureImageMaxEncoded = 67108864;  // 64 MiB
constexpr int kTextureImageMaxSide = 8192;
constexpr size_t kTextureImageMaxRgba = 67108864;     // 64 MiB

// Format and size without decoding. False with one message in error.
bool texture_image_probe(const uint8_t* data, size_t size, size_t max_rgba_bytes, TextureImageProbe& probe,
                         std::string& error);
// RGBA8 pixels under the same limits. False with the record empty.
bool texture_image_decode(const uint8_t* data, size_t size, size_t max_rgba_bytes, DecodedTextureImage& image,
                          std::string& error);
