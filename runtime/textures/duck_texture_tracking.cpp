// Which rectangles of VRAM still hold which uploaded words: every upload is
// snapshotted with its hash, and every later write cuts the pieces it
// touches out of the tracked uploads (or drops them whole), so a texupload
// key only ever matches words that are really in VRAM.
#include <algorithm>
#include <new>
#include <unordered_set>

#include "duck_texture_internal.h"
#include "textures/duck_texture_hash.h"

namespace {

using duck_tex::PageSource;
using duck_tex::Rect;
using duck_tex::Source;
using duck_tex::Upload;

constexpr size_t kTrackMax = 8192;
constexpr uint32_t kVramW = 1024, kVramH = 512;

using duck_tex::contains;
using duck_tex::intersects;

}  // namespace

// Copies the rectangle's words out of VRAM row by row, hashes them and charges two bytes a word to
// the snapshot budget. When the budget or a table is full it finalizes and drops the oldest
// source, then tries again. Null means the rectangle can never fit, nothing is left to drop, or
// the oldest could not be finalized. r must lie inside VRAM, as the copy does not wrap.
std::shared_ptr<Source> duck_tex::capture_source(DuckTexturePack& pack, const Rect& r, const uint16_t* vram,
                                                 uint8_t kind) {
  const uint64_t bytes = 2ull * r.width * r.height;
  // Without this test a rectangle larger than the budget would empty the whole table before
  // failing.
  if (pack.snapshot_budget < bytes) {
    pack.dump_text = "upload snapshot exceeds bounded authoring budget";
    return nullptr;
  }
  for (;;) {
    if (pack.snapshot_bytes + bytes <= pack.snapshot_budget && pack.uploads.size() < kTrackMax &&
        pack.sources.size() < kTrackMax) {
      auto s = std::make_shared<Source>();
      s->rect = r;
      s->kind = kind;
      s->pack = &pack;
      s->words.resize(size_t(r.width) * r.height);
      for (uint32_t i = 0; i < r.height; ++i)
        std::copy_n(vram + size_t(r.y + i) * kVramW + r.x, r.width, s->words.begin() + size_t(i) * r.width);
      s->hash = duck_texture_hash_words_le(s->words.data(), s->words.size());
      pack.snapshot_bytes += bytes;
      pack.sources.push_back(s);
      return s;
    }
    if (pack.sources.empty()) return nullptr;
    const std::shared_ptr<Source> old = pack.sources.front();
    if (!finalize_source(pack, *old, false)) return nullptr;
    // Uploads and page sources must go with their source, or they would keep matching words that
    // are no longer charged to the budget.
    std::erase_if(pack.uploads, [&](const Upload& u) { return u.source == old; });
    std::erase_if(pack.page_sources, [&](const duck_tex::PageSource& p) { return p.source == old; });
    pack.snapshot_bytes -= 2ull * old->rect.width * old->rect.height;
    pack.sources.pop_front();
    pack.match_cache.clear();
  }
}

// Sources no Upload or PageSource refers to have their uses dumped and go.
void duck_tex::retire_unused(DuckTexturePack& pack) {
  std::unordered_set<const Source*> held;
  for (const Upload& u : pack.uploads) held.insert(u.source.get());
  for (const PageSource& p : pack.page_sources) held.insert(p.source.get());
  for (auto it = pack.sources.begin(); it != pack.sources.end();) {
    if (held.count(it->get())) {
      ++it;
      continue;
    }
    if (!finalize_source(pack, **it, false)) {
      if (pack.dump_text.empty()) pack.dump_text = "texture dump could not be finalized";
      ++it;
      continue;
    }
    pack.snapshot_bytes -= 2ull * (*it)->rect.width * (*it)->rect.height;
    it = pack.sources.erase(it);
  }
}

namespace {

// The parts of `r` outside `cut`: the bands above and below at full width,
// then left and right of it on the shared rows.
void pieces_outside(const Upload& u, const Rect& cut, std::vector<Upload>& out) {
  const Rect& r = u.rect;
  // Needs an intersecting cut, since the unsigned differences would wrap otherwise. Cutting 32 by
  // 32 at (16,16) from 64 by 64 at (0,0) gives top and left 16, bottom and right 48: two 64 by 16
  // bands and two 16 by 32 sides. Empty parts are left out.
  const uint32_t top = std::max(r.y, cut.y), bottom = std::min(r.y + r.height, cut.y + cut.height);
  const uint32_t left = std::max(r.x, cut.x), right = std::min(r.x + r.width, cut.x + cut.width);
  const Rect parts[4] = {{r.x, r.y, r.width, top - r.y},
                         {r.x, bottom, r.width, r.y + r.height - bottom},
                         {r.x, top, left - r.x, bottom - top},
                         {right, top, r.x + r.width - right, bottom - top}};
  for (const Rect& p : parts)
    if (p.width && p.height) out.push_back(Upload{u.source, p, u.splits + 1});
}

// A captured page goes when its words or the palette of one of its uses
// are written.
bool page_source_touched(const PageSource& ps, const Rect& piece) {
  if (intersects(ps.source->rect, piece)) return true;
  // Uses of modes 0 and 1 depend on a palette, a strip palette_count words wide and one row high,
  // so a write there spoils the page though its own words are untouched.
  for (const duck_tex::UsageRecord& u : ps.source->uses)
    if (u.mode < 2 && intersects(Rect{u.clut_x, u.clut_y, u.palette_count, 1}, piece)) return true;
  return false;
}

void invalidate_piece(DuckTexturePack& pack, const Rect& piece, bool& changed) {
  if (std::none_of(pack.uploads.begin(), pack.uploads.end(),
                   [&](const Upload& u) { return intersects(u.rect, piece); }))
    return;
  std::vector<Upload> kept;
  kept.reserve(pack.uploads.size());
  for (const Upload& u : pack.uploads) {
    if (!intersects(u.rect, piece)) {
      if (kept.size() < kTrackMax) kept.push_back(u);
      else changed = true;
      continue;
    }
    changed = true;
    if (u.splits >= pack.config.MaxVRAMWriteSplits || contains(piece, u.rect)) continue;
    // One cut adds at most four pieces, so from 8188 kept the list can reach 8192 but not pass it.
    // With less room the upload is dropped whole, which loses a match but never keeps stale words.
    if (kept.size() <= kTrackMax - 4) pieces_outside(u, piece, kept);
  }
  pack.uploads.swap(kept);
}

}  // namespace

