// Texture dumping of a DuckStation-layout pack. Draws are turned into uses
// of the tracked snapshots cheaply on the rendering thread; the images are
// built only when a snapshot is finalised (a paced checkpoint, its
// retirement or eviction, a copy over it, a flush) and then handed to the
// worker, which writes them as PNG files named after their keys. The dump
// history keeps a name from being queued twice.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "duck_texture_internal.h"
#include "textures/duck_texture_hash.h"

namespace {

using duck_tex::PageSource;
using duck_tex::Rect;
using duck_tex::Source;
using duck_tex::Upload;
using duck_tex::UsageRecord;

// Bound on pack.usage_records, the sum of uses over the pack's sources, not a bound for each
// source.
constexpr uint64_t kUsageMax = 8192;
constexpr size_t kHistoryMax = 8192;
constexpr size_t kDumpQueueMax = 8;
// A use covering all 1024x512 words in mode 0 gives a 4096x512 RGBA image, 8 MiB, so one such
// image fits the byte bound by itself.
constexpr uint64_t kDumpQueueBytes = 32u << 20;
// One second in nanoseconds, the unit of steady_now.
constexpr uint64_t kCheckpointGap = 1000000000ull;

void put_error(char* error, size_t size, const std::string& text) {
  if (error && size) std::snprintf(error, size, "%s", text.c_str());
}

// fn's result, or -1 with the text of what it threw.
template <class Fn>
int guarded(char* error, size_t size, const char* fallback, Fn fn) {
  // Keeps exceptions from leaving the extern entry points. The fallback text serves only for a
  // thrown object that is not a std::exception.
  try {
    return fn();
  } catch (const std::exception& e) {
    put_error(error, size, e.what());
  } catch (...) {
    put_error(error, size, fallback);
  }
  return -1;
}

// The caller must have checked that the two intersect: for rectangles apart, the unsigned
// subtraction would wrap to a huge size.
Rect intersection(const Rect& a, const Rect& b) {
  const uint32_t x = std::max(a.x, b.x), y = std::max(a.y, b.y);
  return Rect{x, y, std::min(a.x + a.width, b.x + b.width) - x, std::min(a.y + a.height, b.y + b.height) - y};
}

// Covers the gap between the two as well: x 0..16 and 32..48 give 0..48.
Rect hull(const Rect& a, const Rect& b) {
  const uint32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return Rect{x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
}

bool same_rect(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// A 5-bit channel widened to 8 bits: 31 -> 255, 16 -> 132, 1 -> 8.
uint8_t widen(uint32_t c) { return uint8_t((c * 255 + 15) / 31); }

// Notes one draw on a source and returns true when that leaves something new to dump. A draw with
// the same mode, palette and palette position as a held record widens that record; otherwise a new
// one is added within the budget.
bool record_usage(DuckTexturePack& pack, Source& source, const Rect& r, const HdTextureDrawQuery& q, bool semi) {
  source.sampled = true;
  UsageRecord u;
  // Kept in words relative to the snapshot: a draw at x 70 on a source at x 64 is stored as 6.
  u.rect = Rect{r.x - source.rect.x, r.y - source.rect.y, r.width, r.height};
  u.mode = q.mode;
  u.clut_x = q.clut_x;
  u.clut_y = q.clut_y;
  u.page_x = q.page_x;
  u.page_y = q.page_y;
  u.semi_transparent = semi;
  if (q.mode < 2) {
    if (q.clut_x >= 1024 || q.clut_x % 16 != 0 || q.clut_y > 511) return false;
    // The palette is cut at the right edge of VRAM: in mode 1, clut_x 1008 leaves 16 entries
    // instead of 256.
    u.palette_count = uint16_t(std::min<uint32_t>(1024u - q.clut_x, q.mode == 0 ? 16u : 256u));
    // Copied now because the image is built later, when VRAM may hold another palette.
    std::memcpy(u.palette, q.vram + size_t(q.clut_y) * 1024 + q.clut_x, 2u * u.palette_count);
    u.palette_hash = duck_texture_hash_words_le(u.palette, u.palette_count);
  }
  for (UsageRecord& held : source.uses) {
    // The hash sorts out most differences cheaply; the memcmp settles equal hashes. It spans the
    // whole array, including entries past palette_count.
    if (held.mode != u.mode || held.palette_hash != u.palette_hash ||
        std::memcmp(held.palette, u.palette, sizeof u.palette) != 0)
      continue;
    if (u.mode < 2 && (held.clut_x != u.clut_x || held.clut_y != u.clut_y)) continue;
    // An empty held rectangle is replaced, since a hull with it would stretch the use to that
    // rectangle's origin.
    const Rect grown = held.rect.width && held.rect.height ? hull(held.rect, u.rect) : u.rect;
    // A repeat of a draw already covered changes nothing, so it does not set dump_pending and
    // costs no new image.
    const bool result = !same_rect(grown, held.rect) || (semi && !held.semi_transparent);
    held.rect = grown;
    held.semi_transparent = held.semi_transparent || semi;
    source.dump_pending = source.dump_pending || result;
    return result;
  }
  // At the bound, sources are finalised from the front of the list, which clears their uses, until
  // one record is free. This can include the source being recorded, so it must come after the loop
  // over its uses.
  if (pack.usage_records >= kUsageMax) {
    for (const std::shared_ptr<Source>& s : pack.sources) {
      if (pack.usage_records <= kUsageMax - 1) break;
      if (s->pack != &pack || s->uses.empty()) continue;
      if (!duck_tex::finalize_source(pack, *s, false)) return false;
    }
    if (pack.usage_records >= kUsageMax) {
      pack.dump_text = "palette record budget exhausted";
      return false;
    }
  }
  source.uses.push_back(u);
  ++pack.usage_records;
  // Set after the eviction above, which may have finalised this same source and cleared the flag.
  source.dump_pending = true;
  return true;
}

// The key and image of one use; false when it is not to be dumped.
bool build_dump(const DuckTexturePack& pack, const Source& s, const UsageRecord& u, DuckTextureKey& key,
                duck_tex::Image& image) {
  const DuckTextureConfig& c = pack.config;
  if (u.mode == 2 && !c.DumpC16Textures) return false;
  const uint32_t t = hd_texels_per_word(u.mode);
  // Kind 1 is a captured page, kind 0 an upload. Only pages can be widened to their full size.
  const Rect r = s.kind == 1 && c.DumpFullTexturePages ? Rect{0, 0, s.rect.width, s.rect.height} : u.rect;
  // Rectangles are in words and thresholds in texels, hence the factor t: with 4 texels to a word,
  // 16 words count as 64.
  if (t * r.width < c.DumpTextureWidthThreshold || r.height < c.DumpTextureHeightThreshold) return false;
  key = DuckTextureKey{};
  // An upload is named by the hash of its whole snapshot even when a part was drawn; a page is
  // hashed over r alone.
  key.texture_hash = s.kind == 0 ? s.hash : duck_tex::snapshot_hash(s, r);
  key.palette_hash = u.palette_hash;
  key.width = uint16_t(s.rect.width);
  key.height = uint16_t(s.rect.height);
  key.offset_x = uint16_t(t * r.x);
  key.offset_y = uint16_t(r.y);
  key.apply_width = uint16_t(t * r.width);
  key.apply_height = uint16_t(r.height);
  key.kind = s.kind;
  key.mode = u.mode;
  key.semi_transparent = u.semi_transparent && !c.DumpTextureForceAlphaChannel;
  const uint32_t bits = 16 / t, mask = (1u << bits) - 1;
  auto word_at = [&](uint32_t x, uint32_t y) { return s.words[size_t(r.y + y) * s.rect.width + r.x + x]; };
  if (u.mode < 2) {
    uint32_t lo = 0, hi = u.mode == 0 ? 15 : 255;
    if (c.ReducePaletteRange) {
      // Starts inverted, so the first index read sets both ends.
      lo = 255, hi = 0;
      for (uint32_t y = 0; y < r.height; ++y) {
        for (uint32_t x = 0; x < r.width; ++x) {
          const uint16_t w = word_at(x, y);
          // The lowest bits are the leftmost texel: with 4 bits each, 0x3210 yields 0, 1, 2, 3.
          for (uint32_t k = 0; k < t; ++k) {
            const uint32_t index = (w >> (bits * k)) & mask;
            lo = std::min(lo, index);
            hi = std::max(hi, index);
          }
        }
      }
      lo = std::min<uint32_t>(lo, u.palette_count - 1u);
      hi = std::min<uint32_t>(hi, u.palette_count - 1u);
      // Hashed from the palette's entry 0, as the layout names it.
      key.palette_hash = duck_texture_hash_words_le(u.palette, hi - lo + 1);
    }
    key.palette_min = uint8_t(lo);
    key.palette_max = uint8_t(hi);
  }
  image.width = t * r.width;
  image.height = r.height;
  image.rgba.resize(size_t(image.width) * image.height * 4);
  uint8_t* p = image.rgba.data();
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x, p += 4) {
      const uint16_t w = word_at(x / t, y);
      const uint16_t colour = u.mode == 2 ? w : u.palette[(w >> (bits * (x % t))) & mask];
      p[0] = widen(colour & 31);
      p[1] = widen((colour >> 5) & 31);
      p[2] = widen((colour >> 10) & 31);
      // Only an all-zero colour is transparent. 0x8000 is black with the top bit set, so it gets
      // 143 in a semi-transparent use and 255 otherwise.
      p[3] = c.DumpTextureForceAlphaChannel ? 255
             : colour == 0                  ? 0
             : (colour & 0x8000) && u.semi_transparent ? 143
                                                        : 255;
    }
  }
  return true;
}

}  // namespace

