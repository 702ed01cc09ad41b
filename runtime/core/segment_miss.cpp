// Segment-miss recorder: dispatches that found their code only under
// another segment (KUSEG, KSEG0, KSEG1) than the one it normally runs in.
// Such an address points at a jump table, function pointer or stack that
// holds an unusual form of the address; the debug server and the crash
// report read the ring of recent events and the table of distinct ones.
#include <cstring>

#include "psx_core_seams.h"

namespace {

constexpr uint32_t kRing = 4096;
constexpr uint32_t kUnique = 1024;
constexpr uint32_t kSegments[3] = {0x00000000u, 0x80000000u, 0xA0000000u};

struct Unique {
  uint32_t address;  // 0 = free
  uint32_t resolved;
  uint32_t kind;
  uint64_t count;
};

PsxSegmentMissRecord s_ring[kRing];
Unique s_unique[kUnique];
uint64_t s_seq = 0;
uint32_t s_unique_count = 0;
uint32_t s_last_resolved = 0;

// Orders slots by count (descending), then address (ascending).
bool before(const Unique& a, const Unique& b) {
  return a.count > b.count || (a.count == b.count && a.address < b.address);
}

}  // namespace

extern "C" {

void psx_segment_miss_record_kind(uint32_t requested, uint32_t resolved, uint32_t ra, uint32_t sp,
                                  uint32_t frame, uint32_t kind) {
  const uint64_t n = s_seq++;
  s_ring[n & (kRing - 1u)] = {n, requested, resolved, ra, sp, frame, kind};
  s_last_resolved = resolved;
  if (requested == 0) return;
  for (uint32_t i = requested >> 2, k = 0; k < kUnique; ++i, ++k) {
    Unique& u = s_unique[i & (kUnique - 1u)];
    if (u.address == requested) {
      u.count++;
      return;
    }
    if (u.address == 0) {
      u = {requested, resolved, kind, 1};
      s_unique_count++;
      return;
    }
  }
}

void psx_segment_miss_record(uint32_t requested, uint32_t resolved, uint32_t ra, uint32_t sp, uint32_t frame) {
  psx_segment_miss_record_kind(requested, resolved, ra, sp, frame, 0);
}

uint32_t psx_segment_miss_home(uint32_t address, int (*pred)(uint32_t)) {
  if (!pred) return 0;
  for (uint32_t base : kSegments) {
    const uint32_t c = (address & 0x1FFFFFFFu) | base;
    if (c != address && pred(c)) return c;
  }
  return 0;
}

uint32_t psx_segment_miss_note(uint32_t address, int (*pred)(uint32_t), uint32_t ra, uint32_t sp,
                               uint32_t frame) {
  if (!pred || pred(address)) return 0;
  const uint32_t home = psx_segment_miss_home(address, pred);
  if (home != 0) psx_segment_miss_record_kind(address, home, ra, sp, frame, 0);
  return home;
}

uint64_t psx_segment_miss_total(void) { return s_seq; }
uint32_t psx_segment_miss_unique(void) { return s_unique_count; }
uint64_t psx_segment_miss_count(void) { return s_seq; }
uint32_t psx_segment_miss_last_resolved(void) { return s_last_resolved; }

PsxSegmentMissRecord* psx_segment_miss_get(PsxSegmentMissRecord* out, uint32_t n) {
  if (out) *out = s_ring[n & (kRing - 1u)];
  return out;
}

const char* psx_segment_miss_kind_name(uint32_t kind) { return kind == 1 ? "bios" : "game"; }

uint32_t psx_segment_miss_summary(uint32_t* addresses, uint32_t* resolved, uint64_t* counts, uint32_t* kinds,
                                  uint32_t max) {
  uint32_t filled = 0;
  const Unique* prev = nullptr;
  while (filled < max) {
    const Unique* best = nullptr;
    for (const Unique& u : s_unique) {
      if (u.address == 0 || (prev && !before(*prev, u))) continue;
      if (!best || before(u, *best)) best = &u;
    }
    if (!best) break;
    if (addresses) addresses[filled] = best->address;
    if (resolved) resolved[filled] = best->resolved;
    if (counts) counts[filled] = best->count;
    if (kinds) kinds[filled] = best->kind;
    filled++;
    prev = best;
  }
  return filled;
}

// The build selects no idle-wait family: start-up keeps the choice from the
// environment or its default.
int psx_build_idle_wait_configure(void) { return -1; }

void psx_segment_miss_reset(void) {
  std::memset(s_ring, 0, sizeof s_ring);
  std::memset(s_unique, 0, sizeof s_unique);
  s_seq = 0;
  s_unique_count = 0;
  s_last_resolved = 0;
}

}  // extern "C"
