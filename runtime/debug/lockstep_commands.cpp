// Lockstep and boundary-probe commands. The checks themselves belong to the
// execution core, reached through the host table; where it offers none the
// commands keep their settings here and answer with a check that has found
// nothing and a probe that has seen nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"

namespace {

// Settings kept while no check is offered: window and record-only switch.
struct LockstepSettings {
  int lo = 0, hi = 0, record_only = 0;
};
LockstepSettings s_block, s_func;

struct XprobeSettings {
  int frame_trip = 0, stk_kb = 0, warmup = 0;
  uint32_t watched[32] = {};
  int count = 0;
};
XprobeSettings s_xprobe;

void lockstep_command(int id, const char* line, int func) {
  const int lo = json_get_int(line, "lo", -1);
  const int hi = json_get_int(line, "hi", -1);
  const int record_only = json_get_int(line, "record_only", -1);
  const DebugHostHooks* h = debug_host();
  const size_t size = func ? 8192 : 4096;
  DebugText obj(size);
  DebugText t(size + 128);
  if (!obj.ok() || !t.ok()) return debug_reply_error(id, "oom");
  if (h && h->lockstep) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return debug_reply_error(id, "oom");
    buf[0] = '\0';
    h->lockstep(func, lo, hi, record_only, buf.get(), static_cast<int>(size));
    obj.append(buf.get(), std::strlen(buf.get()));
  } else {
    LockstepSettings& s = func ? s_func : s_block;
    if (record_only >= 0) s.record_only = record_only;
    if (lo >= 0 && hi >= 0) {
      s.lo = lo;
      s.hi = hi;
    }
    if (func)
      obj.add("{\"found\":0,\"kind\":\"none\",\"frame\":0,\"entry\":\"0x00000000\",\"pc\":\"0x00000000\","
              "\"addr\":\"0x00000000\",\"interp_expected\":\"0x00000000\",\"compiled_actual\":\"0x00000000\",\"reg\":0,"
              "\"segments_checked\":0,\"skipped_irq\":0,\"skipped_overflow\":0,\"skipped_unhandled\":0,"
              "\"skipped_conflict\":0,\"skipped_disabled\":0,\"window\":[%d,%d],\"trace_ops\":0,\"replay_ops\":0,"
              "\"steps\":0,\"div_idx\":-1,\"trace\":[]}",
              s.lo, s.hi);
    else
      obj.add("{\"found\":0,\"kind\":\"none\",\"frame\":0,\"block\":\"0x00000000\",\"pc\":\"0x00000000\","
              "\"addr\":\"0x00000000\",\"interp_expected\":\"0x00000000\",\"compiled_actual\":\"0x00000000\",\"reg\":0,"
              "\"blocks_checked\":0,\"window\":[%d,%d],\"div_idx\":-1,\"trace\":[]}",
              s.lo, s.hi);
  }
  t.add("{\"id\":%d,\"ok\":true,\"%s\":", id, func ? "lockstep_func" : "lockstep");
  t.append(obj.c_str(), obj.size());
  t.close("}");
  t.send();
}

void handle_lockstep(int id, const char* line) { lockstep_command(id, line, 0); }
void handle_lockstep_func(int id, const char* line) { lockstep_command(id, line, 1); }

void handle_xprobe_arm(int id, const char* line) {
  const int frame_trip = json_get_int(line, "frame_trip", 0);
  const int stk_kb = json_get_int(line, "stk_kb", 0);
  const int warmup = json_get_int(line, "warmup", 0);
  const DebugHostHooks* h = debug_host();
  if (h && h->xprobe_arm) h->xprobe_arm(frame_trip, stk_kb, warmup);
  s_xprobe.frame_trip = frame_trip;
  s_xprobe.stk_kb = stk_kb;
  s_xprobe.warmup = warmup;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip, stk_kb,
                        warmup);
}

// The watched list from text: numbers (automatic base) separated by tabs,
// blanks, commas or semicolons, each masked to its physical address, at
// most 32; the first token that is not a number ends it.
int parse_watch_list(const char* text, uint32_t* out, int max) {
  int n = 0;
  const char* p = text;
  auto sep = [](char c) { return c == '\t' || c == ' ' || c == ',' || c == ';'; };
  while (*p && n < max) {
    while (*p && sep(*p)) ++p;
    if (!*p) break;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (end == p || (*end && !sep(*end))) break;
    out[n++] = static_cast<uint32_t>(v) & 0x1FFFFFFFu;
    p = end;
  }
  return n;
}

void handle_xprobe_watch(int id, const char* line) {
  char text[512];
  const bool given = json_get_str(line, "targets", text, sizeof text) != nullptr;
  const DebugHostHooks* h = debug_host();
  uint32_t list[32];
  int count = 0;
  if (h && h->xprobe_watch) {
    count = h->xprobe_watch(given ? text : nullptr, list, 32);
  } else {
    if (given) s_xprobe.count = parse_watch_list(text, s_xprobe.watched, 32);
    count = s_xprobe.count;
    std::memcpy(list, s_xprobe.watched, sizeof list);
  }
  if (count > 32) count = 32;
  DebugText t(2048);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[", id, count);
  for (int i = 0; i < count; ++i) t.add("%s\"0x%08X\"", i ? "," : "", list[i]);
  t.add("]");
  if (count == 0)
    t.add(",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless of what the game calls; "
          "pass targets=0x... to watch\"");
  t.close("}");
  t.send();
}

void handle_xprobe(int id, const char*) {
  constexpr int kSize = 56000;
  static char s_buf[kSize];
  const DebugHostHooks* h = debug_host();
  int n = h && h->xprobe_json ? h->xprobe_json(s_buf, kSize) : 0;
  if (n <= 0)
    n = std::snprintf(s_buf, kSize,
                      "{\"tripped\":0,\"trip_frame\":0,\"mixed_depth_now\":0,\"first_depth_frame\":0,"
                      "\"first_depth_cycle\":0,\"frame_trip\":%d,\"stk_kb_trip\":%d,\"warmup\":%d,\"watched\":[],"
                      "\"summary\":[],\"detail\":[]}",
                      s_xprobe.frame_trip, s_xprobe.stk_kb, s_xprobe.warmup);
  DebugText t(static_cast<size_t>(n) + 128);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"xprobe\":", id);
  // The probe's text spans lines; the reply is one.
  for (const char* p = s_buf; *p; ++p) {
    const char c = *p == '\n' || *p == '\r' ? ' ' : *p;
    t.append(&c, 1);
  }
  t.close("}");
  t.send();
}

}  // namespace

extern const DebugCommand kLockstepCommands[] = {
    {"lockstep", handle_lockstep},
    {"lockstep_func", handle_lockstep_func},
    {"xprobe", handle_xprobe},
    {"xprobe_arm", handle_xprobe_arm},
    {"xprobe_watch", handle_xprobe_watch},
    {nullptr, nullptr},
};
