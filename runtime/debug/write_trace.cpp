// The store hook and the write rings.
//
// Every guest store into RAM or the scratchpad reaches
// debug_trace_write_check (while the bus's write check is armed) with its
// physical address, the old and the new value and its width. The hook
// feeds the frame fingerprint and the one-frame access record, appends the
// store to the all-writes ring, and looks one byte up in the write-interest
// map to decide whether any ranged ring (transitions, boot, the armed
// ranges) can want it; only then are the range lists scanned.
//
// The rings are allocated when the server starts (zero-filled and left to
// the system to commit as they fill), never freed, and kept across restarts
// of the server.
//
// The all-writes ring takes every store, so its record is kept to four
// words: a store's sequence number is its position in the ring, its width
// rides in the top bits of the (29-bit physical) address, and its frame
// comes from a side table with one row per frame that stored anything (the
// frame and the sequence number of its first store).
//
// The common store (no movie, no recorded frame, the interest map current,
// a page without a ranged ring's range or a card variable, the store's
// frame already in the side table, the fold not due) only appends its
// record. The bus, the direct-store check and generated code make that
// append themselves, through the core's store-ring descriptor
// (PsxStoreRing, psx_cpu.h), which holds the ring's sequence, its newest
// stores' frame, the limit below which a store may be appended and the
// page map; they call the hook for every other store. The hook's own short
// path makes the same append for the callers that always call it.
//
// The ring also feeds the frame fingerprint: a store's hashes are folded
// into the accumulators from its record, not on the store itself. The
// accumulators are read once a frame (debug_server_history_frame), so the
// fold runs there, over the frame's stores in one pass, and before the
// ring would overwrite a record not yet folded. Without the ring the hook
// hashes each store itself.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "config/env_switches.h"
#include "core/memory.h"
#include "core/latency.h"
#include "debug/crash_trace.h"
#include "debug/debug_protocol.h"
#include "debug/trace_hooks.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "debug_trace_internal.h"
#include "freeze_sections.h"
#include "psx_cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TAV_FOLD_WIDE 1
#endif

int g_dbg_fmv_quiet = 0;