namespace duck_tex {

uint64_t steady_now() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Builds and queues an image for each use whose name is not in the history. On failure the uses
// and dump_pending stay, so a later call tries again and the history skips what was already
// queued. With keep_uses the records remain and can go on growing.
bool finalize_source(DuckTexturePack& pack, Source& s, bool keep_uses) {
  if (s.pack != &pack) return true;
  bool failed = false;
  Worker& w = pack.worker;
  for (const UsageRecord& u : s.uses) {
    DuckTextureKey key;
    auto image = std::make_shared<Image>();
    if (!build_dump(pack, s, u, key, *image)) continue;
    char name[kDuckTextureNameMax];
    if (!duck_texture_format_name(&key, name, sizeof name) || !*name) continue;
    DumpHistory& h = *pack.dump_history;
    if (h.names.count(name)) continue;
    // Locked only once the image is built, so the worker is not held up by the conversion.
    std::unique_lock<std::mutex> lock(w.mutex);
    if (!start_worker(w)) {
      pack.dump_text = "cannot start the texture dump writer";
      failed = true;
      continue;
    }
    // Read before the image is moved into the queue.
    const uint64_t size = image->rgba.size();
    bool stopped = false;
    // Blocks the caller until the queue has room. The error text is tested first, so a worker that
    // has reported an error cannot leave the caller waiting for room.
    w.wake.wait(lock, [&] {
      if (!w.worker_text.empty()) return stopped = true;
      return w.dump_queue.size() <= kDumpQueueMax - 1 && w.queued_dump_bytes + size <= kDumpQueueBytes;
    });
    if (stopped) {
      pack.dump_text = w.worker_text;
      failed = true;
      continue;
    }
    // The set and the deque must hold the same names. The oldest name goes first, and once
    // forgotten it can be queued again.
    if (h.names.size() > kHistoryMax - 1) {
      h.names.erase(h.order.front());
      h.order.pop_front();
    }
    h.names.insert(name);
    h.order.push_back(name);
    w.queued_dump_bytes += size;
    w.dump_queue.push_back(Dump{pack.dumps_dir / (std::string(name) + ".png"), std::move(image)});
    ++pack.dumped_count;
    lock.unlock();
    w.wake.notify_all();
  }
  if (failed) return false;
  s.dump_pending = false;
  if (!keep_uses) {
    pack.usage_records -= s.uses.size();
    s.uses.clear();
  }
  return true;
}

}  // namespace duck_tex

