// Draw matching of a DuckStation-layout pack. A textured draw's texel box
// becomes a VRAM rectangle; texupload entries come through the intact
// uploads it touches, texpage entries through the hashes of the page
// regions the pack's texpage keys name. Every search is remembered until
// the tracking sees VRAM change under its page or palette, and every
// page-region hash until its words change.
#include <algorithm>
#include <new>

#include "duck_texture_internal.h"
#include "textures/duck_texture_hash.h"

namespace {

using duck_tex::HashCacheEntry;
using duck_tex::intersects;
using duck_tex::MatchCache;
using duck_tex::Rect;

constexpr size_t kMatchCacheMax = 256;
// Applied separately to the entries examined and to the page regions that overlap the draw.
constexpr uint32_t kExamineMax = 4096;
constexpr size_t kCandidateMax = 256;
// Bytes of VRAM one search may hash, cache hits excluded. A full P4 page is 64 * 256 words or 32
// KiB, so 128 of them fit.
constexpr uint64_t kHashBytesMax = 4u << 20;

// A remembered search's page area and, for paletted modes, its palette row.
Rect page_area(uint16_t page_x, uint16_t page_y, uint8_t mode) {
  return Rect{page_x, page_y, mode == 0 ? 64u : mode == 1 ? 128u : 256u, 256u};
}
// Clipped at the right edge of VRAM: a P8 palette at clut_x 1008 has 16 words here, not 256.
Rect palette_row(uint16_t clut_x, uint16_t clut_y, uint8_t mode) {
  const uint32_t n = mode == 0 ? 16u : 256u;
  return Rect{clut_x, clut_y, clut_x < 1024 ? std::min(n, 1024u - clut_x) : 0u, 1u};
}
// The whole page counts, not just the draw's texels, because a texpage region that overlaps the
// draw can reach elsewhere in the page.
bool search_touched(const MatchCache& m, const Rect& piece) {
  if (intersects(page_area(m.page_x, m.page_y, m.mode), piece)) return true;
  return m.mode < 2 && intersects(palette_row(m.clut_x, m.clut_y, m.mode), piece);
}

// The state of one search.
struct Search {
  DuckTexturePack& pack;
  const HdTextureDrawQuery& q;
  Rect rect;
  // Texels per VRAM word in the query's mode; converts between page texels and word columns.
  uint32_t t;
  uint32_t examined = 0, regions = 0;
  uint64_t hashed_bytes = 0;
  // Set when any limit is hit. The partial findings are then thrown away and the search answers
  // -1.
  bool truncated = false;
  std::vector<DuckTextureMatch> candidates;

  // The key's palette is the one the draw reads.
  bool palette_fits(const DuckTextureKey& k) const {
    if (q.mode == 2) return k.palette_hash == 0;
    const uint32_t full_max = q.mode == 0 ? 15 : 255;
    if (k.palette_min > k.palette_max || k.palette_max > full_max) return false;
    if (q.clut_x >= 1024 || q.clut_x % 16 != 0 || q.clut_y >= 512) return false;
    const bool full = k.palette_min == 0 && k.palette_max == full_max;
    uint32_t count;
    if (full) {
      // A full-range palette is cut at the edge of VRAM and hashed as far as it goes, whereas a
      // reduced range that would cross the edge is refused below.
      count = std::min(full_max + 1, 1024u - q.clut_x);
    } else {
      if (uint32_t(q.clut_x) + k.palette_max > 1023) return false;
      // The reduced range hashes from the palette's entry 0, as the layout's
      // dumps name it, not from entry palette_min.
      count = uint32_t(k.palette_max) - k.palette_min + 1;
    }
    return duck_texture_hash_rect(q.vram, q.vram_words, q.clut_x, q.clut_y, uint16_t(count), 1) == k.palette_hash;
  }