namespace {

constexpr uint32_t kWtrace = 262144;
constexpr uint32_t kWtraceBoot = 262144;
constexpr uint32_t kWtraceAll = 4194304;
constexpr uint32_t kWtraceTrans = 1048576;
constexpr int kRangesMax = 64;
constexpr int kBootRangesMax = 9;  // the default and 8 from the environment
constexpr uint32_t kScratch = 0x1F800000u;

struct WriteRecord {
  uint64_t seq;
  uint32_t addr, old, nv, ra, func, pc, cpu_pc, sp;
  uint32_t v0, v1, a0, a1, a2, a3, t0, t1;
  uint32_t s0, s1, s2, s3, s4, s5;
  uint32_t frame;
  uint8_t w, dma_ch;
};

struct AllRecord {
  uint32_t addr_w, nv, pc, ra;  // addr_w: address in bits 0..28, width in 29..31
};
static_assert(sizeof(AllRecord) == 16 && alignof(AllRecord) == 4, "four words");
constexpr uint32_t kAddrBits = 0x1FFFFFFFu;
struct AllFrameRow {
  uint64_t seq;  // the frame's first store
  uint32_t frame;
};

struct TransRecord {
  uint64_t seq;
  uint32_t addr, old, nv, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
  uint8_t w;
};

WriteRecord* s_wtrace = nullptr;
uint64_t s_wtrace_seq = 0;
uint32_t s_wtrace_head = 0;
WriteRecord* s_wtrace_boot = nullptr;
uint64_t s_wtrace_boot_total = 0;
uint32_t s_wtrace_boot_count = 0;
AllRecord* s_wtrace_all = nullptr;
// The ring's sequence, its newest stores' frame and the short path's limit
// live in the core's store-ring descriptor, so that the bus and generated
// code append the common store themselves (debug_server_history_init
// installs the rest of it: the ring and its mask; the page map lives there
// too).
// The next store's number, and setting it (the descriptor's lap and next
// record follow).
uint64_t all_seq() { return psx_store_ring_seq(&g_psx_store_ring); }
void set_all_seq(uint64_t seq) { psx_store_ring_set_seq(&g_psx_store_ring, seq); }
// Rows for the ring's stores; the newest stores' frame counter.
AllFrameRow* s_wtrace_all_frames = nullptr;
uint64_t s_wtrace_all_frame_rows = 0;
constexpr uint64_t kNoFrame = ~0ull;
uint64_t s_wtrace_all_frame = 0;
// The ring's stores below s_fp_folded are in the fingerprint; the store
// numbered s_fp_fold_due would overwrite the oldest one that is not.
uint64_t s_fp_folded = 0;
uint64_t s_fp_fold_due = kWtraceAll;
void fp_fold_to(uint64_t end);
TransRecord* s_wtrace_trans = nullptr;
uint64_t s_wtrace_trans_seq = 0;
uint32_t s_wtrace_trans_head = 0;

PsxTraceRange s_wtrace_ranges[kRangesMax];
int s_wtrace_range_count = 0;
PsxTraceRange s_wtrace_boot_ranges[kBootRangesMax];
int s_wtrace_boot_range_count = 0;
PsxTraceRange s_wtrace_trans_ranges[kBootRangesMax];
int s_wtrace_trans_range_count = 0;
int s_wtrace_env_ranges = 0;
char s_wtrace_env_error[96];

// Kept in the core's store-ring descriptor, which the inline append reads.
uint8_t (&s_debug_write_interest)[2049] = g_psx_store_ring.pages;
static_assert(sizeof g_psx_store_ring.pages == 2049, "a byte per RAM page below 8 MiB and the scratchpad's");
// Finer than the page bytes, for RAM: one bit per 64-byte line that an
// armed range of any ranged ring meets. Most stores to a page with a range
// (the BIOS's variables share their pages with the default ranges) are
// away from it, and leave on this bit without walking the range lists.
constexpr uint32_t kLineShift = 6;
uint64_t s_write_lines[(0x800000u >> kLineShift) / 64];
uint8_t s_debug_write_interest_enabled = 0;
int s_debug_write_interest_dirty = 1;
// Besides the rings' bits, the page bytes mark the pages of the BIOS's card
// variables (0x72F0-0xE0EB), so that the common store tests one byte for
// both.
constexpr uint32_t kRingBits = 7u, kCardPage = 8u;
// Nonzero while a store must take the hook's whole sequence: a movie plays,
// a frame's accesses are recorded, the interest map is stale or the
// all-writes ring is missing (dbg_store_path_update).
uint32_t s_store_slow = 1;
// The hook's short path takes store number seq only while seq is below
// this: 0 while every store must take the whole sequence or the frame
// counter has moved past the ring's newest stores' frame (the frame's first
// store starts its row there), otherwise the number of the store that finds
// the fold due. One compare tests all three, and the inline appends'
// stop is set from it (psx_store_ring_set_limit). Whatever changes one of them
// sets the limit again: the frame counter's advance through
// debug_trace_frame_moved.
void set_fold_due(uint64_t due) {
  s_fp_fold_due = due;
  psx_store_ring_set_limit(&g_psx_store_ring, s_store_slow || s_frame_count != s_wtrace_all_frame ? 0 : due);
}

void mark_interest_dirty() {
  s_debug_write_interest_dirty = 1;
  dbg_store_path_update();
}
bool s_write_history_initialized = false;
int s_server_on = 0;

constexpr PsxTraceRange kDefaultRanges[] = {
    {0x79EB0, 0x79EC0},     {0x79DF0, 0x79E04},   {0xE044, 0xE054},     {0x66940, 0x66954},
    {0x1B6810, 0x1B6830},   {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},
    {0x7520, 0x7524},       {0x74A4, 0x74A8},     {0x75C0, 0x75C8},     {0x74B8, 0x74C0},
    {0x72F0, 0x72F4},       {0xB9D0, 0xB9F0},     {0x66BC0, 0x66BD0},   {0x97420, 0x97430},
    {0xB4E2C, 0xB4E40},     {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4},   {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60},   {0x7260, 0x7270},
};
static_assert(sizeof kDefaultRanges / sizeof kDefaultRanges[0] == 22, "the default write ranges");
constexpr PsxTraceRange kBootDefault = {0x97420, 0x97430};

bool in_ranges(const PsxTraceRange* r, int n, uint32_t a) {
  for (int i = 0; i < n; ++i)
    if (a >= r[i].lo && a < r[i].hi) return true;
  return false;
}

uint32_t store_pc() {
  return g_dma_exec_depth > 0 && g_dma_initiator_pc != 0 ? g_dma_initiator_pc : g_debug_last_store_pc;
}

// The frame of a held store of the all-writes ring: the last row that
// starts at or before it. Every held store's row is held (a row has at
// least one store, so at most a ring's worth of rows is newer).
uint32_t all_frame_of(uint64_t seq) {
  const AllFrameRow* rows = dbg_load(s_wtrace_all_frames);
  const uint64_t total = dbg_load(s_wtrace_all_frame_rows);
  if (!rows || total == 0) return 0;
  uint64_t lo = total > kWtraceAll ? total - kWtraceAll : 0, hi = total - 1;
  while (lo < hi) {  // the last row in [lo, hi] whose seq <= seq
    const uint64_t mid = lo + (hi - lo + 1) / 2;
    if (dbg_load(rows[mid & (kWtraceAll - 1)].seq) <= seq) lo = mid;
    else hi = mid - 1;
  }
  return dbg_load(rows[lo & (kWtraceAll - 1)].frame);
}

void fill_entry(WriteRecord& e, uint64_t seq, uint32_t addr, uint32_t old, uint32_t nv, uint8_t w) {
  const CPUState* c = debug_cpu();
  e.seq = seq;
  e.addr = addr;
  e.old = old;
  e.nv = nv;
  e.func = g_debug_current_func_addr;
  e.pc = store_pc();
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.w = w;
  e.dma_ch = g_dma_exec_depth > 0 ? static_cast<uint8_t>(g_dma_cur_ch) : 0xFF;
  if (!c) {
    e.ra = e.cpu_pc = e.sp = e.v0 = e.v1 = e.a0 = e.a1 = e.a2 = e.a3 = e.t0 = e.t1 = 0;
    e.s0 = e.s1 = e.s2 = e.s3 = e.s4 = e.s5 = 0;
    return;
  }
  e.ra = c->gpr[PSX_R_RA];
  e.cpu_pc = c->pc;
  e.sp = c->gpr[PSX_R_SP];
  e.v0 = c->gpr[2];
  e.v1 = c->gpr[3];
  e.a0 = c->gpr[4];
  e.a1 = c->gpr[5];
  e.a2 = c->gpr[6];
  e.a3 = c->gpr[7];
  e.t0 = c->gpr[8];
  e.t1 = c->gpr[9];
  e.s0 = c->gpr[16];
  e.s1 = c->gpr[17];
  e.s2 = c->gpr[18];
  e.s3 = c->gpr[19];
  e.s4 = c->gpr[20];
  e.s5 = c->gpr[21];
}

uint32_t peek_stack_word(uint32_t sp, uint32_t off) {
  if (!sp) return 0;
  uint32_t v = 0;
  return crash_peek_guest(sp + off, &v, 4) == 4 ? v : 0;
}

// ---- Commands ----

uint32_t hex_key(const char* line, const char* key, uint32_t def, bool* given = nullptr) {
  uint32_t v = def;
  const bool g = debug_get_hex(line, key, &v) != 0;
  if (given) *given = g;
  return g ? v & 0x1FFFFFFFu : def;
}

void handle_wtrace_range(int id, const char* line) {
  bool glo = false, ghi = false;
  const uint32_t lo = hex_key(line, "lo", 0, &glo), hi = hex_key(line, "hi", 0, &ghi);
  if (!glo) return debug_reply_error(id, "missing lo");
  if (!ghi) return debug_reply_error(id, "missing hi");
  s_wtrace_range_count = 0;
  if (lo != hi) s_wtrace_ranges[s_wtrace_range_count++] = {lo, hi};
  mark_interest_dirty();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void handle_wtrace_add(int id, const char* line) {
  bool glo = false, ghi = false;
  const uint32_t lo = hex_key(line, "lo", 0, &glo), hi = hex_key(line, "hi", 0, &ghi);
  if (!glo) return debug_reply_error(id, "missing lo");
  if (!ghi) return debug_reply_error(id, "missing hi");
  if (s_wtrace_range_count >= kRangesMax) return debug_reply_error(id, "all 64 write-trace range slots are in use");
  const int slot = s_wtrace_range_count++;
  s_wtrace_ranges[slot] = {lo, hi};
  mark_interest_dirty();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

void handle_wtrace_del(int id, const char* line) {
  const int slot = json_get_int(line, "slot", -1);
  if (slot < 0 || slot >= s_wtrace_range_count) return debug_reply_error(id, "invalid slot");
  std::memmove(&s_wtrace_ranges[slot], &s_wtrace_ranges[slot + 1],
               sizeof(PsxTraceRange) * static_cast<size_t>(s_wtrace_range_count - slot - 1));
  --s_wtrace_range_count;
  mark_interest_dirty();
  debug_reply_ok(id);
}

void handle_wtrace_disarm_all(int id, const char*) {
  s_wtrace_range_count = 0;
  mark_interest_dirty();
  debug_reply_ok(id);
}

void handle_wtrace_ranges(int id, const char*) {
  DebugText t(static_cast<size_t>(kRangesMax) * 64 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_wtrace_range_count);
  for (int i = 0; i < s_wtrace_range_count; ++i)
    t.add("%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, s_wtrace_ranges[i].lo,
          s_wtrace_ranges[i].hi);
  t.close("]}");
  t.send();
}

// Zeroes what the ring holds (never more than was written: the rest is
// still untouched zero pages).
template <typename R>
void clear_ring(R* ring, uint64_t total, uint64_t capacity) {
  if (ring) std::memset(ring, 0, sizeof(R) * (total < capacity ? total : capacity));
}

void handle_wtrace_reset(int id, const char*) {
  clear_ring(s_wtrace, s_wtrace_seq, kWtrace);
  s_wtrace_seq = 0;
  s_wtrace_head = 0;
  debug_reply_ok(id);
}

void handle_wtrace_boot_reset(int id, const char*) {
  clear_ring(s_wtrace_boot, s_wtrace_boot_count, kWtraceBoot);
  s_wtrace_boot_total = 0;
  s_wtrace_boot_count = 0;
  debug_reply_ok(id);
}

void handle_wtrace_all_reset(int id, const char*) {
  // The fingerprint keeps the stores the ring forgets.
  fp_fold_to(all_seq());
  clear_ring(s_wtrace_all, all_seq(), kWtraceAll);
  clear_ring(s_wtrace_all_frames, s_wtrace_all_frame_rows, kWtraceAll);
  set_all_seq(0);
  s_wtrace_all_frame_rows = 0;
  s_wtrace_all_frame = kNoFrame;
  s_fp_folded = 0;
  set_fold_due(kWtraceAll);
  debug_reply_ok(id);
}

void handle_wtrace_trans_reset(int id, const char*) {
  clear_ring(s_wtrace_trans, s_wtrace_trans_seq, kWtraceTrans);
  s_wtrace_trans_seq = 0;
  s_wtrace_trans_head = 0;
  debug_reply_ok(id);
}

void handle_wtrace_stats(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%d}",
      id, static_cast<unsigned long long>(s_wtrace_seq), kWtrace,
      static_cast<unsigned long long>(dbg_oldest(s_wtrace_seq, kWtrace)),
      static_cast<unsigned long long>(dbg_newest(s_wtrace_seq)), s_wtrace_range_count);
}

void handle_wtrace_all_stats(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu}",
                        id, static_cast<unsigned long long>(all_seq()), kWtraceAll,
                        static_cast<unsigned long long>(dbg_oldest(all_seq(), kWtraceAll)),
                        static_cast<unsigned long long>(dbg_newest(all_seq())));
}

