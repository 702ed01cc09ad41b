// Device-register accesses as the debug server records them: every store in
// the device-write ring (stores to the GPU's GP1 port also in a ring of
// their own), loads that touch an armed read range in the device-read ring,
// the frame fingerprint's device hash, the one-frame access record, the RAM
// read watch and the byte watchpoints. The bus calls the hooks on every
// device-register access only while the server listens or a frame is armed
// (one flag test in the bus otherwise), and a load only when the gate this
// file points it at passes it (the read ranges' table while the server
// listens, every load while a frame is armed). The rings are allocated
// when the server starts.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "config/env_switches.h"
#include "core/latency.h"
#include "debug/debug_protocol.h"
#include "debug/trace_hooks.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "debug_trace_internal.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_irq.h"

// The capture freeze frame (0: the rings record on).
uint32_t g_capture_freeze_frame = 0;

namespace {

constexpr uint32_t kMmio = 262144;
constexpr uint32_t kGp1 = 524288;
constexpr uint32_t kGp1Port = 0x1F801814u;
constexpr int kRanges = 8;
constexpr int kWatchpoints = 8;

// One device access is a 16-byte record: what changes from one access to
// the next (the register, the value, the store PC, the width), and the slot
// of its context in the ring's context table. The context is what the CPU
// and the interrupt controller looked like (64 bytes, in three 16-byte
// blocks as the CPU record lays them out: a0..a3; sp, fp, ra and the
// pending PC; SR, CAUSE, EPC, PRId; then func, I_STAT, I_MASK and the
// frame). A context equal to the ring's newest is not stored again: a
// polling loop or a run of register writes from one routine costs 16 bytes
// an access, and the ring's pages are touched at that rate. A record's
// sequence number is its position in the ring (record n in slot n mod
// capacity), so the ring stores none. No formatting, no lock, no call.
struct AccessRecord {
  uint32_t addr, val, pc;
  uint32_t ctx_w;  // context slot in bits 0..23, width in bytes in 24..31
};
static_assert(sizeof(AccessRecord) == 16, "one 16-byte block");
struct AccessContext {
  uint32_t args[4];   // a0..a3
  uint32_t upper[4];  // sp, fp, ra, the pending PC
  uint32_t cop0[4];   // SR, CAUSE, EPC, PRId
  uint32_t func, i_stat, i_mask, frame;
};
static_assert(sizeof(AccessContext) == 64, "four 16-byte blocks");
static_assert(offsetof(CPUState, pc) == offsetof(CPUState, gpr) + 32 * sizeof(uint32_t),
              "the pending PC follows the registers, so sp, fp, ra and pc are one block");

// Stands in for the CPU record before the core has named one.
const CPUState kNoCpu{};

// One record as the readers see it.
struct Access {
  const AccessRecord* r;
  const AccessContext* c;
  uint32_t w() const { return r->ctx_w >> 24; }
};

// The context table has the ring's capacity: a held record's context is
// held too (at most one context is added per record, so fewer than
// capacity contexts are newer than the oldest held record's). The newest
// context is also kept beside the ring's books, aligned, so that an
// access compares with it without finding its slot (and with the lanes
// read straight from memory), and so is its slot. Before the first
// context is stored the newest is all zero and its slot the last one,
// which is zero too: an access whose context is all zero then refers to
// it rather than storing one (the same rows as storing it would give).
template <uint32_t Capacity>
struct Ring {
  static constexpr uint32_t capacity = Capacity;
  static constexpr uint32_t kMask = Capacity - 1;
  static_assert((Capacity & kMask) == 0 && Capacity <= (1u << 24), "a power of two; context slots fit 24 bits");
  AccessRecord* rec = nullptr;  // with ctx: both allocated or neither
  AccessContext* ctx = nullptr;
  uint64_t seq = 0;
  uint64_t ctx_seq = 0;      // contexts stored
  uint32_t ctx_slot = kMask;  // the newest context's slot: (ctx_seq - 1) mod capacity
  alignas(64) AccessContext newest{};
  bool ok() const { return rec != nullptr; }
  // The ring as it was allocated: nothing recorded.
  void reset() {
    seq = 0;
    ctx_seq = 0;
    ctx_slot = kMask;
    newest = AccessContext{};
  }
  // The CPU and interrupt state of this moment, compared with the newest
  // context as four 16-byte lanes; only when one differs is it stored, out
  // of line (the lanes are read again from where they are, unchanged
  // since).
  void put(uint32_t addr, uint32_t val, uint32_t bytes) {
    const CPUState* c = debug_cpu_ptr ? debug_cpu_ptr : &kNoCpu;
    const __m128i n3 = _mm_setr_epi32(static_cast<int>(g_debug_current_func_addr), static_cast<int>(g_psx_i_stat),
                                      static_cast<int>(g_psx_i_mask), static_cast<int>(s_frame_count));
    const __m128i* last = reinterpret_cast<const __m128i*>(&newest);
    const __m128i same =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&c->gpr[4])), last[0]),
                                    _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&c->gpr[PSX_R_SP])), last[1])),
                      _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&c->cop0[PSX_COP0_SR])), last[2]),
                                    _mm_cmpeq_epi32(n3, last[3])));
    if (__builtin_expect(_mm_movemask_epi8(same) != 0xFFFF, 0)) return put_with_context(c, n3, addr, val, bytes);
    add(addr, val, bytes);
  }
  [[gnu::noinline]] void put_with_context(const CPUState* c, __m128i n3, uint32_t addr, uint32_t val,
                                          uint32_t bytes) {
    const __m128i n0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c->gpr[4]));
    const __m128i n1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c->gpr[PSX_R_SP]));
    const __m128i n2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&c->cop0[PSX_COP0_SR]));
    __m128i* keep = reinterpret_cast<__m128i*>(&newest);
    _mm_store_si128(keep + 0, n0);
    _mm_store_si128(keep + 1, n1);
    _mm_store_si128(keep + 2, n2);
    _mm_store_si128(keep + 3, n3);
    ctx_slot = static_cast<uint32_t>(ctx_seq++) & kMask;
    __m128i* d = reinterpret_cast<__m128i*>(&ctx[ctx_slot]);
    _mm_storeu_si128(d + 0, n0);
    _mm_storeu_si128(d + 1, n1);
    _mm_storeu_si128(d + 2, n2);
    _mm_storeu_si128(d + 3, n3);
    add(addr, val, bytes);
  }
  // The record, with the newest context's slot.
  void add(uint32_t addr, uint32_t val, uint32_t bytes) {
    AccessRecord& e = rec[static_cast<uint32_t>(seq++) & kMask];
    e.addr = addr;
    e.val = val;
    e.pc = g_debug_last_store_pc;
    e.ctx_w = ctx_slot | bytes << 24;
  }
  // Record n while the ring still holds it.
  bool at(uint64_t n, Access* a) const {
    if (!ok() || n >= seq || seq - n > capacity) return false;
    a->r = &rec[n & kMask];
    a->c = &ctx[a->r->ctx_w & 0xFFFFFFu];
    return true;
  }
};

