// Beetle-layout upload tracking: every CPU-to-VRAM upload becomes an Upload
// with the CRC of its words and the pieces of it still intact in VRAM;
// later writes cut pieces away. A 32 x 16 grid of 32 x 32-word cells finds
// the uploads under a rectangle. Also the "HDT1" blob of that state and
// the matching of a draw against it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hd_texture_internal.h"

namespace hd_tex {

// Splits a rectangle that wraps around VRAM into one, two or four pieces, each with its offset in
// the source block. x = 1020, w = 8 gives four columns at 1020 with src_x 0 and four at 0 with
// src_x 4. A size outside 1..1024 by 1..512 gives no pieces, which also ensures that a piece never
// wraps twice.
size_t physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Fragment out[4]) {
  if (w < 1 || w > 1024 || h < 1 || h > 512) return 0;
  const uint32_t x0 = x % 1024, y0 = y % 512;
  const uint32_t w0 = std::min(w, 1024 - x0), h0 = std::min(h, 512 - y0);
  size_t n = 0;
  out[n++] = {x0, y0, w0, h0, 0, 0};
  if (w > w0) out[n++] = {0, y0, w - w0, h0, w0, 0};
  if (h > h0) out[n++] = {x0, 0, w0, h - h0, 0, h0};
  if (w > w0 && h > h0) out[n++] = {0, 0, w - w0, h - h0, w0, h0};
  return n;
}

