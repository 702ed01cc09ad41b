// Widescreen commands: the forced margin, the squash aspect of the geometry
// engine, the presented display aspect, native-wide rendering, HUD tagging,
// the backdrop stretch of the renderers, the background refill, the
// aspect-cone sites' counters, the tag statistics, the primitive census, and
// the geometry engine's far threshold, sky-dome widening and dome probe.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/file.h"

#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "gpu/sw_renderer.h"
#include "gpu/widescreen.h"
#include "psx_debug.h"
#include "psx_gte.h"

namespace {

// Answers debug-server requests that inspect or change widescreen rendering. A handler reads its
// fields from the JSON request line, passes them to the renderer, the geometry engine or a host
// hook, and sends one JSON reply carrying the request id. Absent fields usually read as a sentinel
// that leaves the setting alone, so many commands also work as plain queries. The settings are
// shared globals or live behind the called modules, so a change made by one command shows up in
// the replies of others. Longer replies are first assembled in a buffer and closed just before
// sending.
void handle_ws_margin(int id, const char* line) {
  // The default of -2 lies below -1, so an absent value is told apart from a request to clear the
  // override.
  const int value = json_get_int(line, "value", -2);
  if (value < -1) return debug_reply_error(id, "missing value (>=0 to force, -1 to clear)");
  gpu_ws_set_margin_override(value);
  GpuWsDebug d;
  gpu_ws_get_debug(&d);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}",
                        id, value, d.x_margin, d.activation_margin, d.active);
}

// Any non-negative number is accepted and reduced to 0 or 1, so 2 switches tagging on and is
// reported as 1.
void handle_ws_hud_mode(int id, const char* line) {
  const int tag_rects = json_get_int(line, "tag_rects", -1);
  if (tag_rects < 0) return debug_reply_error(id, "missing tag_rects (0|1)");
  gpu_ws_set_nw_hud_tag_rects(tag_rects != 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, tag_rects != 0);
}

// Sets the geometry engine's aspect directly, without the host hook that display_aspect goes
// through.
void handle_ws_aspect(int id, const char* line) {
  const int num = json_get_int(line, "num", -1), den = json_get_int(line, "den", -1);
  if (num <= 0 || den <= 0) return debug_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
  gte_set_display_aspect(num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void handle_display_aspect(int id, const char* line) {
  const int num = json_get_int(line, "num", -1), den = json_get_int(line, "den", -1);
  const int adaptive = json_get_int(line, "adaptive", 0) != 0;
  const DebugHostHooks* h = debug_host();
  // The order matters: the signs are checked before the casts, since a negative term would become
  // a huge unsigned one, and the hook is tested before it is called. A missing hook and a refusal
  // by the host give the same error.
  if (num <= 0 || den <= 0 || !h || !h->display_aspect ||
      !h->display_aspect(static_cast<unsigned>(num), static_cast<unsigned>(den), adaptive))
    return debug_reply_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}

void handle_ws_nw(int id, const char* line) {
  const int on = json_get_int(line, "on", -1);
  const DebugHostHooks* h = debug_host();
  // An absent "on" reaches the hook as -1. The hook's return value is what gets reported, and
  // without a hook the answer is 0.
  const int now = h && h->native_wide ? h->native_wide(on) : 0;
  GpuWsDebug d;
  // Fetched after the hook has run, so mode and nw_extra are read after the requested change.
  gpu_ws_get_debug(&d);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d}", id, now, d.mode,
                        d.nw_extra);
}

// The renderers' backdrop stretch settings, and what the renderer drawing
// the wide picture (software or OpenGL) stretched with them.
void handle_ws_backdrop_stretch(int id, const char* line) {
  const int on = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1);
  const int thresh = json_get_int(line, "thresh", -1), mode = json_get_int(line, "mode", -1);
  // Each setting is taken on its own, so a request may change one and leave the rest. The reply
  // prints the globals after these stores, not the request's numbers.
  if (on >= 0) g_ws_bd_stretch_on = on;
  if (pct >= 0) g_ws_bd_stretch_pct = pct;
  if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
  if (mode >= 0) g_ws_bd_phase_mode = mode;
  const GpuWsStretchStats& k = g_ws_bd_stretch_stats;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{"
                        "\"applied\":%u,\"prims\":%u,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,"
                        "\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                        id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                        k.applied, k.prims, k.cur, k.base, k.wide_w, k.off, g_ws_backdrop_lo, g_ws_backdrop_hi,
                        k.src_lo, k.src_hi);
}