Ring<kMmio> s_mmio_trace;
Ring<kGp1> s_gp1_trace;
Ring<kMmio> s_mmio_rtrace;
PsxTraceRange s_rtrace_ranges[kRanges] = {{0x1F801800u, 0x1F801804u}, {0x1F801070u, 0x1F801078u}};
int s_rtrace_range_count = 2;
uint32_t s_rwatch_lo = 0, s_rwatch_hi = 0;

struct Watchpoint {
  uint32_t addr;
  uint8_t last;
  bool active;
};
Watchpoint s_watchpoints[kWatchpoints];

int s_mmio_on = 0;

// The hooks' short paths, taken while no movie plays, no frame's access
// record is armed and no capture freeze is set (stores: also while the
// server listens and the device-write ring exists); the full paths test
// every condition. debug_mmio_path_update keeps both current.
int s_read_short = 0;
int s_write_short = 0;

// The armed read ranges as a table over the bytes of the device window
// 0x1F801000-0x1F803FFF, so that a traced load asks one table byte instead
// of walking the ranges (the demo polls the CD-ROM and interrupt registers
// thousands of times a frame). A byte holds, for an access starting there,
// one flag per width the bus may name, as the hook receives it: bits 0, 1
// and 2 for 1, 2 and 4 bytes, bits 3, 4 and 5 for 8, 16 and 32 bits; a
// flag is set when an access of that width meets an armed range. Any other
// width, and ranges outside the window, are walked as before; the table is
// empty while the read ring is not allocated.
constexpr uint32_t kWindowBase = 0x1F801000u, kWindowBytes = 0x3000u;
constexpr uint64_t kTableWidthSet = 1ull << 1 | 1ull << 2 | 1ull << 4 | 1ull << 8 | 1ull << 16 | 1ull << 32;
uint8_t s_read_interest[kWindowBytes];
bool s_read_outside = false;  // some armed range reaches outside the window

