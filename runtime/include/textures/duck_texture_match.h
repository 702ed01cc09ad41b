// Which replacement images of a DuckStation-layout pack apply to one
// textured draw: "texupload" entries through the uploads still intact in
// VRAM, "texpage" entries by hashing the page regions their keys name.
// Each answer is a list of parts, one replacement image clipped to the
// texel box the draw samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textures/duck_texture_key.h"
#include "textures/hd_texture_records.h"

struct DuckTexturePack;

// One replacement image placed on the draw's texture page.
struct DuckTextureMatch {
  DuckTextureKey key;
  uint64_t entry;           // the entry's number in the pack plus 1 (never 0)
  const char* path;         // owned by the pack, valid while it lives
  int32_t origin_u, origin_v;             // page texel of the image's texel (0, 0)
  uint16_t image_width, image_height;     // texels the whole image covers
  int32_t part_u, part_v;                 // first page texel of the part
  uint16_t part_width, part_height;       // the part's size in texels
};

// Room a draw gives for its parts.
constexpr size_t kDuckMatchPartsMax = 64;

// 1 parts found (*out_count of them), 0 no replacement applies, 2 an
// applicable entry is ambiguous (no parts), -1 refused: bad arguments, too
// small an `out`, or the search budget exceeded. Answers are remembered
// until VRAM under the page or the palette changes.
int duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                  DuckTextureMatch* out, size_t capacity, size_t* out_count);
// The one part that covers the draw's whole texel box: 1 with *out set,
// 0 none, 2 more than one or an ambiguous entry, -1 refused.
int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                 DuckTextureMatch* out);
// duck_texture_pack_match_draw for an opaque draw.
int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out);
