// Geometry, precise-geometry and geometry-engine commands: the switches and
// statistics of geometry and texture correction and of precision geometry,
// its three rings (triangles handed to the renderer, shadowed stores,
// failed word lookups), the shadows themselves, its hook counters, the
// geometry engine's registers and its four rings (not kept in this build:
// they answer with empty lists).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/debug_host.h"
#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "gpu/gpu.h"
#include "gte/pgxp.h"
#include "psx_gte.h"

namespace {

// A hexadecimal key (at most 31 characters, "0x" optional); def when absent.
uint32_t hex_key(const char* line, const char* key, uint32_t def, bool* present = nullptr) {
  char buf[32];
  // The return value decides, not the text: with the key absent buf is never read, and def comes
  // back unchanged.
  if (!json_get_str(line, key, buf, sizeof buf)) {
    if (present) *present = false;
    return def;
  }
  // Written on both paths when the caller passes a pointer, so a key sent as 0 can be told from a
  // key left out. The store ring's pc filter depends on that difference.
  if (present) *present = true;
  const char* p = buf;
  // Both spellings give the same number: "0x1F80" and "1F80" each parse as 0x1F80. Text with no
  // leading hexadecimal digit parses as 0, not as def.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  return static_cast<uint32_t>(std::strtoul(p, nullptr, 16));
}

// A textual test: it looks for the name in quotes anywhere in the request line and does not parse
// the JSON. The buffer takes names of up to 37 characters beside the two quotes and the
// terminator; a longer one would be cut and lose its closing quote.
bool has_key(const char* line, const char* key) {
  char quoted[40];
  std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
  return std::strstr(line, quoted) != nullptr;
}

// The depth-buffer figures that only the host can supply. The zero initialisers are what the reply
// shows when the host gives none. The five reasons are positional: config, area, fill, threshold
// and present, in the order handle_pgxp prints them.
struct RenderStats {
  int depth_buffer = 0;
  uint64_t depth_tris = 0, depth_clears = 0, seam_tris = 0;
  uint64_t reasons[5] = {};
};

// Both the host table and its one entry are optional. If either is null the call is skipped and
// the zeroed record is returned, so the caller needs no test of its own.
RenderStats render_stats() {
  RenderStats r;
  const DebugHostHooks* h = debug_host();
  if (h && h->pgxp_render_stats)
    h->pgxp_render_stats(&r.depth_buffer, &r.depth_tris, &r.depth_clears, &r.seam_tris, r.reasons);
  return r;
}

// Gathers the counters first and formats them afterwards. The list of precision statistics is
// split at PGXP_STAT_WORD_LOOKUPS: entries below it become members of "pgxp" itself, the rest go
// into its nested "word" object.
void handle_geom_correction(int id, const char*) {
  uint32_t lookups = 0, hits = 0, unrec = 0, ambig = 0;
  gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
  uint64_t tc[5];
  gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
  uint64_t st[PGXP_STAT_COUNT];
  pgxp_get_stats(st);
  DebugText t(4096);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_hits\":%u,"
        "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
        "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,",
        id, gte_geometry_correction_enabled(), gpu_texture_correction_enabled(), hits, gpu_texture_correction_hits(),
        static_cast<unsigned long long>(tc[0]), static_cast<unsigned long long>(tc[1]),
        static_cast<unsigned long long>(tc[2]), static_cast<unsigned long long>(tc[3]),
        static_cast<unsigned long long>(tc[4]), lookups, unrec, ambig);
  t.add("\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d",
        pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()), pgxp_position_fallback(),
        pgxp_preserve_projection(), pgxp_culling());
  // These names follow "culling" in the same object, so each one starts with a comma. The next
  // loop opens a new object, so its first name must go without one.
  for (int i = 0; i < PGXP_STAT_WORD_LOOKUPS; ++i)
    t.add(",\"%s\":%llu", pgxp_stat_name(i), static_cast<unsigned long long>(st[i]));
  t.add(",\"word\":{");
  for (int i = PGXP_STAT_WORD_LOOKUPS; i < PGXP_STAT_COUNT; ++i)
    t.add("%s\"%s\":%llu", i == PGXP_STAT_WORD_LOOKUPS ? "" : ",", pgxp_stat_name(i),
          static_cast<unsigned long long>(st[i]));
  // Three objects are still open here: "word", "pgxp" and the reply itself.
  t.close("}}}");
  t.send();
}