void handle_wtrace_trans_stats(int id, const char*) {
  char err[200];
  json_escape_string(err, sizeof err, s_wtrace_env_error);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%d,"
      "\"env_ranges\":%d,\"env_error\":\"%s\"}",
      id, static_cast<unsigned long long>(s_wtrace_trans_seq), kWtraceTrans,
      static_cast<unsigned long long>(dbg_oldest(s_wtrace_trans_seq, kWtraceTrans)),
      static_cast<unsigned long long>(dbg_newest(s_wtrace_trans_seq)), s_wtrace_trans_range_count,
      s_wtrace_env_ranges, err);
}

void handle_wtrace_boot_stats(int id, const char*) {
  char err[200];
  json_escape_string(err, sizeof err, s_wtrace_env_error);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%u,\"newest_seq\":%llu,\"ranges\":%d,"
      "\"full\":%s,\"env_ranges\":%d,\"env_error\":\"%s\"}",
      id, static_cast<unsigned long long>(s_wtrace_boot_total), s_wtrace_boot_count, kWtraceBoot,
      static_cast<unsigned long long>(dbg_newest(s_wtrace_boot_total)), s_wtrace_boot_range_count,
      s_wtrace_boot_count >= kWtraceBoot ? "true" : "false", s_wtrace_env_ranges, err);
}

struct DumpKeys {
  uint32_t addr_lo, addr_hi;
  int count;
  bool newest;
};

DumpKeys dump_keys(const char* line, int max_count) {
  DumpKeys k;
  k.addr_lo = hex_key(line, "addr_lo", 0);
  k.addr_hi = 0xFFFFFFFFu;
  debug_get_hex(line, "addr_hi", &k.addr_hi);
  if (k.addr_hi != 0xFFFFFFFFu) k.addr_hi &= 0x1FFFFFFFu;
  k.count = json_get_int(line, "count", 256);
  if (k.count < 1) k.count = 1;
  if (k.count > max_count) k.count = max_count;
  k.newest = json_get_int(line, "newest", 0) != 0;
  return k;
}

// Visits the held records of a wrapping ring, oldest first or newest first,
// until the visitor has emitted count rows.
template <typename F>
void walk_ring(uint64_t total, uint64_t capacity, bool newest, F&& visit) {
  const uint64_t avail = total < capacity ? total : capacity;
  for (uint64_t k = 0; k < avail; ++k) {
    const uint64_t seq = newest ? total - 1 - k : total - avail + k;
    if (!visit(seq % capacity, seq)) return;
  }
}

void handle_wtrace_dump(int id, const char* line) {
  if (!s_wtrace) return debug_reply_error(id, "trace not initialized");
  const DumpKeys k = dump_keys(line, 2048);
  uint32_t pc_lo = 0, pc_hi = 0xFFFFFFFFu;
  const bool glo = debug_get_hex(line, "pc_lo", &pc_lo) != 0;
  const bool ghi = debug_get_hex(line, "pc_hi", &pc_hi) != 0;
  const bool pc_filter = glo || ghi;
  const uint32_t flo = glo ? pc_lo & 0x1FFFFFFFu : 0, fhi = ghi ? pc_hi & 0x1FFFFFFFu : 0x20000000u;
  const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
  DebugText t(static_cast<size_t>(k.count) * 700 + 512);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"entries\":[",
        id, static_cast<unsigned long long>(s_wtrace_seq),
        static_cast<uint32_t>(s_wtrace_seq < kWtrace ? s_wtrace_seq : kWtrace), glo ? pc_lo : 0, ghi ? pc_hi : 0xFFFFFFFFu);
  int n = 0;
  walk_ring(s_wtrace_seq, kWtrace, k.newest, [&](uint64_t slot, uint64_t) {
    const WriteRecord& e = s_wtrace[slot];
    if (e.addr < k.addr_lo || e.addr >= k.addr_hi) return true;
    if (pc_filter && !(e.pc != 0 && (e.pc & 0x1FFFFFFFu) >= flo && (e.pc & 0x1FFFFFFFu) < fhi)) return true;
    if (frame_lo >= 0 && e.frame < static_cast<uint32_t>(frame_lo)) return true;
    if (frame_hi >= 0 && e.frame > static_cast<uint32_t>(frame_hi)) return true;
    t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\","
          "\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
          "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\","
          "\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"frame\":%u,"
          "\"w\":%u,\"dma_ch\":%d}",
          n ? "," : "", static_cast<unsigned long long>(e.seq), e.addr, e.old, e.nv, e.ra, e.func, e.pc, e.cpu_pc, e.sp,
          e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.s0, e.s1, e.s2, e.s3, e.s4, e.s5, e.frame, e.w,
          e.dma_ch == 0xFF ? -1 : e.dma_ch);
    return ++n < k.count;
  });
  char tail[48];
  std::snprintf(tail, sizeof tail, "],\"emitted\":%d}", n);
  t.close(tail);
  t.send();
}

void handle_wtrace_boot_dump(int id, const char* line) {
  if (!s_wtrace_boot) return debug_reply_error(id, "boot trace not initialized");
  const DumpKeys k = dump_keys(line, 1024);
  DebugText t(static_cast<size_t>(k.count) * 520 + 512);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id,
        static_cast<unsigned long long>(s_wtrace_boot_total), s_wtrace_boot_count);
  int n = 0;
  for (uint32_t j = 0; j < s_wtrace_boot_count && n < k.count; ++j) {
    const WriteRecord& e = s_wtrace_boot[k.newest ? s_wtrace_boot_count - 1 - j : j];
    if (e.addr < k.addr_lo || e.addr >= k.addr_hi) continue;
    t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\","
          "\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
          "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
          n ? "," : "", static_cast<unsigned long long>(e.seq), e.addr, e.old, e.nv, e.ra, e.func, e.pc, e.cpu_pc, e.sp,
          e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.frame, e.w);
    ++n;
  }
  char tail[48];
  std::snprintf(tail, sizeof tail, "],\"emitted\":%d}", n);
  t.close(tail);
  t.send();
}