  // Counts an examined entry; false once the search is over budget.
  bool examine() {
    // The 4096th entry still passes; the 4097th ends the search.
    if (++examined > kExamineMax) truncated = true;
    return !truncated;
  }

  // Tests the entry and, when it applies, clips it to the draw's texel box
  // and to [lo, hi) of the page.
  void consider(uint64_t n, int32_t origin_u, int32_t origin_v, int32_t lo_u, int32_t hi_u, int32_t lo_v,
                int32_t hi_v) {
    if (candidates.size() >= kCandidateMax) {
      truncated = true;
      return;
    }
    const DuckTextureEntry& e = pack.entries[n];
    const DuckTextureKey& k = e.key;
    if (!palette_fits(k)) return;
    // All bounds are page texels with exclusive ends, hence the + 1 on u_max and v_max. They are
    // signed because an image may begin left of or above the page.
    const int32_t pu = std::max({int32_t(q.u_min), origin_u, lo_u});
    const int32_t pv = std::max({int32_t(q.v_min), origin_v, lo_v});
    const int32_t ue = std::min({int32_t(q.u_max) + 1, origin_u + int32_t(k.apply_width), hi_u});
    const int32_t ve = std::min({int32_t(q.v_max) + 1, origin_v + int32_t(k.apply_height), hi_v});
    if (pu >= ue || pv >= ve) return;
    DuckTextureMatch m{};
    m.key = k;
    // Entry numbers in a match start at 1; subtract 1 to index pack.entries.
    m.entry = n + 1;
    // Borrowed from the pack's entry, so the match, including a remembered one, must not outlive
    // that string or its place in `entries`.
    m.path = e.path.c_str();
    m.origin_u = origin_u;
    m.origin_v = origin_v;
    m.image_width = k.apply_width;
    m.image_height = k.apply_height;
    m.part_u = pu;
    m.part_v = pv;
    m.part_width = uint16_t(ue - pu);
    m.part_height = uint16_t(ve - pv);
    candidates.push_back(m);
  }

  void uploads_route() {
    const auto& index = pack.upload_index[q.mode];
    for (const duck_tex::Upload& u : pack.uploads) {
      if (!intersects(u.rect, rect)) continue;
      // Marked before the index lookup, so that an upload without a replacement also counts as
      // read by a draw.
      u.source->sampled = true;
      const auto found = index.find(u.source->hash);
      if (found == index.end()) continue;
      const Rect& s = u.source->rect;
      for (uint64_t n : found->second) {
        if (!examine()) return;
        const DuckTextureKey& k = pack.entries[n].key;
        // The hash covers the words but not their shape: 64x32 and 32x64 uploads with the same
        // word sequence hash alike, so the dimensions must be compared too.
        if (k.width != s.width || k.height != s.height) continue;
        const Rect area{s.x + k.offset_x / t, s.y + k.offset_y, k.apply_width / t, k.apply_height};
        if (!intersects(area, rect)) continue;
        const int32_t px = q.page_x, py = q.page_y, tt = int32_t(t);
        // The origin comes from the whole Source, the clip bounds from the piece still intact.
        // With P4, page_x 64 and an upload at x 32 of width 64, a key at offset 0 has origin (32 -
        // 64) * 4 = -128 and the piece ends at (96 - 64) * 4 = 128. A Source cut into several
        // pieces can give one part for each.
        consider(n, k.offset_x + (int32_t(s.x) - px) * tt, k.offset_y + (int32_t(s.y) - py),
                 (int32_t(u.rect.x) - px) * tt, (int32_t(u.rect.x + u.rect.width) - px) * tt,
                 int32_t(u.rect.y) - py, int32_t(u.rect.y + u.rect.height) - py);
        if (truncated) return;
      }
    }
  }