// The tolerance as the request writes it: after the quoted key, blanks,
// quotes and colons are skipped, and a number starting with a digit, '-'
// or '.' is taken; anything else leaves the tolerance as it is.
void parse_tolerance(const char* line) {
  const char* k = std::strstr(line, "\"tolerance\"");
  if (!k) return;
  // 11 is the length of the quoted key, nine letters and two quotes. From there "tolerance":"0.5"
  // and "tolerance": 0.5 both reach the digit 0, since the loop below steps over the colon, blanks
  // and an opening quote.
  const char* p = k + 11;
  while (*p == ' ' || *p == '\t' || *p == '"' || *p == ':') ++p;
  if (!((*p >= '0' && *p <= '9') || *p == '-' || *p == '.')) return;
  char* end = nullptr;
  const double v = std::strtod(p, &end);
  // A lone '-' or '.' passes the check on the first character but converts nothing. end then still
  // equals p, and the setter is not called.
  if (end != p) pgxp_set_tolerance(static_cast<float>(v));
}

// Serves as query and as setter. Each switch is read with -1 as default, so an absent or negative
// value changes nothing, 0 turns it off and a positive value turns it on. The reply is built from
// the getters after the changes, so a request without switches reports the current state.
void handle_pgxp(int id, const char* line) {
  const int geometry = json_get_int(line, "geometry", -1);
  const int texture = json_get_int(line, "texture", -1);
  const int cpu = json_get_int(line, "cpu_mode", -1);
  const int fallback = json_get_int(line, "position_fallback", -1);
  const int preserve = json_get_int(line, "preserve_projection", -1);
  const int culling = json_get_int(line, "culling", -1);
  if (geometry >= 0) gte_geometry_correction_set(geometry != 0);
  // When only geometry is given, the texture switch is set again to the value it already reports.
  // A request with either of the two keys therefore always runs the texture setter, and after the
  // geometry setter.
  if (texture >= 0) gpu_texture_correction_set(texture != 0);
  else if (geometry >= 0) gpu_texture_correction_set(gpu_texture_correction_enabled());
  if (cpu >= 0) pgxp_set_cpu_mode(cpu != 0);
  if (fallback >= 0) pgxp_set_position_fallback(fallback != 0);
  if (preserve >= 0) pgxp_set_preserve_projection(preserve != 0);
  if (culling >= 0) pgxp_set_culling(culling != 0);
  parse_tolerance(line);
  // Taken after the switches are applied, like the other figures in the reply.
  const RenderStats r = render_stats();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
      "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,"
      "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,"
      "\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
      id, pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()), pgxp_position_fallback(),
      pgxp_preserve_projection(), pgxp_culling(), pgxp_test_suppress_depth(), pgxp_test_active(), r.depth_buffer,
      static_cast<unsigned long long>(r.depth_tris), static_cast<unsigned long long>(r.depth_clears),
      static_cast<unsigned long long>(r.seam_tris), static_cast<unsigned long long>(r.reasons[0]),
      static_cast<unsigned long long>(r.reasons[1]), static_cast<unsigned long long>(r.reasons[2]),
      static_cast<unsigned long long>(r.reasons[3]), static_cast<unsigned long long>(r.reasons[4]));
}