void handle_strm_freshfix(int id, const char* line) {
  const int on = json_get_int(line, "on", -1);
  // Without "on" nothing is set, and the reply reads the current state back through the getter.
  if (on >= 0) gpu_ws_strm_set_freshfix(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%d,\"validate_total\":0,"
                        "\"validate_bad\":-1}",
                        id, gpu_ws_strm_freshfix_get(), gpu_ws_strm_refill_cols());
}

void handle_ws_aspect_cone_site(int id, const char* line) {
  char text[32];
  // The text is fetched only to learn whether the member is there; the number itself comes from
  // debug_get_hex.
  if (!json_get_str(line, "address", text, sizeof text)) return debug_reply_error(id, "missing address");
  uint32_t address = 0;
  debug_get_hex(line, "address", &address);
  GpuWsAspectConeSiteDebug d;
  if (!gpu_ws_get_aspect_cone_site_debug(address, &d)) return debug_reply_error(id, "aspect-cone site not configured");
  // %llu needs exactly unsigned long long, while uint64_t is unsigned long on some platforms.
  const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
                        "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                        "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                        id, d.address, u(d.n.calls), u(d.n.identity_43), u(d.n.vanilla_keep), u(d.n.visible_keep),
                        u(d.n.guard_keep), u(d.n.hysteresis_keep), u(d.n.outside_reject), u(d.n.queue_reject));
}

// Travels through the file writer's untyped context pointer: first and last go in, and rows comes
// back out.
struct CensusRange {
  uint32_t first, last;
  int rows;
};
// Returns 1 whatever the row count is; the count reaches the handler only through the context.
int write_census(FILE* f, void* context) {
  auto* r = static_cast<CensusRange*>(context);
  r->rows = gpu_ws_census_write(f, r->first, r->last);
  return 1;
}

// The dump goes to a file below the dumps folder, as every client-named
// file of this server does.
void handle_ws_census(int id, const char* line) {
  char action[16] = "";
  json_get_str(line, "action", action, sizeof action);
  // Taken before any dump, so a dump reply gives the sequence as it stood before writing began.
  // The on and off replies read it afresh after the switch.
  const unsigned long long seq = gpu_ws_census_seq();
  if (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0) {
    // The second letter tells the two accepted words apart: 'n' in "on", 'f' in "off".
    const int on = gpu_ws_census_set(action[1] == 'n');
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                                 static_cast<unsigned long long>(gpu_ws_census_seq()));
  }
  // Any other action text, or none, ends up here and is treated as a dump, which needs both
  // bounds.
  const int start = json_get_int(line, "start", -1), end = json_get_int(line, "end", -1);
  if (start < 0 || end < 0) return debug_reply_error(id, "missing start/end (or action on|off)");
  // The default name relies on json_get_str leaving the buffer alone when "out" is absent. An
  // "out" that is present but empty is refused below.
  char path[256] = "psx_census.csv";
  json_get_str(line, "out", path, sizeof path);
  if (!path[0] || !plat_path_stays_below(path)) return debug_reply_error(id, "out must stay inside the dumps folder");
  CensusRange r{static_cast<uint32_t>(start), static_cast<uint32_t>(end), 0};
  if (!plat_file_write_below(debug_dumps_folder(), path, write_census, &r))
    return debug_reply_error(id, "census dump: cannot open file");
  char shown[600];
  // The path goes back inside a JSON string, where a bare quote or backslash would break the
  // reply.
  json_escape_string(shown, sizeof shown, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s/%s\",\"seq\":%llu}", id, r.rows,
                        debug_dumps_folder(), shown, seq);
}

