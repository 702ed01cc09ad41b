// The OpenGL renderer's diagnostic commands: its present and coherence
// rings, a peek at the GPU copy of VRAM and the comparison of the GPU copy
// with the CPU copy. They read through the table start-up installs and
// change nothing in the emulation (a peek or diff only packs the area).
#include <algorithm>
#include <cstdio>
#include <vector>

#include "debug/debug_gl.h"
#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"

namespace {

// Null until a table is installed. The handlers test the table, and the entry they are about to
// call, before using it.
const DebugGlHooks* s_gl = nullptr;

// Codes 1 to 11 index the table directly, so a new name must go in at its code's position and the
// bound must grow with it. Code 0 and anything out of range give "?".
const char* coh_kind(int kind) {
  static const char* const kNames[] = {"?",    "flush", "fill",    "copy_src", "copy",   "draw",
                                       "pack", "ensure", "present", "upload",   "peek",   "diff"};
  return kind >= 1 && kind <= 11 ? kNames[kind] : "?";
}

// Code 4 has no name here and prints "?", like any other code not listed.
const char* present_kind(int kind) {
  switch (kind) {
    case 0: return "vram";
    case 1: return "wide";
    case 2: return "cpu";
    case 3: return "blank";
    case 5: return "stereo";
    case 6: return "provider";
    default: return "?";
  }
}

// The first sequence of the last n of total.
uint64_t first_of_last(uint64_t total, int n) { return total > static_cast<uint64_t>(n) ? total - n : 0; }

// Walks the last n sequences, oldest first. frame_min is applied inside that window, so a filtered
// reply can hold fewer than n events even when older ones would match.
void handle_gl_coh_ring(int id, const char* line) {
  const int n = std::clamp(json_get_int(line, "n", 200), 1, 8192);
  const int frame_min = json_get_int(line, "frame_min", -1);
  DebugText t(static_cast<size_t>(n + 1) * 64);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  // With no table, total is 0. The loop condition then fails at seq < total and never reaches
  // s_gl->coh_get, so the null table is not touched.
  const uint64_t total = s_gl && s_gl->coh_total ? s_gl->coh_total() : 0;
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, static_cast<unsigned long long>(total));
  bool first = true;
  for (uint64_t seq = first_of_last(total, n); seq < total && s_gl->coh_get; ++seq) {
    if (t.size() >= t.capacity() - 128) break;
    uint32_t frame = 0;
    int kind = 0, r[4] = {};
    // A sequence the ring no longer gives is passed over. The comma depends on first and not on
    // seq, so gaps do not spoil the list.
    if (!s_gl->coh_get(seq, &frame, &kind, r)) continue;
    if (frame_min >= 0 && frame < static_cast<uint32_t>(frame_min)) continue;
    t.add("%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", static_cast<unsigned long long>(seq), frame,
          coh_kind(kind), r[0], r[1], r[2], r[3]);
    first = false;
  }
  t.close("]}");
  t.send();
}

// Works like the coherence ring but without a frame filter. now_ms is sent along with the events
// and is 0 when the table has no clock.
void handle_gl_present_ring(int id, const char* line) {
  const int n = std::clamp(json_get_int(line, "n", 300), 1, 4096);
  DebugText t(static_cast<size_t>(n) * 112 + 96);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  const uint64_t total = s_gl && s_gl->pres_total ? s_gl->pres_total() : 0;
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%llu,\"events\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(s_gl && s_gl->now_ms ? s_gl->now_ms() : 0));
  bool first = true;
  for (uint64_t seq = first_of_last(total, n); seq < total && s_gl->pres_get; ++seq) {
    if (t.size() >= static_cast<size_t>(n) * 112 - 64) break;
    // Cleared for each event, so nothing from the previous row can show up in this one.
    DebugGlPresent p{};
    if (!s_gl->pres_get(seq, &p)) continue;
    t.add("%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%d,%d,%d],%d,[%d,%d,%d,%d]]", first ? "" : ",",
          static_cast<unsigned long long>(seq), p.frame, present_kind(p.kind), p.ticks, p.src[0], p.src[1], p.src[2],
          p.src[3], p.dst[0], p.dst[1], p.dst[2], p.dst[3], p.out_rgb[0], p.out_rgb[1], p.out_rgb[2], p.gl_error,
          p.src_rgb[0], p.src_rgb[1], p.src_rgb[2], p.src_probed);
    first = false;
  }
  t.close("]}");
  t.send();
}