// Ring selection: from the newest record backwards through min(total,
// capacity) records, the sequence numbers of matching records until count
// are collected; the reply lists them oldest first.
template <typename Rec, typename Match>
std::vector<const Rec*> select_ring(const Rec* base, uint32_t capacity, uint64_t total, int count, Match match) {
  // Holds pointers into the ring, not copies, so the records must stay in place until the reply
  // has been formatted.
  std::vector<const Rec*> picked;
  if (!base || capacity == 0) return picked;
  // At most one lap is walked, since older records have been written over. With capacity 8 and
  // total 10, n is 8 and the walk covers sequences 9 down to 2.
  const uint64_t n = total < capacity ? total : capacity;
  // count is converted to an unsigned type, so a negative one would lift the limit; the callers
  // clamp it to at least 1 first. A total of 0 makes n 0, so total - 1 is never computed.
  for (uint64_t k = 0; k < n && picked.size() < static_cast<size_t>(count); ++k) {
    // The mask stands in for a modulo and is right only when capacity is a power of two. With
    // capacity 8, sequence 9 is found in slot 9 & 7 = 1.
    const Rec& r = base[(total - 1 - k) & (capacity - 1)];
    if (match(r)) picked.push_back(&r);
  }
  // The walk gathered the newest matches first; reading it through reverse iterators puts the
  // oldest first, as the reply needs.
  return std::vector<const Rec*>(picked.rbegin(), picked.rend());
}

