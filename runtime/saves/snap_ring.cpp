// The snapshot ring. All lookups are linear: the depth is at most 512.
// Capture swaps the spare buffer with the evicted slot's buffer instead of
// freeing and allocating, so once every slot was filled a capture reuses
// the buffer the oldest image occupied.
#include "saves/snap_ring.h"

#include <cstdlib>
#include <cstring>

#include "base/crc32c.h"
#include "saves/boot_state.h"

namespace {

constexpr uint32_t kDefaultDepth = 40;
constexpr uint32_t kMaxDepth = 512;

// free(nullptr) does nothing, so an empty slot may be passed too. The reset clears the pointer as
// well as used, so the same buffer cannot be freed a second time.
void free_slot(RbeSnapSlot& s) {
  std::free(s.blob);
  s = RbeSnapSlot{};
}

// Ticks are compared only in used slots, because an empty slot is zeroed and would otherwise match
// tick 0.
RbeSnapSlot* find(const RbeSnapRing* r, uint32_t tick) {
  for (uint32_t i = 0; i < r->depth; ++i)
    if (r->slots[i].used && r->slots[i].tick == tick) return &r->slots[i];
  return nullptr;
}

// The slot a new image for tick goes to; by_tick tells a replacement in
// place (count and next_free unchanged).
RbeSnapSlot* victim(RbeSnapRing* r, uint32_t tick, bool* by_tick) {
  *by_tick = false;
  if (r->depth == 0) return nullptr;
  // Looking for the tick first keeps at most one image per tick.
  if (RbeSnapSlot* s = find(r, tick)) {
    *by_tick = true;
    return s;
  }
  if (r->count < r->depth) {
    // Drops leave holes anywhere, so the walk starts at next_free and wraps. With depth 4,
    // next_free 3 and only slot 1 free, it tries 3, 0, then 1.
    for (uint32_t k = 0; k < r->depth; ++k) {
      const uint32_t i = (r->next_free + k) % r->depth;
      if (!r->slots[i].used) return &r->slots[i];
    }
    return nullptr;
  }
  // Full: the oldest tick; among equal ticks the highest index.
  RbeSnapSlot* best = nullptr;
  // Ticks may arrive out of order, so the oldest image is searched for and not taken from
  // next_free.
  for (uint32_t i = 0; i < r->depth; ++i)
    if (r->slots[i].used && (!best || r->slots[i].tick <= best->tick)) best = &r->slots[i];
  return best;
}

// The digest was computed when the image went in, so bytes changed since then make peek and load
// refuse the slot.
bool intact(const RbeSnapSlot& s) { return crc32c_compute(s.blob, static_cast<size_t>(s.size)) == s.digest; }

void note_taken(RbeSnapRing* r, RbeSnapSlot* s, bool was_free) {
  if (was_free) r->count++;
  // Wraps at the end: with depth 40, taking slot 39 sets next_free to 0.
  r->next_free = static_cast<uint32_t>((s - r->slots) + 1) % r->depth;
}

struct CaptureContext {
  CPUState* cpu;
  uint32_t bios_checksum, entry_pc;
};

// Adapts the generic capture callback to boot_state_capture_raw; the tick is not needed for the
// image and stays unnamed.
int capture(void* user, uint32_t, void** buffer, uint64_t* capacity, uint64_t* size_out) {
  const auto* c = static_cast<const CaptureContext*>(user);
  return boot_state_capture_raw(c->cpu, c->bios_checksum, c->entry_pc, buffer, capacity, size_out);
}

}  // namespace