namespace {

// Edges are half-open, so rectangles that merely touch don't overlap.
bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
Rect rect_of(const Fragment& f) { return {f.x, f.y, f.w, f.h}; }

// The bounding box of the pieces, or a zero Rect for none. It may span words no piece holds: an
// upload split between columns 1020 and 0 gets bounds across the full width. Bounds can therefore
// rule an upload out, but only its fragments prove that it holds something.
Rect union_of(const std::vector<Fragment>& frags) {
  Rect r;
  // Starting from the zero Rect instead would drag each box to the origin.
  bool first = true;
  for (const Fragment& f : frags) {
    if (first) {
      r = rect_of(f);
      first = false;
      continue;
    }
    const uint32_t x1 = std::max(r.x + r.w, f.x + f.w), y1 = std::max(r.y + r.h, f.y + f.h);
    r.x = std::min(r.x, f.x);
    r.y = std::min(r.y, f.y);
    r.w = x1 - r.x;
    r.h = y1 - r.y;
  }
  return r;
}

// The inclusive grid rows and columns a rectangle touches: x = 30, w = 4 ends at word 33 and so
// spans columns 0 and 1. Width and height must be at least 1, since the - 1 would underflow for an
// empty rectangle at the origin; callers filter those out.
void cell_span(const Rect& b, uint32_t& r0, uint32_t& r1, uint32_t& c0, uint32_t& c1) {
  r0 = b.y / 32;
  r1 = std::min<uint32_t>(15, (b.y + b.h - 1) / 32);
  c0 = b.x / 32;
  c1 = std::min<uint32_t>(31, (b.x + b.w - 1) / 32);
}

// Only ever grows t. After cuts, tracked_bounds may thus be larger than what is really tracked,
// which costs time but never hides an upload; a rebuild shrinks it again.
void extend_bounds(Rect& t, const Rect& b) {
  if (t.w == 0 || t.h == 0) {
    t = b;
  } else if (b.w && b.h) {
    const uint32_t x1 = std::max(t.x + t.w, b.x + b.w), y1 = std::max(t.y + t.h, b.y + b.h);
    t.x = std::min(t.x, b.x);
    t.y = std::min(t.y, b.y);
    t.w = x1 - t.x;
    t.h = y1 - t.y;
  }
}

// Stores a pointer to u, so u must already sit at its place in pack->uploads and must not move
// until the next rebuild. u.cells must be empty on entry, as it records exactly the cells that
// upload_index_remove has to visit.
void upload_index_add(HdTexturePack* p, Upload& u) {
  if (u.fragments.empty() || u.bounds.w == 0 || u.bounds.h == 0) return;
  p->upload_by_serial[u.serial] = &u;
  uint32_t r0, r1, c0, c1;
  cell_span(u.bounds, r0, r1, c0, c1);
  u.cells.reserve((r1 - r0 + 1) * (c1 - c0 + 1));
  // A copy, taken once for all cells: a later change of u.bounds doesn't reach it, so the upload
  // has to be removed and added again.
  const IndexEntry entry{u.serial, u.bounds, p->texture_crcs.count(u.hash) != 0};
  for (uint32_t r = r0; r <= r1; ++r) {
    for (uint32_t c = c0; c <= c1; ++c) {
      const uint16_t cell = static_cast<uint16_t>(r * 32 + c);
      p->upload_index[cell].push_back(entry);
      u.cells.push_back(cell);
    }
  }
}

void upload_index_remove(HdTexturePack* p, Upload& u) {
  // Goes by the recorded cells and not by the bounds, so it still finds all entries after the
  // fragments have been cut.
  for (uint16_t cell : u.cells) {
    auto& v = p->upload_index[cell];
    v.erase(std::remove_if(v.begin(), v.end(), [&](const IndexEntry& e) { return e.serial == u.serial; }), v.end());
  }
  u.cells.clear();
  p->upload_by_serial.erase(u.serial);
}

// Leaves tracked_bounds alone; callers reset or rebuild it themselves. Must run while
// pack->uploads still holds the indexed uploads if their cell lists are to be cleared.
void upload_index_clear(HdTexturePack* p) {
  for (auto& cell : p->upload_index) cell.clear();
  p->upload_by_serial.clear();
  for (Upload& u : p->uploads) u.cells.clear();
}

// Makes the index, the serial map and the bounds anew from pack->uploads. Needed whenever uploads
// have moved in memory, because the map holds raw pointers to them.
void upload_index_rebuild(HdTexturePack* p) {
  for (auto& cell : p->upload_index) cell.clear();
  p->upload_by_serial.clear();
  p->tracked_bounds = Rect{};
  for (Upload& u : p->uploads) {
    u.cells.clear();
    upload_index_add(p, u);
    extend_bounds(p->tracked_bounds, u.bounds);
  }
}

// Passes on each entry once per cell and per rectangle, so an upload over four searched cells is
// reported four times; callers must remove the repeats. The cells are coarse, so an entry reported
// here need not overlap the rectangle.
template <class Out>
void collect_cells(const HdTexturePack* p, const Rect* rects, size_t n, Out&& add) {
  for (size_t i = 0; i < n; ++i) {
    const Rect& r = rects[i];
    if (r.w == 0 || r.h == 0) continue;
    uint32_t r0, r1, c0, c1;
    cell_span(r, r0, r1, c0, c1);
    for (uint32_t row = r0; row <= r1; ++row) {
      for (uint32_t col = c0; col <= c1; ++col) {
        for (const IndexEntry& e : p->upload_index[row * 32 + col]) add(e);
      }
    }
  }
}

// Returns serials rather than references into the cells, so the caller can change the index while
// it walks the list.
std::vector<uint64_t> upload_index_collect(const HdTexturePack* p, const Rect* rects, size_t n) {
  std::vector<uint64_t> out;
  collect_cells(p, rects, n, [&](const IndexEntry& e) { out.push_back(e.serial); });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

size_t physical_rects(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Rect out[4]) {
  thread_local Fragment f[4];  // per thread: no clearing on every draw's match
  const size_t n = physical_fragments(x, y, w, h, f);
  for (size_t i = 0; i < n; ++i) out[i] = rect_of(f[i]);
  return n;
}

}  // namespace

// Cuts r out of f as up to two full-width bands above and below and two side pieces in the middle
// band, so the pieces never overlap. From (0, 0) 10 x 10 minus (4, 4) 2 x 2 come 10 x 4 above, 10
// x 4 below and 4 x 2 on each side: 96 of the 100 words. A fully covered f gives 0 pieces, an
// untouched one comes back whole.
size_t subtract_fragment(const Fragment& f, const Rect& r, Fragment out[4]) {
  if (!overlap(rect_of(f), r)) {
    out[0] = f;
    return 1;
  }
  const uint32_t top = std::max(f.y, r.y), bottom = std::min(f.y + f.h, r.y + r.h);
  const uint32_t left = std::max(f.x, r.x), right = std::min(f.x + f.w, r.x + r.w);
  size_t n = 0;
  if (f.y < top) out[n++] = {f.x, f.y, f.w, top - f.y, f.src_x, f.src_y};
  // The source offset moves by as much as the piece does, so each remaining word still points at
  // its own word in the uploaded block.
  if (bottom < f.y + f.h) out[n++] = {f.x, bottom, f.w, f.y + f.h - bottom, f.src_x, f.src_y + bottom - f.y};
  if (f.x < left) out[n++] = {f.x, top, left - f.x, bottom - top, f.src_x, f.src_y + top - f.y};
  if (right < f.x + f.w)
    out[n++] = {right, top, f.x + f.w - right, bottom - top, f.src_x + right - f.x, f.src_y + top - f.y};
  return n;
}

}  // namespace hd_tex