void handle_ws_tag_stats(int id, const char*) {
  GpuWsTagStats hud, background, hud_roles, world_roles;
  gpu_ws_get_tag_stats(&hud, &background);
  gpu_ws_get_role_stats(&hud_roles, &world_roles);
  char text[1024];
  int n = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"frame\":%llu", id,
                        static_cast<unsigned long long>(s_frame_count));
  // The four blocks share one layout, so a single format serves them; the order here is the order
  // of the keys in the reply.
  const std::pair<const char*, const GpuWsTagStats*> blocks[] = {
      {"hud", &hud}, {"background", &background}, {"hud_roles", &hud_roles}, {"world_roles", &world_roles}};
  // Each block brings its own leading comma, because the text before it is an object left open.
  // The closing brace is added only by the final send.
  for (const auto& [name, t] : blocks)
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n),
                       ",\"%s\":{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,"
                       "\"guard_mismatch\":%llu,\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
                       name, static_cast<unsigned long long>(t->tag_calls),
                       static_cast<unsigned long long>(t->tag_rejected), static_cast<unsigned long long>(t->hit),
                       static_cast<unsigned long long>(t->stale), static_cast<unsigned long long>(t->guard_mismatch),
                       t->last_tag_frame, t->last_hit_frame);
  debug_server_send_fmt("%s}", text);
}

// A writer's JSON members in one heap buffer: {"id":N,"ok":true, then the
// members, then "}".
void reply_with_members(int id, size_t size, int (*writer)(char*, int)) {
  char* buf = static_cast<char*>(std::malloc(size));
  if (!buf) return debug_reply_error(id, "alloc failed");
  const int prefix = std::snprintf(buf, size, "{\"id\":%d,\"ok\":true,", id);
  // The writer must return the number of characters it really wrote, since the closing brace is
  // placed at that offset. The 4 bytes held back leave room for the brace and the terminator.
  const int n = writer(buf + prefix, static_cast<int>(size) - prefix - 4);
  // Two bytes are copied: the brace and the string's terminating zero.
  std::memcpy(buf + prefix + n, "}", 2);
  debug_server_send_line(buf);
  std::free(buf);
}

// Half a mebibyte is too much to put on a thread's stack with confidence, which is why the shared
// helper allocates the buffer.
void handle_ws_ui_groups(int id, const char*) { reply_with_members(id, 524288, psx_ws_ui_groups_json); }
void handle_ws_backdrop_ring(int id, const char*) { reply_with_members(id, 65536, psx_ws_backdrop_ring_json); }

// Negative margins have meanings of their own, so -1 cannot stand for "not given" as it does in
// other commands.
constexpr int kAbsent = -123456789;

void handle_ws_backdrop_margin(int id, const char* line) {
  const int m = json_get_int(line, "m", kAbsent);
  if (m != kAbsent) g_ws_bd_margin = m;
  const int v = g_ws_bd_margin;
  // Examples: -2 gives adaptive, -1 or -3 whole-row, 0 off, and 8 widen-cols.
  const char* mode = v == -2 ? "adaptive" : (v < 0 ? "whole-row" : (v == 0 ? "off" : "widen-cols"));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, v, mode);
}

// The backdrop stretch's debug filter: its settings are stored and shown;
// nothing matches primitives against them yet, so the counters stay 0.
void handle_ws_dbg_stretch(int id, const char* line) {
  const int mode = json_get_int(line, "mode", -1), pct = json_get_int(line, "pct", -1);
  uint32_t v;
  char text[40];
  // Supplying a mode, even 0, also turns the ordinary stretch on and sets its phase mode to 1.
  // Those are the same globals that ws_backdrop_stretch changes, and they keep these values
  // afterwards.
  if (mode >= 0) {
    g_ws_dbg_stretch.mode = mode;
    g_ws_bd_stretch_on = 1;
    g_ws_bd_phase_mode = 1;
  }
  if (pct >= 0) g_ws_bd_stretch_pct = pct;
  // The bound is replaced only if the member is present and parses. The mask keeps the low 29
  // bits, so 0x80012340 and 0xA0012340 are both stored as 0x00012340.
  if (json_get_str(line, "lo", text, sizeof text) && debug_get_hex(line, "lo", &v)) g_ws_dbg_stretch.lo = v & 0x1FFFFFFFu;
  if (json_get_str(line, "hi", text, sizeof text) && debug_get_hex(line, "hi", &v)) g_ws_dbg_stretch.hi = v & 0x1FFFFFFFu;
  // Reduced to 16 bits, which matches the four hex digits in the reply.
  if (json_get_str(line, "clut", text, sizeof text) && debug_get_hex(line, "clut", &v))
    g_ws_dbg_stretch.clut = v & 0xFFFFu;
  const GpuWsDbgStretch& d = g_ws_dbg_stretch;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                        "\"clut\":\"%04x\",\"matched\":%u,\"matched_tagged\":%u,\"applied\":%u}",
                        id, d.mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, d.lo, d.hi, d.clut, d.matched,
                        d.matched_tagged, g_ws_bd_stretch_stats.applied);
}

