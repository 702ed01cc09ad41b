// The latency ring and its command. Record n lives in slot n mod 4,096;
// its frame id is all ones while frame_begin resets it, so a late stamp
// from the render thread for a frame that has left the ring (or is being
// replaced) is dropped rather than landing on the newer frame.
#include "debug/latency_ring.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "platform/time.h"

namespace {

// The slot is found by masking with kFrames - 1, which equals a modulo only while kFrames is a
// power of two. Frame 5000 goes to slot 5000 & 4095 = 904.
constexpr uint64_t kFrames = 4096;
// Doubles as the mark of a record being reset and as "no replay frame set" in s_replay_frame.
constexpr uint64_t kNone = ~0ull;

struct LatencyRecord {
  // Raw clock ticks, printed by the dump in index order as input, paced, swap_begin and swap_end.
  // Zero means the stage has not been stamped.
  std::atomic<uint64_t> stamp[4];
  std::atomic<uint64_t> frame;
};
LatencyRecord s_ring[kFrames];
// The id the next frame will get, so the newest frame is s_head - 1 and zero means none has begun.
std::atomic<uint64_t> s_head{0};
char s_backend[16] = "?";
std::atomic<int> s_present_mode{1};
// Kept per thread, so a thread replaying an older frame redirects only its own marks.
thread_local uint64_t s_replay_frame = kNone;

std::atomic<uint64_t (*)(void)> s_ticks{nullptr};
std::atomic<uint64_t> s_frequency{1000000000ull};

// The fallback clock counts nanoseconds, which is why the default frequency is 1,000,000,000.
uint64_t now() {
  uint64_t (*f)(void) = s_ticks.load();
  return f ? f() : plat_mono_ns();
}

double to_us(uint64_t ticks) {
  return static_cast<double>(ticks) * 1000000.0 / static_cast<double>(s_frequency.load());
}

// The record of frame id, or null when it no longer carries it.
LatencyRecord* held(uint64_t id) {
  const uint64_t head = s_head.load();
  // With head at 5000, ids 904 to 4999 pass, as 5000 - 904 is exactly 4096, and 903 is refused.
  // The first test also refuses the all-ones id that s_head - 1 gives before any frame.
  if (id >= head || head - id > kFrames) return nullptr;
  LatencyRecord& r = s_ring[id & (kFrames - 1)];
  // The range test alone is not enough: while frame 5000 is being set up the head is still 5000,
  // so id 904 passes it although its slot is already being taken over.
  return r.frame.load() == id ? &r : nullptr;
}

struct Stat {
  const char* name;
  std::vector<double> v;
};

int print_stat(char* out, size_t size, Stat& s) {
  std::sort(s.v.begin(), s.v.end());
  const size_t n = s.v.size();
  double mean = 0, lo = 0, hi = 0, p50 = 0, p95 = 0;
  if (n) {
    double sum = 0;
    for (double d : s.v) sum += d;
    mean = sum / static_cast<double>(n);
    lo = s.v.front();
    hi = s.v.back();
    // Percentiles are picked by index without interpolation. Ten sorted values give index 5 for
    // p50 and index 9 for p95; an empty list skips this block and prints zeros with n 0.
    p50 = s.v[static_cast<size_t>(0.5 * static_cast<double>(n))];
    p95 = s.v[std::min(n - 1, static_cast<size_t>(0.95 * static_cast<double>(n)))];
  }
  return std::snprintf(out, size, "\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,"
                       "\"p95_us\":%.1f,\"n\":%d}",
                       s.name, mean, lo, hi, p50, p95, static_cast<int>(n));
}

// Appends with snprintf and keeps the text whole: false once it is full.
bool put(char* buf, int size, int* len, const char* text) {
  const int n = static_cast<int>(std::strlen(text));
  // The terminator needs a byte too: with size 10 and length 4, five more characters fit and six
  // are refused.
  if (*len + n >= size) return false;
  std::memcpy(buf + *len, text, static_cast<size_t>(n) + 1);
  *len += n;
  return true;
}

void handle_latency(int id, const char* line) {
  const int window = json_get_int(line, "window", 240);
  const int raw = json_get_int(line, "raw", 0);
  const int count = json_get_int(line, "count", 120);
  // Static, so about 18 KB stays off the stack; in return, two calls of this handler must not
  // overlap.
  static char summary[2048];
  static char frames[16384];
  latency_ring_summary_json(summary, sizeof summary, window);
  if (raw) {
    latency_ring_dump_json(frames, sizeof frames, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames);
  } else {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
  }
}

}  // namespace

