// The Beetle-layout decode cache: images decoded on demand by one thread
// below normal priority, kept within a byte budget with least-recently-used
// eviction, and the preload that pins images before play.
#include <atomic>
#include <cstdint>
#include <new>

#include "base/image_reader.h"
#include "duck_texture_internal.h"
#include "hd_texture_internal.h"
#include "textures/texture_image_decode.h"
#include "platform/thread.h"

namespace hd_tex {

namespace {

// While nonzero, hd_texture_pack_request_decode acts as if the thread could not be created.
std::atomic<int> g_fail_thread_start{0};

// What HdTexturePixels::holder points to. Its share of the image keeps the pixels alive after the
// cache has evicted the item.
struct Holder {
  std::shared_ptr<const DecodedImage> image;
};

// Under the lock: evicts ready, unpinned images, oldest first, until
// `incoming` more bytes fit the budget or nothing is left to evict.
void evict_decode_cache(DecodeCache& c, uint64_t incoming) {
  // With a budget of 100, 90 in use and 20 incoming, images go until at most 80 are in use. The
  // loop can also end without enough room, so a caller has to check the fit itself.
  while (c.budget_bytes < c.used_bytes + incoming) {
    auto victim = c.items.end();
    for (auto it = c.items.begin(); it != c.items.end(); ++it) {
      // Pinned images are not counted in used_bytes, so subtracting one here would upset the sum.
      // Failed items stay too, which keeps them from being decoded again.
      if (it->second.state != kReady || it->second.pinned) continue;
      if (victim == c.items.end() || it->second.last_use < victim->second.last_use) victim = it;
    }
    if (victim == c.items.end()) return;
    c.used_bytes -= victim->second.bytes;
    c.items.erase(victim);
  }
}

// Takes one key at a time from the queue and holds the lock except while reading and decoding, so
// draws are not blocked by a slow image. The cache must outlive this thread; stop_decode_thread
// joins it.
void decode_worker(void* arg) {
  DecodeCache& c = *static_cast<DecodeCache*>(arg);
  plat_thread_set_background();
  std::unique_lock<std::mutex> lock(c.mutex);
  for (;;) {
    c.wake.wait(lock, [&] { return c.stop || !c.queue.empty(); });
    // Stop wins over a filled queue: whatever still waits is dropped.
    if (c.stop) return;
    const uint64_t key = c.queue.front();
    c.queue.pop_front();
    auto it = c.items.find(key);
    if (it == c.items.end()) continue;
    it->second.state = kDecoding;
    // Path and budget are copied because neither the item nor the budget may be read once the lock
    // is released.
    const std::string path = it->second.path;
    const uint64_t budget = c.budget_bytes;
    lock.unlock();
    std::shared_ptr<const DecodedImage> image;
    // An exception leaving the thread function would end the process, so it becomes a null image
    // and the item is marked failed below.
    try {
      image = decode_file(path, budget);
    } catch (...) {
      image.reset();
    }
    lock.lock();
    // The map may have changed while unlocked, so the old iterator is not reused.
    it = c.items.find(key);
    if (it == c.items.end()) continue;
    const uint64_t size = image ? image->rgba.size() : 0;
    bool stored = false;
    // The budget may have been lowered during the decode; an image that no longer fits is refused
    // before others are evicted for it.
    if (image && c.budget_bytes >= size) {
      evict_decode_cache(c, size);
      // The eviction may have rehashed nothing but erased others; find again.
      it = c.items.find(key);
      if (it != c.items.end() && c.used_bytes + size <= c.budget_bytes) {
        it->second.image = std::move(image);
        it->second.bytes = size;
        it->second.last_use = ++c.use_clock;
        it->second.state = kReady;
        c.used_bytes += size;
        stored = true;
      }
    }
    // A failed state is lasting for on-demand requests: they answer -1 and do not queue the key
    // again.
    if (!stored && it != c.items.end()) it->second.state = kFailed;
    c.settled.notify_all();
  }
}

}  // namespace

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  // The same reader as the DuckStation layout's: a buffer of the file's
  // own size, never one of the whole 64 MiB limit.
  static_assert(kMaxFileBytes == kTextureImageMaxEncoded, "both layouts read images up to one limit");
  return duck_tex::read_image_file(path, out);
}

