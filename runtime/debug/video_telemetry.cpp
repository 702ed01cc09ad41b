// Present-cadence telemetry. One presenting thread at a time writes the
// interval ring under the sequence lock cadence_version (odd while a
// present updates it); readers copy and check the version, three attempts
// at most, and an inconsistent read is an all-zero invalid result. The
// composition fields use the same scheme with their own generation word.
#include "debug/video_telemetry.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/time.h"

namespace {

// Turns the time gaps between successive presents into frame-pacing figures, and keeps present,
// error and composition values for a snapshot. Each successful present stores its gap in a ring,
// and the cadence query copies the newest gaps, sorts them and derives the statistics that the
// JSON variant prints. A reset is only requested by the query; the next successful present carries
// it out. The ring size must stay a power of two because slots are picked by masking.
constexpr uint32_t kIntervals = 4096;

struct Telemetry {
  std::atomic<uint32_t> intervals[kIntervals];
  std::atomic<uint64_t> cadence_count{0};
  std::atomic<uint64_t> cadence_version{0};
  std::atomic<uint8_t> cadence_reset{0};
  // Plain fields, because only the presenting path uses them while running; a second simultaneous
  // presenter would race here.
  uint64_t last_present_us = 0;
  uint8_t have_last_present = 0;
  std::atomic<uint64_t> presents{0}, errors{0};
  std::atomic<uint32_t> status_available{0};
  std::atomic<int32_t> fields[8];
  std::atomic<uint32_t> generation{0};
};
Telemetry s_t;
std::atomic<uint64_t (*)(void)> s_now_us{nullptr};

uint64_t now_us() {
  // Loaded once, so a clock cleared between the test and the call cannot lead to a null call.
  uint64_t (*f)(void) = s_now_us.load();
  return f ? f() : plat_mono_us();
}

}  // namespace

extern "C" {

void psx_video_telemetry_set_clock(uint64_t (*fn)(void)) { s_now_us.store(fn); }

void psx_video_telemetry_compose(int kind, int scale, int src_w, int src_h, int out_w, int out_h, int vp_w,
                                 int vp_h) {
  // The order here is the index order that the snapshot unpacks.
  const int32_t v[8] = {kind, scale, src_w, src_h, out_w, out_h, vp_w, vp_h};
  s_t.generation.fetch_add(1);  // odd: being written
  for (int i = 0; i < 8; ++i) s_t.fields[i].exchange(v[i]);
  s_t.generation.fetch_add(1);
}

void psx_video_telemetry_present(int status) { psx_video_telemetry_present_at(status, now_us()); }

void psx_video_telemetry_present_at(int status, uint64_t now) {
  s_t.status_available.store(status >= 0 ? 1u : 0u);
  // A failed present leaves the last time alone, so the next good interval spans the failure. A
  // negative status counts as a present without a status.
  if (status == 0) {
    s_t.errors.fetch_add(1);
    return;
  }
  s_t.presents.fetch_add(1);
  s_t.cadence_version.fetch_add(1);  // odd
  if (s_t.cadence_reset.exchange(0)) {
    // The interval across a reset is not recorded.
    s_t.cadence_count.store(0);
  } else if (s_t.have_last_present && s_t.last_present_us < now) {
    const uint64_t n = s_t.cadence_count.load();
    // Clamped to 32 bits, about 71 minutes, instead of wrapping to a small gap.
    const uint64_t d = std::min<uint64_t>(now - s_t.last_present_us, 0xFFFFFFFFull);
    // With n = 4096 the mask gives slot 0, so the oldest interval is overwritten.
    s_t.intervals[n & (kIntervals - 1)].store(static_cast<uint32_t>(d));
    s_t.cadence_count.store(n + 1);
  }
  // Also moves when no interval was stored, so the next gap starts at this present.
  s_t.last_present_us = now;
  s_t.have_last_present = 1;
  s_t.cadence_version.fetch_add(1);  // even again
}

void psx_video_telemetry_cadence(int window_ms, int reset, CadenceStats* out) {
  if (!out) return;
  *out = CadenceStats{};
  std::vector<uint32_t> v;
  v.reserve(kIntervals);
  bool ok = false, was_reset = false;
  for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
    v.clear();
    const uint64_t version = s_t.cadence_version.load();
    if (version & 1u) continue;
    was_reset = s_t.cadence_reset.load() != 0;
    if (!was_reset) {
      const uint64_t count = s_t.cadence_count.load();
      const uint64_t n = std::min<uint64_t>(count, kIntervals);
      // A window below 1 ms means no time limit, just the ring's capacity.
      const uint64_t limit = window_ms >= 1 ? static_cast<uint64_t>(window_ms) * 1000u : UINT64_MAX;
      uint64_t sum = 0;
      for (uint64_t k = 0; k < n; ++k) {
        const uint32_t d = s_t.intervals[(count - 1 - k) & (kIntervals - 1)].load();
        // Whole intervals only: for 50 ms and gaps of 16667 us, the third would reach 50001, so
        // two are kept.
        if (sum + d > limit) break;
        sum += d;
        v.push_back(d);
      }
    }
    ok = s_t.cadence_version.load() == version;
  }
  // Requested after the copy, so this caller still gets the figures from before the reset.
  if (reset) s_t.cadence_reset.store(1);
  if (!ok) return;
  out->valid = 1;
  if (v.empty()) return;
  const size_t n = v.size();
  uint64_t sum = 0;
  for (uint32_t d : v) sum += d;
  std::sort(v.begin(), v.end());
  out->swaps = static_cast<uint32_t>(n);
  out->mean_us = static_cast<uint32_t>(sum / n);
  out->p50_us = v[n / 2];
  // For n = 10 the indexes are 5 for p50 and 855 / 100 = 8 for p95.
  out->p95_us = v[(95 * (n - 1)) / 100];
  out->p99_us = v[(99 * (n - 1)) / 100];
  out->max_us = v[n - 1];
  // A hitch exceeds 1.5 times the median: with p50 at 16000, 24001 counts and 24000 does not.
  for (uint32_t d : v)
    if (2ull * d > 3ull * out->p50_us) ++out->hitches;
  out->span_ms = static_cast<double>(sum) / 1000.0;
  out->fps = sum ? static_cast<double>(n) * 1000000.0 / static_cast<double>(sum) : 0.0;
}