extern "C" {

// A null ticks goes back to the nanosecond clock and ignores the frequency given. Stamps already
// in the ring are not converted, so they would be read at the new frequency.
void latency_ring_set_clock(uint64_t (*ticks)(void), uint64_t frequency) {
  s_ticks.store(ticks);
  s_frequency.store(ticks && frequency ? frequency : 1000000000ull);
}

void latency_ring_frame_begin(void) {
  const uint64_t id = s_head.load();
  LatencyRecord& r = s_ring[id & (kFrames - 1)];
  // The order matters. The id is withdrawn before the stamps are cleared and set again after, and
  // the head moves last, so held refuses the new frame until its input stamp is in place.
  r.frame.exchange(kNone);
  for (auto& s : r.stamp) s.exchange(0);
  r.frame.exchange(id);
  r.stamp[LATENCY_INPUT].exchange(now());
  s_head.fetch_add(1);
}

// Returns 1 only when a stamp was written. Stage 0 is refused because the input stamp belongs to
// frame_begin and restamp_input; a repeated mark overwrites the earlier time.
int latency_ring_mark_frame(uint64_t frame, unsigned stage) {
  if (stage < 1 || stage > 3) return 0;
  LatencyRecord* r = held(frame);
  if (!r) return 0;
  r->stamp[stage].exchange(now());
  return 1;
}

// Returns the chosen id even when nothing was stamped, so a caller can keep it and mark that frame
// later.
uint64_t latency_ring_mark(unsigned stage) {
  const uint64_t id = s_replay_frame != kNone ? s_replay_frame : s_head.load() - 1;
  if (stage >= 1 && stage <= 3) latency_ring_mark_frame(id, stage);
  return id;
}

void latency_ring_restamp_input(void) {
  const uint64_t head = s_head.load();
  if (!head) return;
  if (LatencyRecord* r = held(head - 1)) r->stamp[LATENCY_INPUT].exchange(now());
}

uint64_t latency_ring_current_frame(void) { return s_head.load() - 1; }

// Affects the calling thread until it is set again; passing all ones returns that thread to
// marking the newest frame.
void latency_ring_replay_frame(uint64_t frame) { s_replay_frame = frame; }

void latency_ring_set_backend(const char* name) {
  if (!name) return;
  char b[16];
  std::strncpy(b, name, 15);
  b[15] = '\0';
  std::memcpy(s_backend, b, sizeof b);
}

void latency_ring_set_present_mode(int mode) { s_present_mode.store(mode); }

int latency_ring_summary_json(char* buf, int size, int window) {
  if (!buf || size <= 0) return 0;
  if (window <= 0) window = 240;
  const uint64_t head = s_head.load();
  char backend[16];
  std::memcpy(backend, s_backend, sizeof backend);
  backend[15] = '\0';
  char text[512];
  std::snprintf(text, sizeof text, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", backend,
                s_present_mode.load(), static_cast<unsigned long long>(head));
  int len = 0;
  buf[0] = '\0';
  put(buf, size, &len, text);
  Stat stats[4] = {{"frame_period", {}}, {"input_to_swap", {}}, {"swap_block", {}}, {"input_to_paced", {}}};
  // Clamping to head avoids wrapping below zero: head 100 with window 240 starts at 0, head 5000
  // starts at 4760. A window larger than the ring is harmless, as held skips frames that are gone.
  const uint64_t first = head - std::min<uint64_t>(head, static_cast<uint64_t>(window));
  for (uint64_t i = first; i < head; ++i) {
    const LatencyRecord* r = held(i);
    if (!r) continue;
    uint64_t s[4];
    for (int k = 0; k < 4; ++k) s[k] = r->stamp[k].load();
    if (i > 0 && stats[0].v.size() < kFrames)
      if (const LatencyRecord* p = held(i - 1)) {
        const uint64_t prev = p->stamp[0].load();
        if (prev > 0 && prev <= s[0]) stats[0].v.push_back(to_us(s[0] - prev));
      }
    const auto span = [&](Stat& st, uint64_t a, uint64_t b) {
      // Unstamped or reversed pairs are left out rather than counted as zero, so n can differ
      // between the four statistics.
      if (a && b && b >= a && st.v.size() < kFrames) st.v.push_back(to_us(b - a));
    };
    span(stats[1], s[0], s[2]);
    span(stats[2], s[2], s[3]);
    span(stats[3], s[0], s[1]);
  }
  for (int k = 0; k < 4; ++k) {
    print_stat(text, sizeof text, stats[k]);
    if (k) put(buf, size, &len, ",");
    put(buf, size, &len, text);
  }
  put(buf, size, &len, "}");
  return len;
}

int latency_ring_dump_json(char* buf, int size, int count) {
  if (!buf || size <= 0) return 0;
  if (count <= 0) count = 120;
  const uint64_t head = s_head.load();
  int len = 0;
  buf[0] = '\0';
  put(buf, size, &len, "[");
  bool any = false;
  uint64_t base = 0;
  const uint64_t first = head - std::min<uint64_t>(head, static_cast<uint64_t>(count));
  for (uint64_t i = first; i < head; ++i) {
    // Rows run from oldest to newest, so when the buffer fills up it is the newest frames that are
    // left out.
    if (size - len < 128) break;
    const LatencyRecord* r = held(i);
    if (!r) continue;
    uint64_t s[4];
    for (int k = 0; k < 4; ++k) s[k] = r->stamp[k].load();
    // Times are relative to the input stamp of the first row listed. At nanosecond ticks, base
    // 1,000,000 and stamp 17,000,000 print as 16000.0; an unset stage prints -1.0.
    if (!any) base = s[0];
    const auto rel = [&](uint64_t t) { return t ? (t >= base ? to_us(t - base) : -to_us(base - t)) : -1.0; };
    char row[192];
    std::snprintf(row, sizeof row, "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                  any ? "," : "", static_cast<unsigned long long>(i), rel(s[0]), rel(s[1]), rel(s[2]), rel(s[3]));
    if (!put(buf, size, &len, row)) break;
    any = true;
  }
  put(buf, size, &len, "]");
  return len;
}

// Leaves the clock alone, and clears the replay frame of the calling thread only.
void latency_ring_reset_for_tests(void) {
  for (auto& r : s_ring) {
    r.frame.store(kNone);
    for (auto& s : r.stamp) s.store(0);
  }
  s_head.store(0);
  std::strcpy(s_backend, "?");
  s_present_mode.store(1);
  s_replay_frame = kNone;
}

}  // extern "C"

extern const DebugCommand kLatencyCommands[] = {
    {"latency", handle_latency},
    {nullptr, nullptr},
};
