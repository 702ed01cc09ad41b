// The two records that cross the boundary of texture replacement: the
// question a textured draw puts to the packs, and the replacement image a
// renderer receives for one draw.
#pragma once

#include <cstddef>
#include <cstdint>

// One textured draw as the packs see it.
struct HdTextureDrawQuery {
  uint16_t page_x;        // texture page origin in VRAM words: (tpage & 15) x 64
  uint16_t page_y;        // 256 when tpage bit 4 is set, else 0
  uint8_t mode;           // 0 4-bit, 1 8-bit, 2 15-bit (3 never stored)
  uint8_t u_min, u_max;   // texel bounds after the texture window
  uint8_t v_min, v_max;
  uint16_t clut_x;        // palette x in words
  uint16_t clut_y;        // palette row
  const uint16_t* vram;   // the CPU VRAM
  uint64_t vram_words;    // always 524288
};

// Texels per VRAM word of a colour mode: 4, 2, 1.
inline unsigned hd_texels_per_word(unsigned mode) { return 4u >> (mode & 3); }

// How a renderer samples a replacement (GpuHdTextureImage::mode).
enum {
  kHdImageNone = 0,
  kHdImageBeetle = 1,       // alpha 0 is a hole; the native texel's semi bit applies
  kHdImageDuck = 2,         // alpha below 128/255 is a hole, never semi-transparent
  kHdImageDuckSemi = 3,     // alpha up to 242/255 semi-transparent
  kHdImageComposition = 4,  // alpha 0 hole, alpha below 1 semi-transparent
  kHdImageIndexed = 5,      // red is a palette index through the live palette
};

// The replacement for one draw. The pixels stay valid until
// gpu_hd_textures_release_image, whatever happens to the caches meanwhile.
struct GpuHdTextureImage {
  const uint8_t* rgba;     // RGBA8; null when the renderer already caches (key, generation)
  uint32_t width, height;  // pixels
  int32_t stride;          // width x 4
  uint64_t key;            // first half of the renderer's cache key
  uint64_t generation;     // second half
  int32_t source_u, source_v;           // texel of the replacement's top-left corner
  int32_t source_width, source_height;  // texels the whole replacement covers
  int32_t mode;            // kHdImage*
  void* holder;            // keeps the pixels alive; owned by the record
};