using namespace hd_tex;

namespace {

// Cuts a written rectangle out of each tracked upload it touches, and drops the uploads of which
// nothing is left.
void invalidate(HdTexturePack* p, unsigned x, unsigned y, unsigned w, unsigned h) {
  const uint16_t w16 = static_cast<uint16_t>(w), h16 = static_cast<uint16_t>(h);
  if (w16 < 1 || w16 > 1024 || h16 < 1 || h16 > 512) return;
  const Rect& t = p->tracked_bounds;
  if (t.w == 0 || t.h == 0) return;
  // The quick way out for writes away from everything tracked. It applies only while the sums stay
  // inside VRAM: a write at x = 1020 with w = 8 also reaches columns 0..3, which this plain
  // comparison would not see.
  if (x + w16 <= 1024 && y + h16 <= 512 &&
      (t.x >= x + w16 || x >= t.x + t.w || t.y >= y + h16 || y >= t.y + t.h))
    return;
  Rect rects[4];
  const size_t n = physical_rects(x, y, w16, h16, rects);
  const std::vector<uint64_t> serials = upload_index_collect(p, rects, n);
  for (uint64_t s : serials) {
    auto found = p->upload_by_serial.find(s);
    if (found == p->upload_by_serial.end()) continue;
    Upload& u = *found->second;
    for (size_t i = 0; i < n; ++i) {
      // The bounds are those left by the previous rectangle's cut, since they are renewed at the
      // end of each pass.
      if (!overlap(u.bounds, rects[i])) continue;
      std::vector<Fragment> next;
      // Room for the usual case of one fragment being split into at most four.
      next.reserve(u.fragments.size() + 4);
      for (const Fragment& f : u.fragments) {
        if (!overlap(rect_of(f), rects[i])) {
          next.push_back(f);
          continue;
        }
        Fragment pieces[4];
        const size_t k = subtract_fragment(f, rects[i], pieces);
        next.insert(next.end(), pieces, pieces + k);
      }
      u.fragments.swap(next);
      // Removed before the bounds change and added back after: the index entries carry a copy of
      // the bounds, and the smaller upload may touch fewer cells.
      upload_index_remove(p, u);
      if (u.fragments.empty()) {
        u.bounds = Rect{};
      } else {
        u.bounds = union_of(u.fragments);
        upload_index_add(p, u);
      }
      // The emptied upload stays in the vector until the loop is over. Erasing it here would shift
      // its neighbours and break the pointers that the remaining serials are looked up through.
      if (u.fragments.empty()) break;
    }
  }
  const size_t before = p->uploads.size();
  p->uploads.erase(std::remove_if(p->uploads.begin(), p->uploads.end(),
                                  [](const Upload& u) { return u.fragments.empty(); }),
                   p->uploads.end());
  // Erasing has shifted the later uploads, so the pointers in the index are stale. When nothing
  // was erased, the updates made in the loop are enough.
  if (p->uploads.size() != before) upload_index_rebuild(p);
}

}  // namespace

int hd_texture_pack_track_upload(HdTexturePack* pack, int x, int y, unsigned w, unsigned h, const uint16_t* words,
                                 size_t word_count, uint32_t* out_hash) {
  if (out_hash) *out_hash = 0;
  const uint16_t w16 = static_cast<uint16_t>(w), h16 = static_cast<uint16_t>(h);
  if (!pack || !words || h16 < 1 || h16 > 512 || w16 < 1 || w16 > 1024) return 0;
  // Both sizes are in 16-bit words; extra words beyond w16 * h16 are accepted and don't enter the
  // CRC.
  if (word_count < static_cast<size_t>(w16) * h16) return 0;
  try {
    const uint32_t crc = hd_texture_crc32_words_le(words, static_cast<size_t>(w16) * h16);
    // Has to come before the new upload is added, or the write would cut away its own fragments.
    // It also keeps the tracked uploads from claiming the same VRAM word twice.
    invalidate(pack, static_cast<unsigned>(x), static_cast<unsigned>(y), w16, h16);
    Upload u;
    u.serial = pack->next_serial;
    u.hash = crc;
    u.width = w16;
    u.height = h16;
    Fragment f[4];
    const size_t n = physical_fragments(static_cast<uint32_t>(x), static_cast<uint32_t>(y), w16, h16, f);
    u.fragments.assign(f, f + n);
    u.bounds = union_of(u.fragments);
    // An append that moves the vector invalidates the index's pointers and
    // needs the whole rebuild; otherwise adding the new upload gives the
    // same index at a fraction of the cost.
    const bool moved = pack->uploads.size() == pack->uploads.capacity();
    pack->uploads.push_back(std::move(u));
    // Advanced only once the upload is stored, which keeps next_serial above each serial in the
    // list, as the saved state requires.
    ++pack->next_serial;
    if (moved) {
      upload_index_rebuild(pack);
    } else {
      Upload& added = pack->uploads.back();
      upload_index_add(pack, added);
      extend_bounds(pack->tracked_bounds, added.bounds);
    }
    if (out_hash) *out_hash = crc;
    return 1;
  } catch (const std::bad_alloc&) {
    upload_index_rebuild(pack);
    return 0;
  }
}