void handle_wtrace_all_dump(int id, const char* line) {
  if (!s_wtrace_all) return debug_reply_error(id, "wtrace_all not initialized");
  const DumpKeys k = dump_keys(line, 2048);
  DebugText t(static_cast<size_t>(k.count) * 160 + 512);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
        static_cast<unsigned long long>(all_seq()),
        static_cast<uint32_t>(all_seq() < kWtraceAll ? all_seq() : kWtraceAll));
  int n = 0;
  walk_ring(all_seq(), kWtraceAll, k.newest, [&](uint64_t slot, uint64_t seq) {
    const AllRecord& e = s_wtrace_all[slot];
    const uint32_t addr = e.addr_w & kAddrBits;
    if (addr < k.addr_lo || addr >= k.addr_hi) return true;
    t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"frame\":%u,"
          "\"w\":%u}",
          n ? "," : "", static_cast<unsigned long long>(seq), addr, e.nv, e.pc, e.ra, all_frame_of(seq), e.addr_w >> 29);
    return ++n < k.count;
  });
  char tail[48];
  std::snprintf(tail, sizeof tail, "],\"emitted\":%d}", n);
  t.close(tail);
  t.send();
}

void handle_wtrace_trans_dump(int id, const char* line) {
  if (!s_wtrace_trans) return debug_reply_error(id, "wtrace_trans not initialized");
  const DumpKeys k = dump_keys(line, 2048);
  const uint64_t total = s_wtrace_trans_seq, avail = total < kWtraceTrans ? total : kWtraceTrans;
  uint64_t start = total - avail;
  uint64_t seq_lo = 0;
  if (debug_get_u64(line, "seq_lo", &seq_lo)) start = seq_lo < total - avail ? total - avail : seq_lo > total ? total : seq_lo;
  DebugText t(static_cast<size_t>(k.count) * 420 + 512);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(avail));
  int n = 0;
  const uint64_t span = k.newest ? avail : total - start;
  for (uint64_t j = 0; j < span && n < k.count; ++j) {
    const uint64_t seq = k.newest ? total - 1 - j : start + j;
    const TransRecord& e = s_wtrace_trans[seq % kWtraceTrans];
    if (e.addr < k.addr_lo || e.addr >= k.addr_hi) continue;
    t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
          "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
          "\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
          n ? "," : "", static_cast<unsigned long long>(e.seq), e.addr, e.old, e.nv, e.pc, e.func, e.ra, e.sp, e.s0,
          e.s1, e.s2, e.s3, e.stk20, e.stk40, e.frame, e.w);
    ++n;
  }
  char tail[48];
  std::snprintf(tail, sizeof tail, "],\"emitted\":%d}", n);
  t.close(tail);
  t.send();
}

struct AddrSummary {
  uint32_t addr;
  uint32_t writes = 0;
  const WriteRecord* first = nullptr;
  const WriteRecord* last = nullptr;
  const WriteRecord* first_nonzero = nullptr;
  uint32_t nonzero = 0, min_new = 0xFFFFFFFFu, max_new = 0, or_new = 0;
  bool has_ff = false, has_ffff = false;
  uint32_t transitions[8];
  uint32_t kept = 0, transition_count = 0;
};

void handle_wtrace_boot_summary(int id, const char* line) {
  if (!s_wtrace_boot) return debug_reply_error(id, "boot trace not initialized");
  const DumpKeys k = dump_keys(line, 2048);
  int max_addrs = json_get_int(line, "max_addrs", 256);
  if (max_addrs < 1) max_addrs = 1;
  if (max_addrs > 1024) max_addrs = 1024;
  std::vector<AddrSummary> groups;
  std::unordered_map<uint32_t, size_t> index;
  groups.reserve(static_cast<size_t>(max_addrs));
  bool overflow = false;
  for (uint32_t j = 0; j < s_wtrace_boot_count; ++j) {
    const WriteRecord& e = s_wtrace_boot[j];
    if (e.addr < k.addr_lo || e.addr >= k.addr_hi) continue;
    auto it = index.find(e.addr);
    if (it == index.end()) {
      if (groups.size() >= static_cast<size_t>(max_addrs)) {
        overflow = true;
        continue;
      }
      it = index.emplace(e.addr, groups.size()).first;
      groups.emplace_back();
      groups.back().addr = e.addr;
    }
    AddrSummary& g = groups[it->second];
    if (!g.first) g.first = &e;
    if (g.transition_count == 0 || e.nv != g.last->nv) {
      if (g.kept < 8) g.transitions[g.kept++] = e.nv;
      ++g.transition_count;
    }
    g.last = &e;
    ++g.writes;
    if (e.nv) {
      if (!g.first_nonzero) g.first_nonzero = &e;
      ++g.nonzero;
    }
    if (e.nv < g.min_new) g.min_new = e.nv;
    if (e.nv > g.max_new) g.max_new = e.nv;
    g.or_new |= e.nv;
    if (e.nv == 0xFF) g.has_ff = true;
    if (e.nv == 0xFFFF) g.has_ffff = true;
  }
  DebugText t(groups.size() * 1100 + 512);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[", id,
        static_cast<unsigned long long>(s_wtrace_boot_total), s_wtrace_boot_count, static_cast<int>(groups.size()),
        overflow ? "true" : "false");
  for (size_t i = 0; i < groups.size(); ++i) {
    const AddrSummary& g = groups[i];
    t.add("%s{\"addr\":\"0x%08X\",\"writes\":%u,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\","
          "\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\","
          "\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%u,"
          "\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,\"min_new\":\"0x%08X\","
          "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
          i ? "," : "", g.addr, g.writes, static_cast<unsigned long long>(g.first->seq),
          static_cast<unsigned long long>(g.last->seq), g.first->nv, g.last->nv, g.first->pc, g.last->pc, g.first->ra,
          g.last->ra, g.first->func, g.last->func, g.first->frame, g.last->frame, g.first->w, g.last->w, g.nonzero,
          g.min_new, g.max_new, g.or_new, g.has_ff ? "true" : "false", g.has_ffff ? "true" : "false");
    if (g.first_nonzero)
      t.add(",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
            "\"first_nonzero_frame\":%u",
            static_cast<unsigned long long>(g.first_nonzero->seq), g.first_nonzero->nv, g.first_nonzero->pc,
            g.first_nonzero->frame);
    t.add(",\"transitions\":[");
    for (uint32_t j = 0; j < g.kept; ++j) t.add("%s\"0x%08X\"", j ? "," : "", g.transitions[j]);
    t.add("],\"transition_count\":%u}", g.transition_count);
  }
  t.close("]}");
  t.send();
}

inline void fingerprint_scratchpad(uint32_t addr, uint32_t nv, uint32_t pc) {
  g_dbg_fp.sp = dbg_fnv(dbg_fnv(dbg_fnv(g_dbg_fp.sp, addr), nv), pc);
  ++g_dbg_fp.sc;
}

inline void fingerprint_ram(uint32_t addr, uint32_t nv, uint32_t pc) {
  g_dbg_fp.wr = dbg_fnv(dbg_fnv(g_dbg_fp.wr, addr), nv);
  ++g_dbg_fp.wc;
  g_dbg_fp.pc = dbg_fnv(g_dbg_fp.pc, pc);
  g_dbg_fp.ws += dbg_splitmix(((static_cast<uint64_t>(addr) << 32) | nv) + 0x9E3779B97F4A7C15ull);
}

