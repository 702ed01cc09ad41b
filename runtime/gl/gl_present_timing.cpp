// Presentation records and per-present timing. The present ring always
// runs; the performance ring only when the frame trace asked for it at
// context start and the driver has timer queries. GPU times are read three
// presents late from four rotating query buffers, so that reading them
// normally never waits for the GPU.
#include "gl/gl_present_timing.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/host_span_ring.h"
#include "base/log.h"
#include "config/env_switches.h"
#include "gl/gl_render_thread.h"
#include "gl/present_vsync.h"
#include "gl_funcs.h"
#include "gl_internal.h"

namespace {

using namespace tav_gl;

// --- present ring ---------------------------------------------------------------
std::vector<GlPresentRecord> s_pres;
uint64_t s_pres_seq = 0;
// -1 means the probe switch has not been read yet; pres_record settles it to 0 or 1 on its first
// call and never reads it again.
int s_probe = -1;

// --- swap bookkeeping -------------------------------------------------------------
int s_swap_timing = -1;
uint64_t s_swap_last = 0;
// Histogram of the time between swaps: the index is the gap in whole milliseconds, and the last
// slot collects all gaps of 63 ms or more.
std::atomic<uint64_t> s_gap_ms[64];

// --- performance ring ---------------------------------------------------------------
struct Staged {
  // CPU-side figures of one present, parked here until the GPU results of the same slot are read
  // and both go into one record.
  double frame_ms = 0, wall_ms = 0, prims = 0, flush_ms = 0, batches = 0, fbo_creates = 0;
  int wide = 0;
  uint64_t present_no = 0, frame_no = 0;
};
// Slot b is shared by scene_q, present_q and staged, so the three entries at one index describe
// the same present. seq counts the records ever written, while count restarts with each context.
struct PerfState {
  bool on = false;
  uint64_t freq = 1;
  uint64_t enter = 0, last_enter = 0;
  GLuint scene_q[4] = {}, present_q[4] = {};
  Staged staged[4];
  int b = 0;
  uint64_t count = 0;
  bool scene_active = false;
  uint64_t prims_at_last = 0;
  std::vector<GlPerfRecord> ring;
  uint64_t seq = 0;
};
PerfState s_pf;

// Running totals that are never reset; the per-present figure is the difference from
// prims_at_last.
std::atomic<uint64_t> s_prims{0}, s_prims_tex{0};
// Work counters of the frame (rendering thread only).
uint64_t s_flush_ticks = 0, s_batches = 0, s_fbo_creates = 0;

}  // namespace

// Number of the newest host frame stamp, or 0 when there is none yet or it cannot be fetched.
uint32_t tav_gl::host_frame_now() {
  const uint64_t n = host_frame_stamp_total();
  uint32_t frame = 0;
  if (n && host_frame_stamp_get(n - 1, &frame, nullptr, nullptr, nullptr, nullptr, nullptr)) return frame;
  return 0;
}

namespace {

using tav_gl::host_frame_now;
uint32_t host_frame() { return host_frame_now(); }

double ms(uint64_t ticks, uint64_t freq) { return static_cast<double>(ticks) * 1000.0 / static_cast<double>(freq); }

// The ring readers below call this before they touch ring state; without a context it does
// nothing.
void take(const char* reason) {
  if (context()) rth_take(reason);
}

}  // namespace

