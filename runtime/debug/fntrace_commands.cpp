// Commands of the function-entry trace: arming the armed-function log and
// reading it, and the function entry and exit rings (fn_entry_ring.cpp),
// which exist once the trace was first turned on (before that their dumps
// answer "not initialized").
#include <algorithm>
#include <cstdlib>

#include "config/env_switches.h"
#include "debug/debug_protocol.h"
#include "debug/fntrace.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "fn_entry_ring.h"

namespace {

// Must stay equal to the constant of the same name in fntrace.cpp: fntrace_ring_get refuses a
// record further back than that many calls, and the dump below works out from this copy which
// sequence numbers are still held.
constexpr uint64_t kLogRecords = 0x400000;

// Target 0 clears the armed list, and 0xFFFFFFFF makes fntrace_arm record every function. The
// latter takes no place in the target list, so "armed" in the reply does not count it.
void handle_fntrace_arm(int id, const char* line) {
  uint32_t target = 0;
  if (!debug_get_hex(line, "target", &target)) return debug_reply_error(id, "missing target");
  if (target == 0) {
    fntrace_arm_clear();
    return debug_reply_ok(id);
  }
  // fntrace_arm answers 0 only when the log ring could not be allocated, hence the error text.
  if (!fntrace_arm(target)) return debug_reply_error(id, "oom");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%d}", id, target, fntrace_arm_count());
}

// Stops recording by target but leaves the log and its sequence counter alone, so calls already
// recorded can still be dumped. Recording turned on by PSX_FNTRACE_ALL goes on.
void handle_fntrace_arm_clear(int id, const char*) {
  fntrace_arm_clear();
  debug_reply_ok(id);
}

void handle_fntrace_armed(int id, const char*) {
  // Enough for a full list: 32 targets at 13 characters each, quotes and comma included, make 416.
  DebugText t(2048);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"targets\":[", id, fntrace_arm_count());
  for (int i = 0; i < fntrace_arm_count(); ++i) t.add("%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
  t.close("]}");
  t.send();
}

// The counterpart of fntrace_arm_clear: the targets stay armed and only the sequence counter goes
// back to 0, which puts the old records out of reach of fntrace_ring_get.
void handle_fntrace_clear(int id, const char*) {
  fntrace_clear();
  debug_reply_ok(id);
}

// Works in two modes. With seq_lo or seq_hi it lists that window oldest first; with neither it
// lists the newest records first. Both sequence and target ranges include the low end and exclude
// the high one.
void handle_fntrace_dump(int id, const char* line) {
  uint32_t target_lo = 0, target_hi = 0xFFFFFFFFu;
  debug_get_hex(line, "target_lo", &target_lo);
  debug_get_hex(line, "target_hi", &target_hi);
  uint64_t seq_lo = 0, seq_hi = 0;
  const bool have_lo = debug_get_u64(line, "seq_lo", &seq_lo);
  const bool have_hi = debug_get_u64(line, "seq_hi", &seq_hi);
  int count = json_get_int(line, "count", 256);
  count = std::clamp(count, 1, 4194304);
  const uint64_t total = g_fntrace_seq;
  const uint64_t available = std::min(total, kLogRecords);
  DebugText t(4u << 20);
  if (!t.ok()) return debug_reply_error(id, "oom");
  const bool ranged = have_lo || have_hi;
  uint64_t lo = 0, hi = 0;
  if (ranged) {
    // A seq_hi that is absent, 0 or beyond the total means the total. The low end is raised to the
    // oldest record held: with 5,000,000 calls logged and seq_lo 0, it becomes 5,000,000 -
    // 4,194,304 = 805,696. A seq_lo above the high end gives an empty window.
    hi = have_hi && seq_hi >= 1 && seq_hi <= total ? seq_hi : total;
    lo = std::min(hi, std::max(have_lo ? seq_lo : 0, total - available));
  }
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
        "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%d,\"entries\":[",
        id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
        static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi), target_lo, target_hi,
        fntrace_arm_count());
  int rows = 0;
  // Counts just the rows it writes, so "count" limits matches and not records looked at. A scan
  // for a rare target may therefore walk the whole window.
  auto row = [&](uint64_t n) {
    FntraceRecord r{};
    if (!fntrace_ring_get(n, &r) || r.target < target_lo || r.target >= target_hi) return;
    t.add("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
          "\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
          rows ? "," : "", static_cast<unsigned long long>(n), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3, r.sp,
          r.frame);
    ++rows;
  };
  if (ranged) {
    // The size limit is 256 bytes short of the 4 MiB buffer. A row takes under 200 characters, so
    // one more row and the closing text still fit and the reply stays valid JSON.
    for (uint64_t n = lo; n < hi && rows < count && t.size() <= 0x3FFF00 && !t.full(); ++n) row(n);
  } else {
    for (uint64_t k = 0; k < available && rows < count && t.size() <= 0x3FFF00 && !t.full(); ++k) row(total - 1 - k);
  }
  t.add("],\"emitted\":%d", rows);
  t.close("}");
  t.send();
}