// The bus reports widths in bits; the records keep bytes.
inline uint32_t bytes_of(int width) { return static_cast<uint32_t>(width >= 8 ? width / 8 : width); }

// Whether [start, start + bytes) meets an armed range, range by range.
bool meets_range(uint32_t start, uint32_t bytes) {
  const uint32_t end = start + bytes;
  for (int i = 0; i < s_rtrace_range_count; ++i)
    if (s_rtrace_ranges[i].lo < end && start < s_rtrace_ranges[i].hi) return true;
  return false;
}

void rebuild_read_interest() {
  std::memset(s_read_interest, 0, sizeof s_read_interest);
  s_read_outside = false;
  if (!s_mmio_rtrace.ok()) return;
  for (int i = 0; i < s_rtrace_range_count; ++i) {
    const PsxTraceRange& r = s_rtrace_ranges[i];
    if (r.lo < kWindowBase || r.hi > kWindowBase + kWindowBytes) s_read_outside = true;
    if (r.lo >= r.hi) continue;  // meets nothing
    // An access of n bytes meets [lo, hi) when it starts in [lo - n + 1, hi).
    for (uint32_t w = 1; w <= 32; w <<= 1) {
      const uint64_t n = bytes_of(static_cast<int>(w));
      const uint64_t first = std::max<uint64_t>(r.lo + 1 > n ? r.lo + 1 - n : 0, kWindowBase);
      const uint64_t end = std::min<uint64_t>(r.hi, kWindowBase + kWindowBytes);
      for (uint64_t a = first; a < end; ++a) s_read_interest[a - kWindowBase] |= static_cast<uint8_t>(w);
    }
  }
}

// Whether a load of the given width at start meets an armed read range.
// For a load inside the window of a width the table keeps, the table's
// flag is the answer (it was set from every range, also those reaching
// outside the window).
inline bool read_interesting(uint32_t start, int width) {
  const uint32_t off = start - kWindowBase, w = static_cast<uint32_t>(width);
  const bool table_width = w <= 32 && ((kTableWidthSet >> w) & 1u);
  if (table_width) {
    if (off < kWindowBytes) return (s_read_interest[off] & w) != 0;
    if (!s_read_outside) return false;
  }
  return meets_range(start, bytes_of(width));
}

uint32_t ra_now() {
  const CPUState* c = debug_cpu_ptr;
  return c ? c->gpr[PSX_R_RA] : 0;
}

void handle_watch(int id, const char* line) {
  uint32_t addr = 0;
  if (!debug_get_hex(line, "addr", &addr)) return debug_reply_error(id, "missing addr");
  for (int i = 0; i < kWatchpoints; ++i) {
    if (s_watchpoints[i].active) continue;
    // The byte is peeked: watching a device register does not disturb it.
    s_watchpoints[i] = {addr, debug_peek_byte(addr), true};
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, i, addr);
  }
  debug_reply_error(id, "all watchpoint slots full (max 8)");
}

