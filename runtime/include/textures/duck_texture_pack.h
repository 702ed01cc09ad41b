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

// A VRAM-to-VRAM copy, announced before it is carried out in VRAM (the six
// positions and sizes are taken as 16-bit values). 1 when the copy is now
// pending and duck_texture_pack_end_copy is to follow; 0 otherwise, and the
// caller invalidates the destination itself when the VRAM was unusable.
int duck_texture_pack_begin_copy(DuckTexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x,
                                 uint32_t dst_y, uint32_t width, uint32_t height, const uint16_t* vram,
                                 size_t vram_words);
// After the pending copy: recaptures the uploads it wrote into. 1 when the
// copy was finished, 0 when none was pending or a capture failed.
int duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, size_t vram_words);
// Moves a copy of `source`'s upload tracking into `destination` (a reload
// of the same pack): 1 done or the same pack, 0 with `destination`
// unchanged when its snapshot budget cannot hold the snapshots.
int duck_texture_pack_copy_tracking(DuckTexturePack* destination, const DuckTexturePack* source);

// Decoded replacement pixels lent to a caller; `holder` keeps them alive
// until duck_texture_pixels_release, whatever the pack does meanwhile.
struct DuckTexturePixels {
  const uint8_t* rgba;
  uint32_t width, height;
  uint32_t stride;  // width x 4
  void* holder;
};

// Asks for the image of entry number `entry` (its position plus 1): 1
// ready, 0 not yet (queued now or earlier, or no room to queue), -1 never
// (no such entry, ambiguous, failed, or no decode budget).
int duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t entry);
// 1 and *pixels filled when the image is ready; 0 (record zeroed) when not
// yet; -1 when it failed or the arguments are null.
int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t entry, DuckTexturePixels* pixels);
// Gives the pixels back and zeroes the record; null is ignored. Any thread.
void duck_texture_pixels_release(DuckTexturePixels* pixels);
// Lowers or raises the byte budget of decoded images, evicting the least
// recently used ready ones that no longer fit.
void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes);

struct HdTextureDrawQuery;

// Texture dumping into the pack's "dumps" folder. The calls with a message
// write it into `error` (when it and its size are non-zero) on failure.
//
// Records how a textured draw sampled the tracked uploads (or, with
// DumpTexturePages, its texture page): 1 a use was recorded or widened, 0
// nothing to record, -1 dumping failed (the reason in error).
int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                char* error, size_t error_size);
// Queues the dumps of every use recorded since the last one: 1 or -1.
int duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* error, size_t error_size);
// Queues every pending dump, drops the uses and waits until the worker
// has written them all: 1 or -1.
int duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* error, size_t error_size);
// Flushes, then forgets the names already dumped and the last problems.
void duck_texture_pack_reset_dump(DuckTexturePack* pack);

struct TexturePreloadStats;

// Decodes every usable replacement on up to `workers` threads and pins it
// in the decode table while the images fit `byte_cap`. 1 all preloaded, 0
// some not, -1 a null pack, a cap below what is pinned already, or a
// failure. `stats` (may be null) receives the counts.
int duck_texture_pack_preload(DuckTexturePack* pack, uint64_t byte_cap, uint32_t workers, TexturePreloadStats* stats);
