// Dispatch histories: the ring of dispatch targets nothing could run (with
// a count per physical address) and the ring of BIOS calls with a count per
// table and number. The recent-dispatch ring has no writer in this build,
// so the debug floor does not offer it (the core answers 0). Rings keep a
// 64-bit count of records ever written; record n is in slot n modulo the
// capacity. The recorders never allocate.
#include "debug/dispatch_history.h"

#include "psx_debug.h"
#include "psx_irq.h"

namespace {

constexpr uint32_t kRing = 65536;
constexpr uint32_t kUnique = 1024;
constexpr uint32_t kCallUnique = 2048;

PsxUnknownDispatchRecord s_unknown_ring[kRing];
uint64_t s_unknown_seq = 0;
struct UnknownCount {
  uint32_t phys;  // 0 = empty
  uint64_t count;
};
UnknownCount s_unknown_unique[kUnique];
uint32_t s_unknown_unique_count = 0;

PsxBiosCallRecord s_bioscall_ring[kRing];
uint64_t s_bioscall_seq = 0;
struct CallCount {
  uint32_t table, index;
  uint64_t count;  // 0 = empty
};
CallCount s_bioscall_unique[kCallUnique];
uint32_t s_bioscall_unique_count = 0;

}  // namespace

extern "C" {

void dispatch_history_unknown_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
  PsxUnknownDispatchRecord& r = s_unknown_ring[s_unknown_seq & (kRing - 1)];
  r.seq = s_unknown_seq++;
  r.addr = addr;
  r.phys = phys;
  r.ra = ra;
  r.a0 = a0;
  r.a1 = a1;
  r.frame = static_cast<uint32_t>(s_frame_count);
  // Address 0 marks empty slots: it is counted where it lands but never
  // raises the number of distinct addresses.
  for (uint32_t i = 0, slot = (phys >> 2) & (kUnique - 1); i < kUnique; ++i, slot = (slot + 1) & (kUnique - 1)) {
    UnknownCount& u = s_unknown_unique[slot];
    if (u.phys == phys && (phys != 0 || u.count != 0)) {
      u.count++;
      return;
    }
    if (u.phys == 0 && u.count == 0) {
      u.phys = phys;
      u.count = 1;
      if (phys != 0) s_unknown_unique_count++;
      return;
    }
  }
}

uint64_t dispatch_history_unknown_count(void) { return s_unknown_seq; }
uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_seq; }
uint32_t psx_unknown_dispatch_unique_count(void) { return s_unknown_unique_count; }

PsxUnknownDispatchRecord* crash_trace_unknown_get(PsxUnknownDispatchRecord* out, uint64_t index) {
  if (!out) return nullptr;
  *out = s_unknown_ring[index & (kRing - 1)];
  return out;
}

uint64_t psx_unknown_dispatch_count_of(uint32_t phys) {
  for (uint32_t i = 0, slot = (phys >> 2) & (kUnique - 1); i < kUnique; ++i, slot = (slot + 1) & (kUnique - 1)) {
    if (s_unknown_unique[slot].phys == phys && s_unknown_unique[slot].count) return s_unknown_unique[slot].count;
    if (s_unknown_unique[slot].phys == 0 && s_unknown_unique[slot].count == 0) return 0;
  }
  return 0;
}

uint32_t psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                             uint32_t a3, uint32_t ra) {
  PsxBiosCallRecord& r = s_bioscall_ring[s_bioscall_seq & (kRing - 1)];
  r.seq = s_bioscall_seq++;
  r.table = table;
  r.index = index;
  r.func = func;
  r.a0 = a0;
  r.a1 = a1;
  r.a2 = a2;
  r.a3 = a3;
  r.ra = ra;
  r.current_func = g_debug_current_func_addr;
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.in_exc = psx_get_in_exception() != 0;
  uint32_t slot = ((index * 0x9E3779B1u) ^ (table >> 2)) & (kCallUnique - 1);
  for (uint32_t i = 0; i < kCallUnique; ++i, slot = (slot + 1) & (kCallUnique - 1)) {
    CallCount& c = s_bioscall_unique[slot];
    if (c.count && c.table == table && c.index == index) {
      c.count++;
      return slot;
    }
    if (c.count == 0) {
      c = {table, index, 1};
      s_bioscall_unique_count++;
      return slot;
    }
  }
  return (slot + kCallUnique - 1) & (kCallUnique - 1);
}

uint64_t psx_bioscall_seq_get(void) { return s_bioscall_seq; }
uint32_t psx_bioscall_unique_count(void) { return s_bioscall_unique_count; }

const PsxBiosCallRecord* psx_bioscall_get(uint64_t n) {
  if (n >= s_bioscall_seq || s_bioscall_seq - n > kRing) return nullptr;
  return &s_bioscall_ring[n & (kRing - 1)];
}

uint64_t psx_bioscall_count(uint32_t table, uint32_t index) {
  uint32_t slot = ((index * 0x9E3779B1u) ^ (table >> 2)) & (kCallUnique - 1);
  for (uint32_t i = 0; i < kCallUnique; ++i, slot = (slot + 1) & (kCallUnique - 1)) {
    const CallCount& c = s_bioscall_unique[slot];
    if (c.count == 0) return 0;
    if (c.table == table && c.index == index) return c.count;
  }
  return 0;
}

}  // extern "C"
