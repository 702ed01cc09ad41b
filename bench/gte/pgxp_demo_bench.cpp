// The demo disc with precise geometry off and on, alternately in one run:
// our BIOS boots it (the program translated, the software renderer at 1x)
// and the host time from the demo's "frame 100" line to its "frame 200"
// line is measured, 100 frames of the textured torus (with CD and XA audio
// streaming underneath). On: geometry correction, perspective textures,
// projection preservation and an open tolerance, as the precise-geometry
// tests run it. off_ms and on_ms are the host milliseconds of the span,
// x_realtime_off and x_realtime_on console time per host second, and
// speed_ratio = off_ms / on_ms (goal: 0.7 or more). The second run has
// every dispatch interpreted; both pay for the CPU hooks at every load,
// store, ALU and COP2 instruction. The same spans in process CPU time
// (off_cpu_ms, on_cpu_ms, cpu_speed_ratio) are less disturbed by other
// work on a busy machine than the host time is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>

#include "app/session_precision.h"
#include "bench_realtime.h"
#include "bios_machine.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gte/pgxp.h"
#include "psx_core_seams.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Span {
  bool started = false, done = false;
  Clock::time_point t0, t1;
  double cpu0 = 0, cpu1 = 0;  // process CPU ms
  uint64_t c0 = 0, c1 = 0;
};
Span* s_span = nullptr;

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

bool watch(CPUState&, const std::vector<std::string>& tty) {
  Span& s = *s_span;
  if (tty.empty()) return false;
  const std::string& last = tty.back();
  if (!s.started && last.find("demo: frame 100") != std::string::npos) {
    s.started = true;
    s.t0 = Clock::now();
    s.cpu0 = cpu_ms();
    s.c0 = psx_cycle_count;
  } else if (s.started && !s.done && last.find("demo: frame 200") != std::string::npos) {
    s.done = true;
    s.t1 = Clock::now();
    s.cpu1 = cpu_ms();
    s.c1 = psx_cycle_count;
    return true;
  }
  return false;
}

// One run to the demo's frame 200; the span's host ms and guest cycles.
bool run_once(bool precise, double* ms, double* cycles, double* cpu_time) {
  static GpuHostHooks hooks{};
  session_precision_fill_gpu_hooks(&hooks);
  gpu_set_host_hooks(&hooks);
  gr_set_backend(0);
  gr_set_scale(1);
  PsxPgxpSessionConfig cfg{};
  cfg.geometry_correction = precise;
  cfg.perspective_texturing = precise;
  cfg.pgxp_preserve_projection = precise;
  cfg.tolerance_set = 1;
  cfg.pgxp_tolerance = -1.0f;
  psx_pgxp_session_arm(&cfg, nullptr);
  discfix::TempDir cards;
  Span span;
  s_span = &span;
  biosrig::Options o;
  o.disc = PGXP_BENCH_DEMO_CUE;
  o.text_exe = PGXP_BENCH_DEMO_EXE;
  o.entry_pc = 0x80010000u;
  o.card_dir = cards.path().string();
  o.boot_skip = true;
  o.max_cycles = 33868800ull * 40;
  o.on_dispatch = watch;
  static CPUState cpu;
  biosrig::run(cpu, o);
  s_span = nullptr;
  if (!span.done) return false;
  *ms = std::chrono::duration<double, std::milli>(span.t1 - span.t0).count();
  *cycles = static_cast<double>(span.c1 - span.c0);
  *cpu_time = span.cpu1 - span.cpu0;
  return true;
}

void BM_DemoPreciseGeometryOffAndOn(benchmark::State& state) {
  dirty_ram_set_force_interp(static_cast<int>(state.range(0)));
  double off_ms = 0, on_ms = 0, off_cycles = 0, on_cycles = 0, off_cpu = 0, on_cpu = 0;
  for (auto _ : state) {
    double ms, cycles, cpu;
    if (!run_once(false, &ms, &cycles, &cpu)) return state.SkipWithError("the demo did not reach frame 200 (off)");
    off_ms += ms, off_cycles += cycles, off_cpu += cpu;
    if (!run_once(true, &ms, &cycles, &cpu)) return state.SkipWithError("the demo did not reach frame 200 (on)");
    on_ms += ms, on_cycles += cycles, on_cpu += cpu;
  }
  const double n = static_cast<double>(state.iterations());
  PsxPgxpSessionConfig off{};
  psx_pgxp_session_arm(&off, nullptr);
  state.counters["off_ms"] = off_ms / n;
  state.counters["on_ms"] = on_ms / n;
  state.counters["x_realtime_off"] = off_cycles / tavbench::kCpuHz / (off_ms / 1000.0);
  state.counters["x_realtime_on"] = on_cycles / tavbench::kCpuHz / (on_ms / 1000.0);
  state.counters["speed_ratio"] = on_ms > 0 ? off_ms / on_ms : 0;
  state.counters["off_cpu_ms"] = off_cpu / n;
  state.counters["on_cpu_ms"] = on_cpu / n;
  state.counters["cpu_speed_ratio"] = on_cpu > 0 ? off_cpu / on_cpu : 0;
  dirty_ram_set_force_interp(0);
}
BENCHMARK(BM_DemoPreciseGeometryOffAndOn)
    ->ArgName("interpreted")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

// --one-run=off|on[,interpreted]: one demo run to frame 200 and nothing
// else, so that an instruction count (callgrind) of the whole program is
// the count of that run.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--one-run=", 0) != 0) continue;
    const std::string what = arg.substr(10);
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
