// The XR, stereo and render-pass commands: the OpenXR bridge's status,
// views, input and hands (the bridge is not compiled in: its counters stay
// zero, enabling is refused); stereo pair statistics and dumps; render-pass
// statistics, dumps and a forced refusal for tests. Dump paths name files
// below the dumps folder only.
#include <cstdio>
#include <cstring>
#include <string>

#include "debug/debug_protocol.h"
#include "debug/debug_xr.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "platform/file.h"

namespace {

// Answers debug commands by forwarding each one to a function in a hook table that the owner
// installs through debug_server_set_xr_hooks. The server reaches the handlers through the
// kXrCommands table, passing the request id and the raw JSON line. Statistics handlers let a hook
// write JSON members into a buffer and wrap them in a reply, while the others read arguments from
// the line, call a hook and report the outcome. The handlers share only this pointer, and while it
// is null each of them replies with an error.
const DebugXrHooks* s_xr = nullptr;

// Replies {"id":N,"ok":true,<members>} from one of the owner's writers.
void reply_members(int id, int (*write)(char*, int), size_t capacity) {
  // A null writer stands for either no hook table or an entry left empty, so callers can pass both
  // cases on without an error path of their own.
  if (!s_xr || !write) return debug_reply_error(id, "render passes unavailable");
  std::string buf(capacity, '\0');
  const int n = write(&buf[0], static_cast<int>(capacity));
  if (n <= 0) return debug_reply_error(id, "response overflow");
  // Cuts the buffer to the written length; the writer's text holds bare members without outer
  // braces, because the format below supplies them.
  buf.resize(static_cast<size_t>(n));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf.c_str());
}

// The table is tested here because the argument is evaluated before reply_members can make its own
// check.
void handle_openxr_stats(int id, const char*) { reply_members(id, s_xr ? s_xr->openxr_stats_json : nullptr, 8192); }
void handle_openxr_views(int id, const char*) { reply_members(id, s_xr ? s_xr->openxr_views_json : nullptr, 4096); }
void handle_openxr_input(int id, const char*) { reply_members(id, s_xr ? s_xr->openxr_input_json : nullptr, 2048); }

void handle_openxr_hands(int id, const char*) {
  if (!s_xr || !s_xr->openxr_hands_json) return debug_reply_error(id, "render passes unavailable");
  char buf[4096];
  const int n = s_xr->openxr_hands_json(buf, sizeof buf);
  // Zero or less means there is no snapshot here, not an overflow, which is why this handler does
  // not go through reply_members.
  if (n <= 0) return debug_reply_error(id, "hand snapshot unavailable");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf);
}

void handle_openxr_control(int id, const char* line) {
  if (!s_xr || !s_xr->openxr_enable) return debug_reply_error(id, "render passes unavailable");
  // Recentering comes first and is optional, so it has already happened even if the enable request
  // below is refused.
  if (json_get_int(line, "recenter", 0) && s_xr->openxr_recenter) s_xr->openxr_recenter();
  // The default of -1 means no change: a request without "enable" skips the hook, 0 turns it off
  // and 1 turns it on.
  const int enable = json_get_int(line, "enable", -1);
  if (enable >= 0 && !s_xr->openxr_enable(enable != 0))
    return debug_reply_error(id, "OpenXR enable refused (not compiled or rendering)");
  // Success is answered with the full statistics reply, so no separate acknowledgement may be sent
  // here.
  handle_openxr_stats(id, line);
}

void handle_stereo_stats(int id, const char*) {
  if (!s_xr || !s_xr->stereo_stats_json) return debug_reply_error(id, "render passes unavailable");
  std::string buf(40960, '\0');
  const int n = s_xr->stereo_stats_json(&buf[0], static_cast<int>(buf.size()));
  // This writer separates its failures: a negative result concerns capture metadata, zero the
  // response as a whole.
  if (n < 0) return debug_reply_error(id, "capture metadata response overflow");
  if (n == 0) return debug_reply_error(id, "response overflow");
  buf.resize(static_cast<size_t>(n));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf.c_str());
}

// The request's path (at most 399 characters) as a folder below the dumps
// folder, or the error text.
const char* dump_folder(const char* line, std::string* folder) {
  char path[400];
  if (!json_get_str(line, "path", path, sizeof path) || !path[0]) return "missing path";
  // Must run before the join below, which simply puts the dumps folder in front of the text.
  if (!plat_path_stays_below(path)) return "path must stay inside the dumps folder";
  *folder = std::string(debug_dumps_folder()) + "/" + path;
  // Null means success; on an error the caller's folder string is left untouched.
  return nullptr;
}

void handle_stereo_dump(int id, const char* line) {
  if (!s_xr || !s_xr->stereo_dump_arm) return debug_reply_error(id, "render passes unavailable");
  std::string folder;
  if (const char* why = dump_folder(line, &folder)) return debug_reply_error(id, why);
  const int count = json_get_int(line, "count", 1);
  // Checked before arming, so a refused count such as 0 or 101 starts nothing.
  if (count < 1 || count > 100) return debug_reply_error(id, "count must be 1..100");
  s_xr->stereo_dump_arm(folder.c_str(), count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void handle_render_pass_stats(int id, const char*) {
  reply_members(id, s_xr ? s_xr->render_pass_stats_json : nullptr, 16384);
}

void handle_render_pass_dump(int id, const char* line) {
  if (!s_xr || !s_xr->pass_dump_arm) return debug_reply_error(id, "render passes unavailable");
  std::string folder;
  if (const char* why = dump_folder(line, &folder)) return debug_reply_error(id, why);
  const int count = json_get_int(line, "count", 1);
  s_xr->pass_dump_arm(folder.c_str(), count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void handle_render_pass_refuse(int id, const char* line) {
  if (!s_xr || !s_xr->pass_force_refuse) return debug_reply_error(id, "render passes unavailable");
  // The reply carries the state the hook returns, which may differ from the one requested; a
  // request without "on" asks for refusal.
  const int on = s_xr->pass_force_refuse(json_get_int(line, "on", 1) != 0);
  // The status is read after the switch above, and is 1 when the owner supplies no status hook.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%d}", id, on ? 1 : 0,
                        s_xr->pass_status ? s_xr->pass_status() : 1);
}

}  // namespace

// Keeps the pointer, not a copy, so the table must outlive its use here; passing null makes the
// commands unavailable again.
extern "C" void debug_server_set_xr_hooks(const DebugXrHooks* hooks) { s_xr = hooks; }

// A const array at namespace scope has internal linkage by default, so extern is needed for other
// sources to link to it. The null pair marks the end, so new commands go above it.
extern const DebugCommand kXrCommands[] = {
    {"openxr_stats", handle_openxr_stats},
    {"openxr_views", handle_openxr_views},
    {"openxr_input", handle_openxr_input},
    {"openxr_hands", handle_openxr_hands},
    {"openxr_control", handle_openxr_control},
    {"stereo_stats", handle_stereo_stats},
    {"stereo_dump", handle_stereo_dump},
    {"render_pass_stats", handle_render_pass_stats},
    {"render_pass_dump", handle_render_pass_dump},
    {"render_pass_refuse", handle_render_pass_refuse},
    {nullptr, nullptr},
};