// ---- Function entry and exit rings ----

void handle_fn_filter(int id, const char* line) {
  // A bound the client leaves out keeps its current value, so one end of the filter can be moved
  // alone.
  uint32_t lo = g_fn_ring.filter_lo, hi = g_fn_ring.filter_hi;
  debug_get_hex(line, "lo", &lo);
  debug_get_hex(line, "hi", &hi);
  fn_ring_enable(lo, hi);  // a failed allocation shows as "not initialized" in the dumps
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}", id,
                        g_fn_ring.filter_lo, g_fn_ring.filter_hi);
}

void handle_fn_disable(int id, const char*) {
  fn_ring_disable();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
}

void handle_fn_clear(int id, const char*) {
  fn_ring_clear();
  debug_reply_ok(id);
}

void handle_fn_stats(int id, const char*) {
  const FnRingState& s = g_fn_ring;
  // The two capacities are literal text and are not read from the ring, so a change of ring size
  // has to be carried over here by hand.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
      "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":262144,\"exit_capacity\":262144,"
      "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
      "\"direct_filtered\":%llu}",
      id, static_cast<unsigned long long>(s.entry_seq), static_cast<unsigned long long>(s.exit_seq), s.stack_top,
      static_cast<unsigned long long>(s.unmatched_returns), static_cast<unsigned long long>(s.stack_overflows),
      static_cast<unsigned long long>(s.tail_calls), s.filter_lo, s.filter_hi, s.active,
      static_cast<unsigned long long>(s.direct_seen), static_cast<unsigned long long>(s.direct_no_cpu),
      static_cast<unsigned long long>(s.direct_filtered));
}

// The comparison comes before the subtraction because the values are unsigned: a ring not yet full
// would otherwise wrap to a huge number.
uint64_t oldest_of(uint64_t total) { return total > kFnRingRecords ? total - kFnRingRecords : 0; }

// False means the text did not take the row; the callers then stop without counting it. with_depth
// adds the call depth and the number of the matching exit record, which fn_entry_dump shows and
// fn_entry_tail leaves out.
bool add_entry_row(DebugText& t, const FnEntryRecord& r, bool comma, bool with_depth) {
  if (!t.add("%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
             "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
             "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\"",
             comma ? "," : "", static_cast<unsigned long long>(r.seq), r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1,
             r.s0, r.s1, r.s2, r.s3))
    return false;
  if (with_depth)
    return t.add(",\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}", r.depth, r.frame,
                 static_cast<unsigned long long>(r.exit_seq));
  return t.add(",\"frame\":%u}", r.frame);
}