// The store hashes of a stretch of the ring, as the hook would have hashed
// them one by one: RAM and scratchpad stores only, classified by address as
// the hook classifies them (the RAM size is fixed once the machine is set
// up, before the game stores anything).
struct FoldSums {
  uint64_t wr, pc, ws, sp;
  uint64_t others;  // stores not to RAM; wc counts the rest
  uint64_t sc;
};

inline void fold_store(FoldSums& s, const AllRecord& r, uint32_t ram) {
  const uint32_t addr = r.addr_w & kAddrBits;
  if (__builtin_expect(addr < ram, 1)) {
    s.wr = dbg_fnv(dbg_fnv(s.wr, addr), r.nv);
    s.pc = dbg_fnv(s.pc, r.pc);
    s.ws += dbg_splitmix(((static_cast<uint64_t>(addr) << 32) | r.nv) + 0x9E3779B97F4A7C15ull);
  } else {
    ++s.others;
    if (addr - kScratch < 0x400u) {
      s.sp = dbg_fnv(dbg_fnv(dbg_fnv(s.sp, addr), r.nv), r.pc);
      ++s.sc;
    }
  }
}

void fold_stretch(FoldSums& s, const AllRecord* r, const AllRecord* stop, uint32_t ram) {
  for (; r != stop; ++r) fold_store(s, *r, ram);
}

#ifdef TAV_FOLD_WIDE
// A 64-bit product by a constant b, whose low half is in the low dword of
// every lane of b and whose halves are swapped in b_swapped: the low
// product of the low halves plus the two cross products (only their low 32
// bits reach the result) added into the upper dword.
[[gnu::target("avx2")]] inline __m256i mul64_by(__m256i a, __m256i b, __m256i b_swapped) {
  const __m256i lo = _mm256_mul_epu32(a, b);
  const __m256i cross = _mm256_mullo_epi32(a, b_swapped);  // a_lo * b_hi, a_hi * b_lo
  // Upper dword: the two cross products' sum (a 32-bit add, which carries
  // nothing into the lower dword); the lower dword is the low product's.
  const __m256i up = _mm256_add_epi32(lo, _mm256_add_epi64(cross, _mm256_slli_epi64(cross, 32)));
  return _mm256_blend_epi32(lo, up, 0xAA);
}

// The constants of the wide fold.
struct WideFold {
  __m256i below, key_bits, golden, m1, m1_swapped, m2, m2_swapped;
};

// Each record's key (address above, value below) of four records: the
// first two words swapped, then the keys side by side (their order does
// not matter to a sum): records 0, 2, 1, 3 (the unpack takes the low half
// of each 128-bit lane).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i keys_of(const WideFold& c, const AllRecord* g) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + 2));
  return _mm256_and_si256(
      _mm256_unpacklo_epi64(_mm256_shuffle_epi32(a, _MM_SHUFFLE(3, 2, 0, 1)), _mm256_shuffle_epi32(b, _MM_SHUFFLE(3, 2, 0, 1))),
      c.key_bits);
}

// All ones in the lanes whose key's address is in RAM: a key is below the
// RAM size shifted up exactly when its address is.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i in_ram(const WideFold& c, __m256i keys) {
  return _mm256_cmpgt_epi64(c.below, keys);
}

// Four stores all in RAM. The FNV chains take the addresses from the keys,
// where they are already cut from the widths.
[[gnu::target("avx2"), gnu::always_inline]] inline void fold_group(const WideFold& c, const AllRecord* g, __m256i keys,
                                                                   uint64_t& wr, uint64_t& pc, __m256i& sum) {
  alignas(32) uint32_t k[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(k), keys);
  static constexpr int kLane[4] = {0, 2, 1, 3};
  for (int i = 0; i < 4; ++i) {
    wr = dbg_fnv(dbg_fnv(wr, k[2 * kLane[i] + 1]), g[i].nv);
    pc = dbg_fnv(pc, g[i].pc);
  }
  __m256i z = _mm256_add_epi64(keys, c.golden);
  z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 30));
  z = mul64_by(z, c.m1, c.m1_swapped);
  z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 27));
  z = mul64_by(z, c.m2, c.m2_swapped);
  z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 31));
  sum = _mm256_add_epi64(sum, z);
}

// The same with the order-free sum ws taken four stores at a time: the
// FNV chains are serial, but the finaliser of four stores is one run of
// vector steps (the fold's dearest part). Eight stores a step with one
// test of the eight, then a last four; a step with a store outside RAM is
// hashed store by store.
[[gnu::target("avx2")]] void fold_stretch_wide(FoldSums& s, const AllRecord* r, const AllRecord* stop, uint32_t ram) {
  const WideFold c{_mm256_set1_epi64x(static_cast<int64_t>(static_cast<uint64_t>(ram) << 32)),
                   _mm256_set1_epi64x(static_cast<int64_t>((static_cast<uint64_t>(kAddrBits) << 32) | 0xFFFFFFFFu)),
                   _mm256_set1_epi64x(static_cast<int64_t>(0x9E3779B97F4A7C15ull)),
                   _mm256_set1_epi64x(static_cast<int64_t>(0xBF58476D1CE4E5B9ull)),
                   _mm256_set1_epi64x(static_cast<int64_t>(0x1CE4E5B9BF58476Dull)),
                   _mm256_set1_epi64x(static_cast<int64_t>(0x94D049BB133111EBull)),
                   _mm256_set1_epi64x(static_cast<int64_t>(0x133111EB94D049BBull))};
  __m256i sum = _mm256_setzero_si256();
  uint64_t wr = s.wr, pc = s.pc;
  const auto fold_mixed = [&](const AllRecord* g, const AllRecord* end) {
    s.wr = wr;
    s.pc = pc;
    fold_stretch(s, g, end, ram);
    wr = s.wr;
    pc = s.pc;
  };
  const AllRecord* const pairs_end = r + ((stop - r) & ~static_cast<std::ptrdiff_t>(7));
  for (; r != pairs_end; r += 8) {
    const __m256i k0 = keys_of(c, r), k1 = keys_of(c, r + 4);
    const __m256i both = _mm256_and_si256(in_ram(c, k0), in_ram(c, k1));
    if (__builtin_expect(_mm256_movemask_pd(_mm256_castsi256_pd(both)) != 0xF, 0)) {
      fold_mixed(r, r + 8);
      continue;
    }
    fold_group(c, r, k0, wr, pc, sum);
    fold_group(c, r + 4, k1, wr, pc, sum);
  }
  if (stop - r >= 4) {
    const __m256i k0 = keys_of(c, r);
    if (_mm256_movemask_pd(_mm256_castsi256_pd(in_ram(c, k0))) == 0xF) fold_group(c, r, k0, wr, pc, sum);
    else fold_mixed(r, r + 4);
    r += 4;
  }
  alignas(32) uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
  s.wr = wr;
  s.pc = pc;
  s.ws += lanes[0] + lanes[1] + lanes[2] + lanes[3];
  fold_stretch(s, r, stop, ram);
}

#endif

void fold_run(FoldSums& s, const AllRecord* r, const AllRecord* stop, uint32_t ram) {
#ifdef TAV_FOLD_WIDE
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return fold_stretch_wide(s, r, stop, ram);
#endif
  fold_stretch(s, r, stop, ram);
}

