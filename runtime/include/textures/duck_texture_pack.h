// A texture pack in the DuckStation layout: a folder holding "replacements"
// (images named after texture keys), "dumps" (where dumped textures go) and
// an optional config.yaml. Opening it indexes every usable image by its key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textures/duck_texture_config.h"

struct DuckTexturePack;

// What an open pack holds. The two texts are borrowed from the pack: `root`
// while it lives, `diagnostic` until the next get_info or its destruction.
struct DuckTexturePackInfo {
  const char* root;
  const char* diagnostic;
  uint64_t replacements;
  uint64_t ambiguous;
  uint64_t ignored;
  uint64_t dumped;
  uint64_t pending_sources;
  uint64_t pending_records;
  uint64_t snapshot_bytes;
  uint64_t decoded_images;
  uint64_t decode_evictions;
  uint64_t decoded_bytes;
};

// 1 and *out set on success; 0 with *out null and the reason in `error`
// (when it and its size are non-zero) otherwise. `root` may name the pack
// folder or its replacements folder.
int duck_texture_pack_create(const char* root, DuckTexturePack** out, char* error, size_t error_size);
// Null is ignored.
void duck_texture_pack_destroy(DuckTexturePack* pack);
// Zeroes *info (null is ignored) and fills it from an open pack.
void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* info);
// The pack's settings; all zeros for a null pack.
void duck_texture_pack_get_config(const DuckTexturePack* pack, DuckTextureConfig* config);
// 1 when replacement images are to be scaled with linear filtering.
int duck_texture_pack_linear_filter(const DuckTexturePack* pack);
// Advances whenever the tracked VRAM state changes; 0 for a null pack.
uint64_t duck_texture_pack_revision(const DuckTexturePack* pack);

// Tracking of CPU-to-VRAM uploads for texupload keys. `vram` is the CPU
// copy of VRAM (1024 x 512 words, `vram_words` long), already holding the
// upload. 1 when the upload is tracked; one that wraps past the edge of
// VRAM is invalidated but not tracked.
int duck_texture_pack_track_upload(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                   const uint16_t* vram, size_t vram_words);
// A write to VRAM: x wraps at 1024, y at 512, and so does the rectangle.
void duck_texture_pack_invalidate(DuckTexturePack* pack, uint32_t x, uint32_t y, uint16_t width,
                                  uint16_t height);
// Forgets every tracked upload.
void duck_texture_pack_reset_tracking(DuckTexturePack* pack);
