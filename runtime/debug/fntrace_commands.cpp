// Commands of the function-entry trace: arming the armed-function log and
// reading it, and the function entry and exit rings, which nothing in this
// build feeds (their dumps answer "not initialized", their counters 0).
#include <algorithm>
#include <cstdlib>

#include "debug/debug_protocol.h"
#include "debug/fntrace.h"
#include "debug_server_internal.h"
#include "debug_text.h"

namespace {

constexpr uint64_t kLogRecords = 0x400000;

uint32_t s_fn_trace_filter_lo = 0;
uint32_t s_fn_trace_filter_hi = 0xFFFFFFFFu;
int s_fn_trace_active = 0;

void handle_fntrace_arm(int id, const char* line) {
  uint32_t target = 0;
  if (!debug_get_hex(line, "target", &target)) return debug_reply_error(id, "missing target");
  if (target == 0) {
    fntrace_arm_clear();
    return debug_reply_ok(id);
  }
  if (!fntrace_arm(target)) return debug_reply_error(id, "oom");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%d}", id, target, fntrace_arm_count());
}

void handle_fntrace_arm_clear(int id, const char*) {
  fntrace_arm_clear();
  debug_reply_ok(id);
}

void handle_fntrace_armed(int id, const char*) {
  DebugText t(2048);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"targets\":[", id, fntrace_arm_count());
  for (int i = 0; i < fntrace_arm_count(); ++i) t.add("%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
  t.close("]}");
  t.send();
}

void handle_fntrace_clear(int id, const char*) {
  fntrace_clear();
  debug_reply_ok(id);
}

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
    hi = have_hi && seq_hi >= 1 && seq_hi <= total ? seq_hi : total;
    lo = std::min(hi, std::max(have_lo ? seq_lo : 0, total - available));
  }
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
        "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%d,\"entries\":[",
        id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
        static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi), target_lo, target_hi,
        fntrace_arm_count());
  int rows = 0;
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
    for (uint64_t n = lo; n < hi && rows < count && t.size() <= 0x3FFF00 && !t.full(); ++n) row(n);
  } else {
    for (uint64_t k = 0; k < available && rows < count && t.size() <= 0x3FFF00 && !t.full(); ++k) row(total - 1 - k);
  }
  t.add("],\"emitted\":%d", rows);
  t.close("}");
  t.send();
}

// ---- Function entry and exit rings: no producer in this build ----

void handle_fn_filter(int id, const char* line) {
  debug_get_hex(line, "lo", &s_fn_trace_filter_lo);
  debug_get_hex(line, "hi", &s_fn_trace_filter_hi);
  s_fn_trace_active = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}", id,
                        s_fn_trace_filter_lo, s_fn_trace_filter_hi);
}

void handle_fn_disable(int id, const char*) {
  s_fn_trace_active = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
}

void handle_fn_clear(int id, const char*) { debug_reply_ok(id); }

void handle_fn_stats(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entry_total\":0,\"exit_total\":0,\"stack_top\":0,\"unmatched_returns\":0,"
      "\"stack_overflows\":0,\"tail_calls\":0,\"entry_capacity\":262144,\"exit_capacity\":262144,"
      "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":0,\"direct_no_cpu\":0,"
      "\"direct_filtered\":0}",
      id, s_fn_trace_filter_lo, s_fn_trace_filter_hi, s_fn_trace_active);
}

void handle_fn_not_initialized(int id, const char*) { debug_reply_error(id, "not initialized"); }

}  // namespace

// PSX_FN_FILTER ("lo:hi", "lo-hi", "lo,hi" or "lo;hi", automatic base) and
// PSX_FNTRACE_ARM, read when the server starts.
void debug_fntrace_boot() {
  s_fn_trace_filter_lo = 0;
  s_fn_trace_filter_hi = 0xFFFFFFFFu;
  s_fn_trace_active = 0;
  if (const char* v = std::getenv("PSX_FN_FILTER"); v && *v) {
    char* p = nullptr;
    const unsigned long long lo = std::strtoull(v, &p, 0);
    if (p != v) {
      while (*p == ' ' || *p == '\t') ++p;
      if (*p == ',' || *p == '-' || *p == ':' || *p == ';') {
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
        char* q = nullptr;
        const unsigned long long hi = std::strtoull(p, &q, 0);
        if (q != p && lo < hi && hi <= 0xFFFFFFFFull) {
          s_fn_trace_filter_lo = static_cast<uint32_t>(lo);
          s_fn_trace_filter_hi = static_cast<uint32_t>(hi);
          s_fn_trace_active = 1;
        }
      }
    }
  }
  fntrace_arm_from_env("PSX_FNTRACE_ARM");
}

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
    {"fn_entry_dump", handle_fn_not_initialized},
    {"fn_entry_tail", handle_fn_not_initialized},
    {"fn_exit_dump", handle_fn_not_initialized},
    {nullptr, nullptr},
};
