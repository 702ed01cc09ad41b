// What the offline netplay answers cost the game: the demo disc through our
// BIOS (the program translated, the software renderer at 1x), the host time
// from the demo's "frame 100" line to its "frame 300" line, two ways back
// to back in one run:
//   shipped: as this build runs, no netplay hook table: the core answers
//            psx_netplay_active and psx_netplay_is_resimulating with 0 after
//            one test of the table pointer;
//   empty:   a hook table with every slot empty, so each query tests the
//            table pointer and then the slot, twice the shipped work, while
//            the safe points stay as they are (no slot, no session).
// Folding the answers to a constant would save the one test the shipped run
// pays at each query, the same as the second test costs the empty run, so
// the median over the pairs of the empty run's speed over the shipped
// run's (guest cycles per host second), empty_ratio, is what folding gains
// in the other direction (goal: 0.99 or more); cpu_empty_ratio is the same
// in process CPU time, and best_empty_ratio compares the fastest spans.
// x_realtime_* is console time per host second. The second run has every
// dispatch interpreted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_realtime.h"
#include "core/netplay_hooks.h"
#include "demo_run.h"
#include "gpu/gpu.h"
#include "psx_core_seams.h"

namespace {

const PsxNetplayHooks kEmpty = {nullptr, nullptr, nullptr, nullptr};

struct Span {
  double ms = 0, cycles = 0, cpu = 0;
};

bool run_once(bool table, Span* out) {
  static GpuHostHooks hooks{};
  gpu_set_host_hooks(&hooks);
  psx_set_netplay_hooks(table ? &kEmpty : nullptr);
  tavbench::DemoSpan span;
  span.first = "demo: frame 100", span.last = "demo: frame 300";
  tavbench::run_demo_span(span, NETPLAY_BENCH_DEMO_CUE, NETPLAY_BENCH_DEMO_EXE, 33868800ull * 30);
  psx_set_netplay_hooks(nullptr);
  if (!span.done) return false;
  *out = Span{span.ms(), span.cycles(), span.cpu_ms()};
  return true;
}

using tavbench::median;

void BM_DemoWithTheOfflineNetplayAnswers(benchmark::State& state) {
  dirty_ram_set_force_interp(static_cast<int>(state.range(0)));
  std::vector<double> ratio, cpu_ratio, speed[2];
  double cycles[2] = {}, total[2] = {};
  int turn = 0;
  for (auto _ : state) {
    Span s[2];
    for (int k = 0; k < 2; ++k) {
      const int c = (k + turn) % 2;  // the order turns from one pair to the next
      if (!run_once(c == 1, &s[c])) {
        dirty_ram_set_force_interp(0);
        return state.SkipWithError(c ? "the demo did not reach the span's end (empty table)"
                                      : "the demo did not reach the span's end (shipped)");
      }
      cycles[c] += s[c].cycles, total[c] += s[c].ms;
      speed[c].push_back(s[c].ms > 0 ? s[c].cycles / s[c].ms : 0);
    }
    ++turn;
    auto speed = [](const Span& x, double t) { return t > 0 ? x.cycles / t : 0; };
    const double shipped = speed(s[0], s[0].ms), cpu_shipped = speed(s[0], s[0].cpu);
    ratio.push_back(shipped > 0 ? speed(s[1], s[1].ms) / shipped : 0);
    cpu_ratio.push_back(cpu_shipped > 0 ? speed(s[1], s[1].cpu) / cpu_shipped : 0);
  }
  state.counters["empty_ratio"] = median(ratio);
  state.counters["cpu_empty_ratio"] = median(cpu_ratio);
  auto best = [&](int c) { return *std::max_element(speed[c].begin(), speed[c].end()); };
  state.counters["best_empty_ratio"] = best(1) / best(0);
  state.counters["x_realtime_shipped"] = cycles[0] / tavbench::kCpuHz / (total[0] / 1000.0);
  state.counters["x_realtime_empty"] = cycles[1] / tavbench::kCpuHz / (total[1] / 1000.0);
  dirty_ram_set_force_interp(0);
}
BENCHMARK(BM_DemoWithTheOfflineNetplayAnswers)
    ->ArgName("interpreted")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
