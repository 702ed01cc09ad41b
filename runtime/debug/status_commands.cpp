// Runtime status commands: idle skipping, the call-entry profile, the
// starvation ring, renderer timings and the mods' counters. What this build
// does not have answers with zeros, an empty list or its error text.
#include <algorithm>

#include "core/idle_skip.h"
#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "psx_debug.h"

namespace {

// Reads and sets with one command: only 0 or 1 changes the switch. A missing key reads as -1 and
// leaves it alone, and the reply shows the state after the change.
void handle_idle_skip(int id, const char* line) {
  const int enable = json_get_int(line, "enable", -1);
  if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
      "\"last_quantum\":%u}",
      id, g_idle_skip_enabled, static_cast<unsigned long long>(g_idle_skip_count),
      static_cast<unsigned long long>(g_idle_skip_cycles), g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

// The call-entry profile has no producer in this build: its constant form.
void handle_ce_profile(int id, const char*) {
  // The constant goes in without quotes, so it has to be a complete JSON value by itself.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, kDebugCeProfileJson);
}

// The starvation ring keeps no records in this build.
void handle_starv_ring(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}", id);
}

void handle_frame_perf(int id, const char*) {
  debug_reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
}

void handle_mod_counters(int id, const char*) {
  const DebugHostHooks* h = debug_host();
  const char* names[128];
  uint64_t counts[128];
  uint32_t last[128];
  int overflow = 0;
  // The arrays hold 128 entries, so the result is capped even if the hook returns a larger number.
  // No host or no hook gives an empty list.
  const int n = h && h->mod_counters ? std::min(h->mod_counters(names, counts, last, 128, &overflow), 128) : 0;
  DebugText t(static_cast<size_t>(n) * 160 + 256);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  t.add("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, static_cast<unsigned long long>(s_frame_count));
  for (int i = 0; i < n; ++i) {
    // This size is tied to the 160 bytes reserved per row above: 94 name characters, a 20-digit
    // count, a 10-digit frame and the fixed text come to 159. A longer name needs a larger row.
    char name[95];
    size_t k = 0;
    // Quotes, backslashes and control characters are dropped instead of escaped, so a name can't
    // grow past its limit. A null name becomes an empty one.
    for (const char* p = names[i] ? names[i] : ""; *p && k + 1 < sizeof name; ++p)
      if (*p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) name[k++] = *p;
    name[k] = '\0';
    t.add("%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%u}", i ? "," : "", name,
          static_cast<unsigned long long>(counts[i]), last[i]);
  }
  t.add("],\"overflow\":%d", overflow);
  t.close("}");
  t.send();
}

void handle_mod_cmd(int id, const char* line) {
  char name[64];
  if (!json_get_str(line, "name", name, sizeof name) || !name[0]) return debug_reply_error(id, "name required");
  char args[1024] = "";
  json_get_str(line, "args", args, sizeof args);
  const DebugHostHooks* h = debug_host();
  char reply[1024] = "";
  // A missing hook and a hook that returns -1 both end as "unknown mod command"; other results,
  // negative ones included, are passed on in the reply.
  const int result = h && h->mod_run_command ? h->mod_run_command(name, args, reply, sizeof reply) : -1;
  if (result == -1) return debug_reply_error(id, "unknown mod command");
  char text[2048];
  size_t k = 0;
  // Room is kept for a two-character escape and the terminator. The longest reply, 1023 quotes,
  // becomes 2046 characters and still fits whole.
  for (const char* p = reply; *p && k + 3 < sizeof text; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      text[k++] = '\\';
      text[k++] = static_cast<char>(c);
    } else if (c == '\n') {
      text[k++] = '\\';
      text[k++] = 'n';
    } else if (c >= 0x20) {
      text[k++] = static_cast<char>(c);
    }
  }
  text[k] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}", id, result, text);
  // An empty line follows a successful reply; the error paths return before it.
  debug_server_send_line("");
}

}  // namespace

extern const DebugCommand kStatusCommands[] = {
    {"starv_ring", handle_starv_ring},
    {"idle_skip", handle_idle_skip},
    {"ce_profile", handle_ce_profile},
    {"mod_counters", handle_mod_counters},
    {"mod_cmd", handle_mod_cmd},
    {"frame_perf", handle_frame_perf},
    {nullptr, nullptr},
};