// Folds the ring's stores [s_fp_folded, end) into the fingerprint.
void fp_fold_to(uint64_t end) {
  if (const AllRecord* ring = s_wtrace_all) {
    FoldSums s{g_dbg_fp.wr, g_dbg_fp.pc, g_dbg_fp.ws, g_dbg_fp.sp, 0, 0};
    const uint32_t ram = g_psx_ram_size;
    // The held stores in at most two runs of the ring (before and after
    // its end).
    for (uint64_t q = s_fp_folded; q < end;) {
      const uint64_t slot = q & (kWtraceAll - 1), run = std::min(end - q, kWtraceAll - slot);
      fold_run(s, ring + slot, ring + slot + run, ram);
      q += run;
    }
    g_dbg_fp.wr = s.wr;
    g_dbg_fp.pc = s.pc;
    g_dbg_fp.wc += end - s_fp_folded - s.others;
    g_dbg_fp.ws = s.ws;
    g_dbg_fp.sp = s.sp;
    g_dbg_fp.sc += s.sc;
  }
  s_fp_folded = end;
  set_fold_due(end + kWtraceAll);
}

// The ring's record of store seq.
inline void put_all(uint64_t seq, uint32_t addr, uint32_t nv, uint32_t pc, uint32_t ra, int width) {
  AllRecord& r = s_wtrace_all[seq & (kWtraceAll - 1)];
  r.addr_w = (addr & kAddrBits) | static_cast<uint32_t>(width) << 29;
  r.nv = nv;
  r.pc = pc;
  r.ra = ra;
}

// Whether the next store takes the ring's turn: it would overwrite the
// oldest record not yet in the fingerprint, or it is the frame's first.
inline bool all_turn_due(uint64_t seq) { return seq == s_fp_fold_due || s_frame_count != s_wtrace_all_frame; }

// Appends to the all-writes ring, which is there.
inline void append_all_held(uint32_t addr, uint32_t nv, uint32_t pc, uint32_t ra, int width) {
  const uint64_t seq = all_seq();
  if (__builtin_expect(all_turn_due(seq), 0)) {
    if (seq == s_fp_fold_due) fp_fold_to(seq);
    if (s_frame_count != s_wtrace_all_frame) {
      s_wtrace_all_frame = s_frame_count;
      AllFrameRow& row = s_wtrace_all_frames[s_wtrace_all_frame_rows & (kWtraceAll - 1)];
      row.seq = seq;
      row.frame = static_cast<uint32_t>(s_frame_count);
      ++s_wtrace_all_frame_rows;
      set_fold_due(s_fp_fold_due);  // the frame's later stores append where they are
    }
  }
  set_all_seq(seq + 1);
  put_all(seq, addr, nv, pc, ra, width);
}

// A store the fold cannot classify from its record (an address above 29
// bits, which the record cuts): held, but left out of the fold. Such an
// address is neither RAM nor the scratchpad, so the fingerprint never
// takes it.
[[gnu::noinline]] void append_all_unfolded(uint32_t addr, uint32_t nv, uint32_t pc, uint32_t ra, int width) {
  fp_fold_to(all_seq());
  append_all_held(addr, nv, pc, ra, width);
  s_fp_folded = all_seq();
  set_fold_due(s_fp_folded + kWtraceAll);
}

// The ring's append for a store outside RAM (the scratchpad or any other
// address).
inline void append_all_other(uint32_t addr, uint32_t nv, uint32_t pc, uint32_t ra, int width) {
  if (__builtin_expect(addr > kAddrBits, 0)) append_all_unfolded(addr, nv, pc, ra, width);
  else append_all_held(addr, nv, pc, ra, width);
}

// The interest byte of an address: its RAM page's below 8 MiB, the
// scratchpad's, or the enabled word for any other address.
inline uint32_t interest_of(uint32_t addr) {
  return addr < 0x800000u ? s_debug_write_interest[addr >> 12]
         : addr - kScratch < 0x400u ? s_debug_write_interest[2048]
                                    : s_debug_write_interest_enabled;
}

// The ranged rings of an interest byte that can want a store: none for a
// RAM store away from every armed range's lines, and not the transitions
// ring for a store that keeps the value.
inline uint32_t ring_bits(uint32_t addr, uint32_t old, uint32_t nv, uint32_t bits) {
  bits &= kRingBits;
  if (old == nv) bits &= ~1u;
  if (bits && addr < 0x800000u && !(s_write_lines[addr >> kLineShift >> 6] >> (addr >> kLineShift & 63) & 1)) bits = 0;
  return bits;
}

// A store to a page with a card variable or a ranged ring's range.
[[gnu::noinline]] void write_check_interest(uint32_t addr, uint32_t old, uint32_t nv, int width, uint32_t bits) {
  if ((bits & kCardPage) && addr - 0x72F0u < 0x6DFCu) debug_card_trace_note(addr, old, nv, width);
  bits = ring_bits(addr, old, nv, bits);
  if (bits) debug_trace_write_optional(addr, old, nv, width, bits);
}

// The hook's whole sequence.
[[gnu::noinline]] void write_check_whole(uint32_t addr, uint32_t old, uint32_t nv, int width) {
  const bool spad = addr - kScratch < 0x400u;
  const bool ram = addr < g_psx_ram_size;
  // The BIOS's card variables lie between 0x72F0 and 0xE0EB.
  if (addr - 0x72F0u < 0x6DFCu) debug_card_trace_note(addr, old, nv, width);
  if (g_dbg_fmv_quiet) {
    if (ram || spad) ++g_dbg_fp.qc;
    return;
  }
  const uint32_t pc = g_debug_last_store_pc;
  const CPUState* cpu = debug_cpu_ptr;
  const uint32_t ra = cpu ? cpu->gpr[PSX_R_RA] : 0;
  if ((ram || spad) && dbg_rec_armed_now()) dbg_rec_append(spad ? 1 : 0, addr, nv, pc, ra);
  if (s_wtrace_all) {
    // The fingerprint takes the store from its record.
    if (ram) append_all_held(addr, nv, pc, ra, width);
    else append_all_other(addr, nv, pc, ra, width);
  } else if (spad) {
    fingerprint_scratchpad(addr, nv, pc);
  } else if (ram) {
    fingerprint_ram(addr, nv, pc);
  }
  if (s_debug_write_interest_dirty) debug_server_write_interest_rebuild();
  const uint32_t bits = ring_bits(addr, old, nv, interest_of(addr));
  if (bits) debug_trace_write_optional(addr, old, nv, width, bits);
}

// The short path's store outside RAM.
[[gnu::noinline]] void write_check_turn(uint32_t addr, uint32_t old, uint32_t nv, int width) {
  const CPUState* cpu = debug_cpu_ptr;
  const uint32_t pc = g_debug_last_store_pc, ra = cpu ? cpu->gpr[PSX_R_RA] : 0;
  const uint32_t bits = interest_of(addr);
  if (addr < g_psx_ram_size) append_all_held(addr, nv, pc, ra, width);
  else append_all_other(addr, nv, pc, ra, width);
  if (bits) write_check_interest(addr, old, nv, width, bits);
}

