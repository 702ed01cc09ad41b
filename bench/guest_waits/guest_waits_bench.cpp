// A vertical-blank wait the wait skip cannot jump over (wait_frames.c: a
// flag polled with a timeout compared by SLT), 120 frames run translated
// with the skip off and then on, back to back in each iteration. The skip
// must cost nothing it does not save: it gives such a loop up after a few
// tries and leaves it unwatched.
//
// Counters: cost_ratio, the median over the pairs of on_ms / off_ms (goal:
// 1.1 or less), with ratio_min and ratio_max their spread; off_ms and on_ms
// the median runs; x_realtime_off and x_realtime_on console time per host
// second. Arg 0 polls I_STAT with the interrupt masked, 1 a RAM flag the
// program's own interrupt handler sets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench_realtime.h"
#include "core/cycles.h"
#include "core/wait_skip.h"
#include "guest_core.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kFrames = 120;

// One run; its host ms and guest cycles, or false when it failed.
bool run_once(uint32_t ram_flag, int skip, double* ms, uint64_t* cycles, uint32_t* passes) {
  static CPUState cpu;
  core_boot(&cpu);
  g_psx_wait_skip_enabled = skip;
  psx_write_word(0x80180010u, kFrames);
  psx_write_word(0x80180014u, 10000000u);
  psx_write_word(0x80180018u, ram_flag);
  const auto t0 = Clock::now();
  const GuestRun r = core_run_exe(&cpu, WAITS_EXE, 0x801FFF00u, 6);
  const auto t1 = Clock::now();
  g_psx_wait_skip_enabled = -1;
  if (!r.ok) return false;
  *ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  *cycles = psx_get_cycle_count();
  *passes = r.results[3];
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_WaitSkipUnskippableLoop(benchmark::State& state) {
  const uint32_t ram_flag = static_cast<uint32_t>(state.range(0));
  std::vector<double> off_ms, on_ms, ratios;
  uint64_t cycles = 0;
  for (auto _ : state) {
    double off = 0, on = 0;
    uint64_t c_off = 0, c_on = 0;
    uint32_t p_off = 0, p_on = 0;
    if (!run_once(ram_flag, 0, &off, &c_off, &p_off) || !run_once(ram_flag, 1, &on, &c_on, &p_on)) {
      state.SkipWithError("the program did not run");
      break;
    }
    if (c_off != c_on || p_off != p_on) {
      state.SkipWithError("the skip changed what the program saw");
      break;
    }
    cycles = c_off;
    off_ms.push_back(off);
    on_ms.push_back(on);
    ratios.push_back(off > 0 ? on / off : 0.0);
    state.SetIterationTime((off + on) / 1e3);
  }
  if (ratios.empty()) return;
  state.counters["cost_ratio"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  const double off = median(off_ms), on = median(on_ms);
  state.counters["off_ms"] = off;
  state.counters["on_ms"] = on;
  const double console_s = static_cast<double>(cycles) / tavbench::kCpuHz;
  state.counters["x_realtime_off"] = off > 0 ? console_s / (off / 1e3) : 0.0;
  state.counters["x_realtime_on"] = on > 0 ? console_s / (on / 1e3) : 0.0;
}

BENCHMARK(BM_WaitSkipUnskippableLoop)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