// Returns 1 when the draw added something to dump, 0 when it did not, and -1 with a text on an
// error.
int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi_transparent,
                                char* error, size_t error_size) {
  if (!pack || !query) return -1;
  Rect r;
  if (!duck_tex::query_rect(query, &r)) return 0;
  return guarded(error, error_size, "texture dump allocation failed", [&] {
    {
      // The scope ends the lock before recording starts: record_usage can reach finalize_source,
      // which takes the same non-recursive mutex.
      std::lock_guard<std::mutex> lock(pack->worker.mutex);
      if (!pack->worker.worker_text.empty()) {
        put_error(error, error_size, pack->worker.worker_text);
        return -1;
      }
    }
    // Marked ahead of the mode 2 return, so uploads count as sampled even when such draws are not
    // dumped.
    for (const Upload& u : pack->uploads)
      if (duck_tex::intersects(u.rect, r)) u.source->sampled = true;
    if (query->mode == 2 && !pack->config.DumpC16Textures) return 0;
    const bool semi = semi_transparent != 0;
    bool result = false;
    if (!pack->config.DumpTexturePages) {
      // Recording may finalise Sources but never changes the uploads.
      for (const Upload& u : pack->uploads)
        if (duck_tex::intersects(u.rect, r))
          result = record_usage(*pack, *u.source, intersection(u.rect, r), *query, semi) || result;
    } else {
      // Width in words: 64 in mode 0 and 128 in mode 1 both come to 256 texels.
      const Rect page{query->page_x, query->page_y, query->mode == 0 ? 64u : query->mode == 1 ? 128u : 256u, 256u};
      std::shared_ptr<Source> source;
      for (const PageSource& p : pack->page_sources) {
        if (p.mode != query->mode || p.source->rect.x != page.x || p.source->rect.y != page.y) continue;
        // Indexed pages are kept apart by palette position, so one page drawn with two palettes
        // has two sources.
        if (query->mode < 2 && (p.clut_x != query->clut_x || p.clut_y != query->clut_y)) continue;
        source = p.source;
        break;
      }
      if (!source) {
        source = duck_tex::capture_source(*pack, page, query->vram, 1);
        if (source) pack->page_sources.push_back(PageSource{source, query->mode, query->clut_x, query->clut_y});
      }
      if (source) result = record_usage(*pack, *source, r, *query, semi);
    }
    // dump_text is not cleared here, so after a failure each draw that gets this far reports it
    // again until duck_texture_pack_reset_dump.
    if (!pack->dump_text.empty()) {
      put_error(error, error_size, pack->dump_text);
      return -1;
    }
    // The clock is read on one call in 256. A failed checkpoint leaves next_checkpoint alone, so
    // it is tried again 256 calls later.
    if (++pack->dump_calls % 256 == 0) {
      const uint64_t now = pack->clock();
      if (now >= pack->next_checkpoint) {
        if (duck_texture_pack_checkpoint_dumps(pack, error, error_size) == -1) return -1;
        pack->next_checkpoint = now + kCheckpointGap;
      }
    }
    return result ? 1 : 0;
  });
}

int duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* error, size_t error_size) {
  if (!pack) return -1;
  return guarded(error, error_size, "texture dump checkpoint allocation failed", [&] {
    bool ok = true;
    // Goes on after a failure so that the other sources still get their turn. Queued images may
    // still be unwritten on return.
    for (const std::shared_ptr<Source>& s : pack->sources)
      if (s->dump_pending && !duck_tex::finalize_source(*pack, *s, true)) ok = false;
    if (ok) return 1;
    put_error(error, error_size, pack->dump_text);
    return -1;
  });
}

int duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* error, size_t error_size) {
  if (!pack) return -1;
  return guarded(error, error_size, "texture dump finalization allocation failed", [&] {
    bool ok = true;
    for (const std::shared_ptr<Source>& s : pack->sources)
      if (!duck_tex::finalize_source(*pack, *s, false)) ok = false;
    duck_tex::Worker& w = pack->worker;
    std::unique_lock<std::mutex> lock(w.mutex);
    // An empty queue is not enough: busy must be false too before the flush goes on.
    w.wake.wait(lock, [&] { return w.dump_queue.empty() && !w.busy; });
    if (!w.worker_text.empty()) {
      put_error(error, error_size, w.worker_text);
      return -1;
    }
    if (ok) return 1;
    put_error(error, error_size, pack->dump_text);
    return -1;
  });
}

void duck_texture_pack_reset_dump(DuckTexturePack* pack) {
  if (!pack) return;
  duck_texture_pack_flush_dumps(pack, nullptr, 0);
  // Replaced rather than emptied, because duck_texture_pack_copy_tracking can make two packs share
  // one history. The flush comes first, so pending uses are still checked against the old names.
  pack->dump_history = std::make_shared<duck_tex::DumpHistory>();
  pack->dump_text.clear();
  std::lock_guard<std::mutex> lock(pack->worker.mutex);
  pack->worker.worker_text.clear();
}