void handle_unwatch(int id, const char* line) {
  uint32_t addr = 0;
  if (!debug_get_hex(line, "addr", &addr)) return debug_reply_error(id, "missing addr");
  for (Watchpoint& w : s_watchpoints)
    if (w.active && w.addr == addr) {
      w.active = false;
      return debug_reply_ok(id);
    }
  debug_reply_error(id, "watchpoint not found");
}

void handle_rtrace_arm(int id, const char* line) {
  if (s_rtrace_range_count >= kRanges) return debug_reply_error(id, "max ranges reached");
  uint32_t lo = 0, hi = 0;
  if (!debug_get_hex(line, "lo", &lo)) return debug_reply_error(id, "missing lo");
  if (!debug_get_hex(line, "hi", &hi)) return debug_reply_error(id, "missing hi");
  lo &= 0x1FFFFFFFu;
  hi &= 0x1FFFFFFFu;
  const int slot = s_rtrace_range_count++;
  s_rtrace_ranges[slot] = {lo, hi};
  rebuild_read_interest();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

void handle_rtrace_ranges(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_rtrace_range_count);
  for (int i = 0; i < s_rtrace_range_count; ++i) {
    if (i) debug_server_send_line(",");
    debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_rtrace_ranges[i].lo,
                          s_rtrace_ranges[i].hi);
  }
  debug_server_send_line("]}");
}

void handle_rtrace_stats(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%d}", id,
      static_cast<unsigned long long>(s_mmio_rtrace.seq), kMmio,
      static_cast<unsigned long long>(dbg_oldest(s_mmio_rtrace.seq, kMmio)),
      static_cast<unsigned long long>(dbg_newest(s_mmio_rtrace.seq)), s_rtrace_range_count);
}

// Zeroes what the ring holds (the rest was never touched: the last
// context slot is zero again, as the newest context's stand-in needs).
template <uint32_t C>
void clear(int id, Ring<C>& r) {
  if (r.ok()) {
    std::memset(r.rec, 0, sizeof(AccessRecord) * std::min<uint64_t>(r.seq, r.capacity));
    std::memset(r.ctx, 0, sizeof(AccessContext) * std::min<uint64_t>(r.ctx_seq, r.capacity));
  }
  r.reset();
  debug_reply_ok(id);
}

void add_record(DebugText& t, unsigned rows, uint64_t n, const Access& a) {
  const AccessRecord& r = *a.r;
  const AccessContext& e = *a.c;
  t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
        "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
        "\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"frame\":%u,"
        "\"w\":%u}",
        rows ? "," : "", static_cast<unsigned long long>(n), r.addr, r.val, e.func, r.pc, e.upper[3], e.upper[2],
        e.upper[0], e.args[0], e.args[1], e.args[2], e.args[3], e.cop0[0], e.cop0[2], e.i_stat, e.i_mask, e.frame,
        a.w());
}

template <uint32_t C>
void dump(int id, const char* line, const Ring<C>& r, const char* missing) {
  if (!r.ok()) return debug_reply_error(id, missing);
  uint32_t addr = 0;
  const bool by_addr = debug_get_hex(line, "addr", &addr);
  const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
  const int count = std::clamp(json_get_int(line, "count", 65536), 1, static_cast<int>(kMmio));
  const bool newest = json_get_int(line, "newest", 0) != 0;
  const uint32_t available = static_cast<uint32_t>(std::min<uint64_t>(r.seq, r.capacity));
  DebugText t(static_cast<size_t>(count) * 512 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
        static_cast<unsigned long long>(r.seq), available);
  unsigned rows = 0;
  for (uint32_t k = 0; k < available && rows < static_cast<unsigned>(count) && !t.full(); ++k) {
    const uint64_t n = newest ? r.seq - 1 - k : r.seq - available + k;
    Access e;
    if (!r.at(n, &e) || (by_addr && e.r->addr != addr) ||
        (frame_lo >= 0 && e.c->frame < static_cast<uint32_t>(frame_lo)) ||
        (frame_hi >= 0 && e.c->frame > static_cast<uint32_t>(frame_hi)))
      continue;
    add_record(t, rows, n, e);
    if (!t.full()) ++rows;
  }
  t.add("],\"emitted\":%u", rows);
  t.close("}");
  t.send();
}

