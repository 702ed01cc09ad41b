// Lockstep and boundary-probe commands. The checks themselves belong to the
// execution core, reached through the host table; a build that offers none
// answers with a check that has found nothing and a probe that watches
// nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"

namespace {

// Both lockstep commands run through here; func picks the block check (0) or the function check
// (1), along with the buffer size, the reply key and the fallback text. The hook writes a JSON
// object that is spliced into the reply as it stands.
void lockstep_command(int id, const char* line, int func) {
  // -1 tells the hook that the client did not give the value.
  const int lo = json_get_int(line, "lo", -1);
  const int hi = json_get_int(line, "hi", -1);
  const int record_only = json_get_int(line, "record_only", -1);
  const DebugHostHooks* h = debug_host();
  const size_t size = func ? 8192 : 4096;
  // The nothrow form returns null on failure, so a lack of memory becomes an "oom" reply instead
  // of an exception. The reply gets 128 bytes more than the check's text for the id and the key
  // around it.
  std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
  DebugText t(size + 128);
  if (!buf || !t.ok()) return debug_reply_error(id, "oom");
  // Emptied first so that a hook which reports success but writes nothing is caught by the !buf[0]
  // test below.
  buf[0] = '\0';
  // A missing table, a missing hook, a zero result and an empty text all end in the same "found 0"
  // object, so the client still gets a full set of keys.
  if (!h || !h->lockstep || !h->lockstep(func, lo, hi, record_only, buf.get(), static_cast<int>(size)) || !buf[0]) {
    if (func)
      std::snprintf(buf.get(), size,
                    "{\"found\":0,\"kind\":\"none\",\"frame\":0,\"entry\":\"0x00000000\",\"pc\":\"0x00000000\","
                    "\"addr\":\"0x00000000\",\"interp_expected\":\"0x00000000\",\"compiled_actual\":\"0x00000000\","
                    "\"reg\":0,\"segments_checked\":0,\"skipped_irq\":0,\"skipped_overflow\":0,\"skipped_unhandled\":0,"
                    "\"skipped_conflict\":0,\"skipped_disabled\":0,\"window\":[0,0],\"trace_ops\":0,\"replay_ops\":0,"
                    "\"steps\":0,\"div_idx\":-1,\"trace\":[]}");
    else
      std::snprintf(buf.get(), size,
                    "{\"found\":0,\"kind\":\"none\",\"frame\":0,\"block\":\"0x00000000\",\"pc\":\"0x00000000\","
                    "\"addr\":\"0x00000000\",\"interp_expected\":\"0x00000000\",\"compiled_actual\":\"0x00000000\","
                    "\"reg\":0,\"blocks_checked\":0,\"window\":[0,0],\"div_idx\":-1,\"trace\":[]}");
  }
  t.add("{\"id\":%d,\"ok\":true,\"%s\":", id, func ? "lockstep_func" : "lockstep");
  t.append(buf.get(), std::strlen(buf.get()));
  t.close("}");
  t.send();
}

void handle_lockstep(int id, const char* line) { lockstep_command(id, line, 0); }
void handle_lockstep_func(int id, const char* line) { lockstep_command(id, line, 1); }

// The reply echoes the values asked for, with 0 for those left out, whether or not the host has a
// probe to arm.
void handle_xprobe_arm(int id, const char* line) {
  const int frame_trip = json_get_int(line, "frame_trip", 0);
  const int stk_kb = json_get_int(line, "stk_kb", 0);
  const int warmup = json_get_int(line, "warmup", 0);
  const DebugHostHooks* h = debug_host();
  if (h && h->xprobe_arm) h->xprobe_arm(frame_trip, stk_kb, warmup);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip, stk_kb,
                        warmup);
}

void handle_xprobe_watch(int id, const char* line) {
  char text[512];
  // A request without targets hands the hook a null text, which keeps it apart from an empty one.
  const bool given = json_get_str(line, "targets", text, sizeof text) != nullptr;
  const DebugHostHooks* h = debug_host();
  uint32_t list[32];
  int count = h && h->xprobe_watch ? h->xprobe_watch(given ? text : nullptr, list, 32) : 0;
  // The count sizes the loop over list, so it is held to 0 to 32 whatever the hook returns.
  // Thirty-two entries of at most 13 characters take 416 bytes, well within the 2048 reserved.
  if (count < 0) count = 0;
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
  // Zero or a negative result counts as no report and is replaced by an untripped one. n then
  // sizes the reply.
  if (n <= 0)
    n = std::snprintf(s_buf, kSize,
                      "{\"tripped\":0,\"trip_frame\":0,\"mixed_depth_now\":0,\"first_depth_frame\":0,"
                      "\"first_depth_cycle\":0,\"frame_trip\":0,\"stk_kb_trip\":0,\"warmup\":0,\"watched\":[],"
                      "\"summary\":[],\"detail\":[]}");
  DebugText t(static_cast<size_t>(n) + 128);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"xprobe\":", id);
  // The probe's text spans lines; the reply is one.
  for (const char* p = s_buf; *p; ++p) {
    // Each line break becomes one space, so the length does not change and the room reserved from
    // n still holds.
    const char c = *p == '\n' || *p == '\r' ? ' ' : *p;
    t.append(&c, 1);
  }
  t.close("}");
  t.send();
}

}  // namespace

// The null pair ends the table. extern gives the const array external linkage, which it would
// otherwise lack at namespace scope unless declared so before.
extern const DebugCommand kLockstepCommands[] = {
    {"lockstep", handle_lockstep},
    {"lockstep_func", handle_lockstep_func},
    {"xprobe", handle_xprobe},
    {"xprobe_arm", handle_xprobe_arm},
    {"xprobe_watch", handle_xprobe_watch},
    {nullptr, nullptr},
};