namespace {

size_t decode_budget(uint64_t max_rgba_bytes) {
  // The limit is applied before the cast, so a huge 64-bit budget is not cut to a small number
  // where size_t is narrower.
  return max_rgba_bytes < kTextureImageMaxRgba ? static_cast<size_t>(max_rgba_bytes) : kTextureImageMaxRgba;
}

// A picture of this layout: PNG or JPEG (the files carry ".png" names).
bool beetle_picture(const std::vector<uint8_t>& bytes) {
  psx::ImageKind kind;
  return psx::image_kind_of(bytes.data(), bytes.size(), &kind);
}

// The pixels of a decoded file, moved into an image the cache can share.
std::shared_ptr<DecodedImage> shared_image(DecodedTextureImage& decoded) {
  auto image = std::make_shared<DecodedImage>();
  // Swapping hands over the pixel buffer without a copy and leaves the decoded picture without its
  // pixels.
  image->rgba.swap(decoded.rgba);
  image->width = static_cast<uint32_t>(decoded.width);
  image->height = decoded.height;
  return image;
}

}  // namespace

// Returns null for an unreadable file, a picture of another kind, one over the byte limit or a
// failed decode; callers cannot tell these apart.
std::shared_ptr<const DecodedImage> decode_file(const std::string& path, uint64_t max_rgba_bytes) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes) || !beetle_picture(bytes)) return nullptr;
  // The decoder reads the header first: a small file may claim a huge
  // picture, and its size decides before any pixel is made.
  DecodedTextureImage decoded;
  std::string error;
  if (!texture_image_decode(bytes.data(), bytes.size(), decode_budget(max_rgba_bytes), decoded, error))
    return nullptr;
  try {
    return shared_image(decoded);
  } catch (...) {
    return nullptr;
  }
}

// The flag is set under the mutex so that a worker about to wait cannot miss it. The join happens
// after unlocking because the worker needs the mutex to wake and return. Taking the pointer out of
// the cache makes a second call join nothing.
void stop_decode_thread(DecodeCache& c) {
  PlatThread* worker = nullptr;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    c.stop = true;
    worker = c.worker;
    c.worker = nullptr;
  }
  c.wake.notify_all();
  if (worker) plat_thread_join(worker);
}

}  // namespace hd_tex

using namespace hd_tex;

// Returns 1 when the image is ready, 0 when it is waiting or should be asked for again, and -1
// when it cannot be had. It never waits for a decode.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_crc, uint32_t palette_crc) {
  if (!pack) return -1;
  const uint64_t key = entry_key(texture_crc, palette_crc);
  auto entry = pack->entries.find(key);
  if (entry == pack->entries.end() || entry->second.ambiguous) return -1;
  DecodeCache& c = pack->decode;
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.items.find(key);
  if (it != c.items.end()) {
    if (it->second.state == kReady) {
      // Asking counts as a use and moves the image away from eviction.
      it->second.last_use = ++c.use_clock;
      return 1;
    }
    return it->second.state == kFailed ? -1 : 0;
  }
  if (c.budget_bytes == 0) return -1;
  // No item is created when the queue is full, so a later request starts afresh.
  if (c.queue.size() >= kMaxQueued) return 0;
  try {
    DecodeItem item;
    item.path = entry->second.path;
    c.items.emplace(key, std::move(item));
    c.queue.push_back(key);
  } catch (...) {
    // An item left without a queue entry would answer 0 for ever, as no worker would reach it.
    c.items.erase(key);
    return -1;
  }
  // The thread starts with the first queued image. The lock is still held, so it cannot touch the
  // queue until this call returns.
  if (!c.worker_started) {
    c.worker_started = true;
    PlatThread* t = g_fail_thread_start.load() ? nullptr : plat_thread_create(decode_worker, &c, "hdtex-decode");
    if (!t) {
      // Nothing would ever decode the queue: fail what is queued and let a
      // later request try to start the thread again.
      c.worker_started = false;
      for (uint64_t k : c.queue) {
        auto q = c.items.find(k);
        if (q != c.items.end()) q->second.state = kFailed;
      }
      c.queue.clear();
      return -1;
    }
    c.worker = t;
  }
  c.wake.notify_one();
  return 0;
}