  // The page region's hash, from the hash cache or read now; false when
  // the search's hashing budget is spent.
  bool region_hash(const Rect& r, uint64_t* hash) {
    // A hit costs nothing from the budget. The VRAM pointer is compared as well, since the same
    // rectangle in another buffer may hold other words.
    for (const HashCacheEntry& h : pack.hash_cache) {
      if (h.vram == q.vram && h.rect.x == r.x && h.rect.y == r.y && h.rect.width == r.width &&
          h.rect.height == r.height) {
        *hash = h.hash;
        return true;
      }
    }
    // Charged before the read, so the region that would pass the budget is not hashed.
    hashed_bytes += 2ull * r.width * r.height;
    if (hashed_bytes > kHashBytesMax) {
      truncated = true;
      return false;
    }
    *hash = duck_texture_hash_rect(q.vram, q.vram_words, uint16_t(r.x), uint16_t(r.y), uint16_t(r.width),
                                   uint16_t(r.height));
    // A limit of 0 turns the cache off; without this test the loop below would pop from an empty
    // deque.
    if (pack.hash_cache_limit != 0) {
      while (pack.hash_cache.size() >= pack.hash_cache_limit) pack.hash_cache.pop_front();
      pack.hash_cache.push_back(HashCacheEntry{r, *hash, q.vram});
    }
    return true;
  }

  void pages_route() {
    // Entries are grouped by rectangle, so each region is hashed at most once per search however
    // many keys share it.
    for (const auto& [packed, page] : pack.page_index[q.mode]) {
      const Rect r{q.page_x + page.offset_x / t, q.page_y + page.offset_y, page.apply_width / t, page.apply_height};
      if (!intersects(r, rect)) continue;
      if (++regions > kExamineMax) {
        truncated = true;
        return;
      }
      uint64_t hash = 0;
      // A false return has already set `truncated`.
      if (!region_hash(r, &hash)) return;
      const auto found = page.by_hash.find(hash);
      if (found == page.by_hash.end()) continue;
      const int32_t lo_u = (int32_t(r.x) - q.page_x) * int32_t(t);
      for (uint64_t n : found->second) {
        if (!examine()) return;
        // The hash vouches for the whole region as it stands in VRAM now, so the clip bounds are
        // the region itself rather than an upload's surviving piece.
        consider(n, page.offset_x, page.offset_y, lo_u, lo_u + int32_t(r.width * t), page.offset_y,
                 int32_t(page.offset_y + page.apply_height));
        if (truncated) return;
      }
    }
  }
};

// Leaves out semi_transparent, the entry number and the path, so the ST and plain variants of one
// replacement compare equal and only one is kept.
bool same_part(const DuckTextureMatch& a, const DuckTextureMatch& b) {
  const DuckTextureKey &x = a.key, &y = b.key;
  return x.kind == y.kind && x.mode == y.mode && x.texture_hash == y.texture_hash &&
         x.palette_hash == y.palette_hash && x.palette_min == y.palette_min && x.palette_max == y.palette_max &&
         a.origin_u == b.origin_u && a.origin_v == b.origin_v && a.image_width == b.image_width &&
         a.image_height == b.image_height && a.part_u == b.part_u && a.part_v == b.part_v &&
         a.part_width == b.part_width && a.part_height == b.part_height;
}

// Texpage parts first, then the larger image, the older entry, the upper
// and the left part.
bool part_before(const DuckTextureMatch& a, const DuckTextureMatch& b) {
  if (a.key.kind != b.key.kind) return a.key.kind == 1;
  const uint32_t sa = uint32_t(a.key.apply_width) * a.key.apply_height;
  const uint32_t sb = uint32_t(b.key.apply_width) * b.key.apply_height;
  if (sa != sb) return sa > sb;
  if (a.entry != b.entry) return a.entry < b.entry;
  if (a.part_v != b.part_v) return a.part_v < b.part_v;
  return a.part_u < b.part_u;
}

// Compares the VRAM pointer, not its contents; the result holds only because forget_cached drops
// searches whose page or palette has changed.
const MatchCache* remembered(const DuckTexturePack& pack, const HdTextureDrawQuery& q, uint32_t semi) {
  for (const MatchCache& m : pack.match_cache) {
    if (m.semi_transparent == semi && m.vram == q.vram && m.page_x == q.page_x && m.page_y == q.page_y &&
        m.mode == q.mode && m.clut_x == q.clut_x && m.clut_y == q.clut_y && m.u_min == q.u_min &&
        m.u_max == q.u_max && m.v_min == q.v_min && m.v_max == q.v_max)
      return &m;
  }
  return nullptr;
}

int answer(const MatchCache& m, DuckTextureMatch* out, size_t capacity, size_t* out_count) {
  // Too small a buffer gets -1 and no matches, but the search stays remembered, so a retry with
  // more room needs no new one.
  if (capacity < m.matches.size()) return -1;
  std::copy(m.matches.begin(), m.matches.end(), out);
  *out_count = m.matches.size();
  return m.result;
}

}  // namespace

