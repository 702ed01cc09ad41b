// The program as a player starts it: the demo disc booted through the
// built-in BIOS, headless with the software renderer at native resolution.
// Each iteration runs the built tavrun program in a child process.
//
//   BM_DemoHeadless600: 600 frames; x_realtime is console time per host
//     second over the whole run, start-up included (goal: 10 or more);
//     x_realtime_cpu the same per second of the program's own CPU time,
//     which a loaded machine changes much less than the wall clock.
//   BM_DemoAfterStartUp: 1,800 frames, the time of each stamped inside the
//     program (demo_frame_stamps.h, the least over the iterations):
//     x_realtime is console time per host second over frames 601 to
//     1,800, past start-up; startup_s the host seconds of frames 1 to 600.
//     With TAVRUN_BENCH_BASELINE naming another build of the program, the
//     two run alternately and x_realtime_base and over_base (this build's
//     x_realtime over the other's) compare them in one run.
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
#include "demo_frame_stamps.h"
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

// The frames of start-up and the frames measured past it.
constexpr int kStartUpFrames = 600, kLastFrame = 1800;

std::vector<long long> demo_frames(const char* program) {
  demo_stamps::Run r;
  r.args = {"--headless"};
  r.env = {{"SDL_AUDIODRIVER", "dummy"}};
  r.first = 1, r.last = kLastFrame;
  return demo_stamps::run(program, TAVRUN_DEMO_CUE, r);
}

void BM_DemoAfterStartUp(benchmark::State& state) {
  if (!ready(state)) return;
  const char* base = std::getenv("TAVRUN_BENCH_BASELINE");
  std::vector<long long> least, least_base;
  for (auto _ : state) {
    const std::vector<long long> mine = demo_frames(TAVRUN_PROGRAM);
    const std::vector<long long> other = base ? demo_frames(base) : std::vector<long long>{};
    if (mine.empty() || (base && other.empty())) return state.SkipWithError("a demo run did not end cleanly");
    demo_stamps::keep_least(least, mine);
    if (base) demo_stamps::keep_least(least_base, other);
  }
  const std::vector<long long>& b = base ? least_base : least;
  double start = 0, run = 0, start_b = 0, run_b = 0;
  if (!demo_stamps::window_sums(least, b, 1, kStartUpFrames, &start, &start_b) ||
      !demo_stamps::window_sums(least, b, kStartUpFrames + 1, kLastFrame, &run, &run_b) || run <= 0 || run_b <= 0)
    return state.SkipWithError("too few frames were stamped");
  const double console_s = (kLastFrame - kStartUpFrames) / kNtscFrameHz;
  state.counters["x_realtime"] = console_s / (run / 1e6);
  state.counters["startup_s"] = start / 1e6;
  if (base) {
    state.counters["x_realtime_base"] = console_s / (run_b / 1e6);
    state.counters["over_base"] = run_b / run;
  }
}
BENCHMARK(BM_DemoAfterStartUp)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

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
