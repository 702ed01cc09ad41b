// The GPU timeline ring and the picture pipeline's record commands: the
// timeline itself, the host present ring, the OpenGL presentation records
// and coherence events, and two direct looks at the OpenGL copy of VRAM.
// The rings of the host and of the OpenGL renderer live with their owners
// and are read through the host table; without an owner they answer with a
// total of 0 and no events, and the VRAM looks answer their errors.
#include "debug/gpu_timeline.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "psx_debug.h"

namespace {

constexpr uint64_t kCap = GPU_TIMELINE_CAPACITY;
static_assert((kCap & (kCap - 1)) == 0, "a power of two");

GpuTimelineEvent s_ring[kCap];
// The next sequence; an atomic add, so that a note from the render thread
// and one from the emulation thread never take the same slot.
std::atomic<uint64_t> s_total{0};
std::atomic<int> s_frozen{0};

// ---- gpu_timeline ----

void handle_gpu_timeline(int id, const char* line) {
  const uint64_t total = gpu_timeline_total();
  GpuTimelineEvent e{};
  const uint32_t newest = total && gpu_timeline_get(total - 1, &e) ? e.frame : 0;
  const int to = json_get_int(line, "to", static_cast<int>(newest));
  int from = json_get_int(line, "from", to - 7);
  if (from < 0) from = 0;
  if (to < from) return debug_reply_error(id, "to < from");
  DebugText t(328960);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  const uint64_t first = total < kCap ? 0 : total - kCap;
  const uint32_t oldest = total && gpu_timeline_get(first, &e) ? e.frame : 0;
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id,
        static_cast<unsigned long long>(total), oldest, newest);
  unsigned printed = 0;
  bool truncated = false;
  for (uint64_t seq = first; seq < total; ++seq) {
    if (!gpu_timeline_get(seq, &e)) continue;
    const int64_t f = static_cast<int32_t>(e.frame);
    if (f < from || f > to) continue;
    if (t.size() > 327807) {
      truncated = true;
      break;
    }
    if (!t.add("%s[%llu,%llu,%u,\"%s\",%u,%u]", printed ? "," : "", static_cast<unsigned long long>(seq),
               static_cast<unsigned long long>(e.cycles), e.frame, gpu_timeline_kind_name(e.kind),
               static_cast<uint32_t>(e.a), static_cast<uint32_t>(e.b))) {
      truncated = true;
      break;
    }
    if (++printed == 4096) {
      truncated = true;
      break;
    }
  }
  t.close(truncated ? "],\"truncated\":true}" : "],\"truncated\":false}");
  t.send();
}

// ---- The owners' rings: the last n records in order ----

const char* present_kind(uint8_t k) {
  static const char* const kNames[] = {"blank", "native43", "wide", "canonical"};
  return k < 4 ? kNames[k] : "?";
}
const char* gl_present_kind(uint8_t k) {
  static const char* const kNames[] = {"vram", "wide", "cpu", "blank", "interp", "stereo", "geometry"};
  return k < 7 ? kNames[k] : "?";
}
const char* coh_kind(uint8_t k) {
  static const char* const kNames[] = {"?",    "flush",  "fill",   "copy_src", "copy", "draw",
                                       "pack", "ensure", "present", "upload",  "peek", "diff"};
  return k < 12 ? kNames[k] : "?";
}

// The first sequence of the last n of total.
uint64_t last_n_start(uint64_t total, int n) { return total > static_cast<uint64_t>(n) ? total - n : 0; }

void handle_present_ring(int id, const char* line) {
  const int n = std::clamp(json_get_int(line, "n", 300), 1, 4096);
  DebugText t(static_cast<size_t>(n) * 128 + 96);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  const DebugHostHooks* h = debug_host();
  const bool have = h && h->present_ring_total && h->present_ring_get;
  const uint64_t total = have ? h->present_ring_total() : 0;
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, static_cast<unsigned long long>(total));
  const size_t budget = static_cast<size_t>(n) * 128 - 32;
  unsigned printed = 0;
  for (uint64_t seq = last_n_start(total, n); seq < total && t.size() < budget; ++seq) {
    DebugPresentRecord r{};
    if (!h->present_ring_get(seq, &r)) continue;
    if (!t.add("%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,0,%d,%u,%u,%u,%u]", printed ? "," : "",
               static_cast<unsigned long long>(seq), r.frame, present_kind(r.kind), r.presented_width, r.width,
               r.height, r.game_mode, r.native43, r.frames_since_tag, r.extra_columns, r.vertices, r.overhead,
               r.backdrop_veto))
      break;
    ++printed;
  }
  t.close("]}");
  t.send();
}

