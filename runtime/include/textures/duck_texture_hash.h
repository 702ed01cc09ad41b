// Hashes of DuckStation-layout texture names: XXH3-64, seed 0, over 16-bit
// VRAM words serialised low byte first whatever the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>

// VRAM words a buffer must hold to be hashed from: 1024 x 512.
constexpr size_t kDuckVramWords = 0x80000;

// `count` words at `words` (any alignment). 0 when words is null with a
// non-zero count, or count exceeds one VRAM's worth; null with 0 hashes the
// empty stream.
uint64_t duck_texture_hash_words_le(const void* words, size_t count);

// `height` rows of `width` words, row i starting at vram[(y + i) * 1024 + x].
// 0 for a null or short VRAM, an empty size, or a rectangle past the edge.
uint64_t duck_texture_hash_rect(const uint16_t* vram, size_t vram_words, uint16_t x, uint16_t y,
                                uint16_t width, uint16_t height);