void hd_texture_pack_invalidate(HdTexturePack* pack, unsigned x, unsigned y, unsigned w, unsigned h) {
  if (!pack) return;
  try {
    invalidate(pack, x, y, w, h);
  } catch (const std::bad_alloc&) {
    // The tracking can no longer be trusted: forget it all.
    hd_texture_pack_reset_tracking(pack);
  }
}

// next_serial is kept, so uploads tracked afterwards don't reuse the serial of a forgotten one
// that a caller may have got from a match.
void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
  if (!pack) return;
  upload_index_clear(pack);
  pack->uploads.clear();
  pack->tracked_bounds = Rect{};
}

size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) { return pack ? pack->uploads.size() : 0; }

// Lists the uploads that hold the word (x, y), last added first, as JSON objects joined by commas
// and without enclosing brackets. Returns how many were written, which is less than the number
// found when the buffer is too small.
int hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, unsigned x, unsigned y, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = 0;
  if (!pack || pack->uploads.empty()) return 0;
  size_t used = 0;
  int count = 0;
  for (auto it = pack->uploads.rbegin(); it != pack->uploads.rend(); ++it) {
    const Fragment* hit = nullptr;
    for (const Fragment& f : it->fragments) {
      if (f.x <= x && x < f.x + f.w && f.y <= y && y < f.y + f.h) {
        hit = &f;
        break;
      }
    }
    if (!hit) continue;
    char entry[256];
    const int n = std::snprintf(entry, sizeof entry,
                                "%s{\"serial\":%llu,\"hash\":\"%08x\",\"w\":%u,\"h\":%u,\"rect\":[%u,%u,%u,%u],"
                                "\"src\":[%u,%u],\"in_pack\":%d}",
                                count ? "," : "", static_cast<unsigned long long>(it->serial), it->hash,
                                it->width, it->height, hit->x, hit->y, hit->w, hit->h, hit->src_x, hit->src_y,
                                hd_texture_pack_has_texture(pack, it->hash));
    // Writes whole entries only, with one byte for the terminator: a first entry of 100 characters
    // needs a size of 101. The text so far stays terminated when the loop stops here.
    if (n < 0 || used + static_cast<size_t>(n) + 1 > size) break;
    std::memcpy(buf + used, entry, static_cast<size_t>(n) + 1);
    used += static_cast<size_t>(n);
    ++count;
  }
  return count;
}

// --- the tracking-state blob -----------------------------------------------------