// Uses s_gl without a test, so callers must have made sure it is set; both do so by returning an
// error first. It starts with a comma and therefore has to follow another member. Without a diag
// entry it prints zeros.
void add_diag(DebugText& t) {
  int dirty = 0, pending[5] = {}, pack[5] = {};
  if (s_gl->diag) s_gl->diag(&dirty, pending, pack);
  t.add(",\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d]", dirty, pending[0], pending[1],
        pending[2], pending[3], pending[4], pack[0], pack[1], pack[2], pack[3], pack[4]);
}

// Only the size is clamped, to 128 by 128 at most; x and y go to the hook as sent, and the hook
// may refuse the area. The largest peek gives 16384 pixels and a text buffer of 16384 * 4 + 512 =
// 66048 bytes.
void handle_gl_fbo_peek(int id, const char* line) {
  const int x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
  const int w = std::clamp(json_get_int(line, "w", 8), 1, 128), h = std::clamp(json_get_int(line, "h", 1), 1, 128);
  std::vector<uint16_t> px(static_cast<size_t>(w) * h);
  if (!s_gl || !s_gl->fbo_peek || !s_gl->fbo_peek(x, y, w, h, px.data()))
    return debug_reply_error(id, "GL pipeline inactive or rect out of range");
  DebugText t(px.size() * 4 + 512);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  t.add("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d", id, x, y, w, h);
  add_diag(t);
  t.add(",\"hex\":\"");
  char hex[5];
  for (uint16_t v : px) {
    std::snprintf(hex, sizeof hex, "%04x", v);
    // Four digits per pixel and no separator, so a reader splits the string every four characters.
    // The terminator in hex[4] is not copied.
    t.append(hex, 4);
  }
  t.close("\"}");
  t.send();
}

void handle_gl_vram_diff(int id, const char*) {
  // The box starts inside out, with its minimum at the VRAM size of 1024 by 512 and its maximum at
  // -1, so it encloses nothing until the hook fills it in.
  int count = 0, box[4] = {1024, 512, -1, -1}, xy[16] = {};
  uint32_t values[8] = {};
  const int r = s_gl && s_gl->vram_diff ? s_gl->vram_diff(&count, box, xy, values) : 0;
  if (r <= 0) return debug_reply_error(id, "GL pipeline inactive");
  DebugText t(1024);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  t.add("{\"id\":%d,\"ok\":true,\"mismatches\":%d,\"bbox\":[%d,%d,%d,%d]", id, count, box[0], box[1], box[2], box[3]);
  add_diag(t);
  t.add(",\"samples_xy_fbo_cpu\":[");
  // The hook returns one more than its number of samples, which keeps 0 for "no comparison made".
  // A result of 1 lists nothing and 4 lists three; the arrays hold eight. In each value the low
  // half is the GPU copy and the high half the CPU copy: 0x7FFF0000 prints as 0x0000, 0x7FFF.
  for (int i = 0; i < r - 1 && i < 8; ++i)
    t.add("%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", xy[2 * i], xy[2 * i + 1], values[i] & 0xFFFF,
          values[i] >> 16);
  t.close("]}");
  t.send();
}

}  // namespace

// Keeps the pointer and copies nothing, so the table must outlive its use here. Passing null puts
// the commands back to their inactive answers.
extern "C" void debug_server_set_gl_hooks(const DebugGlHooks* hooks) { s_gl = hooks; }

// Ends with a null pair; extern gives the const array external linkage so that other files can
// refer to it.
extern const DebugCommand kGlCommands[] = {
    {"gl_coh_ring", handle_gl_coh_ring},
    {"gl_present_ring", handle_gl_present_ring},
    {"gl_fbo_peek", handle_gl_fbo_peek},
    {"gl_vram_diff", handle_gl_vram_diff},
    {nullptr, nullptr},
};
