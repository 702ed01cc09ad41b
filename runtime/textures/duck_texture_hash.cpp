// XXH3-64 over VRAM words, low byte first, fed through a 2048-byte stack
// buffer so that neither the host's byte order nor a rectangle's row
// stride reaches the hash, and nothing is allocated.
#define XXH_STATIC_LINKING_ONLY  // the state record, kept on the stack
#include <xxhash.h>

#include <cstring>

#include "duck_texture_internal.h"
#include "textures/duck_texture_hash.h"

namespace {

constexpr size_t kChunkWords = 1024;

// Serialises `count` (at most kChunkWords) words from raw bytes in host
// order into little-endian bytes and feeds them.
void feed(XXH3_state_t* state, const unsigned char* src, size_t count) {
  unsigned char buf[kChunkWords * 2];
  for (size_t i = 0; i < count; ++i) {
    uint16_t w;
    std::memcpy(&w, src + 2 * i, 2);
    buf[2 * i] = uint8_t(w & 0xFF);
    buf[2 * i + 1] = uint8_t(w >> 8);
  }
  XXH3_64bits_update(state, buf, count * 2);
}

}  // namespace

uint64_t duck_texture_hash_words_le(const void* words, size_t count) {
  if ((!words && count != 0) || count > kDuckVramWords) return 0;
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_64bits_reset(&state);
  const unsigned char* p = static_cast<const unsigned char*>(words);
  for (size_t done = 0; done < count;) {
    size_t n = count - done < kChunkWords ? count - done : kChunkWords;
    feed(&state, p + 2 * done, n);
    done += n;
  }
  return XXH3_64bits_digest(&state);
}

uint64_t duck_texture_hash_rect(const uint16_t* vram, size_t vram_words, uint16_t x, uint16_t y,
                                uint16_t width, uint16_t height) {
  if (!vram || vram_words < kDuckVramWords || width == 0 || height == 0) return 0;
  if (uint32_t(x) + width > 1024 || uint32_t(y) + height > 512) return 0;
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_64bits_reset(&state);
  for (uint32_t row = 0; row < height; ++row)
    feed(&state, reinterpret_cast<const unsigned char*>(vram + (size_t(y) + row) * 1024 + x), width);
  return XXH3_64bits_digest(&state);
}

namespace duck_tex {

uint64_t snapshot_hash(const Source& source, const Rect& r) {
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  XXH3_64bits_reset(&state);
  const unsigned char* base = reinterpret_cast<const unsigned char*>(source.words.data());
  for (uint32_t row = r.y; row < r.y + r.height; ++row)
    feed(&state, base + 2 * (size_t(row) * source.rect.width + r.x), r.width);
  return XXH3_64bits_digest(&state);
}

}  // namespace duck_tex