namespace tav_gl {

// Restarts the slot rotation for a new context but keeps ring and seq, so records from an earlier
// context stay readable by sequence number. Any early return leaves timing off.
void perf_context_start() {
  s_pf.on = false;
  s_pf.count = 0;
  s_pf.b = 0;
  s_pf.scene_active = false;
  s_pf.last_enter = 0;
  const char* perf = psx_env_value(PSX_ENV_GL_PERF);
  // A value starting with 0 vetoes timing even with the frame trace on; any other value does not
  // enable it by itself.
  if (perf && perf[0] == '0') return;
  if (!psx_env_on(psx_env_value(PSX_ENV_FRAME_TRACE))) return;
  if (!p_glGenQueries || !p_glBeginQuery || !p_glEndQuery || !p_glGetQueryObjectui64v) return;
  p_glGenQueries(4, s_pf.scene_q);
  p_glGenQueries(4, s_pf.present_q);
  s_pf.freq = SDL_GetPerformanceFrequency();
  if (!s_pf.freq) s_pf.freq = 1;
  if (s_pf.ring.empty()) s_pf.ring.resize(kGlPerfRing);
  s_pf.on = true;
}

// The queries went with the context.
void perf_context_end() {
  s_pf.on = false;
  s_pf.scene_active = false;
  std::memset(s_pf.scene_q, 0, sizeof s_pf.scene_q);
  std::memset(s_pf.present_q, 0, sizeof s_pf.present_q);
}

void perf_note_prim(bool textured) {
  s_prims.fetch_add(1, std::memory_order_relaxed);
  if (textured) s_prims_tex.fetch_add(1, std::memory_order_relaxed);
}
// The ticks must be in SDL performance counter units, since perf_present_enter converts them with
// that frequency.
void perf_note_batch(uint64_t ticks) {
  ++s_batches;
  s_flush_ticks += ticks;
}
void perf_note_fbo() { ++s_fbo_creates; }
bool perf_timing() { return s_pf.on; }

// Closes the scene interval and opens the present interval. Must be followed by perf_present_exit,
// which ends the query begun here and completes the same slot.
void perf_present_enter() {
  if (!s_pf.on) return;
  const uint64_t now = SDL_GetPerformanceCounter();
  Staged& st = s_pf.staged[s_pf.b];
  // The frame time runs from one enter to the next, so the first present of a context has none and
  // gets 0.
  st.frame_ms = s_pf.last_enter ? ms(now - s_pf.last_enter, s_pf.freq) : 0.0;
  s_pf.enter = s_pf.last_enter = now;
  const uint64_t prims = s_prims.load(std::memory_order_relaxed);
  st.prims = static_cast<double>(prims - s_pf.prims_at_last);
  s_pf.prims_at_last = prims;
  st.flush_ms = ms(s_flush_ticks, s_pf.freq);
  st.batches = static_cast<double>(s_batches);
  st.fbo_creates = static_cast<double>(s_fbo_creates);
  s_flush_ticks = s_batches = s_fbo_creates = 0;
  // GL allows one active GL_TIME_ELAPSED query at a time, so the scene query has to end before the
  // present query begins. On the first present no scene query is running, and ending one would be
  // a GL error.
  if (s_pf.scene_active) p_glEndQuery(GL_TIME_ELAPSED);
  s_pf.scene_active = false;
  p_glBeginQuery(GL_TIME_ELAPSED, s_pf.present_q[s_pf.b]);
}

// Ends the present query, harvests the oldest slot, then starts the scene query of the next
// present in that slot.
void perf_present_exit(int wide) {
  if (!s_pf.on) return;
  const uint64_t now = SDL_GetPerformanceCounter();
  p_glEndQuery(GL_TIME_ELAPSED);
  const int b = s_pf.b;
  Staged& st = s_pf.staged[b];
  st.wall_ms = ms(now - s_pf.enter, s_pf.freq);
  st.wide = wide;
  st.present_no = s_pf.count;
  st.frame_no = host_frame();
  // The buffer staged three presents ago: its scene interval ran from the
  // present before it to its own start.
  const int nb = (b + 1) & 3;
  // Present 0 has no scene query, because the first one begins at its exit. With count 4, b is 0
  // and nb is 1, so the first record describes present 1, whose two queries have both been issued.
  if (s_pf.count > 3) {
    GLuint64 scene_ns = 0, present_ns = 0;
    p_glGetQueryObjectui64v(s_pf.scene_q[nb], GL_QUERY_RESULT, &scene_ns);
    p_glGetQueryObjectui64v(s_pf.present_q[nb], GL_QUERY_RESULT, &present_ns);
    const Staged& o = s_pf.staged[nb];
    GlPerfRecord r{};
    r.frame_ms = o.frame_ms;
    r.present_wall_ms = o.wall_ms;
    r.scene_gpu_ms = static_cast<double>(scene_ns) / 1e6;
    r.present_gpu_ms = static_cast<double>(present_ns) / 1e6;
    r.prims = o.prims;
    r.flush_ms = o.flush_ms;
    r.batches = o.batches;
    r.fbo_creates = o.fbo_creates;
    r.wide = o.wide;
    r.present_no = o.present_no;
    r.frame_no = o.frame_no;
    s_pf.ring[s_pf.seq % kGlPerfRing] = r;
    ++s_pf.seq;
  }
  ++s_pf.count;
  s_pf.b = nb;
  // This reuses the slot just harvested, so it must come after the reads above; beginning a query
  // discards its previous result.
  p_glBeginQuery(GL_TIME_ELAPSED, s_pf.scene_q[nb]);
  s_pf.scene_active = true;
}

// Appends one present to the ring. With the probe on it also reads pixels back, which makes the
// CPU wait for the GPU.
void pres_record(int kind, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh, GLuint src_fbo, int src_px,
                 int src_py) {
  if (s_pres.empty()) s_pres.resize(kGlPresentRing);
  if (s_probe < 0) {
    const char* v = psx_env_value(PSX_ENV_GL_PRESENT_PROBE);
    s_probe = v && v[0] == '1';
  }
  GlPresentRecord r{};
  r.frame = host_frame();
  r.ticks = SDL_GetTicks();
  r.kind = static_cast<uint8_t>(kind);
  // Saturates instead of wrapping: -1 is stored as 0, where a plain cast would give 65535.
  auto u16 = [](int v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); };
  r.src_x = u16(sx), r.src_y = u16(sy), r.src_w = u16(sw), r.src_h = u16(sh);
  r.dst_x = u16(dx), r.dst_y = u16(dy), r.dst_w = u16(dw), r.dst_h = u16(dh);
  if (s_probe && context()) {
    r.gl_error = static_cast<uint16_t>(p_glGetError());
    uint8_t px[4] = {};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Samples the centre of the destination rectangle using the unclamped arguments: dx 0 and dw
    // 640 read column 320.
    p_glReadPixels(dx + dw / 2, dy + dh / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    std::memcpy(r.out_rgb, px, 3);
    // The source is sampled only for kind 0 with a non-empty rectangle and a real framebuffer;
    // src_probed tells readers whether src_rgb holds a sample.
    if (kind == 0 && sw > 0 && sh > 0 && src_fbo) {
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
      p_glReadPixels(src_px, src_py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
      std::memcpy(r.src_rgb, px, 3);
      r.src_probed = 1;
    }
    // Puts back the GL default alignment and leaves framebuffer 0 bound for reading and drawing.
    // The caller's earlier bindings are not restored.
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  s_pres[s_pres_seq % kGlPresentRing] = r;
  ++s_pres_seq;
}

}  // namespace tav_gl

extern "C" {

// Counts all presents ever recorded, including those already overwritten; the newest has this
// value minus one as its sequence number.
uint64_t gl_renderer_pres_total(void) {
  take("pres_total");
  return s_pres_seq;
}

int gl_renderer_pres_get(uint64_t seq, GlPresentRecord* out) {
  take("pres_get");
  // Only the last kGlPresentRing sequence numbers are still held. Testing seq against the total
  // first keeps the subtraction from wrapping.
  if (!out || seq >= s_pres_seq || s_pres_seq - seq > kGlPresentRing) return 0;
  *out = s_pres[seq % kGlPresentRing];
  return 1;
}

int gl_renderer_perf_on(void) { return s_pf.on ? 1 : 0; }

uint64_t gl_renderer_perf_total(void) {
  take("perf_total");
  return s_pf.seq;
}

int gl_renderer_perf_get(uint64_t seq, GlPerfRecord* out) {
  take("perf_get");
  // The ring stays empty until timing has first been enabled, hence the extra test before
  // indexing.
  if (!out || s_pf.ring.empty() || seq >= s_pf.seq || s_pf.seq - seq > kGlPerfRing) return 0;
  *out = s_pf.ring[seq % kGlPerfRing];
  return 1;
}

// Averages the records still in the ring and returns how many were used. A negative filter takes
// all of them, otherwise only those whose wide equals it. When 0 is returned, a non-null out has
// been zeroed.
int gl_renderer_perf_aggregate(int filter, GlPerfAggregate* out) {
  take("perf_aggregate");
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  if (!s_pf.on || s_pf.ring.empty()) return 0;
  const uint64_t n = std::min<uint64_t>(s_pf.seq, kGlPerfRing);
  int used = 0;
  GlPerfAggregate a{};
  for (uint64_t i = s_pf.seq - n; i < s_pf.seq; ++i) {
    const GlPerfRecord& r = s_pf.ring[i % kGlPerfRing];
    if (filter >= 0 && r.wide != filter) continue;
    ++used;
    a.frame_ms_mean += r.frame_ms;
    a.frame_ms_max = std::max(a.frame_ms_max, r.frame_ms);
    // Frame time ends where this present starts, so a present can outlast the frame before it: 16
    // ms and 20 ms count as 0 idle, not -4.
    a.idle_ms_mean += std::max(0.0, r.frame_ms - r.present_wall_ms);
    a.present_wall_ms_mean += r.present_wall_ms;
    a.scene_gpu_ms_mean += r.scene_gpu_ms;
    a.scene_gpu_ms_max = std::max(a.scene_gpu_ms_max, r.scene_gpu_ms);
    a.present_gpu_ms_mean += r.present_gpu_ms;
    a.present_gpu_ms_max = std::max(a.present_gpu_ms_max, r.present_gpu_ms);
    a.prims_mean += r.prims;
    a.mirror_gpu_ms_mean += r.mirror_gpu_ms;
    a.mirror_gpu_ms_max = std::max(a.mirror_gpu_ms_max, r.mirror_gpu_ms);
    a.mirror_count_mean += r.mirror_count;
    a.flush_ms_mean += r.flush_ms;
    a.wide_ms_mean += r.wide_ms;
    a.batches_mean += r.batches;
    a.wide_sets_mean += r.wide_sets;
    a.fbo_creates_mean += r.fbo_creates;
  }
  // Also guards the division below when the filter matches nothing.
  if (!used) return 0;
  const double d = used;
  // Up to here the mean fields hold sums; the maxima are left out of the division.
  for (double* v : {&a.frame_ms_mean, &a.idle_ms_mean, &a.present_wall_ms_mean, &a.scene_gpu_ms_mean,
                    &a.present_gpu_ms_mean, &a.prims_mean, &a.mirror_gpu_ms_mean, &a.mirror_count_mean,
                    &a.flush_ms_mean, &a.wide_ms_mean, &a.batches_mean, &a.wide_sets_mean, &a.fbo_creates_mean})
    *v /= d;
  a.frames = d;
  *out = a;
  return used;
}

// Reports the newest record, which describes the present three before the last completed one. Each
// output pointer may be null.
int gl_renderer_perf_latest_gpu(double* scene_ms, double* present_ms, int32_t* age) {
  take("perf_latest_gpu");
  if (!s_pf.on || s_pf.seq == 0) return 0;
  const GlPerfRecord& r = s_pf.ring[(s_pf.seq - 1) % kGlPerfRing];
  if (scene_ms) *scene_ms = r.scene_gpu_ms;
  if (present_ms) *present_ms = r.present_gpu_ms;
  if (age) {
    const uint64_t now = host_frame();
    // Age in host frames: frame 100 now and 97 in the record give 3. A frame counter that has gone
    // back gives 0 rather than a huge wrapped value.
    const uint64_t d = now > r.frame_no ? now - r.frame_no : 0;
    *age = d >= (1ull << 32) ? -1 : static_cast<int32_t>(std::min<uint64_t>(d, INT32_MAX));
  }
  return 1;
}

uint64_t gl_renderer_perf_prim_split(double* textured_fraction) {
  take("perf_prim_split");
  const uint64_t n = s_prims.load(), t = s_prims_tex.load();
  // Fraction over the whole run, for example 300 textured of 1200 gives 0.25; with no primitives
  // it is 0.
  if (textured_fraction) *textured_fraction = n ? static_cast<double>(t) / static_cast<double>(n) : 0.0;
  return n;
}

void gl_renderer_scene_prim_counts(uint64_t* total, uint64_t* textured) {
  take("scene_prim_counts");
  if (total) *total = s_prims.load();
  if (textured) *textured = s_prims_tex.load();
}

uint64_t gl_renderer_perf_ticks(void) { return SDL_GetPerformanceCounter(); }
uint64_t gl_renderer_perf_frequency(void) { return SDL_GetPerformanceFrequency(); }

// Writes a JSON fragment without enclosing braces, which the caller must add. A short buffer gets
// a terminated but cut-off text, and the return value is the length actually written.
int gl_renderer_swap_timing_json(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  size_t len = 0;
  auto put = [&](const char* text) {
    const size_t n = std::strlen(text);
    // One byte is always kept for the terminator, so len never exceeds size - 1 and this cannot
    // wrap.
    const size_t room = size - 1 - len;
    const size_t k = std::min(n, room);
    std::memcpy(buf + len, text, k);
    len += k;
    buf[len] = '\0';
    return k == n;
  };
  char part[48];
  std::snprintf(part, sizeof part, "\"measured\":%d,\"gap_ms\":[", s_swap_timing == 1 ? 1 : 0);
  if (!put(part)) return static_cast<int>(len);
  for (int i = 0; i < 64; ++i) {
    std::snprintf(part, sizeof part, "%s%llu", i ? "," : "",
                  static_cast<unsigned long long>(s_gap_ms[i].load(std::memory_order_relaxed)));
    if (!put(part)) return static_cast<int>(len);
  }
  put("]");
  return static_cast<int>(len);
}

// Returns 1 once a slow swap brings the count from psx_present_note_slow above 2. Swaps with vsync
// disabled or interval 0 are not judged.
int gl_present_note_swap(uint64_t t0, uint64_t t1, uint64_t freq, int interval) {
  if (t1 < t0 || freq == 0 || psx_present_vsync_disabled() || interval == 0) return 0;
  // Whole milliseconds are compared, so 250.9 ms truncates to 250 and is not slow, while 251 ms
  // is.
  if ((t1 - t0) * 1000 / freq <= 250) return 0;
  return psx_present_note_slow() > 2 ? 1 : 0;
}

void gl_present_note_gap(uint64_t now, uint64_t freq) {
  if (s_swap_timing < 0) {
    const char* v = psx_env_value(PSX_ENV_PRESENT_TIMING);
    s_swap_timing = v && v[0] == '1';
  }
  if (s_swap_timing != 1 || freq == 0) return;
  // The first swap only sets the baseline, as there is no earlier one to measure from.
  if (s_swap_last) {
    const uint64_t gap = now > s_swap_last ? (now - s_swap_last) * 1000 / freq : 0;
    // A 16.7 ms gap lands in slot 16 and a 200 ms gap in slot 63.
    s_gap_ms[std::min<uint64_t>(gap, 63)].fetch_add(1, std::memory_order_relaxed);
  }
  s_swap_last = now;
}

}  // extern "C"