namespace duck_tex {

bool query_rect(const HdTextureDrawQuery* q, Rect* rect) {
  if (!q || !q->vram || q->vram_words < kDuckVramWords || q->mode > 2 || q->u_max < q->u_min ||
      q->v_max < q->v_min)
    return false;
  // Pages start on multiples of 64 words and at row 0 or 256. P8 and C16 pages are wider than 64
  // words, so the next test refuses those that would cross the right edge.
  if (q->page_x % 64 != 0 || q->page_x >= 1024 || (q->page_y != 0 && q->page_y != 256)) return false;
  if ((q->mode == 1 && q->page_x + 128 > 1024) || (q->mode == 2 && q->page_x + 256 > 1024)) return false;
  const uint32_t t = hd_texels_per_word(q->mode);
  // Counts each word touched, ends included: P4 texels 3 to 4 straddle words 0 and 1, and 4 / 4 +
  // 1 - 3 / 4 gives 2.
  const Rect r{q->page_x + q->u_min / t, uint32_t(q->page_y) + q->v_min, q->u_max / t + 1 - q->u_min / t,
               uint32_t(q->v_max) - q->v_min + 1};
  if (r.x + r.width > 1024 || r.y + r.height > 512) return false;
  *rect = r;
  return true;
}

bool caches_touch(const DuckTexturePack& pack, const Rect& piece) {
  for (const HashCacheEntry& h : pack.hash_cache)
    if (intersects(h.rect, piece)) return true;
  for (const MatchCache& m : pack.match_cache)
    if (search_touched(m, piece)) return true;
  return false;
}

// A write to a palette row drops the searches that used it but keeps region hashes it does not
// overlap, so the next search can reuse them.
void forget_cached(DuckTexturePack& pack, const Rect& piece) {
  std::erase_if(pack.hash_cache, [&](const HashCacheEntry& h) { return intersects(h.rect, piece); });
  std::erase_if(pack.match_cache, [&](const MatchCache& m) { return search_touched(m, piece); });
}

}  // namespace duck_tex

