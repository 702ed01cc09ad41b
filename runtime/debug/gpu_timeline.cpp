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
    {nullptr, nullptr},
};
