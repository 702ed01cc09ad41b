// The program as a player starts it: the demo disc booted through the
// built-in BIOS, headless with the software renderer at native resolution.
// Each iteration runs the built tavrun program in a child process.
//
//   BM_DemoHeadless600: 600 frames; x_realtime is console time per host
//     second over the whole run, start-up included (goal: 10 or more);
//     x_realtime_cpu the same per second of the program's own CPU time,
//     which a loaded machine changes much less than the wall clock.
//   BM_StartToFirstFrame: boot skip on, the run ends at its first frame;
//     seconds_to_first_frame bounds the time from the program's start to
//     its first emulated frame from above (goal: under 1).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_realtime.h"
#include "demo_child_run.h"
#include "platform/process.h"
#include "platform/time.h"

namespace fs = std::filesystem;

namespace {

constexpr double kNtscFrameHz = 33868800.0 / 564480.0;  // the GPU's NTSC frame rate

bool ready(benchmark::State& state) {
  for (const char* need : {TAVRUN_PROGRAM, TAVRUN_DEMO_CUE, TAVRUN_BIOS_ROM}) {
    if (!fs::exists(need)) {
      state.SkipWithError((std::string("missing ") + need).c_str());
      return false;
    }
  }
  return true;
}

bool run_demo(benchmark::State& state, int frames, bool boot_skip) {
  return tavbench::run_demo_child(state, TAVRUN_PROGRAM, TAVRUN_DEMO_CUE, frames, boot_skip);
}

void BM_DemoHeadless600(benchmark::State& state) {
  if (!ready(state)) return;
  double frames = 0;
  const uint64_t cpu0 = plat_process_children_cpu_ns();
  for (auto _ : state) {
    if (!run_demo(state, 600, false)) return;
    frames += 600;
  }
  tavbench::report_realtime(state, frames, kNtscFrameHz);
  const double cpu_s = static_cast<double>(plat_process_children_cpu_ns() - cpu0) / 1e9;
  if (cpu_s > 0) state.counters["x_realtime_cpu"] = frames / kNtscFrameHz / cpu_s;
}
BENCHMARK(BM_DemoHeadless600)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_StartToFirstFrame(benchmark::State& state) {
  if (!ready(state)) return;
  double worst = 0;
  for (auto _ : state) {
    const uint64_t t0 = plat_mono_ns();
    if (!run_demo(state, 1, true)) return;
    const double s = (plat_mono_ns() - t0) / 1e9;
    if (s > worst) worst = s;
  }
  state.counters["seconds_to_first_frame"] = worst;
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