// Needs lo <= hi. Bounding a request's count here also bounds the reply buffers that are sized
// from it.
int clamp_count(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The frame, pass and window filters combine: a record must pass each one that is given. A
// negative or absent frame or pass matches every record.
void handle_pgxp_tri_ring(int id, const char* line) {
  const int frame = json_get_int(line, "frame", -1);
  const int pass = json_get_int(line, "pass", -1);
  // The presence of x0 alone switches the window on. The other three edges keep their wide
  // defaults when left out, and without x0 they have no effect even if sent.
  const bool window = has_key(line, "x0");
  const int x0 = json_get_int(line, "x0", -2048), y0 = json_get_int(line, "y0", -2048);
  const int x1 = json_get_int(line, "x1", 2047), y1 = json_get_int(line, "y1", 2047);
  const int count = clamp_count(json_get_int(line, "count", 4096), 1, 16384);
  const PGXPTriangleDetail* base = nullptr;
  uint32_t cap = 0;
  const uint64_t total = pgxp_tri_ring(&base, &cap);
  const auto picked = select_ring(base, cap, total, count, [&](const PGXPTriangleDetail& r) {
    if (frame >= 0 && r.frame != static_cast<uint32_t>(frame)) return false;
    if (pass >= 0 && r.pass != static_cast<uint8_t>(pass)) return false;
    if (!window) return true;
    // One vertex inside the window is enough, with the edges counted as inside. The test is on
    // vertices, not on the area the triangle covers.
    for (int v = 0; v < 3; ++v)
      if (r.nx[v] >= x0 && r.nx[v] <= x1 && r.ny[v] >= y0 && r.ny[v] <= y1) return true;
    return false;
  });
  // Sized from the requested count, not from the number picked: the default 4096 reserves 4096 *
  // 400 + 256 = 1638656 bytes even when few records match.
  DebugText t(static_cast<size_t>(count) * 400 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%zu,\"tris\":[", id, static_cast<unsigned long long>(total),
        picked.size());
  bool first = true;
  for (const PGXPTriangleDetail* r : picked) {
    t.add("%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[", first ? "" : ",",
          static_cast<unsigned long long>(r->seq), r->frame, r->source, r->opcode, r->pass);
    // Each vertex is an unnamed list, so its meaning lies in the order alone: index, word, nx, ny,
    // fx, fy, result, depth. Whoever reads the reply depends on that order.
    for (int v = 0; v < 3; ++v)
      t.add("%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "", r->index[v], r->word[v], r->nx[v], r->ny[v], r->fx[v],
            r->fy[v], r->result[v], r->depth[v]);
    t.add("]}");
    first = false;
  }
  t.close("]}");
  t.send();
}

// Filters by address range, frame and pc together. Unlike the triangle ring, a missing ring is
// answered with an error and not with an empty list.
void handle_pgxp_store_ring(int id, const char* line) {
  const uint32_t lo = hex_key(line, "addr_lo", 0), hi = hex_key(line, "addr_hi", 0xFFFFFFFFu);
  bool want_pc = false;
  // want_pc records whether the key was sent, so pc 0 can be searched for like any other value.
  const uint32_t pc = hex_key(line, "pc", 0, &want_pc);
  const int frame = json_get_int(line, "frame", -1);
  const int count = clamp_count(json_get_int(line, "count", 1024), 1, 65536);
  const PGXPStoreRecord* base = nullptr;
  uint32_t cap = 0;
  const uint64_t total = pgxp_store_ring(&base, &cap);
  if (!base) return debug_reply_error(id, "pgxp store ring not allocated (engine never armed)");
  const auto picked = select_ring(base, cap, total, count, [&](const PGXPStoreRecord& r) {
    // The range is half open: addr_lo 80010000 with addr_hi 80010010 takes addresses up to
    // 8001000F.
    if (r.a < lo || r.a >= hi) return false;
    if (frame >= 0 && r.f != frame) return false;
    return !want_pc || r.pc == pc;
  });
  DebugText t(static_cast<size_t>(count) * 200 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%zu,\"stores\":[", id, static_cast<unsigned long long>(total),
        picked.size());
  bool first = true;
  for (const PGXPStoreRecord* r : picked) {
    t.add("%s{\"seq\":%llu,\"f\":%d,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":\"0x%02X\",\"reg\":%u,"
          "\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
          first ? "" : ",", static_cast<unsigned long long>(r->seq), r->f, r->pc, r->a, r->v, r->op, r->reg,
          r->src_live, r->src_flags, r->dst_flags, r->x16, r->y16);
    first = false;
  }
  t.close("]}");
  t.send();
}

// Names for the reason codes of the miss ring. A code outside 1 to 4 still gives a printable "?",
// so the row stays valid JSON.
const char* miss_reason(uint8_t r) {
  switch (r) {
    case 1: return "untracked";
    case 2: return "mismatch";
    case 3: return "partial";
    case 4: return "no_z";
    default: return "?";
  }
}

// Lists the last k records without a filter, so it can walk forwards by sequence and needs no
// select_ring.
void handle_pgxp_miss_ring(int id, const char* line) {
  const int count = json_get_int(line, "count", 256);
  const PGXPMissRecord* base = nullptr;
  uint32_t cap = 0;
  const uint64_t total = pgxp_word_miss_ring(&base, &cap);
  // k is the smallest of count, total and cap, which is why count needs no upper clamp. A negative
  // count leaves k at 0 and the list empty.
  uint64_t k = 0;
  if (count >= 0) {
    k = total < cap ? total : cap;
    if (static_cast<uint64_t>(count) < k) k = static_cast<uint64_t>(count);
  }
  DebugText t(static_cast<size_t>(k) * 160 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  // With total 1000, cap 256 and count 10 this runs over sequences 990 to 999, and 990 is read
  // from slot 990 & 255 = 222. As in select_ring, the mask needs a power-of-two cap.
  for (uint64_t s = total - k; s < total; ++s) {
    const PGXPMissRecord& r = base[s & (cap - 1)];
    t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\",\"flags\":%u,\"live\":%u,"
          "\"reason\":\"%s\"}",
          s == total - k ? "" : ",", static_cast<unsigned long long>(r.seq), r.addr, r.packet, r.shadow, r.flags,
          r.live, miss_reason(r.reason));
  }
  t.close("]}");
  t.send();
}

// Reads consecutive shadows from one of three spaces: kind 1 for "gpr", kind 2 for "gte", and kind
// 0, addressed memory, for any other text.
void handle_pgxp_shadow(int id, const char* line) {
  char space[16] = {};
  json_get_str(line, "space", space, sizeof space);
  const int count = clamp_count(json_get_int(line, "count", 1), 1, 256);
  int kind = 0;
  uint32_t key;
  if (std::strcmp(space, "gpr") == 0) kind = 1;
  else if (std::strcmp(space, "gte") == 0) kind = 2;
  // Registers are chosen by the integer "index", memory by the hexadecimal text "addr"; the key
  // that does not belong to the space is ignored.
  if (kind) key = static_cast<uint32_t>(json_get_int(line, "index", 0));
  else key = hex_key(line, "addr", 0);
  // Static, so its 28800 bytes stay off the stack, and each call writes over the text of the one
  // before.
  static char buf[28800];
  int len = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"slots\":[", id);
  // Memory moves on by a word, registers by one: addr 80010000 with count 3 reads 80010000,
  // 80010004 and 80010008, while index 4 with count 3 reads 4, 5 and 6.
  for (int n = 0; n < count && len <= 28671; ++n, key += kind ? 1u : 4u) {
    int32_t is_live, x, y;
    uint32_t value, flags, z;
    // A refused key ends the list instead of being skipped, so the slots in a reply have
    // consecutive keys and may be fewer than count.
    if (!pgxp_debug_shadow(kind, key, &is_live, &value, &flags, &x, &y, &z)) break;
    len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len),
                         "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\",\"flags\":%u,\"x16\":%d,\"y16\":%d,"
                         "\"z\":%u}",
                         n ? "," : "", key, is_live, value, flags, x, y, z);
  }
  std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "]}");
  debug_server_send_line(buf);
}