// The hook's long path; while a movie plays, a store away from the card
// variables only counts, without a call.
[[gnu::noinline]] void write_check_full(uint32_t addr, uint32_t old, uint32_t nv, int width) {
  if (g_dbg_fmv_quiet && addr - 0x72F0u >= 0x6DFCu) {
    if (addr < g_psx_ram_size || addr - kScratch < 0x400u) ++g_dbg_fp.qc;
    return;
  }
  write_check_whole(addr, old, nv, width);
}

}  // namespace

void dbg_fp_fold() {
  fp_fold_to(all_seq());
  // The movie's stores the core counted for the hook.
  g_dbg_fp.qc += g_psx_store_ring.quiet_stores;
  g_psx_store_ring.quiet_stores = 0;
}

void debug_trace_frame_moved(void) { set_fold_due(s_fp_fold_due); }

void dbg_store_path_update() {
  g_psx_store_ring.quiet = g_dbg_fmv_quiet != 0 ? 1u : 0u;
  s_store_slow = static_cast<uint32_t>(g_dbg_fmv_quiet != 0) | static_cast<uint32_t>(g_dbg_rec_frame >= 0) |
                 static_cast<uint32_t>(s_debug_write_interest_dirty != 0) | static_cast<uint32_t>(s_wtrace_all == nullptr);
  set_fold_due(s_fp_fold_due);
}

void* dbg_ring_alloc(const char* name, uint64_t records, uint64_t record_size) {
  void* p = std::calloc(records, record_size);
  if (!p) {
    std::fprintf(stderr, "tavrun: debug ring %s (%llu records) could not be allocated; it stays off\n", name,
                 static_cast<unsigned long long>(records));
    std::fflush(stderr);
  }
  return p;
}

extern const DebugCommand kWriteTraceCommands[] = {
    {"wtrace_arm", handle_wtrace_add},
    {"wtrace_disarm", handle_wtrace_del},
    {"wtrace_disarm_all", handle_wtrace_disarm_all},
    {"wtrace_reset", handle_wtrace_reset},
    {"wtrace_ranges", handle_wtrace_ranges},
    {"wtrace_dump", handle_wtrace_dump},
    {"wtrace_stats", handle_wtrace_stats},
    {"wtrace_boot_dump", handle_wtrace_boot_dump},
    {"wtrace_boot_summary", handle_wtrace_boot_summary},
    {"wtrace_boot_stats", handle_wtrace_boot_stats},
    {"wtrace_boot_reset", handle_wtrace_boot_reset},
    {"wtrace_all_dump", handle_wtrace_all_dump},
    {"wtrace_all_stats", handle_wtrace_all_stats},
    {"wtrace_all_reset", handle_wtrace_all_reset},
    {"wtrace_trans_dump", handle_wtrace_trans_dump},
    {"wtrace_trans_stats", handle_wtrace_trans_stats},
    {"wtrace_trans_reset", handle_wtrace_trans_reset},
    {"wtrace_range", handle_wtrace_range},
    {"wtrace_add", handle_wtrace_add},
    {"wtrace_del", handle_wtrace_del},
    {"wtrace_clear", handle_wtrace_reset},
    {nullptr, nullptr},
};

