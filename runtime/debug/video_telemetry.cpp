// Video telemetry: the composition record and a ring of present times.
#include "debug/video_telemetry.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/time.h"

namespace {

constexpr size_t kRing = 512;

std::mutex s_mtx;
uint64_t (*s_now_us)(void) = nullptr;
uint64_t s_times[kRing];
uint64_t s_total = 0;
int32_t s_compose[8];
std::atomic<uint32_t> s_compose_seq{0};

uint64_t now_us() { return s_now_us ? s_now_us() : plat_mono_us(); }

}  // namespace

extern "C" {

void psx_video_telemetry_set_clock(uint64_t (*fn)(void)) {
  std::lock_guard<std::mutex> lock(s_mtx);
  s_now_us = fn;
}

void psx_video_telemetry_compose(int kind, int scale, int a, int b, int width, int height, int c, int d) {
  std::lock_guard<std::mutex> lock(s_mtx);
  const int32_t v[8] = {kind, scale, a, b, width, height, c, d};
  std::copy(v, v + 8, s_compose);
  s_compose_seq.fetch_add(1);
}

uint32_t psx_video_telemetry_last_compose(int32_t out[8]) {
  std::lock_guard<std::mutex> lock(s_mtx);
  if (out) std::copy(s_compose, s_compose + 8, out);
  return s_compose_seq.load();
}

void psx_video_telemetry_present(int result) {
  if (!result) return;
  std::lock_guard<std::mutex> lock(s_mtx);
  s_times[s_total % kRing] = now_us();
  ++s_total;
}

int psx_video_telemetry_cadence(uint32_t window_ms, int, PsxVideoCadence* out) {
  if (!out) return 0;
  *out = PsxVideoCadence{};
  std::lock_guard<std::mutex> lock(s_mtx);
  const uint64_t now = now_us();
  const uint64_t window = static_cast<uint64_t>(window_ms) * 1000u;
  std::vector<uint64_t> in;
  for (uint64_t i = 0; i < std::min<uint64_t>(s_total, kRing); ++i) {
    const uint64_t t = s_times[(s_total - 1 - i) % kRing];
    if (now - t > window) break;
    in.push_back(t);
  }
  out->presents = static_cast<uint32_t>(in.size());
  if (in.size() < 2) return 0;
  std::vector<uint64_t> gaps;
  for (size_t i = 0; i + 1 < in.size(); ++i) gaps.push_back(in[i] - in[i + 1]);
  const uint64_t span = in.front() - in.back();
  out->present_fps = span ? static_cast<double>(gaps.size()) * 1e6 / static_cast<double>(span) : 0.0;
  std::vector<uint64_t> sorted = gaps;
  std::sort(sorted.begin(), sorted.end());
  const uint64_t median = sorted[sorted.size() / 2];
  for (uint64_t g : gaps) {
    if (g > 2 * median) ++out->hitches;
    if (g > out->max_interval_us) out->max_interval_us = static_cast<uint32_t>(std::min<uint64_t>(g, UINT32_MAX));
  }
  return 1;
}

void psx_video_telemetry_reset(void) {
  std::lock_guard<std::mutex> lock(s_mtx);
  s_total = 0;
}

}  // extern "C"