// Returns 1 with the sorted parts, 0 for no match or an unusable query, 2 when a matching entry is
// ambiguous, and -1 for bad arguments, an exceeded limit, too small a buffer or lack of memory.
// The count stays 0 unless the result is 1.
int duck_texture_pack_match_parts(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                  DuckTextureMatch* out, size_t capacity, size_t* out_count) {
  if (!out_count) return -1;
  *out_count = 0;
  if (!pack || !query || (!out && capacity > 0)) return -1;
  Rect rect;
  if (!duck_tex::query_rect(query, &rect)) return 0;
  // Reduced to 0 or 1 so that it compares directly with the key's flag and the remembered one.
  const uint32_t semi = semi_transparent ? 1 : 0;
  if (const MatchCache* m = remembered(*pack, *query, semi)) return answer(*m, out, capacity, out_count);
  try {
    Search s{*pack, *query, rect, hd_texels_per_word(query->mode), 0, 0, 0, false, {}};
    s.uploads_route();
    if (!s.truncated) s.pages_route();
    if (s.truncated && !pack->budget_noted) {
      duck_tex::note(*pack, "page candidate geometry/hash budget exceeded");
      pack->budget_noted = true;
    }
    std::vector<DuckTextureMatch> parts;
    for (const DuckTextureMatch& c : s.candidates) {
      // The first variant found stays as a fallback, even with the wrong flag; one whose flag
      // equals the draw's replaces it. For a semi-transparent draw an ST entry thus displaces a
      // plain one, whichever came first.
      auto kept = std::find_if(parts.begin(), parts.end(), [&](const DuckTextureMatch& p) { return same_part(p, c); });
      if (kept == parts.end()) parts.push_back(c);
      else if (c.key.semi_transparent == semi && kept->key.semi_transparent != semi) *kept = c;
    }
    int result;
    if (parts.empty()) {
      result = s.truncated ? -1 : 0;
    } else if (s.truncated || parts.size() > kDuckMatchPartsMax) {
      // Tested before ambiguity, so a truncated search gives -1 even when an ambiguous entry is
      // among its parts.
      result = -1;
      parts.clear();
    } else if (std::any_of(parts.begin(), parts.end(),
                           [&](const DuckTextureMatch& p) { return pack->entries[p.entry - 1].ambiguous; })) {
      result = 2;
      parts.clear();
    } else {
      std::sort(parts.begin(), parts.end(), part_before);
      result = 1;
    }
    // Results 0, 2 and -1 are remembered as well, so a repeated draw without a replacement does
    // not search again until VRAM under it changes.
    if (pack->match_cache.size() >= kMatchCacheMax) pack->match_cache.pop_front();
    MatchCache m;
    m.page_x = query->page_x;
    m.page_y = query->page_y;
    m.mode = query->mode;
    m.u_min = query->u_min;
    m.u_max = query->u_max;
    m.v_min = query->v_min;
    m.v_max = query->v_max;
    m.clut_x = query->clut_x;
    m.clut_y = query->clut_y;
    m.vram = query->vram;
    m.vram_words = query->vram_words;
    m.semi_transparent = semi;
    m.result = result;
    m.matches = std::move(parts);
    pack->match_cache.push_back(std::move(m));
    // Answers from the stored record, because `parts` has been moved into it.
    return answer(pack->match_cache.back(), out, capacity, out_count);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int duck_texture_pack_match_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                 DuckTextureMatch* out) {
  if (!out) return -1;
  *out = DuckTextureMatch{};
  if (!pack || !query) return -1;
  // Holds as many parts as a successful search can return, so capacity cannot make the call fail.
  DuckTextureMatch parts[kDuckMatchPartsMax];
  size_t count = 0;
  const int r = duck_texture_pack_match_parts(pack, query, semi_transparent, parts, kDuckMatchPartsMax, &count);
  if (r != 1) return r;
  const DuckTextureMatch* covering = nullptr;
  for (size_t i = 0; i < count; ++i) {
    const DuckTextureMatch& p = parts[i];
    // Part ends are exclusive: a part at u 0 of width 64 covers u_max 63, as 64 > 63.
    if (p.part_u <= query->u_min && p.part_v <= query->v_min && p.part_u + p.part_width > query->u_max &&
        p.part_v + p.part_height > query->v_max) {
      // Two parts that both cover the whole box leave no single answer, so this reports 2 rather
      // than taking the first in sort order.
      if (covering) return 2;
      covering = &p;
    }
  }
  // Also the outcome when parts were found but each covers only some of the box;
  // duck_texture_pack_match_parts returns those.
  if (!covering) return 0;
  *out = *covering;
  return 1;
}

int duck_texture_pack_match(DuckTexturePack* pack, const HdTextureDrawQuery* query, DuckTextureMatch* out) {
  return duck_texture_pack_match_draw(pack, query, 0, out);
}