namespace {

constexpr uint32_t kBlobMagic = 0x31544448u;  // "HDT1"
constexpr size_t kBlobMax = 8388608;
constexpr size_t kMaxUploads = 8192;
// Together with kMaxUploads this keeps a blob well below kBlobMax: 24 + 8192 * 20 + 262144 * 12 =
// 3309592 bytes.
constexpr size_t kMaxFragments = 262144;

// Written by shifts, low byte first, so the blob's layout doesn't depend on the host's memory
// order.
void append_u16_le(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  append_u16_le(out, static_cast<uint16_t>(v));
  append_u16_le(out, static_cast<uint16_t>(v >> 16));
}
void append_u64(std::vector<uint8_t>& out, uint64_t v) {
  append_u32(out, static_cast<uint32_t>(v));
  append_u32(out, static_cast<uint32_t>(v >> 32));
}

// Moves the cursor only on success. The wider readers are built on it and may have used up their
// low half when they fail, so a failed read must end the parse.
bool take_u16(const uint8_t** cur, const uint8_t* end, uint16_t* out) {
  if (end - *cur < 2) return false;
  *out = static_cast<uint16_t>((*cur)[0] | ((*cur)[1] << 8));
  *cur += 2;
  return true;
}
bool take_u32_le(const uint8_t** cur, const uint8_t* end, uint32_t* out) {
  uint16_t lo, hi;
  if (!take_u16(cur, end, &lo) || !take_u16(cur, end, &hi)) return false;
  *out = lo | (static_cast<uint32_t>(hi) << 16);
  return true;
}
bool take_u64(const uint8_t** cur, const uint8_t* end, uint64_t* out) {
  uint32_t lo, hi;
  if (!take_u32_le(cur, end, &lo) || !take_u32_le(cur, end, &hi)) return false;
  *out = lo | (static_cast<uint64_t>(hi) << 32);
  return true;
}

// Holds for each piece that physical_fragments or subtract_fragment makes from a valid upload: not
// empty, inside VRAM without wrapping, and with its source inside the uploaded block.
bool fragment_ok(const Fragment& f, uint32_t width, uint32_t height) {
  return f.w >= 1 && f.h >= 1 && f.x <= 1023 && f.y <= 511 && f.x + f.w <= 1024 && f.y + f.h <= 512 &&
         f.src_x < width && f.src_y < height && f.src_x + f.w <= width && f.src_y + f.h <= height;
}

// Reads a 24-byte header (magic, version, next serial, count, a zero word), then for each upload
// 20 bytes (serial, hash, width, height, fragment count) and 12 bytes per fragment. It builds
// everything in locals, so the outputs change only when the whole blob is valid.
bool parse_tracking_state(const uint8_t* bytes, size_t size, uint64_t* out_next, std::vector<Upload>* out_uploads) {
  if (!bytes || size < 24 || size > kBlobMax) return false;
  const uint8_t* cur = bytes;
  const uint8_t* end = bytes + size;
  uint32_t magic, version, count, reserved;
  uint64_t next;
  // The results of the header reads need no test, because the size check above guarantees these 24
  // bytes.
  take_u32_le(&cur, end, &magic);
  take_u32_le(&cur, end, &version);
  take_u64(&cur, end, &next);
  take_u32_le(&cur, end, &count);
  take_u32_le(&cur, end, &reserved);
  if (magic != kBlobMagic || version != 1 || next == 0 || reserved != 0 || count > kMaxUploads) return false;
  std::vector<Upload> uploads;
  uploads.reserve(count);
  std::unordered_set<uint64_t> serials;
  size_t fragments = 0;
  uint64_t largest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Upload u;
    uint32_t nfrag;
    if (!take_u64(&cur, end, &u.serial) || !take_u32_le(&cur, end, &u.hash) || !take_u16(&cur, end, &u.width) ||
        !take_u16(&cur, end, &u.height) || !take_u32_le(&cur, end, &nfrag))
      return false;
    if (u.serial == 0 || u.width < 1 || u.width > 1024 || u.height < 1 || u.height > 512 || nfrag == 0) return false;
    fragments += nfrag;
    if (fragments > kMaxFragments) return false;
    // Checked before the reserve, so a large count in a short blob can't cause a large allocation.
    // It also means the fragment reads below can't run out of bytes.
    if (static_cast<size_t>(end - cur) < static_cast<size_t>(nfrag) * 12) return false;
    u.fragments.reserve(nfrag);
    for (uint32_t k = 0; k < nfrag; ++k) {
      uint16_t v[6] = {};
      for (uint16_t& x : v) take_u16(&cur, end, &x);
      const Fragment f{v[0], v[1], v[2], v[3], v[4], v[5]};
      if (!fragment_ok(f, u.width, u.height)) return false;
      // Fragments of one upload are disjoint by construction, so an overlap means the data didn't
      // come from this tracking.
      for (const Fragment& g : u.fragments) {
        if (overlap(rect_of(f), rect_of(g))) return false;
      }
      u.fragments.push_back(f);
    }
    // Bounds and cells aren't stored in the blob; the bounds are derived here and the cells when
    // the index is rebuilt.
    u.bounds = union_of(u.fragments);
    if (!serials.insert(u.serial).second) return false;
    largest = std::max(largest, u.serial);
    uploads.push_back(std::move(u));
  }
  // Trailing bytes are refused. The next serial must lie above the largest one in use, or a later
  // upload could repeat a serial and mix up the index, which is keyed by it. With no uploads
  // largest is 0, and a next of 1 passes.
  if (cur != end || largest >= next) return false;
  *out_next = next;
  if (out_uploads) out_uploads->swap(uploads);
  return true;
}

}  // namespace