void handle_pgxp_hook_stats(int id, const char*) {
  uint64_t st[PGXP_HOOK_STAT_COUNT];
  pgxp_get_hook_stats(st);
  DebugText t(2048);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"active_only\":true", id);
  // The comma comes first because "active_only" precedes these members. The array and the names
  // share one index, so the two must keep the same order.
  for (int i = 0; i < PGXP_HOOK_STAT_COUNT; ++i)
    t.add(",\"%s\":%llu", pgxp_hook_stat_name(i), static_cast<unsigned long long>(st[i]));
  t.close("}");
  t.send();
}

// Prints the 32 control and 32 data registers from the CPU state. Each takes at most 13 characters
// with quotes and comma, 832 for all 64, which fits the 2048-byte buffer along with the head.
void handle_gte_state(int id, const char*) {
  const CPUState* c = debug_cpu();
  if (!c) return debug_reply_error(id, "no cpu");
  char buf[2048];
  int len = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id,
                          static_cast<unsigned long long>(gte_get_exec_count()));
  for (int i = 0; i < 32; ++i)
    len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "%s\"0x%08X\"", i ? "," : "", c->gte_ctrl[i]);
  len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "],\"gte_data\":[");
  for (int i = 0; i < 32; ++i)
    len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "%s\"0x%08X\"", i ? "," : "", c->gte_data[i]);
  std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "]}");
  debug_server_send_line(buf);
}

// The engine's rings: the writer fills a buffer sized for the request; the
// reply carries what it emitted.
void send_ring(int id, const char* head, size_t size, int (*dump)(char*, int32_t, const int32_t*), const int32_t* args) {
  // The buffer belongs to this function and is freed only after the reply has been formatted from
  // it. dump must leave a terminated string even when it emits nothing, because it is printed with
  // %s. head is pasted in front of "emitted", so it has to be empty or end with a comma.
  char* buf = static_cast<char*>(std::malloc(size));
  if (!buf) return debug_reply_error(id, "oom");
  const int emitted = dump(buf, static_cast<int32_t>(size), args);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s\"emitted\":%d,\"entries\":[%s]}", id, head, emitted, buf);
  std::free(buf);
}

