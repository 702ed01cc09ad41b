// The widescreen engine's cost on the demo: the built tavrun program runs
// the demo disc headless with the software renderer, at 4:3 and at 16:9
// native wide (its debug server selects the aspect in every run, so the runs
// do the same host work apart from the widening).
//
// A frame's cost is read from inside the program (demo_frame_stamps.h), not
// from process start to exit. Headless, nothing paces the frames and the
// software renderer draws on the emulation thread, so this is the thread's
// own time for the frame plus whatever the machine took from it: the runs
// alternate between the aspects, and each frame keeps the least time it took
// over the iterations (load only ever adds time), summed over a window of
// frames. The demo's timeline (demo/main.c) gives the windows:
//
//   frame_ratio_on_off: 16:9 over 4:3, frames 60 to 1300 (the whole demo
//     after its first second: the torus, the movie, the end card)
//   scene_ratio: frames 60 to 250, the lit torus with the edge boxes
//   movie_ratio: frames 280 to 400, the movie (a 24-bit picture, which the
//     engine leaves at 4:3)
//   card_ratio: frames 500 to 1300, the end card (a layer of tiles widened
//     over the margins, the HUD squares and the sprite)
//   frame_us_on, frame_us_off: the average frame of the whole window
//   pair_ratio_min, pair_ratio_max: the spread of the iterations' own
//     whole-window ratios
//
// bench/app/widescreen_callgrind.sh counts the same windows' instructions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_frame_stamps.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFirst = 60, kLast = 1300;  // the frames measured

struct Window {
  const char* name;
  int first, last;
};
constexpr Window kWindows[] = {
    {"frame_ratio_on_off", kFirst, kLast},
    {"scene_ratio", 60, 250},
    {"movie_ratio", 280, 400},
    {"card_ratio", 500, kLast},
};

using demo_stamps::keep_least;
using demo_stamps::window_sums;

// One run at num:den (the aspect set before the first frame measured).
std::vector<long long> run(int num, int den) {
  demo_stamps::Run r;
  r.args = {"--headless"};
  r.before_first = "{\"id\":1,\"cmd\":\"display_aspect\",\"num\":" + std::to_string(num) +
                   ",\"den\":" + std::to_string(den) + "}";
  r.first = kFirst, r.last = kLast;
  return demo_stamps::run(TAVRUN_PROGRAM, TAVRUN_DEMO_CUE, r);
}

void BM_DemoWidescreenOnOff(benchmark::State& state) {
  if (!fs::exists(TAVRUN_PROGRAM) || !fs::exists(TAVRUN_DEMO_CUE)) {
    state.SkipWithError("the program or the demo disc is not built");
    return;
  }
  std::vector<long long> least_off, least_on;
  std::vector<double> pairs;
  for (auto _ : state) {
    const std::vector<long long> off = run(4, 3), on = run(16, 9);
    if (off.empty() || on.empty()) {
      state.SkipWithError("a run did not end cleanly, or set its aspect too late");
      return;
    }
    keep_least(least_off, off);
    keep_least(least_on, on);
    double a = 0, b = 0;
    if (window_sums(off, on, kFirst, kLast, &a, &b) && a > 0) pairs.push_back(b / a);
  }
  for (const Window& w : kWindows) {
    double a = 0, b = 0;
    state.counters[w.name] = window_sums(least_off, least_on, w.first, w.last, &a, &b) && a > 0 ? b / a : 0;
  }
  double a = 0, b = 0;
  if (window_sums(least_off, least_on, kFirst, kLast, &a, &b)) {
    const double frames = kLast - kFirst + 1;
    state.counters["frame_us_off"] = a / frames;
    state.counters["frame_us_on"] = b / frames;
  }
  std::sort(pairs.begin(), pairs.end());
  state.counters["pair_ratio_min"] = pairs.empty() ? 0 : pairs.front();
  state.counters["pair_ratio_max"] = pairs.empty() ? 0 : pairs.back();
}
BENCHMARK(BM_DemoWidescreenOnOff)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
