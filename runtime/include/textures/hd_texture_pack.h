// The Beetle-layout texture pack: a folder of PNG files named after the
// CRC-32 of the 16-bit words the game uploaded to VRAM and a palette value
// ("<texture crc>-<palette crc>.png", or "<texture crc>-index.png" for an
// image that holds palette indices), optionally labelled by Hashes.ini.
//
// Flat functions over an opaque pack; every one accepts a null pack.
// Results: 1 success, 0 failure or nothing, 2 ambiguous, -1 invalid.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textures/hd_texture_records.h"
#include "textures/texture_preload.h"

struct HdTexturePack;

struct HdTexturePackInfo {
  const char* root;
  const char* replacement_dir;
  uint64_t png_files;
  uint64_t replacements;  // usable keys
  uint64_t ambiguous;
  uint64_t hash_labels;
};

struct HdTextureLookup {
  uint32_t texture_crc;
  uint32_t palette_crc;
  const char* path;
  const char* label;
};

// Decoded pixels held by the caller until hd_texture_pixels_release.
struct HdTexturePixels {
  const uint8_t* rgba;
  uint32_t width, height;
  uint32_t stride;  // width x 4
  void* holder;
};

struct HdTexturePackMatch {
  uint32_t texture_crc;
  uint32_t palette_crc;  // 0xFFFFFFFF: the palette-free "index" entry
  const char* path;
  const char* label;
  uint64_t upload_serial;
  uint16_t upload_width;   // words
  uint16_t upload_height;  // rows
  uint16_t source_x;       // word of the draw's first sampled texel inside the upload
  uint16_t source_y;
};

constexpr uint32_t kHdPaletteIndex = 0xFFFFFFFFu;

// --- the pack --------------------------------------------------------------
// Opens root (or TAVRUN_HD_TEXTURE_ROOT when root is null or empty).
int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* error, size_t error_size);
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out);
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_crc, uint32_t palette_crc,
                           HdTextureLookup* out);
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_crc);
uint32_t hd_texture_pack_identity(const HdTexturePack* pack);

// --- the keys ----------------------------------------------------------------
// CRC-32 over the words, low byte of each first; 0 for no words.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count);
// The palette value of a draw: the CRC of its 16 or 256 palette words (row
// clut_y, columns wrapping in the row); 0 for 15-bit textures or a VRAM of
// fewer than 524288 words.
uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_words, uint16_t clut_x, uint16_t clut_y,
                              uint8_t mode);
// The key grammar of file names and Hashes.ini: 1 with both halves.
int hd_texture_parse_key_text(const char* text, uint32_t* texture_crc, uint32_t* palette_crc);

// --- decoding ----------------------------------------------------------------
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_crc, uint32_t palette_crc);
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_crc, uint32_t palette_crc,
                                    HdTexturePixels* out);
void hd_texture_pixels_release(HdTexturePixels* pixels);
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes);
// Decodes up to byte_cap bytes of images on `workers` threads and pins them.
int hd_texture_pack_preload(HdTexturePack* pack, uint64_t byte_cap, uint32_t workers, TexturePreloadStats* stats);
// Test support: fails the start of the decode thread (as the system may).
void hd_texture_pack_fail_thread_start_for_test(int fail);
// Waits (up to timeout_ms) until no item is queued or decoding; 1 idle.
int hd_texture_pack_wait_idle_for_test(HdTexturePack* pack, int timeout_ms);

// --- upload tracking -----------------------------------------------------------
int hd_texture_pack_track_upload(HdTexturePack* pack, int x, int y, unsigned w, unsigned h, const uint16_t* words,
                                 size_t word_count, uint32_t* out_hash);
void hd_texture_pack_invalidate(HdTexturePack* pack, unsigned x, unsigned y, unsigned w, unsigned h);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);
int hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, unsigned x, unsigned y, char* buf, size_t size);

// --- the tracking-state blob ("HDT1") ------------------------------------------
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, void** out_blob, size_t* out_size);
int hd_texture_pack_tracking_state_check(const void* blob, size_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const void* blob, size_t size);

// --- matching ------------------------------------------------------------------
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTexturePackMatch* out);
int hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t tpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               size_t vram_words, HdTexturePackMatch* out);