// These three adapters give writers with different parameter lists the one signature send_ring
// takes. Each reads a fixed number of arguments (two, three and one), so the caller's array must
// hold at least that many.
int rtp_dump(char* b, int32_t n, const int32_t* a) { return gte_rtp_ring_dump_json(b, n, a[0], a[1]); }
int intpl_dump(char* b, int32_t n, const int32_t* a) { return gte_intpl_ring_dump_json(b, n, a[0], a[1], a[2]); }
int latch_dump(char* b, int32_t n, const int32_t* a) { return gte_latch_dump_json(b, n, a[0]); }

// "newest" is reduced to 0 or 1 before it is passed on. At the limit of 4096 records the buffer is
// 4096 * 720 + 256 = 2949376 bytes, well inside the int32_t that send_ring hands to the writer.
void handle_gte_ring_dump(int id, const char* line) {
  int count = json_get_int(line, "count", 64);
  if (count <= 0) count = 1;
  if (count > 4096) count = 4096;
  const int32_t args[2] = {count, json_get_int(line, "newest", 1) != 0};
  char head[64];
  std::snprintf(head, sizeof head, "\"total\":%llu,", static_cast<unsigned long long>(gte_rtp_ring_total()));
  send_ring(id, head, static_cast<size_t>(count) * 720 + 256, rtp_dump, args);
}

void handle_gte_intpl_dump(int id, const char* line) {
  const int count = clamp_count(json_get_int(line, "count", 64), 1, 512);
  const int offset = json_get_int(line, "offset", 0);
  const int32_t args[3] = {count, json_get_int(line, "newest", 1), offset};
  char head[96];
  // The reply shows a negative offset as 0, while the writer receives the number as it was sent.
  std::snprintf(head, sizeof head, "\"total\":%llu,\"offset\":%d,", static_cast<unsigned long long>(gte_intpl_ring_total()),
                offset < 0 ? 0 : offset);
  send_ring(id, head, static_cast<size_t>(count) * 420 + 256, intpl_dump, args);
}

// Does the steps of send_ring itself because its list is called "frames" and there is no total to
// report. The largest request, 512 frames, takes 512 * 96 + 256 = 49408 bytes.
void handle_gte_frame_stats(int id, const char* line) {
  const int frames = clamp_count(json_get_int(line, "frames", 120), 1, 512);
  const size_t size = static_cast<size_t>(frames) * 96 + 256;
  char* buf = static_cast<char*>(std::malloc(size));
  if (!buf) return debug_reply_error(id, "oom");
  const int emitted = gte_fstat_dump_json(buf, static_cast<int32_t>(size), frames);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id, emitted, buf);
  std::free(buf);
}

// The same path as the other ring dumps, but the total is named "latch_total" in the reply.
void handle_gte_latch_dump(int id, const char* line) {
  const int count = clamp_count(json_get_int(line, "count", 64), 1, 256);
  const int32_t args[1] = {count};
  char head[64];
  std::snprintf(head, sizeof head, "\"latch_total\":%llu,", static_cast<unsigned long long>(gte_latch_total()));
  send_ring(id, head, static_cast<size_t>(count) * 720 + 256, latch_dump, args);
}

}  // namespace

// extern is needed: a const array at namespace scope would otherwise be private to this file. The
// null pair marks the end, so new commands go above it.
extern const DebugCommand kGeometryCommands[] = {
    {"geom_correction", handle_geom_correction},
    {"pgxp", handle_pgxp},
    {"pgxp_tri_ring", handle_pgxp_tri_ring},
    {"pgxp_store_ring", handle_pgxp_store_ring},
    {"pgxp_miss_ring", handle_pgxp_miss_ring},
    {"pgxp_shadow", handle_pgxp_shadow},
    {"pgxp_hook_stats", handle_pgxp_hook_stats},
    {"gte_state", handle_gte_state},
    {"gte_ring_dump", handle_gte_ring_dump},
    {"gte_intpl_dump", handle_gte_intpl_dump},
    {"gte_frame_stats", handle_gte_frame_stats},
    {"gte_latch_dump", handle_gte_latch_dump},
    {nullptr, nullptr},
};
