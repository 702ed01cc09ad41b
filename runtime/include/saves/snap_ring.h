// A fixed-capacity store of machine-state images keyed by a 32-bit frame
// tick. The ring holds opaque blobs, picks the slot a new image goes to,
// evicts the oldest when full and recycles image buffers, so a steady
// stream of captures allocates nothing. Emulation thread only.
//
// Images stay in memory for minutes, so each slot keeps a CRC-32C of its
// blob from the moment it entered the ring; an image whose bytes no longer
// match is never handed out (peek gives null, load fails), so a damaged
// image is refused like any other failed load instead of restoring a
// machine that never existed.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RbeSnapSlot {
  uint32_t used;
  uint32_t tick;
  void* blob;
  uint64_t size;
  uint64_t capacity;
  uint32_t digest;  // CRC-32C of the size bytes of blob
} RbeSnapSlot;

typedef struct RbeSnapRing {
  RbeSnapSlot* slots;
  uint32_t depth;      // 1..512
  uint32_t count;
  uint32_t next_free;
  RbeSnapSlot spare;   // never used: the buffer the next capture writes into
} RbeSnapRing;

typedef struct RbeSnapOps {
  void* user;
  int (*save)(void* user, uint32_t tick, void** blob_out, uint64_t* size_out);
  int (*load)(void* user, uint32_t tick, const void* blob, uint64_t size);
} RbeSnapOps;

// Writes one image into *buffer (growing it and *capacity as needed) and
// its byte count into *size_out; nonzero on success.
typedef int (*RbeSnapCaptureFn)(void* user, uint32_t tick, void** buffer, uint64_t* capacity, uint64_t* size_out);

RbeSnapRing* rbe_snap_ring_create(uint32_t depth);  // 0 -> 40, above 512 -> 512
void rbe_snap_ring_destroy(RbeSnapRing* ring);
void rbe_snap_ring_clear(RbeSnapRing* ring);
uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
int rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick);
// The blob belongs to the ring from then on, stored or not (a call refused
// for a null argument leaves it to the caller).
int rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, void* blob, uint64_t size);
// Null (size 0) when there is no image for the tick or its bytes changed
// since it was stored.
const void* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* size_out);
int rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapOps* ops);
int rbe_snap_ring_capture(RbeSnapRing* ring, uint32_t tick, RbeSnapCaptureFn capture, void* user);
int rbe_snap_ring_load(const RbeSnapRing* ring, uint32_t tick, const RbeSnapOps* ops);
int rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring);

// The capture adapter for state images: a raw image of the machine written
// straight into the ring's spare buffer.
int psx_capture_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum,
                          uint32_t entry_pc);

#ifdef __cplusplus
}
#endif