// Writes the layout that parse_tracking_state reads. A null pack gives the valid empty state: a
// header alone, with next serial 1. On failure the outputs are null and 0.
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, void** out_blob, size_t* out_size) {
  if (!out_blob || !out_size) return 0;
  *out_blob = nullptr;
  *out_size = 0;
  try {
    std::vector<uint8_t> bytes;
    const uint64_t next = pack ? pack->next_serial : 1;
    const size_t count = pack ? pack->uploads.size() : 0;
    if (next == 0 || count > kMaxUploads) return 0;
    size_t fragments = 0;
    if (pack) {
      // Applies the reader's limits before writing, so a state beyond them fails at the save and
      // not at a later load.
      for (const Upload& u : pack->uploads) {
        if (u.serial == 0 || u.serial >= next || u.width < 1 || u.width > 1024 || u.height < 1 || u.height > 512 ||
            u.fragments.empty())
          return 0;
        fragments += u.fragments.size();
        if (fragments > kMaxFragments) return 0;
        for (const Fragment& f : u.fragments) {
          if (!fragment_ok(f, u.width, u.height)) return 0;
        }
      }
    }
    const size_t size = 24 + 20 * count + 12 * fragments;
    if (size > kBlobMax) return 0;
    bytes.reserve(size);
    append_u32(bytes, kBlobMagic);
    append_u32(bytes, 1);
    append_u64(bytes, next);
    append_u32(bytes, static_cast<uint32_t>(count));
    append_u32(bytes, 0);
    if (pack) {
      for (const Upload& u : pack->uploads) {
        append_u64(bytes, u.serial);
        append_u32(bytes, u.hash);
        append_u16_le(bytes, u.width);
        append_u16_le(bytes, u.height);
        append_u32(bytes, static_cast<uint32_t>(u.fragments.size()));
        for (const Fragment& f : u.fragments) {
          // The narrowing loses nothing: fragment_ok has just limited these values to 1024 at
          // most.
          for (uint32_t v : {f.x, f.y, f.w, f.h, f.src_x, f.src_y}) append_u16_le(bytes, static_cast<uint16_t>(v));
        }
      }
    }
    // Allocated with malloc and handed over to the caller, who owns it from then on.
    void* blob = std::malloc(bytes.size());
    if (!blob) return 0;
    std::memcpy(blob, bytes.data(), bytes.size());
    *out_blob = blob;
    *out_size = bytes.size();
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int hd_texture_pack_tracking_state_check(const void* blob, size_t size) {
  try {
    uint64_t next = 0;
    return parse_tracking_state(static_cast<const uint8_t*>(blob), size, &next, nullptr) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Parses into locals first, so a blob that is refused leaves the pack's tracking as it was. With a
// null pack it only checks the blob.
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const void* blob, size_t size) {
  try {
    uint64_t next = 0;
    std::vector<Upload> uploads;
    if (!parse_tracking_state(static_cast<const uint8_t*>(blob), size, &next, pack ? &uploads : nullptr)) return 0;
    if (!pack) return 1;
    upload_index_clear(pack);
    pack->uploads.swap(uploads);
    pack->next_serial = next;
    // Sets in_pack from this pack's own CRCs, so the state can be loaded into a pack with other
    // images than the one it was saved from.
    upload_index_rebuild(pack);
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// --- matching ------------------------------------------------------------------------

namespace {

// Whether the fragments cover r completely (remainders cut down until none
// is left). The remainders live in two fixed arrays; a list that outgrows
// them continues in vectors, with the same answer.
bool covers_slow(const std::vector<Fragment>& frags, size_t from, std::vector<Fragment> rest) {
  std::vector<Fragment> next;
  for (size_t i = from; i < frags.size(); ++i) {
    next.clear();
    for (const Fragment& piece : rest) {
      Fragment out[4];
      const size_t k = subtract_fragment(piece, rect_of(frags[i]), out);
      next.insert(next.end(), out, out + k);
    }
    rest.swap(next);
    if (rest.empty()) return true;
  }
  return false;
}

bool covers(const std::vector<Fragment>& frags, const Rect& r) {
  constexpr size_t kCap = 64;
  // Scratch kept per thread: a draw's match would otherwise clear 3 KiB
  // that it overwrites before reading.
  thread_local Fragment a[kCap], b[kCap];
  Fragment* rest = a;
  Fragment* next = b;
  size_t n = 1;
  rest[0] = Fragment{r.x, r.y, r.w, r.h, 0, 0};
  Fragment out[4];
  for (size_t i = 0; i < frags.size(); ++i) {
    size_t m = 0;
    for (size_t j = 0; j < n; ++j) {
      // Cut into out first and not straight into next, because one cut can give four pieces and
      // next may have fewer places left.
      const size_t k = subtract_fragment(rest[j], rect_of(frags[i]), out);
      if (m + k > kCap) {
        // Too many pieces for the arrays: this fragment's cut finishes in
        // a vector and the rest continues there.
        std::vector<Fragment> spill(next, next + m);
        spill.insert(spill.end(), out, out + k);
        // The pieces after j haven't met fragment i yet. They must be cut by it here, since
        // covers_slow goes on with fragment i + 1.
        for (size_t q = j + 1; q < n; ++q) {
          const size_t kk = subtract_fragment(rest[q], rect_of(frags[i]), out);
          spill.insert(spill.end(), out, out + kk);
        }
        return spill.empty() || covers_slow(frags, i + 1, std::move(spill));
      }
      for (size_t q = 0; q < k; ++q) next[m++] = out[q];
    }
    // The pieces just made become the input for the next fragment; only the pointers change
    // places.
    std::swap(rest, next);
    n = m;
    if (n == 0) return true;
  }
  return false;
}

}  // namespace

// Finds the one upload that still holds all the VRAM words a draw samples and has a pack entry for
// its CRC and palette. Returns 1 for a match, 0 for none, 2 when the answer is ambiguous and -1
// for an unusable query. *out is filled only for 1.
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* q, HdTexturePackMatch* out) {
  if (out) *out = HdTexturePackMatch{};
  if (!pack || !q || q->mode > 2 || !q->vram || q->vram_words < 524288) return -1;
  const unsigned Q = hd_texels_per_word(q->mode);
  unsigned ur[2][2], vr[2][2];
  size_t nu = 0, nv = 0;
  // A maximum below the minimum means the range wraps at 256: u from 250 to 5 becomes 250..255 and
  // 0..5. V is handled alike.
  if (q->u_max < q->u_min) {
    ur[nu][0] = q->u_min, ur[nu++][1] = 255;
    ur[nu][0] = 0, ur[nu++][1] = q->u_max;
  } else {
    ur[nu][0] = q->u_min, ur[nu++][1] = q->u_max;
  }
  if (q->v_max < q->v_min) {
    vr[nv][0] = q->v_min, vr[nv++][1] = 255;
    vr[nv][0] = 0, vr[nv++][1] = q->v_max;
  } else {
    vr[nv][0] = q->v_min, vr[nv++][1] = q->v_max;
  }
  // Sized for the worst case: two u ranges times two v ranges, each split into at most four pieces
  // at the VRAM edges.
  thread_local Rect need[16];  // per thread: no clearing on every draw
  size_t nneed = 0;
  for (size_t j = 0; j < nv; ++j) {
    for (size_t i = 0; i < nu; ++i) {
      // Texel columns become word columns, both ends included: with Q = 4, u 10..21 touches words
      // 2..5, so w = 5 - 2 + 1 = 4. Rows need no division, as each v is one VRAM line.
      const uint32_t x = q->page_x + ur[i][0] / Q, w = ur[i][1] / Q - ur[i][0] / Q + 1;
      const uint32_t y = q->page_y + vr[j][0], h = vr[j][1] - vr[j][0] + 1;
      nneed += physical_rects(x, y, w, h, need + nneed);
    }
  }
  // Candidates: the uploads with an entry in the pack whose bounds hold
  // every needed rectangle (no other one can answer the draw), in a fixed
  // array in the common case, a vector past 64.
  auto holds = [&](const IndexEntry& e) {
    if (!e.in_pack) return false;
    const Rect& b = e.bounds;
    for (size_t k = 0; k < nneed; ++k) {
      const Rect& r = need[k];
      if (r.x < b.x || r.y < b.y || r.x + r.w > b.x + b.w || r.y + r.h > b.y + b.h) return false;
    }
    return true;
  };
  uint64_t fixed[64];
  size_t nfixed = 0;
  bool overflow = false;
  collect_cells(pack, need, nneed, [&](const IndexEntry& e) {
    if (!holds(e)) return;
    // An upload takes a place for each cell it is found in, so the array can fill with repeats of
    // a few uploads. Once it overflows, its contents are dropped and the second pass gathers
    // everything again.
    if (nfixed < 64) fixed[nfixed++] = e.serial;
    else overflow = true;
  });
  std::vector<uint64_t> spill;
  const uint64_t* cand = fixed;
  size_t ncand = 0;
  if (overflow) {
    collect_cells(pack, need, nneed, [&](const IndexEntry& e) {
      if (holds(e)) spill.push_back(e.serial);
    });
    std::sort(spill.begin(), spill.end());
    spill.erase(std::unique(spill.begin(), spill.end()), spill.end());
    cand = spill.data();
    ncand = spill.size();
  } else {
    std::sort(fixed, fixed + nfixed);
    ncand = static_cast<size_t>(std::unique(fixed, fixed + nfixed) - fixed);
  }
  // Leaves before the palette is hashed, so draws without a candidate don't pay for that CRC.
  if (ncand == 0) return 0;
  // Mode 2 uses no palette, so its entries are looked up with palette CRC 0.
  const uint32_t palette = q->mode == 2 ? 0 : hd_texture_hash_clut(q->vram, q->vram_words, q->clut_x, q->clut_y, q->mode);
  const Upload* matched = nullptr;
  const EntryRecord* entry = nullptr;
  for (size_t i = 0; i < ncand; ++i) {
    auto it = pack->upload_by_serial.find(cand[i]);
    if (it == pack->upload_by_serial.end()) continue;
    const Upload& u = *it->second;
    if (u.fragments.empty()) continue;
    auto e = pack->entries.find(entry_key(u.hash, palette));
    // An entry for the exact palette wins; the "index" entry serves the palettes that have none of
    // their own. Mode 2 has no such fallback.
    if (e == pack->entries.end() && q->mode <= 1) e = pack->entries.find(entry_key(u.hash, kHdPaletteIndex));
    if (e == pack->entries.end()) continue;
    bool all = true;
    // The costly coverage test comes last, after the cheap lookup has ruled out uploads without an
    // entry.
    for (size_t k = 0; k < nneed && all; ++k) all = covers(u.fragments, need[k]);
    if (!all) continue;
    // A second covering upload also ends the search. Tracked uploads don't share words, but a
    // loaded state is checked for overlaps only within each upload, so two can cover the same
    // draw.
    if (e->second.ambiguous || matched) return 2;
    matched = &u;
    entry = &e->second;
  }
  if (!matched) return 0;
  if (out) {
    out->texture_crc = entry->texture_crc;
    out->palette_crc = entry->palette_crc;
    out->path = entry->path.c_str();
    out->label = entry->label.c_str();
    out->upload_serial = matched->serial;
    out->upload_width = matched->width;
    out->upload_height = matched->height;
    // The VRAM word of the draw's first texel, found in the fragment that holds it and turned into
    // a position in the uploaded block: x = 100 in a fragment with f.x = 96 and src_x = 32 gives
    // source_x 36. The unit is words, not texels. Fragments are disjoint, so the first hit is the
    // only one.
    const uint32_t x = (q->page_x + q->u_min / Q) % 1024, y = (q->page_y + q->v_min) % 512;
    for (const Fragment& f : matched->fragments) {
      if (f.x <= x && x < f.x + f.w && f.y <= y && y < f.y + f.h) {
        out->source_x = static_cast<uint16_t>(x - f.x + f.src_x);
        out->source_y = static_cast<uint16_t>(y - f.y + f.src_y);
        break;
      }
    }
  }
  return 1;
}

// Unpacks the PlayStation texture page word: bits 0-3 are the page column in steps of 64 words,
// bit 4 the row in steps of 256 lines, bits 7-8 the colour mode. 0x0095 gives x = 320, y = 256 and
// mode 1. Mode 3 is refused with -1.
int hd_texture_pack_match_draw(const HdTexturePack* pack, uint16_t tpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max, const uint16_t* vram,
                               size_t vram_words, HdTexturePackMatch* out) {
  if (out) *out = HdTexturePackMatch{};
  const uint8_t mode = static_cast<uint8_t>((tpage >> 7) & 3);
  if (mode == 3) return -1;
  HdTextureDrawQuery q{};
  q.page_x = static_cast<uint16_t>((tpage & 15) * 64);
  q.page_y = static_cast<uint16_t>(((tpage >> 4) & 1) * 256);
  q.mode = mode;
  q.u_min = u_min, q.u_max = u_max, q.v_min = v_min, q.v_max = v_max;
  q.clut_x = clut_x, q.clut_y = clut_y;
  q.vram = vram;
  q.vram_words = vram_words;
  return hd_texture_pack_match(pack, &q, out);
}