extern "C" {

void debug_trace_write_check(uint32_t addr, uint32_t old, uint32_t nv, int width) {
  if (g_psx_render_pass_active) return;
  // The common store (no movie, no recorded frame, the interest map
  // current, the ring there; a RAM store that neither starts a frame nor
  // finds the fold due) on a path without calls and without saved
  // registers: one ring append (the fingerprint takes the store from it)
  // and one interest byte. Everything else leaves by a tail call.
  // (A store that starts a frame, finds the fold due or starts the ring's
  // next lap finds the appends' stop reached and takes the whole sequence.)
  PsxStoreRing& ring = g_psx_store_ring;
  uint32_t(*const next)[4] = ring.next;
  if (__builtin_expect(next >= ring.stop, 0)) return write_check_full(addr, old, nv, width);
  if (__builtin_expect(addr >= g_psx_ram_size, 0)) return write_check_turn(addr, old, nv, width);
  ring.next = next + 1;
  // Four words as they come: a RAM offset (below 8 MiB) leaves the width's
  // bits free without a mask.
  AllRecord& r = *reinterpret_cast<AllRecord*>(next);
  r.addr_w = addr | static_cast<uint32_t>(width) << 29;
  r.nv = nv;
  r.pc = g_debug_last_store_pc;
  const CPUState* cpu = debug_cpu_ptr;
  r.ra = cpu ? cpu->gpr[PSX_R_RA] : 0;
  const uint32_t bits = s_debug_write_interest[addr >> 12];  // RAM is at most 8 MiB: every offset has its page byte
  if (__builtin_expect(bits != 0, 0)) return write_check_interest(addr, old, nv, width, bits);
}

void debug_trace_write_optional(uint32_t addr, uint32_t old, uint32_t nv, int width, uint32_t interest) {
  if ((interest & 1u) && s_wtrace_trans && old != nv && in_ranges(s_wtrace_trans_ranges, s_wtrace_trans_range_count, addr)) {
    TransRecord& e = s_wtrace_trans[s_wtrace_trans_head];
    const CPUState* c = debug_cpu();
    e.seq = s_wtrace_trans_seq++;
    e.addr = addr;
    e.old = old;
    e.nv = nv;
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ra = c ? c->gpr[PSX_R_RA] : 0;
    e.sp = c ? c->gpr[PSX_R_SP] : 0;
    e.s0 = c ? c->gpr[16] : 0;
    e.s1 = c ? c->gpr[17] : 0;
    e.s2 = c ? c->gpr[18] : 0;
    e.s3 = c ? c->gpr[19] : 0;
    e.stk20 = c ? peek_stack_word(e.sp, 20) : 0;
    e.stk40 = c ? peek_stack_word(e.sp, 40) : 0;
    e.frame = static_cast<uint32_t>(s_frame_count);
    e.w = static_cast<uint8_t>(width);
    s_wtrace_trans_head = (s_wtrace_trans_head + 1) & (kWtraceTrans - 1);
  }
  if ((interest & 2u) && s_wtrace_boot && in_ranges(s_wtrace_boot_ranges, s_wtrace_boot_range_count, addr)) {
    const uint64_t seq = s_wtrace_boot_total++;
    if (s_wtrace_boot_count < kWtraceBoot)
      fill_entry(s_wtrace_boot[s_wtrace_boot_count++], seq, addr, old, nv, static_cast<uint8_t>(width));
  }
  if ((interest & 4u) && s_wtrace && in_ranges(s_wtrace_ranges, s_wtrace_range_count, addr) && dbg_capture_open()) {
    fill_entry(s_wtrace[s_wtrace_head], s_wtrace_seq++, addr, old, nv, static_cast<uint8_t>(width));
    s_wtrace_head = (s_wtrace_head + 1) & (kWtrace - 1);
  }
}

void debug_server_write_interest_add(uint32_t lo, uint32_t hi, uint8_t bit) {
  if (lo >= hi) return;
  if (lo < 0x800000u) {
    const uint32_t end = hi < 0x800000u ? hi : 0x800000u;
    for (uint32_t p = lo >> 12; p <= (end - 1) >> 12; ++p) s_debug_write_interest[p] |= bit;
    for (uint32_t l = lo >> kLineShift; l <= (end - 1) >> kLineShift; ++l) s_write_lines[l >> 6] |= 1ull << (l & 63);
  }
  if (lo <= kScratch + 0x3FFu && hi > kScratch) s_debug_write_interest[2048] |= bit;
}

void debug_server_write_interest_rebuild(void) {
  std::memset(s_debug_write_interest, 0, sizeof s_debug_write_interest);
  std::memset(s_write_lines, 0, sizeof s_write_lines);
  s_debug_write_interest_enabled = 0;
  const struct {
    const void* ring;
    const PsxTraceRange* ranges;
    int count;
    uint8_t bit;
  } lists[] = {{s_wtrace_trans, s_wtrace_trans_ranges, s_wtrace_trans_range_count, 1},
               {s_wtrace_boot, s_wtrace_boot_ranges, s_wtrace_boot_range_count, 2},
               {s_wtrace, s_wtrace_ranges, s_wtrace_range_count, 4}};
  for (const auto& l : lists) {
    if (!l.ring || l.count == 0) continue;
    s_debug_write_interest_enabled |= l.bit;
    for (int i = 0; i < l.count; ++i) debug_server_write_interest_add(l.ranges[i].lo, l.ranges[i].hi, l.bit);
  }
  for (uint32_t p = 0x72F0u >> 12; p <= 0xE0EBu >> 12; ++p) s_debug_write_interest[p] |= kCardPage;
  s_debug_write_interest_dirty = 0;
  dbg_store_path_update();
}

void debug_server_history_init(void) {
  if (s_write_history_initialized) return;
  s_wtrace = static_cast<WriteRecord*>(dbg_ring_alloc("write trace", kWtrace, sizeof(WriteRecord)));
  s_wtrace_boot = static_cast<WriteRecord*>(dbg_ring_alloc("boot write trace", kWtraceBoot, sizeof(WriteRecord)));
  s_wtrace_all = static_cast<AllRecord*>(dbg_ring_alloc("all writes", kWtraceAll, sizeof(AllRecord)));
  s_wtrace_all_frames = static_cast<AllFrameRow*>(dbg_ring_alloc("all writes' frames", kWtraceAll, sizeof(AllFrameRow)));
  if (!s_wtrace_all_frames) {
    std::free(s_wtrace_all);
    s_wtrace_all = nullptr;
  }
  s_wtrace_all_frame_rows = 0;
  s_wtrace_all_frame = kNoFrame;
  // What the core's inline append needs (it appends only once the limit,
  // set from the state below, lets it).
  g_psx_store_ring.records = reinterpret_cast<uint32_t(*)[4]>(s_wtrace_all);
  g_psx_store_ring.mask = kWtraceAll - 1;
  s_wtrace_trans = static_cast<TransRecord*>(dbg_ring_alloc("transition writes", kWtraceTrans, sizeof(TransRecord)));
  s_wtrace_seq = s_wtrace_trans_seq = s_wtrace_boot_total = 0;
  set_all_seq(0);
  s_fp_folded = 0;
  set_fold_due(kWtraceAll);
  s_wtrace_head = s_wtrace_trans_head = s_wtrace_boot_count = 0;
  s_wtrace_range_count = 0;
  for (const PsxTraceRange& r : kDefaultRanges) s_wtrace_ranges[s_wtrace_range_count++] = r;
  s_wtrace_boot_ranges[0] = s_wtrace_trans_ranges[0] = kBootDefault;
  s_wtrace_boot_range_count = s_wtrace_trans_range_count = 1;
  s_wtrace_env_ranges = 0;
  s_wtrace_env_error[0] = '\0';
  if (const char* v = psx_env_value(PSX_ENV_WTRACE_BOOT_RANGES); v && *v) {
    PsxTraceRange extra[8];
    const int n = psx_debug_parse_boot_ranges(v, extra, s_wtrace_env_error);
    if (n < 0) {
      std::printf("tavrun: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", s_wtrace_env_error);
      std::fflush(stdout);
    } else {
      for (int i = 0; i < n; ++i) {
        s_wtrace_boot_ranges[s_wtrace_boot_range_count++] = extra[i];
        s_wtrace_trans_ranges[s_wtrace_trans_range_count++] = extra[i];
      }
      s_wtrace_env_ranges = n;
    }
  }
  s_write_history_initialized = true;
  mark_interest_dirty();
}

void debug_trace_set_server_on(int on) {
  s_server_on = on != 0;
  debug_mmio_trace_set(s_server_on);
  debug_trace_rearm();
}

void debug_trace_rearm(void) {
  // Every store is traced while the server listens: the fingerprints and
  // the write rings answer for the whole run from then on.
  g_debug_write_check_armed = s_server_on || g_dbg_rec_frame >= 0 ? 1 : 0;
  g_debug_store_watch_exact = g_dbg_rec_frame >= 0 ? 1 : 0;
  // The device-register hooks follow the same rule.
  g_debug_mmio_trace_armed = g_debug_write_check_armed;
  debug_mmio_path_update();
  dbg_store_path_update();
}

}  // extern "C"

// ---- Freeze dump sections ----

void debug_server_freeze_dump_wtrace_all_json(FILE* f, uint32_t limit) {
  if (!f) return;
  const AllRecord* ring = dbg_load(s_wtrace_all);
  const uint64_t written =
      dbg_load(g_psx_store_ring.lap) + static_cast<uint64_t>(dbg_load(g_psx_store_ring.next) - g_psx_store_ring.records);
  uint64_t n = limit;
  if (n > written) n = written;
  if (n > kWtraceAll) n = kWtraceAll;
  std::fputc('[', f);
  if (ring) {
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t seq = written - n + i;
      const AllRecord& r = ring[seq & (kWtraceAll - 1)];
      const uint32_t addr_w = dbg_load(r.addr_w);
      std::fprintf(f,
                   "%s\n{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                   "\"frame\":%u,\"w\":%u}",
                   i ? "," : "", static_cast<unsigned long long>(seq), addr_w & kAddrBits, dbg_load(r.nv),
                   dbg_load(r.pc), dbg_load(r.ra), all_frame_of(seq), addr_w >> 29);
    }
  }
  std::fputc(']', f);
}

void debug_server_freeze_dump_wtrace_json(FILE* f, uint32_t limit) {
  if (!f) return;
  const WriteRecord* ring = dbg_load(s_wtrace);
  const uint64_t written = dbg_load(s_wtrace_seq);
  uint64_t n = limit;
  if (n > written) n = written;
  if (n > kWtrace) n = kWtrace;
  std::fputc('[', f);
  if (ring) {
    const uint64_t start = written > kWtrace ? ((dbg_load(s_wtrace_head) - n) & (kWtrace - 1)) : written - n;
    for (uint64_t i = 0; i < n; ++i) {
      const WriteRecord& r = ring[(start + i) & (kWtrace - 1)];
      std::fprintf(f,
                   "%s\n{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                   "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                   "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                   "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                   i ? "," : "", static_cast<unsigned long long>(dbg_load(r.seq)), dbg_load(r.addr), dbg_load(r.old),
                   dbg_load(r.nv), dbg_load(r.ra), dbg_load(r.func), dbg_load(r.pc), dbg_load(r.cpu_pc),
                   dbg_load(r.sp), dbg_load(r.v0), dbg_load(r.v1), dbg_load(r.a0), dbg_load(r.a1), dbg_load(r.a2),
                   dbg_load(r.a3), dbg_load(r.t0), dbg_load(r.t1), dbg_load(r.frame),
                   static_cast<unsigned>(dbg_load(r.w)));
    }
  }
  std::fputc(']', f);
}
