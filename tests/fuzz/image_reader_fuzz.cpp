// Pictures as the launcher reads them from the player's folders: a PNG or
// JPEG by its signature, any other bytes as a TGA. Any bytes are read or
// refused, never a crash; a header that reads names a picture of at least
// one pixel; a picture that reads is written whole (decoded into two
// buffers filled apart, both come out the same), and not under another
// size than its header's.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/image_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A small limit, so that a header claiming a large picture ends here
  // rather than in the allocator.
  constexpr uint64_t kMaxPixels = 1u << 20;
  psx::ImageKind kind;
  if (!psx::image_kind_of(data, size, &kind)) kind = psx::ImageKind::kTga;
  uint32_t w = 0, h = 0;
  if (!psx::image_read_size(kind, data, size, &w, &h)) return 0;
  if (w == 0 || h == 0) std::abort();
  if (uint64_t(w) * h > kMaxPixels) return 0;
  std::vector<uint8_t> zeros(size_t(w) * h * 4, 0), ones(size_t(w) * h * 4, 0xFF);
  const psx::ImageReadResult a = psx::image_read_rgba(kind, data, size, w, h, zeros.data());
  const psx::ImageReadResult b = psx::image_read_rgba(kind, data, size, w, h, ones.data());
  if (a != b || a == psx::kImageOtherSize) std::abort();
  if (a == psx::kImageRead && zeros != ones) std::abort();
  if (w > 1 && psx::image_read_rgba(kind, data, size, w - 1, h, zeros.data()) == psx::kImageRead) std::abort();
  return 0;
}