extern "C" {

RbeSnapRing* rbe_snap_ring_create(uint32_t depth) {
  if (depth == 0) depth = kDefaultDepth;
  if (depth > kMaxDepth) depth = kMaxDepth;
  RbeSnapRing* r = static_cast<RbeSnapRing*>(std::calloc(1, sizeof(RbeSnapRing)));
  if (!r) return nullptr;
  // The zeroed array makes every slot start as unused with a null blob, which find and free_slot
  // rely on.
  r->slots = static_cast<RbeSnapSlot*>(std::calloc(depth, sizeof(RbeSnapSlot)));
  if (!r->slots) {
    std::free(r);
    return nullptr;
  }
  r->depth = depth;
  return r;
}

void rbe_snap_ring_destroy(RbeSnapRing* r) {
  if (!r) return;
  rbe_snap_ring_clear(r);
  std::free(r->slots);
  std::free(r);
}

void rbe_snap_ring_clear(RbeSnapRing* r) {
  if (!r) return;
  // Releases the images but keeps the slot array and depth, so the ring can be filled again.
  for (uint32_t i = 0; i < r->depth; ++i) free_slot(r->slots[i]);
  free_slot(r->spare);
  r->count = 0;
  r->next_free = 0;
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing* r) { return r ? r->depth : 0; }
uint32_t rbe_snap_ring_count(const RbeSnapRing* r) { return r ? r->count : 0; }
// Does not check the digest, so peek can still return null for a tick reported here.
int rbe_snap_ring_has(const RbeSnapRing* r, uint32_t tick) { return r && find(r, tick) ? 1 : 0; }

int rbe_snap_ring_store(RbeSnapRing* r, uint32_t tick, void* blob, uint64_t size) {
  if (!r || !blob || !size) return 0;
  bool by_tick;
  RbeSnapSlot* s = victim(r, tick, &by_tick);
  if (!s) {
    std::free(blob);
    return 0;
  }
  // Must be read before used is set, or count would never rise.
  const bool was_free = !s->used;
  std::free(s->blob);
  s->used = 1;
  s->tick = tick;
  s->blob = blob;
  s->size = s->capacity = size;
  s->digest = crc32c_compute(blob, static_cast<size_t>(size));
  if (!by_tick) note_taken(r, s, was_free);
  return 1;
}

// The ring keeps ownership: the pointer goes stale once this slot is replaced, evicted or dropped.
const void* rbe_snap_ring_peek(const RbeSnapRing* r, uint32_t tick, uint64_t* size_out) {
  const RbeSnapSlot* s = r ? find(r, tick) : nullptr;
  if (s && !intact(*s)) s = nullptr;
  if (size_out) *size_out = s ? s->size : 0;
  return s ? s->blob : nullptr;
}

int rbe_snap_ring_save(RbeSnapRing* r, uint32_t tick, const RbeSnapOps* ops) {
  if (!r || !ops || !ops->save) return 0;
  void* blob = nullptr;
  uint64_t size = 0;
  // The callback's blob must come from malloc or a relative, since the ring releases it with
  // std::free.
  if (!ops->save(ops->user, tick, &blob, &size)) return 0;
  if (!blob || !size) {
    std::free(blob);
    return 0;
  }
  return rbe_snap_ring_store(r, tick, blob, size);
}

int rbe_snap_ring_capture(RbeSnapRing* r, uint32_t tick, RbeSnapCaptureFn capture_fn, void* user) {
  if (!r || !capture_fn) return 0;
  uint64_t size = 0;
  // The callback receives the spare buffer by address and may fill or replace it; the first time
  // it is null with capacity 0. After a failure the buffer stays in spare for the next capture.
  if (!capture_fn(user, tick, &r->spare.blob, &r->spare.capacity, &size)) {
    r->spare.size = 0;
    if (!r->spare.blob) r->spare.capacity = 0;
    return 0;
  }
  if (!r->spare.blob || size == 0 || size > r->spare.capacity) {
    r->spare.size = 0;
    return 0;
  }
  bool by_tick;
  RbeSnapSlot* s = victim(r, tick, &by_tick);
  if (!s) return 0;
  const bool was_free = !s->used;
  void* old_blob = s->blob;
  const uint64_t old_capacity = s->capacity;
  s->used = 1;
  s->tick = tick;
  s->blob = r->spare.blob;
  s->capacity = r->spare.capacity;
  s->size = size;
  s->digest = crc32c_compute(s->blob, static_cast<size_t>(size));
  // With depth 2, ticks 1 to 3 each start from a null spare; storing 3 evicts 1, and the capture
  // of 4 is handed the buffer of 1.
  r->spare = RbeSnapSlot{};
  r->spare.blob = old_blob;
  r->spare.capacity = old_capacity;
  if (!by_tick) note_taken(r, s, was_free);
  return 1;
}

int rbe_snap_ring_load(const RbeSnapRing* r, uint32_t tick, const RbeSnapOps* ops) {
  if (!r || !ops || !ops->load) return 0;
  const RbeSnapSlot* s = find(r, tick);
  if (!s || !s->blob || !s->size || !intact(*s)) return 0;
  return ops->load(ops->user, tick, s->blob, s->size);
}

int rbe_snap_ring_drop_tick(RbeSnapRing* r, uint32_t tick) {
  RbeSnapSlot* s = r ? find(r, tick) : nullptr;
  if (!s) return 0;
  // next_free stays put; victim finds the hole because count is now below depth.
  free_slot(*s);
  if (r->count) r->count--;
  return 1;
}

uint32_t rbe_snap_ring_drop_after(RbeSnapRing* r, uint32_t tick) {
  if (!r) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < r->depth; ++i) {
    // Strictly later ticks go: with tick 100, the image of 100 stays and 101 is dropped.
    if (r->slots[i].used && r->slots[i].tick > tick) {
      free_slot(r->slots[i]);
      if (r->count) r->count--;
      ++n;
    }
  }
  return n;
}

uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* r) {
  // Tick 0 is a valid tick, so a flag and not t == 0 marks the first hit. An empty or null ring
  // also gives 0; count tells the two apart.
  bool any = false;
  uint32_t t = 0;
  for (uint32_t i = 0; r && i < r->depth; ++i)
    if (r->slots[i].used && (!any || r->slots[i].tick < t)) t = r->slots[i].tick, any = true;
  return t;
}

uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* r) {
  uint32_t t = 0;
  for (uint32_t i = 0; r && i < r->depth; ++i)
    if (r->slots[i].used && r->slots[i].tick > t) t = r->slots[i].tick;
  return t;
}

int psx_capture_ring_save(RbeSnapRing* r, uint32_t tick, CPUState* cpu, uint32_t bios_checksum,
                          uint32_t entry_pc) {
  CaptureContext c = {cpu, bios_checksum, entry_pc};
  // c may live on the stack because the callback runs before this call returns.
  return rbe_snap_ring_capture(r, tick, capture, &c);
}

}  // extern "C"
