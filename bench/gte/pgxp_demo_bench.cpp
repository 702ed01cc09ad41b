// The demo disc with precise geometry off and on, back to back in one run:
// our BIOS boots it (the program translated, the software renderer at 1x)
// and the host time from the demo's "frame 100" line to its "frame 400"
// line is measured, 300 frames of the textured torus (with CD audio, XA
// audio and then the movie streaming underneath; the end card starts at
// frame 420). On: geometry correction, perspective textures, projection
// preservation and an open tolerance, as the precise-geometry tests run it.
//
// Each iteration is one pair, off then on; speed_ratio is the median over
// the pairs of off_ms / on_ms (goal: 0.7 or more), with ratio_min and
// ratio_max the spread of the pairs, so that one disturbed span moves the
// figure little and the spread shows how much the machine disturbed them.
// off_ms and on_ms are the median spans, x_realtime_off and x_realtime_on
// console time per host second. The same in process CPU time
// (cpu_speed_ratio, the median of the pairs' CPU-time ratios) is less
// disturbed by other work on a busy machine, and best_speed_ratio, the
// fastest off span over the fastest on span, least of all. The second run has every
// dispatch interpreted; both pay for the CPU hooks at every load, store,
// ALU and COP2 instruction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/session_precision.h"
#include "bench_realtime.h"
#include "demo_run.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gte/pgxp.h"
#include "psx_core_seams.h"

namespace {

std::string s_first = "demo: frame 100", s_last = "demo: frame 400";
constexpr int kFirstFrame = 100, kLastFrame = 400;

// One run to the span's last frame; the span's host ms, guest cycles and
// process CPU ms.
bool run_once(bool precise, double* ms, double* cycles, double* cpu_time) {
  static GpuHostHooks hooks{};
  session_precision_fill_gpu_hooks(&hooks);
  gpu_set_host_hooks(&hooks);
  PsxPgxpSessionConfig cfg{};
  cfg.geometry_correction = precise;
  cfg.perspective_texturing = precise;
  cfg.pgxp_preserve_projection = precise;
  cfg.tolerance_set = 1;
  cfg.pgxp_tolerance = -1.0f;
  psx_pgxp_session_arm(&cfg, nullptr);
  tavbench::DemoSpan span;
  span.first = s_first, span.last = s_last;
  tavbench::run_demo_span(span, PGXP_BENCH_DEMO_CUE, PGXP_BENCH_DEMO_EXE, 33868800ull * 40);
  if (!span.done) return false;
  *ms = span.ms();
  *cycles = span.cycles();
  *cpu_time = span.cpu_ms();
  return true;
}

using tavbench::median;

void BM_DemoPreciseGeometryOffAndOn(benchmark::State& state) {
  dirty_ram_set_force_interp(static_cast<int>(state.range(0)));
  s_first = "demo: frame " + std::to_string(kFirstFrame);
  s_last = "demo: frame " + std::to_string(kLastFrame);
  std::vector<double> off_ms, on_ms, ratios, cpu_ratios;
  double off_cycles = 0, on_cycles = 0, off_total = 0, on_total = 0;
  for (auto _ : state) {
    double a, ca, cpua, b, cb, cpub;
    if (!run_once(false, &a, &ca, &cpua)) return state.SkipWithError("the demo did not reach the span's end (off)");
    if (!run_once(true, &b, &cb, &cpub)) return state.SkipWithError("the demo did not reach the span's end (on)");
    off_ms.push_back(a), on_ms.push_back(b);
    ratios.push_back(b > 0 ? a / b : 0);
    cpu_ratios.push_back(cpub > 0 ? cpua / cpub : 0);
    off_cycles += ca, on_cycles += cb, off_total += a, on_total += b;
  }
  PsxPgxpSessionConfig off{};
  psx_pgxp_session_arm(&off, nullptr);
  state.counters["off_ms"] = median(off_ms);
  state.counters["on_ms"] = median(on_ms);
  state.counters["x_realtime_off"] = off_cycles / tavbench::kCpuHz / (off_total / 1000.0);
  state.counters["x_realtime_on"] = on_cycles / tavbench::kCpuHz / (on_total / 1000.0);
  state.counters["speed_ratio"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["cpu_speed_ratio"] = median(cpu_ratios);
  // Other work on the machine only ever adds time to a span: the ratio of
  // the fastest spans is the least disturbed figure.
  state.counters["best_speed_ratio"] =
      *std::min_element(off_ms.begin(), off_ms.end()) / *std::min_element(on_ms.begin(), on_ms.end());
  dirty_ram_set_force_interp(0);
}
BENCHMARK(BM_DemoPreciseGeometryOffAndOn)
    ->ArgName("interpreted")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(7);

}  // namespace

// --one-run=off|on[,interpreted][,frame=N]: one demo run to frame N (200
// when not given) and nothing else, so that an instruction count
// (callgrind) of the whole program is the count of that run.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--one-run=", 0) != 0) continue;
    const std::string what = arg.substr(10);
    const size_t f = what.find("frame=");
    const int last = f == std::string::npos ? 200 : std::stoi(what.substr(f + 6));
    s_first = "demo: frame " + std::to_string(last > 100 ? 100 : last);
    s_last = "demo: frame " + std::to_string(last);
    dirty_ram_set_force_interp(what.find("interpreted") != std::string::npos ? 1 : 0);
    double ms, cycles, cpu;
    return run_once(what.rfind("on", 0) == 0, &ms, &cycles, &cpu) ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