void handle_gl_present_ring(int id, const char* line) {
  const int n = std::clamp(json_get_int(line, "n", 300), 1, 4096);
  DebugText t(static_cast<size_t>(n) * 112 + 96);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  const DebugHostHooks* h = debug_host();
  const bool have = h && h->gl_present_total && h->gl_present_get;
  const uint64_t total = have ? h->gl_present_total() : 0;
  const uint32_t now = h && h->program_ms ? h->program_ms() : 0;
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id, static_cast<unsigned long long>(total),
        now);
  const size_t budget = static_cast<size_t>(n) * 112 - 64;
  unsigned printed = 0;
  for (uint64_t seq = last_n_start(total, n); seq < total && t.size() < budget; ++seq) {
    DebugGlPresentRecord r{};
    if (!h->gl_present_get(seq, &r)) continue;
    if (!t.add("%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]", printed ? "," : "",
               static_cast<unsigned long long>(seq), r.frame, gl_present_kind(r.kind), r.time_ms, r.src[0], r.src[1],
               r.src[2], r.src[3], r.dst[0], r.dst[1], r.dst[2], r.dst[3], r.back_probe[0], r.back_probe[1],
               r.back_probe[2], r.gl_error, r.src_probe[0], r.src_probe[1], r.src_probe[2], r.probed))
      break;
    ++printed;
  }
  t.close("]}");
  t.send();
}

void handle_gl_coh_ring(int id, const char* line) {
  const int n = std::clamp(json_get_int(line, "n", 200), 1, 8192);
  const int frame_min = json_get_int(line, "frame_min", -1);
  const size_t size = (static_cast<size_t>(n) + 1) * 64;
  DebugText t(size);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  const DebugHostHooks* h = debug_host();
  const bool have = h && h->gl_coh_total && h->gl_coh_get;
  const uint64_t total = have ? h->gl_coh_total() : 0;
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, static_cast<unsigned long long>(total));
  unsigned printed = 0;
  for (uint64_t seq = last_n_start(total, n); seq < total && t.size() < size - 128; ++seq) {
    DebugGlCoherenceEvent e{};
    if (!h->gl_coh_get(seq, &e)) continue;
    if (frame_min >= 0 && e.frame < static_cast<uint32_t>(frame_min)) continue;
    if (!t.add("%s[%llu,%u,\"%s\",%d,%d,%d,%d]", printed ? "," : "", static_cast<unsigned long long>(seq), e.frame,
               coh_kind(e.kind), e.x0, e.y0, e.x1, e.y1))
      break;
    ++printed;
  }
  t.close("]}");
  t.send();
}

// ---- The OpenGL copy of VRAM ----

void gl_diag(int* gpu_dirty, int32_t pending[5], int32_t pack[5]) {
  *gpu_dirty = 0;
  std::memset(pending, 0, 5 * sizeof(int32_t));
  std::memset(pack, 0, 5 * sizeof(int32_t));
  const DebugHostHooks* h = debug_host();
  if (h && h->gl_diag) h->gl_diag(gpu_dirty, pending, pack);
}