// The GP1 trace, oldest first or newest first, filtered by frame.
void handle_gp1_dump(int id, const char* line) {
  const auto& r = s_gp1_trace;
  if (!r.ok()) return debug_reply_error(id, "gp1 trace not initialized");
  const int frame_lo = json_get_int(line, "frame_lo", 0), frame_hi = json_get_int(line, "frame_hi", 2147483647);
  const int n = std::clamp(json_get_int(line, "count", 4096), 1, static_cast<int>(kGp1));
  const bool newest = json_get_int(line, "newest", 0) != 0;
  const size_t budget = n < 262144 ? static_cast<size_t>(n) * 512 : 134217472u;
  DebugText t(n < 262144 ? static_cast<size_t>(n) * 512 + 256 : 128u << 20);
  if (!t.ok()) return debug_reply_error(id, "oom");
  const uint64_t total = r.seq, available = std::min<uint64_t>(total, kGp1);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
  unsigned emitted = 0;
  for (uint64_t k = 0; k < available && emitted < static_cast<unsigned>(n) && t.size() < budget; ++k) {
    const uint64_t seq = newest ? total - 1 - k : total - available + k;
    Access a;
    if (!r.at(seq, &a)) continue;
    const AccessContext* e = a.c;
    const int64_t f = static_cast<int32_t>(e->frame);
    if (f < frame_lo || f > frame_hi) continue;
    if (!t.add("%s{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
               "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\","
               "\"epc\":\"0x%08X\",\"frame\":%u}",
               emitted ? "," : "", static_cast<unsigned long long>(seq), a.r->val, e->func, a.r->pc, e->upper[3],
               e->upper[2], e->upper[0], e->args[0], e->args[1], e->cop0[0], e->cop0[2], e->frame))
      break;
    ++emitted;
  }
  t.add("],\"emitted\":%u", emitted);
  t.close("}");
  t.send();
}

void handle_mmio_dump(int id, const char* line) { dump(id, line, s_mmio_trace, "mmio trace not initialized"); }
void handle_rtrace_dump(int id, const char* line) { dump(id, line, s_mmio_rtrace, "rtrace not initialized"); }
void handle_mmio_clear(int id, const char*) { clear(id, s_mmio_trace); }
void handle_rtrace_clear(int id, const char*) { clear(id, s_mmio_rtrace); }

}  // namespace

extern const DebugCommand kDeviceTraceCommands[] = {
    {"watch", handle_watch},
    {"unwatch", handle_unwatch},
    {"mmio_dump", handle_mmio_dump},
    {"mmio_clear", handle_mmio_clear},
    {"rtrace_dump", handle_rtrace_dump},
    {"rtrace_clear", handle_rtrace_clear},
    {"rtrace_arm", handle_rtrace_arm},
    {"rtrace_ranges", handle_rtrace_ranges},
    {"rtrace_stats", handle_rtrace_stats},
    {"gp1_dump", handle_gp1_dump},
    {nullptr, nullptr},
};

// A ring's records and contexts, allocated once (both or neither).
template <uint32_t C>
void ring_alloc(Ring<C>& r, const char* name) {
  if (r.ok()) return;
  r.rec = static_cast<AccessRecord*>(dbg_ring_alloc(name, r.capacity, sizeof(AccessRecord)));
  r.ctx = static_cast<AccessContext*>(dbg_ring_alloc(name, r.capacity, sizeof(AccessContext)));
  if (!r.rec || !r.ctx) {
    std::free(r.rec);
    std::free(r.ctx);
    r.rec = nullptr;
    r.ctx = nullptr;
  }
}