// Returns 1 with pixels, 0 while there are none yet and -1 on failure. It queues nothing itself,
// so hd_texture_pack_request_decode has to come first.
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_crc, uint32_t palette_crc,
                                    HdTexturePixels* out) {
  if (!out) return -1;
  *out = HdTexturePixels{};
  if (!pack) return -1;
  DecodeCache& c = pack->decode;
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.items.find(entry_key(texture_crc, palette_crc));
  if (it == c.items.end()) return 0;
  if (it->second.state == kFailed) return -1;
  if (it->second.state != kReady || !it->second.image) return 0;
  Holder* holder = new (std::nothrow) Holder;
  if (!holder) return -1;
  holder->image = it->second.image;
  it->second.last_use = ++c.use_clock;
  out->rgba = holder->image->rgba.data();
  out->width = holder->image->width;
  out->height = holder->image->height;
  out->stride = holder->image->width * 4;
  out->holder = holder;
  return 1;
}

void hd_texture_pixels_release(HdTexturePixels* pixels) {
  if (!pixels) return;
  delete static_cast<Holder*>(pixels->holder);
  *pixels = HdTexturePixels{};
}

// A smaller budget takes effect at once; pinned images stay whatever the value.
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes) {
  if (!pack) return;
  std::lock_guard<std::mutex> lock(pack->decode.mutex);
  pack->decode.budget_bytes = bytes;
  evict_decode_cache(pack->decode, 0);
}

void hd_texture_pack_fail_thread_start_for_test(int fail) { g_fail_thread_start.store(fail); }

int hd_texture_pack_wait_idle_for_test(HdTexturePack* pack, int timeout_ms) {
  if (!pack) return 0;
  DecodeCache& c = pack->decode;
  std::unique_lock<std::mutex> lock(c.mutex);
  // Both checks are needed: a key leaves the queue when its decode starts, and from then on only
  // the item's state shows the work. An idle cache answers 1 without waiting.
  return c.settled.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    if (!c.queue.empty()) return false;
    for (const auto& kv : c.items) {
      if (kv.second.state <= kDecoding) return false;
    }
    return true;
  }) ? 1 : 0;
}

// --- preload -------------------------------------------------------------------

