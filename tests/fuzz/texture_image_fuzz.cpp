// Replacement images (PNG, JPEG, WebP): any bytes are probed and decoded or
// refused with one message, never a crash or an allocation past the
// limits; a decode that succeeds agrees with the probe and holds exactly
// width x height RGBA pixels.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "textures/texture_image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A small limit, so that a header claiming a large picture is refused by
  // the probe's arithmetic rather than by the allocator.
  constexpr size_t kLimit = 4u << 20;
  TextureImageProbe probe;
  std::string error;
  const bool probed = texture_image_probe(data, size, kLimit, probe, error);
  if (!probed && (error.empty() || error.find('\n') != std::string::npos)) std::abort();
  DecodedTextureImage image;
  std::string decode_error;
  const bool decoded = texture_image_decode(data, size, kLimit, image, decode_error);
  if (!decoded) {
    if (!image.rgba.empty() || decode_error.empty()) std::abort();
    return 0;
  }
  if (!probed || image.width != probe.width || image.height != probe.height) std::abort();
  if (image.width <= 0 || image.width > kTextureImageMaxSide || image.height == 0 ||
      image.height > uint32_t(kTextureImageMaxSide))
    std::abort();
  if (image.rgba.size() != size_t(image.width) * image.height * 4 || image.rgba.size() > kLimit) std::abort();
  return 0;
}