void debug_mmio_trace_set(int on) {
  s_mmio_on = on;
  if (on) {
    ring_alloc(s_mmio_trace, "device writes");
    ring_alloc(s_gp1_trace, "GP1 writes");
    ring_alloc(s_mmio_rtrace, "device reads");
    rebuild_read_interest();
  }
  debug_mmio_path_update();
}

// The read-range table is the gate's own layout (a flag per width in
// bytes, bits 0..2, over the same window).
static_assert(kWindowBase == PSX_MMIO_GATE_BASE && kWindowBytes == PSX_MMIO_GATE_BYTES, "the gate's window");
void debug_mmio_path_update() {
  s_read_short = !g_dbg_fmv_quiet && g_dbg_rec_frame < 0 && g_capture_freeze_frame == 0;
  s_write_short = s_read_short && s_mmio_on && s_mmio_trace.ok();
  g_psx_mmio_read_gate = !g_debug_mmio_trace_armed                ? nullptr
                         : g_dbg_rec_frame >= 0 || !s_mmio_on ? psx_mmio_read_gate_all()
                                                              : s_read_interest;
}

// PSX_READ_WATCH "lo,hi" (automatic base): the RAM read watch window.
void debug_read_watch_boot() {
  const char* v = psx_env_value(PSX_ENV_READ_WATCH);
  if (!v || !*v) return;
  char text[64];
  std::strncpy(text, v, sizeof text - 1);
  text[sizeof text - 1] = '\0';
  char* comma = std::strchr(text, ',');
  if (!comma) return;
  *comma = '\0';
  const unsigned long lo = std::strtoul(text, nullptr, 0), hi = std::strtoul(comma + 1, nullptr, 0);
  s_rwatch_lo = static_cast<uint32_t>(lo);
  s_rwatch_hi = static_cast<uint32_t>(hi);
  g_ram_read_watch_active = s_rwatch_lo < s_rwatch_hi ? 1 : 0;
  psx_native_gates_changed();
}