void handle_gl_fbo_peek(int id, const char* line) {
  const int x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
  const int w = std::clamp(json_get_int(line, "w", 8), 1, 128), h = std::clamp(json_get_int(line, "h", 1), 1, 128);
  std::vector<uint16_t> px(static_cast<size_t>(w) * h);
  const DebugHostHooks* hk = debug_host();
  // The renderer refuses a rectangle outside VRAM itself; it is checked
  // here too, so that no owner is asked for one.
  const bool inside = x >= 0 && y >= 0 && x + w <= 1024 && y + h <= 512;
  if (!inside || !hk || !hk->gl_fbo_peek || !hk->gl_fbo_peek(x, y, w, h, px.data()))
    return debug_reply_error(id, "GL pipeline inactive or rect out of range");
  int dirty = 0;
  int32_t pending[5], pack[5];
  gl_diag(&dirty, pending, pack);
  DebugText t(px.size() * 4 + 512);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  t.add("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
        "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
        id, x, y, w, h, dirty, pending[0], pending[1], pending[2], pending[3], pending[4], pack[0], pack[1], pack[2],
        pack[3], pack[4]);
  static const char kHex[] = "0123456789abcdef";
  for (uint16_t p : px) {
    const char digits[4] = {kHex[p >> 12], kHex[(p >> 8) & 15], kHex[(p >> 4) & 15], kHex[p & 15]};
    t.append(digits, 4);
  }
  t.close("\"}");
  t.send();
}

void handle_gl_vram_diff(int id, const char*) {
  const DebugHostHooks* h = debug_host();
  int mismatches = 0, bbox[4] = {1024, 512, -1, -1}, xy[16] = {};
  uint32_t values[8] = {};
  const int r = h && h->gl_vram_diff ? h->gl_vram_diff(&mismatches, bbox, xy, values) : 0;
  if (r <= 0) return debug_reply_error(id, "GL pipeline inactive");
  int dirty = 0;
  int32_t pending[5], pack[5];
  gl_diag(&dirty, pending, pack);
  DebugText samples(512);
  const int n = std::min(r - 1, 8);
  for (int i = 0; i < n; ++i)
    samples.add("%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", xy[2 * i], xy[2 * i + 1], values[i] & 0xFFFFu,
                values[i] >> 16);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mismatches\":%d,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
                        "\"samples_xy_fbo_cpu\":[%s]}",
                        id, mismatches, bbox[0], bbox[1], bbox[2], bbox[3], dirty, samples.c_str());
}

}  // namespace

extern "C" {

void gpu_timeline_note_event(int kind, uint32_t a, uint32_t b) {
  if (s_frozen.load(std::memory_order_relaxed)) return;
  const uint64_t seq = s_total.fetch_add(1, std::memory_order_relaxed);
  GpuTimelineEvent& e = s_ring[seq & (kCap - 1)];
  e.cycles = psx_get_cycle_count();
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.a = static_cast<int32_t>(a);
  e.b = static_cast<int32_t>(b);
  e.kind = static_cast<uint8_t>(kind);
}

int gpu_timeline_set_frozen(int frozen) {
  s_frozen.store(frozen != 0 ? 1 : 0);
  return s_frozen.load();
}

uint64_t gpu_timeline_total(void) { return s_total.load(std::memory_order_relaxed); }

int gpu_timeline_get(uint64_t seq, GpuTimelineEvent* out) {
  const uint64_t total = gpu_timeline_total();
  if (!out || seq >= total || total - seq > kCap) return 0;
  *out = s_ring[seq & (kCap - 1)];
  return 1;
}

const char* gpu_timeline_kind_name(uint8_t kind) {
  static const char* const kNames[] = {"?",       "vblank",       "disp_start",   "draw_area", "ll_start",
                                       "ll_end",  "present",      "present_skip", "disp_capture", "fill"};
  return kind < 10 ? kNames[kind] : "?";
}

void gpu_timeline_reset(void) {
  std::memset(s_ring, 0, sizeof s_ring);
  s_total.store(0);
  s_frozen.store(0);
}

}  // extern "C"

extern const DebugCommand kGpuTimelineCommands[] = {
    {"gpu_timeline", handle_gpu_timeline},
    {"present_ring", handle_present_ring},
    {"gl_present_ring", handle_gl_present_ring},
    {"gl_coh_ring", handle_gl_coh_ring},
    {"gl_fbo_peek", handle_gl_fbo_peek},
    {"gl_vram_diff", handle_gl_vram_diff},
    {nullptr, nullptr},
};