int psx_video_telemetry_cadence_json(int window_ms, int reset, char* buf, int size) {
  if (!buf || size <= 0) return 0;
  CadenceStats c;
  psx_video_telemetry_cadence(window_ms, reset, &c);
  const int n = std::snprintf(buf, static_cast<size_t>(size),
                              "\"valid\":%s,\"measurement\":\"host_api_completion\",\"swaps\":%u,\"span_ms\":%.1f,"
                              "\"fps\":%.2f,\"mean_us\":%u,\"p50_us\":%u,\"p95_us\":%u,\"p99_us\":%u,\"max_us\":%u,"
                              "\"hitches\":%u",
                              c.valid ? "true" : "false", c.swaps, c.span_ms, c.fps, c.mean_us, c.p50_us, c.p95_us,
                              c.p99_us, c.max_us, c.hitches);
  // snprintf returns the untruncated length, so it is cut to what the buffer holds.
  return n < 0 ? 0 : std::min(n, size - 1);
}

void psx_video_telemetry_snapshot(VideoTelemetrySnapshot* out) {
  if (!out) return;
  *out = VideoTelemetrySnapshot{};
  out->presents = s_t.presents.load();
  out->errors = s_t.errors.load();
  out->status_available = s_t.status_available.load();
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint32_t g = s_t.generation.load();
    // Zero means nothing has been composed yet, and composed then stays 0.
    if (g == 0 || (g & 1u)) continue;
    int32_t f[8];
    for (int i = 0; i < 8; ++i) f[i] = s_t.fields[i].load();
    if (s_t.generation.load() != g) continue;
    out->composed = 1;
    out->backend_kind = f[0];
    out->scale = f[1];
    out->source_w = f[2];
    out->source_h = f[3];
    out->output_w = f[4];
    out->output_h = f[5];
    out->viewport_w = f[6];
    out->viewport_h = f[7];
    return;
  }
}

// Leaves an installed clock in place, and bypasses the version scheme, so no present may run
// meanwhile.
void psx_video_telemetry_reset_for_tests(void) {
  for (auto& i : s_t.intervals) i.store(0);
  for (auto& f : s_t.fields) f.store(0);
  s_t.cadence_count = 0;
  s_t.cadence_version = 0;
  s_t.cadence_reset = 0;
  s_t.last_present_us = 0;
  s_t.have_last_present = 0;
  s_t.presents = 0;
  s_t.errors = 0;
  s_t.status_available = 0;
  s_t.generation = 0;
}

}  // extern "C"