namespace {

// A load of B bytes into the read ranges is recorded. Inside the device
// window the table byte is the whole test (it is empty while the read ring
// is missing); outside it the armed ranges are walked.
template <uint32_t B>
inline void trace_read(uint32_t address, uint32_t value) {
  const uint32_t start = address & 0x1FFFFFFFu, off = start - kWindowBase;
  if (off < kWindowBytes) {
    if (!(s_read_interest[off] & B)) return;
  } else if (!s_read_outside || !s_mmio_rtrace.ok() || !meets_range(start, B)) {
    return;
  }
  if (dbg_capture_open()) s_mmio_rtrace.put(address, value, B);
}

// Any other width the hook is given, through the ranges.
void trace_read_other(uint32_t address, uint32_t value, int width) {
  if (s_mmio_rtrace.ok() && read_interesting(address & 0x1FFFFFFFu, width) && dbg_capture_open())
    s_mmio_rtrace.put(address, value, bytes_of(width));
}

// A load while a frame's access record is armed.
template <uint32_t B>
[[gnu::noinline]] void trace_read_frame_armed(uint32_t address, uint32_t value) {
  if (dbg_rec_armed_now()) dbg_rec_append(3, address, value, g_debug_last_store_pc, ra_now());
  trace_read<B>(address, value);
}

template <uint32_t B>
[[gnu::noinline]] void read_full(uint32_t address, uint32_t value) {
  if (g_psx_render_pass_active | g_dbg_fmv_quiet) return;
  if (g_dbg_rec_frame >= 0) return trace_read_frame_armed<B>(address, value);
  trace_read<B>(address, value);
}

// On the short path a load inside the device window is recorded when the
// read ranges' table says so (the capture is open: no freeze is set).
template <uint32_t B>
void read_sized(uint32_t address, uint32_t value) {
  if (g_psx_render_pass_active) return;
  const uint32_t off = (address & 0x1FFFFFFFu) - kWindowBase;
  if (__builtin_expect(!s_read_short || off >= kWindowBytes, 0)) return read_full<B>(address, value);
  if (s_read_interest[off] & B) s_mmio_rtrace.put(address, value, B);
}

// A store's record in the device-write ring, and in the GP1 ring for the
// GP1 port.
inline void trace_write_rings(uint32_t address, uint32_t value, uint32_t bytes) {
  if (!s_mmio_trace.ok() || !dbg_capture_open()) return;
  if (address == kGp1Port && s_gp1_trace.ok()) s_gp1_trace.put(address, value, bytes);
  s_mmio_trace.put(address, value, bytes);
}

inline void hash_write(uint32_t address, uint32_t value) {
  g_dbg_fp.mmio = dbg_fnv(dbg_fnv(dbg_fnv(g_dbg_fp.mmio, address), value), g_debug_last_store_pc);
  ++g_dbg_fp.mc;
}

[[gnu::noinline]] void trace_write_full(uint32_t address, uint32_t value, uint32_t bytes) {
  if (g_psx_render_pass_active) return;
  if (g_dbg_fmv_quiet) {
    ++g_dbg_fp.qc;
    return;
  }
  if (s_mmio_on) hash_write(address, value);
  if (g_dbg_rec_frame >= 0 && dbg_rec_armed_now()) dbg_rec_append(2, address, value, g_debug_last_store_pc, ra_now());
  trace_write_rings(address, value, bytes);
}

inline void trace_write(uint32_t address, uint32_t value, uint32_t bytes) {
  if (g_psx_render_pass_active) return;
  if (__builtin_expect(!s_write_short, 0)) return trace_write_full(address, value, bytes);
  hash_write(address, value);
  if (address == kGp1Port && s_gp1_trace.ok()) s_gp1_trace.put(address, value, bytes);
  s_mmio_trace.put(address, value, bytes);
}

}  // namespace

extern "C" {

// The bus calls these only while the server listens or a frame's access
// record is armed (stores while g_debug_mmio_trace_armed is set, loads
// while the gate is), the sized ones for its own accesses; widths in the
// others are bits or bytes.
void debug_trace_mmio_write(uint32_t address, uint32_t value, int width) {
  trace_write(address, value, bytes_of(width));
}
void debug_trace_mmio_write8(uint32_t address, uint32_t value) { trace_write(address, value, 1); }
void debug_trace_mmio_write16(uint32_t address, uint32_t value) { trace_write(address, value, 2); }
void debug_trace_mmio_write32(uint32_t address, uint32_t value) { trace_write(address, value, 4); }

void debug_trace_mmio_read(uint32_t address, uint32_t value, int width) {
  switch (width) {
    case 1:
    case 8:
      return read_sized<1>(address, value);
    case 2:
    case 16:
      return read_sized<2>(address, value);
    case 4:
    case 32:
      return read_sized<4>(address, value);
  }
  if (g_psx_render_pass_active | g_dbg_fmv_quiet) return;
  if (dbg_rec_armed_now()) dbg_rec_append(3, address, value, g_debug_last_store_pc, ra_now());
  trace_read_other(address, value, width);
}
void debug_trace_mmio_read8(uint32_t address, uint32_t value) { read_sized<1>(address, value); }
void debug_trace_mmio_read16(uint32_t address, uint32_t value) { read_sized<2>(address, value); }
void debug_trace_mmio_read32(uint32_t address, uint32_t value) { read_sized<4>(address, value); }

void debug_trace_ram_read_watch(uint32_t ram_offset, uint32_t value) {
  if (ram_offset >= s_rwatch_lo && ram_offset < s_rwatch_hi && dbg_rec_armed_now())
    dbg_rec_append(4, ram_offset, value, 0, 0);
}

}  // extern "C"