// The geometry engine's far threshold and the depth statistics since the
// last read (reading them restarts them).
void handle_ws_far_threshold(int id, const char* line) {
  const int t = json_get_int(line, "t", kAbsent);
  // Every number but the sentinel is passed on, negatives included. The reply asks the engine for
  // its threshold instead of echoing the request.
  if (t != kAbsent) gte_ws_set_far_threshold(t);
  int32_t lo = 0, hi = 0;
  uint32_t n = 0, far = 0;
  gte_ws_get_sz_stats(&lo, &hi, &n, &far);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,"
                        "\"sz_far\":%u}",
                        id, gte_ws_get_far_threshold(), lo, hi, n, far);
}

void handle_ws_dome(int id, const char* line) {
  // The defaults are real values here, not sentinels: a bare ws_dome switches the widening on at
  // 16:9, so this command cannot be used as a query.
  const int on = json_get_int(line, "on", 1), num = json_get_int(line, "num", 16), den = json_get_int(line, "den", 9);
  gte_ws_set_dome_expand(on, num, den);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on != 0, num, den);
}

// The probed callers, most hits first (equal counts keep their slot order).
void handle_ws_dome_probe(int id, const char* line) {
  const int on = json_get_int(line, "on", -1), thr = json_get_int(line, "thr", -1);
  // A threshold counts only together with "on"; sent alone it is ignored, and when missing it is
  // passed as -1.
  if (on >= 0) gte_dome_probe(on, thr);
  constexpr int kRows = 48;
  uint32_t ra[kRows], hits[kRows];
  int32_t depth[kRows];
  const int n = gte_dome_probe_dump(ra, hits, depth, kRows);
  // An insertion sort is enough for at most 48 rows. The three arrays are parallel, so every swap
  // must be made in all of them or callers would be shown with the wrong counts. Hits of 5, 9, 9
  // become 9, 9, 5, with the old slots in the order 1, 2, 0.
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && hits[j] > hits[j - 1]; --j) {
      std::swap(ra[j], ra[j - 1]);
      std::swap(hits[j], hits[j - 1]);
      std::swap(depth[j], depth[j - 1]);
    }
  char text[4096];
  int used = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
  // One entry takes at most 56 characters, so an entry begun below 4016 fits whole in the 4096
  // bytes. 48 rows need roughly 2700, which leaves the limit as a guard for when kRows grows.
  for (int i = 0; i < n && used < 4016; ++i)
    used += std::snprintf(text + used, sizeof text - static_cast<size_t>(used),
                          "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i ? "," : "", ra[i], hits[i], depth[i]);
  debug_server_send_fmt("%s]}", text);
}

void handle_ws_status(int id, const char*) {
  char ws[2048];
  const int n = gpu_ws_debug_json(ws, sizeof ws);
  // The text holds bare members without braces, so it is wrapped here; the precision prints no
  // more than n characters of it.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%.*s}", id, n, ws);
}

}  // namespace

// A const array at namespace scope has internal linkage by default in C++, so extern is needed for
// other sources to link to it. The null pair marks the end, since the type carries no length; new
// commands go before it.
extern const DebugCommand kWidescreenCommands[] = {
    {"ws_aspect_cone_site", handle_ws_aspect_cone_site},
    {"ws_margin", handle_ws_margin},
    {"ws_hud_mode", handle_ws_hud_mode},
    {"ws_aspect", handle_ws_aspect},
    {"display_aspect", handle_display_aspect},
    {"ws_nw", handle_ws_nw},
    {"ws_backdrop_stretch", handle_ws_backdrop_stretch},
    {"strm_freshfix", handle_strm_freshfix},
    {"ws_census", handle_ws_census},
    {"ws_tag_stats", handle_ws_tag_stats},
    {"ws_ui_groups", handle_ws_ui_groups},
    {"ws_backdrop_ring", handle_ws_backdrop_ring},
    {"ws_backdrop_margin", handle_ws_backdrop_margin},
    {"ws_dbg_stretch", handle_ws_dbg_stretch},
    {"ws_far_threshold", handle_ws_far_threshold},
    {"ws_dome", handle_ws_dome},
    {"ws_dome_probe", handle_ws_dome_probe},
    {"ws_status", handle_ws_status},
    {nullptr, nullptr},
};