void duck_texture_pack_reset_tracking(DuckTexturePack* pack) {
  if (!pack) return;
  const int flushed = duck_texture_pack_flush_dumps(pack, nullptr, 0);
  pack->uploads.clear();
  pack->page_sources.clear();
  // Sources whose dumps could not be written stay for a later retirement.
  if (flushed != -1) {
    pack->sources.clear();
    pack->snapshot_bytes = 0;
    pack->usage_records = 0;
  }
  pack->copy_rewrites.clear();
  pack->copy_pending = false;
  pack->hash_cache.clear();
  pack->match_cache.clear();
  ++pack->revision;
}

void duck_texture_pack_invalidate(DuckTexturePack* pack, uint32_t x, uint32_t y, uint16_t width, uint16_t height) {
  if (!pack || !width || !height) return;
  // The split into four pieces below covers a single wrap in each direction, so a write larger
  // than VRAM drops everything tracked instead.
  if (width > kVramW || height > kVramH) {
    duck_texture_pack_reset_tracking(pack);
    return;
  }
  x %= kVramW;
  y %= kVramH;
  // A write past the right or bottom edge wraps round to the other side. At x 1000 with width 100,
  // w1 is 24 and the other 76 words start at x 0; pieces of no width or height are skipped below.
  const uint32_t w1 = std::min<uint32_t>(width, kVramW - x), h1 = std::min<uint32_t>(height, kVramH - y);
  const Rect pieces[4] = {{x, y, w1, h1}, {0, y, width - w1, h1}, {x, 0, w1, height - h1},
                          {0, 0, width - w1, height - h1}};
  bool touched = false;
  for (const Rect& p : pieces) {
    if (!p.width || !p.height) continue;
    for (const Upload& u : pack->uploads)
      if (intersects(u.rect, p)) touched = true;
    for (const PageSource& ps : pack->page_sources)
      if (page_source_touched(ps, p)) touched = true;
    if (!touched) touched = duck_tex::caches_touch(*pack, p);
  }
  if (!touched) return;
  ++pack->revision;
  bool changed = false;
  try {
    for (const Rect& p : pieces) {
      if (!p.width || !p.height) continue;
      invalidate_piece(*pack, p, changed);
      const size_t pages = pack->page_sources.size();
      std::erase_if(pack->page_sources, [&](const PageSource& ps) { return page_source_touched(ps, p); });
      if (!changed) changed = pack->page_sources.size() != pages;
      duck_tex::forget_cached(*pack, p);
    }
  } catch (const std::bad_alloc&) {
    // No stale piece may outlive a write it cannot be cut by.
    pack->uploads.clear();
    pack->page_sources.clear();
    pack->hash_cache.clear();
    pack->match_cache.clear();
    return;
  }
  if (changed) duck_tex::retire_unused(*pack);
}

int duck_texture_pack_track_upload(DuckTexturePack* pack, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                   const uint16_t* vram, size_t vram_words) {
  if (!pack) return 0;
  // Runs before the arguments are checked: the old words are gone even when the new ones cannot be
  // tracked. vram must already hold the upload, as the snapshot is read from it.
  duck_texture_pack_invalidate(pack, x, y, width, height);
  if (!vram || vram_words < kDuckVramWords || !width || !height || x + width > kVramW || y + height > kVramH)
    return 0;
  try {
    const DuckTextureConfig& c = pack->config;
    Rect r{x, y, width, height};
    if (!pack->uploads.empty()) {
      const Upload& last = pack->uploads.back();
      // A copy, because pop_back below ends the life of last.
      const Rect p = last.source->rect;
      const bool right = width <= c.MaxVRAMWriteCoalesceWidth && y == p.y && height == p.height && x == p.x + p.width;
      const bool below =
          height <= c.MaxVRAMWriteCoalesceHeight && x == p.x && width == p.width && y == p.y + p.height;
      // Joins an upload to the one just before it when it continues it to the right or below. With
      // a coalesce width of at least 16, 16 by 256 at x 16 after 16 by 256 at x 0 becomes 32 by
      // 256 at x 0. The last must be whole and not yet sampled.
      if (last.splits == 0 && !last.source->sampled && (right || below)) {
        r = right ? Rect{p.x, p.y, p.width + width, p.height} : Rect{p.x, p.y, p.width, p.height + height};
        pack->uploads.pop_back();
        pack->match_cache.clear();  // answers may rest on the piece just dropped
        // Frees the old snapshot first, unless a captured page still uses it, so the joined one,
        // which holds the same words again, is not charged on top of it.
        duck_tex::retire_unused(*pack);
      }
    }
    std::shared_ptr<Source> s = duck_tex::capture_source(*pack, r, vram, 0);
    if (!s) return 0;
    pack->uploads.push_back(Upload{s, r, 0});
    pack->match_cache.clear();
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
