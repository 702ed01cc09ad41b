// VRAM-to-VRAM copies and the hand-over of tracking at a pack reload. A
// copy overwrites its destination like any write; with ConvertCopiesToWrites
// an upload that wholly holds the destination is captured again once the
// copy is done, so a texture the game animates by copying pieces into it
// keeps a current texupload hash. Copied words are not followed to their
// new place.
#include <algorithm>
#include <map>
#include <new>

#include "duck_texture_internal.h"
#include "textures/duck_texture_hash.h"

namespace {

using duck_tex::CopyRewrite;
using duck_tex::Rect;
using duck_tex::Source;
using duck_tex::Upload;

bool vram_ok(const uint16_t* vram, size_t words) { return vram && words >= kDuckVramWords; }

}  // namespace

int duck_texture_pack_begin_copy(DuckTexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x,
                                 uint32_t dst_y, uint32_t width, uint32_t height, const uint16_t* vram,
                                 size_t vram_words) {
  if (!pack || !vram_ok(vram, vram_words)) return 0;
  src_x &= 0xFFFF, src_y &= 0xFFFF, dst_x &= 0xFFFF, dst_y &= 0xFFFF, width &= 0xFFFF, height &= 0xFFFF;
  pack->copy_rewrites.clear();
  pack->copy_pending = false;
  if (!width || !height || src_x + width > 1024 || src_y + height > 512 || dst_x + width > 1024 ||
      dst_y + height > 512) {
    // Copies that wrap around VRAM are not followed; what they overwrite
    // still goes.
    duck_texture_pack_invalidate(pack, dst_x, dst_y, uint16_t(width), uint16_t(height));
    return 0;
  }
  const Rect dst{dst_x, dst_y, width, height};
  if (pack->config.ConvertCopiesToWrites) {
    try {
      for (const Upload& u : pack->uploads) {
        if (!duck_tex::intersects(u.rect, dst)) continue;
        // Its uses become dumps before the copy changes the words.
        if (!duck_tex::finalize_source(*pack, *u.source, false)) return 0;
        if (duck_tex::contains(u.rect, dst))
          pack->copy_rewrites.push_back(CopyRewrite{u.source->rect, u.rect, u.splits});
      }
    } catch (const std::bad_alloc&) {
      pack->copy_rewrites.clear();
      return 0;
    }
    const size_t before = pack->uploads.size();
    std::erase_if(pack->uploads, [&](const Upload& u) { return duck_tex::contains(u.rect, dst); });
    // The old snapshots of the removed uploads would otherwise hold budget
    // until some later write happened to retire them, while the eviction
    // took live ones first.
    if (pack->uploads.size() != before) duck_tex::retire_unused(*pack);
  }
  duck_texture_pack_invalidate(pack, dst_x, dst_y, uint16_t(width), uint16_t(height));
  pack->copy_pending = true;
  return 1;
}

int duck_texture_pack_end_copy(DuckTexturePack* pack, const uint16_t* vram, size_t vram_words) {
  if (!pack || !pack->copy_pending || !vram_ok(vram, vram_words)) return 0;
  pack->copy_pending = false;
  try {
    for (const CopyRewrite& c : pack->copy_rewrites) {
      std::shared_ptr<Source> s = duck_tex::capture_source(*pack, c.source_rect, vram, 0);
      if (!s) {
        pack->copy_rewrites.clear();
        return 0;
      }
      pack->uploads.push_back(Upload{s, c.upload_rect, c.splits});
    }
  } catch (const std::bad_alloc&) {
    pack->copy_rewrites.clear();
    return 0;
  }
  pack->copy_rewrites.clear();
  pack->match_cache.clear();
  ++pack->revision;
  return 1;
}

int duck_texture_pack_copy_tracking(DuckTexturePack* destination, const DuckTexturePack* source) {
  if (!destination || !source) return 0;
  if (destination == source) return 1;
  const bool same_root = destination->root == source->root;
  try {
    std::vector<Upload> uploads = source->uploads;
    std::vector<duck_tex::PageSource> pages = source->page_sources;
    std::map<const Source*, std::shared_ptr<Source>> clones;
    std::deque<std::shared_ptr<Source>> sources;
    uint64_t bytes = 0, uses = 0;
    auto clone = [&](std::shared_ptr<Source>& ref) {
      auto [at, fresh] = clones.try_emplace(ref.get());
      if (fresh) {
        at->second = std::make_shared<Source>(*ref);
        at->second->pack = destination;
        // Under another root its uses are dumped again.
        if (!same_root && !at->second->uses.empty()) at->second->dump_pending = true;
        sources.push_back(at->second);
        bytes += 2ull * ref->rect.width * ref->rect.height;
        uses += ref->uses.size();
      }
      ref = at->second;
    };
    for (Upload& u : uploads) clone(u.source);
    for (duck_tex::PageSource& p : pages) clone(p.source);
    if (destination->snapshot_budget < bytes) return 0;
    if (duck_texture_pack_flush_dumps(destination, nullptr, 0) == -1) return 0;
    destination->uploads = std::move(uploads);
    destination->page_sources = std::move(pages);
    destination->sources = std::move(sources);
    destination->snapshot_bytes = bytes;
    destination->usage_records = uses;
    if (same_root) destination->dump_history = source->dump_history;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  destination->copy_rewrites.clear();
  destination->copy_pending = false;
  destination->hash_cache.clear();
  destination->match_cache.clear();
  ++destination->revision;
  return 1;
}