void handle_fn_entry_tail(int id, const char* line) {
  const FnRingState& s = g_fn_ring;
  if (!s.entry) return debug_reply_error(id, "not initialized");
  const int count = std::clamp(json_get_int(line, "count", 64), 1, 256);
  const uint64_t total = s.entry_seq;
  DebugText t(static_cast<size_t>(count) * 512 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  const uint64_t want = static_cast<uint64_t>(count);
  // With 1000 entries recorded and a count of 64 the listing starts at 936.
  const uint64_t first = std::max(total > want ? total - want : 0, oldest_of(total));
  unsigned rows = 0;
  // Stops while 512 bytes are still free, for one last row and the end of the reply.
  for (uint64_t n = first; n < total && t.size() < static_cast<size_t>(count) * 512 - 256; ++n) {
    const FnEntryRecord& r = s.entry[n & (kFnRingRecords - 1)];
    // A slot whose own number differs no longer holds, or never held, entry n.
    if (r.seq != n) continue;
    if (!add_entry_row(t, r, rows != 0, false)) break;
    ++rows;
  }
  debug_text_send_emitted(t, rows);
}

// fn_entry_dump and fn_exit_dump: a sequence window, oldest first, by
// function address.
template <typename Record, typename Row>
void ring_dump(int id, const char* line, const Record* ring, uint64_t total, size_t row_reserve, Row row) {
  if (!ring) return debug_reply_error(id, "not initialized");
  const uint64_t oldest = oldest_of(total);
  uint64_t seq_lo = total > 1048576 ? total - 1048576 : 0, seq_hi = total;
  debug_get_u64(line, "seq_lo", &seq_lo);
  debug_get_u64(line, "seq_hi", &seq_hi);
  uint32_t addr_lo = 0, addr_hi = 0xFFFFFFFFu;
  debug_get_hex(line, "addr_lo", &addr_lo);
  debug_get_hex(line, "addr_hi", &addr_hi);
  const int count = std::clamp(json_get_int(line, "count", 256), 1, 2048);
  // Both ends are cut to what the ring holds. Unlike in fntrace_dump, an explicit seq_hi of 0
  // stays 0 and gives an empty list.
  seq_hi = std::min(seq_hi, total);
  seq_lo = std::max(seq_lo, oldest);
  DebugText t(static_cast<size_t>(count) * row_reserve + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
        static_cast<unsigned long long>(seq_lo), static_cast<unsigned long long>(seq_hi));
  unsigned rows = 0;
  for (uint64_t n = seq_lo; n < seq_hi && rows < static_cast<unsigned>(count); ++n) {
    // row_reserve has to cover the longest row that the callback can write, since this test is
    // made before the row is built.
    if (t.capacity() - t.size() <= row_reserve) break;
    const Record& r = ring[n & (kFnRingRecords - 1)];
    // Records outside the address range are passed over without using up the count; addr_hi itself
    // is excluded.
    if (r.seq != n || r.func < addr_lo || r.func >= addr_hi) continue;
    if (!row(t, r, rows != 0)) break;
    ++rows;
  }
  debug_text_send_emitted(t, rows);
}

void handle_fn_entry_dump(int id, const char* line) {
  ring_dump(id, line, g_fn_ring.entry, g_fn_ring.entry_seq, 640,
            [](DebugText& t, const FnEntryRecord& r, bool comma) { return add_entry_row(t, r, comma, true); });
}

void handle_fn_exit_dump(int id, const char* line) {
  ring_dump(id, line, g_fn_ring.exit, g_fn_ring.exit_seq, 512, [](DebugText& t, const FnExitRecord& r, bool comma) {
    return t.add("%s{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                 "\"depth\":%u,\"frame\":%u}",
                 comma ? "," : "", static_cast<unsigned long long>(r.seq),
                 static_cast<unsigned long long>(r.entry_seq), r.func, r.v0, r.v1, r.depth, r.frame);
  });
}

}  // namespace

// PSX_FN_FILTER ("lo:hi", "lo-hi", "lo,hi" or "lo;hi", automatic base) and
// PSX_FNTRACE_ARM, read when the server starts.
void debug_fntrace_boot() {
  // Comes before the environment is read, so the filter is set on a ring state that was just
  // reset.
  fn_ring_reset();
  if (const char* v = psx_env_value(PSX_ENV_FN_FILTER); v && *v) {
    char* p = nullptr;
    const unsigned long long lo = std::strtoull(v, &p, 0);
    // Base 0 takes 0x as hexadecimal, a leading 0 as octal and the rest as decimal.
    // "0x80010000-0x80020000" stops at the dash, which is skipped, and the second number is read
    // after it.
    if (p != v) {
      while (*p == ' ' || *p == '\t') ++p;
      if (*p == ',' || *p == '-' || *p == ':' || *p == ';') {
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
        char* q = nullptr;
        const unsigned long long hi = std::strtoull(p, &q, 0);
        // As lo must be below hi and hi must fit 32 bits, neither cast can lose bits. Malformed
        // text enables nothing.
        if (q != p && lo < hi && hi <= 0xFFFFFFFFull) fn_ring_enable(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
      }
    }
  }
  // An unset variable needs no test here, because fntrace_arm_list returns at once on null.
  fntrace_arm_list(psx_env_value(PSX_ENV_FNTRACE_ARM));
}

// A const array at namespace scope is private to its source file in C++ unless declared extern.
// The null pair marks the end of the table.
extern const DebugCommand kFntraceCommands[] = {
    {"fntrace_arm", handle_fntrace_arm},
    {"fntrace_arm_clear", handle_fntrace_arm_clear},
    {"fntrace_armed", handle_fntrace_armed},
    {"fntrace_clear", handle_fntrace_clear},
    {"fntrace_dump", handle_fntrace_dump},
    {"fn_filter", handle_fn_filter},
    {"fn_disable", handle_fn_disable},
    {"fn_clear", handle_fn_clear},
    {"fn_stats", handle_fn_stats},
    {"fn_entry_dump", handle_fn_entry_dump},
    {"fn_entry_tail", handle_fn_entry_tail},
    {"fn_exit_dump", handle_fn_exit_dump},
    {nullptr, nullptr},
};