int hd_texture_pack_preload(HdTexturePack* pack, uint64_t byte_cap, uint32_t workers, TexturePreloadStats* stats) {
  TexturePreloadStats rec{};
  if (stats) *stats = rec;
  if (!pack) return -1;
  DecodeCache& c = pack->decode;
  struct Candidate {
    uint64_t key;
    std::string path;
  };
  // Keys and paths are copied under the lock so that the workers can run without it.
  std::vector<Candidate> candidates;
  uint64_t pinned_bytes = 0, budget = 0;
  std::unique_lock<std::mutex> lock(c.mutex);
  try {
    budget = c.budget_bytes;
    for (const auto& kv : c.items) {
      if (kv.second.pinned) pinned_bytes += kv.second.bytes;
    }
    for (const auto& kv : pack->entries) {
      if (kv.second.ambiguous) continue;
      ++rec.total;
      auto it = c.items.find(kv.first);
      if (it != c.items.end() && it->second.pinned) {
        ++rec.preloaded;
        continue;
      }
      candidates.push_back({kv.first, kv.second.path});
    }
  } catch (...) {
    rec = TexturePreloadStats{};
    if (stats) *stats = rec;
    return -1;
  }
  // A cap below what is already pinned unpins nothing and ends the call; it also keeps the
  // subtraction below from wrapping.
  if (byte_cap < pinned_bytes) {
    rec.failed = rec.total - rec.preloaded;
    rec.bytes = pinned_bytes;
    if (stats) *stats = rec;
    return -1;
  }
  lock.unlock();
  const uint64_t limit = byte_cap - pinned_bytes;
  std::atomic<uint64_t> reserved{0};
  // One slot per candidate: 0 not run, 1 decoded, 2 failed, 3 over the cap. A job writes just its
  // own index, so no lock is needed.
  std::vector<uint8_t> status(candidates.size(), 0);
  std::vector<std::shared_ptr<const DecodedImage>> slots(candidates.size());
  const uint64_t errors = psx_texpreload::run(candidates.size(), workers, [&](uint64_t i) {
    // Marked failed first, so an early return or an exception needs no bookkeeping.
    status[i] = 2;
    std::vector<uint8_t> bytes;
    psx::ImageKind kind;
    uint32_t w = 0, h = 0;
    if (!read_file(candidates[i].path, bytes) || !psx::image_kind_of(bytes.data(), bytes.size(), &kind) ||
        !psx::image_read_size(kind, bytes.data(), bytes.size(), &w, &h))
      return;
    // No image larger than the on-demand budget is pinned.
    if (w > 8192 || h > 8192 || static_cast<uint64_t>(w) * h > budget / 4) return;
    const uint64_t d = static_cast<uint64_t>(w) * h * 4;
    // Bytes are reserved before decoding so that parallel workers cannot exceed the cap together.
    // With limit 100 and d 30, a seen of 70 still fits and 71 does not; subtracting d from the
    // limit avoids an overflowing sum.
    uint64_t seen = reserved.load();
    for (;;) {
      if (limit < d || limit - d < seen) {
        status[i] = 3;
        return;
      }
      // On failure the exchange reloads seen, so the cap is tested again with the current total.
      if (reserved.compare_exchange_weak(seen, seen + d)) break;
    }
    try {
      DecodedTextureImage decoded;
      std::string error;
      if (!texture_image_decode(bytes.data(), bytes.size(), decode_budget(budget), decoded, error)) {
        reserved.fetch_sub(d);
        return;
      }
      slots[i] = shared_image(decoded);
      // Set last, so a status of 1 guarantees a filled slot.
      status[i] = 1;
    } catch (...) {
      reserved.fetch_sub(d);
      throw;
    }
  });
  rec.worker_errors = static_cast<uint32_t>(errors);
  lock.lock();
  bool first_install = pinned_bytes == 0;
  try {
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (status[i] == 3) {
        ++rec.over_cap;
        continue;
      }
      if (status[i] != 1) continue;
      if (first_install && psx_texpreload::fault_mode() == 3) throw std::bad_alloc();
      first_install = false;
      auto it = c.items.find(candidates[i].key);
      if (it != c.items.end()) {
        DecodeItem& item = it->second;
        // A queued or decoding item is left alone because the decode thread will still write to
        // it.
        if (item.pinned || item.state == kQueued || item.state == kDecoding) continue;
        // The on-demand copy was counted in used_bytes. Its pinned successor is counted in
        // pinned_bytes instead, so preloaded images take nothing from the decode budget.
        if (item.state == kReady) c.used_bytes -= item.bytes;
      } else {
        it = c.items.emplace(candidates[i].key, DecodeItem{}).first;
      }
      DecodeItem& item = it->second;
      item.state = kReady;
      item.path = candidates[i].path;
      item.image = slots[i];
      item.bytes = slots[i]->rgba.size();
      item.last_use = ++c.use_clock;
      item.pinned = true;
      pinned_bytes += item.bytes;
      ++rec.preloaded;
    }
  } catch (...) {
    // Images installed before the exception stay pinned and counted; the rest become failed, so
    // with 10 entries and 4 preloaded, failed is 6.
    rec.over_cap = 0;
    rec.failed = rec.total - rec.preloaded;
    rec.worker_errors = 0;
    rec.bytes = pinned_bytes;
    if (stats) *stats = rec;
    return -1;
  }
  rec.failed = rec.total - rec.preloaded - rec.over_cap;
  rec.bytes = pinned_bytes;
  if (stats) *stats = rec;
  // A pack without usable entries has 0 of 0 preloaded and answers 1.
  return rec.preloaded == rec.total ? 1 : 0;
}
